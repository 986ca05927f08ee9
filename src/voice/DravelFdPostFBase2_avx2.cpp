// The band smoothing of the post filter on AVX2: 32 outputs in flight, each
// lane adding its products in tap order as the plain loop does (compiled
// without fused multiply-adds): the same bits.
#include <immintrin.h>

#include "voice/DravelFdPostFBase2.h"

namespace DSP_OSTREL {

INT32 SmoothRangeAvx2(float* out, const float* in, INT32 i, INT32 hi, const float* kernel, INT32 h) {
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
  return i;
}

}  // namespace DSP_OSTREL
