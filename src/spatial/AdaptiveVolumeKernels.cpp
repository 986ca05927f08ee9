/*
 * Filters a block of mono samples through eight second-order sections and sums the squares of the
 * weighted signal and its four bands. The scalar form runs stage by stage over chunks, the SSE2
 * form sample by sample with sections paired in vector lanes. Both round to float at the same
 * points and add in the same order, which is what keeps their results comparable bit by bit.
 * Filter state stays in the caller's object between calls, so the blocks of one stream must go
 * through the same object in order.
 */
#include "spatial/AdaptiveVolumeKernels.h"

#include <emmintrin.h>

namespace nvloud {

void AnalysisFilters::Set(std::int32_t k, float b0_, float b1_, float b2_, float a1_, float a2_) {
  // An index outside 0 to 7 is ignored, as it would write past the arrays.
  if (k < 0 || k >= kFilters) return;
  // w1 and w2 are left alone, so new taps carry on from the old state unless Reset is called.
  b0[k] = b0_;
  b1[k] = b1_;
  b2[k] = b2_;
  a1[k] = a1_;
  a2[k] = a2_;
}

void AnalysisFilters::Reset() {
  for (std::int32_t k = 0; k < kFilters; ++k) w1[k] = w2[k] = 0.0;
}

namespace {

// One section over n samples from src into dst (float in, float out).
void Section(AnalysisFilters& f, std::int32_t k, const float* src, float* dst, std::int32_t n) {
  // The state is worked on in locals and goes back after the loop, so the next chunk or block
  // continues where this one ended.
  const double b0 = f.b0[k], b1 = f.b1[k], b2 = f.b2[k], a1 = f.a1[k], a2 = f.a2[k];
  double w1 = f.w1[k], w2 = f.w2[k];
  for (std::int32_t i = 0; i < n; ++i) {
    const double x = src[i];
    const double y = b0 * x + w1;
    // This reads the old w2, so it must come before the next line. From a zero state, an input of
    // 1 gives y = b0, w1 = b1 - a1 * b0 and w2 = b2 - a2 * b0.
    w1 = b1 * x - a1 * y + w2;
    w2 = b2 * x - a2 * y;
    // src[i] has been read by now, which is what lets src and dst be the same buffer.
    dst[i] = static_cast<float>(y);
  }
  f.w1[k] = w1;
  f.w2[k] = w2;
}

// Two sections side by side in the two lanes of SSE2 doubles: each lane does
// Section's operations in its order (no fused multiply-adds on the baseline).
struct Pair {
  __m128d b0, b1, b2, a1, a2, w1, w2;
  std::int32_t lo, hi;
  // _mm_set_pd takes the upper lane first, so section l sits in lane 0 and h in lane 1; Store
  // relies on that.
  Pair(const AnalysisFilters& f, std::int32_t l, std::int32_t h)
      : b0(_mm_set_pd(f.b0[h], f.b0[l])),
        b1(_mm_set_pd(f.b1[h], f.b1[l])),
        b2(_mm_set_pd(f.b2[h], f.b2[l])),
        a1(_mm_set_pd(f.a1[h], f.a1[l])),
        a2(_mm_set_pd(f.a2[h], f.a2[l])),
        w1(_mm_set_pd(f.w1[h], f.w1[l])),
        w2(_mm_set_pd(f.w2[h], f.w2[l])),
        lo(l),
        hi(h) {}
  __m128d Step(__m128d x) {
    const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), w1);
    w1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), w2);
    w2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
    return y;
  }
  void Store(AnalysisFilters& f) const {
    f.w1[lo] = _mm_cvtsd_f64(w1);
    // _mm_cvtsd_f64 reads lane 0, so the upper lane is moved down first.
    f.w1[hi] = _mm_cvtsd_f64(_mm_unpackhi_pd(w1, w1));
    f.w2[lo] = _mm_cvtsd_f64(w2);
    f.w2[hi] = _mm_cvtsd_f64(_mm_unpackhi_pd(w2, w2));
  }
};

}  // namespace

BlockEnergies AnalyseBlockScalar(AnalysisFilters& f, const float* mono, std::int32_t n) {
  BlockEnergies r = {};
  // Fixed stack buffers serve a block of whatever length: n = 600 runs as chunks of 256, 256 and
  // 88.
  constexpr std::int32_t kChunk = 256;
  float kw[kChunk], b0[kChunk], b1[kChunk], b2[kChunk], b3[kChunk];
  for (std::int32_t i = 0; i < n; i += kChunk) {
    const std::int32_t m = n - i < kChunk ? n - i : kChunk;
    Section(f, kKw1, mono + i, kw, m);
    Section(f, kKw2, kw, kw, m);
    Section(f, kLp1k, kw, b0, m);
    Section(f, kHp1k, kw, b1, m);
    // Runs in place: the 1 kHz high-pass in b1 is replaced by the 1-2 kHz band, as b2 is below.
    Section(f, kLp2k, b1, b1, m);
    Section(f, kHp2k, kw, b2, m);
    Section(f, kLp4k, b2, b2, m);
    Section(f, kHp4k, kw, b3, m);
    // Sums in sample order across the chunks, as one pass over the block.
    float s[5] = {r.e[0], r.e[1], r.e[2], r.e[3], r.e[4]};
    const float* v[5] = {kw, b0, b1, b2, b3};
    for (std::int32_t k = 0; k < 5; ++k)
      for (std::int32_t t = 0; t < m; ++t) s[k] += v[k][t] * v[k][t];
    for (std::int32_t k = 0; k < 5; ++k) r.e[k] = s[k];
  }
  return r;
}

BlockEnergies AnalyseBlockSse2(AnalysisFilters& f, const float* mono, std::int32_t n) {
  // The weighting pair in scalar doubles, then the four filters of the
  // weighted signal two by two and the two second stages side by side.
  const double kb0 = f.b0[kKw1], kb1 = f.b1[kKw1], kb2 = f.b2[kKw1], ka1 = f.a1[kKw1], ka2 = f.a2[kKw1];
  const double lb0 = f.b0[kKw2], lb1 = f.b1[kKw2], lb2 = f.b2[kKw2], la1 = f.a1[kKw2], la2 = f.a2[kKw2];
  double kw1 = f.w1[kKw1], kw2 = f.w2[kKw1], lw1 = f.w1[kKw2], lw2 = f.w2[kKw2];
  Pair a(f, kLp1k, kHp1k), b(f, kHp2k, kHp4k), c(f, kLp2k, kLp4k);
  float eKw = 0.0f;
  __m128 eA = _mm_setzero_ps(), eB = _mm_setzero_ps(), eC = _mm_setzero_ps();
  for (std::int32_t i = 0; i < n; ++i) {
    const double x = mono[i];
    const double y = kb0 * x + kw1;
    kw1 = kb1 * x - ka1 * y + kw2;
    kw2 = kb2 * x - ka2 * y;
    // The scalar form stores this stage in a float buffer; without the same rounding here the
    // results would differ in their last bits.
    const double x2 = static_cast<float>(y);
    const double y2 = lb0 * x2 + lw1;
    lw1 = lb1 * x2 - la1 * y2 + lw2;
    lw2 = lb2 * x2 - la2 * y2;
    const float w = static_cast<float>(y2);
    eKw += w * w;
    const __m128d xw = _mm_set1_pd(static_cast<double>(w));
    const __m128 fa = _mm_cvtpd_ps(a.Step(xw));  // low-pass 1 kHz (band 1), high-pass 1 kHz
    const __m128 fb = _mm_cvtpd_ps(b.Step(xw));  // high-pass 2 kHz, high-pass 4 kHz (band 4)
    // The second stages read the 1 and 2 kHz high-passes, rounded to float.
    const __m128 mid = _mm_unpacklo_ps(_mm_shuffle_ps(fa, fa, 1), fb);
    // The low lanes of mid hold fa[1] and fb[0], the 1 and 2 kHz high-passes, matching c's order
    // of kLp2k then kLp4k.
    const __m128 fc = _mm_cvtpd_ps(c.Step(_mm_cvtps_pd(mid)));  // bands 2 and 3
    eA = _mm_add_ps(eA, _mm_mul_ps(fa, fa));
    eB = _mm_add_ps(eB, _mm_mul_ps(fb, fb));
    eC = _mm_add_ps(eC, _mm_mul_ps(fc, fc));
  }
  f.w1[kKw1] = kw1;
  f.w2[kKw1] = kw2;
  f.w1[kKw2] = lw1;
  f.w2[kKw2] = lw2;
  a.Store(f);
  b.Store(f);
  c.Store(f);
  alignas(16) float va[4], vb[4], vc[4];
  _mm_store_ps(va, eA);
  _mm_store_ps(vb, eB);
  _mm_store_ps(vc, eC);
  BlockEnergies r;
  // va[1] and vb[0] are dropped: they are the energies of the bare 1 and 2 kHz high-passes, which
  // are inputs to bands 2 and 3 and not bands themselves.
  r.e[0] = eKw;
  r.e[1] = va[0];
  r.e[2] = vc[0];
  r.e[3] = vc[1];
  r.e[4] = vb[1];
  return r;
}

BlockEnergies AnalyseBlockWith(nvdsp::Isa isa, AnalysisFilters& f, const float* mono, std::int32_t n) {
  if (isa == nvdsp::Isa::kScalar) return AnalyseBlockScalar(f, mono, n);
  // The CPU is asked even for an explicit request, since AVX2 code on a processor without it would
  // fault.
  if (isa == nvdsp::Isa::kAvx2 && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) return AnalyseBlockAvx2(f, mono, n);
  return AnalyseBlockSse2(f, mono, n);
}

BlockEnergies AnalyseBlock(AnalysisFilters& f, const float* mono, std::int32_t n) {
  return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? AnalyseBlockAvx2(f, mono, n) : AnalyseBlockSse2(f, mono, n);
}

namespace {

void MulInPlacePlain(float* x, const float* gain, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) x[i] *= gain[i];
}

}  // namespace

void MulInPlaceWith(nvdsp::Isa isa, float* x, const float* gain, std::int32_t n) {
  // Every other choice, kScalar included, takes the plain loop.
  if (isa == nvdsp::Isa::kAvx2 && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2))
    MulInPlaceAvx2(x, gain, n);
  else
    MulInPlacePlain(x, gain, n);
}

void MulInPlace(float* x, const float* gain, std::int32_t n) {
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2))
    MulInPlaceAvx2(x, gain, n);
  else
    MulInPlacePlain(x, gain, n);
}

}  // namespace nvloud
