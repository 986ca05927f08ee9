// AVX2 gain spreading of CUpmix2to5 (this file is compiled with -mavx2 -mfma -ffp-contract=off
// and called only when CPUID reports AVX2): every product and sum rounds on its own, the bands
// added in the same order as in the SSE2 loop, so the bin gains are the same to the bit.
#include <immintrin.h>

namespace nvspatial {

namespace {

// Bins k0 .. k1 - 1, all covered by the kBands bands b0, b0 + 1, ..: the bands' gains stay in
// registers across the run.
template <int kBands>
inline void SpreadRun(const float* weights, const float* bandGains, int b0, int k0, int k1, float* gains, int bins) {
  __m256 g8[kBands > 0 ? kBands : 1];
  __m128 g4[kBands > 0 ? kBands : 1];
  for (int c = 0; c < kBands; ++c) {
    g8[c] = _mm256_loadu_ps(bandGains + (b0 + c) * 12);
    g4[c] = _mm_loadu_ps(bandGains + (b0 + c) * 12 + 8);
  }
  const float* w = weights + b0 * bins;
  for (int k = k0; k < k1; ++k) {
    __m256 s0 = _mm256_setzero_ps();
    __m128 s1 = _mm_setzero_ps();
    for (int c = 0; c < kBands; ++c) {
      const __m256 wv = _mm256_broadcast_ss(w + c * bins + k);
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(g8[c], wv));
      s1 = _mm_add_ps(s1, _mm_mul_ps(g4[c], _mm256_castps256_ps128(wv)));
    }
    _mm256_storeu_ps(gains + k * 12, s0);
    _mm_storeu_ps(gains + k * 12 + 8, s1);
  }
}

}  // namespace

// For every bin k: gains[k][0..11] = sum over its bands b (first[k] .. first[k] + count[k] - 1,
// in order, from 0) of bandGains[b][0..11] * weights[b * bins + k]; count[k] is at most 4.
// Consecutive bins with the same bands go as one run: the run that starts at bin k ends before
// runEnd[k] (found once, with the layout).
void UpmixSpreadBinsAvx2(const float* weights, const float* bandGains, const int* first, const int* count,
                         const int* runEnd, float* gains, int bins) {
  int k = 0;
  while (k < bins) {
    const int b0 = first[k], c = count[k];
    const int k1 = runEnd[k];
    switch (c) {
      case 0: SpreadRun<0>(weights, bandGains, b0, k, k1, gains, bins); break;
      case 1: SpreadRun<1>(weights, bandGains, b0, k, k1, gains, bins); break;
      case 2: SpreadRun<2>(weights, bandGains, b0, k, k1, gains, bins); break;
      case 3: SpreadRun<3>(weights, bandGains, b0, k, k1, gains, bins); break;
      default: SpreadRun<4>(weights, bandGains, b0, k, k1, gains, bins); break;
    }
    k = k1;
  }
}

}  // namespace nvspatial

namespace nvspatial {

// Bins 1 .. bins - 2 of one output's spectrum: out[2j + i] = scale * (gL(j) * left[2j + i] +
// gR(j) * right[2j + i]) with gL(j), gR(j) = gains[j * 12 + column], gains[j * 12 + column + 1];
// four bins per vector.
void UpmixMixBinsAvx2(const float* gains, int column, const float* left, const float* right, float* out,
                      float scale, int bins) {
  const __m256 sc = _mm256_set1_ps(scale);
  int j = 1;
  for (; j + 4 <= bins - 1; j += 4) {
    const float* g = gains + j * 12 + column;
    const __m128 p01 = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(g))),
                                    reinterpret_cast<const __m64*>(g + 12));
    const __m128 p23 = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(g + 24))),
                                    reinterpret_cast<const __m64*>(g + 36));
    const __m256 p = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p23, 1);  // gL, gR of four bins
    const __m256 gL = _mm256_permute_ps(p, _MM_SHUFFLE(2, 2, 0, 0));
    const __m256 gR = _mm256_permute_ps(p, _MM_SHUFFLE(3, 3, 1, 1));
    const __m256 l = _mm256_loadu_ps(left + 2 * j), r = _mm256_loadu_ps(right + 2 * j);
    _mm256_storeu_ps(out + 2 * j, _mm256_mul_ps(sc, _mm256_add_ps(_mm256_mul_ps(gL, l), _mm256_mul_ps(gR, r))));
  }
  for (; j < bins - 1; ++j) {
    const float gl = gains[j * 12 + column], gr = gains[j * 12 + column + 1];
    out[2 * j] = scale * (gl * left[2 * j] + gr * right[2 * j]);
    out[2 * j + 1] = scale * (gl * left[2 * j + 1] + gr * right[2 * j + 1]);
  }
}

// out[i] = (overlap[i] + window[i] * frame[i]) * scale and overlap[i] = 0 + window[block + i] *
// frame[block + i] for i < block (a multiple of 8): the overlap-add of a frame whose overlap's
// upper half is zero, in one pass.
void UpmixOverlapAddAvx2(const float* window, const float* frame, float* overlap, float scale, float* out,
                         int block) {
  const __m256 sc = _mm256_set1_ps(scale);
  const __m256 zero = _mm256_setzero_ps();
  for (int i = 0; i < block; i += 8) {
    const __m256 head =
        _mm256_add_ps(_mm256_loadu_ps(overlap + i), _mm256_mul_ps(_mm256_loadu_ps(window + i), _mm256_loadu_ps(frame + i)));
    const __m256 tail = _mm256_mul_ps(_mm256_loadu_ps(window + block + i), _mm256_loadu_ps(frame + block + i));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(head, sc));
    _mm256_storeu_ps(overlap + i, _mm256_add_ps(zero, tail));
  }
}

// Band sums, eight bands per vector: lane b starts at edge[0][b] * left[0] + edge[1][b] * left[1]
// (DC and Nyquist) and adds laneWeights[step][b] * left[2 * (lo[b] + j)] for j < len[b], in bin
// order; a lane past its band's end keeps its sum (a blend, not an added zero). A sum that is
// not finite becomes 0. The same for right.
void UpmixBandSumsAvx2(const float* left, const float* right, const int* lo, const int* len, const int* steps,
                       const float* laneWeights, const float* edgeWeights, int groups, float* sumsLeft,
                       float* sumsRight) {
  const int bands = 8 * groups;
  const __m256 l0 = _mm256_set1_ps(left[0]), l1 = _mm256_set1_ps(left[1]);
  const __m256 r0 = _mm256_set1_ps(right[0]), r1 = _mm256_set1_ps(right[1]);
  const __m256 zero = _mm256_setzero_ps();
  const float* w = laneWeights;
  for (int g = 0; g < groups; ++g) {
    const int b = 8 * g;
    const __m256 e0 = _mm256_loadu_ps(edgeWeights + b), e1 = _mm256_loadu_ps(edgeWeights + bands + b);
    __m256 sl = _mm256_add_ps(_mm256_mul_ps(e0, l0), _mm256_mul_ps(e1, l1));
    __m256 sr = _mm256_add_ps(_mm256_mul_ps(e0, r0), _mm256_mul_ps(e1, r1));
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(len + b));
    __m256i idx = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + b)), 1);
    const __m256i two = _mm256_set1_epi32(2);
    for (int j = 0; j < steps[g]; ++j, w += 8) {
      const __m256 m = _mm256_castsi256_ps(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(j)));
      const __m256 wv = _mm256_loadu_ps(w);
      const __m256 lv = _mm256_mask_i32gather_ps(zero, left, idx, m, 4);
      const __m256 rv = _mm256_mask_i32gather_ps(zero, right, idx, m, 4);
      sl = _mm256_blendv_ps(sl, _mm256_add_ps(sl, _mm256_mul_ps(wv, lv)), m);
      sr = _mm256_blendv_ps(sr, _mm256_add_ps(sr, _mm256_mul_ps(wv, rv)), m);
      idx = _mm256_add_epi32(idx, two);
    }
    // x - x is 0 exactly when x is finite.
    const __m256 fl = _mm256_cmp_ps(_mm256_sub_ps(sl, sl), zero, _CMP_EQ_OQ);
    const __m256 fr = _mm256_cmp_ps(_mm256_sub_ps(sr, sr), zero, _CMP_EQ_OQ);
    _mm256_storeu_ps(sumsLeft + b, _mm256_and_ps(sl, fl));
    _mm256_storeu_ps(sumsRight + b, _mm256_and_ps(sr, fr));
  }
}

// frame = (prev, in) * window: the analysis frame of two blocks (block a multiple of 8).
void UpmixWindowAvx2(const float* prev, const float* in, const float* window, float* frame, int block) {
  for (int i = 0; i < block; i += 8) {
    _mm256_storeu_ps(frame + i, _mm256_mul_ps(_mm256_loadu_ps(prev + i), _mm256_loadu_ps(window + i)));
    _mm256_storeu_ps(frame + block + i,
                     _mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(window + block + i)));
  }
}

// The band smoothing of CUpmix2to5::Process for bands (a multiple of 8) bands, eight per
// vector, each lane with the scalar loop's operations in its order: the inner bands' sums
// doubled, the four magnitudes (left, right, sum, difference; magnitude[m * bands + b]), the
// balance and correlation against the larger magnitude of each pair (at least floor), a band
// whose balance or correlation is not finite restarting from zero, and the radius.
void UpmixBandStateAvx2(const float* sumsLeft, const float* sumsRight, float* magnitude, float* balance,
                        float* correlation, float* radius, int bands, float floor) {
  const __m256 half = _mm256_set1_ps(0.5f), a = _mm256_set1_ps(0.05f), keep = _mm256_set1_ps(0.95f);
  const __m256 fl = _mm256_set1_ps(floor), zero = _mm256_setzero_ps();
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256i laneNo = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  float* ml = magnitude;
  float* mr = magnitude + bands;
  float* ms = magnitude + 2 * bands;
  float* md = magnitude + 3 * bands;
  for (int b = 0; b < bands; b += 8) {
    // Lanes of the inner bands (not the first, not the last) double their sums.
    const __m256i band = _mm256_add_epi32(laneNo, _mm256_set1_epi32(b));
    const __m256 inner = _mm256_castsi256_ps(
        _mm256_and_si256(_mm256_cmpgt_epi32(band, _mm256_setzero_si256()),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(bands - 1), band)));
    __m256 bl = _mm256_loadu_ps(sumsLeft + b), br = _mm256_loadu_ps(sumsRight + b);
    bl = _mm256_blendv_ps(bl, _mm256_mul_ps(bl, _mm256_set1_ps(2.0f)), inner);
    br = _mm256_blendv_ps(br, _mm256_mul_ps(br, _mm256_set1_ps(2.0f)), inner);
    __m256 al = _mm256_add_ps(_mm256_mul_ps(half, _mm256_and_ps(bl, absMask)), _mm256_mul_ps(half, _mm256_loadu_ps(ml + b)));
    __m256 ar = _mm256_add_ps(_mm256_mul_ps(half, _mm256_and_ps(br, absMask)), _mm256_mul_ps(half, _mm256_loadu_ps(mr + b)));
    __m256 as = _mm256_add_ps(_mm256_mul_ps(half, _mm256_and_ps(_mm256_add_ps(bl, br), absMask)),
                              _mm256_mul_ps(half, _mm256_loadu_ps(ms + b)));
    __m256 ad = _mm256_add_ps(_mm256_mul_ps(half, _mm256_and_ps(_mm256_sub_ps(bl, br), absMask)),
                              _mm256_mul_ps(half, _mm256_loadu_ps(md + b)));
    // std::max(al, ar) is al unless al < ar; a larger that is not above the floor is the floor.
    __m256 m1 = _mm256_max_ps(ar, al);
    m1 = _mm256_blendv_ps(fl, m1, _mm256_cmp_ps(m1, fl, _CMP_GT_OQ));
    __m256 bal = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(a, _mm256_sub_ps(al, ar)), m1),
                               _mm256_mul_ps(keep, _mm256_loadu_ps(balance + b)));
    __m256 m2 = _mm256_max_ps(ad, as);
    m2 = _mm256_blendv_ps(fl, m2, _mm256_cmp_ps(m2, fl, _CMP_GT_OQ));
    __m256 cor = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(a, _mm256_sub_ps(as, ad)), m2),
                               _mm256_mul_ps(keep, _mm256_loadu_ps(correlation + b)));
    // x - x is 0 exactly when x is finite.
    const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(bal, bal), zero, _CMP_EQ_OQ),
                                    _mm256_cmp_ps(_mm256_sub_ps(cor, cor), zero, _CMP_EQ_OQ));
    al = _mm256_and_ps(al, ok);
    ar = _mm256_and_ps(ar, ok);
    as = _mm256_and_ps(as, ok);
    ad = _mm256_and_ps(ad, ok);
    bal = _mm256_and_ps(bal, ok);
    cor = _mm256_and_ps(cor, ok);
    _mm256_storeu_ps(ml + b, al);
    _mm256_storeu_ps(mr + b, ar);
    _mm256_storeu_ps(ms + b, as);
    _mm256_storeu_ps(md + b, ad);
    _mm256_storeu_ps(balance + b, bal);
    _mm256_storeu_ps(correlation + b, cor);
    _mm256_storeu_ps(radius + b, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(bal, bal), _mm256_mul_ps(cor, cor))));
  }
}

// The direction indices of n bands (n a multiple of 8) where a float arctangent settles them:
// index[b] = (floor(90.5 - atan2(y, -x) * 180 / pi) + 180) mod 360, or -1 where the value lies
// within 2e-3 degrees of a whole number or x or y is zero or subnormal (the caller then takes
// the scalar form). The arctangent is an odd polynomial on [0, 1] (error below 4e-8 rad) with
// the octant folded back; with the float rounding the angle is within some 4e-5 degrees, far
// inside the margin, so every index given is the double formula's.
void UpmixDirectionIndicesAvx2(const float* x, const float* y, int* index, int n) {
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
  const __m256 tiny = _mm256_set1_ps(1.17549435e-38f);
  const __m256 halfPi = _mm256_set1_ps(1.57079637f), pi = _mm256_set1_ps(3.14159274f);
  const __m256 toDegrees = _mm256_set1_ps(57.2957795f), offset = _mm256_set1_ps(90.5f);
  const __m256 lo = _mm256_set1_ps(2e-3f), hi = _mm256_set1_ps(1.0f - 2e-3f);
  static constexpr float kA[8] = {0.9999993329f, -0.3332985605f, 0.1994653599f, -0.1390853351f,
                                  0.0964200441f, -0.0559098861f, 0.0218612288f, -0.0040540580f};
  for (int b = 0; b + 8 <= n; b += 8) {
    const __m256 xv = _mm256_loadu_ps(x + b), yv = _mm256_loadu_ps(y + b);
    const __m256 ax = _mm256_and_ps(xv, absMask), ay = _mm256_and_ps(yv, absMask);
    const __m256 t = _mm256_div_ps(_mm256_min_ps(ax, ay), _mm256_max_ps(ax, ay));
    const __m256 t2 = _mm256_mul_ps(t, t);
    __m256 p = _mm256_set1_ps(kA[7]);
    for (int k = 6; k >= 0; --k) p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(kA[k]));
    p = _mm256_mul_ps(p, t);
    // Octant: past 45 degrees, then the left half (-x negative, i.e. x positive), then y's sign.
    p = _mm256_blendv_ps(p, _mm256_sub_ps(halfPi, p), _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
    p = _mm256_blendv_ps(p, _mm256_sub_ps(pi, p), _mm256_cmp_ps(xv, _mm256_setzero_ps(), _CMP_GT_OQ));
    const __m256 theta = _mm256_or_ps(p, _mm256_and_ps(yv, signMask));
    const __m256 value = _mm256_sub_ps(offset, _mm256_mul_ps(theta, toDegrees));
    const __m256 whole = _mm256_floor_ps(value);
    const __m256 frac = _mm256_sub_ps(value, whole);
    const __m256 ok = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(frac, lo, _CMP_GT_OQ), _mm256_cmp_ps(frac, hi, _CMP_LT_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(ax, tiny, _CMP_GE_OQ), _mm256_cmp_ps(ay, tiny, _CMP_GE_OQ)));
    __m256i i = _mm256_add_epi32(_mm256_cvttps_epi32(whole), _mm256_set1_epi32(180));
    i = _mm256_sub_epi32(i, _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(359)), _mm256_set1_epi32(360)));
    i = _mm256_blendv_epi8(_mm256_set1_epi32(-1), i, _mm256_castps_si256(ok));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + b), i);
  }
}

}  // namespace nvspatial
