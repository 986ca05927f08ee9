#include "voice/OstrelApp.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/ComplexFFTMan.h"
#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"
#include "platform/dsp/Cpu.h"
#include "platform/dsp/Fft.h"
#include "platform/dsp/Primitives.h"
#include "voice/VoiceKernels.h"

namespace {

// Work buffers of COstrelApp.
enum : INT32 { kSpeech, kMid, kSide, kLeftOut, kRightOut, kBand, kLeftDelay, kRightDelay, kLeftPlus, kRightPlus };

// Speech band-pass (b0 b1 b2 a0 a1 a2) and 300 Hz high-pass (b0 b1 a0 a1) of
// the tabulated working rates.
struct RateTaps {
  INT32 rate;
  float bandPass[6];
  float highPass[4];
};
constexpr RateTaps kRateTaps[] = {
    {48000, {0.217231154f, 0.0f, -0.217231154f, 1.0f, -1.51449966f, 0.565537691f},
     {0.980740726f, -0.980740726f, 1.0f, -0.961481452f}},
    {44100, {0.217231154f, 0.0f, -0.217231154f, 1.0f, -1.51449966f, 0.565537691f},
     {0.980740726f, -0.980740726f, 1.0f, -0.961481452f}},
    {32000, {0.281295508f, 0.0f, -0.281295508f, 1.0f, -1.34677136f, 0.437408984f},
     {0.971382141f, -0.971382141f, 1.0f, -0.942764342f}},
    {16000, {0.480354935f, 0.0f, -0.480354935f, 1.0f, -0.739494681f, 0.0392901078f},
     {0.944311082f, -0.944311082f, 1.0f, -0.888622105f}},
};

// The same shapes for any other rate: the unit-peak band-pass of the 48 kHz
// row (centre 1956 Hz, Q 0.456) and a first-order 300 Hz high-pass, both by
// the bilinear transform.
void DesignFilters(INT32 rate, float* bp, float* hp) {
  for (const RateTaps& t : kRateTaps)
    if (t.rate == rate) {
      std::copy(t.bandPass, t.bandPass + 6, bp);
      std::copy(t.highPass, t.highPass + 4, hp);
      return;
    }
  const double fs = static_cast<double>(rate);
  const double w = std::min(2.0 * 3.14159265358979323846 * 1956.0 / fs, 0.9 * 3.14159265358979323846);
  const double alpha = std::sin(w) / (2.0 * 0.4562);
  const double n = 1.0 + alpha;
  bp[0] = static_cast<float>(alpha / n);
  bp[1] = 0.0f;
  bp[2] = -bp[0];
  bp[3] = 1.0f;
  bp[4] = static_cast<float>(-2.0 * std::cos(w) / n);
  bp[5] = static_cast<float>((1.0 - alpha) / n);
  const double k = std::tan(3.14159265358979323846 * std::min(300.0 / fs, 0.45));
  hp[0] = static_cast<float>(1.0 / (1.0 + k));
  hp[1] = -hp[0];
  hp[2] = 1.0f;
  hp[3] = static_cast<float>((k - 1.0) / (k + 1.0));
}

float Db(float db) { return std::pow(10.0f, db / 20.0f); }

// The AVX2 forms (eight bins and their mirrors at a time) where the CPU has
// them; they compute what the SSE2 bodies below compute, lane for lane.
std::atomic<bool> g_allowWide{true};

bool Wide() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) && g_allowWide.load(std::memory_order_relaxed); }

// The spectra of two real frames a and b from Z = FFT(a + j b), for the bins
// k <= F/2: A[k] = (Z[k] + conj Z[F-k]) / 2, B[k] = (Z[k] - conj Z[F-k]) / 2j,
// with their powers (the bins from powEnd up, which the estimators do not
// read, may keep old powers). A may be Z (bin F-k, read with k, lies above F/2
// or is k itself); bRe/bIm null keeps only B's power. SSE2 on four bins and
// their four mirrors at a time; the same arithmetic in every lane as the tail.
void PartSpectra(float* zr, float* zi, float* bRe, float* bIm, float* pa, float* pb, INT32 F, INT32 powEnd) {
  const INT32 half = F / 2;
  auto one = [&](INT32 k) {
    const INT32 m = k == 0 ? 0 : F - k;
    const float p = zr[k], q = zi[k], c = zr[m], d = zi[m];
    const float aRe = 0.5f * (p + c), aIm = 0.5f * (q - d);
    const float r = 0.5f * (q + d), t = 0.5f * (c - p);
    zr[k] = aRe;
    zi[k] = aIm;
    if (bRe) {
      bRe[k] = r;
      bIm[k] = t;
    }
    pa[k] = aRe * aRe + aIm * aIm;
    pb[k] = r * r + t * t;
  };
  one(0);
  INT32 k = 1;
  if (Wide()) k = nvvoicek::PartSpectraAvx2(zr, zi, bRe, bIm, pa, pb, F, k, powEnd);
  const __m128 h = _mm_set1_ps(0.5f);
  for (; k + 4 <= half; k += 4) {
    const __m128 p = _mm_loadu_ps(zr + k), q = _mm_loadu_ps(zi + k);
    // Bins F-k .. F-k-3 in the lanes of k .. k+3.
    const __m128 c = _mm_shuffle_ps(_mm_loadu_ps(zr + F - k - 3), _mm_loadu_ps(zr + F - k - 3), _MM_SHUFFLE(0, 1, 2, 3));
    const __m128 d = _mm_shuffle_ps(_mm_loadu_ps(zi + F - k - 3), _mm_loadu_ps(zi + F - k - 3), _MM_SHUFFLE(0, 1, 2, 3));
    const __m128 aRe = _mm_mul_ps(h, _mm_add_ps(p, c)), aIm = _mm_mul_ps(h, _mm_sub_ps(q, d));
    const __m128 r = _mm_mul_ps(h, _mm_add_ps(q, d)), t = _mm_mul_ps(h, _mm_sub_ps(c, p));
    _mm_storeu_ps(zr + k, aRe);
    _mm_storeu_ps(zi + k, aIm);
    if (bRe) {
      _mm_storeu_ps(bRe + k, r);
      _mm_storeu_ps(bIm + k, t);
    }
    _mm_storeu_ps(pa + k, _mm_add_ps(_mm_mul_ps(aRe, aRe), _mm_mul_ps(aIm, aIm)));
    _mm_storeu_ps(pb + k, _mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(t, t)));
  }
  for (; k <= half; ++k) one(k);
}

// Z' = ga A + j gb B over every bin of the transform, from the half spectra
// A (in zr/zi, overwritten) and B (k <= F/2; X[F-k] = conj X[k]). Bins above
// F/2 are written only after their partner below was read.
void JoinSpectra(float* zr, float* zi, const float* bRe, const float* bIm, const float* ga, const float* gb, INT32 F) {
  const INT32 half = F / 2;
  auto one = [&](INT32 k) {
    const float xr = ga[k] * zr[k], xi = ga[k] * zi[k];
    const float yr = gb[k] * bRe[k], yi = gb[k] * bIm[k];
    zr[k] = xr - yi;
    zi[k] = xi + yr;
    if (k != 0 && k != F - k) {
      zr[F - k] = xr + yi;
      zi[F - k] = yr - xi;
    }
  };
  one(0);
  INT32 k = 1;
  if (Wide()) k = nvvoicek::JoinSpectraAvx2(zr, zi, bRe, bIm, ga, gb, F, k);
  for (; k + 4 <= half; k += 4) {
    const __m128 g = _mm_loadu_ps(ga + k), e = _mm_loadu_ps(gb + k);
    const __m128 xr = _mm_mul_ps(g, _mm_loadu_ps(zr + k)), xi = _mm_mul_ps(g, _mm_loadu_ps(zi + k));
    const __m128 yr = _mm_mul_ps(e, _mm_loadu_ps(bRe + k)), yi = _mm_mul_ps(e, _mm_loadu_ps(bIm + k));
    _mm_storeu_ps(zr + k, _mm_sub_ps(xr, yi));
    _mm_storeu_ps(zi + k, _mm_add_ps(xi, yr));
    const __m128 ur = _mm_add_ps(xr, yi), ui = _mm_sub_ps(yr, xi);
    _mm_storeu_ps(zr + F - k - 3, _mm_shuffle_ps(ur, ur, _MM_SHUFFLE(0, 1, 2, 3)));
    _mm_storeu_ps(zi + F - k - 3, _mm_shuffle_ps(ui, ui, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  for (; k <= half; ++k) one(k);
}

// The bins 0 .. F/2 of a Perm-packed real spectrum p (RfftForwardPerm) into
// re / im.
void PermToBins(const float* p, float* re, float* im, INT32 F) {
  const INT32 half = F / 2;
  nvdsp::SplitPairs(p, re, im, half);
  re[0] = p[0];
  im[0] = 0.0f;
  re[half] = p[1];
  im[half] = 0.0f;
}

// p = the Perm packing of g[k] X[k] for the bins 0 .. F/2 in re / im (the
// imaginary parts of bins 0 and F/2 are not used: a real frame's are 0).
void GainToPerm(const float* re, const float* im, const float* g, float* p, INT32 F) {
  const INT32 half = F / 2;
  INT32 k = Wide() ? nvvoicek::GainToPermAvx2(re, im, g, p, F) : 0;
  for (; k + 4 <= half; k += 4) {
    const __m128 v = _mm_loadu_ps(g + k);
    const __m128 r = _mm_mul_ps(v, _mm_loadu_ps(re + k)), i = _mm_mul_ps(v, _mm_loadu_ps(im + k));
    _mm_storeu_ps(p + 2 * k, _mm_unpacklo_ps(r, i));
    _mm_storeu_ps(p + 2 * k + 4, _mm_unpackhi_ps(r, i));
  }
  for (; k < half; ++k) {
    p[2 * k] = g[k] * re[k];
    p[2 * k + 1] = g[k] * im[k];
  }
  p[0] = g[0] * re[0];
  p[1] = g[half] * re[half];
}

}  // namespace

// ---------------------------------------------------------------- COstrelChannel

void COstrelChannel::AllowAvx2(bool allow) { g_allowWide.store(allow, std::memory_order_relaxed); }

INT32 COstrelChannel::BlockSize() const { return 2 * m_nBins + m_nFrmLen + 6 * m_nFftLen + 3 * m_nOverlap; }

COstrelChannel::COstrelChannel(INT32 mode, INT32 Fs, INT32 fftLen, INT32 frmLen, INT32 dataLen, float dcGuard) {
  m_nMode = mode;
  m_fDcGuard = dcGuard;
  m_nFs = Fs;
  m_nFftLen = fftLen;
  m_nFrmLen = frmLen;
  m_nDataLen = dataLen;
  m_nBins = fftLen / 2 + 1;
  m_nOverlap = frmLen - dataLen;
  if ((mode != 0 && mode != 1) || dataLen <= 0 || frmLen > fftLen || m_nOverlap < 0 || m_nOverlap > dataLen ||
      (fftLen & (fftLen - 1)) != 0)
    return;
  if (mode == 0) {
    m_pEstimator = new (std::nothrow) DSP_OSTREL::CDravelFdPostFBase2(0, fftLen, Fs, dataLen, dcGuard);
  } else {
    m_pEstimator = new (std::nothrow) COstrelDes(fftLen, Fs, dataLen, dcGuard);
  }
  if (!m_pEstimator || !m_pEstimator->m_bValid) return;
  m_pBlock.reset(new (std::nothrow) float[static_cast<std::size_t>(BlockSize())]());
  m_pFftWork.reset(new (std::nothrow) float[2 * static_cast<std::size_t>(fftLen)]());
  INT32 order = 0;
  while ((1 << order) < fftLen) ++order;
  // A lone real frame goes through the real transform (half the work of the
  // complex one); pairs of real frames share one complex transform.
  m_pRfft = nvdsp::RfftPlanCreate(order, nvdsp::RfftScale::kNone);
  if (!m_pBlock || !m_pFftWork || !m_pRfft || FftPrepare(fftLen) != 0) return;
  float* p = m_pBlock.get();
  // The window first: Reset clears everything after it.
  float** arrays[] = {&m_pWindow, &m_pP1,   &m_pP2,    &m_pRe,    &m_pIm,     &m_pRe2,
                      &m_pIm2,    &m_pTail, &m_pHist1, &m_pHist2, &m_pFrame1, &m_pFrame2};
  const INT32 lens[] = {frmLen, m_nBins,    m_nBins,    fftLen,     fftLen, fftLen,
                        fftLen, m_nOverlap, m_nOverlap, m_nOverlap, fftLen, fftLen};
  for (int i = 0; i < 12; ++i) {
    *arrays[i] = p;
    p += lens[i];
  }
  m_pGain = m_pEstimator->m_pBinGain;
  MakeTaperWindow(m_pWindow, m_nOverlap, m_nFrmLen);
  m_bValid = 1;
  SetNrLevel(mode == 1 ? 20.0f : 30.0f);
  Reset();
}

COstrelChannel::~COstrelChannel() {
  delete m_pEstimator;
  nvdsp::RfftPlanFree(m_pRfft);
}

void COstrelChannel::SetNrLevel(float x) {
  m_fGainFloor = std::pow(10.0f, -std::max(6.0f, x) / 20.0f);
  if (m_pEstimator) m_pEstimator->SetGainFloor(m_fGainFloor);
}

void COstrelChannel::Reset() {
  if (!m_bValid) return;
  std::fill(m_pWindow + m_nFrmLen, m_pBlock.get() + BlockSize(), 0.0f);
  if (m_nMode == 1)
    static_cast<COstrelDes*>(m_pEstimator)->ResetDes();
  else
    m_pEstimator->Reset();
}

void COstrelChannel::ProcessReference(float* out, const float* in, const float* in2, INT32) {
  if (!m_bValid || !out || !in) return;
  const INT32 F = m_nFftLen, N = m_nFrmLen, O = m_nOverlap;
  float* work = m_pFftWork.get();
  AnalyzePaddedFrame(m_pRe, m_pIm, m_pHist1, in, m_pWindow, N, O, F, work);
  PowerSpectrum(m_pRe, m_pIm, m_pP1, m_nBins);
  const bool two = m_nMode == 1 && in2;
  if (two) {
    AnalyzePaddedFrame(m_pRe2, m_pIm2, m_pHist2, in2, m_pWindow, N, O, F, work);
    PowerSpectrum(m_pRe2, m_pIm2, m_pP2, m_nBins);
  }
  m_pEstimator->Process(m_pP1, two ? m_pP2 : m_pP1, 0);
  VecMul(m_pRe, m_pGain, m_pRe, m_nBins);
  VecMul(m_pIm, m_pGain, m_pIm, m_nBins);
  SynthesizePaddedFrame(out, m_pRe, m_pIm, m_pTail, m_pWindow, N, O, m_nDataLen, F, work);
}

namespace {

// dst[i] = a[i] * b[i] (AVX2 or SSE2, one product per element: the plain loop's bits).
void MulInto(float* dst, const float* a, const float* b, INT32 n) {
  INT32 i = Wide() ? nvvoicek::MulIntoAvx2(dst, a, b, n) : 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  for (; i < n; ++i) dst[i] = a[i] * b[i];
}

// dst[i] = y[i] * s * w[i] (+ add[i] when add is not null), in that order.
void ScaleWindowInto(float* dst, const float* y, float s, const float* w, const float* add, INT32 n) {
  const __m128 sv = _mm_set1_ps(s);
  INT32 i = Wide() ? nvvoicek::ScaleWindowIntoAvx2(dst, y, s, w, add, n) : 0;
  if (add) {
    for (; i + 4 <= n; i += 4)
      _mm_storeu_ps(dst + i, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(y + i), sv), _mm_loadu_ps(w + i)),
                                        _mm_loadu_ps(add + i)));
    for (; i < n; ++i) dst[i] = y[i] * s * w[i] + add[i];
    return;
  }
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(y + i), sv), _mm_loadu_ps(w + i)));
  for (; i < n; ++i) dst[i] = y[i] * s * w[i];
}

}  // namespace

void COstrelChannel::Frame(const float* in, float* hist, float* frame) const {
  const INT32 N = m_nFrmLen, O = m_nOverlap, D = m_nDataLen;
  const float* w = m_pWindow;
  MulInto(frame, hist, w, O);
  MulInto(frame + O, in, w + O, D);
  // The frame's last O samples, all from in (O <= D).
  std::memcpy(hist, in + (N - O) - O, sizeof(float) * static_cast<std::size_t>(O));
}

void COstrelChannel::OverlapAdd(float* out, const float* y) const {
  const INT32 O = m_nOverlap, D = m_nDataLen;
  const float s = 1.0f / static_cast<float>(m_nFftLen);
  const float* w = m_pWindow;
  ScaleWindowInto(out, y, s, w, m_pTail, O);
  ScaleWindowInto(out + O, y + O, s, w + O, nullptr, D - O);
  ScaleWindowInto(m_pTail, y + D, s, w + D, nullptr, O);
}

void COstrelChannel::SynthesizeReal(float* out) {
  // The gains on the half spectrum, packed for the real inverse transform
  // (unscaled: F times the frame), in m_pIm2.
  GainToPerm(m_pRe, m_pIm, m_pGain, m_pIm2, m_nFftLen);
  nvdsp::RfftInversePerm(m_pRfft, m_pIm2, m_pFftWork.get());
  OverlapAdd(out, m_pIm2);
}

void COstrelChannel::Process(float* out, const float* in, const float* in2, INT32) {
  if (!m_bValid || !out || !in) return;
  const INT32 F = m_nFftLen, K = m_nBins;
  float* re = m_pRe;
  float* im = m_pIm;
  Frame(in, m_pHist1, m_pFrame1);
  const bool two = m_nMode == 1 && in2;
  if (!two) {
    // The real transform in place on a copy of the padded frame.
    std::memcpy(m_pRe2, m_pFrame1, sizeof(float) * static_cast<std::size_t>(F));
    nvdsp::RfftForwardPerm(m_pRfft, m_pRe2, m_pFftWork.get());
    PermToBins(m_pRe2, re, im, F);
    // The powers the estimator reads (the bins above keep old values).
    PowerSpectrum(re, im, m_pP1, std::min(K, m_pEstimator->PowerBins()));
    m_pEstimator->Process(m_pP1, m_pP1, 0);
    SynthesizeReal(out);
    return;
  }
  // Z = FFT(mid + j side), parted into the mid spectrum (in place) and the
  // side power.
  Frame(in2, m_pHist2, m_pFrame2);
  g_ComplexFFTMan.Forward(m_pFrame1, m_pFrame2, re, im, F, m_pFftWork.get());
  PartSpectra(re, im, nullptr, nullptr, m_pP1, m_pP2, F, m_pEstimator->PowerBins());
  m_pEstimator->Process(m_pP1, m_pP2, 0);
  SynthesizeReal(out);
}

void COstrelChannel::ProcessPair(COstrelChannel& a, float* outA, const float* inA, COstrelChannel& b, float* outB,
                                 const float* inB) {
  if (!a.m_bValid || !b.m_bValid || a.m_nFftLen != b.m_nFftLen || a.m_nFrmLen != b.m_nFrmLen ||
      a.m_nDataLen != b.m_nDataLen) {
    a.Process(outA, inA, nullptr, 0);
    b.Process(outB, inB, nullptr, 0);
    return;
  }
  if (!outA || !inA || !outB || !inB) return;
  const INT32 F = a.m_nFftLen;
  a.Frame(inA, a.m_pHist1, a.m_pFrame1);
  b.Frame(inB, b.m_pHist1, b.m_pFrame1);
  // Z = FFT(a + j b), parted as in clarity mode: X_a into a's spectrum, X_b into b's.
  float* zr = a.m_pRe;
  float* zi = a.m_pIm;
  g_ComplexFFTMan.Forward(a.m_pFrame1, b.m_pFrame1, zr, zi, F, a.m_pFftWork.get());
  PartSpectra(zr, zi, b.m_pRe, b.m_pIm, a.m_pP1, b.m_pP1, F,
              std::max(a.m_pEstimator->PowerBins(), b.m_pEstimator->PowerBins()));
  a.m_pEstimator->Process(a.m_pP1, a.m_pP1, 0);
  b.m_pEstimator->Process(b.m_pP1, b.m_pP1, 0);
  // Z' = ga X_a + j gb X_b over every bin.
  JoinSpectra(zr, zi, b.m_pRe, b.m_pIm, a.m_pGain, b.m_pGain, F);
  // Inverse through the forward transform of (im, re): a's frame in the
  // imaginary output, b's in the real one (both times F).
  g_ComplexFFTMan.Forward(zi, zr, a.m_pRe2, a.m_pIm2, F, a.m_pFftWork.get());
  a.OverlapAdd(outA, a.m_pIm2);
  b.OverlapAdd(outB, a.m_pRe2);
}

// ---------------------------------------------------------------- COstrelApp

COstrelApp::COstrelApp(std::uint32_t Fs, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut,
                       float dcGuard)
    : CAudioApp(Fs, static_cast<std::int32_t>(onceLen), static_cast<std::int32_t>(nIn),
                static_cast<std::int32_t>(nOut), dcGuard) {
  m_fEnergyFloor = 1e-5f * dcGuard * dcGuard;
  m_fSpeechEnergy = m_fMidEnergy = m_fEnergyFloor;
  m_pWorkBlock.reset(new (std::nothrow) float[10 * static_cast<std::size_t>(kWorkLen)]());
  if (!m_pWorkBlock) return;
  m_pWork = m_pWorkBlock.get();
  Reconfigure(Fs, nIn, nOut, onceLen);
}

COstrelApp::~COstrelApp() {
  FreeProcessors();
  FreeFilters();
}

void COstrelApp::FreeFilters() {
  nvdsp::IirState** states[] = {&m_pBandPass, &m_pHighPass, &m_pPresence1,
                                &m_pPresence2, &m_pCentre1, &m_pCentre2};
  for (nvdsp::IirState** s : states) {
    nvdsp::IirFree(*s);
    *s = nullptr;
  }
}

void COstrelApp::FreeProcessors() {
  for (COstrelChannel*& p : m_pNoise) {
    delete p;
    p = nullptr;
  }
  delete m_pClarity;
  m_pClarity = nullptr;
}

INT32 COstrelApp::Reconfigure(std::uint32_t Fs, std::uint32_t nIn, std::uint32_t nOut, std::uint32_t onceLen) {
  m_bValid = 0;
  m_nStreamRate = static_cast<INT32>(Fs);
  m_nInChannels = static_cast<INT32>(nIn);
  m_nOutChannels = static_cast<INT32>(nOut);
  m_nOnceDataLen = static_cast<INT32>(onceLen);
  m_bKeepHighBand = 0;
  m_nExtraDelay = 0;
  m_nDataLen = 256;
  if (Fs == 96000 || Fs == 192000) {
    m_nInternalRate = 48000;
    m_bKeepHighBand = 1;
    m_nExtraDelay = 256;
  } else if (Fs == 11025 || Fs == 22050) {
    m_nInternalRate = 44100;
  } else {
    m_nInternalRate = static_cast<INT32>(Fs);
    if (Fs == 8000 || Fs == 16000) m_nDataLen = static_cast<INT32>(static_cast<float>(Fs) * 0.008f + 0.5f);
  }
  m_nFrmLen = 2 * m_nDataLen;
  m_nFFTLen = (Fs == 8000 || Fs == 16000) ? m_nFrmLen : 1024;
  m_nOverlapLen = m_nFrmLen - m_nDataLen;
  if (m_nOnceDataLen <= 0 || m_nInternalRate <= 0 ||
      !NV_CHECK_TEXT((m_nDataLen % m_nOnceDataLen == 0) || (m_nOnceDataLen % m_nDataLen == 0),
                     "(m_nDataLen%m_nOnceDataLen==0)||(m_nOnceDataLen%m_nDataLen==0)") ||
      !NV_CHECK_TEXT(m_nFrmLen <= m_nFFTLen, "m_nFrmLen<=m_nFFTLen") ||
      !NV_CHECK_TEXT(m_nDataLen * 2 >= m_nFrmLen, "(m_nDataLen*2>=m_nFrmLen)") || m_nDataLen > kWorkLen) {
    SetReady(false);
    return 1;
  }
  if (Init()) InitAlgorithm();
  if (!m_bValid) {
    FreeProcessors();
    FreeFilters();
    SetReady(false);
  }
  return 1;
}

void COstrelApp::InitAlgorithm() {
  m_bValid = 0;
  FreeFilters();
  FreeProcessors();
  if (!m_pWork || !IsReady()) return;
  const INT32 rate = m_nInternalRate;
  bool ok = true;
  for (COstrelChannel*& p : m_pNoise) {
    p = new (std::nothrow) COstrelChannel(0, rate, m_nFFTLen, m_nFrmLen, m_nDataLen, m_fDcGuard);
    ok = ok && p && p->m_bValid;
  }
  if (!ok) return;
  if (m_nNrLevel <= 20) ++m_nNrLevel;
  m_bNoiseReduction = m_nNrLevel >= 1 ? 1 : 0;
  m_bAdaptiveGain = !m_bNoiseReduction;
  if (m_bNoiseReduction)
    for (COstrelChannel* p : m_pNoise) p->SetNrLevel(static_cast<float>(m_nNrLevel));

  float bp[6], hp[4];
  DesignFilters(rate, bp, hp);
  m_pBandPass = nvdsp::IirCreate(bp, 2, nullptr);
  m_pHighPass = nvdsp::IirCreate(hp, 1, nullptr);
  // The presence filters are built here once; SetLevel replaces their taps.
  const float pass[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  m_pPresence1 = nvdsp::IirCreate(pass, 2, nullptr);
  m_pPresence2 = nvdsp::IirCreate(pass, 2, nullptr);
  m_pCentre1 = nvdsp::IirCreate(pass, 2, nullptr);
  m_pCentre2 = nvdsp::IirCreate(pass, 2, nullptr);
  if (!m_pBandPass || !m_pHighPass || !m_pPresence1 || !m_pPresence2 || !m_pCentre1 || !m_pCentre2) return;

  m_pClarity = new (std::nothrow) COstrelChannel(1, rate, m_nFFTLen, m_nFrmLen, m_nDataLen, m_fDcGuard);
  if (!m_pClarity || !m_pClarity->m_bValid) return;

  const auto fr = static_cast<float>(rate);
  m_fOmega1 = 10995.574f / fr;
  m_fOmega2 = 20420.354f / fr;
  m_fPeakGain1 = m_fPeakGain2 = std::pow(10.0f, 0.15f);
  m_fBwDiv1 = m_fBwDiv2 = 2.0f;
  m_fLongDur = 16.0f * fr;
  m_fShortDur = fr;
  m_bValid = 1;
  SetLevel(static_cast<std::uint32_t>(m_nLevel));
  CAudioApp::Reset();
  ResetFrameState();
}

void COstrelApp::DesignPresence(float g) {
  const float omegas[2] = {m_fOmega1, m_fOmega2};
  const float divs[2] = {m_fBwDiv1, m_fBwDiv2};
  for (int f = 0; f < 2; ++f) {
    const float w = omegas[f];
    const float c = -std::cos(w);
    const float t = std::tan(w * 0.5f / divs[f]);
    const float k = (1.0f - t) / (1.0f + t);
    m_fCoefs[3 * f + 0] = ((1.0f + k) + g * (1.0f - k)) / 2.0f;
    m_fCoefs[3 * f + 1] = c * (1.0f + k);
    m_fCoefs[3 * f + 2] = ((1.0f + k) - g * (1.0f - k)) / 2.0f;
    m_fCoefs[6 + 3 * f + 0] = 1.0f;
    m_fCoefs[6 + 3 * f + 1] = c * (1.0f + k);
    m_fCoefs[6 + 3 * f + 2] = k;
  }
}

void COstrelApp::SetLevel(std::uint32_t level) {
  const std::uint32_t stored = level <= 10 ? level + 1 : level;
  m_nLevel = static_cast<INT32>(std::min<std::uint32_t>(stored, 0x7fffffff));
  const float L = std::clamp(static_cast<float>(stored), 0.0f, m_fMaxLevel);
  // Every channel layout is processed as a stereo front pair (plus a centre).
  const float gdB = 3.0f + 3.0f * (std::max(L, 3.0f) - 3.0f) / (11.0f - 3.0f);
  m_fSpeechMixGain = Db(20.0f * L / 11.0f - 20.0f);
  m_fBandGain = Db(14.0f * L / 11.0f - 24.0f);
  m_fCentreGain = 1.0f;
  const float g = Db(gdB);
  m_fPeakGain1 = m_fPeakGain2 = g;
  DesignPresence(g);
  const float taps1[6] = {m_fCoefs[0], m_fCoefs[1], m_fCoefs[2], m_fCoefs[6], m_fCoefs[7], m_fCoefs[8]};
  const float taps2[6] = {m_fCoefs[3], m_fCoefs[4], m_fCoefs[5], m_fCoefs[9], m_fCoefs[10], m_fCoefs[11]};
  // Taps in place and the delay lines cleared: the filters restart from
  // silence without an allocation.
  nvdsp::IirState* first[2] = {m_pPresence1, m_pCentre1};
  nvdsp::IirState* second[2] = {m_pPresence2, m_pCentre2};
  for (int i = 0; i < 2; ++i) {
    if (first[i] && nvdsp::IirSetTaps(first[i], taps1, 2)) nvdsp::IirReset(first[i]);
    if (second[i] && nvdsp::IirSetTaps(second[i], taps2, 2)) nvdsp::IirReset(second[i]);
  }
  m_fMaxMakeupGain = Db(L - 4.0f);
  m_fMinMakeupGain = Db(std::max(-4.0f, L - 10.0f));
  const auto D = static_cast<float>(std::max<INT32>(m_nDataLen, 1));
  if (m_fLongDur > 0.0f && m_fShortDur > 0.0f) {
    m_fGainDownStep = std::pow(10.0f, std::log10(m_fMinMakeupGain / m_fMaxMakeupGain) / (m_fLongDur / D));
    m_fGainUpStep = std::pow(10.0f, std::log10(m_fMaxMakeupGain / m_fMinMakeupGain) / (m_fShortDur / D));
  }
}

void COstrelApp::SetNrLevel(std::uint32_t level) {
  const std::uint32_t stored = level <= 20 ? level + 1 : level;
  m_nNrLevel = static_cast<INT32>(stored);
  m_bNoiseReduction = m_nNrLevel >= 1 ? 1 : 0;
  m_bAdaptiveGain = !m_bNoiseReduction;
  if (m_bNoiseReduction)
    for (COstrelChannel* p : m_pNoise)
      if (p) p->SetNrLevel(static_cast<float>(m_nNrLevel));
}

void COstrelApp::ResetFrameState() {
  for (COstrelChannel* p : m_pNoise)
    if (p) p->Reset();
  if (m_pClarity) m_pClarity->Reset();
  m_fRatioState = m_fTargetRatio;
  m_fMidEnergy = m_fSpeechEnergy = m_fEnergyFloor;
  if (m_pWork) std::fill(m_pWork, m_pWork + 10 * static_cast<std::size_t>(kWorkLen), 0.0f);
}

void COstrelApp::Reset() {
  CAudioApp::Reset();
  ResetFrameState();
}

void COstrelApp::UpdateMakeupGain(const float* mid, const float* speech) {
  if (!m_bAdaptiveGain) {
    m_fMakeupGain = m_fMaxMakeupGain;
    return;
  }
  const INT32 D = m_nDataLen;
  m_fMidEnergy = 0.75f * VecEnergy(mid, D) + 0.25f * m_fMidEnergy;
  m_fSpeechEnergy = 0.25f * m_fSpeechEnergy + 0.75f * VecEnergy(speech, D);
  const float d = std::max(m_fMidEnergy - m_fSpeechEnergy, m_fEnergyFloor);
  // The speech energy decays towards 0 in silence: floored so r stays finite.
  float r = 10.0f * std::log10(std::max(m_fSpeechEnergy, m_fEnergyFloor) / d);
  if (!(r > m_fRatioState)) r = 0.02f * r + 0.98f * m_fRatioState;
  m_fRatioState = r;
  if (m_fTargetRatio - 1.0f > r)
    m_fMakeupGain = std::min(m_fMaxMakeupGain, m_fGainUpStep * m_fMakeupGain);
  else if (r > m_fTargetRatio + 1.0f)
    m_fMakeupGain = std::max(m_fMinMakeupGain, m_fGainDownStep * m_fMakeupGain);
}

void COstrelApp::StereoCore(float** out, INT32 nOut, float** in, INT32 nIn) {
  const INT32 D = m_nDataLen, O = m_nOverlapLen;
  const float* L = in[0];
  const float* R = in[1];
  float* speech = Buf(kSpeech);
  float* mid = Buf(kMid);
  float* side = Buf(kSide);
  float* band = Buf(kBand);
  VecAdd(L, R, mid, D);
  VecScaleInPlace(mid, m_fMidSideScale, D);
  VecSub(L, R, side, D);
  VecScaleInPlace(side, m_fMidSideScale, D);
  // The clarity step reads only mid and side: it goes first, so that the band
  // path and the speech high-pass run side by side in one pass.
  m_pClarity->Process(speech, mid, side, 0);
  nvdsp::IirState* const bandPath[3] = {m_pBandPass, m_pPresence1, m_pPresence2};
  nvdsp::IirCascadePair(mid, band, bandPath, 3, speech, speech, &m_pHighPass, 1, D);
  VecScaleInPlace(band, m_fBandGain, D);
  VecAdd(band, L, Buf(kLeftPlus), D);
  VecAdd(band, R, Buf(kRightPlus), D);
  UpdateMakeupGain(mid, speech);
  VecScaleInPlace(speech, m_fMakeupGain, D);
  for (INT32 s = 0; s < 2; ++s) {
    float* delay = Buf(kLeftDelay + s);
    const float* plus = Buf(kLeftPlus + s);
    float* res = Buf(kLeftOut + s);
    VecCopy(delay + O, plus, D - O);
    VecWeightedSum(delay, speech, m_fDirectGain, m_fSpeechMixGain, res, D);
    VecCopy(delay, plus + D - O, O);
  }
  VecCopy(out[0], Buf(kLeftOut), D);
  if (nOut > 1) VecCopy(out[1], Buf(kRightOut), D);
  if (nOut < 3) return;
  if (nIn == 6 || nIn == 8) {
    VecScale(in[2], m_fCentreGain, band, D);
    nvdsp::IirState* const centre[2] = {m_pCentre1, m_pCentre2};
    nvdsp::IirCascade(band, band, D, centre, 2);
    VecCopy(out[2], band, D);
    CopyChannelBuffers(out + 3, nOut - 3, in + 3, nIn - 3, D);
  } else {
    CopyChannelBuffers(out + 2, nOut - 2, in + 2, nIn - 2, D);
  }
}

void COstrelApp::ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t) {
  if (!m_bValid || nIn < 1 || nOut < 1) return;
  const INT32 D = m_nDataLen;
  if (nIn == 1) {
    float* band = Buf(kBand);
    nvdsp::IirState* const presence[2] = {m_pPresence1, m_pPresence2};
    nvdsp::IirCascade(in[0], band, D, presence, 2);
    VecCopy(out[0], band, D);
  } else {
    StereoCore(out, nOut, in, nIn);
  }
  if (!m_bNoiseReduction) return;
  // Noise reduction on the front pair (mono: its one channel) and the centre
  // of six- and eight-channel layouts; four-channel layouts get none.
  const INT32 n = std::min<INT32>(nIn == 4 ? 0 : (nIn == 6 || nIn == 8) ? 3 : std::min<INT32>(nIn, 2), nOut);
  INT32 c = 0;
  if (n >= 2) {
    COstrelChannel::ProcessPair(*m_pNoise[0], out[0], out[0], *m_pNoise[1], out[1], out[1]);
    c = 2;
  }
  for (; c < n; ++c) m_pNoise[c]->Process(out[c], out[c], nullptr, 0);
}
