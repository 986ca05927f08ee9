/*
 * Puts the echo canceller's ratio, whole-frame and clamp limits on top of the base post filter,
 * then resets it.
 */
#include "voice/AecFdPostF.h"

CAecFdPostF::CAecFdPostF(INT32 mode, INT32 fftLen, UINT32 fs, float ShfLenInMs, float noiseFloor)
    : CDravelFdPostFBase(mode, fftLen, fs, ShfLenInMs, noiseFloor) {
  // No limits are set on a base that failed to construct; m_bValid stays clear.
  if (!m_bValid) return;
  SetDefaultThresholds();
  SetClampMode(0);
  Reset();
}

void CAecFdPostF::SetDefaultThresholds() {
  float lo[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float hi[5] = {2.0f, 2.0f, 2.0f, 2.0f, 2.0f};
  SetRatioThresholds(lo, hi, 5);
  m_fGlobalLo = 0.1f;
  m_fGlobalHi = 1.41f;
}

void CAecFdPostF::SetClampMode(INT32 on) {
  const float l = on ? 1.0f : 0.2f;
  float lo[5] = {l, l, l, l, l};
  float hi[5] = {4.0f, 4.0f, 4.0f, 4.0f, 4.0f};
  SetClampFactors(lo, hi, 5);
  m_bClampInterf = 1;
}
