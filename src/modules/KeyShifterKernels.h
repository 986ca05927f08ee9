// Inner loops of the key shifter (CKeyShifterLib): the period search, the
// conversions between float and 16-bit samples, the resampler and the splice
// cross-fade.
//
// Every kernel gives the same bits as the plain loop beside it:
// - the period search adds each lag's squared differences in float in index
//   order; the vector kernels give each lag a lane of its own (4 or 8 lags side
//   by side), so every lane adds the same terms in the same order, and a lane
//   whose lag has ended adds +0 (which changes no sum);
// - the conversions round, clamp and truncate exactly as the scalar forms, and
//   divide (not multiply by a reciprocal) on the way back;
// - the resampler and the cross-fade are integer arithmetic: the vector forms
//   compute the same integers (the cross-fade's quotient through a double
//   division, exact for these magnitudes).
// The kernel set is chosen once by CPUID (AVX2 where the CPU has it, else SSE2
// for the conversions, the x86-64 baseline, and the plain loops for the rest).
// Real-time: no allocation, no lock.
#pragma once

#include <cstdint>

#include "platform/dsp/Cpu.h"

namespace nvkey {

constexpr std::int32_t kMinLag = 500;
constexpr std::int32_t kMaxLag = 750;
constexpr std::int32_t kWindow = 1500;  // samples the period search reads
// Lags computed by a search: 500, 502, ... in lanes of whole blocks (the lanes past 750 are ignored).
constexpr std::int32_t kLagSlots = 128;
// Each half (even and odd samples) of the window as float, zero-padded for the ignored lanes.
constexpr std::int32_t kHalfLen = 768;

// The lag in 500..750 (even) with the least mean squared difference
// d(L) = sum_{i<L} (b[i] - b[i + L])^2 / L over b[0..1499], the smaller lag on
// equal d; the plain loop.
std::int32_t FindPeriodScalar(const std::int16_t* b);
// The same through the kernel of an instruction set (an unavailable one falls back to the plain loop).
std::int32_t FindPeriodWith(nvdsp::Isa isa, const std::int16_t* b);
// The same through the best kernel of this CPU.
std::int32_t FindPeriod(const std::int16_t* b);

// s = x * 32767 rounded half away from zero, saturated to -32768..32767,
// non-finite x as 0.
void ToInt16Scalar(const float* x, std::int16_t* s, std::int32_t n);
void ToInt16Sse2(const float* x, std::int16_t* s, std::int32_t n);
void ToInt16(const float* x, std::int16_t* s, std::int32_t n);
// x = s / 32767.
void FromInt16Scalar(const std::int16_t* s, float* x, std::int32_t n);
void FromInt16Sse2(const std::int16_t* s, float* x, std::int32_t n);
void FromInt16(const std::int16_t* s, float* x, std::int32_t n);
void ToInt16Avx2(const float* x, std::int16_t* s, std::int32_t n);
void FromInt16Avx2(const std::int16_t* s, float* x, std::int32_t n);

// The linear-interpolation resampler on a 16.16 phase: for k < count, with
// p = p0 + k * step (mod 2^32), i = (int16)(p >> 16) and f = p & 0xFFFF,
// q[k] = (b[i + 1] f + b[i] (65536 - f)) >> 16. Every b[i], b[i + 1] read must
// exist (the caller keeps i in -1..n-2 of a block with b[-1] before it).
void ResampleScalar(const std::int16_t* b, std::int16_t* q, std::uint32_t p0, std::uint32_t step,
                    std::int32_t count);
void ResampleAvx2(const std::int16_t* b, std::int16_t* q, std::uint32_t p0, std::uint32_t step,
                  std::int32_t count);
void Resample(const std::int16_t* b, std::int16_t* q, std::uint32_t p0, std::uint32_t step, std::int32_t count);

// The splice cross-fade over a period of P samples (2..32768): for j < n,
// o[j] = (j up[j] + (P - 1 - j) down[j]) / (P - 1), the integer quotient
// truncated toward zero.
void SpliceScalar(const std::int16_t* up, const std::int16_t* down, std::int16_t* o, std::int32_t n,
                  std::int32_t P);
void SpliceAvx2(const std::int16_t* up, const std::int16_t* down, std::int16_t* o, std::int32_t n,
                std::int32_t P);
void Splice(const std::int16_t* up, const std::int16_t* down, std::int16_t* o, std::int32_t n, std::int32_t P);

// The lane sums of the vector period searches: sums[j] = sum_{i<L} (b[i] - b[i+L])^2
// for L = 500 + 2j (j < kLagSlots), with e[m] = b[2m] and o[m] = b[2m + 1] as floats.
void LagSumsSse2(const float* e, const float* o, float* sums);
void LagSumsAvx2(const float* e, const float* o, float* sums);
// e[m] = b[2m], o[m] = b[2m + 1] as floats for m < kWindow / 2, zero up to kHalfLen.
void SplitHalvesScalar(const std::int16_t* b, float* e, float* o);
void SplitHalvesAvx2(const std::int16_t* b, float* e, float* o);

}  // namespace nvkey
