#include "foundation/AdaptFIR.h"

#include <cmath>
#include <cstring>
#include <new>

CIPPAdaptFIRWithCB::CIPPAdaptFIRWithCB(INT32 taps) : m_nTaps(taps) {
  if (taps < 2) {
    m_bValid = 0;
    return;
  }
  m_pBlock = new (std::nothrow) float[static_cast<std::size_t>(6) * taps]();
  if (!m_pBlock) {
    m_bValid = 0;
    return;
  }
  m_pTemp = m_pBlock + 4 * taps;
  m_pCoefs = m_pBlock + 5 * taps;
  m_pWrapLimit = m_pBlock + 3 * taps - 4;
  Reset();
}

CIPPAdaptFIRWithCB::~CIPPAdaptFIRWithCB() { delete[] m_pBlock; }

void CIPPAdaptFIRWithCB::Reset() {
  if (!m_pBlock) return;
  std::memset(m_pBlock, 0, sizeof(float) * 6 * static_cast<std::size_t>(m_nTaps));
  m_pWindow = m_pBlock + 1;
  m_pWrite = m_pBlock + m_nTaps;
  m_fLastOutput = 0.0f;
}

float CIPPAdaptFIRWithCB::Output() {
  double sum = 0.0;
  for (INT32 k = 0; k < m_nTaps; ++k) {
    m_pTemp[k] = m_pWindow[k] * m_pCoefs[k];
    sum += m_pTemp[k];
  }
  m_fLastOutput = static_cast<float>(sum);
  if (!std::isfinite(m_fLastOutput)) {
    // Keep the window position so the caller's cycle stays aligned.
    float* window = m_pWindow;
    float* write = m_pWrite;
    std::memset(m_pBlock, 0, sizeof(float) * 6 * static_cast<std::size_t>(m_nTaps));
    m_pWindow = window;
    m_pWrite = write;
    m_fLastOutput = 0.0f;
  }
  return m_fLastOutput;
}

float CIPPAdaptFIRWithCB::Adapt(float g) {
  for (INT32 k = 0; k < m_nTaps; ++k) {
    m_pTemp[k] = g * m_pWindow[k];
    m_pCoefs[k] += m_pTemp[k];
  }
  return m_fLastOutput;
}

float* CIPPAdaptFIRWithCB::Advance(float* oldest) {
  if (oldest) *oldest = m_pWindow[0];
  float* old = m_pWindow;
  m_pWindow += 1;
  if (m_pWindow >= m_pWrapLimit) {
    std::memmove(m_pBlock, old, sizeof(float) * static_cast<std::size_t>(m_nTaps + 1));
    const std::ptrdiff_t shift = old - m_pBlock;
    m_pWrite -= shift;
    m_pWindow = m_pBlock + 1;
  }
  return m_pWindow;
}

INT32 CIPPAdaptFIRWithCB::DelayCheck() {
  const INT32 half = m_nTaps / 2;
  double s1 = 0.0, s2 = 0.0;
  for (INT32 k = 0; k < m_nTaps; ++k) m_pTemp[k] = std::fabs(m_pCoefs[k]);
  for (INT32 k = 0; k < half; ++k) s1 += m_pTemp[k];
  for (INT32 k = half; k < 2 * half; ++k) s2 += m_pTemp[k];
  return s1 > 0.5 * s2 ? -1 : 0;
}
