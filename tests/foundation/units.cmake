nv_add_test(NAME foundation_units_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/units_base_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/units_delay_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/units_filter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/units_app_test.cpp
  LIBS nv_foundation)
