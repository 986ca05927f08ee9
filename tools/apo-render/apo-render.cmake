# apo-render: renders a WAV (or a tone) through one APO class of the built DLL, or measures its
# response (Windows, under Wine).
if(NOT TARGET nv_test_host)
  include(${NV_ROOT}/tests/apo/host/host.cmake)
endif()
add_executable(apo-render
  ${CMAKE_CURRENT_LIST_DIR}/apo_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResponseMeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WavFile.cpp)
target_link_libraries(apo-render PRIVATE nv_test_host)
# The DLL is looked for beside the tool and then in dist/ of this tree.
target_compile_definitions(apo-render PRIVATE "NV_APO_RENDER_DIST_DIR=\"${NV_DIST_DIR}\"")
if(TARGET NVAPO_Effect)
  add_dependencies(apo-render NVAPO_Effect)
endif()
