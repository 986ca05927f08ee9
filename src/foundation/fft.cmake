# Complex FFT cache, primitive helpers, vector/window helpers and the small IIR filter.
list(APPEND NV_FOUNDATION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/IPPFuncs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VectorHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IIRFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComplexFFT.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComplexFFTMan.cpp)
