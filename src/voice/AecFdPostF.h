// CAecFdPostF: the echo canceller's residual-echo and noise post filter.
//
// The two-input post filter of CDravelFdPostFBase with the echo canceller's
// thresholds: a band counts as echo when the error's excess power is below the
// echo estimate's (ratio 1) and as near-end speech from twice that (ratio 2);
// the whole frame counts as echo when the 300 Hz - 4 kHz excess ratio is under
// 0.1; the echo part of the gain rule's noise stays between 0.2 and 4 times the
// echo estimate's excess power. In mode 1 it is a single-input noise
// suppressor. Threads and real-time rules: those of the base.
#pragma once

#include "voice/DravelFdPostFBase.h"

class CAecFdPostF : public CDravelFdPostFBase {
 public:
  CAecFdPostF(INT32 mode, INT32 fftLen, UINT32 fs, float ShfLenInMs, float noiseFloor);

  // Clamp factors lo = 1 (on) or 0.2 (off), hi = 4, clamping switched on.
  void SetClampMode(INT32 on);
  // The constructor's ratio and global thresholds again.
  void SetDefaultThresholds();
};
