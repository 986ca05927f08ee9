// CERFilter: early reflections of a two-channel send. Each channel passes a
// sparse FIR of six taps whose gains fall linearly with delay from 1.0 to 0.5;
// left and right use different reflection times (4.0 .. 13.6 ms and
// 5.0 .. 15.0 ms) so the two sides are decorrelated.
//
// Within a block of N samples the sparse filter writes the block before reading
// its taps, so a tap of d samples lags the send by d - N. A tap shorter than the
// block (low rates) is held at a lag of 0 instead of reading the far end of the
// line. With `fullDelay` every tap lags by its whole delay instead. A block
// shorter than the frame keeps the lags of a whole frame, so any split of the
// signal gives the same output.
// Only the first two channels are processed, whatever the format says.
// Not thread-safe; processing is real-time safe.
#pragma once

#include "foundation/DFIRFilter.h"

class CERFilter : public CProUnitBase2 {
 public:
  static constexpr int kTaps = 6;

  explicit CERFilter(bool fullDelay = false) : m_bFullDelay(fullDelay) {}
  ~CERFilter() override;

  INT32 Update() override { return 0; }
  INT32 Prepare() override { return 0; }
  INT32 Process(const float*, float*, INT32) override { return 0; }
  INT32 ProcessInPlace(float*, INT32) override { return 0; }
  // Channels 0 and 1 of in into channels 0 and 1 of out; returns n (0 before Init
  // or for n above the frame length). In place allowed.
  INT32 ProcessMulti(float** in, float** out, INT32 n) override;
  INT32 ProcessMultiInPlace(float** io, INT32 n) override { return ProcessMulti(io, io, n); }

  // Format (its rate sets the delays) and frame length; creates the filters on
  // the first call, re-initialises them later (clearing their lines). 0 or -1.
  // Not for the real-time thread.
  virtual INT32 Init(const WAVEFORMATEXTENSIBLE* format, UINT32 frameLen);
  // Zeroes both lines without reallocating. Real-time safe.
  void Clear();

  // The sixth right-side delay, samples.
  INT32 GetLastRightDelay() const { return m_DelayR[kTaps - 1]; }
  const INT32* GetDelays(int side) const { return side == 0 ? m_DelayL : m_DelayR; }
  const float* GetGains(int side) const { return side == 0 ? m_GainL : m_GainR; }

 protected:
  CDFIRFilter* m_pLeft = nullptr;
  CDFIRFilter* m_pRight = nullptr;
  float m_GainL[kTaps] = {};
  float m_GainR[kTaps] = {};
  INT32 m_DelayL[kTaps] = {};
  INT32 m_DelayR[kTaps] = {};

 private:
  bool m_bFullDelay;
  INT32 m_bReady = 0;
  INT32 m_StoredL[kTaps] = {};  // the sparse filters' delays for a whole frame
  INT32 m_StoredR[kTaps] = {};
  INT32 m_nBlock = 0;           // block length the sparse filters are set for
};
