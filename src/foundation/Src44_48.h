// CSrc44_48: streaming 48000 <-> 44100 Hz converter of up to 8 channels (fixed-ratio family).
//
// Polyphase kernels on the resampler stage's 147-phase (48000 -> 44100 Hz, 24 taps) and
// 160-phase (44100 -> 48000 Hz, 20 taps) tables; history 24 samples. Phase and position carry
// across blocks, so consecutive blocks join without a seam. With len 138, direction 0 takes
// blocks of up to 152 frames (128 at 48000 Hz give at most 118), direction 1 up to 128
// (118 at 44100 Hz give at most 129).
#pragma once

#include "foundation/SrcCommon.h"

class CSrc44_48 : public CSrcCommon {
 public:
  static constexpr std::int32_t kHistory = 24;

  CSrc44_48();
  bool Init(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]) override;
  // Real-time.
  std::int32_t Process(std::int32_t n) override;
  void Reset() override;

  std::int32_t Phase() const { return m_nPhase; }

 private:
  float* m_pOwnOut[kMaxChannels];
  float* m_pOwnOutEnd;
  std::int32_t m_nPhase;
};
