# Tests through the built DLL under Wine, driven by the engine emulation.
nv_add_test(NAME apo_dll_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dll_module_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dll_apo_test.cpp
  LIBS nv_test_host nv_apo_diag)
add_dependencies(apo_dll_test NVAPO_Effect)
