/*
 * CLinearPhaseIIR filters each block forward into a window behind the tail of earlier blocks, then
 * runs backward from the window's end, so the phase shifts cancel at the cost of a fixed delay.
 * The pair and quad forms do the same steps on several filters at once and fall back to fewer when
 * the filters do not match. CSimpleSampleDelay keeps a plain window of past input. CIntegerSRC
 * owns two of the filters and a work buffer, filtering before it drops samples and after it
 * inserts zeros. State carries over between calls, so blocks must arrive in stream order.
 */
#include "foundation/LinearPhaseIIR.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/NvAssert.h"
#include "foundation/tables/IntegerSrcTaps.inc"
#include "platform/dsp/Primitives.h"

// --- CLinearPhaseIIR ------------------------------------------------------------

CLinearPhaseIIR::CLinearPhaseIIR(std::int32_t tailLen)
    : m_nWindowLen(std::max(0, tailLen) + EachChannelSampleCntMax), m_nTailLen(std::max(0, tailLen)) {
  // The window (tail, then the block) and the backward pass's scratch for the tail.
  float* block = new (std::nothrow) float[static_cast<std::size_t>(m_nWindowLen) + m_nTailLen]();
  // On failure m_pHistory stays null, which IsValid reports and Process turns into a copy. Both
  // arrays share this allocation, so only m_pHistory is deleted; a tail of 64 takes 1088 + 64
  // floats.
  if (!block) return;
  m_pHistory = block;
  m_pBackward = block + m_nWindowLen;
}

CLinearPhaseIIR::~CLinearPhaseIIR() {
  FreeStates();
  delete[] m_pHistory;
}

void CLinearPhaseIIR::FreeStates() {
  nvdsp::IirFree(m_pForward);
  nvdsp::IirFree(m_pBackwardState);
  m_pForward = nullptr;
  m_pBackwardState = nullptr;
}

void CLinearPhaseIIR::SetTaps(const float* taps, std::int32_t nTaps) {
  FreeStates();
  // nTaps counts 2 * (order + 1) values: 8 taps give order 3, 14 give order 6.
  const std::int32_t order = nTaps / 2 - 1;
  if (taps && order >= 1) {
    m_pForward = nvdsp::IirCreate(taps, order, nullptr);
    m_pBackwardState = nvdsp::IirCreate(taps, order, nullptr);
  }
  // Keeps both states or neither, so Process needs to test only m_pForward.
  if (!m_pForward || !m_pBackwardState) {
    FreeStates();
    m_nStatus = -1;
    return;
  }
  m_nStatus = 0;
}

bool CLinearPhaseIIR::UpdateTaps(const float* taps, std::int32_t nTaps) {
  const std::int32_t order = nTaps / 2 - 1;
  if (!m_pForward || !m_pBackwardState || nvdsp::IirOrder(m_pForward) != order) return false;
  return nvdsp::IirSetTaps(m_pForward, taps, order) && nvdsp::IirSetTaps(m_pBackwardState, taps, order);
}

void CLinearPhaseIIR::Process(float* out, const float* in, std::int32_t n) {
  if (n <= 0) return;
  // An oversized block leaves out untouched, while a filter without memory or taps passes the
  // input through with no delay.
  if (!NV_CHECK_TEXT(n <= m_nMaxBlock, "len <= (EachChannelSampleCntMax)") || !m_pHistory || !m_pForward) {
    if (out != in && n <= m_nMaxBlock) std::memmove(out, in, sizeof(float) * n);
    return;
  }
  const std::int32_t t = m_nTailLen;
  // The whole input is consumed before out is written, so out may be in.
  nvdsp::Iir(in, m_pHistory + t, n, m_pForward);
  // The backward pass over the window from its end: the last t samples first
  // (their outputs are not used), then the block's n, straight into out.
  nvdsp::IirBackward(m_pHistory + n, m_pBackward, t, m_pBackwardState);
  // With t = 64 and n = 480 the forward output fills window[64..543]. The first backward call runs
  // over [480..543] to settle the state, and this one continues over [0..479], so out[0] belongs
  // to the input 64 samples back.
  nvdsp::IirBackward(m_pHistory, out, n, m_pBackwardState);
  // The newest t forward outputs become the next call's tail. This must follow the backward pass
  // above, which still reads the front of the window.
  nvdsp::Copy(m_pHistory + n, m_pHistory, t);
  // One sample is enough to test: the forward recursion carries a NaN on to the window's end, and
  // the backward pass starts there and carries it back through out.
  if (!std::isfinite(out[n - 1])) ClearAfterNonFinite();
}

void CLinearPhaseIIR::ProcessPair(CLinearPhaseIIR& a, float* outA, const float* inA, CLinearPhaseIIR& b,
                                  float* outB, const float* inB, std::int32_t n) {
  const auto ready = [n](const CLinearPhaseIIR& f) {
    return n <= f.m_nMaxBlock && f.m_pHistory && f.m_pForward && f.m_pBackwardState;
  };
  // One t and one n drive both filters, so tails and orders must agree. On any mismatch Process
  // handles each filter alone, with its own report and pass-through.
  if (n <= 0 || !ready(a) || !ready(b) || a.m_nTailLen != b.m_nTailLen ||
      nvdsp::IirOrder(a.m_pForward) != nvdsp::IirOrder(b.m_pForward)) {
    a.Process(outA, inA, n);
    b.Process(outB, inB, n);
    return;
  }
  const std::int32_t t = a.m_nTailLen;
  nvdsp::IirPair(inA, a.m_pHistory + t, a.m_pForward, inB, b.m_pHistory + t, b.m_pForward, n);
  nvdsp::IirPairBackward(a.m_pHistory + n, a.m_pBackward, a.m_pBackwardState, b.m_pHistory + n, b.m_pBackward,
                         b.m_pBackwardState, t);
  nvdsp::IirPairBackward(a.m_pHistory, outA, a.m_pBackwardState, b.m_pHistory, outB, b.m_pBackwardState, n);
  for (CLinearPhaseIIR* f : {&a, &b}) {
    float* out = f == &a ? outA : outB;
    nvdsp::Copy(f->m_pHistory + n, f->m_pHistory, t);
    if (!std::isfinite(out[n - 1])) f->ClearAfterNonFinite();
  }
}

void CLinearPhaseIIR::ProcessQuad(CLinearPhaseIIR* const* f, float* const* out, const float* const* in,
                                  std::int32_t n) {
  bool same = n > 0;
  // The order of the tests matters: the state pointers are checked before IirOrder reads them, and
  // f[0] has passed its own checks by the time the others are compared with it.
  for (std::int32_t k = 0; same && k < 4; ++k)
    same = n <= f[k]->m_nMaxBlock && f[k]->m_pHistory && f[k]->m_pForward && f[k]->m_pBackwardState &&
           f[k]->m_nTailLen == f[0]->m_nTailLen && nvdsp::IirOrder(f[k]->m_pForward) == nvdsp::IirOrder(f[0]->m_pForward);
  if (!same) {
    ProcessPair(*f[0], out[0], in[0], *f[1], out[1], in[1], n);
    ProcessPair(*f[2], out[2], in[2], *f[3], out[3], in[3], n);
    return;
  }
  const std::int32_t t = f[0]->m_nTailLen;
  float* hist[4];
  const float* histEnd[4];
  float* tail[4];
  nvdsp::IirState* fwd[4];
  nvdsp::IirState* bwd[4];
  for (std::int32_t k = 0; k < 4; ++k) {
    hist[k] = f[k]->m_pHistory + t;
    histEnd[k] = f[k]->m_pHistory + n;
    tail[k] = f[k]->m_pBackward;
    fwd[k] = f[k]->m_pForward;
    bwd[k] = f[k]->m_pBackwardState;
  }
  nvdsp::IirQuad(in, hist, fwd, n);
  // As in Process, the tail pass must come first, because it leaves the backward states ready for
  // the pass that writes out.
  nvdsp::IirQuadBackward(histEnd, tail, bwd, t);
  const float* windows[4] = {f[0]->m_pHistory, f[1]->m_pHistory, f[2]->m_pHistory, f[3]->m_pHistory};
  nvdsp::IirQuadBackward(windows, out, bwd, n);
  for (std::int32_t k = 0; k < 4; ++k) {
    nvdsp::Copy(f[k]->m_pHistory + n, f[k]->m_pHistory, t);
    if (!std::isfinite(out[k][n - 1])) f[k]->ClearAfterNonFinite();
  }
}

// Reset clears only the window and scratch, so the two recursions' delay lines are cleared here as
// well.
void CLinearPhaseIIR::ClearAfterNonFinite() {
  nvdsp::IirReset(m_pForward);
  nvdsp::IirReset(m_pBackwardState);
  Reset();
}

// Does not use the window, so it adds no tail delay and has no 1024-sample limit. It shares the
// forward state with Process.
void CLinearPhaseIIR::ProcessCausal(float* out, const float* in, std::int32_t n) {
  if (n <= 0) return;
  if (!m_pForward) {
    if (out != in) std::memmove(out, in, sizeof(float) * n);
    return;
  }
  nvdsp::Iir(in, out, n, m_pForward);
  if (!std::isfinite(out[n - 1])) ClearAfterNonFinite();
}

void CLinearPhaseIIR::Reset() {
  if (m_pHistory)
    std::memset(m_pHistory, 0, sizeof(float) * (static_cast<std::size_t>(m_nWindowLen) + m_nTailLen));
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
  if (!NV_CHECK_TEXT(n <= m_nBufSize, "size <= m_nBufSize")) return 0;
  // Moves the newest m_nDelay samples to the front, which works only if the previous call had the
  // same n. With delay 3 and n = 4, window[4..6] moves to [0..2] and the block fills [3..6]. The
  // ranges overlap when n < delay, hence memmove.
  std::memmove(m_pWindow, m_pWindow + n, sizeof(float) * m_nDelay);
  std::memcpy(m_pWindow + m_nDelay, in, sizeof(float) * n);
  return n;
}

std::int32_t CSimpleSampleDelay::ProcessInto(const float* in, float* out, std::int32_t n) {
  if (!m_pWindow || n <= 0) return 0;
  // The direct way writes out before it has finished reading in, and needs at least m_nDelay new
  // samples to refill the history. Only out == in is detected; buffers that partly overlap are not
  // allowed.
  if (out == in || n < m_nDelay || n > m_nBufSize) {
    const std::int32_t done = Process(in, n);
    if (done) std::memmove(out, m_pWindow, sizeof(float) * static_cast<std::size_t>(n));
    return done;
  }
  // Between calls the last m_nDelay samples sit at window[n ..], where Process
  // leaves them (every call has the same n).
  const std::size_t d = static_cast<std::size_t>(m_nDelay);
  // With delay 2 and n = 4, out receives window[4], window[5], in[0], in[1], and then in[2], in[3]
  // replace the history.
  float* hist = m_pWindow + n;
  std::memcpy(out, hist, sizeof(float) * d);
  std::memcpy(out + d, in, sizeof(float) * (static_cast<std::size_t>(n) - d));
  std::memcpy(hist, in + n - m_nDelay, sizeof(float) * d);
  return n;
}

void CSimpleSampleDelay::Reset() {
  if (m_pWindow) std::memset(m_pWindow, 0, sizeof(float) * static_cast<std::size_t>(m_nCapacity));
}

void CSimpleSampleDelay::SetDelay(std::int32_t nDelay, std::int32_t bufSize) {
  // The buffer never grows: delay and block size may be split anew only within the constructor's
  // total. A refused call keeps the old setting and history; an accepted one starts from silence.
  if (!m_pWindow || nDelay < 0 || bufSize < 0 || !NV_CHECK_TEXT(m_nCapacity >= nDelay + bufSize, "(m_nDelay+m_nBufSize)>=(n_delay+BufSize)")) return;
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
  nvdsp::Free(m_pWork);
}

// May run again, since it deletes the earlier filters and buffer first. The division truncates:
// 48000 to 16000 gives factor 3, but 48000 to 44100 gives factor 1 and is still low-passed. Equal
// or non-positive rates create no filters, and Filter then just copies.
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
      // The zero-phase mode passes the signal through its filter twice, so it takes the order-3
      // row; the forward-only mode takes the order-6 row.
      if (m_nQuality != 0)
        f->SetTaps(kIntegerSrcLowPass3[row], 8);
      else
        f->SetTaps(kIntegerSrcLowPass6[row], 14);
    }
  }
  nvdsp::Free(m_pWork);
  m_pWork = nvdsp::AllocFloats(EachChannelSampleCntMax * 4);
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
  // A whole number of factors per block keeps the output length fixed: 480 samples at factor 3
  // give 160. A refused block leaves out and m_nProduced as they were.
  if (!NV_CHECK_TEXT((len % f) == 0, "(len%m_nSrcFactor)==0") ||
      !NV_CHECK_TEXT(len <= EachChannelSampleCntMax * 4, "outLen<=(EachChannelSampleCntMax*4)") ||
      !NV_CHECK_TEXT(m_nQuality == 0 || len <= EachChannelSampleCntMax, "len <= (EachChannelSampleCntMax)"))
    return;
  // The low-pass must come first; once samples are dropped, content above the new half rate has
  // already folded down.
  Filter(m_pDownFilter, m_pWork, in, len);
  nvdsp::SampleDown(m_pWork, len, out, &m_nProduced, f, &m_nPhase);
}

void CIntegerSRC::Up(float* out, const float* in, std::int32_t len) {
  if (len <= 0 || !m_pWork) return;
  const std::int32_t f = m_nSrcFactor;
  // Computed in 64 bits so that a huge len cannot wrap past the limit checks.
  const std::int64_t outLen = static_cast<std::int64_t>(len) * f;
  if (!NV_CHECK_TEXT(outLen <= EachChannelSampleCntMax * 4, "outLen<=(EachChannelSampleCntMax*4)") ||
      !NV_CHECK_TEXT(m_nQuality == 0 || outLen <= EachChannelSampleCntMax, "len <= (EachChannelSampleCntMax)"))
    return;
  const std::int32_t n = static_cast<std::int32_t>(outLen);
  // SampleUp clears what it does not fill; only when it refuses the block is
  // the work area left for the zeros here.
  nvdsp::SampleUp(in, len, m_pWork, &m_nProduced, f, &m_nPhase);
  if (m_nProduced != n) nvdsp::Zero(m_pWork, n);
  Filter(m_pUpFilter, out, m_pWork, n);
  // Zero-stuffing leaves one sample in f non-zero, which cuts the passband level to 1/f; this
  // restores it.
  nvdsp::MulCInPlace(static_cast<float>(f), out, n);
}

// Counted at the higher of the two rates, where the filter runs in both directions: at factor 4,
// 64 samples are 16 at the lower rate.
std::int32_t CIntegerSRC::GetDelay() const {
  return (m_nQuality != 0 && m_pDownFilter) ? m_pDownFilter->GetTailLen() : 0;
}

void CIntegerSRC::Reset() {
  if (m_pDownFilter) m_pDownFilter->Reset();
  if (m_pUpFilter) m_pUpFilter->Reset();
}
