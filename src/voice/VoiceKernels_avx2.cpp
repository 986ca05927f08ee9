// AVX2 forms of the speech enhancer's per-band estimator loops.
#include <immintrin.h>

#include "voice/VoiceKernels.h"

namespace nvvoicek {

namespace {

// _mm256_blendv_ps takes its second operand where the mask's sign bit is set, so the arguments are
// swapped here to read in the usual order of condition, true, false. The compares used as masks
// fill a lane with all ones or all zeros.
__m256 Select(__m256 mask, __m256 ifTrue, __m256 ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }

// e^x for x <= 0 (below -87 as -87), the polynomial of the SSE2 form.
__m256 ExpNonPositive(__m256 x) {
  // The lower bound keeps n at -126 or above, because -87 x 1.4427 = -125.5. The biased exponent n
  // + 127 therefore stays at 1 or more; below that the shift further down would no longer build a
  // power of two.
  x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
  // Splits x into n ln 2 + r with n the nearest integer. For x = -1: n = -1 and r = -0.307, the
  // polynomial gives 0.736, and times 2^-1 that is 0.368.
  const __m256i n = _mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504f)));
  const __m256 fn = _mm256_cvtepi32_ps(n);
  // ln 2 is subtracted in two parts. The first has so few significant bits that its product with
  // fn is exact, and the second restores the remainder, so r keeps its low bits even for large n.
  __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(fn, _mm256_set1_ps(0.693359375f)));
  r = _mm256_sub_ps(r, _mm256_mul_ps(fn, _mm256_set1_ps(-2.12194440e-4f)));
  // Horner's scheme from the highest coefficient down. Multiply and add stay separate operations,
  // since a fused form would round differently from the SSE2 loop.
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, r), r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // Writes n + 127 into the exponent field of a float, which is 2^n: n = -1 gives 126 << 23, that
  // is 0.5.
  const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(127)), 23));
  return _mm256_mul_ps(p, scale);
}

// The eight floats from p in reverse order.
__m256 LoadReversed(const float* p) {
  // This permute crosses the two 128-bit halves; an in-lane shuffle could only reverse each half
  // on its own.
  return _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

void StoreReversed(float* p, __m256 v) {
  _mm256_storeu_ps(p, _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)));
}

}  // namespace

// The transform z holds two real signals as a + i b. With Z* the conjugate of bin F-k, a's bin is
// (Z + Z*)/2 and overwrites z, and b's is (Z - Z*)/(2i). `first` must be at least 1, as bin 0
// would take index F for its mirror. Stores stay below F/2 and mirrors above it, so the work in
// place never spoils a later load.
INT32 PartSpectraAvx2(float* zr, float* zi, float* bRe, float* bIm, float* pa, float* pb, INT32 F, INT32 first,
                      INT32 powEnd) {
  const INT32 half = F / 2;
  const __m256 h = _mm256_set1_ps(0.5f);
  INT32 k = first;
  // powEnd is tested only at the start of a batch, so up to seven powers past it are written: with
  // first = 1 and powEnd = 10 the batch at k = 9 fills 9 to 16. pa and pb need that room.
  for (; k + 8 <= half && k < powEnd; k += 8) {
    const __m256 p = _mm256_loadu_ps(zr + k), q = _mm256_loadu_ps(zi + k);
    const __m256 c = LoadReversed(zr + F - k - 7), d = LoadReversed(zi + F - k - 7);
    const __m256 aRe = _mm256_mul_ps(h, _mm256_add_ps(p, c)), aIm = _mm256_mul_ps(h, _mm256_sub_ps(q, d));
    const __m256 r = _mm256_mul_ps(h, _mm256_add_ps(q, d)), t = _mm256_mul_ps(h, _mm256_sub_ps(c, p));
    _mm256_storeu_ps(zr + k, aRe);
    _mm256_storeu_ps(zi + k, aIm);
    // A null bRe skips b's spectrum, but this loop still writes pb, which must be valid either
    // way. bIm is not tested on its own.
    if (bRe) {
      _mm256_storeu_ps(bRe + k, r);
      _mm256_storeu_ps(bIm + k, t);
    }
    _mm256_storeu_ps(pa + k, _mm256_add_ps(_mm256_mul_ps(aRe, aRe), _mm256_mul_ps(aIm, aIm)));
    _mm256_storeu_ps(pb + k, _mm256_add_ps(_mm256_mul_ps(r, r), _mm256_mul_ps(t, t)));
  }
  // Past powEnd the spectra alone.
  for (; k + 8 <= half; k += 8) {
    const __m256 p = _mm256_loadu_ps(zr + k), q = _mm256_loadu_ps(zi + k);
    const __m256 c = LoadReversed(zr + F - k - 7), d = LoadReversed(zi + F - k - 7);
    _mm256_storeu_ps(zr + k, _mm256_mul_ps(h, _mm256_add_ps(p, c)));
    _mm256_storeu_ps(zi + k, _mm256_mul_ps(h, _mm256_sub_ps(q, d)));
    if (bRe) {
      _mm256_storeu_ps(bRe + k, _mm256_mul_ps(h, _mm256_add_ps(q, d)));
      _mm256_storeu_ps(bIm + k, _mm256_mul_ps(h, _mm256_sub_ps(c, p)));
    }
  }
  return k;
}

// The inverse of the parting. With X and Y the two spectra after their gains, bin k becomes X + iY
// and bin F-k becomes conj(X) + i conj(Y). The upper half is only written, so what the parting
// left there does not matter. Unlike there, bRe and bIm must not be null.
INT32 JoinSpectraAvx2(float* zr, float* zi, const float* bRe, const float* bIm, const float* ga, const float* gb,
                      INT32 F, INT32 first) {
  const INT32 half = F / 2;
  INT32 k = first;
  for (; k + 8 <= half; k += 8) {
    const __m256 g = _mm256_loadu_ps(ga + k), e = _mm256_loadu_ps(gb + k);
    const __m256 xr = _mm256_mul_ps(g, _mm256_loadu_ps(zr + k)), xi = _mm256_mul_ps(g, _mm256_loadu_ps(zi + k));
    const __m256 yr = _mm256_mul_ps(e, _mm256_loadu_ps(bRe + k)), yi = _mm256_mul_ps(e, _mm256_loadu_ps(bIm + k));
    _mm256_storeu_ps(zr + k, _mm256_sub_ps(xr, yi));
    _mm256_storeu_ps(zi + k, _mm256_add_ps(xi, yr));
    StoreReversed(zr + F - k - 7, _mm256_add_ps(xr, yi));
    StoreReversed(zi + F - k - 7, _mm256_sub_ps(yr, xi));
  }
  return k;
}

INT32 NoiseTrackAvx2(float* pow, float* cur, INT32* localMin, const float* x, const float* postSnr, float scale,
                     INT32 first, INT32 end) {
  const __m256 one = _mm256_set1_ps(1.0f), least = _mm256_set1_ps(0.3f), two = _mm256_set1_ps(2.0f);
  const __m256 s = _mm256_set1_ps(scale);
  INT32 b = first;
  for (; b + 8 <= end; b += 8) {
    const __m256 e = _mm256_sub_ps(_mm256_loadu_ps(postSnr + b), one);
    // The divisor is at least 1, so this cannot divide by zero. With scale 0.9, an SNR of 1 keeps
    // 0.9 of the old power, while an SNR of 3 gives 0.9 / 5 = 0.18, raised to 0.3.
    const __m256 a = _mm256_max_ps(_mm256_div_ps(s, _mm256_add_ps(_mm256_mul_ps(e, e), one)), least);
    const __m256 p =
        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, a), _mm256_loadu_ps(x + b)), _mm256_mul_ps(a, _mm256_loadu_ps(pow + b)));
    _mm256_storeu_ps(pow + b, p);
    const __m256 twice = _mm256_mul_ps(two, p);
    const __m256 c = _mm256_loadu_ps(cur + b);
    // A strict, ordered compare: when cur equals twice the power, or either is NaN, cur stays and
    // localMin becomes 0.
    const __m256 lower = _mm256_cmp_ps(c, twice, _CMP_GT_OQ);
    _mm256_storeu_ps(cur + b, Select(lower, twice, c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(localMin + b),
                        _mm256_and_si256(_mm256_castps_si256(lower), _mm256_set1_epi32(1)));
  }
  return b;
}

INT32 NoiseFoldAvx2(float* noise, INT32* minFound, const float* cur, const INT32* localMin, bool inside, INT32 first,
                    INT32 end) {
  const __m256i set = _mm256_set1_epi32(inside ? 1 : 0);
  INT32 b = first;
  for (; b + 8 <= end; b += 8) {
    const __m256i local = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(localMin + b));
    // Any nonzero localMin counts as set. Outside the window `set` is 0, so minFound keeps its
    // value while the noise minimum below is still folded.
    const __m256i mark = _mm256_andnot_si256(_mm256_cmpeq_epi32(local, _mm256_setzero_si256()), set);
    const __m256i found = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(minFound + b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(minFound + b), _mm256_or_si256(mark, found));
    // The operand order matters: min returns its second operand when one is NaN, so a NaN in cur
    // leaves the noise as it was.
    _mm256_storeu_ps(noise + b, _mm256_min_ps(_mm256_loadu_ps(cur + b), _mm256_loadu_ps(noise + b)));
  }
  return b;
}

INT32 NoiseSnrAvx2(float* noise, float* postSnr, const float* pow, float floor, INT32 first, INT32 end) {
  const __m256 vf = _mm256_set1_ps(floor), lo = _mm256_set1_ps(0.01f), hi = _mm256_set1_ps(100.0f);
  INT32 b = first;
  for (; b + 8 <= end; b += 8) {
    const __m256 p = _mm256_loadu_ps(pow + b);
    const __m256 n = _mm256_min_ps(p, _mm256_loadu_ps(noise + b));
    _mm256_storeu_ps(noise + b, n);
    // The floor limits the divisor only; the stored noise stays unfloored. With power 0.5, noise
    // 0.02 and floor 0.1, 0.02 is stored and the ratio is 5.
    const __m256 g = _mm256_div_ps(p, _mm256_max_ps(vf, n));
    _mm256_storeu_ps(postSnr + b, _mm256_max_ps(lo, _mm256_min_ps(hi, g)));
  }
  return b;
}

INT32 PresenceProbsAvx2(float* prob, float* prevGain, const float* xi, const float* gamma, const float* q,
                        const float* floor, const float* interf, INT32 first, INT32 end) {
  const __m256 one = _mm256_set1_ps(1.0f), least = _mm256_set1_ps(0.01f);
  INT32 k = first;
  for (; k + 8 <= end; k += 8) {
    const __m256 x = _mm256_loadu_ps(xi + k);
    __m256 w = _mm256_div_ps(x, _mm256_add_ps(x, one));
    if (interf) w = _mm256_mul_ps(w, _mm256_sub_ps(one, _mm256_loadu_ps(interf + k)));
    // Only the stored gain is raised to the floor; v below uses the unfloored w.
    _mm256_storeu_ps(prevGain + k, _mm256_max_ps(_mm256_loadu_ps(floor + k), w));
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(gamma + k), w);
    const __m256 qk = _mm256_loadu_ps(q + k);
    const __m256 rest = _mm256_sub_ps(one, qk);
    // The result is (1 - q) / ((1 - q) + q (1 + xi) e^-v). For xi = 1, gamma = 4, q = 0.5 and no
    // interf: w = 0.5, v = 2, den = 0.635 and prob = 0.787.
    const __m256 den = _mm256_add_ps(
        _mm256_mul_ps(_mm256_mul_ps(ExpNonPositive(_mm256_sub_ps(_mm256_setzero_ps(), v)), _mm256_add_ps(one, x)), qk),
        rest);
    // With q = 1 and a large v both terms approach 0; the lower bound of 0.01 then gives 0 instead
    // of 0 / 0.
    _mm256_storeu_ps(prob + k, _mm256_div_ps(rest, _mm256_max_ps(den, least)));
  }
  return k;
}

INT32 MulIntoAvx2(float* dst, const float* a, const float* b, INT32 n) {
  INT32 i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  // For n = 20 this is 16, and for n below 8 it is 0, leaving all the work to the caller's loop.
  return i;
}

INT32 ScaleWindowIntoAvx2(float* dst, const float* y, float s, const float* w, const float* add, INT32 n) {
  const __m256 sv = _mm256_set1_ps(s);
  INT32 i = 0;
  // dst may be the same buffer as add, since each group of eight is loaded before it is stored.
  if (add) {
    for (; i + 8 <= n; i += 8)
      _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(y + i), sv),
                                                            _mm256_loadu_ps(w + i)),
                                              _mm256_loadu_ps(add + i)));
    return i;
  }
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(y + i), sv), _mm256_loadu_ps(w + i)));
  return i;
}

INT32 GainToPermAvx2(const float* re, const float* im, const float* g, float* p, INT32 F) {
  const INT32 half = F / 2;
  INT32 k = 0;
  for (; k + 8 <= half; k += 8) {
    const __m256 v = _mm256_loadu_ps(g + k);
    const __m256 r = _mm256_mul_ps(v, _mm256_loadu_ps(re + k)), i = _mm256_mul_ps(v, _mm256_loadu_ps(im + k));
    const __m256 lo = _mm256_unpacklo_ps(r, i), hi = _mm256_unpackhi_ps(r, i);  // pairs 0 1 4 5, 2 3 6 7
    // The unpacks work within 128-bit halves, so the pairs come out of order. 0x20 joins the two
    // lower halves into pairs 0 to 3, 0x31 the two upper ones into 4 to 7.
    _mm256_storeu_ps(p + 2 * k, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 2 * k + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  return k;
}

}  // namespace nvvoicek
