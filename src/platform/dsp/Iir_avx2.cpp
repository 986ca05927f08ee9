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
  // Three second-order sections on srcA and the first-order filter on srcB in
  // the four lanes of one AVX register: sections 0, 1, 2 in lanes 0..2
  // (section k k samples behind, its input the float output of the section
  // before), the first-order filter in lane 3, whose w1 takes no w2. Each
  // lane does the plain loops' operations in their order: the same bits.
  Section s0(a[0]), s1(a[1]), s2(a[2]);
  const double c0 = b->b[0], c1 = b->b[1], d1 = b->a[1];
  double v1 = b->w[1];
  auto first = [&](std::int32_t i) {
    const double x = srcB[i];
    const double y = c0 * x + v1;
    v1 = c1 * x - d1 * y;
    dstB[i] = static_cast<float>(y);
  };
  const float p00 = s0.Step(srcA[0]);
  const float p01 = s0.Step(srcA[1]);
  const float p10 = s1.Step(p00);
  first(0);
  first(1);
  const __m256d b0 = _mm256_set_pd(c0, s2.b0, s1.b0, s0.b0), b1 = _mm256_set_pd(c1, s2.b1, s1.b1, s0.b1);
  const __m256d b2 = _mm256_set_pd(0.0, s2.b2, s1.b2, s0.b2);
  const __m256d a1 = _mm256_set_pd(d1, s2.a1, s1.a1, s0.a1), a2 = _mm256_set_pd(0.0, s2.a2, s1.a2, s0.a2);
  __m256d w1 = _mm256_set_pd(v1, s2.w1, s1.w1, s0.w1), w2 = _mm256_set_pd(0.0, s2.w2, s1.w2, s0.w2);
  // The outputs of the step before as floats: section 0's (sample i - 1) in
  // lane 0, section 1's (i - 2) in lane 1.
  __m128 fy = _mm_setr_ps(p01, p10, 0.0f, 0.0f);
  for (std::int32_t i = 2; i < n; ++i) {
    __m128 xf = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(fy), 4));
    xf = _mm_move_ss(xf, _mm_load_ss(srcA + i));
    xf = _mm_insert_ps(xf, _mm_load_ss(srcB + i), 0x30);
    const __m256d x = _mm256_cvtps_pd(xf);
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0, x), w1);
    const __m256d t = _mm256_sub_pd(_mm256_mul_pd(b1, x), _mm256_mul_pd(a1, y));
    w1 = _mm256_blend_pd(_mm256_add_pd(t, w2), t, 0x8);
    w2 = _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, y));
    fy = _mm256_cvtpd_ps(y);
    _mm_store_ss(dstA + i - 2, _mm_movehl_ps(fy, fy));
    _mm_store_ss(dstB + i, _mm_shuffle_ps(fy, fy, 3));
  }
  alignas(32) double l1[4], l2[4];
  alignas(16) float f[4];
  _mm256_store_pd(l1, w1);
  _mm256_store_pd(l2, w2);
  _mm_store_ps(f, fy);
  s0.w1 = l1[0], s0.w2 = l2[0];
  s1.w1 = l1[1], s1.w2 = l2[1];
  s2.w1 = l1[2], s2.w2 = l2[2];
  b->w[1] = l1[3];
  // Drain: section 1 takes section 0's last output, section 2 the last two of section 1.
  const float last1 = s1.Step(f[0]);
  dstA[n - 2] = s2.Step(f[1]);
  dstA[n - 1] = s2.Step(last1);
  s0.Store(a[0]);
  s1.Store(a[1]);
  s2.Store(a[2]);
}

}  // namespace nvdsp
