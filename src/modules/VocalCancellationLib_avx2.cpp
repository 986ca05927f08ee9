// AVX2 pair mix of the vocal removal (compiled with -mavx2 -mfma and
// -ffp-contract=off: every product is rounded before it is added, as in the
// plain loop).
#include <immintrin.h>

#include "modules/VocalCancellationLib.h"

namespace nvvocal {

void PairMixAvx2(const float* l, const float* r, float* ol, float* orr, std::int32_t n, float a, float b, float c) {
  const __m256 va = _mm256_set1_ps(a), vb = _mm256_set1_ps(b), vc = _mm256_set1_ps(c);
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Both inputs are read before either output is written (in place).
    const __m256 L = _mm256_loadu_ps(l + i);
    const __m256 R = _mm256_loadu_ps(r + i);
    _mm256_storeu_ps(ol + i, _mm256_add_ps(_mm256_mul_ps(va, L), _mm256_mul_ps(vb, R)));
    _mm256_storeu_ps(orr + i, _mm256_add_ps(R, _mm256_mul_ps(vc, L)));
  }
  PairMixScalar(l + i, r + i, ol + i, orr + i, n - i, a, b, c);
}

}  // namespace nvvocal
