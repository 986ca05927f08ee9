# The playback equaliser module on 8 channels against a plain scalar loop of the same sections.
add_executable(nv_bench_eq ${CMAKE_CURRENT_LIST_DIR}/EqBench.cpp)
target_link_libraries(nv_bench_eq PRIVATE nv_modules benchmark::benchmark)
