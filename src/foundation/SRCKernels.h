// Polyphase FIR kernels of the resampler stage's integer ratios, vectorised across outputs.
//
// A bank is a set of short FIRs (one per polyphase branch). FirSum adds all branches of a
// bank into each output (down-sampling: one branch per input phase); FirUp writes branch q of
// input i to output i * L + q (up-sampling by L = branch count). Sources point at the first
// new sample, with at least len - 1 history samples before it. Each output is summed in the
// same order (branch by branch, tap by tap) in every kernel, so results do not depend on
// where a block starts. The kernel set is chosen once by CPUID (AVX2 with FMA, else SSE2).
// Real-time: no allocation, no lock; sources and outputs must not overlap.
#pragma once

#include <cstdint>

namespace nvsrc {

constexpr int kMaxBranches = 12;
constexpr int kMaxBranchTaps = 100;

struct PolyBank {
  int count = 0;
  int lens[kMaxBranches] = {};
  const float* coefs[kMaxBranches] = {};  // branch taps, tap m multiplies src[i - m]
};

// out[i] = sum over branches s and taps m of coefs[s][m] * src[s][i - m], for i in [0, n).
using FirSumFn = void (*)(const PolyBank& bank, const float* const* src, float* out, int n);
// out[i * L + q] = sum over taps m of coefs[q][m] * src[i - m], for i in [0, n), L = bank.count.
using FirUpFn = void (*)(const PolyBank& bank, const float* src, float* out, int n);

// The same sums for eight channels at once, each vector holding one frame of the eight
// channels: src[c] (FirUp), src[c][s] (FirSum) are channel c's sources as above and out[c] its
// outputs. The channels are first laid side by side in scratch (LanesScratchFloats floats), so
// every load is one whole frame. Two branches only (up or down by 2); each output takes the
// same fused multiply-adds in the same order as the AVX2 kernels above, so the samples are
// theirs to the bit.
using FirSumLanesFn = void (*)(const PolyBank& bank, const float* const (*src)[kMaxBranches], float* scratch,
                               float* const* out, int n);
using FirUpLanesFn = void (*)(const PolyBank& bank, const float* const* src, float* scratch, float* const* out, int n);
constexpr int kLanes = 8;
// Scratch the lanes kernels need for n outputs (FirSum) or inputs (FirUp) of a bank.
inline int LanesScratchFloats(const PolyBank& bank, int n) {
  int floats = 0;
  for (int s = 0; s < bank.count; ++s) floats += (bank.lens[s] + n) * kLanes;
  return floats;
}

struct Kernels {
  FirSumFn sum;
  FirUpFn up;
  const char* name;
  FirSumLanesFn sumLanes = nullptr;  // AVX2 only
  FirUpLanesFn upLanes = nullptr;
};

// The kernels for this CPU (chosen once).
const Kernels& ActiveKernels();
// The portable kernels (the reference the vectorised ones are tested against).
const Kernels& PortableKernels();
// The AVX2/FMA kernels, or null when the CPU lacks them.
const Kernels* Avx2Kernels();

}  // namespace nvsrc
