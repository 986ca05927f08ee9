nv_add_test(NAME apo_render_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChainCommonTest.cpp
  LIBS nv_chains)
