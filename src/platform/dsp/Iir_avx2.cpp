// The paired and skewed IIR kernels in VEX encoding (three-operand forms, no
// register copies); compiled without fused multiply-adds, so every lane rounds
// as the SSE2 build and the plain loops do.
#include <immintrin.h>

#include "platform/dsp/IirState.h"

namespace nvdsp {

namespace {

#include "platform/dsp/IirKernels.inc"

// Four filters of order N in the four lanes of AVX doubles: each lane does
// IirOfOrder's operations in its order, so each output has its bits.
template <std::int32_t N, bool Backward>
void IirQuadOfOrder(const float* const* src, float* const* dst, IirState* const* s, std::int32_t n) {
  __m256d bb[N + 1], aa[N + 1], w[N + 2];
  for (std::int32_t k = 0; k <= N; ++k) {
    bb[k] = _mm256_set_pd(s[3]->b[k], s[2]->b[k], s[1]->b[k], s[0]->b[k]);
    aa[k] = _mm256_set_pd(s[3]->a[k], s[2]->a[k], s[1]->a[k], s[0]->a[k]);
    w[k] = _mm256_set_pd(s[3]->w[k], s[2]->w[k], s[1]->w[k], s[0]->w[k]);
  }
  w[N + 1] = _mm256_setzero_pd();
  const float* s0 = src[0];
  const float* s1 = src[1];
  const float* s2 = src[2];
  const float* s3 = src[3];
  float* d0 = dst[0];
  float* d1 = dst[1];
  float* d2 = dst[2];
  float* d3 = dst[3];
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t j = At<Backward>(i, n);
    const __m256d x = _mm256_cvtps_pd(_mm_set_ps(s3[j], s2[j], s1[j], s0[j]));
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(bb[0], x), w[1]);
    for (std::int32_t k = 1; k < N; ++k)
      w[k] = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(bb[k], x), _mm256_mul_pd(aa[k], y)), w[k + 1]);
    w[N] = _mm256_sub_pd(_mm256_mul_pd(bb[N], x), _mm256_mul_pd(aa[N], y));
    const __m128 f = _mm256_cvtpd_ps(y);
    _mm_store_ss(d0 + j, f);
    _mm_store_ss(d1 + j, _mm_shuffle_ps(f, f, 1));
    _mm_store_ss(d2 + j, _mm_shuffle_ps(f, f, 2));
    _mm_store_ss(d3 + j, _mm_shuffle_ps(f, f, 3));
  }
  for (std::int32_t k = 1; k <= N; ++k) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, w[k]);
    for (std::int32_t q = 0; q < 4; ++q) s[q]->w[k] = lanes[q];
  }
}

template <bool Backward>
void IirQuadOfEqualOrder(const float* const* src, float* const* dst, IirState* const* s, std::int32_t n) {
  switch (s[0]->order) {
    case 1: return IirQuadOfOrder<1, Backward>(src, dst, s, n);
    case 2: return IirQuadOfOrder<2, Backward>(src, dst, s, n);
    case 3: return IirQuadOfOrder<3, Backward>(src, dst, s, n);
    case 4: return IirQuadOfOrder<4, Backward>(src, dst, s, n);
    case 5: return IirQuadOfOrder<5, Backward>(src, dst, s, n);
    case 6: return IirQuadOfOrder<6, Backward>(src, dst, s, n);
    case 7: return IirQuadOfOrder<7, Backward>(src, dst, s, n);
    default: return IirQuadOfOrder<8, Backward>(src, dst, s, n);
  }
}

}  // namespace

void IirQuadAvx2(const float* const* src, float* const* dst, IirState* const* s, std::int32_t n, bool backward) {
  if (backward)
    IirQuadOfEqualOrder<true>(src, dst, s, n);
  else
    IirQuadOfEqualOrder<false>(src, dst, s, n);
}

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
