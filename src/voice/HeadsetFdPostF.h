// CHeadsetFdPostF: the two-input post filter of the headset noise canceller
// (mode 3: the second input is the canceller's noise reference).
//
// The base's gain rule with headset thresholds: the interference ratio
// between 1 and 4 in every octave region while the canceller runs (1 / 2.8
// without it, when the reference is the raw second microphone), the global
// excess ratio between 1 and 4, and the gain rule's noise clamped between 1
// and 4 times the reference's while the canceller runs. Threads and
// real-time rules as for the base.
#pragma once

#include "voice/DravelFdPostFBase.h"

class CHeadsetFdPostF : public CDravelFdPostFBase {
 public:
  // The base's arguments; any failure clears m_bValid.
  CHeadsetFdPostF(INT32 mode, INT32 fftLen, UINT32 fs, float hopMs, float noiseFloor);

  // The base's reset; the reference is not taken as noise.
  void Reset();
  // Thresholds and clamping for a canceller that is on or off.
  void SetCancellerOn(INT32 on);

  // The canceller's noise-only decision of the last block (1 at construction).
  INT32 m_bNoiseOnly = 1;
};
