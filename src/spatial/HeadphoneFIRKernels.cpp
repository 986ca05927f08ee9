/*
 * Multiplies packed input spectra by left and right filter spectra, summing into two accumulators,
 * and picks kernels by CPU. The list forms here loop over a single-term kernel, and the set forms
 * clear the accumulators, then run the list form. The Active functions return AVX2 or SSE2
 * pointers, never scalar ones.
 */
#include "spatial/HeadphoneFIRKernels.h"

#include <cstddef>
#include <cstring>

#include "platform/dsp/Cpu.h"

namespace nvspatial {

void MulAddPerm2Scalar(const float* x, const float* hl, const float* hr, float* accL, float* accR, int n) {
  if (n < 2) return;
  // Slots 0 and 1 hold two separate real bins, so a complex product here would mix DC with
  // Nyquist.
  accL[0] += x[0] * hl[0];
  accL[1] += x[1] * hl[1];
  accR[0] += x[0] * hr[0];
  accR[1] += x[1] * hr[1];
  // Input 1+2i times filter 3+4i adds 1*3-2*4 = -5 and 1*4+2*3 = 10. With odd n the last float is
  // left alone.
  for (int i = 2; i + 1 < n; i += 2) {
    const float xr = x[i], xi = x[i + 1];
    accL[i] += xr * hl[i] - xi * hl[i + 1];
    accL[i + 1] += xr * hl[i + 1] + xi * hl[i];
    accR[i] += xr * hr[i] - xi * hr[i + 1];
    accR[i + 1] += xr * hr[i + 1] + xi * hr[i];
  }
}

void MulAddPermList2Scalar(const float* const* x, const float* const* hl, const float* const* hr, int count,
                           float* accL, float* accR, int n) {
  for (int t = 0; t < count; ++t) MulAddPerm2Scalar(x[t], hl[t], hr[t], accL, accR, n);
}

void MulAddPermList2Sse2(const float* const* x, const float* const* hl, const float* const* hr, int count,
                         float* accL, float* accR, int n) {
  for (int t = 0; t < count; ++t) MulAddPerm2Sse2(x[t], hl[t], hr[t], accL, accR, n);
}

void MulSetPermList2Scalar(const float* const* x, const float* const* hl, const float* const* hr, int count,
                           float* accL, float* accR, int n) {
  for (int i = 0; i < n; ++i) accL[i] = accR[i] = 0.0f;
  MulAddPermList2Scalar(x, hl, hr, count, accL, accR, n);
}

void MulSetPermList2Sse2(const float* const* x, const float* const* hl, const float* const* hr, int count,
                         float* accL, float* accR, int n) {
  // A negative n would become a huge size_t in memset.
  if (n > 0) {
    std::memset(accL, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(accR, 0, sizeof(float) * static_cast<std::size_t>(n));
  }
  MulAddPermList2Sse2(x, hl, hr, count, accL, accR, n);
}

MulAddPermList2Fn ActiveMulSetPermList2() {
  // AVX2 code must not run on a CPU without it.
  return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? MulSetPermList2Avx2 : MulSetPermList2Sse2;
}

MulAddPermList2Fn ActiveMulAddPermList2() {
  return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? MulAddPermList2Avx2 : MulAddPermList2Sse2;
}

MulAddPerm2Fn ActiveMulAddPerm2() {
  return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? MulAddPerm2Avx2 : MulAddPerm2Sse2;
}

}  // namespace nvspatial
