/*
 * Decides sample by sample whether a signal is active by comparing a fast envelope with a slowly
 * rising noise estimate. Process writes the decision for each sample, ProcessBlockActive gives one
 * verdict per block. Both advance the same stored state, so a sample should go through only one of
 * them.
 */
#include "voice/TdVad.h"

#include <cmath>

#include "foundation/NvAssert.h"

CTdVad::CTdVad(UINT32 fs, float noiseFloor) {
  NV_CHECK_TEXT(fs == 8000 || fs == 16000 || fs == 32000, "fs==8000||fs== 16000 || fs == 32000");
  if (fs == 8000) {
    // About 500 samples of decay at 8000 Hz and 1000 at 16000 Hz, 62.5 ms in both cases. 32000 Hz
    // shares the 16000 Hz factors.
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

namespace {

// The detector's running values in registers for a block (the members are
// read once before and written once after, not around every sample).
struct VadRun {
  // Both callers initialise by position, so this order must match their lists.
  float envRelease, floorRelease, noiseRise, onRatio, offRatio, offset;
  float env, floor, noise, level;
  INT32 decision;
  // The complements of the three rates, formed once.
  float envAttack = 1.0f - envRelease, floorAttack = 1.0f - floorRelease, noiseFall = 1.0f - noiseRise;

  INT32 Step(float x) {
    const float a = std::fabs(x);
    env = a >= env ? a : envRelease * env + envAttack * a;
    floor = a >= floor ? a : floorRelease * floor + floorAttack * a;
    noise = floor >= noise ? noiseRise * noise + noiseFall * floor : floor;
    // Between the two thresholds the old decision stands, which prevents flicker: with noise 10
    // and offset 1 it switches on above 21 and off below 15.14.
    if (env > onRatio * noise + offset) {
      decision = 1;
    } else if (env < offRatio * noise + offset) {
      decision = 0;
    }
    if (env > level) level = env;
    return decision;
  }
};

}  // namespace

void CTdVad::Process(const float* x, float* flags, INT32 n) {
  VadRun r{m_fEnvRelease, m_fFloorRelease, m_fNoiseRise, m_fOnRatio, m_fOffRatio, m_fOffset,
           m_fEnv,        m_fFloor,        m_fNoise,     0.0f,       m_nDecision};
  for (INT32 i = 0; i < n; ++i) flags[i] = static_cast<float>(r.Step(x[i]));
  m_fEnv = r.env;
  m_fFloor = r.floor;
  m_fNoise = r.noise;
  m_fLevel = r.level;
  m_nDecision = r.decision;
}

INT32 CTdVad::ProcessBlockActive(const float* x, INT32 n) {
  VadRun r{m_fEnvRelease, m_fFloorRelease, m_fNoiseRise, m_fOnRatio, m_fOffRatio, m_fOffset,
           m_fEnv,        m_fFloor,        m_fNoise,     0.0f,       m_nDecision};
  INT32 active = 0;
  for (INT32 i = 0; i < n; ++i) active += r.Step(x[i]);
  m_fEnv = r.env;
  m_fFloor = r.floor;
  m_fNoise = r.noise;
  m_fLevel = r.level;
  m_nDecision = r.decision;
  // Needs more than two thirds of the samples: n = 80 gives 160 / 3 = 53, so 54 are required. An
  // empty block returns 0.
  return active > (2 * n) / 3 ? 1 : 0;
}
