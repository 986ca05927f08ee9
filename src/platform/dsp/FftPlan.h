// Internal layout of a complex FFT plan, shared by the kernels of every
// instruction set (not part of the public interface).
#pragma once

#include <cstdint>

namespace nvdsp {

// One Stockham pass: sub-transform length n, stride s, m = n / radix.
struct CfftStage {
  std::int32_t radix;  // 4 or 2
  std::int32_t n, s, m;
  // Twiddles W_n^p, W_n^2p, W_n^3p for p = 0 .. m-1 (radix 4 only), split.
  const float* w1r;
  const float* w1i;
  const float* w2r;
  const float* w2i;
  const float* w3r;
  const float* w3i;
};

struct CfftPlan {
  std::int32_t order = 0;
  std::int32_t size = 0;
  std::int32_t numStages = 0;
  CfftStage stages[16] = {};
  float* twiddles = nullptr;
};

// Forward transform kernels; each follows the same pass schedule.
void CfftForwardScalar(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                       float* imOut, float* work);
void CfftForwardSse2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                     float* imOut, float* work);
void CfftForwardAvx2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                     float* imOut, float* work);

}  // namespace nvdsp
