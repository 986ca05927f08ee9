// The per-band rules the frequency-domain post filters share: the noise-only
// and interference probabilities, the smoothing of the absence probability,
// the decision-directed a-priori SNR and the presence-weighted Wiener gain.
// Each works on entries [first, end) of its arrays. Stateless, allocation
// free; real-time.
#pragma once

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

// One band of the gain rule from its Wiener gain w: the floored gain kept for
// the next frame's xi goes to *prevGain; returns the speech-presence
// probability (1 - q) / max(0.01, e^(-gamma w) (1 + xi) q + 1 - q).
inline float PresenceProb(float w, float xi, float gamma, float q, float floor, float* prevGain) {
  *prevGain = std::max(w, floor);
  const float v = gamma * w;
  return (1.0f - q) / std::max(0.01f, std::exp(-v) * (1.0f + xi) * q + (1.0f - q));
}

}  // namespace nvpostf
