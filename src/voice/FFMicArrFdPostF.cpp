#include "voice/FFMicArrFdPostF.h"

namespace {

// One low and one high value for every octave region (five cover every rate).
template <class Setter>
void SetEverywhere(Setter set, float lo, float hi) {
  float l[5] = {lo, lo, lo, lo, lo};
  float h[5] = {hi, hi, hi, hi, hi};
  set(l, h, 5);
}

}  // namespace

CFFMicArrFdPostF::CFFMicArrFdPostF(INT32 mode, INT32 fftLen, UINT32 fs, float hopMs, float noiseFloor)
    : CDravelFdPostFBase(mode, fftLen, fs, hopMs, noiseFloor) {
  if (!m_bValid) return;
  m_fGlobalLo = 4.0f;
  m_fGlobalHi = 8.0f;
  ApplyRatioLimits();
  SetNoiseBounds(1, 2.0f);
  CDravelFdPostFBase::Reset();
}

void CFFMicArrFdPostF::ApplyRatioLimits() {
  const bool pair = m_nMode >= 2;
  SetEverywhere([this](float* l, float* h, INT32 n) { SetRatioThresholds(l, h, n); }, pair ? m_fGlobalLo : 1.0f,
                pair ? m_fGlobalHi : 2.8f);
}

void CFFMicArrFdPostF::SetRatioLimits(float low, float high) {
  m_fGlobalLo = low;
  m_fGlobalHi = high;
  ApplyRatioLimits();
}

void CFFMicArrFdPostF::SetNoiseBounds(INT32 on, float v) {
  m_bClampInterf = on;
  SetEverywhere([this](float* l, float* h, INT32 n) { SetClampFactors(l, h, n); }, v, 2.0f * v);
}
