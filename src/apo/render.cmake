# Chain mechanics shared by every chain, the output limiter, the planar layout
# converter and the render mode chain.
list(APPEND NV_CHAINS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ChainCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputLimiter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConvertChannelsPlanar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlaybackMFXLib.cpp)
if(WIN32)
  # timeGetTime lives in winmm; nv_chains is created after the fragments.
  cmake_language(DEFER CALL target_link_libraries nv_chains PUBLIC winmm)
endif()
