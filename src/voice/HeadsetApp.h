// CHeadsetApp: dual-microphone headset noise canceller on the voice frame
// framework. Microphone 1 sits near the mouth (primary), microphone 2 farther
// away (secondary).
//
// Per block of D samples, with the canceller on:
//  1. both microphones pass a 500 Hz .. 2 kHz elliptic band-pass; the smoothed
//     band-energy ratio r of primary over secondary says how much the talker
//     dominates, and maps through two thresholds to the speech-path weight;
//  2. on pre-emphasised signals (1 - 0.95 z^-1), the speech-path canceller
//     (2 ms block NLMS, taps held to +-0.2) predicts the secondary from the
//     primary while the talker dominates; its error is a noise reference
//     without the talker;
//  3. the noise canceller (8 ms NLMS) predicts the primary, delayed by a
//     quarter of its length, from that reference and subtracts it, adapting
//     only while the reference is within 6 dB of the delayed primary;
//  4. output and reference are de-emphasised and the post filter
//     (CHeadsetFdPostF) suppresses what remains, with the reference as its
//     second input.
// With the canceller off the post filter gets the two microphones. Latency:
// one block of the framework, q samples of the primary delay and one overlap
// of the post filter's synthesis.
//
// No locks: the owning module serialises every call. ProcessFrame allocates
// nothing (real-time).
#pragma once

#include "foundation/IIRFilter.h"
#include "voice/CnrProcessFrmWork.h"
#include "voice/HeadsetFdPostF.h"
#include "voice/TdBNlmsVStepBase.h"

class CHeadsetApp : public CCnrProcessFrmWork {
 public:
  // fs 8000, 16000 or 32000 (the band filters' rates); cancellerOn 0 leaves
  // out every stage but the post filter. Any failure clears m_bValid.
  CHeadsetApp(INT32 fs, INT32 cancellerOn, float frmMs, float dataMs, float noiseFloor);
  ~CHeadsetApp() override;

  // One block: mic1, mic2 (pre-filtered), D samples out. Real-time.
  void ProcessFrame(float* out, float* mic1, float* mic2, float* ch2) override;
  // Requested mode m, then its ratio thresholds.
  void SetMode(INT32 m);
  // Thresholds (upper, lower) of the speech-path weight: (12, 6) for m = 0,
  // (2.51, 2) for m = 2, (4, 2) otherwise.
  void SetRatioMode(INT32 m);
  // Values of 2 or more become 3; stored in the framework, the post-filter
  // interface and the post filter.
  void SetPostFilterMode(INT32 m);
  // The framework's reset, then the cancellers' state (the speech path keeps
  // its taps) and the post filter's.
  void Reset();
  // y = x - 0.95 x[-1] into out (out may be in).
  static void PreEmphasis(float* out, const float* in, float* state, INT32 n);
  // y = x + 0.95 y[-1] into out (out may be in).
  static void DeEmphasis(float* out, const float* in, float* state, INT32 n);
  // The speech path on one block: noise reference and filter output; the
  // taps are clamped to +-0.2 after any adaptation.
  void RunSpeechPath(const float* primary, const float* secondary, float* noiseRef, float* filterOut, INT32 n);

  INT32 m_bCanceller = 0;
  float* m_pNcOut = nullptr;       // D: noise canceller's output
  float* m_pDelayed = nullptr;     // D: the primary delayed by q
  float* m_pFilterOut = nullptr;   // D: predictions of both cancellers
  float* m_pNoiseRef = nullptr;    // D
  float* m_pPrimaryHist = nullptr; // q
  float* m_pPrimary = nullptr;     // D: pre-emphasised, later the de-emphasised output
  float* m_pSecondary = nullptr;   // D: pre-emphasised, later the de-emphasised reference
  float m_fPreState[2] = {};       // primary, secondary
  float m_fDeState[2] = {};        // output, noise reference
  float m_fSpeechWeight = 0.0f;
  float m_fUpper = 4.0f;
  float m_fLower = 2.0f;
  float m_fDelayedEnergy = 0.0f;   // SD
  float m_fRefEnergy = 0.0f;       // SN
  float m_fBandEnergy1 = 0.0f;     // S1
  float m_fBandEnergy2 = 0.0f;     // S2
  float m_fRatio = 0.0f;           // r = S1 / S2
  CIIRFilter* m_pBand1 = nullptr;
  CIIRFilter* m_pBand2 = nullptr;
  float* m_pBand1Out = nullptr;    // D
  float* m_pBand2Out = nullptr;    // D
  INT32 m_nClampPeriod = 1;
  INT32 m_nSecondaryDelay = 0;
  CTdBNlmsVStepBase* m_pSpeechPath = nullptr;
  INT32 m_nRatioMode = 1;
  INT32 m_bWeightEnable = 1;
  INT32 m_nPrimaryDelay = 0;       // q: the noise canceller's taps / 4
  CTdBNlmsVStepBase* m_pNoiseCanceller = nullptr;
  INT32 m_nMode = 1;
  CHeadsetFdPostF* m_pPostF = nullptr;  // installed in m_pTdiPostF, owned here

 private:
  void ClearState();

  float* m_pWork = nullptr;  // the D-sized arrays and the delay histories
  std::size_t m_nWork = 0;
};
