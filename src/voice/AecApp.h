// CAecApp: acoustic echo canceller of the capture path (one microphone, the
// far-end render reference).
//
// A CCnrProcessFrmWork with two channels (0 microphone, 1 reference) and one
// output, in 16 ms blocks. Per block: the reference is delayed by the bulk
// delay m_nRefDelay; both signals are pre-emphasised (1 - 0.95 z^-1); a 16 ms
// block NLMS (CTdBNlmsVStepBase) predicts the echo from the reference and
// adapts only where a VAD on the reference finds the far end active, its
// error-power weight following the long-term reference-to-microphone power
// ratio; every 2 x Fs adaptations a delay check clears the newer half of the
// taps when the echo sits in the older half; the error is de-emphasised; the
// post filter CAecFdPostF suppresses residual echo and noise against the
// de-emphasised echo estimate; optionally an ERLE-driven residual gain and a
// noise gate follow.
// Latency: one block in the framework plus one overlap in the post-filter
// interface (32 ms with 16 ms blocks at 32 ms frames).
// Double talk: adaptation only where the far end is active, slowed by the
// error-power term; the post filter keeps bands where the error exceeds twice
// the echo estimate; the residual gain drops only while the far end is loud.
// No locks: the owning module calls every operation under its lock. Process,
// ProcessFrame and Reset allocate nothing (real-time); the delay setters
// allocate.
#pragma once

#include "platform/wincompat.h"
#include "voice/AecFdPostF.h"
#include "voice/CnrProcessFrmWork.h"
#include "voice/TdBNlmsVStepBase.h"
#include "voice/TdVad.h"

class CAecApp : public CCnrProcessFrmWork {
 public:
  // fs 8000, 16000 or 32000; every owner passes (16000 or 32000, 16, 32, 16,
  // 1.0). Any failure clears m_bValid.
  CAecApp(UINT32 fs, float tailMs, float frmMs, float dataMs, float noiseFloor);
  ~CAecApp();

  // n samples of microphone and reference in, n samples out one block (plus
  // the post filter's overlap) later; out may be mic. Returns the blocks
  // completed. Real-time.
  INT32 Process(INT32 n, float* out, const float* mic, const float* ref, const float* extra) {
    return CCnrProcessFrmWork::Process(n, out, mic, ref, extra);
  }
  // One block: the delayed reference, then CancelEcho. Real-time.
  void ProcessFrame(float* out, float* mic, float* ref, float* extra) override;

  // Framework, double-talk state, filter taps, emphasis states, the reference
  // line and the post filter cleared. Real-time (in place).
  void Reset();
  // Bulk reference delay in samples: d >= 0 and changed clears the line, first
  // lengthening it to d + one block when shorter (a failed allocation keeps the
  // old line and delay).
  void SetRefDelay(INT32 d);
  // Capacity of the reference line beyond one block; the line is replaced by a
  // cleared one of at least one block plus max(m, the current delay) samples.
  // A failed allocation clears m_bValid.
  void SetMaxRefDelay(INT32 m);
  // Post-filter mode, at most 2: 0 passes the block through the interface, 1
  // single-input noise suppression, 2 residual echo and noise.
  void SetPostFilterMode(INT32 mode);
  // Echo modes the system does not select: 1 step 0.002 with error weight 0.75,
  // otherwise step 0.001 with 5.0.
  void SetEchoMode(INT32 m);

  CTdVad* m_pVad = nullptr;
  CTdBNlmsVStepBase* m_pNlms = nullptr;
  float* m_pNlmsCoef = nullptr;
  INT32 m_nDelayCheckLen = 0;
  INT32 m_nDelayRecheck = 0;
  float m_fRefPowSum = 0.0f;
  float m_fMicPowSum = 0.0f;
  INT32 m_nPowBlocks = 0;
  float m_fPowRatio = 0.4f;
  float m_fErrWeightMax = 5.0f;
  float m_fRefPreState = 0.0f;
  float m_fMicPreState = 0.0f;
  float m_fOutDeState = 0.0f;
  float m_fEchoDeState = 0.0f;
  float* m_pEcho = nullptr;  // echo estimate of the block, then a block of reference
  INT32 m_nRefDelay = 0;
  float* m_pCurRef = nullptr;
  float* m_pRefLine = nullptr;  // m_nRefLineLen samples, at least m_nRefDelay + m_nDataLen
  INT32 m_nMaxRefDelay = 0;
  INT32 m_bResidual = 0;
  float m_fVadLevelThr = 0.0f;
  float m_fResGainMin = 0.1f;
  float m_fResGainMax = 0.3f;
  float m_fResFrac = 0.0f;
  float m_fErleLoDb = 6.0f;
  float m_fErleHiDb = 10.0f;
  float m_fMicPow = 0.0f;
  float m_fOutPow = 0.0f;
  float m_fErleDb = 1.0f;
  float m_fOutPeak = 0.0f;
  float m_fResGain = 1.0f;
  float m_fRiseSlowDb = 6.0f;
  float m_fRiseFastDb = 20.0f;
  float m_fRiseSlow = 1.0f;
  float m_fRiseFast = 1.0f;
  INT32 m_bGate = 0;
  float m_fGateThr = 0.0f;
  float m_fGateGain = 0.1f;
  INT32 m_nRefLineLen = 0;

 private:
  // The block steps after the reference is chosen; postFilterOn 0 skips the post filter.
  void CancelEcho(float* out, float* mic, float* ref, INT32 postFilterOn);
  // VAD decisions into the step weights, near-end weight, power ratio, error weight.
  void UpdateStepSize(float* vadOut, const float* ref, const float* mic);
  // Residual gain and noise gate on the output block.
  void ApplyResidualGain(float* out, INT32 n);
  // A cleared reference line of len samples in place of the current one; false when out of memory.
  bool ReplaceRefLine(INT32 len);

  CAecFdPostF* m_pAecPostF = nullptr;
};
