# The staged resampler (96 kHz -> 48 kHz -> 96 kHz, stereo 10 ms blocks) against libsoxr at its
# medium quality on the same audio. libsoxr is linked into this benchmark program only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NV_SOXR REQUIRED IMPORTED_TARGET soxr)

add_executable(nv_bench_resample ${CMAKE_CURRENT_LIST_DIR}/ResampleBench.cpp)
target_link_libraries(nv_bench_resample PRIVATE nv_foundation nv_dsp PkgConfig::NV_SOXR benchmark::benchmark)
