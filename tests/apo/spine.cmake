# Channel conversion, chain factory and diagnostics switches (native and Windows).
nv_add_test(NAME apo_spine_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/convert_channels_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/effect_lib_factory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_effects_test.cpp
  LIBS nv_chains)
