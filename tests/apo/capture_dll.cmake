# Windows only: the capture mode chain's render loopback against a fake render
# device in loopback (the real thread, events and COM calls, under Wine).
nv_add_test(NAME capture_loopback
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_loopback_test.cpp
  LIBS nv_chains ole32 uuid)

# The capture APO classes through the built DLL, driven by the engine emulation.
nv_add_test(NAME capture_dll
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_dll_test.cpp
  LIBS nv_test_host)
add_dependencies(capture_dll NVAPO_Effect)
