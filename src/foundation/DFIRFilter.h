// CDFIRFilter: sparse delay-tap FIR, y[i] = sum_k g_k * x[i - D_k], on a 0.05 s
// delay line. The block is written before the taps are read, so a stored tap
// delay d contributes the input delayed by d - n (n the block length); each
// delay lies between n and the line's capacity. In place allowed.
#pragma once

#include "foundation/DelayBuffer.h"

class CDFIRFilter : public CProUnitBase2 {
 public:
  CDFIRFilter() = default;
  ~CDFIRFilter() override;

  INT32 Update() override { return 0; }
  INT32 Prepare() override { return 0; }
  INT32 Process(const float* in, float* out, INT32 n) override;
  INT32 ProcessInPlace(float* io, INT32 n) override { return Process(io, io, n); }
  INT32 ProcessMulti(float** in, float** out, INT32 n) override;
  INT32 ProcessMultiInPlace(float** io, INT32 n) override { return ProcessMulti(io, io, n); }

  // Sets the format and frame length, makes the delay line and the scratch. 0 or -1.
  virtual INT32 Init(const WAVEFORMATEXTENSIBLE* format, INT32 frameLen);
  // Zeroes the delay line, keeping taps and allocation; -1 before Init.
  INT32 Clear() { return m_pDelay ? m_pDelay->Clear() : -1; }
  // Channel 0's taps: count gains (delays zeroed until SetTapDelays). 0 or -1.
  INT32 SetTapGains(INT32 count, const float* gains);
  // Channel 0's delays; -1 (nothing stored) when one is negative.
  INT32 SetTapDelays(const INT32* delays);
  // The same for every channel of the output format.
  INT32 SetTapGainsMulti(INT32 count, const float** gains);
  INT32 SetTapDelaysMulti(const INT32** delays);

 protected:
  INT32* m_pTapDelay[kMaxChannels] = {};
  float* m_pTapGain[kMaxChannels] = {};
  INT32 m_nTaps = 0;
  float* m_pScratch[kMaxChannels] = {};
  CDelayBuffer* m_pDelay = nullptr;

 private:
  void FreeTaps();
  bool AllocTaps(INT32 count, INT32 channels);
  void Accumulate(float* out, const float* scratch, float gain, bool first, INT32 n) const;
  INT32 m_nTapChannels = 0;
};
