// CFdFFMicArrApp: far-field two-microphone array, a frequency-domain
// generalized sidelobe canceller on the voice frame framework.
//
// Per block of D samples (32 ms frames, 16 ms hop at 16000 Hz): both
// microphones are windowed (square-root Hann) and transformed; GCC-PHAT
// (CGcc) measures their delay tau, which against the delay window of the beam
// gives the in-beam weight w (0 .. 1). The target-path estimator (4 ms
// CFdBeamformer, adapting with weight w) learns microphone 2 from microphone
// 1: its error U is a noise reference without the talker, its filter H gives
// the distortionless fixed beam F = (X2 P conj(H) + X1) / (1 + |H|^2). The
// noise canceller (16 ms CFdBeamformer, delay 16, adapting with 1 - w)
// removes from F what correlates with U. Its output E and U go to the
// two-input post filter (CFFMicArrFdPostF), whose result is resynthesised.
// Latency: one block of the framework, one overlap of the synthesis and 16
// samples of the noise canceller.
//
// The microphone distance is held to 1 .. 50 cm so that every steering index
// stays inside the frame. No locks: the owning module serialises Process,
// SetBeam and the level setter. ProcessFrame allocates nothing (real-time).
#pragma once

#include <memory>

#include "voice/CnrProcessFrmWork.h"
#include "voice/FFMicArrFdPostF.h"
#include "voice/FdBeamformer.h"
#include "voice/Gcc.h"

class CFdFFMicArrApp : public CCnrProcessFrmWork {
 public:
  // fs 8000 or 16000 Hz (the estimator's rates); any failure clears m_bValid.
  CFdFFMicArrApp(INT32 fs, float frmMs, float dataMs, float noiseFloor);
  ~CFdFFMicArrApp() override;

  // One block: mic1, mic2 (pre-filtered), D samples out. Real-time.
  void ProcessFrame(float* out, float* mic1, float* mic2, float* ch2) override;
  // Beam centre |angle| (<= 5 broadside, >= 80 endfire, else steered), width
  // (at least 10), microphone distance in centimetres (held to 1 .. 50; a
  // non-finite width or distance keeps the previous one). Re-initialises the
  // target-path filter and its delay; the noise canceller keeps its filter.
  void SetBeam(float angle, float width, float distanceCm);
  // Steps 1 and 2 of a block: framing and transforms of both microphones.
  void Analyze(const float* mic1, const float* mic2);
  // Delay estimate, in-beam weight and step weights of the current spectra.
  void UpdateBeamWeight();
  // Overlap-add synthesis of a spectrum of m_nBinNum bins into D samples.
  void Synthesize(float* out, const float* re, const float* im, float* history);
  // Zeroes the arrays and histories, rebuilds the window, resets the
  // framework and the post filter.
  void Reset();
  // The framework's mode, then the post filter's ratio limits again.
  void SetPostFilterMode(INT32 mode);

  CGcc* m_pGcc = nullptr;
  float m_fBound1 = 0.0f;  // first delay bound, samples
  float m_fBound2 = 0.0f;  // second delay bound, samples
  INT32 m_nBeamMode = 0;   // 0 broadside, 1 steered, 2 endfire
  float m_fMicDistance = 10.0f;
  float m_fBeamAngle = 0.0f;
  float m_fBeamWidth = 20.0f;
  INT32 m_nAlignDelay = 0;    // delay of microphone 2 in the target path
  float m_fSteerDelay = 0.0f;  // expected delay of the beam centre
  float m_fDelay = 0.0f;       // tau of the last block
  float m_fInBeam = 0.0f;      // w of the last block

  float* m_pBeamRe = nullptr;  // fixed beam F (bins)
  float* m_pBeamIm = nullptr;
  float* m_pWin = nullptr;
  float* m_pRe1 = nullptr;
  float* m_pIm1 = nullptr;
  float* m_pRe2 = nullptr;
  float* m_pIm2 = nullptr;
  float* m_pHist1 = nullptr;
  float* m_pHist2 = nullptr;
  float* m_pOutHist = nullptr;
  float* m_pWorkRe = nullptr;
  float* m_pWorkIm = nullptr;
  INT32 m_n4ms = 0;
  INT32 m_n16ms = 0;
  CFdBeamformer* m_pTargetPath = nullptr;
  CFdBeamformer* m_pNoiseCanceller = nullptr;
  CFFMicArrFdPostF* m_pPostF = nullptr;  // installed in m_pTdiPostF, owned here

 private:
  std::size_t BlockSize() const;

  std::unique_ptr<float[]> m_pBlock;
  std::unique_ptr<float[]> m_pFftWork;
};
