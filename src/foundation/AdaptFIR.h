// CIPPAdaptFIRWithCB: sample-by-sample adaptive FIR of the echo canceller.
//
// The newest N reference samples form a contiguous window over a linear history
// of 4N floats; sliding moves a pointer, and only when the window reaches the
// wrap limit (every 3N - 5 samples) are its N + 1 samples copied back to the
// start. w[k] multiplies window[k]; window[N-1] is the newest sample.
// Per-sample cycle: Push -> Output -> (Adapt [-> Output]) -> Advance.
// Nothing is allocated after construction. A non-finite output (from
// non-finite input) clears the filter, coefficients included.
#pragma once

#include "foundation/ProUnitBase.h"

class CIPPAdaptFIRWithCB : public CProUnitBase {
 public:
  explicit CIPPAdaptFIRWithCB(INT32 taps);
  ~CIPPAdaptFIRWithCB() override;

  INT32 Update() override { return 0; }
  INT32 Process(const float*, float*, INT32) override { return 0; }
  INT32 ProcessInPlace(float*, INT32) override { return 0; }
  INT32 ProcessMulti(float**, float**, INT32) override { return 0; }
  INT32 ProcessMultiInPlace(float**, INT32) override { return 0; }

  // Stores the next reference sample.
  void Push(float x) { *m_pWrite++ = x; }
  // The filter output for the current window (products and sum in double).
  virtual float Output();
  // w += g * window; returns the last output (not recomputed).
  float Adapt(float g);
  // Reports the oldest window sample, then slides the window by one.
  float* Advance(float* oldest);
  float* AdvanceWindow() { return Advance(nullptr); }
  float* GetCoefs() { return m_pCoefs; }
  const float* GetWindow() const { return m_pWindow; }
  // Pointers to their start, whole block zeroed.
  void Reset();
  // -1 when the older half of the taps holds more than half the magnitude of the newer half.
  INT32 DelayCheck();
  INT32 GetTaps() const { return m_nTaps; }

 private:
  float* m_pBlock = nullptr;
  float* m_pCoefs = nullptr;
  float* m_pWrite = nullptr;
  float* m_pWindow = nullptr;
  float* m_pTemp = nullptr;
  float* m_pWrapLimit = nullptr;
  INT32 m_nTaps = 0;
  float m_fLastOutput = 0.0f;
};
