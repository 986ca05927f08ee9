// CGcc: time difference of arrival between two microphones by the
// generalized cross-correlation with phase transform (GCC-PHAT).
//
// One 32 ms analysis frame per call, at 8000 or 16000 Hz. The cross-spectrum
// conj(A) x B of the two microphone spectra is whitened bin by bin (divided by
// its magnitude, floored at noise floor^2 x 1e-5), kept only between 500 Hz
// and 3000 Hz (bins 16 .. 95 at both rates), transformed back into a circular
// correlation, and its largest value is refined by a parabola through the
// peak and its two neighbours. The delay is a signed number of samples:
// positive when microphone 2 carries microphone 1's signal that much later.
// Lags run from -N/2 to N/2 - 1 (-256 .. 255 at 16000 Hz).
//
// All memory is allocated at construction (and the FFT size prepared); no
// locks; ProcessSpectrum, Process, Update and Reset allocate nothing and may
// run on the real-time thread.
#pragma once

#include <memory>

#include "platform/wincompat.h"

class CGcc {
 public:
  // fs 8000 or 16000 Hz; any other rate or a failed allocation leaves
  // m_bValid 0 (the owner fails its own construction).
  CGcc(INT32 fs, float noiseFloor);
  ~CGcc() = default;
  CGcc(const CGcc&) = delete;
  CGcc& operator=(const CGcc&) = delete;

  // The delay of one frame pair from its N-point spectra (FftForward's
  // convention, windowed frames). Stored in m_fDelay and returned; 0 for an
  // invalid object.
  float ProcessSpectrum(const float* re1, const float* im1, const float* re2, const float* im2);
  // Time-domain path: len (= m_nHalfFrmLen) new samples of each microphone
  // are framed behind the previous half frame, windowed and transformed;
  // returns the delay of that frame pair. Another length returns the last
  // delay without processing.
  float Process(const float* mic1, const float* mic2, INT32 len);
  // Process without the length check and the peak search: the correlation
  // (m_pCorrRe) of the new frame pair only.
  void Update(const float* mic1, const float* mic2);
  // Zeroes every array and the input frames, rebuilds the window, switches
  // the cross-spectrum smoothing off.
  void Reset();
  // Whitened, band-limited cross-spectrum and its inverse transform into
  // m_pCorrRe (the circular correlation, N lags).
  void CrossCorrelate(const float* re1, const float* im1, const float* re2, const float* im2);
  // dst[i] = a dst[i] + (1 - a) src[i].
  static void Smooth(const float* src, float* dst, INT32 n, float a);

  INT32 m_bValid = 0;
  INT32 m_nFrmLen = 0;
  INT32 m_nHalfFrmLen = 0;
  INT32 m_nFftLen = 0;
  INT32 m_nBinNum = 0;
  INT32 m_nFs = 0;
  float m_fNoiseFloor = 1.0f;
  float m_fMagFloor = 1e-5f;  // noise floor^2 x 1e-5
  float m_fDelay = 0.0f;      // the last estimate, samples
  INT32 m_bSmooth = 0;        // cross-spectrum smoothing; off unless a caller sets it
  float m_fSmoothCoef = 0.45f;
  INT32 m_nLowBin = 0;   // first bin of the band (500 Hz)
  INT32 m_nHighBin = 0;  // one past the last bin of the band (3000 Hz)

  // Views into the work block.
  float* m_pCorrRe = nullptr;  // whitened spectrum, then the correlation
  float* m_pCorrIm = nullptr;
  float* m_pRe1 = nullptr;
  float* m_pRe2 = nullptr;
  float* m_pIm1 = nullptr;
  float* m_pIm2 = nullptr;
  float* m_pCrossRe = nullptr;
  float* m_pCrossIm = nullptr;
  float* m_pSmoothRe = nullptr;
  float* m_pSmoothIm = nullptr;
  float* m_pWin = nullptr;
  float* m_pFrame1 = nullptr;
  float* m_pFrame2 = nullptr;

 private:
  float FindPeak() const;
  void FrameAndTransform(const float* mic1, const float* mic2);

  std::unique_ptr<float[]> m_pBlock;
  std::unique_ptr<float[]> m_pFftWork;
};
