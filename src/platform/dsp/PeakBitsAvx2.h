// The read-only magnitude scan the AVX2 sample guards share: include it only from a file
// built with AVX2 enabled.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace nvdsp {

// The largest magnitude among the whole 32-sample steps of n samples from b, as the bits of
// |x| (which order like the values, with the infinities and then NaN above every finite
// value); *scanned gets the count of samples read.
inline std::uint32_t PeakMagnitudeBits(const float* b, std::uint32_t n, std::uint32_t* scanned) {
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  __m256i peak = _mm256_setzero_si256();
  std::uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i m0 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)), magnitude);
    const __m256i m1 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 8)), magnitude);
    const __m256i m2 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 16)), magnitude);
    const __m256i m3 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 24)), magnitude);
    peak = _mm256_max_epu32(peak, _mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3)));
  }
  *scanned = i;
  __m128i p = _mm_max_epu32(_mm256_castsi256_si128(peak), _mm256_extracti128_si256(peak, 1));
  p = _mm_max_epu32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
  p = _mm_max_epu32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(p));
}

}  // namespace nvdsp
