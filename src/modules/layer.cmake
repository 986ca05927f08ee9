# Module layer: parameter ids, factories, the checks every module shares.
list(APPEND NV_MODULES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/NVParamId.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModuleFactories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModuleCommon.cpp)
