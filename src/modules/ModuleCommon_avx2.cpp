// The sample guards of ModuleCommon eight samples a step (built with AVX2
// enabled for this file only): each sample kept to the bit or set to 0, as in
// the plain loops.
#include <immintrin.h>

#include <cmath>

#include "modules/ModuleCommon.h"

namespace {

// Whether any of n samples from b lies outside ±limit or is NaN, 32 samples a step: a read-only
// scan, so a block that needs nothing (nearly every one) is never written.
inline bool AnyOutOfBound(const float* b, UINT32 n, UINT32* scanned) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 limit = _mm256_set1_ps(kNvInputLimit);
  __m256 bad = _mm256_setzero_ps();
  UINT32 i = 0;
  for (; i + 32 <= n; i += 32) {
    // !(|x| <= limit): true for NaN as well (unordered).
    const __m256 b0 = _mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(b + i), magnitude), limit, _CMP_NLE_UQ);
    const __m256 b1 = _mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(b + i + 8), magnitude), limit, _CMP_NLE_UQ);
    const __m256 b2 = _mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(b + i + 16), magnitude), limit, _CMP_NLE_UQ);
    const __m256 b3 = _mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(b + i + 24), magnitude), limit, _CMP_NLE_UQ);
    bad = _mm256_or_ps(bad, _mm256_or_ps(_mm256_or_ps(b0, b1), _mm256_or_ps(b2, b3)));
  }
  *scanned = i;
  return _mm256_movemask_ps(bad) != 0;
}

// Whether any of n samples from b is NaN or infinite (scanned as AnyOutOfBound).
inline bool AnyNonFinite(const float* b, UINT32 n, UINT32* scanned) {
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  const __m256i belowInfinity = _mm256_set1_epi32(0x7f7fffff);
  __m256i bad = _mm256_setzero_si256();
  UINT32 i = 0;
  for (; i + 32 <= n; i += 32) {
    // Not finite: the magnitude's bits reach the infinity's (as integers).
    const auto over = [&](UINT32 k) {
      const __m256i x = _mm256_and_si256(_mm256_castps_si256(_mm256_loadu_ps(b + i + k)), magnitude);
      return _mm256_cmpgt_epi32(x, belowInfinity);
    };
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_or_si256(over(0), over(8)), _mm256_or_si256(over(16), over(24))));
  }
  *scanned = i;
  return !_mm256_testz_si256(bad, bad);
}

}  // namespace

void NvBoundChannelsAvx2(float* const* bufs, UINT32 channels, UINT32 frames) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 limit = _mm256_set1_ps(kNvInputLimit);
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    if (!b) continue;
    UINT32 i = 0;
    // A channel whose whole-step part holds nothing to clear is left as it is.
    if (AnyOutOfBound(b, frames, &i)) {
      for (i = 0; i + 16 <= frames; i += 16) {
        const __m256 x0 = _mm256_loadu_ps(b + i), x1 = _mm256_loadu_ps(b + i + 8);
        // |x| <= limit (ordered: false for NaN) keeps x, else 0.
        _mm256_storeu_ps(b + i, _mm256_and_ps(x0, _mm256_cmp_ps(_mm256_and_ps(x0, magnitude), limit, _CMP_LE_OQ)));
        _mm256_storeu_ps(b + i + 8, _mm256_and_ps(x1, _mm256_cmp_ps(_mm256_and_ps(x1, magnitude), limit, _CMP_LE_OQ)));
      }
    }
    for (; i < frames; ++i) b[i] = NvBoundSample(b[i]);
  }
}

bool NvClearNonFiniteAvx2(float* const* bufs, UINT32 channels, UINT32 frames) {
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  const __m256i infinity = _mm256_set1_epi32(0x7f800000);
  __m256i keepAll = _mm256_set1_epi32(-1);
  bool finite = true;
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    UINT32 i = 0;
    // A channel whose whole-step part is finite is left as it is.
    if (AnyNonFinite(b, frames, &i)) {
      for (i = 0; i + 8 <= frames; i += 8) {
        const __m256 x = _mm256_loadu_ps(b + i);
        // Finite: the magnitude's bits lie below the infinity's (as integers).
        const __m256i keep = _mm256_cmpgt_epi32(infinity, _mm256_and_si256(_mm256_castps_si256(x), magnitude));
        keepAll = _mm256_and_si256(keepAll, keep);
        _mm256_storeu_ps(b + i, _mm256_and_ps(x, _mm256_castsi256_ps(keep)));
      }
    }
    for (; i < frames; ++i)
      if (!std::isfinite(b[i])) {
        b[i] = 0.0f;
        finite = false;
      }
  }
  return finite && _mm256_movemask_epi8(keepAll) == -1;
}
