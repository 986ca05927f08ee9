// AVX2/FMA kernel of the FIR filters (compiled with -mavx2 -mfma).
#include <immintrin.h>

#include <cmath>

#include "platform/dsp/FirState.h"

namespace nvdsp {

namespace {

struct AvxF {
  static constexpr int W = 8;
  using T = __m256;
  static T Zero() { return _mm256_setzero_ps(); }
  static T Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T Set1(float v) { return _mm256_set1_ps(v); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  // The fused form of the lanes, so tail outputs equal vector outputs.
  static float MulAddScalar(float a, float b, float c) { return std::fmaf(a, b, c); }
  static float HSum(T v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
  }
};

#include "platform/dsp/FirKernel.inc"

}  // namespace

void FirChunkAvx2(const FirState* s, const float* in, float* dst, std::int32_t c) {
  FirChunk<AvxF>(s, in, dst, c);
}

}  // namespace nvdsp
