/*
 * Runs four crossover filters over one block, through AVX2 or a plain loop with the same results.
 * Each filter passes its input through two all-pass recursions whose half difference is the high
 * band and half sum the low; histories are loaded from and written back to SplitLanes, so
 * consecutive blocks join without a seam.
 */
#include "modules/BassManagerKernels.h"

namespace nvbass {

void SplitFourScalar(SplitLanes& s, const float* const in[4], float* const high[4], float* const low[4],
                     std::int32_t frames) {
  for (int k = 0; k < 4; ++k) {
    double x1 = s.x1[k], x2 = s.x2[k], x3 = s.x3[k];
    double p1 = s.p1[k], p2 = s.p2[k];
    double q1 = s.q1[k], q2 = s.q2[k], q3 = s.q3[k];
    const double a0 = s.a0[k], a1 = s.a1[k], b0 = s.b0[k], b1 = s.b1[k], b2 = s.b2[k];
    const float* x_ = in[k];
    float* h = high[k];
    float* l = low[k];
    for (std::int32_t n = 0; n < frames; ++n) {
      // The tiny offset keeps the recursion from decaying into slow denormal numbers during
      // silence.
      const double x = static_cast<double>(x_[n]) + 0.00001;
      const double y1 = a0 * x + a1 * x1 + x2 - a1 * p1 - a0 * p2;
      const double y2 = b0 * x + b1 * x1 + b2 * x2 + x3 - b2 * q1 - b1 * q2 - b0 * q3;
      x3 = x2;
      x2 = x1;
      x1 = x;
      p2 = p1;
      p1 = y1;
      q3 = q2;
      q2 = q1;
      q1 = y2;
      h[n] = static_cast<float>((y1 - y2) * 0.5);
      l[n] = static_cast<float>((y1 + y2) * 0.5);
    }
    s.x1[k] = x1;
    s.x2[k] = x2;
    s.x3[k] = x3;
    s.p1[k] = p1;
    s.p2[k] = p2;
    s.q1[k] = q1;
    s.q2[k] = q2;
    s.q3[k] = q3;
  }
}

void SplitFourWith(nvdsp::Isa isa, SplitLanes& s, const float* const in[4], float* const high[4],
                   float* const low[4], std::int32_t frames) {
  // AVX2 code on a processor without it would fault, so availability is checked even when the
  // caller asked for it.
  if (isa == nvdsp::Isa::kAvx2 && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2))
    SplitFourAvx2(s, in, high, low, frames);
  else
    SplitFourScalar(s, in, high, low, frames);
}

}  // namespace nvbass
