// AVX2/FMA kernel of the 8-lane biquad cascade (compiled with -mavx2 -mfma).
#include <immintrin.h>

#include "platform/dsp/BiquadBank.h"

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

}  // namespace

void BiquadBank8ProcessAvx2(BiquadBank8& bank, float* const* channels, std::int32_t frames) {
  BiquadCascade8<Avx8, 5>(bank, channels, frames);
}

}  // namespace nvdsp
