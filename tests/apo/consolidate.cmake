# The shared chain plumbing (native and Windows).
nv_add_test(NAME apo_chain_unknown_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chain_unknown_test.cpp
  LIBS nv_chains)
