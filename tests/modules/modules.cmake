nv_add_test(NAME nv_modules_dsp_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/EQ15BandLibTest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/KeyShifterLibTest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/MixModulesTest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/DynamicsModulesTest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/ModuleFormatTest.cpp
            LIBS nv_modules)
