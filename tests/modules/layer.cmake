nv_add_test(NAME modules_layer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleLayerTest.cpp
  LIBS nv_modules)
