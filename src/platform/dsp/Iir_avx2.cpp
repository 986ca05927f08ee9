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
  auto step = [&](__m128 xf) {
    const __m256d x = _mm256_cvtps_pd(xf);
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(bb[0], x), w[1]);
    for (std::int32_t k = 1; k < N; ++k)
      w[k] = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(bb[k], x), _mm256_mul_pd(aa[k], y)), w[k + 1]);
    w[N] = _mm256_sub_pd(_mm256_mul_pd(bb[N], x), _mm256_mul_pd(aa[N], y));
    return _mm256_cvtpd_ps(y);
  };
  // Four samples of the four filters at a time: one load and one store per
  // filter, the 4 x 4 block transposed (the same steps on the same values).
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::int32_t p = Backward ? n - 4 - i : i;  // samples i .. i + 3 at p .. p + 3 (backward: reversed)
    __m128 r0 = _mm_loadu_ps(s0 + p), r1 = _mm_loadu_ps(s1 + p), r2 = _mm_loadu_ps(s2 + p), r3 = _mm_loadu_ps(s3 + p);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r_q: the four filters' inputs at p + q
    __m128 g0, g1, g2, g3;              // g_q: their outputs at p + q
    if (Backward) {
      g3 = step(r3);
      g2 = step(r2);
      g1 = step(r1);
      g0 = step(r0);
    } else {
      g0 = step(r0);
      g1 = step(r1);
      g2 = step(r2);
      g3 = step(r3);
    }
    _MM_TRANSPOSE4_PS(g0, g1, g2, g3);
    _mm_storeu_ps(d0 + p, g0);
    _mm_storeu_ps(d1 + p, g1);
    _mm_storeu_ps(d2 + p, g2);
    _mm_storeu_ps(d3 + p, g3);
  }
  for (; i < n; ++i) {
    const std::int32_t j = At<Backward>(i, n);
    const __m128 f = step(_mm_set_ps(s3[j], s2[j], s1[j], s0[j]));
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

// The lanes of v in reverse order.
inline __m128 Reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// IirPairOfOrder with its inputs read and its outputs written four samples at
// a time (one load and one store per filter, the lanes moved by shuffles):
// the same steps on the same values, so the same bits; the samples short of a
// block of four go one at a time.
template <std::int32_t N, bool Backward>
void IirPairBlocked(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB, IirState* b,
                    std::int32_t n) {
  __m128d bb[N + 1], aa[N + 1], w[N + 2];
  for (std::int32_t k = 0; k <= N; ++k) {
    bb[k] = _mm_set_pd(b->b[k], a->b[k]);
    aa[k] = _mm_set_pd(b->a[k], a->a[k]);
    w[k] = _mm_set_pd(b->w[k], a->w[k]);
  }
  w[N + 1] = _mm_setzero_pd();
  auto step = [&](__m128d x) {
    const __m128d y = _mm_add_pd(_mm_mul_pd(bb[0], x), w[1]);
    for (std::int32_t k = 1; k < N; ++k)
      w[k] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(bb[k], x), _mm_mul_pd(aa[k], y)), w[k + 1]);
    w[N] = _mm_sub_pd(_mm_mul_pd(bb[N], x), _mm_mul_pd(aa[N], y));
    return y;
  };
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Samples i .. i + 3 of the pass lie at p .. p + 3 (backward: in reverse).
    const std::int32_t p = Backward ? n - 4 - i : i;
    __m128 la = _mm_loadu_ps(srcA + p), lb = _mm_loadu_ps(srcB + p);
    if (Backward) {
      la = Reversed(la);
      lb = Reversed(lb);
    }
    const __m256d x01 = _mm256_cvtps_pd(_mm_unpacklo_ps(la, lb));  // a0 b0 a1 b1
    const __m256d x23 = _mm256_cvtps_pd(_mm_unpackhi_ps(la, lb));
    const __m128d y0 = step(_mm256_castpd256_pd128(x01));
    const __m128d y1 = step(_mm256_extractf128_pd(x01, 1));
    const __m128d y2 = step(_mm256_castpd256_pd128(x23));
    const __m128d y3 = step(_mm256_extractf128_pd(x23, 1));
    const __m128 f01 = _mm256_cvtpd_ps(_mm256_set_m128d(y1, y0));
    const __m128 f23 = _mm256_cvtpd_ps(_mm256_set_m128d(y3, y2));
    __m128 oa = _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 ob = _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1));
    if (Backward) {
      oa = Reversed(oa);
      ob = Reversed(ob);
    }
    _mm_storeu_ps(dstA + p, oa);
    _mm_storeu_ps(dstB + p, ob);
  }
  for (; i < n; ++i) {
    const std::int32_t j = At<Backward>(i, n);
    const __m128 f = _mm_cvtpd_ps(step(_mm_set_pd(static_cast<double>(srcB[j]), static_cast<double>(srcA[j]))));
    dstA[j] = _mm_cvtss_f32(f);
    dstB[j] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
  }
  for (std::int32_t k = 1; k <= N; ++k) {
    a->w[k] = _mm_cvtsd_f64(w[k]);
    b->w[k] = _mm_cvtsd_f64(_mm_unpackhi_pd(w[k], w[k]));
  }
}

template <bool Backward>
void IirPairBlockedOfEqualOrder(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB,
                                IirState* b, std::int32_t n) {
  switch (a->order) {
    case 1: return IirPairBlocked<1, Backward>(srcA, dstA, a, srcB, dstB, b, n);
    case 2: return IirPairBlocked<2, Backward>(srcA, dstA, a, srcB, dstB, b, n);
    case 3: return IirPairBlocked<3, Backward>(srcA, dstA, a, srcB, dstB, b, n);
    case 4: return IirPairBlocked<4, Backward>(srcA, dstA, a, srcB, dstB, b, n);
    case 5: return IirPairBlocked<5, Backward>(srcA, dstA, a, srcB, dstB, b, n);
    case 6: return IirPairBlocked<6, Backward>(srcA, dstA, a, srcB, dstB, b, n);
    case 7: return IirPairBlocked<7, Backward>(srcA, dstA, a, srcB, dstB, b, n);
    default: return IirPairBlocked<8, Backward>(srcA, dstA, a, srcB, dstB, b, n);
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
    IirPairBlockedOfEqualOrder<true>(srcA, dstA, a, srcB, dstB, b, n);
  else
    IirPairBlockedOfEqualOrder<false>(srcA, dstA, a, srcB, dstB, b, n);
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
  // One step from xf (lane 0: srcA's sample, lanes 1 and 2: the sections'
  // outputs of the step before, lane 3: srcB's sample).
  auto step = [&](__m128 xf) {
    const __m256d x = _mm256_cvtps_pd(xf);
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0, x), w1);
    const __m256d t = _mm256_sub_pd(_mm256_mul_pd(b1, x), _mm256_mul_pd(a1, y));
    w1 = _mm256_blend_pd(_mm256_add_pd(t, w2), t, 0x8);
    w2 = _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, y));
    fy = _mm256_cvtpd_ps(y);
  };
  auto shifted = [&fy]() { return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(fy), 4)); };
  std::int32_t i = 2;
  // Four steps at a time: the inputs taken from one load of each source, the
  // outputs (section 2's at i - 2 .., the first-order filter's at i ..)
  // gathered for one store each.
  for (; i + 4 <= n; i += 4) {
    const __m128 la = _mm_loadu_ps(srcA + i), lb = _mm_loadu_ps(srcB + i);
    step(_mm_insert_ps(_mm_insert_ps(shifted(), la, 0x00), lb, 0x30));
    const __m128 f0 = fy;
    step(_mm_insert_ps(_mm_insert_ps(shifted(), la, 0x40), lb, 0x70));
    const __m128 f1 = fy;
    step(_mm_insert_ps(_mm_insert_ps(shifted(), la, 0x80), lb, 0xB0));
    const __m128 f2 = fy;
    step(_mm_insert_ps(_mm_insert_ps(shifted(), la, 0xC0), lb, 0xF0));
    const __m128 h01 = _mm_unpackhi_ps(f0, f1), h23 = _mm_unpackhi_ps(f2, fy);  // lanes 2, 2, 3, 3
    _mm_storeu_ps(dstA + i - 2, _mm_shuffle_ps(h01, h23, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(dstB + i, _mm_shuffle_ps(h01, h23, _MM_SHUFFLE(3, 2, 3, 2)));
  }
  for (; i < n; ++i) {
    __m128 xf = _mm_move_ss(shifted(), _mm_load_ss(srcA + i));
    step(_mm_insert_ps(xf, _mm_load_ss(srcB + i), 0x30));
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
