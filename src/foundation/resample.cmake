# Resamplers: the resampler stage, the staged resampler and the fixed-ratio converters.
list(APPEND NV_FOUNDATION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SRC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SRCChain.cpp
)
