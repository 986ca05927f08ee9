// AVX2 forms of the element-wise loops the spatial and mixing stages run on
// whole blocks. Every element is the plain loop's IEEE operations in its order
// (compiled without fused multiply-adds), so the result is the same to the bit.
#include <immintrin.h>

#include <cstdint>

namespace nvdsp {

void AddInPlaceAvx2(const float* src, float* srcDst, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 a0 = _mm256_add_ps(_mm256_loadu_ps(srcDst + i), _mm256_loadu_ps(src + i));
    const __m256 a1 = _mm256_add_ps(_mm256_loadu_ps(srcDst + i + 8), _mm256_loadu_ps(src + i + 8));
    _mm256_storeu_ps(srcDst + i, a0);
    _mm256_storeu_ps(srcDst + i + 8, a1);
  }
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(srcDst + i, _mm256_add_ps(_mm256_loadu_ps(srcDst + i), _mm256_loadu_ps(src + i)));
  for (; i < n; ++i) srcDst[i] += src[i];
}

void MulCAvx2(const float* src, float c, float* dst, std::int32_t n) {
  const __m256 k = _mm256_set1_ps(c);
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(src + i), k);
    const __m256 a1 = _mm256_mul_ps(_mm256_loadu_ps(src + i + 8), k);
    _mm256_storeu_ps(dst + i, a0);
    _mm256_storeu_ps(dst + i + 8, a1);
  }
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_loadu_ps(src + i), k));
  for (; i < n; ++i) dst[i] = src[i] * c;
}

void AddProductAvx2(const float* a, const float* b, float* srcDst, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    const __m256 p1 = _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    const __m256 s0 = _mm256_add_ps(_mm256_loadu_ps(srcDst + i), p0);
    const __m256 s1 = _mm256_add_ps(_mm256_loadu_ps(srcDst + i + 8), p1);
    _mm256_storeu_ps(srcDst + i, s0);
    _mm256_storeu_ps(srcDst + i + 8, s1);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    _mm256_storeu_ps(srcDst + i, _mm256_add_ps(_mm256_loadu_ps(srcDst + i), p));
  }
  for (; i < n; ++i) srcDst[i] += a[i] * b[i];
}

}  // namespace nvdsp
