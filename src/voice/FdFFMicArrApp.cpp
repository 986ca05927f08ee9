/*
 * Steers and runs a two-microphone beam. SetBeam turns angle, width and spacing into a window of
 * delays, an alignment delay and a starting filter; ProcessFrame then takes each block through
 * transform, delay estimate, target path, fixed beam, noise canceller and synthesis. One in-beam
 * weight per block is split between the two adaptive filters, so one learns as far as the other is
 * held. The order matters, because later stages read the phase, filter and error straight from the
 * target path's members.
 */
#include "voice/FdFFMicArrApp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/ComplexFFTMan.h"
#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"

namespace {

constexpr float kDegToRad = 6.2831855f / 360.0f;
constexpr float kMinDistanceCm = 1.0f;
constexpr float kMaxDistanceCm = 50.0f;

}  // namespace

CFdFFMicArrApp::CFdFFMicArrApp(INT32 fs, float frmMs, float dataMs, float noiseFloor)
    : CCnrProcessFrmWork(static_cast<UINT32>(fs), 2, 3, frmMs, dataMs, noiseFloor) {
  if (!m_bValid) return;
  // Stays 0 until every part exists, so that any early return below leaves the object marked
  // unusable.
  m_bValid = 0;
  m_pGcc = new (std::nothrow) CGcc(fs, noiseFloor);
  // The estimator works on the array's own spectra: both must use one frame length.
  if (!m_pGcc || !m_pGcc->m_bValid || !NV_CHECK(m_pGcc->m_nFftLen == m_nFftLen)) return;

  // The work arrays hold m_nFrmLen values while SetBeam fills m_nFftLen of them, so the FFT length
  // must not exceed the frame length.
  m_pBlock.reset(new (std::nothrow) float[BlockSize()]());
  m_pFftWork.reset(new (std::nothrow) float[2 * static_cast<std::size_t>(m_nFftLen)]());
  if (!m_pBlock || !m_pFftWork || FftPrepare(m_nFftLen) != 0) return;
  const std::size_t n = static_cast<std::size_t>(m_nFrmLen), bins = static_cast<std::size_t>(m_nBinNum),
                    ov = static_cast<std::size_t>(m_nOverlapLen);
  float* p = m_pBlock.get();
  m_pBeamRe = p; p += bins;
  m_pBeamIm = p; p += bins;
  m_pWin = p; p += n;
  m_pRe1 = p; p += n;
  m_pIm1 = p; p += n;
  m_pRe2 = p; p += n;
  m_pIm2 = p; p += n;
  m_pHist1 = p; p += ov;
  m_pHist2 = p; p += ov;
  m_pOutHist = p; p += ov;
  m_pWorkRe = p; p += n;
  m_pWorkIm = p;

  // Rounded to whole samples: 64 and 256 at 16000 Hz, 32 and 128 at 8000 Hz.
  m_n4ms = static_cast<INT32>(static_cast<double>(fs) * 4.0 / 1000.0 + 0.5);
  m_n16ms = static_cast<INT32>(static_cast<double>(fs) * 16.0 / 1000.0 + 0.5);
  m_pTargetPath = new (std::nothrow) CFdBeamformer(fs, m_n4ms, m_nFftLen, noiseFloor);
  if (!m_pTargetPath || !m_pTargetPath->m_bValid) return;
  // A smoothing of 0 makes the powers those of the current frame alone, so the step reacts at
  // once; the canceller below averages with 0.5.
  m_pTargetPath->SetParams(0.1f, 0.0f, 16.0f);
  m_pNoiseCanceller = new (std::nothrow) CFdBeamformer(fs, m_n16ms, m_nFftLen, noiseFloor);
  if (!m_pNoiseCanceller || !m_pNoiseCanceller->m_bValid) return;
  m_pNoiseCanceller->SetParams(1.0f, 0.5f, 1.0f);
  // Delaying the beam by 16 samples lets the causal filter also cancel noise that reaches the beam
  // up to 16 samples before it shows in the reference.
  m_pNoiseCanceller->SetDelay(16);
  m_pNoiseCanceller->m_bAdaptiveFloor = 1;

  if (m_nPostFilterMode >= 2) {
    if (!m_pTdiPostF || !NV_CHECK(m_pTdiPostF->m_nBinNum == m_nBinNum)) return;
    m_pPostF = new (std::nothrow) CFFMicArrFdPostF(m_nPostFilterMode, m_nFrmLen, static_cast<UINT32>(fs),
                                                   dataMs, noiseFloor);
    if (!m_pPostF || !m_pPostF->m_bValid) return;
    m_pTdiPostF->m_pPostF = m_pPostF;
    m_pTdiPostF->SetNrLevel(20.0f);  // hands the interface's gain floor to the new filter
  }
  // Must precede the two calls below, which do nothing while the flag is 0. Reset clears this
  // object's block only after SetBeam has used its work arrays; the starting filter survives, as
  // it lives in the target path's own block.
  m_bValid = 1;
  SetBeam(0.0f, 20.0f, 10.0f);
  Reset();
}

CFdFFMicArrApp::~CFdFFMicArrApp() {
  delete m_pGcc;
  delete m_pTargetPath;
  delete m_pNoiseCanceller;
  // CDravelTdiPostF deletes the filter it points to, so the lent pointer is taken back before the
  // filter is deleted here.
  if (m_pTdiPostF && m_pTdiPostF->m_pPostF == m_pPostF) m_pTdiPostF->m_pPostF = nullptr;
  delete m_pPostF;
}

std::size_t CFdFFMicArrApp::BlockSize() const {
  return 7 * static_cast<std::size_t>(m_nFrmLen) + 3 * static_cast<std::size_t>(m_nOverlapLen) +
         2 * static_cast<std::size_t>(m_nBinNum);
}

void CFdFFMicArrApp::Reset() {
  if (!m_bValid) return;
  std::memset(m_pBlock.get(), 0, sizeof(float) * BlockSize());
  MakeTaperWindow(m_pWin, m_nOverlapLen, m_nFrmLen);
  CCnrProcessFrmWork::Reset();
  // Reset explicitly, because CDravelTdiPostF::Reset passes the call on only in mode 1.
  if (m_pPostF) m_pPostF->Reset();
}

void CFdFFMicArrApp::SetPostFilterMode(INT32 mode) {
  CCnrProcessFrmWork::SetPostFilterMode(mode);
  // The limits depend on the post filter's mode, so they are applied after the framework has
  // handled the change.
  if (m_pPostF) m_pPostF->ApplyRatioLimits();
}

void CFdFFMicArrApp::SetBeam(float angle, float width, float distanceCm) {
  if (!m_bValid) return;
  if (std::isfinite(angle)) m_fBeamAngle = std::fabs(angle);
  if (std::isfinite(width)) m_fBeamWidth = std::max(width, 10.0f);
  // A 32-bit setting read as a float can be anything: the distance stays in
  // the range that keeps every steering tap inside the frame.
  if (!std::isnan(distanceCm)) m_fMicDistance = std::clamp(distanceCm, kMinDistanceCm, kMaxDistanceCm);
  const float a = m_fBeamAngle, b = m_fBeamWidth;

  // In modes 0 and 1 these are the upper and lower edges of the window. Angle 0, width 20 and 10
  // cm at 16000 Hz give k of about 4.71 and bounds of +1.61 and -1.61 samples.
  float first = a + b, second = a - b;
  if (a <= 5.0f) {
    m_nBeamMode = 0;
  } else if (a < 80.0f) {
    m_nBeamMode = 1;
  } else {
    // Here the bounds swap roles: up to the first the weight is 0, from the second on it is 1,
    // with a ramp between. From a width of 90 up, the second is not above the first and the ramp
    // disappears.
    m_nBeamMode = 2;
    if (b < 90.0f) {
      first = 30.0f;
      second = 45.0f;
    } else {
      first = 0.0f;
      second = 90.0f - b;
    }
  }
  const float k = static_cast<float>(m_nFs) * m_fMicDistance / 100.0f / 340.0f;
  m_fBound1 = k * static_cast<float>(std::sin(first * kDegToRad));
  m_fBound2 = k * static_cast<float>(std::sin(second * kDegToRad));
  // A causal filter cannot model a negative delay, so microphone 2 is shifted until the lower edge
  // falls at tap 0 or later: -1.61 truncates to -1 and gives 2, leaving 0.39.
  m_nAlignDelay = m_fBound2 >= 0.0f ? 0 : 1 - static_cast<INT32>(m_fBound2);
  m_fSteerDelay = k * static_cast<float>(std::sin(a * kDegToRad));
  m_pTargetPath->SetDelay(m_nAlignDelay);

  // The target path starts as the fractional delay of the beam centre.
  const INT32 n = m_nFftLen;
  std::memset(m_pWorkRe, 0, sizeof(float) * static_cast<std::size_t>(n));
  // Linear interpolation splits the delay over two taps: angle 40 with 10 cm at 16000 Hz gives
  // about 3.02 samples, so tap 3 gets 0.98 and tap 4 gets 0.02.
  const INT32 i = static_cast<INT32>(m_fSteerDelay);
  const float f = m_fSteerDelay - static_cast<float>(i);
  const INT32 tap = i + m_nAlignDelay;
  if (tap >= 0 && tap < n) m_pWorkRe[tap] = 1.0f - f;
  if (tap + 1 >= 0 && tap + 1 < n) m_pWorkRe[tap + 1] = f;
  FftForward(m_pWorkRe, m_pWorkIm, n, m_pFftWork.get());
  m_pTargetPath->SetFilter(m_pWorkRe, m_pWorkIm, m_nBinNum);
}

// Each call moves both histories on by one hop, so it must run exactly once per block.
void CFdFFMicArrApp::Analyze(const float* mic1, const float* mic2) {
  if (!m_bValid || !mic1 || !mic2) return;
  AnalyzeOverlapFrame(m_pRe1, m_pIm1, m_pHist1, mic1, m_pWin, m_nFrmLen, m_nOverlapLen, m_pFftWork.get());
  AnalyzeOverlapFrame(m_pRe2, m_pIm2, m_pHist2, mic2, m_pWin, m_nFrmLen, m_nOverlapLen, m_pFftWork.get());
}

void CFdFFMicArrApp::UpdateBeamWeight() {
  if (!m_bValid) return;
  const float tau = m_pGcc->ProcessSpectrum(m_pRe1, m_pIm1, m_pRe2, m_pIm2);
  float w;
  if (m_nBeamMode == 2) {
    // For bounds of 2.35 and 3.33 samples, a tau of 2.84 gives a weight of 0.5. The division is
    // reached only with m_fBound1 <= tau < m_fBound2, so its divisor is above 0.
    if (tau >= m_fBound2)
      w = 1.0f;
    else if (tau >= m_fBound1)
      w = (tau - m_fBound1) / (m_fBound2 - m_fBound1);
    else
      w = 0.0f;
  } else {
    w = (m_fBound1 > tau && tau > m_fBound2) ? 1.0f : 0.0f;
  }
  m_fDelay = tau;
  m_fInBeam = w;
  // Complementary steps keep the canceller from learning the talker while the sound comes from
  // inside the beam, and the target path from learning noise outside it.
  m_pTargetPath->SetMu(w);
  m_pNoiseCanceller->SetMu(1.0f - w);
  m_fNearEndWeight = w;
}

void CFdFFMicArrApp::Synthesize(float* out, const float* re, const float* im, float* history) {
  if (!m_bValid || !out || !re || !im || !history) return;
  const std::size_t bins = static_cast<std::size_t>(m_nBinNum);
  // Copied because the synthesis works on non-const arrays, while the spectra passed in belong to
  // the beamformers.
  std::memmove(m_pWorkRe, re, sizeof(float) * bins);
  std::memmove(m_pWorkIm, im, sizeof(float) * bins);
  SynthesizeOverlapFrame(out, m_pWorkRe, m_pWorkIm, history, m_pWin, m_nFftLen, m_nOverlapLen, m_nDataLen,
                         m_pFftWork.get());
}

void CFdFFMicArrApp::ProcessFrame(float* out, float* mic1, float* mic2, float* ch2) {
  if (!m_bValid || !out || !mic1 || !mic2) return;
  Analyze(mic1, mic2);
  UpdateBeamWeight();

  CFdBeamformer& tp = *m_pTargetPath;
  CFdBeamformer& nc = *m_pNoiseCanceller;
  tp.Process(m_pRe1, m_pIm1, m_pRe2, m_pIm2, nullptr, nullptr);  // noise reference U

  // Fixed beam F = (X2 P conj(H) + X1) / (1 + |H|^2).
  for (INT32 k = 0; k < m_nBinNum; ++k) {
    const float tRe = m_pRe2[k] * tp.m_pPhaseRe[k] - m_pIm2[k] * tp.m_pPhaseIm[k];
    const float tIm = m_pRe2[k] * tp.m_pPhaseIm[k] + m_pIm2[k] * tp.m_pPhaseRe[k];
    const float hRe = tp.m_pHRe[k], hIm = tp.m_pHIm[k];
    // If the target path fits, X2 P equals H X1 and the sum is X1 (|H|^2 + 1), so dividing by the
    // norm returns X1 unchanged. The norm is at least 1 and needs no floor.
    const float fRe = tRe * hRe + tIm * hIm + m_pRe1[k];
    const float fIm = tIm * hRe - tRe * hIm + m_pIm1[k];
    const float norm = 1.0f + hRe * hRe + hIm * hIm;
    m_pBeamRe[k] = fRe / norm;
    m_pBeamIm[k] = fIm / norm;
  }

  nc.Process(tp.m_pOutRe, tp.m_pOutIm, m_pBeamRe, m_pBeamIm, nullptr, nullptr);  // beam output E

  // This path has its own overlap tail, separate from the one m_pTdiPostF keeps.
  if (!m_bPostFilter || m_nPostFilterMode == 0 || !m_pTdiPostF) {
    Synthesize(out, nc.m_pOutRe, nc.m_pOutIm, m_pOutHist);
    return;
  }
  // From mode 3 the post filter compares against the raw noise reference U; in mode 2 it gets the
  // canceller's filtered U, the part just subtracted from the beam.
  const bool noiseRef = m_nPostFilterMode >= 3;
  m_pTdiPostF->ProcessFd(out, nc.m_pOutRe, nc.m_pOutIm, noiseRef ? tp.m_pOutRe : nc.m_pFiltRe,
                         noiseRef ? tp.m_pOutIm : nc.m_pFiltIm);
}
