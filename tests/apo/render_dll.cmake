# The render mode stage through the built DLL (Windows, under Wine).
if(TARGET nv_test_host)
  nv_add_test(NAME apo_render_dll_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlaybackMFXDllTest.cpp
    LIBS nv_test_host)
endif()
