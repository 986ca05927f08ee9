nv_add_test(NAME nv_modules_dsp_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/EQ15BandLibTest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/KeyShifterLibTest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/MixModulesTest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/DynamicsModulesTest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/ModuleFormatTest.cpp
            LIBS nv_modules)

# The same modules through the real chains (settings from a property store).
set(NV_MODULES_CHAIN_TEST_LIBS nv_chains)
if(WIN32)
  list(APPEND NV_MODULES_CHAIN_TEST_LIBS ole32)
endif()
nv_add_test(NAME nv_modules_chain_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChainModulesTest.cpp
            LIBS ${NV_MODULES_CHAIN_TEST_LIBS})

# The vocal compressor's vector kernels against its per-sample formula.
nv_add_test(NAME nv_modules_vocal_drc_kernel_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/VocalDRCKernelTest.cpp
            LIBS nv_modules)
