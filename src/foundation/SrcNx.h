// CSrc2x, CSrc3x, CSrc4x, CSrc6x: streaming integer-factor converters (fixed-ratio family).
//
// Direction 0 keeps one output per F inputs after the low-pass (the first input of each
// group is the newest one filtered); direction 1 makes F outputs per input from the table's
// F polyphase branches, times F. Tables: 2x the half-band table, 3x the third-band table, 4x
// a 176-tap low-pass 60 dB down from 0.1385 of the higher rate, 6x a 71-tap sixth-band with
// centre tap 1/6. The input capacity is len * F (direction 0) or len / F (direction 1),
// rounded to the nearest multiple of 4.
#pragma once

#include "foundation/SrcCommon.h"

class CSrcFactor : public CSrcCommon {
 public:
  bool Init(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]) override;
  // Real-time.
  std::int32_t Process(std::int32_t n) override;
  void Reset() override;

 protected:
  CSrcFactor(std::int32_t factor, const float* table, std::int32_t taps);

 private:
  const std::int32_t m_nFactor;
  const float* const m_pTable;
  const std::int32_t m_nTaps;  // also the history kept in front of each block
};

class CSrc2x : public CSrcFactor {
 public:
  CSrc2x();
};

class CSrc3x : public CSrcFactor {
 public:
  CSrc3x();
};

class CSrc4x : public CSrcFactor {
 public:
  CSrc4x();
};

class CSrc6x : public CSrcFactor {
 public:
  CSrc6x();
};
