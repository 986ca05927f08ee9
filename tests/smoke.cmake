nv_add_test(NAME toolchain_smoke SOURCES ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp LIBS nv_compat)
