/*
 * Adapts the base post filter's interference thresholds and noise clamp to whether a canceller
 * supplies the second input.
 */
#include "voice/HeadsetFdPostF.h"

CHeadsetFdPostF::CHeadsetFdPostF(INT32 mode, INT32 fftLen, UINT32 fs, float hopMs, float noiseFloor)
    : CDravelFdPostFBase(mode, fftLen, fs, hopMs, noiseFloor) {
  if (!m_bValid) return;
  // Assumes a running canceller until the owner passes its real setting, as CHeadsetApp's
  // constructor does.
  SetCancellerOn(1);
  m_bNoiseOnly = 1;
  Reset();
}

void CHeadsetFdPostF::Reset() {
  CDravelFdPostFBase::Reset();
  m_bRefNoise = 0;
}

void CHeadsetFdPostF::SetCancellerOn(INT32 on) {
  if (on) {
    SetRatioThresholdsUniform(1.0f, 4.0f);
    m_bClampInterf = 1;
    SetClampFactorsUniform(1.0f, 4.0f);
  } else {
    m_bClampInterf = 0;
    SetRatioThresholdsUniform(1.0f, 2.8f);
  }
  m_fGlobalLo = 1.0f;
  m_fGlobalHi = 4.0f;
}
