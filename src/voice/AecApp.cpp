/*
 * Removes loudspeaker echo from a microphone block, given the reference signal that was played.
 * ProcessFrame delays the reference and hands both to CancelEcho, which sets the adaptation step,
 * runs the adaptive filter on pre-emphasised signals, undoes the emphasis and then applies the
 * optional post filter and residual gain. Filter states, energy sums and gains carry over between
 * blocks, so blocks must arrive in order.
 */
#include "voice/AecApp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/VectorHelpers.h"

CAecApp::CAecApp(UINT32 fs, float tailMs, float frmMs, float dataMs, float noiseFloor)
    : CCnrProcessFrmWork(fs, 2, 2, frmMs, dataMs, noiseFloor) {
  if (!m_bValid) return;
  // Stays 0 until every allocation has succeeded, so each early return leaves an object on which
  // Reset and the delay setters do nothing.
  m_bValid = 0;
  m_pVad = new (std::nothrow) CTdVad(fs, noiseFloor);
  if (!m_pVad) return;
  m_nDelayCheckLen = 2 * static_cast<INT32>(fs);
  m_nDelayRecheck = static_cast<INT32>(fs);

  m_pNlms = new (std::nothrow) CTdBNlmsVStepBase(fs, tailMs, dataMs, noiseFloor);
  if (!m_pNlms || !m_pNlms->m_bValid || m_pNlms->m_nDataLen != m_nDataLen) return;
  m_pNlmsCoef = m_pNlms->m_pCoef;
  m_pNlms->SetStep(0.001f, 5.0f, 1);
  m_fErrWeightMax = 5.0f;

  if (m_nPostFilterMode >= 2) {
    m_pAecPostF = new (std::nothrow) CAecFdPostF(m_nPostFilterMode, m_nFrmLen, fs, dataMs, noiseFloor);
    if (!m_pAecPostF || !m_pAecPostF->m_bValid || !m_pTdiPostF) return;
    m_pTdiPostF->m_pPostF = m_pAecPostF;
    m_pAecPostF->SetGainFloor(m_pTdiPostF->m_fGainFloor);
  }

  m_pEcho = new (std::nothrow) float[2 * static_cast<std::size_t>(m_nDataLen)]();
  if (!m_pEcho) return;
  m_nRefDelay = 0;
  m_nMaxRefDelay = 0;
  if (!ReplaceRefLine(m_nDataLen)) return;

  m_fVadLevelThr = noiseFloor * 0.2f;
  m_fResGainMin = 0.1f;
  m_fResGainMax = 0.3f;
  m_fErleLoDb = 6.0f;
  m_fErleHiDb = 10.0f;
  m_fErleDb = 1.0f;
  m_fResGain = 1.0f;
  m_fRiseSlowDb = 6.0f;
  m_fRiseFastDb = 20.0f;
  const double blockSec = static_cast<double>(m_nDataLen) / static_cast<double>(fs);
  // Turns a rise in dB per second into a factor per block: 10 ms blocks at 6 dB/s give about
  // 1.0069.
  m_fRiseSlow = static_cast<float>(std::pow(10.0, blockSec * m_fRiseSlowDb / 20.0));
  m_fRiseFast = static_cast<float>(std::pow(10.0, blockSec * m_fRiseFastDb / 20.0));
  m_bGate = 0;
  m_bResidual = 0;
  m_fGateThr = noiseFloor * 0.03f;
  m_fGateGain = 0.1f;
  m_bValid = 1;
  Reset();
}

CAecApp::~CAecApp() {
  delete m_pVad;
  delete[] m_pEcho;
  delete m_pNlms;
  delete[] m_pRefLine;
  // The interface owns only a post filter it built itself.
  if (m_pTdiPostF && m_pTdiPostF->m_pPostF == m_pAecPostF) m_pTdiPostF->m_pPostF = nullptr;
  delete m_pAecPostF;
}

bool CAecApp::ReplaceRefLine(INT32 len) {
  // Allocating before freeing keeps the old line and its length in place on failure; the new line
  // starts as silence.
  float* line = new (std::nothrow) float[static_cast<std::size_t>(len)]();
  if (!line) return false;
  delete[] m_pRefLine;
  m_pRefLine = line;
  m_nRefLineLen = len;
  m_pCurRef = m_pRefLine;
  return true;
}

void CAecApp::Reset() {
  if (!m_bValid) return;
  CCnrProcessFrmWork::Reset();
  m_fRefPowSum = m_fMicPowSum = 0.0f;
  m_nPowBlocks = 0;
  m_fPowRatio = 0.4f;
  m_pNlms->Reset(1);
  m_fRefPreState = m_fMicPreState = m_fOutDeState = m_fEchoDeState = 0.0f;
  // A reference from before the reset would be cancelled against audio it never played into.
  std::memset(m_pRefLine, 0, sizeof(float) * static_cast<std::size_t>(m_nRefLineLen));
  if (m_pAecPostF) m_pAecPostF->Reset();
}

void CAecApp::SetRefDelay(INT32 d) {
  if (!m_bValid || d < 0 || d == m_nRefDelay) return;
  // A line that is long enough is cleared in place; a longer one replaces it.
  const INT32 len = d + m_nDataLen;
  if (len > m_nRefLineLen) {
    if (!ReplaceRefLine(len)) return;
  } else {
    std::memset(m_pRefLine, 0, sizeof(float) * static_cast<std::size_t>(m_nRefLineLen));
  }
  m_nRefDelay = d;
}

void CAecApp::SetMaxRefDelay(INT32 m) {
  if (!m_bValid) return;
  m = std::max(m, 0);
  // Reserving the line here lets later delays up to m be set without allocating.
  m_nMaxRefDelay = m;
  // Never shorter than the delay in force plus one block.
  if (!ReplaceRefLine(std::max(m, m_nRefDelay) + m_nDataLen)) m_bValid = 0;
}

void CAecApp::SetPostFilterMode(INT32 mode) {
  mode = std::clamp(mode, 0, 2);
  m_nPostFilterMode = mode;
  if (m_pTdiPostF) m_pTdiPostF->m_nMode = mode;
  if (m_pAecPostF) m_pAecPostF->m_nMode = mode;
}

void CAecApp::SetEchoMode(INT32 m) {
  if (!m_pNlms) return;
  if (m == 1) {
    m_pNlms->SetStep(0.002f, 0.75f, 1);
    m_fErrWeightMax = 0.75f;
  } else {
    m_pNlms->SetStep(0.001f, 5.0f, 1);
    m_fErrWeightMax = 5.0f;
  }
}

void CAecApp::ProcessFrame(float* out, float* mic, float* ref, float*) {
  const INT32 n = m_nDataLen;
  float* reference = ref;
  if (m_pRefLine && m_nRefLineLen >= m_nRefDelay + n) {
    // With a delay of 480 and blocks of 160, the newest 480 of 640 samples move to the front and
    // the new block goes behind them, so the oldest 160 are processed. The move must come before
    // the copy, which overwrites the tail.
    std::memmove(m_pRefLine, m_pRefLine + n, sizeof(float) * static_cast<std::size_t>(m_nRefDelay));
    std::memcpy(m_pRefLine + m_nRefDelay, ref, sizeof(float) * static_cast<std::size_t>(n));
    reference = m_pRefLine;
  }
  m_pCurRef = reference;
  CancelEcho(out, mic, reference, 1);
}

void CAecApp::UpdateStepSize(float* vadOut, const float* ref, const float* mic) {
  const INT32 n = m_nDataLen;
  m_pVad->Process(ref, vadOut, n);
  const float s = VecSum(vadOut, n);
  m_fNearEndWeight = s > 0.2f * static_cast<float>(n) ? 0.0f : 1.0f;
  if (2.0f * s > static_cast<float>(n)) {
    const float er = VecEnergy(ref, n);
    const float em = VecEnergy(mic, n);
    if (m_nPowBlocks <= 60) {
      m_fRefPowSum += er;
      m_fMicPowSum += em;
      ++m_nPowBlocks;
    } else {
      m_fMicPowSum = 0.9833f * m_fMicPowSum + em;
      m_fRefPowSum = 0.9833f * m_fRefPowSum + er;
      m_fPowRatio = m_fRefPowSum / std::max(m_fMicPowSum, m_fPowFloor2);
    }
  }
  // A ratio of 0.4 with a cap of 5.0 gives 2.0; a ratio of 3 is held at 5.0, and a tiny one at
  // 0.02.
  const float w = std::max(0.02f, std::min(m_fErrWeightMax, m_fErrWeightMax * m_fPowRatio));
  m_pNlms->SetStep(0.001f, w, 1);
}

void CAecApp::CancelEcho(float* out, float* mic, float* ref, INT32 postFilterOn) {
  const INT32 n = m_nDataLen;
  float* const echo = m_pEcho;
  if (m_bResidual) m_fMicPow = VecEnergy(mic, n);
  // Runs on the signals before pre-emphasis and fills the filter's step-weight buffer before the
  // filter processes the block.
  UpdateStepSize(m_pNlms->m_pStepWeight, ref, mic);
  PreEmphasis(ref, &m_fRefPreState, n);
  PreEmphasis(mic, &m_fMicPreState, n);
  m_pNlms->Process(ref, mic, out, echo, n);

  if (m_pNlms->m_nAdaptCount >= m_nDelayCheckLen) {
    if (m_pNlms->m_pAdf->DelayCheck() != 0) {
      // A nonzero check clears the later half of the taps and restarts the full wait; otherwise
      // the next check comes after half that wait.
      const INT32 half = m_pNlms->m_nTap / 2;
      std::fill(m_pNlmsCoef + half, m_pNlmsCoef + m_pNlms->m_nTap, 0.0f);
      m_pNlms->m_nAdaptCount = 0;
    } else {
      m_pNlms->m_nAdaptCount = m_nDelayRecheck;
    }
  }

  const bool postFilter = postFilterOn && m_bPostFilter && m_pTdiPostF;
  if (postFilter) DeEmphasis2(out, &m_fOutDeState, echo, &m_fEchoDeState, n);
  else DeEmphasis(out, &m_fOutDeState, n);
  // Taken after de-emphasis, to compare with the raw microphone energy, and before the post
  // filter, whose reduction is thus not counted.
  if (m_bResidual) m_fOutPow = VecEnergy(out, n);
  if (postFilter) m_pTdiPostF->ProcessTd(out, out, echo);
  if (m_bResidual) ApplyResidualGain(out, n);
}

void CAecApp::ApplyResidualGain(float* out, INT32 n) {
  // A silent microphone block has no echo loss to measure: both energies are floored.
  const float micPow = std::max(m_fMicPow, m_fPowFloor2);
  const float outPow = std::max(m_fOutPow, m_fPowFloor2);
  const float erle = std::max(0.0f, 10.0f * std::log10(micPow / outPow));
  // A better echo loss counts at once, a worse one fades in: falling from 20 dB to 0 dB gives 17
  // dB after one block.
  m_fErleDb = erle >= m_fErleDb ? erle : 0.85f * m_fErleDb + 0.15f * erle;
  // 6 dB or less gives 1 and 10 dB or more gives 0; 8 dB gives 0.5 and a target gain of 0.2.
  m_fResFrac = std::clamp((m_fErleHiDb - m_fErleDb) / (m_fErleHiDb - m_fErleLoDb), 0.0f, 1.0f);
  const float target = m_fResGainMin + (m_fResGainMax - m_fResGainMin) * m_fResFrac;
  float g;
  // The gain drops to the target at once but recovers gradually: slowly while the reference is
  // active but quiet, faster once it is inactive. At 20 dB/s the way from 0.1 to 1.0 takes about a
  // second.
  if (m_fNearEndWeight == 0.0f) {
    g = m_pVad->m_fLevel > m_fVadLevelThr ? target : std::max(target, std::min(1.0f, m_fResGain * m_fRiseSlow));
  } else {
    g = std::max(target, std::min(1.0f, m_fResGain * m_fRiseFast));
  }
  m_fResGain = g;
  VecScaleInPlace(out, g, n);
  if (m_bGate) {
    const float p = VecMax(out, n);
    // The peak rises at once but decays slowly, so a short dip after loud blocks need not close
    // the gate.
    m_fOutPeak = p >= m_fOutPeak ? p : 0.95f * m_fOutPeak + 0.05f * p;
    if (m_fOutPeak < m_fGateThr) VecScaleInPlace(out, m_fGateGain, n);
  }
}
