// CSrcAny: streaming converter between any two rates by linear interpolation (fixed-ratio
// family). A 16.16 fixed-point accumulator walks the input; each output interpolates between
// two neighbouring inputs, the first block's first output being input 0. History 1 sample;
// blocks must stay below 32768 frames (larger ones are cut to the input capacity, itself kept
// below that).
#pragma once

#include "foundation/SrcCommon.h"

class CSrcAny : public CSrcCommon {
 public:
  CSrcAny();
  bool InitRates(std::int32_t inRate, std::int32_t outRate, std::int32_t len,
                 float* out[kMaxChannels]) override;
  // Real-time.
  std::int32_t Process(std::int32_t n) override;
  void Reset() override;

  std::int32_t Step() const { return m_nStep; }

 private:
  std::int32_t m_nInRate;
  std::int32_t m_nOutRate;
  std::int32_t m_nAcc;  // high 16 bits: signed position; low 16 bits: fraction
  std::int32_t m_nStep;
};
