# Resamplers: the resampler stage, the staged resampler and the fixed-ratio converters.
set(_nv_rs_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND NV_FOUNDATION_SOURCES
  ${_nv_rs_dir}/SRC.cpp
  ${_nv_rs_dir}/SRCChain.cpp
  ${_nv_rs_dir}/SRCKernels.cpp
  ${_nv_rs_dir}/SRCKernels_avx2.cpp
  ${_nv_rs_dir}/SrcCommon.cpp
  ${_nv_rs_dir}/Src44_48.cpp
  ${_nv_rs_dir}/Src32_48.cpp
  ${_nv_rs_dir}/SrcNx.cpp
  ${_nv_rs_dir}/SrcAny.cpp
  ${_nv_rs_dir}/SrcConverter.cpp
)
nv_avx2_sources(${_nv_rs_dir}/SRCKernels_avx2.cpp)
if(WIN32)
  # The Windows stack is only 16-byte aligned: let the assembler make 32-byte moves unaligned.
  set_property(SOURCE ${_nv_rs_dir}/SRCKernels_avx2.cpp
               APPEND PROPERTY COMPILE_OPTIONS "-Wa,-muse-unaligned-vector-move")
endif()
