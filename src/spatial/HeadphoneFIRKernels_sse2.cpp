#include <emmintrin.h>

#include "spatial/HeadphoneFIRKernels.h"

namespace nvspatial {

namespace {

// acc += x * h for two complex bins (re, im, re, im): the real lanes get xr*hr + (-(xi*hi)),
// the imaginary lanes xr*hi + xi*hr, as the scalar kernel forms them.
inline __m128 MulAddBins(__m128 xre, __m128 xim, const float* h, __m128 acc, __m128 sign) {
  const __m128 hv = _mm_load_ps(h);
  const __m128 hs = _mm_shuffle_ps(hv, hv, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 prod = _mm_add_ps(_mm_mul_ps(xre, hv), _mm_xor_ps(_mm_mul_ps(xim, hs), sign));
  return _mm_add_ps(acc, prod);
}

}  // namespace

void MulAddPerm2Sse2(const float* x, const float* hl, const float* hr, float* accL, float* accR, int n) {
  if (n < 8) {
    MulAddPerm2Scalar(x, hl, hr, accL, accR, n);
    return;
  }
  // DC, Nyquist and bin 1 as the scalar kernel does them; bins 2.. in pairs.
  MulAddPerm2Scalar(x, hl, hr, accL, accR, 4);
  const __m128 sign = _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
  for (int i = 4; i < n; i += 4) {
    const __m128 xv = _mm_load_ps(x + i);
    const __m128 xre = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 xim = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(3, 3, 1, 1));
    _mm_store_ps(accL + i, MulAddBins(xre, xim, hl + i, _mm_load_ps(accL + i), sign));
    _mm_store_ps(accR + i, MulAddBins(xre, xim, hr + i, _mm_load_ps(accR + i), sign));
  }
}

}  // namespace nvspatial
