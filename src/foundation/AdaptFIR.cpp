/*
 * Keeps the reference history, scratch and coefficients of an adaptive filter in one allocation
 * and leaves the per-tap arithmetic to a kernel table. Between cycles m_pWrite sits m_nTaps - 1
 * samples past m_pWindow; advancing moves the window on until Rewind brings both back to the
 * start. RunNlms lends this state to a block kernel and takes the moved pointers back afterwards.
 */
#include "foundation/AdaptFIR.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/AdaptFIRKernels.h"
#include "platform/dsp/Primitives.h"

CIPPAdaptFIRWithCB::CIPPAdaptFIRWithCB(INT32 taps) : m_nTaps(taps) {
  if (taps < 2) {
    m_bValid = 0;
    return;
  }
  m_pBlock = nvdsp::AllocFloats(6 * taps);
  if (!m_pBlock) {
    m_bValid = 0;
    return;
  }
  m_pTemp = m_pBlock + 4 * taps;
  m_pCoefs = m_pBlock + 5 * taps;
  // With 4 taps the limit is index 8, so an output is computed with the window at index 7 at most.
  // The furthest sample a fused kernel reads, window[4], is then index 11 of the 16 history
  // floats.
  m_pWrapLimit = m_pBlock + 3 * taps - 4;
  Reset();
}

CIPPAdaptFIRWithCB::~CIPPAdaptFIRWithCB() { nvdsp::Free(m_pBlock); }

void CIPPAdaptFIRWithCB::Reset() {
  if (!m_pBlock) return;
  std::memset(m_pBlock, 0, sizeof(float) * 6 * static_cast<std::size_t>(m_nTaps));
  m_pWindow = m_pBlock + 1;
  m_pWrite = m_pBlock + m_nTaps;
  m_fLastOutput = 0.0f;
}

float CIPPAdaptFIRWithCB::Output() { return OutputNow(); }

float CIPPAdaptFIRWithCB::ClearNonFinite() {
  // Keep the window position so the caller's cycle stays aligned.
  float* window = m_pWindow;
  float* write = m_pWrite;
  std::memset(m_pBlock, 0, sizeof(float) * 6 * static_cast<std::size_t>(m_nTaps));
  m_pWindow = window;
  m_pWrite = write;
  m_fLastOutput = 0.0f;
  return m_fLastOutput;
}

float CIPPAdaptFIRWithCB::Adapt(float g) {
  m_pKernels->axpy(m_pWindow, g, m_pCoefs, m_nTaps);
  return m_fLastOutput;
}

bool CIPPAdaptFIRWithCB::RunNlms(nvafir::NlmsBlock& s, bool frozen) {
  const nvafir::NlmsRunFn run = frozen ? m_pKernels->nlmsFrozen : m_pKernels->nlmsRun;
  if (!run) return false;
  s.block = m_pBlock;
  s.window = m_pWindow;
  s.write = m_pWrite;
  s.wrapLimit = m_pWrapLimit;
  s.coefs = m_pCoefs;
  s.taps = m_nTaps;
  s.lastOutput = m_fLastOutput;
  run(&s);
  m_pWindow = s.window;
  m_pWrite = s.write;
  m_fLastOutput = s.lastOutput;
  return true;
}

void CIPPAdaptFIRWithCB::Rewind() {
  float* old = m_pWindow - 1;
  nvdsp::Copy(old, m_pBlock, m_nTaps + 1);
  const std::ptrdiff_t shift = old - m_pBlock;
  // With 4 taps the window arrives at index 8, so old is index 7 and the write position goes from
  // 11 to 4.
  m_pWrite -= shift;
  m_pWindow = m_pBlock + 1;
}

void CIPPAdaptFIRWithCB::PushAdvance(const float* x, INT32 n) {
  while (n > 0) {
    // Samples until the window reaches the wrap limit (at least one).
    const INT32 run = static_cast<INT32>(std::min<std::ptrdiff_t>(n, m_pWrapLimit - m_pWindow));
    std::memcpy(m_pWrite, x, sizeof(float) * static_cast<std::size_t>(run));
    m_pWrite += run;
    m_pWindow += run;
    x += run;
    n -= run;
    if (m_pWindow >= m_pWrapLimit) Rewind();
  }
}

INT32 CIPPAdaptFIRWithCB::DelayCheck() {
  const INT32 half = m_nTaps / 2;
  nvdsp::Abs(m_pCoefs, m_pTemp, m_nTaps);
  const double s1 = nvdsp::SumAccurate(m_pTemp, half);
  const double s2 = nvdsp::SumAccurate(m_pTemp + half, half);
  // The comparison is strict: sums of 0.6 and 1.0 give -1, while an all-zero filter compares 0
  // with 0 and gives 0.
  return s1 > 0.5 * s2 ? -1 : 0;
}
