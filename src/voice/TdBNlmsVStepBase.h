// CTdBNlmsVStepBase: time-domain block NLMS with a variable, power-normalised step.
//
// For every sample of a block: the input x enters the history of a
// CIPPAdaptFIRWithCB of N taps, the prediction y = taps . history and the
// error e = d - y are written out; on samples whose step weight exceeds 1e-5
// and whose index in the block is a multiple of m_nAdaptInterval, every tap
// moves by g x history with
//   g = m_fMu x weight x e / max(E[x^2] + m_fErrWeight x E[e^2], m_fPowFloor2),
// where E[.] are one-pole smoothed single-sample powers (time constant N
// samples, limited to 20 .. 64 ms). A large error power (near-end speech)
// thus slows the adaptation. No latency: y[i] uses x[i].
// While the taps are all zero and the block adapts nowhere, the prediction is
// zero without running the filter (the same output, no work for a silent or
// absent reference).
// Three empty hooks let a derived class act at the start of each block, after
// each adaptation and after each sample; without an override the block runs
// without calling them. No locks; Process and Reset allocate
// nothing (the owner calls them under its module lock on the real-time thread).
#pragma once

#include "foundation/AdaptFIR.h"
#include "platform/wincompat.h"

class CTdBNlmsVStepBase {
 public:
  static constexpr INT32 kMaxTaps = 1024;

  // fs 8000, 16000 or 32000; taps floor(fs x tailMs / 1000 + 0.5) capped at
  // 1024; blocks of floor(fs x dataMs / 1000 + 0.5) samples. A refused rate
  // or length, or a failed allocation, clears m_bValid.
  CTdBNlmsVStepBase(UINT32 fs, float tailMs, float dataMs, float noiseFloor);
  // Virtual: derived cancellers may be deleted through the base.
  virtual ~CTdBNlmsVStepBase();
  CTdBNlmsVStepBase(const CTdBNlmsVStepBase&) = delete;
  CTdBNlmsVStepBase& operator=(const CTdBNlmsVStepBase&) = delete;

  // After each adaptation.
  virtual void OnAdapt() {}
  // After each sample, before the history advances.
  virtual void OnSample() {}
  // At the start of each Process, with the block's step weights and signals.
  virtual void OnBlock(float* stepWeight, const float* x, const float* d, INT32 len) {}

  // One block of len <= m_nDataLen samples: y the prediction of d from x,
  // e = d - y. e and y must not overlap x or d. An invalid object (or a refused
  // length) writes e = d and y = 0. Real-time.
  void Process(const float* x, const float* d, float* e, float* y, INT32 len);
  // clearFilter != 0 clears history and taps; then powers back to the floor,
  // the adaptation count to 0 and every step weight to 1.
  void Reset(INT32 clearFilter);
  // Adaptation interval, step (at most 0.01) and error-power weight.
  void SetStep(float mu, float errWeight, INT32 interval);
  // Every step weight of the block = w.
  void SetStepWeight(float w);
  // The first n step weights from src.
  void CopyStepWeight(const float* src, INT32 n);
  // Taps k = 0 .. n-1 = c[n-1-k] (n <= m_nTap).
  void SetCoefs(const float* c, INT32 n);

  INT32 m_bValid = 0;
  INT32 m_nTap = 0;
  INT32 m_nFs = 0;
  float m_fNoiseFloor = 1.0f;
  CIPPAdaptFIRWithCB* m_pAdf = nullptr;
  float* m_pStepWeight = nullptr;  // m_nDataLen per-sample weights; the owner writes them
  float m_fNorm = 0.0f;
  float m_fPowFloor2 = 0.0f;
  float m_fPowFloor = 0.0f;
  INT32 m_nAdaptInterval = 2;
  float m_fPowX = 0.0f;
  float m_fPowE = 0.0f;
  float m_fPowAlpha = 0.0f;
  float* m_pCoef = nullptr;  // tap k weights the sample k after the oldest of the window
  INT32 m_nDataLen = 0;
  float m_fErrWeight = 0.1f;
  float m_fMu = 0.0f;
  INT32 m_nAdaptCount = 0;
  INT32 m_nSampleCount = 0;
  INT32 m_bRecompute = 0;

 private:
  // True when a sample of the block adapts (weight above 1e-5 on the interval).
  bool AdaptsIn(INT32 len) const;
  // True when every tap is zero.
  bool TapsZero() const;
  // The block with the hooks called.
  void ProcessWithHooks(const float* x, const float* d, float* e, float* y, INT32 len);
  // The block without hooks: a skipped filter takes the block at once, frozen
  // taps give two outputs per pass, an adaptation computes the next sample's
  // output in the same pass.
  void ProcessBlock(const float* x, const float* d, float* e, float* y, INT32 len);
};
