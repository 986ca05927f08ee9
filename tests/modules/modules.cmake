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

# The reverb module (counts its allocations, so a program of its own).
nv_add_test(NAME nv_modules_reverb_lib_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReverbLibTest.cpp
            LIBS nv_modules)

# The committed preset bank is the generator's output.
if(NOT WIN32 AND EXISTS /usr/bin/python3)
  add_test(NAME nv_modules_reverb_bank_generated
           COMMAND /usr/bin/python3 ${NV_ROOT}/tools/reverb-presets/make_reverb_bank.py
                   --check ${NV_ROOT}/src/modules/ReverbPresetBank.cpp)
endif()
