// AVX2 gain spreading of CUpmix2to5 (this file is compiled with -mavx2 -mfma -ffp-contract=off
// and called only when CPUID reports AVX2): every product and sum rounds on its own, the bands
// added in the same order as in the SSE2 loop, so the bin gains are the same to the bit.
#include <immintrin.h>

namespace nvspatial {

// For every bin k: gains[k][0..11] = sum over its bands b (first[k] .. first[k] + count[k] - 1,
// in order, from 0) of bandGains[b][0..11] * weights[b * bins + k].
void UpmixSpreadBinsAvx2(const float* weights, const float* bandGains, const int* first, const int* count,
                         float* gains, int bins) {
  for (int k = 0; k < bins; ++k) {
    __m256 s0 = _mm256_setzero_ps();
    __m128 s1 = _mm_setzero_ps();
    const int b0 = first[k];
    for (int b = b0; b < b0 + count[k]; ++b) {
      const __m256 w = _mm256_broadcast_ss(weights + b * bins + k);
      const float* gb = bandGains + b * 12;
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(gb), w));
      s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(gb + 8), _mm256_castps256_ps128(w)));
    }
    _mm256_storeu_ps(gains + k * 12, s0);
    _mm_storeu_ps(gains + k * 12 + 8, s1);
  }
}

}  // namespace nvspatial
