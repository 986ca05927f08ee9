/*
 * Configures the base post filter for a microphone pair: the constructor and setters choose limits
 * and hand them to the base, which does the filtering.
 */
#include "voice/FFMicArrFdPostF.h"

CFFMicArrFdPostF::CFFMicArrFdPostF(INT32 mode, INT32 fftLen, UINT32 fs, float hopMs, float noiseFloor)
    : CDravelFdPostFBase(mode, fftLen, fs, hopMs, noiseFloor) {
  if (!m_bValid) return;
  m_fGlobalLo = 4.0f;
  m_fGlobalHi = 8.0f;
  ApplyRatioLimits();
  SetNoiseBounds(1, 2.0f);
  CDravelFdPostFBase::Reset();
}

// The mode is read at each call, so a mode change needs another call to take effect here.
void CFFMicArrFdPostF::ApplyRatioLimits() {
  if (m_nMode >= 2)
    SetRatioThresholdsUniform(m_fGlobalLo, m_fGlobalHi);
  else
    SetRatioThresholdsUniform(1.0f, 2.8f);
}

void CFFMicArrFdPostF::SetRatioLimits(float low, float high) {
  m_fGlobalLo = low;
  m_fGlobalHi = high;
  ApplyRatioLimits();
}

void CFFMicArrFdPostF::SetNoiseBounds(INT32 on, float v) {
  m_bClampInterf = on;
  SetClampFactorsUniform(v, 2.0f * v);
}
