/*
 * Filters a stream hop by hop: ProcessTd transforms samples, ProcessFd takes ready spectra, and
 * outside mode 0 both leave the primary spectrum and its powers in the same arrays and finish in
 * Synthesize. That step asks the post filter for gains, scales the spectrum in place and
 * overlap-adds it into one shared tail, so calls must follow the stream in order, one per hop.
 */
#include "voice/DravelTdiPostF.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/ComplexFFTMan.h"
#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"

CDravelTdiPostF::CDravelTdiPostF(INT32 mode, UINT32 fs, float hopMs, float noiseFloor) {
  m_fNoiseFloor = noiseFloor;
  m_nFs = static_cast<INT32>(fs);
  m_nMode = mode;
  if (!NV_CHECK_TEXT(m_nFs == 8000 || m_nFs == 16000 || m_nFs == 32000, "Fs==8000||Fs==16000||Fs==32000"))
    return;
  // At 16000 Hz with a 16 ms hop the frame is 512 samples, the hop 256, the overlap 256 and the
  // bins 257.
  m_nFrmLen = m_nFs * 32 / 1000;
  m_nFftLen = m_nFrmLen;
  m_nHopLen = static_cast<INT32>(static_cast<float>(m_nFs) * hopMs / 1000.0f);
  m_nBinNum = m_nFrmLen / 2 + 1;
  m_nOverlapLen = m_nFrmLen - m_nHopLen;
  // Each hop writes one overlap of overlap-added samples into its output.
  if (!NV_CHECK(m_nOverlapLen >= 1 && m_nHopLen >= m_nOverlapLen)) return;

  if (mode == 1) {
    m_pPostF = new (std::nothrow) CDravelFdPostFBase(1, m_nFrmLen, fs, hopMs, noiseFloor);
    if (!m_pPostF || !m_pPostF->m_bValid) return;
  }
  const std::size_t frame = static_cast<std::size_t>(m_nFrmLen);
  const std::size_t bins = static_cast<std::size_t>(m_nBinNum);
  const std::size_t ov = static_cast<std::size_t>(m_nOverlapLen);
  // The sum counts the window and two re/im pairs, two power arrays, and two histories plus the
  // overlap tail. Reset repeats it, so a new slice must be added in both places.
  m_pBlock.reset(new (std::nothrow) float[5 * frame + 2 * bins + 3 * ov]());
  m_pFftWork.reset(new (std::nothrow) float[2 * frame]());
  if (!m_pBlock || !m_pFftWork || FftPrepare(m_nFrmLen) != 0) return;
  float* p = m_pBlock.get();
  m_pHist2 = p; p += ov;
  m_pHist1 = p; p += ov;
  m_pPow1 = p; p += bins;
  m_pPow2 = p; p += bins;
  m_pWin = p; p += frame;
  m_pOla = p; p += ov;
  m_pRe1 = p; p += frame;
  m_pIm1 = p; p += frame;
  m_pRe2 = p; p += frame;
  m_pIm2 = p;
  // Set before Reset, which returns at once while the flag is 0 and would leave the window
  // unbuilt.
  m_bValid = 1;
  Reset();
}

// Deletes whatever filter the pointer holds, whatever the mode, so one still lent by an app would
// be destroyed twice.
CDravelTdiPostF::~CDravelTdiPostF() { delete m_pPostF; }

void CDravelTdiPostF::Reset() {
  if (!m_bValid) return;
  const std::size_t frame = static_cast<std::size_t>(m_nFrmLen);
  const std::size_t bins = static_cast<std::size_t>(m_nBinNum);
  const std::size_t ov = static_cast<std::size_t>(m_nOverlapLen);
  std::memset(m_pBlock.get(), 0, sizeof(float) * (5 * frame + 2 * bins + 3 * ov));
  // The window lies inside the block just cleared, so it has to be rebuilt before the next frame.
  MakeTaperWindow(m_pWin, m_nOverlapLen, m_nFrmLen);
  if (m_nMode == 1 && m_pPostF) m_pPostF->Reset();
}

void CDravelTdiPostF::Frame(float* re, float* im, float* hist, const float* in) {
  AnalyzeOverlapFrame(re, im, hist, in, m_pWin, m_nFrmLen, m_nOverlapLen, m_pFftWork.get());
}

void CDravelTdiPostF::Synthesize(float* out) {
  const INT32 bins = m_nBinNum;
  if (m_pPostF) {
    m_pPostF->Process(m_pPow1, m_pPow2, nullptr);
    m_pGain = m_pPostF->m_pBinGain;
    VecMul(m_pRe1, m_pGain, m_pRe1, bins);
    VecMul(m_pIm1, m_pGain, m_pIm1, bins);
  }
  SynthesizeOverlapFrame(out, m_pRe1, m_pIm1, m_pOla, m_pWin, m_nFrmLen, m_nOverlapLen, m_nHopLen, m_pFftWork.get());
}

void CDravelTdiPostF::ProcessTd(float* out, const float* in, const float* ref) {
  if (!m_bValid || !out || !in) return;
  if (m_nMode == 0) {
    if (out != in) std::memmove(out, in, sizeof(float) * m_nHopLen);
    return;
  }
  Frame(m_pRe1, m_pIm1, m_pHist1, in);
  PowerSpectrum(m_pRe1, m_pIm1, m_pPow1, m_nBinNum);
  if (m_nMode >= 2 && ref) {
    Frame(m_pRe2, m_pIm2, m_pHist2, ref);
    PowerSpectrum(m_pRe2, m_pIm2, m_pPow2, m_nBinNum);
  }
  // Saved before Synthesize, which overwrites this spectrum with the filtered one.
  if (m_bSaveSpec) CopySpectrum();
  Synthesize(out);
}

void CDravelTdiPostF::ProcessFd(float* out, const float* re1, const float* im1, const float* re2,
                                const float* im2) {
  if (!m_bValid || !out || !re1 || !im1) return;
  const INT32 bins = m_nBinNum;
  // Works on copies, since Synthesize scales in place and the caller may still need its spectra.
  std::memmove(m_pRe1, re1, sizeof(float) * bins);
  std::memmove(m_pIm1, im1, sizeof(float) * bins);
  PowerSpectrum(m_pRe1, m_pIm1, m_pPow1, bins);
  if (m_nMode >= 2 && re2 && im2) {
    std::memmove(m_pRe2, re2, sizeof(float) * bins);
    std::memmove(m_pIm2, im2, sizeof(float) * bins);
    PowerSpectrum(m_pRe2, m_pIm2, m_pPow2, bins);
  }
  Synthesize(out);
}

void CDravelTdiPostF::SetNrLevel(float dB) {
  // 20 dB gives 0.1; 3 dB is raised to 6 and gives about 0.5. Only the filter installed now
  // receives the value, so one installed later needs another call.
  m_fGainFloor = static_cast<float>(std::pow(10.0, -std::max(6.0, static_cast<double>(dB)) / 20.0));
  if (m_pPostF) m_pPostF->SetGainFloor(m_fGainFloor);
}

void CDravelTdiPostF::SetSaveSpectrum(INT32 on) {
  m_bSaveSpec = on;
  if (on && !m_pSave) {
    m_pSave.reset(new (std::nothrow) float[2 * static_cast<std::size_t>(m_nBinNum)]());
    if (!m_pSave) {
      m_bValid = 0;
      m_bSaveSpec = 0;
      return;
    }
    m_pSaveRe = m_pSave.get();
    m_pSaveIm = m_pSave.get() + m_nBinNum;
  }
}

void CDravelTdiPostF::CopySpectrum() {
  if (!m_pSaveRe) return;
  std::memcpy(m_pSaveRe, m_pRe1, sizeof(float) * m_nBinNum);
  std::memcpy(m_pSaveIm, m_pIm1, sizeof(float) * m_nBinNum);
}
