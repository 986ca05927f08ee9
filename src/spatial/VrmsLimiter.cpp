#include "spatial/VrmsLimiter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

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
  return std::min(1.0f, m_fBaseGain + m_fStep * static_cast<float>(m_nCount) / w);
}

void CVrmsLimiterApp::EndWindow(float* largestRms) {
  m_fBaseGain += m_fStep;
  const auto w = static_cast<float>(m_nWindowLen);
  const std::int32_t nCh = std::min<std::int32_t>(m_nInChannels, kMaxChannels);
  for (std::int32_t k = 0; k < nCh; ++k) {
    *largestRms = std::max(*largestRms, std::sqrt(m_fInEnergy[k] / w));
    m_fInEnergy[k] = 0.0f;
    m_fOutEnergy[k] = 0.0f;
  }
  const float m = *largestRms;
  if (m_fLevel <= 0.0f) {
    m_fTarget = 0.0f;
  } else if (m > m_fLevel) {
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
      m_fBaseGain = 1.0f;
      m_fStep = 0.0f;
      m_bReleasing = 0;
    }
  } else {
    // A release count of 0 (release shorter than a window) releases at once.
    const float d = m_nReleaseCount > 0 ? (1.0f - g0) / static_cast<float>(m_nReleaseCount) : (1.0f - g0);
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

std::int32_t CVrmsLimiterApp::Process(float** in, float** out, std::uint32_t n) {
  if (n == 0 || !in || !out || !IsReady() || m_nWindowLen <= 0) return 1;
  const std::int32_t nCh = std::min<std::int32_t>(m_nInChannels, kMaxChannels);
  const std::int32_t stepLen = m_nStreamRate / 1000;
  float largestRms = 0.0f;
  float g = CurrentGain();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (m_nCount % stepLen == 0) g = CurrentGain();
    for (std::int32_t k = 0; k < nCh; ++k) {
      const float x = in[k][i];
      m_fInEnergy[k] += x * x;
      const float y = g * x;
      out[k][i] = y;
      m_fOutEnergy[k] += y * y;
    }
    if (++m_nCount < m_nWindowLen) continue;
    EndWindow(&largestRms);
  }
  return 1;
}
