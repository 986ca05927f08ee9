// SSE2 kernel of the FIR filters (the x86-64 baseline).
#include <emmintrin.h>

#include "platform/dsp/FirState.h"

namespace nvdsp {

namespace {

struct SseF {
  static constexpr int W = 4;
  using T = __m128;
  static T Zero() { return _mm_setzero_ps(); }
  static T Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
  static T Set1(float v) { return _mm_set1_ps(v); }
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  // a * b + c as a multiply then an add, like the scalar loop.
  static T MulAdd(T a, T b, T c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static float MulAddScalar(float a, float b, float c) { return c + a * b; }
  static float HSum(T v) {
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    return (t[0] + t[1]) + (t[2] + t[3]);
  }
};

#include "platform/dsp/FirKernel.inc"

}  // namespace

void FirChunkSse2(const FirState* s, const float* in, float* dst, std::int32_t c) {
  FirChunk<SseF>(s, in, dst, c);
}

}  // namespace nvdsp
