# Render endpoint and render stream chains.
list(APPEND NV_CHAINS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PlaybackEFXLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlaybackSFXLib.cpp
)
