/*
 * Filters one input into two ear signals with 25 taps per ear, and sums several streams into one
 * output, in scalar and SSE2 form. The SSE2 versions take whole groups of frames and pass the
 * remainder to the scalar loops. Each form sits in a constant table, as does the AVX2 pair, and
 * callers reach the loops through such a table. ActiveHrtfKernels picks between AVX2 and SSE2 by
 * asking the CPU.
 */
#include "spatial/HrtfKernels.h"

#include <emmintrin.h>

#include "platform/dsp/Cpu.h"

namespace nvspatial {

// Defined in HrtfKernels_avx2.cpp, which is compiled with AVX2 enabled. Taking their addresses for
// kAvx2 runs no AVX2 instruction, so the table may exist on a CPU without it.
void HrtfFir2Avx2(const float* x, const float* lt, const float* rt, float* l, float* r, int n);
void HrtfMixAvx2(const float* const* src, const float* gain, int count, const float* lfe, float lfeGain,
                 bool addLfe, float scale, float* out, int n);

namespace {

void Fir2Scalar(const float* x, const float* lt, const float* rt, float* l, float* r, int n) {
  for (int j = 0; j < n; ++j) {
    float sl = 0.0f;
    float sr = 0.0f;
    // At j = 0 the inner loop reads xj[0] back to xj[-24], so the 24 floats before x must be
    // readable.
    const float* xj = x + j;
    for (int k = 0; k < kHrtfTaps; ++k) {
      const float v = xj[-k];
      sl += lt[k] * v;
      sr += rt[k] * v;
    }
    l[j] = sl;
    r[j] = sr;
  }
}

void MixScalar(const float* const* src, const float* gain, int count, const float* lfe, float lfeGain, bool addLfe,
               float scale, float* out, int n) {
  for (int j = 0; j < n; ++j) {
    float s = 0.0f;
    for (int i = 0; i < count; ++i) s += gain[i] * src[i][j];
    if (addLfe) s += lfe ? lfeGain * lfe[j] : 0.0f;
    out[j] = s * scale;
  }
}

// SSE2: sixteen frames (four vectors per ear) per pass, then four, then the scalar loop.
void Fir2Sse2(const float* x, const float* lt, const float* rt, float* l, float* r, int n) {
  int j = 0;
  // With n = 23 this loop takes 16 frames, the next one 4 and Fir2Scalar the last 3.
  for (; j + 16 <= n; j += 16) {
    __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), l2 = _mm_setzero_ps(), l3 = _mm_setzero_ps();
    __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps(), r2 = _mm_setzero_ps(), r3 = _mm_setzero_ps();
    for (int k = 0; k < kHrtfTaps; ++k) {
      const __m128 a = _mm_set1_ps(lt[k]);
      const __m128 b = _mm_set1_ps(rt[k]);
      // Each tap moves the window back one sample, so lane m of v0 holds x[j + m - k], the scalar
      // loop's operand. Hence the unaligned loads.
      const float* p = x + j - k;
      const __m128 v0 = _mm_loadu_ps(p), v1 = _mm_loadu_ps(p + 4), v2 = _mm_loadu_ps(p + 8),
                   v3 = _mm_loadu_ps(p + 12);
      l0 = _mm_add_ps(l0, _mm_mul_ps(a, v0));
      r0 = _mm_add_ps(r0, _mm_mul_ps(b, v0));
      l1 = _mm_add_ps(l1, _mm_mul_ps(a, v1));
      r1 = _mm_add_ps(r1, _mm_mul_ps(b, v1));
      l2 = _mm_add_ps(l2, _mm_mul_ps(a, v2));
      r2 = _mm_add_ps(r2, _mm_mul_ps(b, v2));
      l3 = _mm_add_ps(l3, _mm_mul_ps(a, v3));
      r3 = _mm_add_ps(r3, _mm_mul_ps(b, v3));
    }
    _mm_storeu_ps(l + j, l0);
    _mm_storeu_ps(l + j + 4, l1);
    _mm_storeu_ps(l + j + 8, l2);
    _mm_storeu_ps(l + j + 12, l3);
    _mm_storeu_ps(r + j, r0);
    _mm_storeu_ps(r + j + 4, r1);
    _mm_storeu_ps(r + j + 8, r2);
    _mm_storeu_ps(r + j + 12, r3);
  }
  for (; j + 4 <= n; j += 4) {
    __m128 a0 = _mm_setzero_ps(), b0 = _mm_setzero_ps();
    for (int k = 0; k < kHrtfTaps; ++k) {
      const __m128 v = _mm_loadu_ps(x + j - k);
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(lt[k]), v));
      b0 = _mm_add_ps(b0, _mm_mul_ps(_mm_set1_ps(rt[k]), v));
    }
    _mm_storeu_ps(l + j, a0);
    _mm_storeu_ps(r + j, b0);
  }
  if (j < n) Fir2Scalar(x + j, lt, rt, l + j, r + j, n - j);
}

void MixSse2(const float* const* src, const float* gain, int count, const float* lfe, float lfeGain, bool addLfe,
             float scale, float* out, int n) {
  const __m128 sc = _mm_set1_ps(scale);
  const __m128 lg = _mm_set1_ps(lfeGain);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
    for (int i = 0; i < count; ++i) {
      const __m128 g = _mm_set1_ps(gain[i]);
      s0 = _mm_add_ps(s0, _mm_mul_ps(g, _mm_loadu_ps(src[i] + j)));
      s1 = _mm_add_ps(s1, _mm_mul_ps(g, _mm_loadu_ps(src[i] + j + 4)));
    }
    if (addLfe) {
      if (lfe) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(lg, _mm_loadu_ps(lfe + j)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(lg, _mm_loadu_ps(lfe + j + 4)));
      } else {
        s0 = _mm_add_ps(s0, _mm_setzero_ps());
        s1 = _mm_add_ps(s1, _mm_setzero_ps());
      }
    }
    _mm_storeu_ps(out + j, _mm_mul_ps(s0, sc));
    _mm_storeu_ps(out + j + 4, _mm_mul_ps(s1, sc));
  }
  if (j < n) {
    // Advances a stack copy of the stream pointers, so the caller's array stays as it was; a null
    // lfe stays null because MixScalar tests it.
    const float* rest[kHrtfMaxMix];
    for (int i = 0; i < count && i < kHrtfMaxMix; ++i) rest[i] = src[i] + j;
    MixScalar(rest, gain, count < kHrtfMaxMix ? count : kHrtfMaxMix, lfe ? lfe + j : nullptr, lfeGain, addLfe,
              scale, out + j, n - j);
  }
}

const HrtfKernels kScalar = {Fir2Scalar, MixScalar, "scalar"};
const HrtfKernels kSse2 = {Fir2Sse2, MixSse2, "sse2"};
const HrtfKernels kAvx2 = {HrtfFir2Avx2, HrtfMixAvx2, "avx2"};

}  // namespace

const HrtfKernels& ScalarHrtfKernels() { return kScalar; }
const HrtfKernels& Sse2HrtfKernels() { return kSse2; }
const HrtfKernels* Avx2HrtfKernels() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? &kAvx2 : nullptr; }

const HrtfKernels& ActiveHrtfKernels() {
  // The engine stores this result at construction, so its render path does not query the CPU. SSE2
  // needs no test because every x86-64 CPU has it.
  return Avx2HrtfKernels() != nullptr ? kAvx2 : kSse2;
}

}  // namespace nvspatial
