// CFFMicArrFdPostF: the two-input post filter of the far-field microphone
// array (mode 3: the second input is the array's noise reference).
//
// The base's gain rule unchanged, with thresholds for a microphone pair: the
// global excess ratio between 4 and 8, the same interference-ratio
// thresholds in every octave region (4 / 8 in modes 2 and up, 1 / 2.8
// otherwise), and the gain rule's noise clamped between 2 and 4 times the
// reference's. Threads and real-time rules as for the base.
#pragma once

#include "voice/DravelFdPostFBase.h"

class CFFMicArrFdPostF : public CDravelFdPostFBase {
 public:
  // The base's arguments; any failure clears m_bValid.
  CFFMicArrFdPostF(INT32 mode, INT32 fftLen, UINT32 fs, float hopMs, float noiseFloor);

  void Reset() { CDravelFdPostFBase::Reset(); }
  // Interference-ratio thresholds from m_fGlobalLo / m_fGlobalHi (modes 2
  // and up) or 1 / 2.8, equal in every octave region.
  void ApplyRatioLimits();
  // m_fGlobalLo = low, m_fGlobalHi = high, then ApplyRatioLimits.
  void SetRatioLimits(float low, float high);
  // m_bClampInterf = on; clamp factors v (low) and 2v (high) everywhere.
  void SetNoiseBounds(INT32 on, float v);
};
