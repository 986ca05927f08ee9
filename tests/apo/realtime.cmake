# The real-time path of every chain allocates nothing (native and Windows).
set(NV_REALTIME_TEST_LIBS nv_chains)
if(WIN32)
  list(APPEND NV_REALTIME_TEST_LIBS ole32)
endif()
nv_add_test(NAME apo_realtime_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/realtime_test.cpp
  LIBS ${NV_REALTIME_TEST_LIBS})
