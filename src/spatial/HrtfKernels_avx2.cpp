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

// kVectors * 8 frames of one ear: out[j] = sum over k of taps[k] * x[j - k], taps in order.
template <int kVectors>
inline void Fir1Block(const float* x, const float* taps, float* out) {
  __m256 acc[kVectors];
  for (int v = 0; v < kVectors; ++v) acc[v] = _mm256_setzero_ps();
#pragma GCC unroll 25
  for (int k = 0; k < kHrtfTaps; ++k) {
    const __m256 a = _mm256_broadcast_ss(taps + k);
    const float* p = x - k;
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(a, _mm256_loadu_ps(p + 8 * v)));
  }
  for (int v = 0; v < kVectors; ++v) _mm256_storeu_ps(out + 8 * v, acc[v]);
}

}  // namespace

// One ear after the other, sixty-four frames (eight vectors) per pass, then thirty-two, then
// eight, then the scalar loop: each input vector is read by the multiply itself, and a tap's
// broadcast serves eight vectors.
void HrtfFir2Avx2(const float* x, const float* lt, const float* rt, float* l, float* r, int n) {
  int j = 0;
  for (; j + 64 <= n; j += 64) {
    Fir1Block<8>(x + j, lt, l + j);
    Fir1Block<8>(x + j, rt, r + j);
  }
  for (; j + 32 <= n; j += 32) {
    Fir1Block<4>(x + j, lt, l + j);
    Fir1Block<4>(x + j, rt, r + j);
  }
  for (; j + 8 <= n; j += 8) {
    Fir1Block<1>(x + j, lt, l + j);
    Fir1Block<1>(x + j, rt, r + j);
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
