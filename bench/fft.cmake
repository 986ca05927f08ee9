# FFT through the cache against FFTW, the 8-lane biquad cascade against a scalar
# loop, and the FIR kernels against the scalar kernel. FFTW is linked into the FFT
# benchmark program only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NV_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

add_executable(nv_bench_fft ${CMAKE_CURRENT_LIST_DIR}/FftBench.cpp)
target_link_libraries(nv_bench_fft PRIVATE nv_foundation nv_dsp PkgConfig::NV_FFTW3F benchmark::benchmark)

add_executable(nv_bench_biquad ${CMAKE_CURRENT_LIST_DIR}/BiquadBench.cpp)
target_link_libraries(nv_bench_biquad PRIVATE nv_dsp benchmark::benchmark)

add_executable(nv_bench_fir ${CMAKE_CURRENT_LIST_DIR}/FirBench.cpp)
target_link_libraries(nv_bench_fir PRIVATE nv_dsp benchmark::benchmark)
