# Render endpoint and render stream chains, with a recording test module.
nv_add_test(NAME apo_render2_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlaybackEFXLibTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlaybackSFXLibTest.cpp
  LIBS nv_chains)
