// CIPPAdaptFIRWithCB: sample-by-sample adaptive FIR of the echo canceller.
//
// The newest N reference samples form a contiguous window over a linear history
// of 4N floats; sliding moves a pointer, and only when the window reaches the
// wrap limit (every 3N - 5 samples) are its N + 1 samples copied back to the
// start. w[k] multiplies window[k]; window[N-1] is the newest sample.
// Per-sample cycle: Push -> Output -> (Adapt [-> Output]) -> Advance; an
// adaptation followed by the next sample's Advance, Push and Output may be
// done in one pass (AdaptAdvanceOutput), and a run of samples the filter does
// not read may be stored and slid over at once (PushAdvance).
// Nothing is allocated after construction. A non-finite output (from
// non-finite input) clears the filter, coefficients included.
#pragma once

#include <cmath>

#include "foundation/AdaptFIRKernels.h"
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
  // Output() without the virtual call, for the per-sample loops of the owner.
  float OutputNow() { return Checked(m_pKernels->dot(m_pWindow, m_pCoefs, m_nTaps)); }
  // w += g * window; returns the last output (not recomputed).
  float Adapt(float g);
  // After Push: Adapt(g), Advance, Push(next) and the new Output, in one pass
  // over the taps with the same result.
  float AdaptAdvanceOutput(float g, float next) {
    // The write position is window[N]: the fused kernel reads the next window
    // from there, and a rewind copies it along with the rest of the window.
    *m_pWrite = next;
    const float y = m_pKernels->axpyDot(m_pWindow, g, m_pCoefs, m_nTaps);
    Advance(nullptr);
    *m_pWrite++ = next;
    return Checked(y);
  }
  // A filter that does not adapt: Push(x0), Output, Advance, Push(x1), Output,
  // in one pass over the taps with the same results (the caller advances after).
  void PushOutputPair(float x0, float x1, float* y0, float* y1) {
    // The second sample goes to window[N], which a rewind copies along.
    m_pWrite[0] = x0;
    m_pWrite[1] = x1;
    ++m_pWrite;
    float r0, r1;
    m_pKernels->dot2(m_pWindow, m_pCoefs, m_nTaps, &r0, &r1);
    *y0 = Checked(r0);
    Advance(nullptr);
    *m_pWrite++ = x1;
    // After a clear the second window is no longer the one summed.
    *y1 = std::isfinite(r0) ? Checked(r1) : OutputNow();
  }
  // An NLMS block adapting on every sample (nvafir::NlmsRun), or frozen
  // (NlmsFrozen), on this filter through the vector kernel set; false, and
  // nothing done, without one. The history fields of s are this filter's.
  bool RunNlms(nvafir::NlmsBlock& s, bool frozen);
  // Reports the oldest window sample, then slides the window by one.
  float* Advance(float* oldest) {
    if (oldest) *oldest = m_pWindow[0];
    ++m_pWindow;
    if (m_pWindow >= m_pWrapLimit) Rewind();
    return m_pWindow;
  }
  float* AdvanceWindow() { return Advance(nullptr); }
  // Push then Advance for each of n samples, with no output in between.
  void PushAdvance(const float* x, INT32 n);
  float* GetCoefs() { return m_pCoefs; }
  const float* GetWindow() const { return m_pWindow; }
  // Pointers to their start, whole block zeroed.
  void Reset();
  // -1 when the older half of the taps holds more than half the magnitude of the newer half.
  INT32 DelayCheck();
  INT32 GetTaps() const { return m_nTaps; }

 private:
  // Copies the window that just slid past the wrap limit back to the start.
  void Rewind();
  // The output check of Output(): a non-finite value clears the filter.
  float Checked(float y) {
    m_fLastOutput = y;
    return std::isfinite(y) ? y : ClearNonFinite();
  }
  // Clears the block (window and write positions kept); returns 0.
  float ClearNonFinite();

  const nvafir::Kernels* m_pKernels = &nvafir::ActiveKernels();

  float* m_pBlock = nullptr;
  float* m_pCoefs = nullptr;
  float* m_pWrite = nullptr;
  float* m_pWindow = nullptr;
  float* m_pTemp = nullptr;
  float* m_pWrapLimit = nullptr;
  INT32 m_nTaps = 0;
  float m_fLastOutput = 0.0f;
};
