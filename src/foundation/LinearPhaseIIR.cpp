#include "foundation/LinearPhaseIIR.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/NvAssert.h"
#include "foundation/tables/IntegerSrcTaps.inc"

// --- CIirState ----------------------------------------------------------------

bool CIirState::SetTaps(const float* taps, std::int32_t nTaps) {
  const std::int32_t order = nTaps / 2 - 1;
  if (!taps || order < 1 || order > kMaxOrder || taps[order + 1] == 0.0f) {
    m_nOrder = 0;
    return false;
  }
  const double a0 = taps[order + 1];
  for (std::int32_t i = 0; i <= order; ++i) {
    m_b[i] = taps[i] / a0;
    m_a[i] = taps[order + 1 + i] / a0;
  }
  m_nOrder = order;
  Clear();
  return true;
}

void CIirState::Clear() {
  for (double& z : m_z) z = 0.0;
}

void CIirState::Run(const float* in, float* out, std::int32_t n) {
  const std::int32_t m = m_nOrder;
  for (std::int32_t i = 0; i < n; ++i) {
    const double x = in[i];
    const double y = m_b[0] * x + m_z[0];
    for (std::int32_t k = 0; k < m - 1; ++k) m_z[k] = m_b[k + 1] * x - m_a[k + 1] * y + m_z[k + 1];
    m_z[m - 1] = m_b[m] * x - m_a[m] * y;
    out[i] = static_cast<float>(y);
  }
  for (std::int32_t k = 0; k < m; ++k)
    if (!std::isfinite(m_z[k])) {
      Clear();
      break;
    }
}

// --- CLinearPhaseIIR ------------------------------------------------------------

CLinearPhaseIIR::CLinearPhaseIIR(std::int32_t tailLen)
    : m_nWindowLen(std::max(0, tailLen) + EachChannelSampleCntMax), m_nTailLen(std::max(0, tailLen)) {
  float* block = new (std::nothrow) float[static_cast<std::size_t>(3) * m_nWindowLen]();
  if (!block) return;
  m_pHistory = block;
  m_pReversed = block + m_nWindowLen;
  m_pBackward = block + 2 * m_nWindowLen;
}

CLinearPhaseIIR::~CLinearPhaseIIR() {
  FreeStates();
  delete[] m_pHistory;
}

void CLinearPhaseIIR::FreeStates() {
  delete m_pForward;
  delete m_pBackwardState;
  m_pForward = nullptr;
  m_pBackwardState = nullptr;
}

void CLinearPhaseIIR::SetTaps(const float* taps, std::int32_t nTaps) {
  FreeStates();
  m_pForward = new (std::nothrow) CIirState();
  m_pBackwardState = new (std::nothrow) CIirState();
  if (!m_pForward || !m_pBackwardState || !m_pForward->SetTaps(taps, nTaps) ||
      !m_pBackwardState->SetTaps(taps, nTaps)) {
    FreeStates();
    m_nStatus = -1;
    return;
  }
  m_nStatus = 0;
}

void CLinearPhaseIIR::Process(float* out, const float* in, std::int32_t n) {
  if (n <= 0) return;
  if (!NV_CHECK(n <= m_nMaxBlock) || !m_pHistory || !m_pForward) {
    if (out != in && n <= m_nMaxBlock) std::memmove(out, in, sizeof(float) * n);
    return;
  }
  const std::int32_t t = m_nTailLen;
  m_pForward->Run(in, m_pHistory + t, n);
  for (std::int32_t k = 0; k < t + n; ++k) m_pReversed[k] = m_pHistory[t + n - 1 - k];
  m_pBackwardState->Run(m_pReversed, m_pBackward, t + n);
  for (std::int32_t k = 0; k < n; ++k) out[k] = m_pBackward[t + n - 1 - k];
  std::memmove(m_pHistory, m_pHistory + n, sizeof(float) * t);
}

void CLinearPhaseIIR::ProcessCausal(float* out, const float* in, std::int32_t n) {
  if (n <= 0) return;
  if (!m_pForward) {
    if (out != in) std::memmove(out, in, sizeof(float) * n);
    return;
  }
  m_pForward->Run(in, out, n);
}

void CLinearPhaseIIR::Reset() {
  if (m_pHistory) std::memset(m_pHistory, 0, sizeof(float) * 3 * static_cast<std::size_t>(m_nWindowLen));
}

// --- CSimpleSampleDelay ---------------------------------------------------------

CSimpleSampleDelay::CSimpleSampleDelay(std::int32_t delay, std::int32_t bufSize)
    : m_nBufSize(std::max(0, bufSize)), m_nDelay(std::max(0, delay)) {
  m_nCapacity = m_nDelay + m_nBufSize;
  m_pWindow = new (std::nothrow) float[static_cast<std::size_t>(m_nCapacity > 0 ? m_nCapacity : 1)]();
  if (!m_pWindow) m_bValid = 0;
}

CSimpleSampleDelay::~CSimpleSampleDelay() { delete[] m_pWindow; }

std::int32_t CSimpleSampleDelay::Process(const float* in, std::int32_t n) {
  if (!m_pWindow || n <= 0) return 0;
  if (!NV_CHECK(n <= m_nBufSize)) return 0;
  std::memmove(m_pWindow, m_pWindow + n, sizeof(float) * m_nDelay);
  std::memcpy(m_pWindow + m_nDelay, in, sizeof(float) * n);
  return n;
}

void CSimpleSampleDelay::Reset() {
  if (m_pWindow) std::memset(m_pWindow, 0, sizeof(float) * static_cast<std::size_t>(m_nCapacity));
}

void CSimpleSampleDelay::SetDelay(std::int32_t nDelay, std::int32_t bufSize) {
  if (!m_pWindow || nDelay < 0 || bufSize < 0 || !NV_CHECK(m_nCapacity >= nDelay + bufSize)) return;
  m_nDelay = nDelay;
  m_nBufSize = bufSize;
  std::memset(m_pWindow, 0, sizeof(float) * static_cast<std::size_t>(nDelay + bufSize));
}

// --- CIntegerSRC ----------------------------------------------------------------

namespace {

std::int32_t RowOf(std::int32_t factor) { return factor <= 2 ? 0 : (factor == 3 ? 1 : 2); }

}  // namespace

const float* IntegerSrcHighPassTaps(std::int32_t factor) { return kIntegerSrcHighPass3[RowOf(factor)]; }

CIntegerSRC::CIntegerSRC(std::int32_t rateIn, std::int32_t rateOut, std::int32_t quality)
    : m_nRateOut(rateOut), m_nRateIn(rateIn), m_nQuality(quality) {
  Init();
}

CIntegerSRC::~CIntegerSRC() {
  delete m_pDownFilter;
  delete m_pUpFilter;
  delete[] m_pWork;
}

void CIntegerSRC::Init() {
  delete m_pDownFilter;
  delete m_pUpFilter;
  m_pDownFilter = m_pUpFilter = nullptr;
  if (m_nRateIn > m_nRateOut && m_nRateOut > 0) {
    m_nDirection = 1;
    m_nSrcFactor = m_nRateIn / m_nRateOut;
  } else if (m_nRateIn < m_nRateOut && m_nRateIn > 0) {
    m_nDirection = -1;
    m_nSrcFactor = m_nRateOut / m_nRateIn;
  } else {
    m_nDirection = 0;
    m_nSrcFactor = 1;
  }
  if (m_nDirection != 0) {
    m_pDownFilter = new (std::nothrow) CLinearPhaseIIR(64);
    m_pUpFilter = new (std::nothrow) CLinearPhaseIIR(64);
    const std::int32_t row = RowOf(m_nSrcFactor);
    for (CLinearPhaseIIR* f : {m_pDownFilter, m_pUpFilter}) {
      if (!f) continue;
      if (m_nQuality != 0)
        f->SetTaps(kIntegerSrcLowPass3[row], 8);
      else
        f->SetTaps(kIntegerSrcLowPass6[row], 14);
    }
  }
  delete[] m_pWork;
  m_pWork = new (std::nothrow) float[EachChannelSampleCntMax * 4]();
}

void CIntegerSRC::Filter(CLinearPhaseIIR* f, float* out, const float* in, std::int32_t n) {
  if (!f) {
    if (out != in) std::memmove(out, in, sizeof(float) * n);
    return;
  }
  if (m_nQuality != 0)
    f->Process(out, in, n);
  else
    f->ProcessCausal(out, in, n);
}

void CIntegerSRC::Down(float* out, const float* in, std::int32_t len) {
  if (len <= 0 || !m_pWork) return;
  const std::int32_t f = m_nSrcFactor;
  const std::int32_t limit = m_nQuality != 0 ? EachChannelSampleCntMax : EachChannelSampleCntMax * 4;
  if (!NV_CHECK((len % f) == 0) || !NV_CHECK(len <= limit)) return;
  Filter(m_pDownFilter, m_pWork, in, len);
  std::int32_t o = 0;
  for (std::int32_t i = m_nPhase; i < len; i += f) out[o++] = m_pWork[i];
  m_nProduced = o;
  m_nPhase = (m_nPhase + len) % f;
}

void CIntegerSRC::Up(float* out, const float* in, std::int32_t len) {
  if (len <= 0 || !m_pWork) return;
  const std::int32_t f = m_nSrcFactor;
  const std::int64_t outLen = static_cast<std::int64_t>(len) * f;
  const std::int32_t limit = m_nQuality != 0 ? EachChannelSampleCntMax : EachChannelSampleCntMax * 4;
  if (!NV_CHECK(outLen <= limit)) return;
  const std::int32_t n = static_cast<std::int32_t>(outLen);
  std::memset(m_pWork, 0, sizeof(float) * n);
  for (std::int32_t i = 0; i < len; ++i) m_pWork[i * f + m_nPhase] = in[i];
  m_nProduced = n;
  Filter(m_pUpFilter, out, m_pWork, n);
  const float gain = static_cast<float>(f);
  for (std::int32_t i = 0; i < n; ++i) out[i] *= gain;
}

std::int32_t CIntegerSRC::GetDelay() const {
  return (m_nQuality != 0 && m_pDownFilter) ? m_pDownFilter->GetTailLen() : 0;
}

void CIntegerSRC::Reset() {
  if (m_pDownFilter) m_pDownFilter->Reset();
  if (m_pUpFilter) m_pUpFilter->Reset();
}
