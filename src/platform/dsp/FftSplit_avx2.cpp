// AVX2 split and join of the real FFT (Fft.cpp): eight bins per step with the scalar loop's
// products and sums in the same order, so the result is the scalar one's to the bit. This
// file is compiled with -mavx2 -mfma -ffp-contract=off and called only when CPUID reports
// AVX2.
#include <immintrin.h>

#include <cstdint>

namespace nvdsp {

namespace {

inline __m256 Reverse8(__m256 v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
inline __m256 Negate8(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }

// Sixteen interleaved floats (eight pairs) from p into their even and odd members.
inline void Deinterleave8(const float* p, __m256* even, __m256* odd) {
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
  *even = _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
  *odd = _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Eight pairs (re[i], im[i]) to p.
inline void Interleave8(float* p, __m256 re, __m256 im) {
  const __m256 lo = _mm256_unpacklo_ps(re, im), hi = _mm256_unpackhi_ps(re, im);
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

}  // namespace

// zr[t] = x[2t], zi[t] = x[2t + 1] for t < h, eight at a time; returns the t to go on from.
std::int32_t RfftPackAvx2(const float* x, float* zr, float* zi, std::int32_t h) {
  std::int32_t t = 0;
  for (; t + 8 <= h; t += 8) {
    __m256 re, im;
    Deinterleave8(x + 2 * t, &re, &im);
    _mm256_storeu_ps(zr + t, re);
    _mm256_storeu_ps(zi + t, im);
  }
  return t;
}

// x[2t] = zr[t] * g, x[2t + 1] = zi[t] * g for t < h; returns the t to go on from.
std::int32_t RfftUnpackAvx2(const float* zr, const float* zi, float g, float* x, std::int32_t h) {
  const __m256 gv = _mm256_set1_ps(g);
  std::int32_t t = 0;
  for (; t + 8 <= h; t += 8)
    Interleave8(x + 2 * t, _mm256_mul_ps(_mm256_loadu_ps(zr + t), gv), _mm256_mul_ps(_mm256_loadu_ps(zi + t), gv));
  return t;
}

// The forward split for bins 1 .. while eight fit below h; returns the bin to go on from.
std::int32_t RfftForwardSplitAvx2(const float* cosTab, const float* sinTab, std::int32_t h, const float* zr,
                                  const float* zi, float* x) {
  const __m256 half = _mm256_set1_ps(0.5f);
  std::int32_t k = 1;
  for (; k + 7 <= h - 1; k += 8) {
    const __m256 ar = _mm256_loadu_ps(zr + k), ai = _mm256_loadu_ps(zi + k);
    const __m256 br = Reverse8(_mm256_loadu_ps(zr + h - k - 7));
    const __m256 bi = Negate8(Reverse8(_mm256_loadu_ps(zi + h - k - 7)));
    const __m256 er = _mm256_mul_ps(half, _mm256_add_ps(ar, br)), ei = _mm256_mul_ps(half, _mm256_add_ps(ai, bi));
    const __m256 dr = _mm256_mul_ps(half, _mm256_sub_ps(ar, br)), di = _mm256_mul_ps(half, _mm256_sub_ps(ai, bi));
    const __m256 c = _mm256_loadu_ps(cosTab + k), s = _mm256_loadu_ps(sinTab + k);
    const __m256 or_ = _mm256_add_ps(_mm256_mul_ps(Negate8(s), dr), _mm256_mul_ps(c, di));
    const __m256 oi = _mm256_sub_ps(_mm256_mul_ps(Negate8(c), dr), _mm256_mul_ps(s, di));
    Interleave8(x + 2 * k, _mm256_add_ps(er, or_), _mm256_add_ps(ei, oi));
  }
  return k;
}

// The inverse join for bins 1 .. while eight fit below h; returns the bin to go on from.
std::int32_t RfftInverseJoinAvx2(const float* cosTab, const float* sinTab, std::int32_t h, const float* x, float* zr,
                                 float* zi) {
  const __m256 half = _mm256_set1_ps(0.5f);
  std::int32_t k = 1;
  for (; k + 7 <= h - 1; k += 8) {
    __m256 ar, ai, br, bi;
    Deinterleave8(x + 2 * k, &ar, &ai);
    Deinterleave8(x + 2 * (h - k - 7), &br, &bi);
    br = Reverse8(br);
    bi = Negate8(Reverse8(bi));
    const __m256 er = _mm256_add_ps(ar, br), ei = _mm256_add_ps(ai, bi);
    const __m256 dr = _mm256_sub_ps(ar, br), di = _mm256_sub_ps(ai, bi);
    const __m256 c = _mm256_loadu_ps(cosTab + k), s = _mm256_loadu_ps(sinTab + k);
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(Negate8(s), dr), _mm256_mul_ps(c, di));
    const __m256 ti = _mm256_sub_ps(_mm256_mul_ps(c, dr), _mm256_mul_ps(s, di));
    _mm256_storeu_ps(zr + k, _mm256_mul_ps(half, _mm256_add_ps(er, tr)));
    _mm256_storeu_ps(zi + k, _mm256_mul_ps(half, _mm256_add_ps(ei, ti)));
  }
  return k;
}

}  // namespace nvdsp
