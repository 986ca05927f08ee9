# The Windows platform layer: COM, base APO class, media types, registry and trace provider.
nv_add_test(NAME platform_win_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/win_com_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win_media_type_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win_base_apo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win_trace_test.cpp
  LIBS nv_platform_win)
