# Render endpoint and render stream chains through the built DLL (Windows, under Wine).
if(TARGET nv_test_host)
  nv_add_test(NAME apo_render2_dll_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlaybackChainsDllTest.cpp
    LIBS nv_test_host)
endif()
