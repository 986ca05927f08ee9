/*
 * Scales audio by a gain that is stepped once per frame from the envelope of the scaled signal. A
 * stage closes a loop: the samples take the current gain, the follower measures them, and the
 * frame's envelope peak moves the gain that applies from the next frame on. It runs either on
 * whole frames or on spans of free length, and both ways share the gain and the follower state.
 * The two-stage wrapper hands its calls down and answers with gain 1 when construction failed.
 */
#include "voice/AgcBase.h"

#include <cmath>
#include <new>

namespace {

// Amplitude decibels: -1 dB gives 0.891 and -7 dB gives 0.447, the two default thresholds at scale
// 1.
float DbToLin(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// 0 under lo, 1 above hi, linear between.
float Ramp(float x, float hi, float lo) {
  if (x >= hi) return 1.0f;
  if (x <= lo) return 0.0f;
  return (x - lo) / (hi - lo);
}

}  // namespace

CAgcCore::CAgcCore(UINT32 fs, INT32 nCh, float frameMs, float scale) {
  m_bValid = 1;
  m_nCh = nCh;
  m_fFrameMs = frameMs;
  m_nFrameLen = static_cast<INT32>(std::lround(static_cast<double>(fs) * frameMs / 1000.0));
  m_fScale = scale;
  const double rate = fs ? static_cast<double>(fs) : 1.0;
  // One-pole coefficients per sample for 10 ms and 1 ms; at 16000 Hz they are exp(-1/160) = 0.9938
  // and exp(-1/16) = 0.9394.
  m_fRelease = static_cast<float>(std::exp(-1000.0 / (10.0 * rate)));
  m_fAttack = static_cast<float>(std::exp(-1000.0 / rate));
  m_bRaise = 0;
  m_fHighThr = DbToLin(m_fTargetDb) * m_fScale;
  m_fLowThr = DbToLin(m_fTargetDb - m_fThrGapDb) * m_fScale;
  Reset();
}

void CAgcCore::SetParams(INT32 mode, float targetDb, float decayRate, float minGainDb, float maxGainDb,
                         float scale) {
  m_nMode = mode;
  m_fUpStep = kUpStep;
  m_fThrGapDb = 6.0f;
  m_fTargetDb = targetDb;
  m_fScale = scale;
  m_fDecayRate = decayRate;
  m_fHighThr = DbToLin(targetDb) * scale;
  m_fLowThr = DbToLin(static_cast<double>(targetDb) - m_fThrGapDb) * scale;
  m_fMinGain = DbToLin(minGainDb);
  m_fMaxGain = DbToLin(maxGainDb);
  // Only the gain restarts here; the envelope and a partly filled span carry on under the new
  // thresholds.
  m_fGain = mode != 0 ? m_fMaxGain : 1.0f;
}

void CAgcCore::Reset() {
  m_fEnv = 0.0f;
  m_fPeak = 0.0f;
  m_nSpanPos = 0;
  m_fSpanPeak = 0.0f;
  m_fSpanInPeak = 0.0f;
  m_fPrevInPeak = 0.0f;
  m_fSpeechWeight = 0.0f;
  m_fGain = m_nMode != 0 ? m_fMaxGain : 1.0f;
  m_fUpStep = kUpStep;
  m_fDecayRate = 0.95f;
}

void CAgcCore::SetWeight(float w) { m_fSpeechWeight = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w); }

void CAgcCore::SetGainSteps(float up, float down) {
  m_fUpStep = up;
  m_fDecayRate = down;
}

void CAgcCore::Process(float* frame) {
  const INT32 n = m_nFrameLen;
  if (!frame || n <= 0) return;
  if (m_nCh != 0) {
    if (m_nMode != 0) {
      for (INT32 i = 0; i < n; ++i) frame[i] *= m_fGain;
    } else {
      // The decay comes before the scaling, so a gain of 1.04 at rate 0.95 becomes 0.988, is set
      // to 1 and leaves this frame alone.
      m_fGain *= m_fDecayRate;
      if (m_fGain > 1.0f) {
        for (INT32 i = 0; i < n; ++i) frame[i] *= m_fGain;
      } else {
        m_fGain = 1.0f;
      }
    }
  }
  float env = m_fEnv, peak = 0.0f;
  for (INT32 i = 0; i < n; ++i) {
    const float a = std::fabs(frame[i]);
    // At 16000 Hz a single sample of 1.0 lifts an envelope at rest only to 0.06, so a lone click
    // hardly moves the gain.
    env = a > env ? m_fAttack * env + (1.0f - m_fAttack) * a : m_fRelease * env + (1.0f - m_fRelease) * a;
    peak = env > peak ? env : peak;
  }
  // A non-finite sample must not freeze the follower for good.
  m_fEnv = std::isfinite(env) ? env : 0.0f;
  m_fPeak = std::isfinite(peak) ? peak : 0.0f;
  if (m_nMode != 0) {
    float factor = 1.0f;
    // Between the two thresholds the factor stays 1 and the gain holds. Above the high one a gain
    // of 4 at decay 0.95 becomes 3.8 for the next frame.
    if (m_fPeak > m_fHighThr) factor = m_fDecayRate;
    if (m_fLowThr > m_fPeak && m_bRaise != 0) factor = m_fUpStep;
    m_fGain *= factor;
    if (m_fGain > m_fMaxGain)
      m_fGain = m_fMaxGain;
    else if (m_fGain < m_fMinGain)
      m_fGain = m_fMinGain;
  }
}

// Keeps two gains apart: m_fGain is the one the step rule moves, and applied is what the samples
// get, equal to m_fGain or lower when the bound is active.
void CAgcCore::ProcessSpan(float* x, float* linked, INT32 n) {
  if (!x || n <= 0 || m_nFrameLen <= 0) return;
  if (m_nMode == 0) {
    // The stage is off: a gain above 1 relaxes per frame as in Process, the
    // samples are left alone at 1.
    for (INT32 i = 0; i < n; ++i) {
      // With the mode off the step falls on the first sample of a frame, so the gain is constant
      // over the frame even when a call ends inside it.
      if (m_nSpanPos == 0) {
        m_fGain *= m_fDecayRate;
        if (m_fGain < 1.0f) m_fGain = 1.0f;
      }
      if (m_fGain > 1.0f) {
        x[i] *= m_fGain;
        if (linked) linked[i] *= m_fGain;
      }
      if (++m_nSpanPos >= m_nFrameLen) m_nSpanPos = 0;
    }
    return;
  }
  const float thr = m_fHighThr;
  float env = m_fEnv, peak = m_fSpanPeak, inPeak = m_fSpanInPeak;
  // Rebuilt from the two saved peaks, so a call that starts in mid-frame goes on with the same
  // bound.
  float hold = inPeak > m_fPrevInPeak ? inPeak : m_fPrevInPeak;
  // At scale 1 the threshold is 0.891: a hold of 0.5 at gain 4 would give 2.0, so applied becomes
  // 1.78. A hold of 0 fails the comparison and is never divided by.
  float applied = hold * m_fGain > thr ? thr / hold : m_fGain;
  for (INT32 i = 0; i < n; ++i) {
    float a = std::fabs(x[i]);
    if (linked) {
      const float b = std::fabs(linked[i]);
      // The louder channel sets the bound for both, which keeps their level ratio.
      if (b > a) a = b;
    }
    // A new largest magnitude lowers the bound before this sample is scaled.
    if (a > hold) {
      hold = a;
      if (hold * m_fGain > thr) applied = thr / hold;
    }
    if (a > inPeak) inPeak = a;
    // The follower sees the driving samples at the stage's gain.
    const float d = std::fabs(x[i]) * m_fGain;
    // d takes m_fGain and not applied: the bounded output stops at the threshold, so measuring it
    // would hide the excess that has to bring the gain down.
    env = d > env ? m_fAttack * env + (1.0f - m_fAttack) * d : m_fRelease * env + (1.0f - m_fRelease) * d;
    peak = env > peak ? env : peak;
    x[i] *= applied;
    if (linked) linked[i] *= applied;
    if (++m_nSpanPos < m_nFrameLen) continue;

    // End of a frame: the step of Process, the bound's memory moves on.
    m_nSpanPos = 0;
    if (!std::isfinite(env)) env = 0.0f;
    m_fPeak = std::isfinite(peak) ? peak : 0.0f;
    if (m_fPeak > m_fHighThr) m_fGain *= m_fDecayRate;
    if (m_fLowThr > m_fPeak && m_bRaise != 0) m_fGain *= m_fUpStep;
    if (m_fGain > m_fMaxGain)
      m_fGain = m_fMaxGain;
    else if (m_fGain < m_fMinGain)
      m_fGain = m_fMinGain;
    peak = 0.0f;
    m_fPrevInPeak = std::isfinite(inPeak) ? inPeak : 0.0f;
    inPeak = 0.0f;
    hold = m_fPrevInPeak;
    // Inside a call applied can rise only here, once the louder frame has dropped out of the
    // two-frame memory or the gain has been raised.
    applied = hold * m_fGain > thr ? thr / hold : m_fGain;
  }
  m_fEnv = std::isfinite(env) ? env : 0.0f;
  // The unfinished frame's peaks are saved, so the next call completes the frame as if there had
  // been no cut.
  m_fSpanPeak = std::isfinite(peak) ? peak : 0.0f;
  m_fSpanInPeak = std::isfinite(inPeak) ? inPeak : 0.0f;
}

CAgcBase::CAgcBase(UINT32 fs, float frameMs, float scale) {
  m_fScale = scale;
  m_pCore1 = new (std::nothrow) CAgcCore(fs, 1, frameMs, scale);
  if (!m_pCore1 || !m_pCore1->m_bValid) return;
  m_pCore2 = new (std::nothrow) CAgcCore(fs, 1, frameMs, scale);
  if (!m_pCore2 || !m_pCore2->m_bValid) return;
  // Must precede Reset, which does nothing while m_bValid is clear.
  m_bValid = 1;
  Reset();
}

CAgcBase::~CAgcBase() {
  delete m_pCore2;
  delete m_pCore1;
}

void CAgcBase::SetParams(INT32 modeFirst, INT32 modeSecond, float decayRate, float minGainDb, float maxGainDb) {
  if (!m_bValid) return;
  m_pCore1->SetParams(modeFirst, -1.0f, decayRate, minGainDb, maxGainDb, m_fScale);
  m_pCore2->SetParams(modeSecond, -1.0f, decayRate, minGainDb, maxGainDb, m_fScale);
}

void CAgcBase::SetFrameLen(INT32 n) {
  if (m_bValid) m_pCore1->SetFrameLen(n);
}

float CAgcBase::Process(float* frame) {
  if (!m_bValid) return 1.0f;
  m_pCore1->SetWeight(m_fSpeechWeight);
  m_pCore1->Process(frame);
  m_fGain1 = m_pCore1->GetGain();
  return m_fGain1;
}

float CAgcBase::ProcessSpan(float* x, float* linked, INT32 n) {
  if (!m_bValid) return 1.0f;
  m_pCore1->SetWeight(m_fSpeechWeight);
  m_pCore1->ProcessSpan(x, linked, n);
  m_fGain1 = m_pCore1->GetGain();
  return m_fGain1;
}

float CAgcBase::ProcessWeighted(float* frame) {
  if (!m_bValid) return 1.0f;
  m_pCore2->SetWeight(m_fSpeechWeight);
  m_pCore2->Process(frame);
  m_fGain2 = m_pCore2->GetGain();
  return m_fGain2;
}

float CAgcBase::GetWeightedGain() const { return m_bValid ? m_pCore2->GetGain() : 1.0f; }

void CAgcBase::Reset() {
  if (!m_bValid) return;
  m_pCore1->Reset();
  m_pCore2->Reset();
  m_fSnrThr[0] = 9.0f;
  m_fSnrThr[1] = 3.0f;
  m_fSnrThr[2] = 10.0f;
  m_fSnrThr[3] = 6.0f;
}

void CAgcBase::SetSpeechWeight(float g, float snrA, float snrB) {
  // The factors multiply, so one low ratio is enough to close the weight: snrA 6 and snrB 8 with g
  // = 1 give 0.5 x 1 x 0.5 = 0.25.
  m_fSpeechWeight = Ramp(snrA, m_fSnrThr[0], m_fSnrThr[1]) * g * Ramp(snrB, m_fSnrThr[2], m_fSnrThr[3]);
}
