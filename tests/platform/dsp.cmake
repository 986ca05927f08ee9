nv_add_test(NAME nv_dsp_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dsp/PrimitivesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp/FilterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp/FftTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp/BiquadBankTest.cpp
  LIBS nv_dsp)
