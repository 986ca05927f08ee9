// The output limiter's gain ramp over eight channels in the lanes of one AVX
// vector. Built with AVX2 enabled and fused multiply-adds off (per-file flags).
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "chains/OutputLimiter.h"
#include "platform/dsp/PeakBitsAvx2.h"
#include "platform/dsp/Transpose8Avx2.h"

using nvdsp::Transpose8;

// ClearNonFiniteAndPeak of the plain file, eight samples a step. A read-only scan first: the
// bits of |x| order like the values, with the infinities and NaN above every finite value, so
// the largest of them tells whether anything needs clearing (nearly never) and, if not, is the
// peak itself; only a block that holds a NaN or an infinity is written.
float NvLimiterClearAndPeakAvx2(float* x, UINT32 n) {
  UINT32 scanned = 0;
  const UINT32 peakBits = nvdsp::PeakMagnitudeBits(x, n, &scanned);
  float peak;
  if (peakBits < 0x7f800000u) {
    std::memcpy(&peak, &peakBits, sizeof(peak));
  } else {
    // The scanned part holds a NaN or an infinity: cleared, and the peak of what is left.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 inf = _mm256_set1_ps(INFINITY);
    __m256 peak8 = _mm256_setzero_ps();
    for (UINT32 i = 0; i < scanned; i += 8) {
      const __m256 v = _mm256_loadu_ps(x + i);
      const __m256 a = _mm256_and_ps(v, magnitude);
      const __m256 finite = _mm256_cmp_ps(a, inf, _CMP_LT_OQ);  // false for NaN and infinity
      _mm256_storeu_ps(x + i, _mm256_and_ps(v, finite));
      peak8 = _mm256_max_ps(peak8, _mm256_and_ps(a, finite));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, peak8);
    peak = lanes[0];
    for (int k = 1; k < 8; ++k)
      if (lanes[k] > peak) peak = lanes[k];
  }
  for (UINT32 i = scanned; i < n; ++i) {
    if (!std::isfinite(x[i])) x[i] = 0.0f;
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

// x[i] *= g for i < n.
void NvLimiterScaleAvx2(float* x, UINT32 n, float g) {
  const __m256 gv = _mm256_set1_ps(g);
  UINT32 i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), gv));
    _mm256_storeu_ps(x + i + 8, _mm256_mul_ps(_mm256_loadu_ps(x + i + 8), gv));
  }
  for (; i < n; ++i) x[i] *= g;
}

// Frames of eight samples are turned so that each vector holds one frame of the
// eight channels; each lane multiplies by its gain and steps it as the plain
// loop does (a < b ? a : b is the vector minimum, a > b ? a : b the maximum).
// The frames left over go through the plain loop.
void NvLimiterRampEightAvx2(float* const* x, UINT32 n, float T, float* g, const float* steps, const UINT32* ups,
                            bool hold) {
  const __m256 t = _mm256_set1_ps(T);
  const __m256 step = _mm256_loadu_ps(steps);
  const __m256 up = _mm256_loadu_ps(reinterpret_cast<const float*>(ups));
  __m256 gv = _mm256_loadu_ps(g);
  UINT32 i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(x[k] + i);
    Transpose8(r);
    for (int f = 0; f < 8; ++f) {
      r[f] = _mm256_mul_ps(r[f], gv);
      if (!hold) {
        const __m256 rise = _mm256_min_ps(_mm256_add_ps(gv, step), t);
        const __m256 fall = _mm256_max_ps(_mm256_sub_ps(gv, step), t);
        gv = _mm256_or_ps(_mm256_and_ps(up, rise), _mm256_andnot_ps(up, fall));
      }
    }
    Transpose8(r);
    for (int k = 0; k < 8; ++k) _mm256_storeu_ps(x[k] + i, r[k]);
  }
  _mm256_storeu_ps(g, gv);
  for (int k = 0; k < 8; ++k) {
    float gk = g[k];
    for (UINT32 j = i; j < n; ++j) {
      x[k][j] *= gk;
      if (ups[k]) gk = gk + steps[k] < T ? gk + steps[k] : T;
      else gk = gk - steps[k] > T ? gk - steps[k] : T;
    }
    g[k] = gk;
  }
}
