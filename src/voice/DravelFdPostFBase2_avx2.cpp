// The band smoothing of the post filter on AVX2: 32 (then 8) outputs in flight, each
// lane adding its products in tap order as the plain loop does (compiled
// without fused multiply-adds): the same bits.
#include <immintrin.h>

#include "voice/DravelFdPostFBase2.h"

namespace DSP_OSTREL {

// Needs in readable from i - h to hi + h - 1. With i 10 and hi 60, one wide step gives 10 to 41,
// two narrow ones 42 to 57, and the tail block 52 to 59, so 60 is returned.
INT32 SmoothRangeAvx2(float* out, const float* in, INT32 i, INT32 hi, const float* kernel, INT32 h) {
  const INT32 start = i;
  for (; i + 32 <= hi; i += 32) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    const float* x = in + i - h;
    for (INT32 j = 0; j <= 2 * h; ++j) {
      const __m256 k = _mm256_broadcast_ss(kernel + j);
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(k, _mm256_loadu_ps(x + j)));
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(k, _mm256_loadu_ps(x + j + 8)));
      s2 = _mm256_add_ps(s2, _mm256_mul_ps(k, _mm256_loadu_ps(x + j + 16)));
      s3 = _mm256_add_ps(s3, _mm256_mul_ps(k, _mm256_loadu_ps(x + j + 24)));
    }
    _mm256_storeu_ps(out + i, s0);
    _mm256_storeu_ps(out + i + 8, s1);
    _mm256_storeu_ps(out + i + 16, s2);
    _mm256_storeu_ps(out + i + 24, s3);
  }
  for (; i + 8 <= hi; i += 8) {
    __m256 s0 = _mm256_setzero_ps();
    const float* x = in + i - h;
    for (INT32 j = 0; j <= 2 * h; ++j)
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_broadcast_ss(kernel + j), _mm256_loadu_ps(x + j)));
    _mm256_storeu_ps(out + i, s0);
  }
  // The test against start keeps the tail block from writing below the caller's first output. With
  // start 10 and hi 15 it would begin at 7, so nothing is written and 10 is returned.
  if (i < hi && hi - 8 >= start) {
    // The last outputs as the eight ending at hi: those before i come out
    // again with the same bits (out does not alias in).
    __m256 s0 = _mm256_setzero_ps();
    const float* x = in + hi - 8 - h;
    for (INT32 j = 0; j <= 2 * h; ++j)
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_broadcast_ss(kernel + j), _mm256_loadu_ps(x + j)));
    _mm256_storeu_ps(out + hi - 8, s0);
    i = hi;
  }
  return i;
}

namespace avx2 {

namespace {

// blendv takes its second operand where the mask's sign bit is set, hence the swapped arguments.
__m256 Select(__m256 mask, __m256 ifTrue, __m256 ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }

// v stands second in both calls because min and max return the second operand when either is NaN:
// a NaN stays NaN instead of turning into a limit.
__m256 Clamp(__m256 v, float lo, float hi) {
  return _mm256_max_ps(_mm256_set1_ps(lo), _mm256_min_ps(_mm256_set1_ps(hi), v));
}

}  // namespace

// Falls in a straight line from 1 at lo to 0 at hi: with lo 0.8 and hi 2.4, gamma 1.6 gives 0.5.
// lo and hi must differ, since a gamma equal to both would give 0 / 0.
INT32 NoiseOnlyProb(float* out, const float* gamma, INT32 first, INT32 end, float lo, float hi) {
  const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi), span = _mm256_set1_ps(hi - lo);
  INT32 b = first;
  for (; b + 8 <= end; b += 8) {
    const __m256 g = _mm256_loadu_ps(gamma + b);
    const __m256 mid = _mm256_div_ps(_mm256_sub_ps(vhi, g), span);
    const __m256 lower = Select(_mm256_cmp_ps(g, vlo, _CMP_LT_OS), _mm256_set1_ps(1.0f), mid);
    _mm256_storeu_ps(out + b, Select(_mm256_cmp_ps(g, vhi, _CMP_GT_OS), _mm256_setzero_ps(), lower));
  }
  return b;
}

// With thresholds 3 and 7, num 10 over den 2 is 5 and gives 0.5. The upper test includes equality,
// so lo equal to hi makes a clean step and the 0 / 0 of the slope is never selected. den must not
// be 0 together with num: that NaN fails both tests and reaches out.
INT32 InterfProb(float* out, const float* num, const float* den, const float* lo, const float* hi, INT32 first,
                 INT32 end) {
  INT32 b = first;
  for (; b + 8 <= end; b += 8) {
    const __m256 r = _mm256_div_ps(_mm256_loadu_ps(num + b), _mm256_loadu_ps(den + b));
    const __m256 h = _mm256_loadu_ps(hi + b), l = _mm256_loadu_ps(lo + b);
    const __m256 mid = _mm256_div_ps(_mm256_sub_ps(h, r), _mm256_sub_ps(h, l));
    const __m256 lower = Select(_mm256_cmp_ps(r, l, _CMP_LT_OS), _mm256_set1_ps(1.0f), mid);
    _mm256_storeu_ps(out + b, Select(_mm256_cmp_ps(r, h, _CMP_GE_OS), _mm256_setzero_ps(), lower));
  }
  return b;
}

// The cap keeps 1 - q at 0.01 or more, so the 1 left by a reset drops to at most 0.99 on the first
// call. As top is the second operand, a NaN average also becomes 0.99 and does not persist in q.
INT32 SmoothAbsence(float* q, const float* prior, INT32 first, INT32 end, float a) {
  const __m256 va = _mm256_set1_ps(a), rest = _mm256_set1_ps(1.0f - a), top = _mm256_set1_ps(0.99f);
  INT32 b = first;
  for (; b + 8 <= end; b += 8) {
    const __m256 v =
        _mm256_add_ps(_mm256_mul_ps(va, _mm256_loadu_ps(q + b)), _mm256_mul_ps(rest, _mm256_loadu_ps(prior + b)));
    _mm256_storeu_ps(q + b, _mm256_min_ps(v, top));
  }
  return b;
}

// floor must be positive so that an empty band does not divide by zero. Power 6 over noise 2 gives
// 3; a ratio beyond 100 or below 0.01 is held there.
INT32 PostSnr(float* gamma, const float* pow, const float* noise, float floor, INT32 first, INT32 end) {
  const __m256 vf = _mm256_set1_ps(floor);
  INT32 b = first;
  for (; b + 8 <= end; b += 8) {
    const __m256 g = _mm256_div_ps(_mm256_loadu_ps(pow + b), _mm256_max_ps(vf, _mm256_loadu_ps(noise + b)));
    _mm256_storeu_ps(gamma + b, Clamp(g, 0.01f, 100.0f));
  }
  return b;
}

// Blends last frame's SNR after its gain with this frame's excess over 1. With alpha 0.92,
// prevGain 0.5, prevPostSnr 4 and gamma 3, xi is 0.92 + 0.16 = 1.08. Run it once a frame, while
// prevGain still holds the previous frame's gains.
INT32 PrioriSnr(float* xi, float* prevPostSnr, const float* gamma, const float* prevGain, float alpha, INT32 first,
                INT32 end) {
  const __m256 va = _mm256_set1_ps(alpha), rest = _mm256_set1_ps(1.0f - alpha), one = _mm256_set1_ps(1.0f);
  INT32 b = first;
  for (; b + 8 <= end; b += 8) {
    const __m256 g = _mm256_loadu_ps(gamma + b);
    const __m256 pg = _mm256_loadu_ps(prevGain + b);
    const __m256 kept = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(va, pg), pg), _mm256_loadu_ps(prevPostSnr + b));
    const __m256 fresh = _mm256_mul_ps(rest, _mm256_max_ps(_mm256_setzero_ps(), _mm256_sub_ps(g, one)));
    _mm256_storeu_ps(xi + b, Clamp(_mm256_add_ps(kept, fresh), 0.01f, 100.0f));
    // Stored only after kept has used the old value; this becomes the history for the next frame.
    _mm256_storeu_ps(prevPostSnr + b, g);
  }
  return b;
}

// s1 and s2 carry over between frames, so a second call on one frame would smooth twice; a step in
// power is about 90% followed after 14 frames. The eps under e2 keeps a ratio over it finite.
INT32 ClarityInput(float* s1, float* e1, const float* p1, const float* ref1, float* s2, float* e2, const float* p2,
                   const float* ref2, float eps, INT32 first, INT32 end) {
  const __m256 a = _mm256_set1_ps(0.15f), c = _mm256_set1_ps(0.85f), ve = _mm256_set1_ps(eps);
  INT32 k = first;
  for (; k + 8 <= end; k += 8) {
    const __m256 u = _mm256_add_ps(_mm256_mul_ps(a, _mm256_loadu_ps(p1 + k)), _mm256_mul_ps(c, _mm256_loadu_ps(s1 + k)));
    _mm256_storeu_ps(s1 + k, u);
    _mm256_storeu_ps(e1 + k, _mm256_max_ps(_mm256_setzero_ps(), _mm256_sub_ps(u, _mm256_loadu_ps(ref1 + k))));
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(a, _mm256_loadu_ps(p2 + k)), _mm256_mul_ps(c, _mm256_loadu_ps(s2 + k)));
    _mm256_storeu_ps(s2 + k, v);
    _mm256_storeu_ps(e2 + k, _mm256_max_ps(ve, _mm256_sub_ps(v, _mm256_loadu_ps(ref2 + k))));
  }
  return k;
}

// A high sp freezes the noise and a low one lets it follow s. With an 0.85 and sp 0.5, a is 0.925;
// noise 2 and s 6 then give 2.3, and interf 0.5 with eps 0.1 gives 1.2.
INT32 ClarityNoise(float* noise, const float* sp, const float* s, const float* interf, float an, float eps,
                   INT32 first, INT32 end) {
  const __m256 va = _mm256_set1_ps(an), rest = _mm256_set1_ps(1.0f - an), one = _mm256_set1_ps(1.0f);
  const __m256 ve = _mm256_set1_ps(eps);
  INT32 k = first;
  for (; k + 8 <= end; k += 8) {
    const __m256 a = _mm256_add_ps(va, _mm256_mul_ps(rest, _mm256_loadu_ps(sp + k)));
    const __m256 n = _mm256_add_ps(_mm256_mul_ps(a, _mm256_loadu_ps(noise + k)),
                                   _mm256_mul_ps(_mm256_sub_ps(one, a), _mm256_loadu_ps(s + k)));
    // eps comes off before the scaling and goes back on after it, so interf 0 leaves exactly eps,
    // not 0.
    const __m256 m = _mm256_max_ps(_mm256_setzero_ps(), _mm256_sub_ps(n, ve));
    _mm256_storeu_ps(noise + k, _mm256_add_ps(_mm256_mul_ps(m, _mm256_loadu_ps(interf + k)), ve));
  }
  return k;
}

// Reads w[first - 1] and up to w[end], so first must be at least 1. Writing in place would spoil
// the left neighbour of the next block. A lone 1 among zeros spreads to 0.2, 0.6, 0.2.
INT32 SmoothProb(float* sp, const float* w, INT32 first, INT32 end) {
  const __m256 e = _mm256_set1_ps(0.2f), c = _mm256_set1_ps(0.6f);
  INT32 k = first;
  for (; k + 8 <= end; k += 8) {
    const __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(e, _mm256_loadu_ps(w + k - 1)),
                                                 _mm256_mul_ps(c, _mm256_loadu_ps(w + k))),
                                   _mm256_mul_ps(e, _mm256_loadu_ps(w + k + 1)));
    _mm256_storeu_ps(sp + k, v);
  }
  return k;
}

// floor is the second operand of max, so a NaN product yields the floor.
INT32 FlooredGain(float* g, const float* floor, const float* pg, const float* sp, INT32 first, INT32 end) {
  INT32 k = first;
  for (; k + 8 <= end; k += 8)
    _mm256_storeu_ps(g + k, _mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(pg + k), _mm256_loadu_ps(sp + k)),
                                          _mm256_loadu_ps(floor + k)));
  return k;
}

// Updates avg in place, once per frame: from 0 towards a steady 1 it goes 0.5, 0.75, 0.875.
INT32 HalfAverage(float* avg, const float* g, INT32 first, INT32 end) {
  const __m256 h = _mm256_set1_ps(0.5f);
  INT32 k = first;
  for (; k + 8 <= end; k += 8)
    _mm256_storeu_ps(avg + k, _mm256_mul_ps(h, _mm256_add_ps(_mm256_loadu_ps(avg + k), _mm256_loadu_ps(g + k))));
  return k;
}

}  // namespace avx2

}  // namespace DSP_OSTREL
