# apo-render: renders a WAV (or a tone) through one APO class of the built DLL (Windows, under Wine).
if(NOT TARGET nv_test_host)
  include(${NV_ROOT}/tests/apo/host/host.cmake)
endif()
add_executable(apo-render
  ${CMAKE_CURRENT_LIST_DIR}/apo_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WavFile.cpp)
target_link_libraries(apo-render PRIVATE nv_test_host)
if(TARGET NVAPO_Effect)
  add_dependencies(apo-render NVAPO_Effect)
endif()
