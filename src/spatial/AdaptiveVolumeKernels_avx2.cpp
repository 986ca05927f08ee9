// Built with AVX2 enabled and fused multiply-adds off (per-file flags): every
// lane does the plain loop's double operations in its order.
#include <immintrin.h>

#include "spatial/AdaptiveVolumeKernels.h"

namespace nvloud {

BlockEnergies AnalyseBlockAvx2(AnalysisFilters& f, const float* mono, std::int32_t n) {
  // The weighting pair in scalar doubles; the four filters of the weighted
  // signal in the lanes of one vector (low-pass 1 kHz, high-pass 1, 2, 4 kHz);
  // the two second stages (low-pass 2 kHz of the 1 kHz high-pass, low-pass
  // 4 kHz of the 2 kHz high-pass) side by side.
  const double kb0 = f.b0[kKw1], kb1 = f.b1[kKw1], kb2 = f.b2[kKw1], ka1 = f.a1[kKw1], ka2 = f.a2[kKw1];
  const double lb0 = f.b0[kKw2], lb1 = f.b1[kKw2], lb2 = f.b2[kKw2], la1 = f.a1[kKw2], la2 = f.a2[kKw2];
  double kw1 = f.w1[kKw1], kw2 = f.w2[kKw1], lw1 = f.w1[kKw2], lw2 = f.w2[kKw2];
  auto lanes4 = [](const double* v) { return _mm256_setr_pd(v[kLp1k], v[kHp1k], v[kHp2k], v[kHp4k]); };
  auto lanes2 = [](const double* v) { return _mm_setr_pd(v[kLp2k], v[kLp4k]); };
  const __m256d ab0 = lanes4(f.b0), ab1 = lanes4(f.b1), ab2 = lanes4(f.b2), aa1 = lanes4(f.a1), aa2 = lanes4(f.a2);
  __m256d aw1 = lanes4(f.w1), aw2 = lanes4(f.w2);
  const __m128d cb0 = lanes2(f.b0), cb1 = lanes2(f.b1), cb2 = lanes2(f.b2), ca1 = lanes2(f.a1), ca2 = lanes2(f.a2);
  __m128d cw1 = lanes2(f.w1), cw2 = lanes2(f.w2);
  float eKw = 0.0f;
  __m128 eA = _mm_setzero_ps(), eC = _mm_setzero_ps();
  for (std::int32_t i = 0; i < n; ++i) {
    const double x = mono[i];
    const double y = kb0 * x + kw1;
    kw1 = kb1 * x - ka1 * y + kw2;
    kw2 = kb2 * x - ka2 * y;
    const double x2 = static_cast<float>(y);
    const double y2 = lb0 * x2 + lw1;
    lw1 = lb1 * x2 - la1 * y2 + lw2;
    lw2 = lb2 * x2 - la2 * y2;
    const float w = static_cast<float>(y2);
    eKw += w * w;
    const __m256d xw = _mm256_set1_pd(static_cast<double>(w));
    const __m256d ya = _mm256_add_pd(_mm256_mul_pd(ab0, xw), aw1);
    aw1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(ab1, xw), _mm256_mul_pd(aa1, ya)), aw2);
    aw2 = _mm256_sub_pd(_mm256_mul_pd(ab2, xw), _mm256_mul_pd(aa2, ya));
    const __m128 fa = _mm256_cvtpd_ps(ya);  // band 1, (1 kHz high-pass), (2 kHz high-pass), band 4
    const __m128d xc = _mm_cvtps_pd(_mm_permute_ps(fa, 0x09));  // the two high-passes, rounded to float
    const __m128d yc = _mm_add_pd(_mm_mul_pd(cb0, xc), cw1);
    cw1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(cb1, xc), _mm_mul_pd(ca1, yc)), cw2);
    cw2 = _mm_sub_pd(_mm_mul_pd(cb2, xc), _mm_mul_pd(ca2, yc));
    const __m128 fc = _mm_cvtpd_ps(yc);  // bands 2 and 3
    eA = _mm_add_ps(eA, _mm_mul_ps(fa, fa));
    eC = _mm_add_ps(eC, _mm_mul_ps(fc, fc));
  }
  f.w1[kKw1] = kw1;
  f.w2[kKw1] = kw2;
  f.w1[kKw2] = lw1;
  f.w2[kKw2] = lw2;
  alignas(32) double v1[4], v2[4];
  _mm256_store_pd(v1, aw1);
  _mm256_store_pd(v2, aw2);
  const std::int32_t a[4] = {kLp1k, kHp1k, kHp2k, kHp4k};
  for (int k = 0; k < 4; ++k) {
    f.w1[a[k]] = v1[k];
    f.w2[a[k]] = v2[k];
  }
  _mm_store_pd(v1, cw1);
  _mm_store_pd(v2, cw2);
  f.w1[kLp2k] = v1[0];
  f.w1[kLp4k] = v1[1];
  f.w2[kLp2k] = v2[0];
  f.w2[kLp4k] = v2[1];
  alignas(16) float va[4], vc[4];
  _mm_store_ps(va, eA);
  _mm_store_ps(vc, eC);
  BlockEnergies r;
  r.e[0] = eKw;
  r.e[1] = va[0];
  r.e[2] = vc[0];
  r.e[3] = vc[1];
  r.e[4] = va[3];
  return r;
}

void MulInPlaceAvx2(float* x, const float* gain, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(gain + i)));
    _mm256_storeu_ps(x + i + 8, _mm256_mul_ps(_mm256_loadu_ps(x + i + 8), _mm256_loadu_ps(gain + i + 8)));
  }
  for (; i < n; ++i) x[i] *= gain[i];
}

}  // namespace nvloud
