// AVX2/FMA kernel of the 8-lane biquad cascade (compiled with -mavx2 -mfma).
// Each section is y = fma(b0, x, w1), w1 = fnma(a1, y, fma(b1, x, w2)),
// w2 = fnma(a2, y, b2 x): BiquadBank8ProcessScalarFma gives the same bits.
#include <immintrin.h>

#include "platform/dsp/BiquadBank.h"
#include "platform/dsp/Transpose8Avx2.h"

namespace nvdsp {

namespace {

struct Avx8 {
  using T = __m256;
  static T Load(const float* p) { return _mm256_load_ps(p); }
  static void Store(float* p, T v) { _mm256_store_ps(p, v); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  // c - a * b
  static T NegMulAdd(T a, T b, T c) { return _mm256_fnmadd_ps(a, b, c); }
};

#include "platform/dsp/BiquadKernel.inc"


constexpr std::int32_t kTile = 64;

// One section on one frame vector x (becoming the section's output y):
//   y = fma(b0, x, w1); w1' = fnma(a1, y, fma(b1, x, w2)); w2' = fnma(a2, y, b2 x).
// Takes w1 from s1 and w2 from s2 and leaves w1' in s2 and w2' in s3, so that
// three frames in a row rotate the three values back into place without copies.
// k is the section's m_coef row (b0 b1 b2 a1 a2, 8 lanes each).
inline void Step(const float* k, __m256& x, const __m256& s1, __m256& s2, __m256& s3) {
  const __m256 t = _mm256_fmadd_ps(_mm256_load_ps(k + 8), x, s2);
  const __m256 m = _mm256_mul_ps(_mm256_load_ps(k + 16), x);
  x = _mm256_fmadd_ps(_mm256_load_ps(k), x, s1);
  s2 = _mm256_fnmadd_ps(_mm256_load_ps(k + 24), x, t);
  s3 = _mm256_fnmadd_ps(_mm256_load_ps(k + 32), x, m);
}

// G sections s0 .. s0 + G - 1 over the tile, three frames a turn.
template <int G>
void Group3(BiquadBank8& bank, std::int32_t s0, float (*tile)[8], std::int32_t tn) {
  __m256 a[G], b[G], c[G];
  const float* k[G];
  for (int g = 0; g < G; ++g) {
    k[g] = bank.m_coef[s0 + g][0];
    a[g] = _mm256_load_ps(bank.m_state[s0 + g][0]);
    b[g] = _mm256_load_ps(bank.m_state[s0 + g][1]);
  }
  std::int32_t t = 0;
  for (; t + 3 <= tn; t += 3) {
    __m256 x = _mm256_load_ps(tile[t]);
    for (int g = 0; g < G; ++g) Step(k[g], x, a[g], b[g], c[g]);
    _mm256_store_ps(tile[t], x);
    x = _mm256_load_ps(tile[t + 1]);
    for (int g = 0; g < G; ++g) Step(k[g], x, b[g], c[g], a[g]);
    _mm256_store_ps(tile[t + 1], x);
    x = _mm256_load_ps(tile[t + 2]);
    for (int g = 0; g < G; ++g) Step(k[g], x, c[g], a[g], b[g]);
    _mm256_store_ps(tile[t + 2], x);
  }
  for (; t < tn; ++t) {
    __m256 x = _mm256_load_ps(tile[t]);
    for (int g = 0; g < G; ++g) {
      Step(k[g], x, a[g], b[g], c[g]);
      a[g] = b[g];
      b[g] = c[g];
    }
    _mm256_store_ps(tile[t], x);
  }
  for (int g = 0; g < G; ++g) {
    _mm256_store_ps(bank.m_state[s0 + g][0], a[g]);
    _mm256_store_ps(bank.m_state[s0 + g][1], b[g]);
  }
}

// The tile of BiquadCascade8 turned with 8x8 transposes: a missing input
// channel reads zeros and a missing output channel writes into a sink.
void CascadeAvx2(BiquadBank8& bank, float* const* ch, std::int32_t frames) {
  alignas(32) float tile[kTile][8];
  alignas(32) static const float kZeros[kTile] = {};
  alignas(32) float sink[kTile];
  const std::int32_t nSec = bank.Sections();
  for (std::int32_t f0 = 0; f0 < frames; f0 += kTile) {
    const std::int32_t tn = frames - f0 < kTile ? frames - f0 : kTile;
    const std::int32_t tv = tn & ~7;
    const float* src[8];
    float* dst[8];
    for (std::int32_t c = 0; c < 8; ++c) {
      src[c] = ch[c] != nullptr ? ch[c] + f0 : kZeros;
      dst[c] = ch[c] != nullptr ? ch[c] + f0 : sink;
    }
    for (std::int32_t t = 0; t < tv; t += 8) {
      __m256 r[8];
      for (std::int32_t c = 0; c < 8; ++c) r[c] = _mm256_loadu_ps(src[c] + t);
      Transpose8(r);
      for (std::int32_t k = 0; k < 8; ++k) _mm256_store_ps(tile[t + k], r[k]);
    }
    for (std::int32_t c = 0; c < 8; ++c)
      for (std::int32_t t = tv; t < tn; ++t) tile[t][c] = src[c][t];
    std::int32_t s = 0;
    for (; s + 5 <= nSec; s += 5) Group3<5>(bank, s, tile, tn);
    for (; s < nSec; ++s) Group3<1>(bank, s, tile, tn);
    for (std::int32_t t = 0; t < tv; t += 8) {
      __m256 r[8];
      for (std::int32_t k = 0; k < 8; ++k) r[k] = _mm256_load_ps(tile[t + k]);
      Transpose8(r);
      for (std::int32_t c = 0; c < 8; ++c) _mm256_storeu_ps(dst[c] + t, r[c]);
    }
    for (std::int32_t c = 0; c < 8; ++c)
      for (std::int32_t t = tv; t < tn; ++t) dst[c][t] = tile[t][c];
  }
}

}  // namespace

void BiquadBank8ProcessAvx2(BiquadBank8& bank, float* const* channels, std::int32_t frames) {
  CascadeAvx2(bank, channels, frames);
}

}  // namespace nvdsp
