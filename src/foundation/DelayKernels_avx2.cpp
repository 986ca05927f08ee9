// AVX2 kernels of the delay lines (compiled with -mavx2, chosen at run time;
// no contraction: multiply, then add, as the portable loops).
#include <immintrin.h>

#include <cstdint>

namespace nvdelay {

namespace {

// The unnamed namespace keeps this eight-lane template apart from the SSE2 one of the same name.
template <int C>
void SumTapsFixed(const float* const* src, const float* g, float* out, std::int32_t n) {
  const float* s[C];
  __m256 vg[C];
  for (int k = 0; k < C; ++k) {
    s[k] = src[k];
    vg[k] = _mm256_set1_ps(g[k]);
  }
  std::int32_t i = 0;
  // With n = 21 two steps cover samples 0 to 15, and the scalar loop does the last five. The bound
  // i + 8 <= n keeps loads and stores inside the blocks.
  for (; i + 8 <= n; i += 8) {
    __m256 acc = _mm256_mul_ps(_mm256_loadu_ps(s[0] + i), vg[0]);
    for (int k = 1; k < C; ++k) acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(s[k] + i), vg[k]));
    _mm256_storeu_ps(out + i, acc);
  }
  for (; i < n; ++i) {
    float acc = s[0][i] * g[0];
    for (int k = 1; k < C; ++k) acc += s[k][i] * g[k];
    out[i] = acc;
  }
}

}  // namespace

// Counts of 1 to 8 go to a loop built for that count, which touches out once per sample. The
// default branch reads eight sources at once, so count must not be below 1.
void SumTapsAvx2(const float* const* src, const float* g, std::int32_t count, float* out, std::int32_t n) {
  switch (count) {
    case 1: return SumTapsFixed<1>(src, g, out, n);
    case 2: return SumTapsFixed<2>(src, g, out, n);
    case 3: return SumTapsFixed<3>(src, g, out, n);
    case 4: return SumTapsFixed<4>(src, g, out, n);
    case 5: return SumTapsFixed<5>(src, g, out, n);
    case 6: return SumTapsFixed<6>(src, g, out, n);
    case 7: return SumTapsFixed<7>(src, g, out, n);
    case 8: return SumTapsFixed<8>(src, g, out, n);
    default: break;
  }
  SumTapsFixed<8>(src, g, out, n);
  // Taps past the eighth are added singly and in index order. Floating-point addition is not
  // associative, so regrouping them would change the low bits.
  for (std::int32_t k = 8; k < count; ++k) {
    const __m256 vg = _mm256_set1_ps(g[k]);
    const float* s = src[k];
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
      _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), _mm256_mul_ps(_mm256_loadu_ps(s + i), vg)));
    for (; i < n; ++i) out[i] += s[i] * g[k];
  }
  // Clears the upper register halves, so that SSE code run afterwards pays no transition penalty.
  _mm256_zeroupper();
}

void ScaleAddAvx2(const float* x, float g, float* y0, float* y1, std::int32_t n) {
  const __m256 vg = _mm256_set1_ps(g);
  std::int32_t i = 0;
  if (y1) {
    for (; i + 8 <= n; i += 8) {
      const __m256 p = _mm256_mul_ps(vg, _mm256_loadu_ps(x + i));
      _mm256_storeu_ps(y0 + i, _mm256_add_ps(_mm256_loadu_ps(y0 + i), p));
      _mm256_storeu_ps(y1 + i, _mm256_add_ps(_mm256_loadu_ps(y1 + i), p));
    }
    // Continues from the i the vector loop stopped at, for both outputs together.
    for (; i < n; ++i) {
      const float p = g * x[i];
      y0[i] += p;
      y1[i] += p;
    }
  } else {
    for (; i + 8 <= n; i += 8)
      _mm256_storeu_ps(y0 + i, _mm256_add_ps(_mm256_loadu_ps(y0 + i), _mm256_mul_ps(vg, _mm256_loadu_ps(x + i))));
    for (; i < n; ++i) y0[i] += g * x[i];
  }
  _mm256_zeroupper();
}

// Works in place: each group of y is loaded, scaled and added to d before it is stored back.
void ScaleThenAddAvx2(float* y, float g, const float* d, std::int32_t n) {
  const __m256 vg = _mm256_set1_ps(g);
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_mul_ps(vg, _mm256_loadu_ps(y + i)), _mm256_loadu_ps(d + i)));
  for (; i < n; ++i) y[i] = g * y[i] + d[i];
  _mm256_zeroupper();
}

}  // namespace nvdelay
