// CTdVad: sample-by-sample energy voice-activity detector.
//
// A peak envelope of |x| (instant attack, slow release) is compared with a
// noise level that follows a fast floor tracker downwards at once and upwards
// only slowly (time constant about 10 900 samples, 0.68 s at 16 kHz). The
// decision switches on when the envelope exceeds 2 x noise + offset and off
// when it falls below 1.414 x noise + offset; between the two it holds. No
// latency. No locks, no allocation: the owner calls it on the real-time
// thread under its module lock. The state starts at the constructor values;
// there is no reset.
#pragma once

#include <cstdint>

#include "platform/wincompat.h"

class CTdVad {
 public:
  // fs 8000, 16000 or 32000 (any other rate is reported and takes the
  // 16000 Hz coefficients).
  CTdVad(UINT32 fs, float noiseFloor);

  // Per-sample decisions as 0.0 or 1.0; m_fLevel becomes the block's largest envelope.
  void Process(const float* x, float* flags, INT32 n);
  // The same update without per-sample output: 1 when more than trunc(2n/3) samples were active.
  INT32 ProcessBlockActive(const float* x, INT32 n);

  INT32 m_bValid = 1;
  float m_fEnvRelease = 0.999f;
  float m_fFloorRelease = 0.996101f;
  float m_fNoiseRise = 0.999908f;
  float m_fOnRatio = 2.0f;
  float m_fOffRatio = 1.414f;
  float m_fOffset = 0.0f;
  float m_fEnv = 0.0f;
  float m_fFloor = 0.0f;
  float m_fNoise = 0.0f;
  float m_fLevel = 0.0f;
  INT32 m_nDecision = 0;
};
