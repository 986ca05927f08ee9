# Tests through the built DLL under Wine, driven by the engine emulation.
nv_add_test(NAME apo_dll_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dll_module_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dll_apo_test.cpp
  LIBS nv_test_host nv_apo_diag)
add_dependencies(apo_dll_test NVAPO_Effect)

# The apo-render tool end to end (WAV files, arguments, settings, streaming, response) and its parser.
nv_add_test(NAME apo_render_tool_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/apo_render_tool_test.cpp
    ${NV_ROOT}/tools/apo-render/SettingParser.cpp
    ${NV_ROOT}/tools/apo-render/WavFile.cpp
  LIBS nv_compat psapi version)
target_include_directories(apo_render_tool_test PRIVATE ${NV_ROOT}/tools/apo-render)
target_compile_definitions(apo_render_tool_test PRIVATE "NV_APO_RENDER_EXE=\"${CMAKE_BINARY_DIR}/tools/apo-render.exe\"")
add_dependencies(apo_render_tool_test apo-render NVAPO_Effect)
