// AVX2 kernel of SpeakerShifterKernels.h (compiled with -mavx2 -mfma -ffp-contract=off).
#include <immintrin.h>

#include "modules/SpeakerShifterKernels.h"

namespace nvmod {

void SpeakerMixAvx2(const float* const* src, const float* gain, int terms, float scale, float* m, std::uint32_t from,
                    std::uint32_t n) {
  constexpr int kMaxTerms = 16;
  if (terms > kMaxTerms) terms = kMaxTerms;
  __m256 g[kMaxTerms];
  for (int t = 0; t < terms; ++t) g[t] = _mm256_set1_ps(gain[t]);
  const __m256 sc = _mm256_set1_ps(scale);
  std::uint32_t i = from;
  for (; i + 16 <= n; i += 16) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    for (int t = 0; t < terms; ++t) {
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(src[t] + i), g[t]));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(src[t] + i + 8), g[t]));
    }
    _mm256_storeu_ps(m + i, _mm256_mul_ps(a0, sc));
    _mm256_storeu_ps(m + i + 8, _mm256_mul_ps(a1, sc));
  }
  for (; i + 8 <= n; i += 8) {
    __m256 a0 = _mm256_setzero_ps();
    for (int t = 0; t < terms; ++t) a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(src[t] + i), g[t]));
    _mm256_storeu_ps(m + i, _mm256_mul_ps(a0, sc));
  }
  if (i < n && n - from >= 8) {
    // The last eight positions once more as one vector: each output depends on the inputs
    // alone, so the ones already written get their own bits again.
    i = n - 8;
    __m256 a0 = _mm256_setzero_ps();
    for (int t = 0; t < terms; ++t) a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(src[t] + i), g[t]));
    _mm256_storeu_ps(m + i, _mm256_mul_ps(a0, sc));
    return;
  }
  for (; i < n; ++i) {
    float acc = 0.0f;
    for (int t = 0; t < terms; ++t) acc += src[t][i] * gain[t];
    m[i] = acc * scale;
  }
}

}  // namespace nvmod
