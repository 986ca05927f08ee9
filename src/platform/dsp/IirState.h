// Internal layout of an IIR filter state and the paired and skewed IIR kernels
// shared by the kernels of every instruction set (not part of the public
// interface).
#pragma once

#include <cstdint>

#include "platform/dsp/Primitives.h"

namespace nvdsp {

struct IirState {
  std::int32_t order;
  double b[kIirMaxOrder + 1];
  double a[kIirMaxOrder + 1];  // a[0] = 1
  double w[kIirMaxOrder + 1];  // w[1..order]: transposed-form state, w[order+1] stays 0
};

// The kernels of IirKernels.inc compiled for AVX2 (VEX encoding, no fused
// multiply-adds: the SSE2 kernels' bits). Only where the CPU has AVX2.
void IirPairAvx2(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB, IirState* b,
                 std::int32_t n, bool backward);
// Four filters of one order 1..8 in the lanes of AVX doubles.
void IirQuadAvx2(const float* const* src, float* const* dst, IirState* const* s, std::int32_t n, bool backward);
void IirTwoSkewedAvx2(const float* src, float* dst, std::int32_t n, IirState* const* states);
void IirThreeAndOneSkewedAvx2(const float* srcA, float* dstA, IirState* const* a, const float* srcB, float* dstB,
                              IirState* b, std::int32_t n);

}  // namespace nvdsp
