// Inner loops of the key shifter (CKeyShifterLib): the period search and the
// conversions between float and 16-bit samples.
//
// Every kernel gives the same bits as the plain loop beside it:
// - the period search adds each lag's squared differences in float in index
//   order; the vector kernels give each lag a lane of its own (4 or 8 lags side
//   by side), so every lane adds the same terms in the same order, and a lane
//   whose lag has ended adds +0 (which changes no sum);
// - the conversions round, clamp and truncate exactly as the scalar forms, and
//   divide (not multiply by a reciprocal) on the way back.
// The kernel set is chosen once by CPUID (AVX2 for the period search, SSE2 for
// the rest, the x86-64 baseline). Real-time: no allocation, no lock.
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

// The lane sums of the vector period searches: sums[j] = sum_{i<L} (b[i] - b[i+L])^2
// for L = 500 + 2j (j < kLagSlots), with e[m] = b[2m] and o[m] = b[2m + 1] as floats.
void LagSumsSse2(const float* e, const float* o, float* sums);
void LagSumsAvx2(const float* e, const float* o, float* sums);

}  // namespace nvkey
