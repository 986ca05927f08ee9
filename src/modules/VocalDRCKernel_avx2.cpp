// AVX2/FMA kernel of the vocal compressor (compiled with -mavx2 -mfma): eight
// lanes along each channel, fused multiply-adds and single-instruction blends.
#include <immintrin.h>

#include "modules/VocalDRCKernel.h"

namespace nvmod {

namespace {

// Eight lanes along the frames of a channel.
struct Avx8 {
  static constexpr std::int32_t W = 8;
  using T = __m256;
  static T Set1(float v) { return _mm256_set1_ps(v); }
  static T Zero() { return _mm256_setzero_ps(); }
  static T Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  static T And(T a, T b) { return _mm256_and_ps(a, b); }
  static T Or(T a, T b) { return _mm256_or_ps(a, b); }
  // Both return the second operand when either is NaN.
  static T Min(T a, T b) { return _mm256_min_ps(a, b); }
  static T Max(T a, T b) { return _mm256_max_ps(a, b); }
  static T CmpLt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static T CmpGt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static T Select(T mask, T ifTrue, T ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }
  static T Abs(T x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
  // All-ones where the sample is Inf or NaN.
  static T NonFinite(T x) {
    const __m256i e = _mm256_set1_epi32(0x7f800000);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(x), e), e));
  }
  // x = m * 2^e, m in [1, 2), for positive normal x.
  static T Exponent(T x) {
    return _mm256_cvtepi32_ps(
        _mm256_sub_epi32(_mm256_srli_epi32(_mm256_castps_si256(x), 23), _mm256_set1_epi32(127)));
  }
  static T Mantissa(T x) {
    return _mm256_castsi256_ps(_mm256_or_si256(
        _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
  }
  static T RoundNearest(T x) { return _mm256_cvtepi32_ps(_mm256_cvtps_epi32(x)); }
  // 2^n for whole n in [-126, 127].
  static T Pow2(T n) {
    return _mm256_castsi256_ps(
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23));
  }
  static bool Any(T mask) { return _mm256_movemask_ps(mask) != 0; }
  static bool All(T mask) { return _mm256_movemask_ps(mask) == 0xff; }
};

// The envelope step on one channel per lane.
struct FmaQ {
  static __m128 MulAdd(__m128 a, __m128 b, __m128 c) { return _mm_fmadd_ps(a, b, c); }
  static __m128 Select(__m128 mask, __m128 ifTrue, __m128 ifFalse) { return _mm_blendv_ps(ifFalse, ifTrue, mask); }
};

#include "modules/VocalDRCKernel.inc"

}  // namespace

void DrcCompressAvx2(const DrcCurve& k, const float* const* in, float* const* out, std::int32_t channels,
                     std::int32_t frames, float* envelope) {
  DrcCompress4<Avx8, FmaQ>(k, in, out, channels, frames, envelope);
}

}  // namespace nvmod
