# Signal-processing primitives: memory, vector arithmetic, IIR, FIR, FFT, biquad bank.
set(_nv_dsp_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND NV_DSP_SOURCES
  ${_nv_dsp_dir}/Cpu.cpp
  ${_nv_dsp_dir}/Primitives.cpp
  ${_nv_dsp_dir}/Fir_sse2.cpp
  ${_nv_dsp_dir}/Fir_avx2.cpp
  ${_nv_dsp_dir}/Fft.cpp
  ${_nv_dsp_dir}/Fft_avx2.cpp
  ${_nv_dsp_dir}/BiquadBank.cpp
  ${_nv_dsp_dir}/BiquadBank_avx2.cpp)
set(_nv_dsp_avx2 ${_nv_dsp_dir}/Fft_avx2.cpp ${_nv_dsp_dir}/Fir_avx2.cpp ${_nv_dsp_dir}/BiquadBank_avx2.cpp)
nv_avx2_sources(${_nv_dsp_avx2})
if(WIN32)
  # The Windows stack is only 16-byte aligned and GCC does not realign it for
  # 32-byte spills: let the assembler turn aligned vector moves into unaligned ones.
  set_property(SOURCE ${_nv_dsp_avx2}
               APPEND PROPERTY COMPILE_OPTIONS "-Wa,-muse-unaligned-vector-move")
endif()
