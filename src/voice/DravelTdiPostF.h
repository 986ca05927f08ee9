// CDravelTdiPostF: runs the frequency-domain post filter on time-domain hops.
//
// Each hop forms a 32 ms frame from the previous overlap and the new hop,
// windows it with a square-root Hann taper (MakeTaperWindow with the overlap
// as its ramp), transforms it (FftForward), lets the post filter compute one
// gain per bin from the power spectra of the primary and, in modes 2 and up,
// the reference frame, applies the gains to the primary spectrum, transforms
// back, windows again and overlap-adds. With a 16 ms hop and unit gains the
// output is the input delayed by exactly one overlap (m_nOverlapLen samples).
//
// Mode 0 copies; mode 1 builds and owns its single-input CDravelFdPostFBase;
// in modes 2 and 3 the owning app stores its derived post filter in m_pPostF
// after construction, destroys it itself and clears the pointer before this
// object goes. Without a post filter in modes 1 and up, the gains are 1.
// FFT sizes are prepared at construction. No locks; ProcessTd, ProcessFd and
// Reset allocate nothing and may run on the real-time thread.
#pragma once

#include <memory>

#include "platform/wincompat.h"
#include "voice/DravelFdPostFBase.h"

class CDravelTdiPostF {
 public:
  // fs 8000, 16000 or 32000; hopMs at least 16 (the overlap must not exceed the
  // hop); any failure clears m_bValid.
  CDravelTdiPostF(INT32 mode, UINT32 fs, float hopMs, float noiseFloor);
  ~CDravelTdiPostF();
  CDravelTdiPostF(const CDravelTdiPostF&) = delete;
  CDravelTdiPostF& operator=(const CDravelTdiPostF&) = delete;

  // Clears histories, spectra and the overlap tail; resets an own post filter.
  void Reset();
  // One hop of m_nHopLen samples; out may be in. ref is read in modes >= 2.
  void ProcessTd(float* out, const float* in, const float* ref);
  // One hop from the spectra (m_nBinNum values each, FftForward's convention)
  // of already windowed frames; re2/im2 are read in modes >= 2.
  void ProcessFd(float* out, const float* re1, const float* im1, const float* re2, const float* im2);
  // Gain floor 10^(-max(6, dB) / 20), passed on to the post filter.
  void SetNrLevel(float dB);
  // Keeps a copy of each frame's primary spectrum (allocates: not real-time).
  void SetSaveSpectrum(INT32 on);
  // Copies the primary spectrum's bins into the save arrays when they exist.
  void CopySpectrum();

  INT32 m_bValid = 0;
  INT32 m_nMode = 0;
  CDravelFdPostFBase* m_pPostF = nullptr;
  float m_fNoiseFloor = 1.0f;
  INT32 m_nFs = 0;
  INT32 m_nFrmLen = 0;
  INT32 m_nFftLen = 0;
  INT32 m_nHopLen = 0;
  INT32 m_nBinNum = 0;
  INT32 m_nOverlapLen = 0;
  float* m_pHist2 = nullptr;
  float* m_pHist1 = nullptr;
  float* m_pPow1 = nullptr;
  float* m_pPow2 = nullptr;
  float* m_pWin = nullptr;
  float* m_pGain = nullptr;  // the post filter's m_pBinGain after the last frame
  float* m_pOla = nullptr;
  float* m_pRe1 = nullptr;
  float* m_pIm1 = nullptr;
  float* m_pRe2 = nullptr;
  float* m_pIm2 = nullptr;
  float m_fGainFloor = 0.1f;
  INT32 m_bSaveSpec = 0;
  float* m_pSaveRe = nullptr;
  float* m_pSaveIm = nullptr;

 private:
  void Frame(float* re, float* im, float* hist, const float* in);
  void Synthesize(float* out);

  std::unique_ptr<float[]> m_pBlock;
  std::unique_ptr<float[]> m_pSave;
  std::unique_ptr<float[]> m_pFftWork;
};
