# The equalisers, key shifter, vocal cancellation, bass management, compressor
# and voice changer through the built DLL (Windows, under Wine).
if(TARGET nv_test_host)
  nv_add_test(NAME apo_modules_dll_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModulesDllTest.cpp
    LIBS nv_test_host)
endif()
