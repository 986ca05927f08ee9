// AVX2 spectrum kernel of HeadphoneFIRKernels.h (this file is compiled with -mavx2 -mfma
// -ffp-contract=off and called only when CPUID reports AVX2: every product and sum rounds on
// its own, as in the scalar kernel).
#include <immintrin.h>

#include "spatial/HeadphoneFIRKernels.h"

namespace nvspatial {

namespace {

// acc += x * h for four complex bins: the real lanes get xr*hr - xi*hi, the imaginary lanes
// xr*hi + xi*hr (one add-subtract), as the scalar kernel forms them.
inline __m256 MulAddBins(__m256 xre, __m256 xim, const float* h, __m256 acc) {
  const __m256 hv = _mm256_loadu_ps(h);
  const __m256 hs = _mm256_permute_ps(hv, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm256_add_ps(acc, _mm256_addsub_ps(_mm256_mul_ps(xre, hv), _mm256_mul_ps(xim, hs)));
}

}  // namespace

void MulAddPerm2Avx2(const float* x, const float* hl, const float* hr, float* accL, float* accR, int n) {
  if (n < 8) {
    MulAddPerm2Scalar(x, hl, hr, accL, accR, n);
    return;
  }
  // DC, Nyquist and bin 1 as the scalar kernel does them; bins 2.. four at a time.
  MulAddPerm2Scalar(x, hl, hr, accL, accR, 4);
  int i = 4;
  for (; i + 8 <= n; i += 8) {
    const __m256 xv = _mm256_loadu_ps(x + i);
    const __m256 xre = _mm256_moveldup_ps(xv);
    const __m256 xim = _mm256_movehdup_ps(xv);
    _mm256_storeu_ps(accL + i, MulAddBins(xre, xim, hl + i, _mm256_loadu_ps(accL + i)));
    _mm256_storeu_ps(accR + i, MulAddBins(xre, xim, hr + i, _mm256_loadu_ps(accR + i)));
  }
  for (; i + 1 < n; i += 2) {
    const float xr = x[i], xi = x[i + 1];
    accL[i] += xr * hl[i] - xi * hl[i + 1];
    accL[i + 1] += xr * hl[i + 1] + xi * hl[i];
    accR[i] += xr * hr[i] - xi * hr[i + 1];
    accR[i + 1] += xr * hr[i + 1] + xi * hr[i];
  }
}

// kFromZero: the accumulators start at zero in the registers (their memory is only written).
// A stretch reads every term's three spectra side by side, some sixty streams at once, more
// than the hardware prefetchers follow (and the filters and input spectra, read once a block,
// are mostly out of the second-level cache by then): the full stretches ask for the next
// stretch of each stream while they work on this one.
template <int kVectors, bool kFromZero = false>
inline void ListBlock(const float* const* x, const float* const* hl, const float* const* hr, int count, float* accL,
                      float* accR, int i) {
  constexpr int kAhead = 8 * kVectors;  // floats: the next stretch
  auto prefetch = [](const float* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p + kAhead), _MM_HINT_T0);
    if constexpr (kAhead > 16) _mm_prefetch(reinterpret_cast<const char*>(p + kAhead + 16), _MM_HINT_T0);
  };
  __m256 l[kVectors], r[kVectors];
  for (int k = 0; k < kVectors; ++k) {
    l[k] = kFromZero ? _mm256_setzero_ps() : _mm256_loadu_ps(accL + i + 8 * k);
    r[k] = kFromZero ? _mm256_setzero_ps() : _mm256_loadu_ps(accR + i + 8 * k);
  }
  for (int t = 0; t < count; ++t) {
    const float* xt = x[t] + i;
    const float* lt = hl[t] + i;
    const float* rt = hr[t] + i;
    if constexpr (kVectors >= 4) {
      prefetch(xt);
      prefetch(lt);
      prefetch(rt);
    }
    for (int k = 0; k < kVectors; ++k) {
      const __m256 xv = _mm256_loadu_ps(xt + 8 * k);
      const __m256 xre = _mm256_moveldup_ps(xv);
      const __m256 xim = _mm256_movehdup_ps(xv);
      l[k] = MulAddBins(xre, xim, lt + 8 * k, l[k]);
      r[k] = MulAddBins(xre, xim, rt + 8 * k, r[k]);
    }
  }
  for (int k = 0; k < kVectors; ++k) {
    _mm256_storeu_ps(accL + i + 8 * k, l[k]);
    _mm256_storeu_ps(accR + i + 8 * k, r[k]);
  }
}

namespace {

// The bins from i to the last pair, every term in turn, as the scalar kernel sums them.
void PairTail(const float* const* x, const float* const* hl, const float* const* hr, int count, float* accL,
              float* accR, int i, int n) {
  if (i + 1 >= n) return;
  for (int t = 0; t < count; ++t) {
    const float* xt = x[t];
    const float* lt = hl[t];
    const float* rt = hr[t];
    for (int j = i; j + 1 < n; j += 2) {
      const float xr = xt[j], xi = xt[j + 1];
      accL[j] += xr * lt[j] - xi * lt[j + 1];
      accL[j + 1] += xr * lt[j + 1] + xi * lt[j];
      accR[j] += xr * rt[j] - xi * rt[j + 1];
      accR[j + 1] += xr * rt[j + 1] + xi * rt[j];
    }
  }
}

}  // namespace

void MulAddPermList2Avx2(const float* const* x, const float* const* hl, const float* const* hr, int count,
                         float* accL, float* accR, int n) {
  if (n < 8) {
    MulAddPermList2Scalar(x, hl, hr, count, accL, accR, n);
    return;
  }
  // DC, Nyquist and bin 1 as the scalar kernel does them; then stretches of sixteen bins, then
  // four, all terms each; the last pair of bins as the scalar kernel.
  for (int t = 0; t < count; ++t) MulAddPerm2Scalar(x[t], hl[t], hr[t], accL, accR, 4);
  int i = 4;
  for (; i + 32 <= n; i += 32) ListBlock<4>(x, hl, hr, count, accL, accR, i);
  for (; i + 8 <= n; i += 8) ListBlock<1>(x, hl, hr, count, accL, accR, i);
  PairTail(x, hl, hr, count, accL, accR, i, n);
}

void MulSetPermList2Avx2(const float* const* x, const float* const* hl, const float* const* hr, int count,
                         float* accL, float* accR, int n) {
  if (n < 8) {
    MulSetPermList2Scalar(x, hl, hr, count, accL, accR, n);
    return;
  }
  // As MulAddPermList2Avx2, the vector stretches starting from zero registers; the scalar head
  // and tail bins are cleared first.
  for (int j = 0; j < 4; ++j) accL[j] = accR[j] = 0.0f;
  for (int t = 0; t < count; ++t) MulAddPerm2Scalar(x[t], hl[t], hr[t], accL, accR, 4);
  int i = 4;
  for (; i + 32 <= n; i += 32) ListBlock<4, true>(x, hl, hr, count, accL, accR, i);
  for (; i + 8 <= n; i += 8) ListBlock<1, true>(x, hl, hr, count, accL, accR, i);
  for (int j = i; j < n; ++j) accL[j] = accR[j] = 0.0f;
  PairTail(x, hl, hr, count, accL, accR, i, n);
}

}  // namespace nvspatial
