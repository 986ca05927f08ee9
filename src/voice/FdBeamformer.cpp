/*
 * Predicts the delayed desired input from the reference through an adaptive filter and returns the
 * prediction error. Process filters first, then smooths the powers, and last steps the filter
 * along the error and has Constrain shorten its response, so a frame's output comes from the
 * filter as the previous frame left it. SetDelay must run before the first Process, because the
 * phase arrays start as zeros and would cancel the desired input.
 */
#include "voice/FdBeamformer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/ComplexFFTMan.h"
#include "foundation/NvAssert.h"

CFdBeamformer::CFdBeamformer(INT32 fs, INT32 L, INT32 N, float noiseFloor) {
  m_nFs = fs;
  m_nFilterLen = L;
  m_nFftLen = N;
  m_nBinNum = N / 2 + 1;
  m_fNoiseFloor = noiseFloor;
  m_fPowFloor = noiseFloor * noiseFloor * 1e-5f;
  m_fPeakPow = m_fPowFloor;
  // L <= N also keeps the upper limit N - L of the clamp in SetDelay from going negative.
  if (!NV_CHECK(N >= 8 && L >= 1 && L <= N)) return;
  m_pBlock.reset(new (std::nothrow) float[BlockSize()]());
  m_pFftWork.reset(new (std::nothrow) float[2 * static_cast<std::size_t>(N)]());
  if (!m_pBlock || !m_pFftWork || FftPrepare(N) != 0) return;
  const std::size_t n = static_cast<std::size_t>(N), bins = static_cast<std::size_t>(m_nBinNum);
  float* p = m_pBlock.get();
  // The filter arrays are N long, not just the bins, because Constrain transforms them in place.
  m_pHRe = p; p += n;
  m_pHIm = p; p += n;
  m_pOutRe = p; p += bins;
  m_pOutIm = p; p += bins;
  m_pFiltRe = p; p += bins;
  m_pFiltIm = p; p += bins;
  m_pWorkRe = p; p += bins;
  m_pWorkIm = p; p += bins;
  m_pPx = p; p += bins;
  m_pPe = p; p += bins;
  m_pStep = p; p += bins;
  m_pPhaseRe = p; p += bins;
  m_pPhaseIm = p;
  m_bValid = 1;
}

std::size_t CFdBeamformer::BlockSize() const {
  return 2 * static_cast<std::size_t>(m_nFftLen) + 11 * static_cast<std::size_t>(m_nBinNum);
}

void CFdBeamformer::SetParams(float s, float a, float c) {
  m_fStepScale = s;
  m_fAlpha = a;
  m_fErrWeight = c;
}

void CFdBeamformer::SetDelay(INT32 d) {
  if (!m_bValid) return;
  // The constraint keeps taps 0 .. d + L - 1 of an N-point response.
  m_nDelay = std::clamp(d, 0, m_nFftLen - m_nFilterLen);
  const INT32 last = m_nBinNum - 1;
  for (INT32 k = 0; k < m_nBinNum; ++k) {
    // Since last is N / 2, this equals 2 pi k d / N: with N = 512, d = 16 and k = 8 it is pi / 2,
    // a phase of (0, 1).
    const float theta = static_cast<float>(m_nDelay) * 6.2831855f * 0.5f * static_cast<float>(k) /
                        static_cast<float>(last);
    m_pPhaseRe[k] = static_cast<float>(std::cos(static_cast<double>(theta)));
    m_pPhaseIm[k] = static_cast<float>(std::sin(static_cast<double>(theta)));
  }
}

void CFdBeamformer::SetFilter(const float* re, const float* im, INT32 n) {
  if (!m_bValid || !re || !im) return;
  n = std::clamp(n, 0, m_nBinNum);
  std::memcpy(m_pHRe, re, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(m_pHIm, im, sizeof(float) * static_cast<std::size_t>(n));
}

void CFdBeamformer::Reset() {
  if (!m_bValid) return;
  std::memset(m_pBlock.get(), 0, sizeof(float) * BlockSize());
  m_fPeakPow = m_fPowFloor;
  m_bFirstFrame = 1;
  // The clearing above wiped the phase arrays too, so they are computed again from the kept delay.
  SetDelay(m_nDelay);
}

void CFdBeamformer::Constrain() {
  const INT32 n = m_nFftLen;
  // Rebuilds the upper half as the conjugate mirror that a real impulse response needs; with N =
  // 512, bin 257 takes bin 255.
  for (INT32 k = m_nBinNum; k < n; ++k) {
    m_pHRe[k] = m_pHRe[n - k];
    m_pHIm[k] = -m_pHIm[n - k];
  }
  FftInverse(m_pHRe, m_pHIm, n, m_pFftWork.get());
  // With d = 16, L = 256 and N = 512, taps 272 to 511 are cleared; without this the per-bin
  // updates could spread the response over the whole frame.
  for (INT32 t = m_nDelay + m_nFilterLen; t < n; ++t) m_pHRe[t] = 0.0f;
  FftForward(m_pHRe, m_pHIm, n, m_pFftWork.get());
}

// The output may use the arrays of Y, as each bin is read before it is written, but not those of
// X, which is read again for the powers and the update.
void CFdBeamformer::Process(const float* xRe, const float* xIm, const float* yRe, const float* yIm, float* outRe,
                            float* outIm) {
  if (!m_bValid || !xRe || !xIm || !yRe || !yIm) return;
  if (!outRe || !outIm) {
    outRe = m_pOutRe;
    outIm = m_pOutIm;
  }
  const INT32 bins = m_nBinNum;
  for (INT32 k = 0; k < bins; ++k) {
    const float zRe = yRe[k] * m_pPhaseRe[k] - yIm[k] * m_pPhaseIm[k];
    const float zIm = yRe[k] * m_pPhaseIm[k] + yIm[k] * m_pPhaseRe[k];
    m_pFiltRe[k] = xRe[k] * m_pHRe[k] - xIm[k] * m_pHIm[k];
    m_pFiltIm[k] = xRe[k] * m_pHIm[k] + xIm[k] * m_pHRe[k];
    outRe[k] = zRe - m_pFiltRe[k];
    outIm[k] = zIm - m_pFiltIm[k];
  }

  float frameMax = 0.0f;
  // The first frame sets the powers directly; smoothing up from zero would make them too small and
  // the first steps too large.
  if (m_bFirstFrame) {
    for (INT32 k = 0; k < bins; ++k) {
      m_pPx[k] = xRe[k] * xRe[k] + xIm[k] * xIm[k];
      m_pPe[k] = outRe[k] * outRe[k] + outIm[k] * outIm[k];
      frameMax = std::max(frameMax, m_pPx[k]);
    }
    m_bFirstFrame = 0;
    m_fPeakPow = frameMax;
  } else {
    const float a = m_fAlpha, b = 1.0f - m_fAlpha;
    for (INT32 k = 0; k < bins; ++k) {
      m_pPx[k] = a * m_pPx[k] + b * (xRe[k] * xRe[k] + xIm[k] * xIm[k]);
      m_pPe[k] = a * m_pPe[k] + b * (outRe[k] * outRe[k] + outIm[k] * outIm[k]);
      frameMax = std::max(frameMax, m_pPx[k]);
    }
  }

  float floor = m_fPowFloor;
  if (m_bAdaptiveFloor) {
    float m = frameMax;
    // The peak rises at once but closes only 1 % of the gap per frame when falling: from 100 with
    // a silent frame it goes to 99.
    if (m <= m_fPeakPow) m = 0.99f * m_fPeakPow + 0.01f * m;
    m_fPeakPow = m;
    floor = std::min(std::max(0.01f * m_fPeakPow, m_fPowFloor), 0.1f * m_fNoiseFloor * m_fNoiseFloor);
  }
  // Returns only after the powers and the peak are updated, so adaptation can resume later with
  // current values.
  if (m_fMu <= 0.0f) return;

  const float g = m_fMu * m_fStepScale;
  for (INT32 k = 0; k < bins; ++k) {
    // The error weight slows the step while the error is large: with Px = 1, Pe = 0.25 and c = 16,
    // q is 5 rather than 1. The floor bounds the step in near-silent bins.
    const float q = std::max(m_pPx[k] + m_fErrWeight * m_pPe[k], floor);
    m_pStep[k] = g / q;
    m_pHRe[k] += m_pStep[k] * (outRe[k] * xRe[k] + outIm[k] * xIm[k]);
    m_pHIm[k] += m_pStep[k] * (outIm[k] * xRe[k] - outRe[k] * xIm[k]);
  }
  Constrain();
}
