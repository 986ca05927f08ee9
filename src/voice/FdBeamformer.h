// CFdBeamformer: frequency-domain block adaptive filter with a constrained
// (finite) impulse response and a per-bin normalised step, the two adaptive
// stages of the far-field microphone array.
//
// Per frame, on N-point spectra in FftForward's convention (bins N/2 + 1):
//   E = Y P - X H     (P: a pure delay of d samples on the desired input)
// then, when the step weight mu is above 0,
//   H += mu s E conj(X) / max(Px + c Pe, floor)
// with Px, Pe the recursively smoothed powers of X and E, and the impulse
// response of H cut to its first d + L taps (an inverse and a forward
// transform). The floor is noise floor^2 x 1e-5, or, with the adaptive floor,
// 1 % of the tracked peak of Px within [that, 0.1 x noise floor^2].
//
// All memory is allocated at construction (and the FFT size prepared); no
// locks; Process and Reset allocate nothing and may run on the real-time
// thread.
#pragma once

#include <memory>

#include "platform/wincompat.h"

class CFdBeamformer {
 public:
  // L taps kept (L <= N), N a power of two of the FFT cache; a failed
  // allocation or bad sizes leave m_bValid 0.
  CFdBeamformer(INT32 fs, INT32 L, INT32 N, float noiseFloor);
  ~CFdBeamformer() = default;
  CFdBeamformer(const CFdBeamformer&) = delete;
  CFdBeamformer& operator=(const CFdBeamformer&) = delete;

  // Step scale s, power smoothing a, error weight c.
  void SetParams(float s, float a, float c);
  // Delay of the desired input, samples (0 .. N - L; others are clamped):
  // the delay-phase array becomes e^(j 2 pi k d / N).
  void SetDelay(INT32 d);
  void SetMu(float mu) { m_fMu = mu; }
  // Copies n (<= bins) values into the filter.
  void SetFilter(const float* re, const float* im, INT32 n);
  // One frame: reference X, desired Y (bins values each); the error goes to
  // outRe/outIm, or to m_pOutRe/m_pOutIm when they are null. X H stays in
  // m_pFiltRe/m_pFiltIm.
  void Process(const float* xRe, const float* xIm, const float* yRe, const float* yIm, float* outRe,
               float* outIm);
  // Zeroes the filter, powers and spectra, restarts the power tracking; keeps
  // the delay and its phase.
  void Reset();

  INT32 m_bValid = 0;
  INT32 m_nFs = 0;
  INT32 m_nFilterLen = 0;
  INT32 m_nFftLen = 0;
  INT32 m_bFirstFrame = 1;
  INT32 m_nBinNum = 0;
  float m_fAlpha = 0.0f;    // power smoothing a
  float m_fErrWeight = 0.0f;  // c
  float m_fPowFloor = 0.0f;
  float m_fNoiseFloor = 1.0f;
  float m_fMu = 0.0f;
  float m_fStepScale = 0.0f;
  INT32 m_nDelay = 0;
  INT32 m_bAdaptiveFloor = 0;
  float m_fPeakPow = 0.0f;

  // Views into the work block.
  float* m_pHRe = nullptr;  // filter (N values; the first bins carry it)
  float* m_pHIm = nullptr;
  float* m_pOutRe = nullptr;
  float* m_pOutIm = nullptr;
  float* m_pFiltRe = nullptr;  // X H of the last frame
  float* m_pFiltIm = nullptr;
  float* m_pWorkRe = nullptr;
  float* m_pWorkIm = nullptr;
  float* m_pPx = nullptr;
  float* m_pPe = nullptr;
  float* m_pStep = nullptr;
  float* m_pPhaseRe = nullptr;  // the delay phase
  float* m_pPhaseIm = nullptr;

 private:
  std::size_t BlockSize() const;
  void Constrain();

  std::unique_ptr<float[]> m_pBlock;
  std::unique_ptr<float[]> m_pFftWork;
};
