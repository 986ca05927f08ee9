// AVX2/FMA kernel of the vocal compressor (compiled with -mavx2 -mfma): eight
// lanes along each channel, fused multiply-adds and single-instruction blends;
// more than four channels run their envelopes eight lanes wide.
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
  // Unaligned access, because the channel buffers come from the caller with no alignment promised.
  static T Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  // Rounded once, where the SSE2 form rounds the product and then the sum, so the last bits of the
  // two kernels can differ.
  static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  static T And(T a, T b) { return _mm256_and_ps(a, b); }
  static T Or(T a, T b) { return _mm256_or_ps(a, b); }
  // Both return the second operand when either is NaN.
  static T Min(T a, T b) { return _mm256_min_ps(a, b); }
  static T Max(T a, T b) { return _mm256_max_ps(a, b); }
  // Ordered comparison: a NaN in either operand gives a false lane, here and in CmpGt.
  static T CmpLt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static T CmpGt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  // The blend looks only at the sign bit of each mask lane and takes the false operand first,
  // hence the swapped arguments. Masks from the comparisons are all ones or all zeros, so the
  // result equals the and/andnot form.
  static T Select(T mask, T ifTrue, T ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }
  static T Abs(T x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
  // All-ones where the sample is Inf or NaN.
  static T NonFinite(T x) {
    // Inf and NaN are the values whose exponent bits are all set. The test is an integer
    // comparison, since a float comparison with NaN would come out false.
    const __m256i e = _mm256_set1_epi32(0x7f800000);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(x), e), e));
  }
  // x = m * 2^e, m in [1, 2), for positive normal x.
  static T Exponent(T x) {
    // Example: 6.0 is 1.5 * 2^2 and stores 129 in its exponent bits, so the result is 129 - 127 =
    // 2. A negative x would shift its sign bit into the number.
    return _mm256_cvtepi32_ps(
        _mm256_sub_epi32(_mm256_srli_epi32(_mm256_castps_si256(x), 23), _mm256_set1_epi32(127)));
  }
  static T Mantissa(T x) {
    // Keeps the fraction bits and replaces the exponent by that of 1.0, so 6.0 becomes 1.5.
    return _mm256_castsi256_ps(_mm256_or_si256(
        _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
  }
  // Goes through 32-bit integers, so x must fit one. Under the default rounding mode ties go to
  // the even number: 2.5 gives 2.
  static T RoundNearest(T x) { return _mm256_cvtepi32_ps(_mm256_cvtps_epi32(x)); }
  // 2^n for whole n in [-126, 127].
  static T Pow2(T n) {
    // Builds the float from its exponent bits alone: n = 3 gives 130 in the exponent, which is
    // 8.0. Outside the stated range the form breaks down: -127 yields 0 and 128 yields infinity.
    return _mm256_castsi256_ps(
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23));
  }
  static bool Any(T mask) { return _mm256_movemask_ps(mask) != 0; }
  // The move mask has one bit per lane, so eight set lanes read 0xff.
  static bool All(T mask) { return _mm256_movemask_ps(mask) == 0xff; }
};

// The envelope step on one channel per lane.
struct FmaQ {
  static __m128 MulAdd(__m128 a, __m128 b, __m128 c) { return _mm_fmadd_ps(a, b, c); }
  static __m128 Select(__m128 mask, __m128 ifTrue, __m128 ifFalse) { return _mm_blendv_ps(ifFalse, ifTrue, mask); }
};

#include "modules/VocalDRCKernel.inc"

// Eight channels, one per lane: the operations of Lanes4<FmaQ> on twice the lanes.
struct Lanes8 {
  static constexpr std::int32_t kLanes = 8;
  using T = __m256;
  static T Set1(float v) { return _mm256_set1_ps(v); }
  // Aligned load, and Store likewise: p must lie on a 32-byte boundary or the access faults.
  static T Load(const float* p) { return _mm256_load_ps(p); }
  static void Store(float* p, T v) { _mm256_store_ps(p, v); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T Max(T a, T b) { return _mm256_max_ps(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  static T Select(T mask, T ifTrue, T ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }
  // A value is unordered with itself only when it is NaN.
  static T IsNan(T a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  static T CmpGt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  // The 8 x 8 transpose of p[0..7][f .. f+7] (row stride `stride` floats) into q[f .. f+7].
  static inline __attribute__((always_inline)) void Transpose(const float* p, std::int32_t stride, float* q, std::int32_t qStride) {
    // Three stages: unpack interleaves neighbouring rows, shuffle gathers four rows within each
    // 128-bit half, and permute joins the halves. For column 0, t0 starts r0[0] r1[0], u0 starts
    // r0[0] r1[0] r2[0] r3[0], and the first output row is r0[0] to r7[0]. Selector 0x20 joins the
    // low halves (columns 0 to 3), 0x31 the high ones (4 to 7). All rows are loaded before the
    // first store.
    const __m256 r0 = _mm256_load_ps(p), r1 = _mm256_load_ps(p + stride);
    const __m256 r2 = _mm256_load_ps(p + 2 * stride), r3 = _mm256_load_ps(p + 3 * stride);
    const __m256 r4 = _mm256_load_ps(p + 4 * stride), r5 = _mm256_load_ps(p + 5 * stride);
    const __m256 r6 = _mm256_load_ps(p + 6 * stride), r7 = _mm256_load_ps(p + 7 * stride);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    _mm256_store_ps(q, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_store_ps(q + qStride, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_store_ps(q + 2 * qStride, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_store_ps(q + 3 * qStride, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_store_ps(q + 4 * qStride, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_store_ps(q + 5 * qStride, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_store_ps(q + 6 * qStride, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_store_ps(q + 7 * qStride, _mm256_permute2f128_ps(u3, u7, 0x31));
  }
  // All eight rows are read and written (the caller clears the rows past its channels).
  static void ToLanes(float (*rows)[kChunk], T* lanes, std::int32_t n, std::int32_t) {
    // Whole blocks of eight frames are moved: n = 10 touches frames 0 to 15, so both buffers need
    // room for n rounded up to a multiple of eight. One T holds one frame of all channels, which
    // makes the lane stride 8 floats.
    for (std::int32_t f = 0; f < n; f += 8) Transpose(rows[0] + f, kChunk, reinterpret_cast<float*>(lanes + f), 8);
  }
  // A transpose undoes itself, so the way back is the same routine with source, target and strides
  // exchanged.
  static void ToRows(const T* lanes, float (*rows)[kChunk], std::int32_t n, std::int32_t) {
    for (std::int32_t f = 0; f < n; f += 8)
      Transpose(reinterpret_cast<const float*>(lanes + f), 8, rows[0] + f, kChunk);
  }
};

}  // namespace

void DrcCompressAvx2(const DrcCurve& k, const float* const* in, float* const* out, std::int32_t channels,
                     std::int32_t frames, float* envelope) {
  // Both branches work eight frames at a time along a channel; they differ in the envelope step,
  // where up to four channels fit a 128-bit register. DrcCompressWith has already checked the
  // channel count and that the attack coefficient does not exceed the release coefficient.
  if (channels > 4)
    DrcCompressLanes<Avx8, Lanes8>(k, in, out, channels, frames, envelope);
  else
    DrcCompressLanes<Avx8, Lanes4<FmaQ>>(k, in, out, channels, frames, envelope);
}

// A lone multiplication rounds the same in a vector as in the plain loop, so GateRamp keeps its
// exact result. n may be 0, when the ramp settled on the last sample.
void ScaleAvx2(float* out, std::int32_t n, float g) {
  const __m256 vg = _mm256_set1_ps(g);
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(out + i), vg));
  for (; i < n; ++i) out[i] *= g;
}

float SignedPeakAvx2(const float* in, std::int32_t frames) {
  // The four starting loads below read 32 samples, so a shorter block goes to the narrower kernel.
  if (frames < 32) return SignedPeakSse2(in, frames);
  // Four running maxima of eight lanes (see SignedPeak: the order does not matter).
  __m256 m0 = _mm256_loadu_ps(in), m1 = _mm256_loadu_ps(in + 8);
  __m256 m2 = _mm256_loadu_ps(in + 16), m3 = _mm256_loadu_ps(in + 24);
  std::int32_t i = 32;
  for (; i + 32 <= frames; i += 32) {
    // The running maximum is the second operand, which is the one returned on a tie, as in the
    // scalar tail.
    m0 = _mm256_max_ps(_mm256_loadu_ps(in + i), m0);
    m1 = _mm256_max_ps(_mm256_loadu_ps(in + i + 8), m1);
    m2 = _mm256_max_ps(_mm256_loadu_ps(in + i + 16), m2);
    m3 = _mm256_max_ps(_mm256_loadu_ps(in + i + 24), m3);
  }
  // Folds 32 maxima to eight, then four, two and one.
  const __m256 m8 = _mm256_max_ps(_mm256_max_ps(m0, m1), _mm256_max_ps(m2, m3));
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(m8), _mm256_extractf128_ps(m8, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  float peak = _mm_cvtss_f32(m);
  // Up to 31 samples remain: with 100 frames the vector loop ends at 96 and four are compared
  // here.
  for (; i < frames; ++i) peak = in[i] > peak ? in[i] : peak;
  return peak;
}

}  // namespace nvmod
