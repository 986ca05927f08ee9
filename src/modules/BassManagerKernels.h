// The bass manager's crossover (CBassManagerFilter) for four channels side by
// side: lane k holds filter k's taps and histories, and every lane runs the
// recursion of CBassManagerFilter::Process in double precision with the same
// operations in the same order (no fused multiply-adds), so each channel's
// high and low bands come out to the bit as from the one-channel loop. The
// kernel is chosen once (the owner's Init); SSE2 machines run the plain loop.
// Real-time: no allocation, no lock.
#pragma once

#include <cstdint>

#include "platform/dsp/Cpu.h"

namespace nvbass {

// Taps and histories of four crossover filters, lane k for filter k.
struct SplitLanes {
  double a0[4], a1[4], b0[4], b1[4], b2[4];
  double x1[4], x2[4], x3[4];  // input x[n-1], x[n-2], x[n-3]
  double p1[4], p2[4];         // first branch y[n-1], y[n-2]
  double q1[4], q2[4], q3[4];  // second branch y[n-1], y[n-2], y[n-3]
};

// frames samples of in[k] into high[k] and low[k] for k = 0..3 (in may be
// neither high nor low of another lane); the histories move on in s.
void SplitFourScalar(SplitLanes& s, const float* const in[4], float* const high[4], float* const low[4],
                     std::int32_t frames);
void SplitFourAvx2(SplitLanes& s, const float* const in[4], float* const high[4], float* const low[4],
                   std::int32_t frames);
// Through the kernel of an instruction set (AVX2, else the plain loop).
void SplitFourWith(nvdsp::Isa isa, SplitLanes& s, const float* const in[4], float* const high[4],
                   float* const low[4], std::int32_t frames);

}  // namespace nvbass
