// CSrc44_48: streaming 48000 <-> 44100 Hz converter of up to 8 channels (fixed-ratio family).
//
// Polyphase kernels on the resampler stage's 147-phase (48000 -> 44100 Hz, 24 taps) and
// 160-phase (44100 -> 48000 Hz, 20 taps) tables; history 24 samples. Phase and position carry
// across blocks, so consecutive blocks join without a seam. With len 138, direction 0 takes
// blocks of up to 152 frames (128 at 48000 Hz give at most 118), direction 1 up to 128
// (118 at 44100 Hz give at most 129).
#pragma once

#include "foundation/SrcPolyphase.h"

class CSrc44_48 : public CSrcPolyphase {
 public:
  static constexpr std::int32_t kHistory = 24;

  CSrc44_48();
  // Real-time.
  std::int32_t Process(std::int32_t n) override;
};
