#include "chains/OutputLimiter.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {
constexpr float kMinStepFactor = 1.1920929e-07f;  // 2^-23

// Replaces every NaN and infinity in x[0..n) by 0 and returns the largest magnitude
// left (0 for none). Four samples per step: a maximum has no rounding, so the
// result does not depend on the order.
float ClearNonFiniteAndPeak(float* x, UINT32 n) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 inf = _mm_set1_ps(INFINITY);
  __m128 peak4 = _mm_setzero_ps();
  UINT32 i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    const __m128 a = _mm_and_ps(v, magnitude);
    const __m128 finite = _mm_cmplt_ps(a, inf);  // false for NaN and infinity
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

// Channels c .. c + 3 from offset for n frames: x *= g, then g steps towards T by its
// step (up lanes: min(g + step, T); down lanes: max(g - step, T); a lane whose gain
// is already T keeps it, as with step 0 on the way up). g4 comes back updated.
void RampFour(float* const* channels, UINT32 c, UINT32 offset, UINT32 n, float T, float* g4, const float* s4,
              const UINT32* up4) {
  float* x0 = channels[c] + offset;
  float* x1 = channels[c + 1] + offset;
  float* x2 = channels[c + 2] + offset;
  float* x3 = channels[c + 3] + offset;
  const __m128 t = _mm_set1_ps(T);
  const __m128 step = _mm_load_ps(s4);
  const __m128 up = _mm_load_ps(reinterpret_cast<const float*>(up4));
  __m128 g = _mm_load_ps(g4);
  auto advance = [&](__m128 gv) {
    const __m128 rise = _mm_min_ps(_mm_add_ps(gv, step), t);
    const __m128 fall = _mm_max_ps(_mm_sub_ps(gv, step), t);
    return _mm_or_ps(_mm_and_ps(up, rise), _mm_andnot_ps(up, fall));
  };
  UINT32 i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 r0 = _mm_loadu_ps(x0 + i), r1 = _mm_loadu_ps(x1 + i), r2 = _mm_loadu_ps(x2 + i), r3 = _mm_loadu_ps(x3 + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // one frame per vector
    r0 = _mm_mul_ps(r0, g);
    g = advance(g);
    r1 = _mm_mul_ps(r1, g);
    g = advance(g);
    r2 = _mm_mul_ps(r2, g);
    g = advance(g);
    r3 = _mm_mul_ps(r3, g);
    g = advance(g);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(x0 + i, r0);
    _mm_storeu_ps(x1 + i, r1);
    _mm_storeu_ps(x2 + i, r2);
    _mm_storeu_ps(x3 + i, r3);
  }
  _mm_store_ps(g4, g);
  for (UINT32 k = 0; k < 4; ++k) {
    float* x = channels[c + k] + offset;
    float gk = g4[k];
    for (UINT32 j = i; j < n; ++j) {
      x[j] *= gk;
      if (up4[k]) gk = gk + s4[k] < T ? gk + s4[k] : T;
      else gk = gk - s4[k] > T ? gk - s4[k] : T;
    }
    g4[k] = gk;
  }
}

}  // namespace

COutputLimiter::COutputLimiter() {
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
    const float peak = ClearNonFiniteAndPeak(x, n);
    // This block's peak first, then the largest of the newest 20 entries.
    float* ring = m_pPeakRing[c];
    ring[w] = peak;
    float window = 0.0f;
    for (UINT32 age = 0; age < kWindow; ++age) {
      float v = ring[(w + kRing - age) % kRing];
      if (v > window) window = v;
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
  // Four channels at a time, one lane each: every lane multiplies by its gain and
  // steps it exactly as the per-channel loops below do (a < b ? a : b is the vector
  // minimum, a > b ? a : b the maximum).
  for (; c + 4 <= C; c += 4) {
    alignas(16) float g4[4], s4[4];
    alignas(16) UINT32 up4[4];
    for (UINT32 k = 0; k < 4; ++k) {
      const float g = m_fCurGain[c + k];
      float step = 0.0f;
      up4[k] = 0xffffffffu;
      if (T > g) {
        step = (T - g) / (m_bFirstBlock[c + k] ? static_cast<float>(n) : kRecoverySamples);
        if (step < g * kMinStepFactor) step = g * kMinStepFactor;
      } else if (T < g) {
        step = (g - T) / static_cast<float>(n);
        if (step < g * kMinStepFactor) step = g * kMinStepFactor;
        up4[k] = 0;
      }
      g4[k] = g;
      s4[k] = step;
    }
    RampFour(channels, c, offset, n, T, g4, s4, up4);
    for (UINT32 k = 0; k < 4; ++k) {
      m_fCurGain[c + k] = g4[k];
      m_bFirstBlock[c + k] = 0;
    }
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
