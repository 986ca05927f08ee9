// CSrc32_48: streaming 48000 <-> 32000 Hz converter (fixed-ratio family).
//
// Polyphase rows of the three-times third-band table: 48000 -> 32000 Hz two phases of 36 taps
// (scaled for unity gain at the up factor 2), 32000 -> 48000 Hz three phases of 24. History
// 36 samples.
#pragma once

#include "foundation/SrcPolyphase.h"

class CSrc32_48 : public CSrcPolyphase {
 public:
  static constexpr std::int32_t kHistory = 36;

  CSrc32_48();
  // Real-time.
  std::int32_t Process(std::int32_t n) override;

 private:
  float m_fDown[2][36];  // 48000 -> 32000 Hz
  float m_fUp[3][24];    // 32000 -> 48000 Hz
};
