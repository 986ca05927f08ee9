# The two capture chains and the render-loopback reference.
list(APPEND NV_CHAINS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RecordingEFXLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingMFXLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderLoopback.cpp)
