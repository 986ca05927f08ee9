# Resampler tests: the stage, the staged resampler and the fixed-ratio converters.
nv_add_test(NAME resample_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SRCTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SRCChainTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SRCKernelsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SrcFamilyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SrcConverterTest.cpp
  LIBS nv_foundation)
