nv_add_test(NAME apo_render_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChainCommonTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OutputLimiterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConvertChannelsPlanarTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlaybackMFXLibTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlaybackMFXBridgeTest.cpp
  LIBS nv_chains)
