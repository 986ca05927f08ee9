#include "chains/OutputLimiter.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "platform/dsp/Cpu.h"

float NvLimiterClearAndPeakAvx2(float* x, UINT32 n);
void NvLimiterScaleAvx2(float* x, UINT32 n, float g);
void NvLimiterRampEightAvx2(float* const* x, UINT32 n, float T, float* g, const float* steps, const UINT32* ups,
                            bool hold);

namespace {
constexpr float kMinStepFactor = 1.1920929e-07f;  // 2^-23

// Replaces every NaN and infinity in x[0..n) by 0 and returns the largest magnitude
// left (0 for none). Four samples per step (eight in the AVX2 form): a maximum
// has no rounding, so the result does not depend on the order.
float ClearNonFiniteAndPeak(float* x, UINT32 n) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 inf = _mm_set1_ps(INFINITY);
  __m128 peak4 = _mm_setzero_ps();
  __m128 peak4b = _mm_setzero_ps();
  UINT32 i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 v = _mm_loadu_ps(x + i), u = _mm_loadu_ps(x + i + 4);
    const __m128 a = _mm_and_ps(v, magnitude), b = _mm_and_ps(u, magnitude);
    const __m128 fa = _mm_cmplt_ps(a, inf), fb = _mm_cmplt_ps(b, inf);  // false for NaN and infinity
    _mm_storeu_ps(x + i, _mm_and_ps(v, fa));
    _mm_storeu_ps(x + i + 4, _mm_and_ps(u, fb));
    peak4 = _mm_max_ps(peak4, _mm_and_ps(a, fa));
    peak4b = _mm_max_ps(peak4b, _mm_and_ps(b, fb));
  }
  peak4 = _mm_max_ps(peak4, peak4b);
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    const __m128 a = _mm_and_ps(v, magnitude);
    const __m128 finite = _mm_cmplt_ps(a, inf);
    _mm_storeu_ps(x + i, _mm_and_ps(v, finite));
    peak4 = _mm_max_ps(peak4, _mm_and_ps(a, finite));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peak4);
  float peak = lanes[0];
  for (int k = 1; k < 4; ++k)
    if (lanes[k] > peak) peak = lanes[k];
  for (; i < n; ++i) {
    if (!std::isfinite(x[i])) x[i] = 0.0f;
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

// Channels c .. c + 4G - 1 from offset for n frames: x *= g, then g steps towards T by
// its step (up lanes: min(g + step, T); down lanes: max(g - step, T); a lane whose gain
// is already T keeps it, as with step 0 on the way up). The G groups of four run side by
// side so that their gain recurrences overlap. g comes back updated.
template <int G>
void RampGroups(float* const* channels, UINT32 c, UINT32 offset, UINT32 n, float T, float* g, const float* steps,
                const UINT32* ups, bool hold) {
  float* x[4 * G];
  for (int k = 0; k < 4 * G; ++k) x[k] = channels[c + k] + offset;
  const __m128 t = _mm_set1_ps(T);
  __m128 step[G], up[G], gv[G];
  for (int q = 0; q < G; ++q) {
    step[q] = _mm_loadu_ps(steps + 4 * q);
    up[q] = _mm_loadu_ps(reinterpret_cast<const float*>(ups + 4 * q));
    gv[q] = _mm_loadu_ps(g + 4 * q);
  }
  auto advance = [&](int q) {
    if (hold) return;  // every gain is at the target already
    const __m128 rise = _mm_min_ps(_mm_add_ps(gv[q], step[q]), t);
    const __m128 fall = _mm_max_ps(_mm_sub_ps(gv[q], step[q]), t);
    gv[q] = _mm_or_ps(_mm_and_ps(up[q], rise), _mm_andnot_ps(up[q], fall));
  };
  UINT32 i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 r[G][4];
    for (int q = 0; q < G; ++q) {
      for (int k = 0; k < 4; ++k) r[q][k] = _mm_loadu_ps(x[4 * q + k] + i);
      _MM_TRANSPOSE4_PS(r[q][0], r[q][1], r[q][2], r[q][3]);  // one frame per vector
    }
    for (int f = 0; f < 4; ++f) {
      for (int q = 0; q < G; ++q) {
        r[q][f] = _mm_mul_ps(r[q][f], gv[q]);
        advance(q);
      }
    }
    for (int q = 0; q < G; ++q) {
      _MM_TRANSPOSE4_PS(r[q][0], r[q][1], r[q][2], r[q][3]);
      for (int k = 0; k < 4; ++k) _mm_storeu_ps(x[4 * q + k] + i, r[q][k]);
    }
  }
  for (int q = 0; q < G; ++q) _mm_storeu_ps(g + 4 * q, gv[q]);
  for (int k = 0; k < 4 * G; ++k) {
    float gk = g[k];
    for (UINT32 j = i; j < n; ++j) {
      x[k][j] *= gk;
      if (ups[k]) gk = gk + steps[k] < T ? gk + steps[k] : T;
      else gk = gk - steps[k] > T ? gk - steps[k] : T;
    }
    g[k] = gk;
  }
}

}  // namespace

COutputLimiter::COutputLimiter() : m_bAvx2(nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {
  for (UINT32 c = 0; c < kMaxChannels; ++c) {
    m_fBaseGain[c] = 1.0f;
    m_fCurGain[c] = 1.0f;
    m_fTargetGain[c] = 1.0f;
    m_fWindowPeak[c] = 0.0f;
    m_bFirstBlock[c] = 1;
  }
}

COutputLimiter::~COutputLimiter() {
  for (float*& p : m_pPeakRing) {
    delete[] p;
    p = nullptr;
  }
}

UINT32 COutputLimiter::Allocate() {
  if (m_bAllocated) return 1;
  for (float*& p : m_pPeakRing) {
    if (!p) p = new (std::nothrow) float[kRing]();
    if (!p) return 0;
  }
  m_bAllocated = 1;
  ClearState();
  return 1;
}

void COutputLimiter::SetCeiling(float ceiling) {
  m_fCeiling = ceiling;
  for (UINT32& f : m_bFirstBlock) f = 1;
}

void COutputLimiter::Reset(float gain) {
  for (UINT32 c = 0; c < kMaxChannels; ++c) {
    m_fBaseGain[c] = gain;
    m_bFirstBlock[c] = 1;
  }
}

void COutputLimiter::SetFormat(const WAVEFORMATEX* format) {
  ClearState();
  if (!format) return;
  std::memcpy(&m_Format, format, sizeof(WAVEFORMATEX));
  m_nChannels = m_Format.nChannels < kMaxChannels ? m_Format.nChannels : kMaxChannels;
}

void COutputLimiter::ClearState() {
  if (!m_bAllocated) return;
  for (UINT32 c = 0; c < kMaxChannels; ++c) {
    m_bFirstBlock[c] = 1;
    m_fWindowPeak[c] = 0.0f;
    std::memset(m_pPeakRing[c], 0, sizeof(float) * kRing);
  }
  m_nRingIndex = 0;
}

void COutputLimiter::Process(float* const* channels, UINT32 frames) {
  if (!m_bAllocated || m_nChannels == 0) return;
  for (UINT32 offset = 0; offset < frames;) {
    UINT32 n = frames - offset < kBlock ? frames - offset : kBlock;
    ProcessBlock(channels, offset, n);
    offset += n;
  }
}

void COutputLimiter::ProcessBlock(float* const* channels, UINT32 offset, UINT32 n) {
  const UINT32 C = m_nChannels;
  const UINT32 w = m_nRingIndex;
  for (UINT32 c = 0; c < C; ++c) {
    float* x = channels[c] + offset;
    const float peak = m_bAvx2 ? NvLimiterClearAndPeakAvx2(x, n) : ClearNonFiniteAndPeak(x, n);
    // This block's peak first, then the largest of the newest 20 entries.
    float* ring = m_pPeakRing[c];
    ring[w] = peak;
    float window = 0.0f;
    // The newest kWindow entries, w back to w - 19 around the ring, as at most
    // two stretches (the entries are finite and not negative: any order gives
    // the same largest).
    static_assert(kWindow == 20, "five vectors of four");
    if (w + 1 >= kWindow) {
      const float* p = ring + (w + 1 - kWindow);
      __m128 m = _mm_max_ps(_mm_max_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4)),
                            _mm_max_ps(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)));
      m = _mm_max_ps(m, _mm_loadu_ps(p + 16));
      m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
      m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
      window = _mm_cvtss_f32(_mm_max_ss(m, _mm_setzero_ps()));
    } else {
      for (UINT32 k = 0; k <= w; ++k) window = ring[k] > window ? ring[k] : window;
      for (UINT32 k = kRing - (kWindow - 1 - w); k < kRing; ++k) window = ring[k] > window ? ring[k] : window;
    }
    m_fWindowPeak[c] = window;
    float target = m_fBaseGain[c];
    if (m_fCeiling < m_fBaseGain[c] * window) target = m_fCeiling / window;
    if (!(target >= 0.0f)) target = 0.0f;
    m_fTargetGain[c] = target;
  }
  m_nRingIndex = (w + 1) % kRing;

  float T = m_fTargetGain[0];
  for (UINT32 c = 1; c < C; ++c)
    if (m_fTargetGain[c] < T) T = m_fTargetGain[c];

  UINT32 c = 0;
  bool held = true;
  for (UINT32 k = 0; k < C; ++k) held = held && m_fCurGain[k] == T;
  if (held) {
    // Every gain is at the target already: the samples are multiplied by it
    // channel by channel, as the ramps below would with a step of 0.
    for (; c < C; ++c) {
      float* x = channels[c] + offset;
      m_bFirstBlock[c] = 0;
      if (T == 1.0f) continue;  // the usual case: nothing to scale
      if (m_bAvx2) {
        NvLimiterScaleAvx2(x, n, T);
      } else {
        for (UINT32 i = 0; i < n; ++i) x[i] *= T;
      }
    }
    return;
  }
  // Four or eight channels at a time, one lane each: every lane multiplies by its gain
  // and steps it exactly as the per-channel loops below do (a < b ? a : b is the vector
  // minimum, a > b ? a : b the maximum).
  while (c + 4 <= C) {
    const UINT32 lanes = c + 8 <= C ? 8 : 4;
    alignas(16) float g[8], steps[8];
    alignas(16) UINT32 ups[8];
    bool hold = true;
    for (UINT32 k = 0; k < lanes; ++k) {
      const float gk = m_fCurGain[c + k];
      float step = 0.0f;
      ups[k] = 0xffffffffu;
      if (T > gk) {
        step = (T - gk) / (m_bFirstBlock[c + k] ? static_cast<float>(n) : kRecoverySamples);
        if (step < gk * kMinStepFactor) step = gk * kMinStepFactor;
        hold = false;
      } else if (T < gk) {
        step = (gk - T) / static_cast<float>(n);
        if (step < gk * kMinStepFactor) step = gk * kMinStepFactor;
        ups[k] = 0;
        hold = false;
      }
      g[k] = gk;
      steps[k] = step;
    }
    if (lanes == 8 && m_bAvx2) {
      float* x[8];
      for (UINT32 k = 0; k < 8; ++k) x[k] = channels[c + k] + offset;
      NvLimiterRampEightAvx2(x, n, T, g, steps, ups, hold);
    } else if (lanes == 8) {
      RampGroups<2>(channels, c, offset, n, T, g, steps, ups, hold);
    } else {
      RampGroups<1>(channels, c, offset, n, T, g, steps, ups, hold);
    }
    for (UINT32 k = 0; k < lanes; ++k) {
      m_fCurGain[c + k] = g[k];
      m_bFirstBlock[c + k] = 0;
    }
    c += lanes;
  }
  for (; c < C; ++c) {
    float* x = channels[c] + offset;
    float g = m_fCurGain[c];
    if (T > g) {
      float step = (T - g) / (m_bFirstBlock[c] ? static_cast<float>(n) : kRecoverySamples);
      if (step < g * kMinStepFactor) step = g * kMinStepFactor;
      for (UINT32 i = 0; i < n; ++i) {
        x[i] *= g;
        g = g + step < T ? g + step : T;
      }
    } else if (T < g) {
      float step = (g - T) / static_cast<float>(n);
      if (step < g * kMinStepFactor) step = g * kMinStepFactor;
      for (UINT32 i = 0; i < n; ++i) {
        x[i] *= g;
        g = g - step > T ? g - step : T;
      }
    } else {
      for (UINT32 i = 0; i < n; ++i) x[i] *= g;
    }
    m_fCurGain[c] = g;
    m_bFirstBlock[c] = 0;
  }
}
