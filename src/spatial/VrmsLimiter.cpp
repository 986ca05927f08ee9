/*
 * Limits up to eight channels with one shared gain that moves in a straight ramp across each
 * measuring window. Process cuts a block into runs of constant gain, and each run scales the
 * samples and adds their squares to per-channel sums. When a window fills, EndWindow turns the
 * loudest sum into a target gain and picks the ramp for the next window, so the gain reacts one
 * window late. Count, base gain and step persist between calls, so windows need not line up with
 * blocks.
 */
#include "spatial/VrmsLimiter.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The product is cut to whole samples: 11025 Hz at 50 ms gives 551.25, hence 551.
std::int32_t WindowSamples(std::int32_t rate, std::int32_t ms) {
  return static_cast<std::int32_t>(static_cast<float>(rate) * static_cast<float>(ms) / 1000.0f);
}

}  // namespace

CVrmsLimiterApp::CVrmsLimiterApp(std::uint32_t fs, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut,
                                 float dcGuard)
    : CAudioApp(fs, static_cast<std::int32_t>(onceLen), static_cast<std::int32_t>(nIn),
                static_cast<std::int32_t>(nOut), dcGuard) {
  m_nStreamRate = static_cast<std::int32_t>(fs);
  m_nInternalRate = m_nStreamRate;
  m_nDataLen = 256;
  m_nWindowLen = WindowSamples(m_nStreamRate, 100);
  m_nReleaseCount = 40;
  m_bPrepared = 1;
  // Complete once constructed: the limiter uses none of the framing.
  SetReady(m_nStreamRate >= 1000 && m_nInChannels <= kMaxChannels);
}

void CVrmsLimiterApp::SetLevel(float level) { m_fLevel = std::clamp(level, 0.0f, 1.0f); }

void CVrmsLimiterApp::SetWindowTime(std::int32_t ms) {
  ms = std::clamp(ms, 50, 200);
  m_nWindowMs = m_nWindowMsCopy = ms;
  m_nWindowLen = WindowSamples(m_nStreamRate, ms);
  m_nReleaseCount = m_nReleaseMs / ms;
}

void CVrmsLimiterApp::SetReleaseTime(std::int32_t ms) {
  m_nReleaseMs = ms;
  if (m_nWindowMs < 50) m_nWindowMs = m_nWindowMsCopy = 50;
  m_nReleaseCount = m_nReleaseMs / m_nWindowMs;
}

std::int32_t CVrmsLimiterApp::Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut,
                                          std::uint32_t onceLen) {
  const auto rate = static_cast<std::int32_t>(fs);
  // Compared before the fields below are overwritten. The input count is left out, so changing it
  // alone keeps the running ramp and sums.
  m_bChanged = rate != m_nStreamRate || static_cast<std::int32_t>(nOut) != m_nOutChannels ||
               static_cast<std::int32_t>(onceLen) != m_nOnceDataLen;
  m_nStreamRate = m_nInternalRate = rate;
  m_nInChannels = static_cast<std::int32_t>(nIn);
  m_nOutChannels = static_cast<std::int32_t>(nOut);
  m_nOnceDataLen = static_cast<std::int32_t>(onceLen);
  m_nDataLen = 256;
  SetReady(m_nStreamRate >= 1000 && m_nInChannels <= kMaxChannels);
  if (m_bPrepared && !m_bChanged) return 1;
  Prepare();
  return 1;
}

void CVrmsLimiterApp::Prepare() {
  if (m_nWindowMs < 50) m_nWindowMs = m_nWindowMsCopy = 50;
  m_nReleaseCount = m_nReleaseMs / m_nWindowMs;
  // The length is in samples and follows the rate, whereas the release count is a number of
  // windows and does not.
  m_nWindowLen = WindowSamples(m_nStreamRate, m_nWindowMs);
  ClearState();
  m_bPrepared = 1;
}

void CVrmsLimiterApp::ClearState() {
  std::fill(std::begin(m_fInEnergy), std::end(m_fInEnergy), 0.0f);
  std::fill(std::begin(m_fOutEnergy), std::end(m_fOutEnergy), 0.0f);
  m_nCount = 0;
  m_nReleaseDone = 0;
  m_bReleasing = 0;
  m_fBaseGain = 1.0f;
}

float CVrmsLimiterApp::CurrentGain() const {
  const float w = m_nWindowLen > 0 ? static_cast<float>(m_nWindowLen) : 1.0f;
  // The base is the gain at the window's start; halfway through a window with base 1.0 and step
  // -0.2 this gives 0.9.
  return std::min(1.0f, m_fBaseGain + m_fStep * static_cast<float>(m_nCount) / w);
}

void CVrmsLimiterApp::EndWindow(float* largestRms) {
  // The finished ramp has covered its whole step, so the base must take it in before g0 is read
  // below.
  m_fBaseGain += m_fStep;
  const auto w = static_cast<float>(m_nWindowLen);
  const std::int32_t nCh = std::min<std::int32_t>(m_nInChannels, kMaxChannels);
  for (std::int32_t k = 0; k < nCh; ++k) {
    *largestRms = std::max(*largestRms, std::sqrt(m_fInEnergy[k] / w));
    m_fInEnergy[k] = 0.0f;
    m_fOutEnergy[k] = 0.0f;
  }
  const float m = *largestRms;
  // A level of 0 mutes even after a silent window, which the comparison below would give unity
  // gain.
  if (m_fLevel <= 0.0f) {
    m_fTarget = 0.0f;
  } else if (m > m_fLevel) {
    // Level 0.7 with a loudest RMS of 0.875 gives 0.8; from a gain of 1.0 the step becomes -0.2.
    m_fTarget = m_fLevel / m;
  } else {
    m_fTarget = 1.0f;
  }
  const float g0 = m_fBaseGain;
  const float t = m_fTarget;
  if (g0 >= t) {
    // Attack or hold: the next window ramps to the target.
    m_fStep = t - g0;
    m_nReleaseDone = 0;
    m_bReleasing = 0;
  } else if (m_bReleasing) {
    if (g0 + m_fStep >= t) {
      m_fStep = t - g0;  // the last step lands on the target
      m_bReleasing = 0;
    } else if (++m_nReleaseDone == m_nReleaseCount) {
      // After the full count the gain is set to exactly 1.0, dropping what rounding left over from
      // the repeated additions.
      m_fBaseGain = 1.0f;
      m_fStep = 0.0f;
      m_bReleasing = 0;
    }
  } else {
    // A release count of 0 (release shorter than a window) releases at once.
    const float d = m_nReleaseCount > 0 ? (1.0f - g0) / static_cast<float>(m_nReleaseCount) : (1.0f - g0);
    // With g0 0.5, target 0.51 and 40 steps, d is 0.0125 and would overshoot the 0.01 left, so one
    // shorter step finishes the release.
    if (d > t - g0) {
      m_fStep = t - g0;
      m_bReleasing = 0;
    } else {
      m_bReleasing = d != 0.0f ? 1 : 0;
      m_nReleaseDone = 0;
      m_fStep = d;
    }
  }
  m_nCount = 0;
}

namespace nvspatial {
void VrmsGainRun8Avx2(float* const* in, float* const* out, std::uint32_t from, std::uint32_t len, float g,
                      float* inEnergy, float* outEnergy);
}  // namespace nvspatial

namespace {

// One run of frames at one gain: e += x * x, y = g * x, f += y * y for every
// channel and frame, frames in order (so each channel's sums are the per-sample
// loop's to the bit). Four channels at a time through 4 x 4 transposes.
void GainRun(float* const* in, float* const* out, std::int32_t nCh, std::uint32_t from, std::uint32_t len, float g,
             float* inEnergy, float* outEnergy) {
  std::int32_t k = 0;
  const __m128 gv = _mm_set1_ps(g);
  for (; k + 4 <= nCh; k += 4) {
    __m128 e = _mm_loadu_ps(inEnergy + k), f = _mm_loadu_ps(outEnergy + k);
    std::uint32_t i = from;
    const std::uint32_t end = from + len;
    for (; i + 4 <= end; i += 4) {
      __m128 r0 = _mm_loadu_ps(in[k] + i), r1 = _mm_loadu_ps(in[k + 1] + i), r2 = _mm_loadu_ps(in[k + 2] + i),
             r3 = _mm_loadu_ps(in[k + 3] + i);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // now one frame per vector
      __m128* rows[4] = {&r0, &r1, &r2, &r3};
      for (__m128* r : rows) {
        const __m128 x = *r;
        e = _mm_add_ps(e, _mm_mul_ps(x, x));
        const __m128 y = _mm_mul_ps(gv, x);
        f = _mm_add_ps(f, _mm_mul_ps(y, y));
        *r = y;
      }
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(out[k] + i, r0);
      _mm_storeu_ps(out[k + 1] + i, r1);
      _mm_storeu_ps(out[k + 2] + i, r2);
      _mm_storeu_ps(out[k + 3] + i, r3);
    }
    // The sums go back to memory first, because the leftover frames below add to them there.
    _mm_storeu_ps(inEnergy + k, e);
    _mm_storeu_ps(outEnergy + k, f);
    for (std::int32_t c = k; c < k + 4; ++c) {
      for (std::uint32_t j = i; j < end; ++j) {
        const float x = in[c][j];
        inEnergy[c] += x * x;
        const float y = g * x;
        out[c][j] = y;
        outEnergy[c] += y * y;
      }
    }
  }
  for (; k < nCh; ++k) {
    for (std::uint32_t j = from; j < from + len; ++j) {
      const float x = in[k][j];
      inEnergy[k] += x * x;
      const float y = g * x;
      out[k][j] = y;
      outEnergy[k] += y * y;
    }
  }
}

}  // namespace

void CVrmsLimiterApp::UseAvx2(bool on) { m_bAvx2 = on && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2); }

std::int32_t CVrmsLimiterApp::Process(float** in, float** out, std::uint32_t n) {
  if (n == 0 || !in || !out || !IsReady() || m_nWindowLen <= 0) return 1;
  const std::int32_t nCh = std::min<std::int32_t>(m_nInChannels, kMaxChannels);
  // The ready flag requires at least 1000 Hz, so this is never 0 and the modulo below is defined;
  // 44100 Hz gives 44 frames.
  const std::int32_t stepLen = m_nStreamRate / 1000;
  float largestRms = 0.0f;
  // A block may start inside a gain step, where the refresh in the loop does not fire, so the gain
  // is evaluated here first.
  float g = CurrentGain();
  // Runs of frames between gain updates (every stepLen frames of the window) and
  // window ends: within a run the gain is constant.
  for (std::uint32_t i = 0; i < n;) {
    if (m_nCount % stepLen == 0) g = CurrentGain();
    // With 48-frame steps and a count of 100, 44 frames remain until the next gain update.
    std::int64_t run = std::min<std::int64_t>(n - i, stepLen - m_nCount % stepLen);
    // Shortening the window time can leave the count past the new length; the minimum of 1 then
    // processes one frame and closes the window.
    run = std::min<std::int64_t>(run, std::max<std::int64_t>(1, static_cast<std::int64_t>(m_nWindowLen) - m_nCount));
    if (m_bAvx2 && nCh == 8)
      nvspatial::VrmsGainRun8Avx2(in, out, i, static_cast<std::uint32_t>(run), g, m_fInEnergy, m_fOutEnergy);
    else
      GainRun(in, out, nCh, i, static_cast<std::uint32_t>(run), g, m_fInEnergy, m_fOutEnergy);
    i += static_cast<std::uint32_t>(run);
    m_nCount += static_cast<std::int32_t>(run);
    if (m_nCount < m_nWindowLen) continue;
    EndWindow(&largestRms);
  }
  return 1;
}
