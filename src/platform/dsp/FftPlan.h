// Internal layout of a complex FFT plan, shared by the kernels of every
// instruction set (not part of the public interface).
#pragma once

#include <cstdint>

namespace nvdsp {

// One Stockham pass: sub-transform length n, stride s, m = n / radix.
struct CfftStage {
  std::int32_t radix;  // 4 or 2, or one of the fused kinds below
  std::int32_t n, s, m;
  // Twiddles W_n^p, W_n^2p, W_n^3p for p = 0 .. m-1 (radix 4 only), split.
  const float* w1r;
  const float* w1i;
  const float* w2r;
  const float* w2i;
  const float* w3r;
  const float* w3i;
  // Fused kinds: the pass that follows this one, run in the same sweep.
  const CfftStage* next;
  // Radix-8 kinds: the twiddles W_n^kp, k = 1 .. 7, in the layout of the kind.
  const float* w8;
};

// Fused kinds of the AVX2 schedule (CfftPlan::fused): two passes in one sweep
// over the data, the same butterflies and twiddle products as the two passes.
// The last two radix-4 passes (m = 4, then m = 1).
constexpr std::int32_t kCfftTail16 = 16;
// The last radix-4 pass with m = 2 and the radix-2 pass after it.
constexpr std::int32_t kCfftTail8 = 8;
// From 4096 points: the radix-4 pass before a fused tail and the tail, block by
// block of 16 columns (next: the tail, CfftPlan::blockTail).
constexpr std::int32_t kCfftBlockedTail = 32;
// From 4096 points: the first three radix-4 passes column block by column
// block (next: the three stages).
constexpr std::int32_t kCfftFirst3 = 64;
// The first pass as radix 8 (s = 1, m a multiple of 8), so every pass after it
// has a stride of at least 8 and runs along q without transposes. w8: for k = 1
// .. 7 the real parts of W_n^kp for p < m, then the imaginary parts.
constexpr std::int32_t kCfftFirst8 = 128;
// A radix-8 pass along q (s a multiple of 8). w8 (m > 1): for each p, seven
// pairs of 8-float vectors, W_n^kp's real part then its imaginary part in every
// lane, so the twiddle products take them straight from memory.
constexpr std::int32_t kCfftRadix8 = 256;
// A radix-4 pass along q (s a multiple of 8). w8 (m > 1): for each p, W_n^p,
// W_n^2p and W_n^3p as 8-float vectors (real part, imaginary part).
constexpr std::int32_t kCfftRadix4Vec = 512;
// The last pass as 16-point DFTs along q (s a multiple of 8, m = 1); its
// twiddles are constants of the kernel.
constexpr std::int32_t kCfftLast16 = 1024;

struct CfftPlan {
  std::int32_t order = 0;
  std::int32_t size = 0;
  std::int32_t numStages = 0;
  CfftStage stages[16] = {};
  // The AVX2 kernel's schedule: the stages with the last two fused where they
  // can be, or from 64 to 2048 points the radix-8 schedule (first entry
  // kCfftFirst8). Made with the plan, so a transform copies nothing.
  std::int32_t numFused = 0;
  CfftStage fused[16] = {};
  CfftStage blockTail = {};  // the fused tail a kCfftBlockedTail entry runs
  float* twiddles = nullptr;
  // Tables of the AVX2 schedule's own passes where it starts with kCfftFirst8.
  float* avxTwiddles = nullptr;
};

// Forward transform kernels; each follows the same pass schedule.
void CfftForwardScalar(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                       float* imOut, float* work);
void CfftForwardSse2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                     float* imOut, float* work);
void CfftForwardAvx2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                     float* imOut, float* work);
// The AVX2 kernel's radix-8 schedule (plans whose first entry is kCfftFirst8).
void CfftForwardRadix8Avx2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                           float* imOut, float* work);

}  // namespace nvdsp
