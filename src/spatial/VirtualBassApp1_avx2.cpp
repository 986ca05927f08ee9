// AVX2 forms of the spectral virtual bass's bin sums and of the downmix (compiled without fused
// multiply-adds): the analysis keeps two bins' four running sums in the halves
// of one register, the synthesis runs 32 samples at a time. Each sum takes its
// terms in the SSE2 form's order: the same bits.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "spatial/VirtualBassApp1.h"

namespace nvspatial {

namespace {

// Puts four floats from each of two places into the low and high halves of one register, so a
// single multiply by a repeated group of samples serves two rows. Both loads are unaligned.
__m256 Rows(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

}  // namespace

// Each bin owns 2 x len floats in rows, its cos row and then its sin row, so bin k starts at 2 k
// len; k is the absolute bin number, not an offset from k0. With k0 = 3 and k1 = 8 the first loop
// takes bins 3 to 6, the second 7 and 8, and 9 is returned.
std::int32_t AnalyzeBinsAvx2(const float* rows, const float* x, std::int32_t len, std::int32_t k0, std::int32_t k1,
                             float* re, float* im) {
  std::int32_t k = k0;
  const std::size_t L = static_cast<std::size_t>(len);
  for (; k + 3 <= k1; k += 4) {
    // Bins k .. k + 3: cos and sin rows of k and k + 1 in r01 / i01, of k + 2 and k + 3 in r23 / i23.
    const float* c0 = rows + 2 * static_cast<std::size_t>(k) * L;
    const float* s0 = c0 + L;
    const float* c1 = s0 + L;
    const float* s1 = c1 + L;
    const float* c2 = s1 + L;
    const float* s2 = c2 + L;
    const float* c3 = s2 + L;
    const float* s3 = c3 + L;
    __m256 r01 = _mm256_setzero_ps(), i01 = _mm256_setzero_ps(), r23 = _mm256_setzero_ps(), i23 = _mm256_setzero_ps();
    std::int32_t t = 0;
    for (; t + 4 <= len; t += 4) {
      // The same four samples fill both halves, so lane j of a half gathers only samples with t
      // mod 4 = j, and the two bins never mix.
      const __m256 v = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x + t));
      r01 = _mm256_add_ps(r01, _mm256_mul_ps(v, Rows(c0 + t, c1 + t)));
      i01 = _mm256_add_ps(i01, _mm256_mul_ps(v, Rows(s0 + t, s1 + t)));
      r23 = _mm256_add_ps(r23, _mm256_mul_ps(v, Rows(c2 + t, c3 + t)));
      i23 = _mm256_add_ps(i23, _mm256_mul_ps(v, Rows(s2 + t, s3 + t)));
    }
    // t is now len rounded down to a multiple of four; the remaining samples are added here, after
    // the lanes. For len = 510, t is 508 and two samples remain.
    FinishAnalyzedBin(rows, x, len, k, _mm256_castps256_ps128(r01), _mm256_castps256_ps128(i01), t, re, im);
    FinishAnalyzedBin(rows, x, len, k + 1, _mm256_extractf128_ps(r01, 1), _mm256_extractf128_ps(i01, 1), t, re, im);
    FinishAnalyzedBin(rows, x, len, k + 2, _mm256_castps256_ps128(r23), _mm256_castps256_ps128(i23), t, re, im);
    FinishAnalyzedBin(rows, x, len, k + 3, _mm256_extractf128_ps(r23, 1), _mm256_extractf128_ps(i23, 1), t, re, im);
  }
  for (; k <= k1; ++k) {
    // One bin: its cos sums in the low half, its sin sums in the high one.
    const float* c = rows + 2 * static_cast<std::size_t>(k) * L;
    __m256 ri = _mm256_setzero_ps();
    std::int32_t t = 0;
    for (; t + 4 <= len; t += 4)
      ri = _mm256_add_ps(ri, _mm256_mul_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(x + t)),
                                           Rows(c + t, c + L + t)));
    FinishAnalyzedBin(rows, x, len, k, _mm256_castps256_ps128(ri), _mm256_extractf128_ps(ri, 1), t, re, im);
  }
  return k;
}

// The bin loop sits inside the sample loop, so every output sample adds its bins in ascending k;
// another order would change the rounding. For len = 100 it writes samples 0 to 95 and returns 96,
// leaving four to the caller.
std::int32_t SynthesizeBinsAvx2(const float* rows, const float* a, const float* b, std::int32_t k0, std::int32_t k1,
                                std::int32_t len, float* out) {
  std::int32_t t = 0;
  for (; t + 32 <= len; t += 32) {
    __m256 v0 = _mm256_setzero_ps(), v1 = _mm256_setzero_ps(), v2 = _mm256_setzero_ps(), v3 = _mm256_setzero_ps();
    for (std::int32_t k = k0; k <= k1; ++k) {
      const float* c = rows + 2 * static_cast<std::size_t>(k) * len + t;
      const float* s = c + len;
      const __m256 ak = _mm256_set1_ps(a[k]), bk = _mm256_set1_ps(b[k]);
      // The cos and sin terms are added to each other before they join the running sum. Regrouping
      // them would break bit equality with the other forms.
      v0 = _mm256_add_ps(v0, _mm256_add_ps(_mm256_mul_ps(ak, _mm256_loadu_ps(c)), _mm256_mul_ps(bk, _mm256_loadu_ps(s))));
      v1 = _mm256_add_ps(
          v1, _mm256_add_ps(_mm256_mul_ps(ak, _mm256_loadu_ps(c + 8)), _mm256_mul_ps(bk, _mm256_loadu_ps(s + 8))));
      v2 = _mm256_add_ps(
          v2, _mm256_add_ps(_mm256_mul_ps(ak, _mm256_loadu_ps(c + 16)), _mm256_mul_ps(bk, _mm256_loadu_ps(s + 16))));
      v3 = _mm256_add_ps(
          v3, _mm256_add_ps(_mm256_mul_ps(ak, _mm256_loadu_ps(c + 24)), _mm256_mul_ps(bk, _mm256_loadu_ps(s + 24))));
    }
    _mm256_storeu_ps(out + t, v0);
    _mm256_storeu_ps(out + t + 8, v1);
    _mm256_storeu_ps(out + t + 16, v2);
    _mm256_storeu_ps(out + t + 24, v3);
  }
  return t;
}

float PeakOfProductAvx2(const float* w, const float* x, std::int32_t n, std::int32_t* done) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 m = _mm256_setzero_ps();
  std::int32_t i = 0;
  // _mm256_max_ps returns its second operand when either one is NaN, so the running maximum must
  // stay second: a NaN product then leaves m as it was.
  for (; i + 8 <= n; i += 8)
    m = _mm256_max_ps(_mm256_and_ps(_mm256_mul_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i)), magnitude), m);
  const __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, h);
  float peak = 0.0f;
  for (float v : lanes) peak = peak > v ? peak : v;
  *done = i;
  return peak;
}

// Channels are added from zero in index order and halved only at the end, with no limiting: four
// channels at 0.5 give 1.0. For len = 40 it writes 32 samples and returns 32.
std::int32_t VirtualBassDownmixAvx2(const float* const* ch, std::int32_t m, std::int32_t len, float* mix) {
  const __m256 half = _mm256_set1_ps(0.5f);
  std::int32_t k = 0;
  for (; k + 16 <= len; k += 16) {
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    for (std::int32_t c = 0; c < m; ++c) {
      a = _mm256_add_ps(a, _mm256_loadu_ps(ch[c] + k));
      b = _mm256_add_ps(b, _mm256_loadu_ps(ch[c] + k + 8));
    }
    _mm256_storeu_ps(mix + k, _mm256_mul_ps(half, a));
    _mm256_storeu_ps(mix + k + 8, _mm256_mul_ps(half, b));
  }
  return k;
}

}  // namespace nvspatial
