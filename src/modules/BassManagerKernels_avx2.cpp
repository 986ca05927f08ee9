// Built with AVX2 and FMA enabled and fused multiply-adds off (per-file flags):
// every lane does the plain loop's double operations in its order.
#include <immintrin.h>

#include "modules/BassManagerKernels.h"

namespace nvbass {

// Holds each history in one register with a channel per lane, so the four recursions advance
// together and only time runs serially. The state stays in local vectors for the whole block and
// returns to s at the end.
void SplitFourAvx2(SplitLanes& s, const float* const in[4], float* const high[4], float* const low[4],
                   std::int32_t frames) {
  const __m256d a0 = _mm256_loadu_pd(s.a0), a1 = _mm256_loadu_pd(s.a1);
  const __m256d b0 = _mm256_loadu_pd(s.b0), b1 = _mm256_loadu_pd(s.b1), b2 = _mm256_loadu_pd(s.b2);
  __m256d x1 = _mm256_loadu_pd(s.x1), x2 = _mm256_loadu_pd(s.x2), x3 = _mm256_loadu_pd(s.x3);
  __m256d p1 = _mm256_loadu_pd(s.p1), p2 = _mm256_loadu_pd(s.p2);
  __m256d q1 = _mm256_loadu_pd(s.q1), q2 = _mm256_loadu_pd(s.q2), q3 = _mm256_loadu_pd(s.q3);
  const __m256d bias = _mm256_set1_pd(0.00001), half = _mm256_set1_pd(0.5);
  // One sample of the four channels (lane k = channel k) to its high and low bands.
  auto step = [&](__m128 in4, __m128& h, __m128& l) {
    const __m256d x = _mm256_add_pd(_mm256_cvtps_pd(in4), bias);
    // Multiplies and adds stay separate and in the scalar loop's left-to-right order; fusing or
    // regrouping them would round differently and break the bit-for-bit match.
    __m256d y1 = _mm256_add_pd(_mm256_mul_pd(a0, x), _mm256_mul_pd(a1, x1));
    y1 = _mm256_add_pd(y1, x2);
    y1 = _mm256_sub_pd(y1, _mm256_mul_pd(a1, p1));
    y1 = _mm256_sub_pd(y1, _mm256_mul_pd(a0, p2));
    __m256d y2 = _mm256_add_pd(_mm256_mul_pd(b0, x), _mm256_mul_pd(b1, x1));
    y2 = _mm256_add_pd(y2, _mm256_mul_pd(b2, x2));
    y2 = _mm256_add_pd(y2, x3);
    y2 = _mm256_sub_pd(y2, _mm256_mul_pd(b2, q1));
    y2 = _mm256_sub_pd(y2, _mm256_mul_pd(b1, q2));
    y2 = _mm256_sub_pd(y2, _mm256_mul_pd(b0, q3));
    // Oldest first: setting x1 before x2 would copy the new sample into both.
    x3 = x2;
    x2 = x1;
    x1 = x;
    p2 = p1;
    p1 = y1;
    q3 = q2;
    q2 = q1;
    q1 = y2;
    h = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(y1, y2), half));
    l = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_add_pd(y1, y2), half));
  };
  const float *i0 = in[0], *i1 = in[1], *i2 = in[2], *i3 = in[3];
  std::int32_t n = 0;
  // Four samples of each channel a step, turned to four samples of all channels and back.
  for (; n + 4 <= frames; n += 4) {
    __m128 r0 = _mm_loadu_ps(i0 + n), r1 = _mm_loadu_ps(i1 + n), r2 = _mm_loadu_ps(i2 + n), r3 = _mm_loadu_ps(i3 + n);
    // After the transpose r0 holds sample n of all four channels and r3 sample n + 3. All of them
    // are loaded before any band is stored, so high may be the input buffer itself.
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    __m128 h0, h1, h2, h3, l0, l1, l2, l3;
    // These calls must keep time order, because each step reads the histories left by the one
    // before.
    step(r0, h0, l0);
    step(r1, h1, l1);
    step(r2, h2, l2);
    step(r3, h3, l3);
    _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
    _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
    _mm_storeu_ps(high[0] + n, h0);
    _mm_storeu_ps(high[1] + n, h1);
    _mm_storeu_ps(high[2] + n, h2);
    _mm_storeu_ps(high[3] + n, h3);
    _mm_storeu_ps(low[0] + n, l0);
    _mm_storeu_ps(low[1] + n, l1);
    _mm_storeu_ps(low[2] + n, l2);
    _mm_storeu_ps(low[3] + n, l3);
  }
  // The remaining 0 to 3 samples: 10 frames make two steps of four and two passes here, on the
  // same histories.
  for (; n < frames; ++n) {
    __m128 h, l;
    step(_mm_setr_ps(i0[n], i1[n], i2[n], i3[n]), h, l);
    alignas(16) float hv[4], lv[4];
    _mm_store_ps(hv, h);
    _mm_store_ps(lv, l);
    for (int k = 0; k < 4; ++k) {
      high[k][n] = hv[k];
      low[k][n] = lv[k];
    }
  }
  _mm256_storeu_pd(s.x1, x1);
  _mm256_storeu_pd(s.x2, x2);
  _mm256_storeu_pd(s.x3, x3);
  _mm256_storeu_pd(s.p1, p1);
  _mm256_storeu_pd(s.p2, p2);
  _mm256_storeu_pd(s.q1, q1);
  _mm256_storeu_pd(s.q2, q2);
  _mm256_storeu_pd(s.q3, q3);
}

}  // namespace nvbass
