// AVX2 kernels of the key shifter: the period search, the conversions, the
// resampler and the splice cross-fade (compiled with -mavx2 -mfma and
// -ffp-contract=off: products and sums stay separately rounded).
#include <immintrin.h>

#include "modules/KeyShifterKernels.h"

namespace nvkey {

namespace {

struct Avx8 {
  static constexpr std::int32_t W = 8;
  using T = __m256;
  static T Zero() { return _mm256_setzero_ps(); }
  static T Set1(float v) { return _mm256_set1_ps(v); }
  // v, v + 1, ..., v + 7.
  static T Ramp(float v) {
    return _mm256_add_ps(_mm256_set1_ps(v), _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f));
  }
  static T Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T And(T a, T b) { return _mm256_and_ps(a, b); }
  static T CmpLt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
};

}  // namespace

}  // namespace nvkey

#include "modules/KeyShifterKernels.inc"

namespace nvkey {

void LagSumsAvx2(const float* e, const float* o, float* sums) { LagSumsWith<Avx8>(e, o, sums); }

void SplitHalvesAvx2(const std::int16_t* b, float* e, float* o) {
  std::int32_t m = 0;
  for (; m + 8 <= kWindow / 2; m += 8) {
    // Sixteen samples as eight 32-bit words: the even sample in the low half, the odd one in the high half.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * m));
    _mm256_storeu_ps(e + m, _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16)));
    _mm256_storeu_ps(o + m, _mm256_cvtepi32_ps(_mm256_srai_epi32(v, 16)));
  }
  for (; m < kWindow / 2; ++m) {
    e[m] = static_cast<float>(b[2 * m]);
    o[m] = static_cast<float>(b[2 * m + 1]);
  }
  for (; m < kHalfLen; ++m) e[m] = o[m] = 0.0f;
}

void ToInt16Avx2(const float* x, std::int16_t* s, std::int32_t n) {
  const __m256 scale = _mm256_set1_ps(32767.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 negHalf = _mm256_set1_ps(-0.5f);
  const __m256 hi = _mm256_set1_ps(32767.0f);
  const __m256 lo = _mm256_set1_ps(-32768.0f);
  const __m256i expMask = _mm256_set1_epi32(0x7f800000);
  // The steps of the SSE2 form, eight lanes wide.
  auto convert = [&](__m256 v) {
    const __m256i bits = _mm256_castps_si256(v);
    const __m256 nonFinite = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(bits, expMask), expMask));
    const __m256 t = _mm256_mul_ps(v, scale);
    const __m256 nonNeg = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ);
    __m256 r = _mm256_add_ps(t, _mm256_blendv_ps(negHalf, half, nonNeg));
    r = _mm256_max_ps(_mm256_min_ps(r, hi), lo);
    return _mm256_cvttps_epi32(_mm256_andnot_ps(nonFinite, r));
  };
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = convert(_mm256_loadu_ps(x + i));
    const __m256i c = convert(_mm256_loadu_ps(x + i + 8));
    // packs works within 128-bit halves: a0-3 c0-3 a4-7 c4-7, put back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, c), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), packed);
  }
  ToInt16Sse2(x + i, s + i, n - i);
}

void FromInt16Avx2(const std::int16_t* s, float* x, std::int32_t n) {
  const __m256 scale = _mm256_set1_ps(32767.0f);
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8)));
    _mm256_storeu_ps(x + i, _mm256_div_ps(_mm256_cvtepi32_ps(a), scale));
    _mm256_storeu_ps(x + i + 8, _mm256_div_ps(_mm256_cvtepi32_ps(c), scale));
  }
  FromInt16Sse2(s + i, x + i, n - i);
}

void ResampleAvx2(const std::int16_t* b, std::int16_t* q, std::uint32_t p0, std::uint32_t step,
                  std::int32_t count) {
  // Lane k holds the phase of output k (mod 2^32, as the plain loop adds it up).
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p0)),
                               _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                  _mm256_set1_epi32(static_cast<int>(step))));
  const __m256i step8 = _mm256_set1_epi32(static_cast<int>(8u * step));
  const __m256i fracMask = _mm256_set1_epi32(0xFFFF);
  // One 32-bit gather at byte 2i reads b[i] (low half) and b[i + 1] (high half).
  const int* base = reinterpret_cast<const int*>(b);
  auto eight = [&](__m256i ph) {
    const __m256i w = _mm256_i32gather_epi32(base, _mm256_srai_epi32(ph, 16), 2);
    const __m256i scaled = _mm256_slli_epi32(w, 16);  // b[i] * 65536
    const __m256i lo = _mm256_srai_epi32(scaled, 16);
    const __m256i hi = _mm256_srai_epi32(w, 16);
    // b[i] * 65536 + (b[i + 1] - b[i]) * f is the plain form's sum; it fits 32 bits, so
    // the wrapping products and sums give its exact value.
    const __m256i v =
        _mm256_add_epi32(scaled, _mm256_mullo_epi32(_mm256_sub_epi32(hi, lo), _mm256_and_si256(ph, fracMask)));
    return _mm256_srai_epi32(v, 16);
  };
  std::int32_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m256i r0 = eight(p);
    p = _mm256_add_epi32(p, step8);
    const __m256i r1 = eight(p);
    p = _mm256_add_epi32(p, step8);
    // Every value lies between two samples: the saturating pack keeps it.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + k),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(r0, r1), 0xD8));
  }
  ResampleScalar(b, q + k, p0 + static_cast<std::uint32_t>(k) * step, step, count - k);
}

void SpliceAvx2(const std::int16_t* up, const std::int16_t* down, std::int16_t* o, std::int32_t n,
                std::int32_t P) {
  const std::int32_t den = P - 1;
  // The numerators (below 2^31 in magnitude) are exact in double and the quotient of
  // the division is correctly rounded: never across a whole number, so truncating it
  // gives the integer quotient.
  const __m256d dden = _mm256_set1_pd(static_cast<double>(den));
  // Weight pairs (j, P - 1 - j) per 32-bit lane, for j .. j + 3 and j + 4 .. j + 7.
  __m128i wLo = _mm_setr_epi16(0, static_cast<short>(den), 1, static_cast<short>(den - 1), 2,
                               static_cast<short>(den - 2), 3, static_cast<short>(den - 3));
  __m128i wHi = _mm_add_epi16(wLo, _mm_setr_epi16(4, -4, 4, -4, 4, -4, 4, -4));
  const __m128i advance = _mm_setr_epi16(8, -8, 8, -8, 8, -8, 8, -8);
  auto quotient = [&](__m128i num) { return _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(num), dden)); };
  std::int32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + j));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + j));
    const __m128i lo = quotient(_mm_madd_epi16(_mm_unpacklo_epi16(u, d), wLo));
    const __m128i hi = quotient(_mm_madd_epi16(_mm_unpackhi_epi16(u, d), wHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), _mm_packs_epi32(lo, hi));
    wLo = _mm_add_epi16(wLo, advance);
    wHi = _mm_add_epi16(wHi, advance);
  }
  for (; j < n; ++j) o[j] = static_cast<std::int16_t>((j * up[j] + (P - 1 - j) * down[j]) / den);
}

}  // namespace nvkey
