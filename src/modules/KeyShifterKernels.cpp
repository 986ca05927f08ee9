// Plain and SSE2 kernels of the key shifter, and the kernel choice.
#include "modules/KeyShifterKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace nvkey {

namespace {

// The four-lane operations that LagSumsWith is built from. The member names match those of Avx8,
// so one template serves both widths.
struct Sse4 {
  static constexpr std::int32_t W = 4;
  using T = __m128;
  static T Zero() { return _mm_setzero_ps(); }
  static T Set1(float v) { return _mm_set1_ps(v); }
  // v, v + 1, v + 2, v + 3.
  static T Ramp(float v) { return _mm_add_ps(_mm_set1_ps(v), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f)); }
  static T Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
  static T And(T a, T b) { return _mm_and_ps(a, b); }
  // Gives a mask of all ones or all zeros per lane; And with it keeps a value or turns it into +0.
  static T CmpLt(T a, T b) { return _mm_cmplt_ps(a, b); }
};

}  // namespace

}  // namespace nvkey

#include "modules/KeyShifterKernels.inc"

namespace nvkey {

void LagSumsSse2(const float* e, const float* o, float* sums) { LagSumsWith<Sse4>(e, o, sums); }

std::int32_t FindPeriodScalar(const std::int16_t* b) {
  float best = 1e38f;
  std::int32_t lag = kMinLag;
  for (std::int32_t L = kMinLag; L <= kMaxLag; L += 2) {
    float sum = 0.0f;
    // The largest lag reads up to b[749 + 750] = b[1499], the last sample of the window.
    for (std::int32_t i = 0; i < L; ++i) {
      const float d = static_cast<float>(static_cast<std::int32_t>(b[i]) - static_cast<std::int32_t>(b[i + L]));
      sum += d * d;
    }
    // Longer lags sum more terms, so the mean is compared: a sum of 5000 at lag 500 gives 10, and
    // 6000 at lag 750 gives 8 and wins.
    const float dl = sum / static_cast<float>(L);
    // The strict test keeps the first of equal lags. A signal repeating every 250 samples scores 0
    // at both 500 and 750, and 500 is returned; so does silence.
    if (dl < best) {
      best = dl;
      lag = L;
    }
  }
  return lag;
}

void SplitHalvesScalar(const std::int16_t* b, float* e, float* o) {
  for (std::int32_t m = 0; m < kWindow / 2; ++m) {
    e[m] = static_cast<float>(b[2 * m]);
    o[m] = static_cast<float>(b[2 * m + 1]);
  }
  // The window fills 750 entries of each half. The spare lanes stand for lags 752 and 754, whose
  // sums reach sample index 1507, so the 18 zeros keep those reads inside the arrays.
  std::fill(e + kWindow / 2, e + kHalfLen, 0.0f);
  std::fill(o + kWindow / 2, o + kHalfLen, 0.0f);
}

std::int32_t FindPeriodWith(nvdsp::Isa isa, const std::int16_t* b) {
  if (isa == nvdsp::Isa::kScalar || !nvdsp::IsaAvailable(isa)) return FindPeriodScalar(b);
  // The even and odd samples as floats (exact: whole numbers below 2^16), so
  // that the lanes of a group read consecutive values.
  float e[kHalfLen], o[kHalfLen];
  float sums[kLagSlots];
  if (isa == nvdsp::Isa::kAvx2) {
    SplitHalvesAvx2(b, e, o);
    LagSumsAvx2(e, o, sums);
  } else {
    SplitHalvesScalar(b, e, o);
    LagSumsSse2(e, o, sums);
  }
  float best = 1e38f;
  std::int32_t lag = kMinLag;
  for (std::int32_t L = kMinLag; L <= kMaxLag; L += 2) {
    // Lag 502 is in slot 1 and lag 750 in slot 125; slots 126 and 127 are never looked at.
    // Division and comparison are those of the plain loop, so equal sums give the same lag.
    const float dl = sums[(L - kMinLag) / 2] / static_cast<float>(L);
    if (dl < best) {
      best = dl;
      lag = L;
    }
  }
  return lag;
}

namespace {

// The kernel choice, made once when the module is loaded (never on the audio thread).
const nvdsp::Isa g_isa = nvdsp::ActiveIsa();
// Must stay below g_isa: variables of one source file are initialised in the order of their
// definition.
const bool g_avx2 = g_isa == nvdsp::Isa::kAvx2;

}  // namespace

std::int32_t FindPeriod(const std::int16_t* b) { return FindPeriodWith(g_isa, b); }

void ToInt16Scalar(const float* x, std::int16_t* s, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const float v = x[i];
    if (!std::isfinite(v)) {
      s[i] = 0;
      continue;
    }
    float t = v * 32767.0f;
    // The cast below truncates toward zero, so the half is added away from zero: 0.5 becomes
    // 16383.5, then 16384, and -0.5 becomes -16384.
    t = v >= 0.0f ? t + 0.5f : t - 0.5f;
    // The limits are tested before the cast because converting a float outside the target range is
    // undefined. An input of 1.0 gives 32767.5 and is stored as 32767.
    if (t >= 32767.0f)
      s[i] = 32767;
    else if (t <= -32768.0f)
      s[i] = -32768;
    else
      s[i] = static_cast<std::int16_t>(t);
  }
}

void ToInt16Sse2(const float* x, std::int16_t* s, std::int32_t n) {
  const __m128 scale = _mm_set1_ps(32767.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 hi = _mm_set1_ps(32767.0f);
  const __m128 lo = _mm_set1_ps(-32768.0f);
  const __m128i expMask = _mm_set1_epi32(0x7f800000);
  auto convert = [&](__m128 v) {
    // All-ones where v is finite (its exponent is not all ones).
    const __m128i bits = _mm_castps_si128(v);
    const __m128 finite =
        _mm_castsi128_ps(_mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(bits, expMask), expMask), _mm_set1_epi32(-1)));
    const __m128 t = _mm_mul_ps(v, scale);
    // +0.5 where v >= 0, else -0.5 (the sign of the half follows the test, not of t).
    const __m128 nonNeg = _mm_cmpge_ps(v, zero);
    const __m128 h = _mm_or_ps(_mm_and_ps(nonNeg, half), _mm_andnot_ps(nonNeg, _mm_sub_ps(zero, half)));
    __m128 r = _mm_add_ps(t, h);
    r = _mm_max_ps(_mm_min_ps(r, hi), lo);
    // Infinity has been clamped to a limit and NaN leaves the min as 32767; the mask clears both
    // to 0 before the conversion.
    return _mm_cvttps_epi32(_mm_and_ps(r, finite));
  };
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = convert(_mm_loadu_ps(x + i));
    const __m128i c = convert(_mm_loadu_ps(x + i + 4));
    // The lanes are already within 16 bits, so the saturating pack changes no value; a fills the
    // first four samples and c the next four.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), _mm_packs_epi32(a, c));
  }
  // The plain loop takes the last 0 to 7 samples: for n = 20 the vector loop stops at 16 and four
  // are left.
  ToInt16Scalar(x + i, s + i, n - i);
}

void ToInt16(const float* x, std::int16_t* s, std::int32_t n) {
  if (g_avx2)
    ToInt16Avx2(x, s, n);
  else
    ToInt16Sse2(x, s, n);
}

void FromInt16Scalar(const std::int16_t* s, float* x, std::int32_t n) {
  // 32767 maps to exactly 1.0, while -32768 comes out slightly below -1.
  for (std::int32_t i = 0; i < n; ++i) x[i] = static_cast<float>(s[i]) / 32767.0f;
}

void FromInt16Sse2(const std::int16_t* s, float* x, std::int32_t n) {
  const __m128 scale = _mm_set1_ps(32767.0f);
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Sign-extended halves: each 16-bit sample moved to the top of a 32-bit lane, then shifted down.
    const __m128i a = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i c = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    _mm_storeu_ps(x + i, _mm_div_ps(_mm_cvtepi32_ps(a), scale));
    _mm_storeu_ps(x + i + 4, _mm_div_ps(_mm_cvtepi32_ps(c), scale));
  }
  FromInt16Scalar(s + i, x + i, n - i);
}

void FromInt16(const std::int16_t* s, float* x, std::int32_t n) {
  if (g_avx2)
    FromInt16Avx2(s, x, n);
  else
    FromInt16Sse2(s, x, n);
}

void ResampleScalar(const std::int16_t* b, std::int16_t* q, std::uint32_t p0, std::uint32_t step,
                    std::int32_t count) {
  std::uint32_t p = p0;
  for (std::int32_t k = 0; k < count; ++k, p += step) {
    // The index is signed so that a phase of 0xFFFF0000 means i = -1 with fraction 0, which yields
    // the history sample b[-1].
    const std::int32_t i = static_cast<std::int16_t>(p >> 16);
    const std::int32_t frac = static_cast<std::int32_t>(p & 0xFFFFu);
    // The weights add up to 65536, so the sum fits 32 bits. With b[i] = 100, b[i + 1] = 200 and
    // frac = 16384 the result is 125. The shift rounds toward minus infinity.
    q[k] = static_cast<std::int16_t>(
        (static_cast<std::int32_t>(b[i + 1]) * frac + static_cast<std::int32_t>(b[i]) * (65536 - frac)) >> 16);
  }
}

void Resample(const std::int16_t* b, std::int16_t* q, std::uint32_t p0, std::uint32_t step, std::int32_t count) {
  if (g_avx2)
    ResampleAvx2(b, q, p0, step, count);
  else
    ResampleScalar(b, q, p0, step, count);
}

void SpliceScalar(const std::int16_t* up, const std::int16_t* down, std::int16_t* o, std::int32_t n,
                  std::int32_t P) {
  // P must be at least 2, or this divisor would be 0.
  const std::int32_t den = P - 1;
  // The fade starts on down[0] and ends on up[P - 1]. When n is below P it stops partway, with the
  // slope still set by P.
  for (std::int32_t j = 0; j < n; ++j) o[j] = static_cast<std::int16_t>((j * up[j] + (P - 1 - j) * down[j]) / den);
}

void Splice(const std::int16_t* up, const std::int16_t* down, std::int16_t* o, std::int32_t n, std::int32_t P) {
  if (g_avx2)
    SpliceAvx2(up, down, o, n, P);
  else
    SpliceScalar(up, down, o, n, P);
}

}  // namespace nvkey
