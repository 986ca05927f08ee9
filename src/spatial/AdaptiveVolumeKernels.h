// The loudness levelling's analysis filters over one block of the mono sum:
// the two K-weighting stages in turn, then four bands of the weighted signal
// (below 1 kHz, 1-2 kHz, 2-4 kHz, above 4 kHz: low-pass 1 kHz; high-pass 1 kHz
// then low-pass 2 kHz; high-pass 2 kHz then low-pass 4 kHz; high-pass 4 kHz).
// Every filter is a second-order section in transposed direct form II in
// double precision whose output is rounded to float before the next one reads
// it; the energies are sums of squares in single precision in sample order.
// These are the bits of running the filters one after the other over the
// block (nvdsp::Iir of each, then VecEnergy of each output).
// Real-time: no allocation, no lock.
#pragma once

#include <cstdint>

#include "platform/dsp/Cpu.h"

namespace nvloud {

// Filter order in the arrays: weighting 1 and 2, low-pass 1, 2, 4 kHz, high-pass 1, 2, 4 kHz.
enum : std::int32_t { kKw1, kKw2, kLp1k, kLp2k, kLp4k, kHp1k, kHp2k, kHp4k, kFilters };

// Taps (a0 = 1) and the transposed-form state of the eight sections.
struct AnalysisFilters {
  double b0[kFilters], b1[kFilters], b2[kFilters], a1[kFilters], a2[kFilters];
  double w1[kFilters], w2[kFilters];
  void Set(std::int32_t k, float b0, float b1, float b2, float a1, float a2);
  void Reset();
};

// Energies of one block: [0] the weighted signal, [1..4] the bands, low to high.
struct BlockEnergies {
  float e[5];
};

// n samples of mono through the filters (mono is not changed); the state moves
// on. The kernel is the best the CPU has (AVX2, else SSE2), chosen once.
BlockEnergies AnalyseBlock(AnalysisFilters& f, const float* mono, std::int32_t n);
// With an explicit kernel (an unavailable one falls back to SSE2), for tests and benchmarks.
BlockEnergies AnalyseBlockWith(nvdsp::Isa isa, AnalysisFilters& f, const float* mono, std::int32_t n);
// The plain form, filter by filter in scalar code: the reference of the kernels.
BlockEnergies AnalyseBlockScalar(AnalysisFilters& f, const float* mono, std::int32_t n);
BlockEnergies AnalyseBlockSse2(AnalysisFilters& f, const float* mono, std::int32_t n);
BlockEnergies AnalyseBlockAvx2(AnalysisFilters& f, const float* mono, std::int32_t n);

// x[i] *= gain[i] for i < n (the kernel chosen once, as for AnalyseBlock).
void MulInPlace(float* x, const float* gain, std::int32_t n);
void MulInPlaceWith(nvdsp::Isa isa, float* x, const float* gain, std::int32_t n);
void MulInPlaceAvx2(float* x, const float* gain, std::int32_t n);

}  // namespace nvloud
