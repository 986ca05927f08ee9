#include "voice/DravelFdStatNoiseEst.h"

#include <algorithm>
#include <new>

#include "foundation/NvAssert.h"

namespace {
constexpr float kEmpty = 1e32f;
}

CDravelFdStatNoiseEst::CDravelFdStatNoiseEst(INT32 nBands, float ShfLenInMs, float noiseFloor)
    : CDravelFdStatNoiseEst(nBands, ShfLenInMs, noiseFloor, 3, true) {}

CDravelFdStatNoiseEst::CDravelFdStatNoiseEst(INT32 nBands, float ShfLenInMs, float noiseFloor, INT32 startBand,
                                             bool longHop) {
  m_nBandNum = nBands;
  m_nStartBand = startBand;
  m_fShfLenInMs = ShfLenInMs;
  m_fPowFloor2 = noiseFloor * noiseFloor * 1e-5f;
  if (longHop && !NV_CHECK_TEXT(ShfLenInMs > 8, "ShfLenInMs>8")) return;
  // A short hop still needs a sub-window of at least one frame.
  if (nBands < 1 || !(ShfLenInMs > 0.0f) || ShfLenInMs > 192.0f) return;
  m_nSubWinLen = static_cast<INT32>(192.0f / ShfLenInMs);
  const std::size_t n = static_cast<std::size_t>(nBands);
  m_pBlock.reset(new (std::nothrow) float[(3 + kSubWinNum) * n]());
  m_pFlags.reset(new (std::nothrow) INT32[2 * n]());
  if (!m_pBlock || !m_pFlags) return;
  float* p = m_pBlock.get();
  m_pPow = p;
  m_pPostSnr = p + n;
  m_pNoise = p + 2 * n;
  for (INT32 w = 0; w < kSubWinNum; ++w) m_ppSubWinMin[w] = p + (3 + w) * n;
  m_pLocalMin = m_pFlags.get();
  m_pMinFound = m_pFlags.get() + n;
  m_bValid = 1;
  Reset();
}

void CDravelFdStatNoiseEst::ClearMinima() {
  for (INT32 w = 0; w < kSubWinNum; ++w)
    for (INT32 b = m_nStartBand; b < m_nBandNum; ++b) m_ppSubWinMin[w][b] = kEmpty;
}

void CDravelFdStatNoiseEst::Reset() {
  if (!m_bValid) return;
  m_fAlphaC = m_fAlphaMax;
  m_nSubWinCount = m_nSubWinLen;
  m_bStarted = 0;
  m_nSubWinIdx = 0;
  std::fill(m_pLocalMin, m_pLocalMin + m_nBandNum, 0);
  std::fill(m_pMinFound, m_pMinFound + m_nBandNum, 0);
  ClearMinima();
}

void CDravelFdStatNoiseEst::Update(const float* x) {
  if (!m_bValid) return;
  const INT32 nb = m_nBandNum;
  if (!m_bStarted) {
    for (INT32 b = 0; b < nb; ++b) {
      m_pPostSnr[b] = 1.0f;
      m_pNoise[b] = x[b];
      m_pPow[b] = x[b];
    }
    m_bStarted = 1;
    return;
  }
  const INT32 b0 = m_nStartBand;

  float sumPrev = 0.0f, sumX = 0.0f;
  for (INT32 b = b0; b < nb; ++b) {
    sumPrev += m_pPow[b];
    sumX += x[b];
  }
  const float r = sumPrev / std::max(sumX, m_fPowFloor2);
  const float d = r - 1.0f;
  m_fAlphaC = 0.7f * m_fAlphaC + 0.3f * std::max(1.0f / (d * d + 1.0f), 0.7f);

  float* cur = m_ppSubWinMin[m_nSubWinIdx];
  for (INT32 b = b0; b < nb; ++b) {
    const float e = m_pPostSnr[b] - 1.0f;
    const float a = std::max(0.3f, m_fAlphaC * m_fAlphaMax / (e * e + 1.0f));
    m_pPow[b] = (1.0f - a) * x[b] + a * m_pPow[b];
    const float twice = 2.0f * m_pPow[b];
    if (cur[b] > twice) {
      cur[b] = twice;
      m_pLocalMin[b] = 1;
    } else {
      m_pLocalMin[b] = 0;
    }
  }

  if (m_nSubWinCount == m_nSubWinLen) {
    for (INT32 b = b0; b < nb; ++b) {
      if (m_pLocalMin[b]) m_pMinFound[b] = 0;
      float m = m_ppSubWinMin[0][b];
      for (INT32 w = 1; w < kSubWinNum; ++w) m = std::min(m, m_ppSubWinMin[w][b]);
      m_pNoise[b] = m;
      if (m_pMinFound[b]) {
        const float v = cur[b];
        if (m < v && v < 1.2f * m) m_pNoise[b] = v;
      }
      m_pMinFound[b] = 0;
    }
    m_nSubWinCount = 1;
    m_nSubWinIdx = (m_nSubWinIdx + 1) % kSubWinNum;
    float* next = m_ppSubWinMin[m_nSubWinIdx];
    for (INT32 b = b0; b < nb; ++b) next[b] = kEmpty;
  } else {
    const bool inside = m_nSubWinCount > 1;
    for (INT32 b = b0; b < nb; ++b) {
      if (inside && m_pLocalMin[b]) m_pMinFound[b] = 1;
      m_pNoise[b] = std::min(m_pNoise[b], cur[b]);
    }
    m_nSubWinCount += 1;
  }

  for (INT32 b = b0; b < nb; ++b) {
    m_pNoise[b] = std::min(m_pNoise[b], m_pPow[b]);
    const float g = m_pPow[b] / std::max(m_pNoise[b], m_fPowFloor2);
    m_pPostSnr[b] = std::clamp(g, 0.01f, 100.0f);
  }
}
