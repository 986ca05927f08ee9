// CDravelFdPostFBase: per-bin noise and interference suppression gains, one
// 32 ms analysis frame at a time, from one or two power spectra.
//
// Mode 1 (one input): the band powers of the spectrum (CPellamBQT) feed a
// minimum-statistics noise estimate (CDravelFdStatNoiseEst); a
// decision-directed a-priori SNR gives a Wiener gain, weighted by a
// speech-presence probability whose prior (the smoothed absence probability,
// capped at 0.99) follows the posterior SNR. The band gain is
// max(floor, p x max(floor, W)), expanded to bins in m_pBinGain.
// Modes 2 and 3 (two inputs): the second spectrum is an interference
// reference (echo estimate: mode 2; noise reference of a microphone pair:
// mode 3). The ratio of both inputs' power above their stationary noise gives
// a per-band and a global interference probability, which lowers the Wiener
// gain and raises the noise power of the gain rule. Derived classes set the
// threshold arrays and switches and may override the hooks.
//
// Bands below m_nStartBand (3) carry the scalar gain floor. After Reset the
// absence probability is 1, so the first frames are held at the floor while
// the estimates settle. No latency of its own (the framing belongs to
// CDravelTdiPostF). No locks; Process and Reset allocate nothing and may run
// on the real-time thread.
#pragma once

#include <memory>

#include "platform/wincompat.h"
#include "voice/DravelFdStatNoiseEst.h"
#include "voice/PellamBQT.h"

class CDravelFdPostFBase {
 public:
  // mode 1, 2 or 3; fftLen: the 32 ms frame of fs (8000, 16000 or 32000 Hz);
  // ShfLenInMs: the hop (> 8 ms). Any failure clears m_bValid.
  CDravelFdPostFBase(INT32 mode, INT32 fftLen, UINT32 fs, float ShfLenInMs, float noiseFloor);
  virtual ~CDravelFdPostFBase();
  CDravelFdPostFBase(const CDravelFdPostFBase&) = delete;
  CDravelFdPostFBase& operator=(const CDravelFdPostFBase&) = delete;

  // Called inside the speech-absence update when m_nMode >= 2, after the
  // interference probability and before it is merged with the noise-only
  // probability and smoothed.
  virtual void Hook0() {}
  // Not called by this class; for derived classes.
  virtual void Hook1() {}
  virtual void Hook2() {}
  virtual void Hook3() {}
  virtual void Hook4() {}
  // One frame: pow1 (and pow2 when m_nMode >= 2) are power spectra of
  // m_nBinNum values; extra is ignored. Afterwards m_pBinGain holds the gains.
  virtual void Process(const float* pow1, const float* pow2, const float* extra);

  // Probabilities, previous gains and SNRs back to 1, the gain rule's noise to
  // 0, both estimators restarted.
  void Reset();
  // Scalar and per-band floor: max(floor, 0.01).
  void SetGainFloor(float floor);
  // Interference-ratio thresholds per octave point (two inputs only). Floors
  // lo at 0.1 and hi at lo + 0.1 in the caller's arrays (which it thus reads
  // back), then interpolates linearly between the octave points of m_pOctBand.
  // Callers pass m_nOctNum points or more (five cover every rate).
  void SetRatioThresholds(float* lo, float* hi, INT32 n);
  // The same for the clamp factors m_pRefLo / m_pRefHi of the gain rule's noise.
  void SetClampFactors(float* lo, float* hi, INT32 n);
  // Both setters with one low and one high value in every octave region.
  void SetRatioThresholdsUniform(float lo, float hi);
  void SetClampFactorsUniform(float lo, float hi);
  // SNR in dB of input 1 over its stationary noise between loHz and hiHz (20
  // without a mode).
  float GetBandSnr(float loHz, float hiHz) const;
  // Input 1's excess power over input 2's in dB between loHz and hiHz (20
  // with one input).
  float GetBandSnr2(float loHz, float hiHz) const;

  INT32 m_bValid = 0;
  float m_fNoiseFloor = 1.0f;
  float m_fShfLenInMs = 16.0f;
  INT32 m_nMode = 1;
  INT32 m_nFftLen = 0;
  INT32 m_nBinNum = 0;
  INT32 m_nStartBand = 3;
  INT32 m_nBandNum = 0;
  INT32 m_nFs = 0;
  float m_fPowFloor2 = 0.0f;
  float m_fGainFloor = 0.1f;
  INT32 m_nOctNum = 4;
  INT32 m_pOctBand[5] = {};  // bands of 500, 1000, 2000, 4000 (and 8000) Hz
  float* m_pRatioHi = nullptr;
  float* m_pRatioLo = nullptr;
  INT32 m_bClampInterf = 0;
  float* m_pRefHi = nullptr;
  float* m_pRefLo = nullptr;
  float m_fAlphaSnr = 0.92f;
  float m_fAlphaNoise = 0.85f;
  float m_fAlphaAbsence = 0.95f;
  float m_fSnrLo = 0.8f;
  float m_fSnrHi = 2.4f;
  float* m_pNoisePow = nullptr;
  float* m_pPrevPostSnr = nullptr;
  float* m_pPrioriSnr = nullptr;
  float* m_pSpeechProb = nullptr;
  float* m_pAbsenceProb = nullptr;
  float* m_pPrevGain = nullptr;
  float* m_pBinGain = nullptr;  // result per bin
  float* m_pBandPow = nullptr;
  float* m_pBandPow2 = nullptr;
  float* m_pExcess = nullptr;
  float* m_pExcess2 = nullptr;
  float* m_pBandFloor = nullptr;
  float* m_pWork = nullptr;  // bins floats of band scratch
  float* m_pNoiseOnly = nullptr;
  float* m_pInterfProb = nullptr;
  CDravelFdStatNoiseEst* m_pNoiseEst = nullptr;
  CDravelFdStatNoiseEst* m_pNoiseEst2 = nullptr;
  CPellamBQT* m_pBqt = nullptr;
  // Views of the estimators' arrays: P1, N1, gamma1 (input 1), P2, N2 (input 2).
  const float* m_pP1 = nullptr;
  const float* m_pN1 = nullptr;
  const float* m_pSnr1 = nullptr;
  const float* m_pP2 = nullptr;
  const float* m_pN2 = nullptr;
  INT32 m_bRefNoise = 0;
  INT32 m_nBand100 = 0;
  INT32 m_nBand300 = 0;
  float m_fGlobalLo = 0.1f;
  float m_fGlobalHi = 1.41f;
  float m_fGlobalRatio = 1.0f;
  float m_fGlobalProb = 0.0f;
  INT32 m_nBand4k = 0;

 protected:
  void UpdateSpeechAbsence();
  void UpdateGlobalInterf();
  void UpdateNoise();
  void UpdatePrioriSnr();
  void UpdateGain();

 private:
  void SetOctaveTable(float* lo, float* hi, INT32 n, float* bandLo, float* bandHi);
  float RatioProb(float r) const;

  std::unique_ptr<float[]> m_pBlock;
  std::unique_ptr<float[]> m_pBlock2;
};
