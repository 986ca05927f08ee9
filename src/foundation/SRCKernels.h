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

struct Kernels {
  FirSumFn sum;
  FirUpFn up;
  const char* name;
};

// The kernels for this CPU (chosen once).
const Kernels& ActiveKernels();
// The portable kernels (the reference the vectorised ones are tested against).
const Kernels& PortableKernels();
// The AVX2/FMA kernels, or null when the CPU lacks them.
const Kernels* Avx2Kernels();

}  // namespace nvsrc
