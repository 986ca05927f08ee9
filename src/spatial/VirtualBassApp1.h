// CVirtualBassApp1: spectral virtual-bass enhancer, and its core.
//
// CVirtualBassFftCore, per hop: frames of two hops with a square-root-Hann
// window, the power spectrum of the bass, the envelope of its 2nd, 4th and 6th
// harmonics (stretched copies of the spectrum), imposed on the programme's own
// spectrum between half the cutoff and the band end (twice the cutoff, or the
// cutoff + 150 Hz above 150 Hz) and scaled so that the band's mean magnitude is
// twice the input's; everything outside the band is cleared. Inverse transform,
// peak limit (the frame weighted by the window sum stays within the scale value),
// synthesis window, overlap-add, output gain (level / 10). Latency one hop.
// Buffers and the DFT rows of the bins below the harmonic length (the only
// bins the core uses) are prepared at construction; processing allocates
// nothing. A non-finite result clears the core's state and gives silence.
//
// CVirtualBassApp1 frames the stream (hop 256, frame 512, FFT 1024 at 44.1 and
// 48 kHz; hop 64 / FFT 512 at 8 and 11.025 kHz; hop 128 / FFT 512 at 16 and
// 22.05 kHz; 96 and 192 kHz run at 48 kHz with the top band kept aside), delays
// every channel by one hop and adds the bass of core 0 to outputs 0 and 1 as
// CVirtualBassAppBase describes. Cutoff 100 Hz and gain 1.0 after
// construction. A failed allocation leaves the app not ready (pass-through).
// Reconfigure with an unchanged format resets in place without allocating.
// No lock: the owning module serialises every call.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "spatial/VirtualBassAppBase.h"

namespace nvspatial {
// The AVX2 parts of CVirtualBassFftCore::AnalyzeBins (four bins at a time from
// k0, then one at a time to k1; returns k1 + 1) and SynthesizeBins (32
// samples at a time; returns the first sample left).
std::int32_t AnalyzeBinsAvx2(const float* rows, const float* x, std::int32_t len, std::int32_t k0, std::int32_t k1,
                             float* re, float* im);
// Bin k of the analysis from its four running sums (sr, si: lanes t mod 4 of the samples
// before t) and the samples from t on, as the plain loop sums them (plain build: either
// form's tail).
void FinishAnalyzedBin(const float* rows, const float* x, std::int32_t len, std::int32_t k, __m128 sr, __m128 si,
                       std::int32_t t, float* re, float* im);
std::int32_t SynthesizeBinsAvx2(const float* rows, const float* a, const float* b, std::int32_t k0, std::int32_t k1,
                                std::int32_t len, float* out);
// The AVX2 part of PeakOfProduct: the largest |w x| over the first *done
// samples (n's last multiple of eight), NaN products skipped.
float PeakOfProductAvx2(const float* w, const float* x, std::int32_t n, std::int32_t* done);
}  // namespace nvspatial

class CVirtualBassFftCore {
 public:
  CVirtualBassFftCore(std::int32_t fs, std::int32_t fftLen, std::int32_t frameLen, std::uint32_t hop, float scale);
  ~CVirtualBassFftCore();
  CVirtualBassFftCore(const CVirtualBassFftCore&) = delete;
  CVirtualBassFftCore& operator=(const CVirtualBassFftCore&) = delete;

  bool IsValid() const { return m_bValid; }
  // Real-time. Consumes one hop of each input (n is not used) and returns the
  // output buffer of one hop, valid until the next call.
  float* ProcessStereo(const float* left, const float* right, std::int32_t n);
  float* ProcessMono(const float* in, std::int32_t n);
  // Picks the bins of the cutoff and restores the spectral gain 2.0; tails carry
  // on. 1, or 0 (nothing changed) when the bins do not fit the harmonic arrays.
  std::int32_t SetCutoff(std::uint32_t hz);
  void SetGain(float g) { m_fOutGain = g; }
  // Real-time: zeroes spectra and tails in place.
  void Reset();

  std::int32_t GetHop() const { return m_nHop; }
  std::int32_t GetFftLen() const { return m_nFftLen; }
  std::int32_t GetHarmonicLen() const { return m_nHarmLen; }
  std::int32_t GetBandStart() const { return m_nBandStart; }
  std::int32_t GetBandEnd() const { return m_nBandEnd; }
  std::int32_t GetCutoffBin() const { return m_nBinC; }
  // max(0, |w[i] x[i]|) over i < n, NaN products skipped (std::fmax): the
  // vector form and the plain loop it is checked against. Real-time.
  static float PeakOfProduct(const float* w, const float* x, std::int32_t n);
  static float PeakOfProductScalar(const float* w, const float* x, std::int32_t n);
  // The transforms of the few bins the core uses, from a table of DFT rows
  // (cos then sin, len samples each, per bin): re[k] + j im[k] = sum over t <
  // len of x[t] e^(+j 2 pi k t / N) for k0 <= k <= k1 (FftForward's convention
  // for a frame zero past len), and out[t] = sum over k0..k1 of a[k] cos + b[k]
  // sin (the inverse once a and b carry 1/N and the mirror bin). The SSE2
  // forms and the plain loops they are checked against (the same order of
  // operations, four running sums t mod 4 in the analysis: the same bits).
  // Real-time.
  static void AnalyzeBins(const float* rows, const float* x, std::int32_t len, std::int32_t k0, std::int32_t k1,
                          float* re, float* im);
  static void AnalyzeBinsScalar(const float* rows, const float* x, std::int32_t len, std::int32_t k0,
                                std::int32_t k1, float* re, float* im);
  static void SynthesizeBins(const float* rows, const float* a, const float* b, std::int32_t k0, std::int32_t k1,
                             std::int32_t len, float* out);
  static void SynthesizeBinsScalar(const float* rows, const float* a, const float* b, std::int32_t k0,
                                   std::int32_t k1, std::int32_t len, float* out);
  // The AVX2 forms where the CPU has them (true, the default) or the SSE2
  // forms alone (false, for tests): the same bits.
  static void AllowAvx2(bool allow);

 private:
  // H[f i + j] += P[i] + j (P[i+1] - P[i]) / f for i = s0..s1, j < f; then
  // H[f (s1 + 1)] += P[s1 + 1].
  void SpreadHarmonic(std::int32_t f, std::int32_t s0, std::int32_t s1);

  bool m_bValid = false;
  std::int32_t m_nRate;
  std::int32_t m_nFftLen;
  std::int32_t m_nFrameLen;
  std::int32_t m_nHop;
  std::int32_t m_nBins;
  std::int32_t m_nOverlap;
  std::int32_t m_nHarmLen;
  float m_fSpectralGain = 2.0f;
  std::uint32_t m_nCutoff = 0;
  std::int32_t m_nBinC = 0, m_nBin2 = 0, m_nBin3 = 0, m_nBin4 = 0, m_nBin6 = 0;
  std::int32_t m_nBandStart = 0, m_nBandEnd = 0;
  float m_fPeakLimit;
  float m_fOutGain = 0.5f;
  const float* m_pDftRows = nullptr;  // shared, m_nHarmLen bins x m_nFrameLen (see AnalyzeBins)
  float* m_pWork = nullptr;  // one allocation holding the arrays below
  float* m_pWindowSum = nullptr;
  float* m_pInTail = nullptr;
  float* m_pP = nullptr;
  float* m_pH = nullptr;
  float* m_pWindow = nullptr;
  float* m_pRe = nullptr;
  float* m_pIm = nullptr;
  float* m_pMag = nullptr;
  float* m_pWeighted = nullptr;
  float* m_pEnvelope = nullptr;
  float* m_pOutTail = nullptr;
  float* m_pOutput = nullptr;
};

class CVirtualBassApp1 : public CVirtualBassAppBase<CVirtualBassApp1, CVirtualBassFftCore> {
 public:
  CVirtualBassApp1(std::uint32_t fs, std::int32_t onceLen, std::uint32_t nIn, std::uint32_t nOut, float scale);

  // As CVirtualBassApp::Reconfigure; keeps cutoff and gain. Returns 1.
  std::int32_t Reconfigure(std::int32_t fs, std::uint32_t nIn, std::uint32_t nOut, std::int32_t onceLen);
  // Bass gain = level / 10, to every core.
  void SetLevel(float level);
  // New bins for every core; nothing is reset. Returns 1.
  std::int32_t SetCutoff(std::uint32_t hz);
  float GetGain() const { return m_fBassGain; }
  std::uint32_t GetCutoff() const { return m_nCutoff; }
  // Real-time: framing, cores, dry delays and mix buffer cleared in place.
  void Reset() { ResetChannels(); }

  void InitAlgorithm() override;

 private:
  friend class CVirtualBassAppBase<CVirtualBassApp1, CVirtualBassFftCore>;
  bool MapRate(std::int32_t fs, std::int32_t onceLen, bool reconfigure);

  std::uint32_t m_nCutoff = 100;
  float m_fBassGain = 1.0f;
};
