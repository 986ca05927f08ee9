# Capture chains with recording modules (native under ASan/UBSan, and under Wine).
set(NV_CAPTURE_TEST_LIBS nv_chains)
if(WIN32)
  list(APPEND NV_CAPTURE_TEST_LIBS ole32)
endif()
nv_add_test(NAME capture_chains
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_chain_test.cpp
  LIBS ${NV_CAPTURE_TEST_LIBS})
