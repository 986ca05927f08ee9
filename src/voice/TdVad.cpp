#include "voice/TdVad.h"

#include <cmath>

#include "foundation/NvAssert.h"

CTdVad::CTdVad(UINT32 fs, float noiseFloor) {
  NV_CHECK_TEXT(fs == 8000 || fs == 16000 || fs == 32000, "fs==8000||fs== 16000 || fs == 32000");
  if (fs == 8000) {
    m_fEnvRelease = 0.998002f;
    m_fFloorRelease = 0.992218f;
  } else {
    m_fEnvRelease = 0.999f;
    m_fFloorRelease = 0.996101f;
  }
  m_fNoiseRise = 0.999908f;
  m_fOnRatio = 2.0f;
  m_fOffRatio = 1.414f;
  m_fOffset = noiseFloor * 0.01f;
  m_fFloor = noiseFloor * 0.1f;
  m_fNoise = noiseFloor * 0.1f;
}

INT32 CTdVad::Step(float x) {
  const float a = std::fabs(x);
  m_fEnv = a >= m_fEnv ? a : m_fEnvRelease * m_fEnv + (1.0f - m_fEnvRelease) * a;
  m_fFloor = a >= m_fFloor ? a : m_fFloorRelease * m_fFloor + (1.0f - m_fFloorRelease) * a;
  m_fNoise = m_fFloor >= m_fNoise ? m_fNoiseRise * m_fNoise + (1.0f - m_fNoiseRise) * m_fFloor : m_fFloor;
  if (m_fEnv > m_fOnRatio * m_fNoise + m_fOffset) {
    m_nDecision = 1;
  } else if (m_fEnv < m_fOffRatio * m_fNoise + m_fOffset) {
    m_nDecision = 0;
  }
  if (m_fEnv > m_fLevel) m_fLevel = m_fEnv;
  return m_nDecision;
}

void CTdVad::Process(const float* x, float* flags, INT32 n) {
  m_fLevel = 0.0f;
  for (INT32 i = 0; i < n; ++i) flags[i] = static_cast<float>(Step(x[i]));
}

INT32 CTdVad::ProcessBlockActive(const float* x, INT32 n) {
  m_fLevel = 0.0f;
  INT32 active = 0;
  for (INT32 i = 0; i < n; ++i) active += Step(x[i]);
  return active > (2 * n) / 3 ? 1 : 0;
}
