# Engine emulation: a static library for the DLL tests and tools/apo-render.
if(NOT TARGET nv_test_host)
  add_library(nv_test_host STATIC
    ${CMAKE_CURRENT_LIST_DIR}/NvTestHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostObjects.cpp)
  target_include_directories(nv_test_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(nv_test_host PUBLIC nv_compat ole32 oleaut32 propsys uuid)
endif()
