// AVX2 kernels of HrtfKernels.h (this file is compiled with -mavx2 -mfma -ffp-contract=off and
// called only when CPUID reports AVX2: products and sums round separately, as in the scalar loops).
#include <immintrin.h>

#include "spatial/HrtfKernels.h"

namespace nvspatial {

namespace {

void Fir2Tail(const float* x, const float* lt, const float* rt, float* l, float* r, int n) {
  for (int j = 0; j < n; ++j) {
    float sl = 0.0f;
    float sr = 0.0f;
    for (int k = 0; k < kHrtfTaps; ++k) {
      const float v = x[j - k];
      sl += lt[k] * v;
      sr += rt[k] * v;
    }
    l[j] = sl;
    r[j] = sr;
  }
}

}  // namespace

// Thirty-two frames (four vectors per ear) per pass, then eight, then the scalar loop.
void HrtfFir2Avx2(const float* x, const float* lt, const float* rt, float* l, float* r, int n) {
  int j = 0;
  for (; j + 32 <= n; j += 32) {
    __m256 l0 = _mm256_setzero_ps(), l1 = _mm256_setzero_ps(), l2 = _mm256_setzero_ps(),
           l3 = _mm256_setzero_ps();
    __m256 r0 = _mm256_setzero_ps(), r1 = _mm256_setzero_ps(), r2 = _mm256_setzero_ps(),
           r3 = _mm256_setzero_ps();
    for (int k = 0; k < kHrtfTaps; ++k) {
      const __m256 a = _mm256_broadcast_ss(lt + k);
      const __m256 b = _mm256_broadcast_ss(rt + k);
      const float* p = x + j - k;
      const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16),
                   v3 = _mm256_loadu_ps(p + 24);
      l0 = _mm256_add_ps(l0, _mm256_mul_ps(a, v0));
      r0 = _mm256_add_ps(r0, _mm256_mul_ps(b, v0));
      l1 = _mm256_add_ps(l1, _mm256_mul_ps(a, v1));
      r1 = _mm256_add_ps(r1, _mm256_mul_ps(b, v1));
      l2 = _mm256_add_ps(l2, _mm256_mul_ps(a, v2));
      r2 = _mm256_add_ps(r2, _mm256_mul_ps(b, v2));
      l3 = _mm256_add_ps(l3, _mm256_mul_ps(a, v3));
      r3 = _mm256_add_ps(r3, _mm256_mul_ps(b, v3));
    }
    _mm256_storeu_ps(l + j, l0);
    _mm256_storeu_ps(l + j + 8, l1);
    _mm256_storeu_ps(l + j + 16, l2);
    _mm256_storeu_ps(l + j + 24, l3);
    _mm256_storeu_ps(r + j, r0);
    _mm256_storeu_ps(r + j + 8, r1);
    _mm256_storeu_ps(r + j + 16, r2);
    _mm256_storeu_ps(r + j + 24, r3);
  }
  for (; j + 8 <= n; j += 8) {
    __m256 a0 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps();
    for (int k = 0; k < kHrtfTaps; ++k) {
      const __m256 v = _mm256_loadu_ps(x + j - k);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_broadcast_ss(lt + k), v));
      b0 = _mm256_add_ps(b0, _mm256_mul_ps(_mm256_broadcast_ss(rt + k), v));
    }
    _mm256_storeu_ps(l + j, a0);
    _mm256_storeu_ps(r + j, b0);
  }
  if (j < n) Fir2Tail(x + j, lt, rt, l + j, r + j, n - j);
}

void HrtfMixAvx2(const float* const* src, const float* gain, int count, const float* lfe, float lfeGain,
                 bool addLfe, float scale, float* out, int n) {
  const __m256 sc = _mm256_set1_ps(scale);
  const __m256 lg = _mm256_set1_ps(lfeGain);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    for (int i = 0; i < count; ++i) {
      const __m256 g = _mm256_broadcast_ss(gain + i);
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(g, _mm256_loadu_ps(src[i] + j)));
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(g, _mm256_loadu_ps(src[i] + j + 8)));
    }
    if (addLfe) {
      if (lfe) {
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(lg, _mm256_loadu_ps(lfe + j)));
        s1 = _mm256_add_ps(s1, _mm256_mul_ps(lg, _mm256_loadu_ps(lfe + j + 8)));
      } else {
        s0 = _mm256_add_ps(s0, _mm256_setzero_ps());
        s1 = _mm256_add_ps(s1, _mm256_setzero_ps());
      }
    }
    _mm256_storeu_ps(out + j, _mm256_mul_ps(s0, sc));
    _mm256_storeu_ps(out + j + 8, _mm256_mul_ps(s1, sc));
  }
  for (; j + 8 <= n; j += 8) {
    __m256 s0 = _mm256_setzero_ps();
    for (int i = 0; i < count; ++i)
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_broadcast_ss(gain + i), _mm256_loadu_ps(src[i] + j)));
    if (addLfe) s0 = _mm256_add_ps(s0, lfe ? _mm256_mul_ps(lg, _mm256_loadu_ps(lfe + j)) : _mm256_setzero_ps());
    _mm256_storeu_ps(out + j, _mm256_mul_ps(s0, sc));
  }
  for (; j < n; ++j) {
    float s = 0.0f;
    for (int i = 0; i < count; ++i) s += gain[i] * src[i][j];
    if (addLfe) s += lfe ? lfeGain * lfe[j] : 0.0f;
    out[j] = s * scale;
  }
}

}  // namespace nvspatial
