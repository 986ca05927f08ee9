# The Windows platform layer: COM, base APO class, media types, registry and trace provider.

# The test program carries a type library (TYPELIB 1) and a registry script (REGISTRY 7).
set(NV_PLATFORM_TEST_TLB ${CMAKE_CURRENT_BINARY_DIR}/win_test_typelib.tlb)
set(NV_PLATFORM_TEST_RES ${CMAKE_CURRENT_BINARY_DIR}/win_test_resources.o)
add_custom_command(OUTPUT ${NV_PLATFORM_TEST_TLB}
  COMMAND x86_64-w64-mingw32-widl -t -o ${NV_PLATFORM_TEST_TLB} ${CMAKE_CURRENT_LIST_DIR}/win_test_typelib.idl
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/win_test_typelib.idl
  VERBATIM)
add_custom_command(OUTPUT ${NV_PLATFORM_TEST_RES}
  COMMAND ${CMAKE_RC_COMPILER} -I ${CMAKE_CURRENT_BINARY_DIR} -I ${CMAKE_CURRENT_LIST_DIR}
          -O coff -o ${NV_PLATFORM_TEST_RES} ${CMAKE_CURRENT_LIST_DIR}/win_test_resources.rc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/win_test_resources.rc ${CMAKE_CURRENT_LIST_DIR}/win_test_script.rgs
          ${NV_PLATFORM_TEST_TLB}
  VERBATIM)
set_source_files_properties(${NV_PLATFORM_TEST_RES} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

nv_add_test(NAME platform_win_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/win_com_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win_media_type_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win_base_apo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win_trace_test.cpp
    ${NV_PLATFORM_TEST_RES}
  LIBS nv_platform_win)
