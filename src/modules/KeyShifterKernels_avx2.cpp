// AVX2 period search of the key shifter (compiled with -mavx2 -mfma and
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

}  // namespace nvkey
