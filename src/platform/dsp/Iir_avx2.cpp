// The paired and skewed IIR kernels in VEX encoding (three-operand forms, no
// register copies); compiled without fused multiply-adds, so every lane rounds
// as the SSE2 build and the plain loops do.
#include <immintrin.h>

#include "platform/dsp/IirState.h"

namespace nvdsp {

namespace {

#include "platform/dsp/IirKernels.inc"

}  // namespace

void IirPairAvx2(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB, IirState* b,
                 std::int32_t n, bool backward) {
  if (backward)
    IirPairOfEqualOrder<true>(srcA, dstA, a, srcB, dstB, b, n);
  else
    IirPairOfEqualOrder<false>(srcA, dstA, a, srcB, dstB, b, n);
}

void IirTwoSkewedAvx2(const float* src, float* dst, std::int32_t n, IirState* const* states) {
  IirTwoSkewed(src, dst, n, states);
}

void IirThreeAndOneSkewedAvx2(const float* srcA, float* dstA, IirState* const* a, const float* srcB, float* dstB,
                              IirState* b, std::int32_t n) {
  IirThreeAndOneSkewed(srcA, dstA, a, srcB, dstB, b, n);
}

}  // namespace nvdsp
