// Inner loops of the HRTF render engine: the two-ear 25-tap filter of one source
// and the mix of the delayed ear streams.
//
// Fir2: l[j] = sum over k = 0..24 of lt[k] * x[j - k] and r[j] likewise with rt,
// for j in [0, n); x points at the first new sample with 24 history samples
// before it. Each sum starts at 0 and adds the products in tap order.
// Mix: out[j] = (sum over s of gain[s] * src[s][j], in s order, starting at 0,
// then plus lfeGain * lfe[j] when addLfe (plus 0 when lfe is null)) * scale.
// The source pointers already carry each stream's delay.
// Every kernel rounds each product and each sum like the scalar loops (no fused
// multiply-add, the same order in every lane), so all kernels give the scalar
// kernels' output to the bit. The kernel set is chosen once by CPUID (AVX2, else
// SSE2). Real-time: no allocation, no lock; arrays may be unaligned; outputs must
// not overlap the inputs.
#pragma once

namespace nvspatial {

constexpr int kHrtfTaps = 25;
constexpr int kHrtfMaxMix = 8;

struct HrtfKernels {
  void (*fir2)(const float* x, const float* lt, const float* rt, float* l, float* r, int n);
  void (*mix)(const float* const* src, const float* gain, int count, const float* lfe, float lfeGain,
              bool addLfe, float scale, float* out, int n);
  const char* name;
};

// The kernels for this CPU (chosen once).
const HrtfKernels& ActiveHrtfKernels();
// The plain loops: the reference the vector kernels are tested against.
const HrtfKernels& ScalarHrtfKernels();
// The SSE2 kernels (the x86-64 baseline).
const HrtfKernels& Sse2HrtfKernels();
// The AVX2 kernels, or null when the CPU lacks them.
const HrtfKernels* Avx2HrtfKernels();

}  // namespace nvspatial
