// The sample guards of ModuleCommon eight samples a step (built with AVX2
// enabled for this file only): each sample kept to the bit or set to 0, as in
// the plain loops.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "modules/ModuleCommon.h"
#include "platform/dsp/PeakBitsAvx2.h"

namespace {

// A read-only scan (PeakMagnitudeBits): a block that needs nothing (nearly every one) is never
// written.
using nvdsp::PeakMagnitudeBits;

// Bits of kNvInputLimit and of the infinity: a magnitude above the first is out of bound,
// one at or above the second not finite.
inline std::uint32_t LimitBits() {
  std::uint32_t u;
  std::memcpy(&u, &kNvInputLimit, sizeof(u));
  return u;
}
constexpr std::uint32_t kInfinityBits = 0x7f800000u;

inline bool AnyOutOfBound(const float* b, UINT32 n, UINT32* scanned) {
  return PeakMagnitudeBits(b, n, scanned) > LimitBits();
}

inline bool AnyNonFinite(const float* b, UINT32 n, UINT32* scanned) {
  return PeakMagnitudeBits(b, n, scanned) >= kInfinityBits;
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
