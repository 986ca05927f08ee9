// Built with AVX2 enabled and fused multiply-adds off (per-file flags): every
// lane does the plain loop's double operations in its order.
#include <immintrin.h>

#include "spatial/AdaptiveVolumeKernels.h"

namespace nvloud {

namespace {

// One section of filter k on one float sample, as the plain form computes it.
inline float Section(AnalysisFilters& f, std::int32_t k, float in) {
  const double x = in;
  const double y = f.b0[k] * x + f.w1[k];
  f.w1[k] = f.b1[k] * x - f.a1[k] * y + f.w2[k];
  f.w2[k] = f.b2[k] * x - f.a2[k] * y;
  return static_cast<float>(y);
}

// The samples between the filters: the first weighting stage's output waiting
// for the second, the second's for the band filters, the 1 and 2 kHz
// high-passes' for their low-passes.
struct Pipe {
  float k1 = 0.0f, k2 = 0.0f, h1 = 0.0f, h2 = 0.0f;
};

// Step j of the skewed pass in scalar code: the first weighting stage takes
// sample j, the second sample j - 1, the band filters j - 2, the second
// stages j - 3; a stage whose sample lies outside 0 .. n - 1 does nothing.
inline void ScalarStep(AnalysisFilters& f, const float* mono, std::int32_t n, std::int32_t j, Pipe& p, float* e) {
  Pipe q = p;
  if (j - 3 >= 0 && j - 3 < n) {
    const float l2 = Section(f, kLp2k, p.h1), l4 = Section(f, kLp4k, p.h2);
    e[2] += l2 * l2;
    e[3] += l4 * l4;
  }
  if (j - 2 >= 0 && j - 2 < n) {
    const float l1 = Section(f, kLp1k, p.k2);
    q.h1 = Section(f, kHp1k, p.k2);
    q.h2 = Section(f, kHp2k, p.k2);
    const float h4 = Section(f, kHp4k, p.k2);
    e[1] += l1 * l1;
    e[4] += h4 * h4;
  }
  if (j - 1 >= 0 && j - 1 < n) {
    q.k2 = Section(f, kKw2, p.k1);
    e[0] += q.k2 * q.k2;
  }
  if (j < n) q.k1 = Section(f, kKw1, mono[j]);
  p = q;
}

}  // namespace

BlockEnergies AnalyseBlockAvx2(AnalysisFilters& f, const float* mono, std::int32_t n) {
  // A skewed pass: each step runs all eight sections at once, each on the
  // sample its input stage produced the step before (a stage that takes
  // sample j now takes it in the lanes of the step j + depth). Lanes of v:
  // weighting 1, weighting 2, low-pass 2 kHz, low-pass 4 kHz; of u: low-pass
  // 1 kHz, high-pass 1, 2, 4 kHz. Every section does its plain operations on
  // the same samples, and every sum takes its samples in order: the same bits.
  BlockEnergies r = {};
  float* e = r.e;
  Pipe p;
  const std::int32_t first = 3, last = n;  // steps with every stage on a sample of the block
  std::int32_t j = 0;
  for (; j < first && j < n + 3; ++j) ScalarStep(f, mono, n, j, p, e);
  if (last > first) {
    auto lanesV = [](const double* a) { return _mm256_setr_pd(a[kKw1], a[kKw2], a[kLp2k], a[kLp4k]); };
    auto lanesU = [](const double* a) { return _mm256_setr_pd(a[kLp1k], a[kHp1k], a[kHp2k], a[kHp4k]); };
    const __m256d vb0 = lanesV(f.b0), vb1 = lanesV(f.b1), vb2 = lanesV(f.b2), va1 = lanesV(f.a1), va2 = lanesV(f.a2);
    const __m256d ub0 = lanesU(f.b0), ub1 = lanesU(f.b1), ub2 = lanesU(f.b2), ua1 = lanesU(f.a1), ua2 = lanesU(f.a2);
    __m256d vw1 = lanesV(f.w1), vw2 = lanesV(f.w2), uw1 = lanesU(f.w1), uw2 = lanesU(f.w2);
    // The last outputs, in the lanes they leave: ov = (k1, k2, -, -), ou = (-, h1, h2, -).
    __m128 ov = _mm_setr_ps(p.k1, p.k2, 0.0f, 0.0f), ou = _mm_setr_ps(0.0f, p.h1, p.h2, 0.0f);
    __m128 ev = _mm_setr_ps(0.0f, e[0], e[2], e[3]), eu = _mm_setr_ps(e[1], 0.0f, 0.0f, e[4]);
    for (; j < last; ++j) {
      // (mono[j], k1, h1, h2) into v, k2 into every lane of u.
      __m128 in = _mm_blend_ps(ov, ou, 0x6);
      in = _mm_shuffle_ps(in, in, _MM_SHUFFLE(2, 1, 0, 0));
      in = _mm_move_ss(in, _mm_load_ss(mono + j));
      const __m256d xv = _mm256_cvtps_pd(in);
      const __m256d xu = _mm256_cvtps_pd(_mm_permute_ps(ov, 0x55));
      const __m256d yv = _mm256_add_pd(_mm256_mul_pd(vb0, xv), vw1);
      const __m256d yu = _mm256_add_pd(_mm256_mul_pd(ub0, xu), uw1);
      vw1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(vb1, xv), _mm256_mul_pd(va1, yv)), vw2);
      uw1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(ub1, xu), _mm256_mul_pd(ua1, yu)), uw2);
      vw2 = _mm256_sub_pd(_mm256_mul_pd(vb2, xv), _mm256_mul_pd(va2, yv));
      uw2 = _mm256_sub_pd(_mm256_mul_pd(ub2, xu), _mm256_mul_pd(ua2, yu));
      ov = _mm256_cvtpd_ps(yv);
      ou = _mm256_cvtpd_ps(yu);
      ev = _mm_add_ps(ev, _mm_mul_ps(ov, ov));
      eu = _mm_add_ps(eu, _mm_mul_ps(ou, ou));
    }
    alignas(32) double a[4], b[4], c[4], d[4];
    _mm256_store_pd(a, vw1);
    _mm256_store_pd(b, vw2);
    _mm256_store_pd(c, uw1);
    _mm256_store_pd(d, uw2);
    const std::int32_t kv[4] = {kKw1, kKw2, kLp2k, kLp4k}, ku[4] = {kLp1k, kHp1k, kHp2k, kHp4k};
    for (int k = 0; k < 4; ++k) {
      f.w1[kv[k]] = a[k];
      f.w2[kv[k]] = b[k];
      f.w1[ku[k]] = c[k];
      f.w2[ku[k]] = d[k];
    }
    alignas(16) float o1[4], o2[4], s1[4], s2[4];
    _mm_store_ps(o1, ov);
    _mm_store_ps(o2, ou);
    _mm_store_ps(s1, ev);
    _mm_store_ps(s2, eu);
    p.k1 = o1[0];
    p.k2 = o1[1];
    p.h1 = o2[1];
    p.h2 = o2[2];
    e[0] = s1[1];
    e[2] = s1[2];
    e[3] = s1[3];
    e[1] = s2[0];
    e[4] = s2[3];
  }
  for (; j < n + 3; ++j) ScalarStep(f, mono, n, j, p, e);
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
