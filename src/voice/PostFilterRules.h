// The per-band rules the frequency-domain post filters share: the noise-only
// and interference probabilities, the smoothing of the absence probability,
// the decision-directed a-priori SNR and the presence-weighted Wiener gain.
// Each works on entries [first, end) of its arrays. Stateless, allocation
// free; real-time.
//
// The element-wise rules run four entries at a time in SSE2 (the x86-64
// baseline) and give the bits of their plain loops, which are kept in
// nvpostf::plain as the reference (std::min(a, b) is _mm_min_ps(b, a),
// std::max(a, b) is _mm_max_ps(b, a), std::clamp(v, lo, hi) is
// _mm_max_ps(lo, _mm_min_ps(hi, v)), NaN included; no fused operations).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "platform/wincompat.h"

namespace nvpostf {

// The gain rule's start: presence and absence probabilities, previous gains
// and posterior SNRs 1, its noise power 0, for n entries.
inline void ResetGainRule(float* speechProb, float* prevPostSnr, float* absenceProb, float* prevGain,
                          float* noisePow, INT32 n) {
  std::fill(speechProb, speechProb + n, 1.0f);
  std::fill(prevPostSnr, prevPostSnr + n, 1.0f);
  std::fill(absenceProb, absenceProb + n, 1.0f);
  std::fill(prevGain, prevGain + n, 1.0f);
  std::fill(noisePow, noisePow + n, 0.0f);
}

namespace plain {

// out = 1 below lo, 0 above hi, linear in between (gamma: posterior SNR).
inline void NoiseOnlyProb(float* out, const float* gamma, INT32 first, INT32 end, float lo, float hi) {
  const float span = hi - lo;
  for (INT32 b = first; b < end; ++b) {
    const float g = gamma[b];
    out[b] = g > hi ? 0.0f : (g < lo ? 1.0f : (hi - g) / span);
  }
}

// Interference probability from the ratio num / den: 0 at or above hi[b], 1
// below lo[b], linear in between. den must be positive.
inline void InterfProb(float* out, const float* num, const float* den, const float* lo, const float* hi,
                       INT32 first, INT32 end) {
  for (INT32 b = first; b < end; ++b) {
    const float r = num[b] / den[b];
    out[b] = r >= hi[b] ? 0.0f : (r < lo[b] ? 1.0f : (hi[b] - r) / (hi[b] - lo[b]));
  }
}

// q = min(0.99, a q + (1 - a) prior).
inline void SmoothAbsence(float* q, const float* prior, INT32 first, INT32 end, float a) {
  for (INT32 b = first; b < end; ++b) q[b] = std::min(0.99f, a * q[b] + (1.0f - a) * prior[b]);
}

// gamma = pow / max(noise, floor), clamped to [0.01, 100].
inline void PostSnr(float* gamma, const float* pow, const float* noise, float floor, INT32 first, INT32 end) {
  for (INT32 b = first; b < end; ++b) gamma[b] = std::clamp(pow[b] / std::max(noise[b], floor), 0.01f, 100.0f);
}

// The decision-directed xi = alpha G^2 gamma' + (1 - alpha) max(gamma - 1, 0)
// in [0.01, 100] (G and gamma' of the last frame); gamma' becomes gamma.
inline void PrioriSnr(float* xi, float* prevPostSnr, const float* gamma, const float* prevGain, float alpha,
                      INT32 first, INT32 end) {
  for (INT32 b = first; b < end; ++b) {
    const float g = gamma[b];
    const float pg = prevGain[b];
    const float x = alpha * pg * pg * prevPostSnr[b] + (1.0f - alpha) * std::max(g - 1.0f, 0.0f);
    xi[b] = std::clamp(x, 0.01f, 100.0f);
    prevPostSnr[b] = g;
  }
}

}  // namespace plain

namespace detail {

inline __m128 Select(__m128 mask, __m128 ifTrue, __m128 ifFalse) {
  return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse));
}

inline __m128 Clamp(__m128 v, float lo, float hi) { return _mm_max_ps(_mm_set1_ps(lo), _mm_min_ps(_mm_set1_ps(hi), v)); }

}  // namespace detail

inline void NoiseOnlyProb(float* out, const float* gamma, INT32 first, INT32 end, float lo, float hi) {
  const __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi), span = _mm_set1_ps(hi - lo);
  INT32 b = first;
  for (; b + 4 <= end; b += 4) {
    const __m128 g = _mm_loadu_ps(gamma + b);
    const __m128 mid = _mm_div_ps(_mm_sub_ps(vhi, g), span);
    const __m128 lower = detail::Select(_mm_cmplt_ps(g, vlo), _mm_set1_ps(1.0f), mid);
    _mm_storeu_ps(out + b, detail::Select(_mm_cmpgt_ps(g, vhi), _mm_setzero_ps(), lower));
  }
  plain::NoiseOnlyProb(out, gamma, b, end, lo, hi);
}

inline void InterfProb(float* out, const float* num, const float* den, const float* lo, const float* hi,
                       INT32 first, INT32 end) {
  INT32 b = first;
  for (; b + 4 <= end; b += 4) {
    const __m128 r = _mm_div_ps(_mm_loadu_ps(num + b), _mm_loadu_ps(den + b));
    const __m128 h = _mm_loadu_ps(hi + b), l = _mm_loadu_ps(lo + b);
    const __m128 mid = _mm_div_ps(_mm_sub_ps(h, r), _mm_sub_ps(h, l));
    const __m128 lower = detail::Select(_mm_cmplt_ps(r, l), _mm_set1_ps(1.0f), mid);
    _mm_storeu_ps(out + b, detail::Select(_mm_cmpge_ps(r, h), _mm_setzero_ps(), lower));
  }
  plain::InterfProb(out, num, den, lo, hi, b, end);
}

inline void SmoothAbsence(float* q, const float* prior, INT32 first, INT32 end, float a) {
  const __m128 va = _mm_set1_ps(a), rest = _mm_set1_ps(1.0f - a), top = _mm_set1_ps(0.99f);
  INT32 b = first;
  for (; b + 4 <= end; b += 4) {
    const __m128 v = _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(q + b)), _mm_mul_ps(rest, _mm_loadu_ps(prior + b)));
    _mm_storeu_ps(q + b, _mm_min_ps(v, top));
  }
  plain::SmoothAbsence(q, prior, b, end, a);
}

inline void PostSnr(float* gamma, const float* pow, const float* noise, float floor, INT32 first, INT32 end) {
  const __m128 vf = _mm_set1_ps(floor);
  INT32 b = first;
  for (; b + 4 <= end; b += 4) {
    const __m128 g = _mm_div_ps(_mm_loadu_ps(pow + b), _mm_max_ps(vf, _mm_loadu_ps(noise + b)));
    _mm_storeu_ps(gamma + b, detail::Clamp(g, 0.01f, 100.0f));
  }
  plain::PostSnr(gamma, pow, noise, floor, b, end);
}

inline void PrioriSnr(float* xi, float* prevPostSnr, const float* gamma, const float* prevGain, float alpha,
                      INT32 first, INT32 end) {
  const __m128 va = _mm_set1_ps(alpha), rest = _mm_set1_ps(1.0f - alpha), one = _mm_set1_ps(1.0f);
  INT32 b = first;
  for (; b + 4 <= end; b += 4) {
    const __m128 g = _mm_loadu_ps(gamma + b);
    const __m128 pg = _mm_loadu_ps(prevGain + b);
    const __m128 kept = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(va, pg), pg), _mm_loadu_ps(prevPostSnr + b));
    const __m128 fresh = _mm_mul_ps(rest, _mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(g, one)));
    _mm_storeu_ps(xi + b, detail::Clamp(_mm_add_ps(kept, fresh), 0.01f, 100.0f));
    _mm_storeu_ps(prevPostSnr + b, g);
  }
  plain::PrioriSnr(xi, prevPostSnr, gamma, prevGain, alpha, b, end);
}

// One band of the gain rule from its Wiener gain w: the floored gain kept for
// the next frame's xi goes to *prevGain; returns the speech-presence
// probability (1 - q) / max(0.01, e^(-gamma w) (1 + xi) q + 1 - q).
inline float PresenceProb(float w, float xi, float gamma, float q, float floor, float* prevGain) {
  *prevGain = std::max(w, floor);
  const float v = gamma * w;
  return (1.0f - q) / std::max(0.01f, std::exp(-v) * (1.0f + xi) * q + (1.0f - q));
}

}  // namespace nvpostf
