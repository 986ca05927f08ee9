// AVX2 body of the input bound every module with state applies (NvBoundChannels).
#include <immintrin.h>

#include <cmath>

#include "modules/ModuleCommon.h"

namespace nvmod {

void BoundSamplesAvx2(float* b, UINT32 frames) {
  // |x| <= limit, an ordered comparison: false for NaN, as in NvBoundSample.
  const __m256 limit = _mm256_set1_ps(kNvInputLimit);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  UINT32 i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 x = _mm256_loadu_ps(b + i);
    const __m256 keep = _mm256_cmp_ps(_mm256_and_ps(x, magnitude), limit, _CMP_LE_OQ);
    _mm256_storeu_ps(b + i, _mm256_and_ps(keep, x));
  }
  for (; i < frames; ++i) {
    const float x = b[i];
    b[i] = std::fabs(x) <= kNvInputLimit ? x : 0.0f;
  }
}

}  // namespace nvmod
