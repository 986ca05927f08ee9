// Kernels of the vocal compressor (CVocalDRCLib): the soft-knee level
// detection, the attack/release envelope and the gain of each sample.
//
// The reference kernel is the per-sample formula with std::log10 and std::pow.
// The vector kernels run up to four channels at once (eight with AVX2), one
// channel per lane, so the envelope (a recursion from sample to sample)
// advances all of them in one step; the logarithm and the exponential are polynomial approximations good to
// better than 1e-3 dB each, which keeps the output within 0.002 dB of the reference.
// They work in chunks of 64 frames in stack buffers: no allocation, no lock,
// real-time safe. A channel may be processed in place (in[c] == out[c]).
#pragma once

#include <cstdint>

#include "platform/dsp/Cpu.h"

namespace nvmod {

// The compressor's settings as the kernels use them (dB values, per-sample coefficients).
struct DrcCurve {
  float threshold = 0;   // T
  float invRatio = 1;    // 1 / R
  float kneeUpper = 0;   // T + W/2
  float kneeLower = 0;   // T - W/2
  // 10^(kneeLower/20): a sample with |x| + 1e-4 below it is under the knee, where
  // d = -M needs no logarithm (0: every sample takes the full path).
  float kneeLowerLinear = 0;
  float kneeCoef = 0;    // (1/R - 1) / (2W)
  float makeUp = 0;      // M
  float attack = 0, attackRest = 1;
  float release = 0, releaseRest = 1;
};

// The curve of threshold T dB, ratio R, knee W dB (> 0), attack and release
// times at fs Hz and make-up M dB, computed as CVocalDRCLib::UpdateParam does.
DrcCurve MakeDrcCurve(float thresholdDb, float ratio, float kneeDb, double attackMs, double releaseMs,
                      float makeUpDb, double fs);

// One channel: y = clamp(x * 10^(-e/20)) with the envelope e following
// d = L - (M + G(L)), L = 20 log10(|x| + 1e-4). A non-finite sample leaves the
// envelope as it is. *envelope carries from call to call.
void DrcCompressReference(const DrcCurve& k, const float* in, float* out, std::int32_t frames,
                          float* envelope);

// `channels` (1..8) channels through the kernel of the given instruction set
// (kScalar: the reference; an unavailable one, or an attack coefficient above
// the release coefficient, falls back to it). envelope[c] belongs to channel c.
// Without non-finite samples a channel's output is the same whatever channels
// run beside it (a chunk with one runs its group one frame per step).
void DrcCompressWith(nvdsp::Isa isa, const DrcCurve& k, const float* const* in, float* const* out,
                     std::int32_t channels, std::int32_t frames, float* envelope);

// The vector kernels (four lanes; AVX2 builds the same code with FMA and blends, and runs
// five to eight channels in eight lanes).
void DrcCompressSse2(const DrcCurve& k, const float* const* in, float* const* out, std::int32_t channels,
                     std::int32_t frames, float* envelope);
void DrcCompressAvx2(const DrcCurve& k, const float* const* in, float* const* out, std::int32_t channels,
                     std::int32_t frames, float* envelope);

// The noise gate of one channel. SignedPeak: the largest sample (negative
// excursions count as below any positive one); the samples must be finite (the
// module bounds its input first). GateRamp: g = clamp(g * step, floor, 1) before
// each sample, out[i] *= g, returns the last g. The Reference forms are the plain
// loops; the fast ones give the same result bit for bit (the peak four or eight lanes at a
// time; the ramp, once clamp(g * step) == g, is a constant from there on).
float SignedPeakReference(const float* in, std::int32_t frames);
float SignedPeak(const float* in, std::int32_t frames);
float SignedPeakSse2(const float* in, std::int32_t frames);
float SignedPeakAvx2(const float* in, std::int32_t frames);
float GateRampReference(float* out, std::int32_t frames, float g, float step, float floor);
float GateRamp(float* out, std::int32_t frames, float g, float step, float floor);
// out[i] *= g, eight lanes at a time (GateRamp's constant part).
void ScaleAvx2(float* out, std::int32_t n, float g);

}  // namespace nvmod
