/*
 * Computes the FIR sums of the polyphase resamplers with SSE2 and chooses at run time between
 * these kernels and an AVX2 set. Callers receive a table of function pointers, and the kernels
 * take their taps and branch count from the PolyBank passed in.
 */
#include "foundation/SRCKernels.h"

#include <emmintrin.h>

#include "platform/dsp/Cpu.h"

namespace nvsrc {

void FirSumAvx2(const PolyBank& bank, const float* const* src, float* out, int n);
void FirUpAvx2(const PolyBank& bank, const float* src, float* out, int n);
void FirSumLanesAvx2(const PolyBank& bank, const float* const (*src)[kMaxBranches], float* scratch, float* const* out,
                     int n);
void FirUpLanesAvx2(const PolyBank& bank, const float* const* src, float* scratch, float* const* out, int n);

namespace {

// SSE2: four outputs per vector, two vectors per pass.
void FirSumSse2(const PolyBank& bank, const float* const* src, float* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
    for (int s = 0; s < bank.count; ++s) {
      const float* x = src[s] + i;
      const float* c = bank.coefs[s];
      for (int m = 0; m < bank.lens[s]; ++m) {
        const __m128 cm = _mm_set1_ps(c[m]);
        // Tap m reads m samples back, so lens[s] - 1 samples of history must lie in front of
        // src[s].
        a0 = _mm_add_ps(a0, _mm_mul_ps(cm, _mm_loadu_ps(x - m)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(cm, _mm_loadu_ps(x - m + 4)));
      }
    }
    _mm_storeu_ps(out + i, a0);
    _mm_storeu_ps(out + i + 4, a1);
  }
  // Finishes the up to seven outputs left, adding in the same branch and tap order.
  for (; i < n; ++i) {
    float acc = 0.0f;
    for (int s = 0; s < bank.count; ++s)
      for (int m = 0; m < bank.lens[s]; ++m) acc += bank.coefs[s][m] * src[s][i - m];
    out[i] = acc;
  }
}

void FirUpSse2(const PolyBank& bank, const float* src, float* out, int n) {
  const int L = bank.count;
  int i = 0;
  alignas(16) float t[kMaxBranches][4];
  for (; i + 4 <= n; i += 4) {
    for (int q = 0; q < L; ++q) {
      __m128 a = _mm_setzero_ps();
      const float* c = bank.coefs[q];
      for (int m = 0; m < bank.lens[q]; ++m) a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(c[m]), _mm_loadu_ps(src + i - m)));
      _mm_store_ps(t[q], a);
    }
    // Sums are held per branch but outputs interleave the branches: with L = 3, branch 2 of input
    // 1 lands in out[5].
    for (int l = 0; l < 4; ++l)
      for (int q = 0; q < L; ++q) out[(i + l) * L + q] = t[q][l];
  }
  for (; i < n; ++i)
    for (int q = 0; q < L; ++q) {
      float acc = 0.0f;
      for (int m = 0; m < bank.lens[q]; ++m) acc += bank.coefs[q][m] * src[i - m];
      out[i * L + q] = acc;
    }
}

// Names no lanes kernels, unlike kAvx2; those entries keep their defaults.
const Kernels kPortable = {FirSumSse2, FirUpSse2, "sse2"};
const Kernels kAvx2 = {FirSumAvx2, FirUpAvx2, "avx2", FirSumLanesAvx2, FirUpLanesAvx2};

}  // namespace

const Kernels& PortableKernels() { return kPortable; }

// Null without AVX2, so callers must test the result.
const Kernels* Avx2Kernels() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? &kAvx2 : nullptr; }

const Kernels& ActiveKernels() {
  return Avx2Kernels() != nullptr ? kAvx2 : kPortable;
}

}  // namespace nvsrc
