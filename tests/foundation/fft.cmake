nv_add_test(NAME nv_fft_cache_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fft/FftCacheTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fft/HelpersTest.cpp
  LIBS nv_foundation)
