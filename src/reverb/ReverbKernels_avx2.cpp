// AVX2 forms of the reverb's loops: the late network's block and the input
// stage's channel sum (compiled with -mavx2, chosen at run time; no
// contraction: every product rounded before its sum, as the plain loops).
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "reverb/ReverbKernels.h"

namespace nvreverb {

namespace {

// Rows r0..r3 of four lanes each, turned in both 128-bit halves at once.
inline void Transpose4InLanes(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
  const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
  r0 = _mm256_shuffle_ps(t0, t2, 0x44);
  r1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  r2 = _mm256_shuffle_ps(t1, t3, 0x44);
  r3 = _mm256_shuffle_ps(t1, t3, 0xEE);
}

}  // namespace

// Eight frames a step: each line's eight inputs scaled in a vector, turned so a
// 128-bit half holds the four lines of one frame, the four recursions stepped
// through the eight frames, turned back. Same operations, same order.
void NetworkAvx2(const NetBlock& b, std::int32_t n) {
  const __m128 va = _mm_loadu_ps(b.a);
  const __m256 k0 = _mm256_set1_ps(b.k[0]), k1 = _mm256_set1_ps(b.k[1]), k2 = _mm256_set1_ps(b.k[2]),
               k3 = _mm256_set1_ps(b.k[3]);
  const __m256 vScale = _mm256_set1_ps(b.inScale), vHalf = _mm256_set1_ps(0.5f), vMix = _mm256_set1_ps(b.mixGain);
  const float *in0 = b.in0, *in1 = b.in1;
  const float *x0 = b.x[0], *x1 = b.x[1], *x2 = b.x[2], *x3 = b.x[3];
  float *l0 = b.li[0], *l1 = b.li[1], *l2 = b.li[2], *l3 = b.li[3];
  float* const* dst = b.mix ? b.mix : b.out;
  float *o0 = dst[0], *o1 = dst[1], *o2 = dst[2], *o3 = dst[3];
  const float *t0 = b.taps ? b.taps[0] : nullptr, *t1 = b.taps ? b.taps[1] : nullptr;
  const float *t2 = b.taps ? b.taps[2] : nullptr, *t3 = b.taps ? b.taps[3] : nullptr;
  const bool mix = b.mix != nullptr;
  __m128 s = _mm_loadu_ps(b.state);
  std::int32_t j = 0;
  auto step = [&](std::int32_t at, auto withTaps, auto intoMix) __attribute__((always_inline)) {
    const __m256 mono = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(in0 + at), _mm256_loadu_ps(in1 + at)), vScale);
    __m256 r0 = _mm256_mul_ps(k0, _mm256_loadu_ps(x0 + at));
    __m256 r1 = _mm256_mul_ps(k1, _mm256_loadu_ps(x1 + at));
    __m256 r2 = _mm256_mul_ps(k2, _mm256_loadu_ps(x2 + at));
    __m256 r3 = _mm256_mul_ps(k3, _mm256_loadu_ps(x3 + at));
    Transpose4InLanes(r0, r1, r2, r3);  // r_t: frame t (low half), frame t + 4 (high half)
    __m128 e0 = _mm256_castps256_ps128(r0), e1 = _mm256_castps256_ps128(r1);
    __m128 e2 = _mm256_castps256_ps128(r2), e3 = _mm256_castps256_ps128(r3);
    __m128 f0 = _mm256_extractf128_ps(r0, 1), f1 = _mm256_extractf128_ps(r1, 1);
    __m128 f2 = _mm256_extractf128_ps(r2, 1), f3 = _mm256_extractf128_ps(r3, 1);
    s = _mm_add_ps(e0, _mm_mul_ps(va, s));
    e0 = s;
    s = _mm_add_ps(e1, _mm_mul_ps(va, s));
    e1 = s;
    s = _mm_add_ps(e2, _mm_mul_ps(va, s));
    e2 = s;
    s = _mm_add_ps(e3, _mm_mul_ps(va, s));
    e3 = s;
    s = _mm_add_ps(f0, _mm_mul_ps(va, s));
    f0 = s;
    s = _mm_add_ps(f1, _mm_mul_ps(va, s));
    f1 = s;
    s = _mm_add_ps(f2, _mm_mul_ps(va, s));
    f2 = s;
    s = _mm_add_ps(f3, _mm_mul_ps(va, s));
    f3 = s;
    r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(e0), f0, 1);
    r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(e1), f1, 1);
    r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(e2), f2, 1);
    r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(e3), f3, 1);
    Transpose4InLanes(r0, r1, r2, r3);  // back to one line per register
    if constexpr (decltype(withTaps)::value) {
      r0 = _mm256_add_ps(r0, _mm256_mul_ps(vHalf, _mm256_loadu_ps(t0 + at)));
      r1 = _mm256_add_ps(r1, _mm256_mul_ps(vHalf, _mm256_loadu_ps(t1 + at)));
      r2 = _mm256_add_ps(r2, _mm256_mul_ps(vHalf, _mm256_loadu_ps(t2 + at)));
      r3 = _mm256_add_ps(r3, _mm256_mul_ps(vHalf, _mm256_loadu_ps(t3 + at)));
    }
    if constexpr (decltype(intoMix)::value) {
      _mm256_storeu_ps(o0 + j, _mm256_add_ps(_mm256_loadu_ps(o0 + at), _mm256_mul_ps(vMix, r0)));
      _mm256_storeu_ps(o1 + j, _mm256_add_ps(_mm256_loadu_ps(o1 + at), _mm256_mul_ps(vMix, r1)));
      _mm256_storeu_ps(o2 + j, _mm256_add_ps(_mm256_loadu_ps(o2 + at), _mm256_mul_ps(vMix, r2)));
      _mm256_storeu_ps(o3 + j, _mm256_add_ps(_mm256_loadu_ps(o3 + at), _mm256_mul_ps(vMix, r3)));
    } else {
      _mm256_storeu_ps(o0 + j, r0);
      _mm256_storeu_ps(o1 + j, r1);
      _mm256_storeu_ps(o2 + j, r2);
      _mm256_storeu_ps(o3 + j, r3);
    }
    const __m256 h = _mm256_mul_ps(vHalf, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(r0, r1), r2), r3));
    _mm256_storeu_ps(l0 + j, _mm256_add_ps(mono, _mm256_sub_ps(h, r0)));
    _mm256_storeu_ps(l1 + j, _mm256_add_ps(mono, _mm256_sub_ps(h, r1)));
    _mm256_storeu_ps(l2 + j, _mm256_add_ps(mono, _mm256_sub_ps(h, r2)));
    _mm256_storeu_ps(l3 + j, _mm256_add_ps(mono, _mm256_sub_ps(h, r3)));
  };
  if (t0 && mix) {
    for (; j + 8 <= n; j += 8) step(j, std::true_type{}, std::true_type{});
  } else if (t0) {
    for (; j + 8 <= n; j += 8) step(j, std::true_type{}, std::false_type{});
  } else if (mix) {
    for (; j + 8 <= n; j += 8) step(j, std::false_type{}, std::true_type{});
  } else {
    for (; j + 8 <= n; j += 8) step(j, std::false_type{}, std::false_type{});
  }
  alignas(16) float st[4];
  _mm_store_ps(st, s);
  for (; j < n; ++j) {
    const float mono = (in0[j] + in1[j]) * b.inScale;
    float o[4];
    for (int i = 0; i < 4; ++i) {
      st[i] = b.k[i] * b.x[i][j] + b.a[i] * st[i];
      o[i] = b.taps ? st[i] + 0.5f * b.taps[i][j] : st[i];
    }
    const float h = 0.5f * (o[0] + o[1] + o[2] + o[3]);
    for (int i = 0; i < 4; ++i) {
      if (mix) {
        dst[i][j] += b.mixGain * o[i];
      } else {
        dst[i][j] = o[i];
      }
      b.li[i][j] = mono + (h - o[i]);
    }
  }
  for (int i = 0; i < 4; ++i) b.state[i] = st[i];
  _mm256_zeroupper();
}

// Eight frames a step, each lane adding the channels from 0 in the plain loop's order.
void SumChannelsAvx2(const float* const* in, std::int32_t channels, float scale, float* dst, std::int32_t n) {
  const __m256 g = _mm256_set1_ps(scale);
  std::int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (std::int32_t c = 0; c < channels; ++c) sum = _mm256_add_ps(sum, _mm256_loadu_ps(in[c] + k));
    _mm256_storeu_ps(dst + k, _mm256_mul_ps(sum, g));
  }
  for (; k < n; ++k) {
    float sum = 0.0f;
    for (std::int32_t c = 0; c < channels; ++c) sum += in[c][k];
    dst[k] = sum * scale;
  }
  _mm256_zeroupper();
}

}  // namespace nvreverb
