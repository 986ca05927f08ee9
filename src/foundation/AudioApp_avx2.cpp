// The framing's input copy on AVX2: dst = src + g element by element (one
// rounding each, as the SSE2 and plain loops).
#include <immintrin.h>

#include "foundation/AudioApp.h"

std::int32_t AudioAppAddConstAvx2(const float* src, float g, float* dst, std::int32_t n) {
  const __m256 gv = _mm256_set1_ps(g);
  std::int32_t k = 0;
  for (; k + 8 <= n; k += 8) _mm256_storeu_ps(dst + k, _mm256_add_ps(_mm256_loadu_ps(src + k), gv));
  return k;
}
