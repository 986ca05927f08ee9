/*
 * Estimates how many samples one microphone signal lags the other by finding the peak of a
 * whitened cross-correlation. Time-domain input passes through FrameAndTransform, ready-made
 * spectra enter through ProcessSpectrum, and both routes meet in CrossCorrelate, whose result
 * FindPeak reads from m_pCorrRe. The two routes share the correlation, smoothing and delay state
 * of the object. The array pointers are usable only once the constructor has set m_bValid.
 */
#include "voice/Gcc.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/ComplexFFTMan.h"
#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"

namespace {

// Nine arrays of n and four of bins, matching the slices the constructor cuts: at 16000 Hz, 9 *
// 512 + 4 * 257 = 5636 floats.
std::size_t WorkBlockSize(INT32 n, INT32 bins) {
  return 9 * static_cast<std::size_t>(n) + 4 * static_cast<std::size_t>(bins);
}

}  // namespace

CGcc::CGcc(INT32 fs, float noiseFloor) {
  m_nFs = fs;
  m_fNoiseFloor = noiseFloor;
  if (!NV_CHECK_TEXT(m_nFs == 16000 || m_nFs == 8000, "m_nFs ==16000 || m_nFs ==8000")) return;
  m_nFrmLen = static_cast<INT32>(static_cast<float>(m_nFs) * 32.0f / 1000.0f + 0.5f);
  m_nHalfFrmLen = m_nFrmLen / 2;
  m_nFftLen = m_nFrmLen;
  m_nBinNum = m_nFrmLen / 2 + 1;

  const std::size_t n = static_cast<std::size_t>(m_nFrmLen);
  const std::size_t bins = static_cast<std::size_t>(m_nBinNum);
  m_pBlock.reset(new (std::nothrow) float[WorkBlockSize(m_nFrmLen, m_nBinNum)]());
  m_pFftWork.reset(new (std::nothrow) float[2 * n]());
  if (!m_pBlock || !m_pFftWork || FftPrepare(m_nFftLen) != 0) return;
  float* p = m_pBlock.get();
  m_pCorrRe = p; p += n;
  m_pCorrIm = p; p += n;
  m_pRe1 = p; p += n;
  m_pRe2 = p; p += n;
  m_pIm1 = p; p += n;
  m_pIm2 = p; p += n;
  m_pCrossRe = p; p += bins;
  m_pCrossIm = p; p += bins;
  m_pSmoothRe = p; p += bins;
  m_pSmoothIm = p; p += bins;
  m_pWin = p; p += n;
  m_pFrame1 = p; p += n;
  m_pFrame2 = p;
  // Reset returns early on an invalid object, so the flag goes up first.
  m_bValid = 1;
  Reset();
}

void CGcc::Reset() {
  if (!m_bValid) return;
  m_fMagFloor = m_fNoiseFloor * m_fNoiseFloor * 1e-5f;
  std::memset(m_pBlock.get(), 0, sizeof(float) * WorkBlockSize(m_nFrmLen, m_nBinNum));
  // The memset has just wiped the window too, so it must be rebuilt afterwards.
  MakeTaperWindow(m_pWin, m_nFrmLen / 2, m_nFrmLen);
  m_bSmooth = 0;
  m_fSmoothCoef = 0.45f;
  m_fDelay = 0.0f;
  m_nLowBin = static_cast<INT32>(static_cast<double>(m_nFrmLen) * 500.0 / m_nFs + 0.5);
  m_nHighBin = static_cast<INT32>(static_cast<double>(m_nFrmLen) * 3000.0 / m_nFs + 0.5);
}

void CGcc::Smooth(const float* src, float* dst, INT32 n, float a) {
  for (INT32 i = 0; i < n; ++i) dst[i] = a * dst[i] + (1.0f - a) * src[i];
}

void CGcc::CrossCorrelate(const float* re1, const float* im1, const float* re2, const float* im2) {
  const INT32 n = m_nFftLen, half = n / 2, lo = m_nLowBin, hi = m_nHighBin;
  for (INT32 k = lo; k < hi; ++k) {
    m_pCrossRe[k] = re1[k] * re2[k] + im1[k] * im2[k];
    m_pCrossIm[k] = re1[k] * im2[k] - im1[k] * re2[k];
  }
  const float* cRe = m_pCrossRe;
  const float* cIm = m_pCrossIm;
  if (m_bSmooth) {
    Smooth(m_pCrossRe + lo, m_pSmoothRe + lo, hi - lo, m_fSmoothCoef);
    Smooth(m_pCrossIm + lo, m_pSmoothIm + lo, hi - lo, m_fSmoothCoef);
    cRe = m_pSmoothRe;
    cIm = m_pSmoothIm;
  }
  for (INT32 k = 0; k < lo; ++k) m_pCorrRe[k] = m_pCorrIm[k] = 0.0f;
  for (INT32 k = lo; k < hi; ++k) {
    // Squaring in double keeps tiny bins from underflowing to zero; the floor below then stops
    // near-silent bins from being raised to unit magnitude.
    double m = std::sqrt(static_cast<double>(cRe[k]) * cRe[k] + static_cast<double>(cIm[k]) * cIm[k]);
    if (m < m_fMagFloor) m = m_fMagFloor;
    m_pCorrRe[k] = static_cast<float>(cRe[k] / m);
    m_pCorrIm[k] = static_cast<float>(cIm[k] / m);
  }
  for (INT32 k = hi; k <= half; ++k) m_pCorrRe[k] = m_pCorrIm[k] = 0.0f;
  // Conjugate mirroring above N/2 makes the inverse transform real, so m_pCorrRe alone carries the
  // correlation.
  for (INT32 k = half + 1; k < n; ++k) {
    m_pCorrRe[k] = m_pCorrRe[n - k];
    m_pCorrIm[k] = -m_pCorrIm[n - k];
  }
  FftInverse(m_pCorrRe, m_pCorrIm, n, m_pFftWork.get());
}

// Equal maxima keep the smallest index. With N = 512, index 510 means lag -2, and the neighbours
// wrap round because the correlation is circular. Neighbours 0.6 and 0.8 around a peak of 1.0 give
// den = -0.6 and an offset of about +0.17; a nearly flat top returns the whole lag instead of
// dividing by almost zero.
float CGcc::FindPeak() const {
  const INT32 n = m_nFftLen;
  const float* r = m_pCorrRe;
  INT32 i = 0;
  for (INT32 k = 1; k < n; ++k)
    if (r[k] > r[i]) i = k;
  const float d = static_cast<float>(i < n / 2 ? i : i - n);
  const float left = r[i == 0 ? n - 1 : i - 1];
  const float right = r[i == n - 1 ? 0 : i + 1];
  const float den = left + right - 2.0f * r[i];
  if (den >= -1e-5f && den <= 1e-5f) return d;
  return d + 0.5f * (left - right) / den;
}

float CGcc::ProcessSpectrum(const float* re1, const float* im1, const float* re2, const float* im2) {
  if (!m_bValid || !re1 || !im1 || !re2 || !im2) return 0.0f;
  CrossCorrelate(re1, im1, re2, im2);
  m_fDelay = FindPeak();
  return m_fDelay;
}

void CGcc::FrameAndTransform(const float* mic1, const float* mic2) {
  const INT32 n = m_nFrmLen, half = m_nHalfFrmLen;
  std::memcpy(m_pFrame1 + (n - half), mic1, sizeof(float) * half);
  std::memcpy(m_pFrame2 + (n - half), mic2, sizeof(float) * half);
  VecMul(m_pFrame1, m_pWin, m_pRe1, n);
  VecMul(m_pFrame2, m_pWin, m_pRe2, n);
  FftForward(m_pRe1, m_pIm1, n, m_pFftWork.get());
  FftForward(m_pRe2, m_pIm2, n, m_pFftWork.get());
  CrossCorrelate(m_pRe1, m_pIm1, m_pRe2, m_pIm2);
  // The new half becomes the old half of the next frame, giving 50 % overlap.
  std::memmove(m_pFrame1, m_pFrame1 + (n - half), sizeof(float) * (n - half));
  std::memmove(m_pFrame2, m_pFrame2 + (n - half), sizeof(float) * (n - half));
}

void CGcc::Update(const float* mic1, const float* mic2) {
  if (!m_bValid || !mic1 || !mic2) return;
  FrameAndTransform(mic1, mic2);
}

float CGcc::Process(const float* mic1, const float* mic2, INT32 len) {
  if (!m_bValid || !mic1 || !mic2) return m_fDelay;
  // FrameAndTransform copies exactly half a frame, so a shorter buffer would be read past its end.
  if (!NV_CHECK_TEXT(len == m_nHalfFrmLen, "len == m_nHalfFrmLen")) return m_fDelay;
  FrameAndTransform(mic1, mic2);
  m_fDelay = FindPeak();
  return m_fDelay;
}
