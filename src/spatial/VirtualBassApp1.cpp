#include "spatial/VirtualBassApp1.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"
#include "platform/dsp/Cpu.h"
#include "platform/dsp/Primitives.h"

// --- CVirtualBassFftCore ----------------------------------------------------------

namespace {

// The cos and sin rows of the DFT of n points, cos(2 pi k t / n) and
// sin(2 pi k t / n) for the bins k < rows and the times t < len: bin k's cos
// row at 2 k len, its sin row right after. One table per shape for the whole
// process, made on first use (construction, never the real-time thread) and
// kept until unload; nullptr when memory runs out.
const float* SharedDftRows(std::int32_t n, std::int32_t rows, std::int32_t len) {
  struct Entry {
    std::int32_t n, rows, len;
    float* table;
  };
  static std::mutex lock;
  static Entry entries[8] = {};
  std::lock_guard<std::mutex> guard(lock);
  for (Entry& e : entries) {
    if (e.table && e.n == n && e.rows == rows && e.len == len) return e.table;
    if (e.table) continue;
    float* t = nvdsp::AllocFloats(2 * rows * len);
    if (!t) return nullptr;
    const double w = 2.0 * 3.14159265358979323846 / static_cast<double>(n);
    for (std::int32_t k = 0; k < rows; ++k)
      for (std::int32_t i = 0; i < len; ++i) {
        // The phase index reduced mod n keeps the argument small and exact.
        const double a = w * static_cast<double>((static_cast<std::int64_t>(k) * i) % n);
        t[2 * k * len + i] = static_cast<float>(std::cos(a));
        t[(2 * k + 1) * len + i] = static_cast<float>(std::sin(a));
      }
    e = {n, rows, len, t};
    return t;
  }
  return nullptr;
}

}  // namespace

CVirtualBassFftCore::CVirtualBassFftCore(std::int32_t fs, std::int32_t fftLen, std::int32_t frameLen,
                                         std::uint32_t hop, float scale)
    : m_nRate(fs),
      m_nFftLen(fftLen),
      m_nFrameLen(frameLen),
      m_nHop(static_cast<std::int32_t>(hop)),
      m_nBins(fftLen / 2 + 1),
      m_nOverlap(frameLen - static_cast<std::int32_t>(hop)),
      m_nHarmLen(fs == 8000 || fs == 11025 ? 64 : 32),
      m_fPeakLimit(scale) {
  if (fs <= 0 || m_nHop <= 0 || m_nOverlap != m_nHop || frameLen > fftLen) return;
  // Every bin the core reads or writes lies below the harmonic length: the
  // transforms are sums over those few bins of the frame (SharedDftRows).
  m_pDftRows = SharedDftRows(m_nFftLen, m_nHarmLen, m_nFrameLen);
  if (!m_pDftRows) return;
  const std::int32_t total = 2 * m_nFrameLen + 2 * m_nOverlap + 5 * m_nHarmLen + 2 * m_nFftLen + m_nHop;
  m_pWork = nvdsp::AllocFloats(total);
  if (!m_pWork) return;
  float* p = m_pWork;
  auto take = [&p](std::int32_t n) {
    float* q = p;
    p += n;
    return q;
  };
  // The windows first: Reset clears everything after them.
  m_pWindow = take(m_nFrameLen);
  m_pWindowSum = take(m_nFrameLen);
  m_pInTail = take(m_nOverlap);
  m_pP = take(m_nHarmLen);
  m_pH = take(m_nHarmLen);
  m_pRe = take(m_nFftLen);
  m_pIm = take(m_nFftLen);
  m_pMag = take(m_nHarmLen);
  m_pWeighted = take(m_nHarmLen);
  m_pEnvelope = take(m_nHarmLen);
  m_pOutTail = take(m_nOverlap);
  m_pOutput = take(m_nHop);
  MakeTaperWindow(m_pWindow, m_nOverlap, m_nFrameLen);
  for (std::int32_t k = 0; k < m_nOverlap; ++k) {
    m_pWindowSum[k] = m_pWindow[k] + m_pWindow[k + m_nOverlap];
    m_pWindowSum[k + m_nOverlap] = m_pWindowSum[k];
  }
  m_bValid = true;
  SetCutoff(100);
  Reset();
}

CVirtualBassFftCore::~CVirtualBassFftCore() { nvdsp::Free(m_pWork); }

std::int32_t CVirtualBassFftCore::SetCutoff(std::uint32_t hz) {
  const float x = static_cast<float>(hz) * static_cast<float>(m_nFftLen) / static_cast<float>(m_nRate);
  const double xd = x;
  const auto bc = static_cast<std::int32_t>(x + 0.5f);
  const auto b2 = static_cast<std::int32_t>(xd / 2.0 + 0.5);
  const auto b3 = static_cast<std::int32_t>(xd / 3.0 + 0.5);
  const auto b4 = static_cast<std::int32_t>(xd / 4.0 + 0.5);
  const auto b6 = static_cast<std::int32_t>(xd / 6.0 + 0.5);
  const double top = hz > 150 ? static_cast<double>(hz) + 150.0 : 2.0 * hz;
  const auto end = static_cast<std::int32_t>(top * m_nFftLen / m_nRate);
  // Every harmonic copy, the band and the power bins must fit the arrays.
  const std::int32_t h = m_nHarmLen;
  if (2 * (bc + 1) >= h || 4 * (b2 + 1) >= h || 6 * (b3 + 1) >= h || end >= h || end >= m_nBins || end < b2)
    return 0;
  m_fSpectralGain = 2.0f;
  m_nCutoff = hz;
  m_nBinC = bc;
  m_nBin2 = b2;
  m_nBin3 = b3;
  m_nBin4 = b4;
  m_nBin6 = b6;
  m_nBandStart = b2;
  m_nBandEnd = end;
  return 1;
}

void CVirtualBassFftCore::Reset() {
  if (!m_bValid) return;
  std::memset(m_pInTail, 0, sizeof(float) * static_cast<std::size_t>(m_pOutput + m_nHop - m_pInTail));
}

namespace {

std::atomic<bool> g_allowAvx2{true};

bool UseAvx2() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) && g_allowAvx2.load(std::memory_order_relaxed); }

}  // namespace

void CVirtualBassFftCore::AllowAvx2(bool allow) { g_allowAvx2.store(allow, std::memory_order_relaxed); }

void CVirtualBassFftCore::AnalyzeBinsScalar(const float* rows, const float* x, std::int32_t len, std::int32_t k0,
                                            std::int32_t k1, float* re, float* im) {
  for (std::int32_t k = k0; k <= k1; ++k) {
    const float* c = rows + 2 * static_cast<std::size_t>(k) * len;
    const float* s = c + len;
    // Four running sums, t mod 4, joined as (0 + 1) + (2 + 3): the vector form's order.
    float sr[4] = {}, si[4] = {};
    std::int32_t t = 0;
    for (; t + 4 <= len; t += 4)
      for (std::int32_t l = 0; l < 4; ++l) {
        sr[l] += x[t + l] * c[t + l];
        si[l] += x[t + l] * s[t + l];
      }
    float r = (sr[0] + sr[1]) + (sr[2] + sr[3]), i = (si[0] + si[1]) + (si[2] + si[3]);
    for (; t < len; ++t) {
      r += x[t] * c[t];
      i += x[t] * s[t];
    }
    re[k] = r;
    im[k] = i;
  }
}

void nvspatial::FinishAnalyzedBin(const float* rows, const float* x, std::int32_t len, std::int32_t k, __m128 sr,
                                  __m128 si, std::int32_t t, float* re, float* im) {
  const float* c = rows + 2 * static_cast<std::size_t>(k) * len;
  const float* s = c + len;
  alignas(16) float lr[4], li[4];
  _mm_store_ps(lr, sr);
  _mm_store_ps(li, si);
  float r = (lr[0] + lr[1]) + (lr[2] + lr[3]), i = (li[0] + li[1]) + (li[2] + li[3]);
  for (; t < len; ++t) {
    r += x[t] * c[t];
    i += x[t] * s[t];
  }
  re[k] = r;
  im[k] = i;
}

void CVirtualBassFftCore::AnalyzeBins(const float* rows, const float* x, std::int32_t len, std::int32_t k0,
                                      std::int32_t k1, float* re, float* im) {
  // Two bins at a time share the frame's loads; each keeps the four running
  // sums of the plain loop.
  std::int32_t k = k0;
  if (UseAvx2()) k = nvspatial::AnalyzeBinsAvx2(rows, x, len, k, k1, re, im);
  for (; k + 1 <= k1; k += 2) {
    const float* c0 = rows + 2 * static_cast<std::size_t>(k) * len;
    const float* s0 = c0 + len;
    const float* c1 = s0 + len;
    const float* s1 = c1 + len;
    __m128 r0 = _mm_setzero_ps(), i0 = _mm_setzero_ps(), r1 = _mm_setzero_ps(), i1 = _mm_setzero_ps();
    std::int32_t t = 0;
    for (; t + 4 <= len; t += 4) {
      const __m128 v = _mm_loadu_ps(x + t);
      r0 = _mm_add_ps(r0, _mm_mul_ps(v, _mm_loadu_ps(c0 + t)));
      i0 = _mm_add_ps(i0, _mm_mul_ps(v, _mm_loadu_ps(s0 + t)));
      r1 = _mm_add_ps(r1, _mm_mul_ps(v, _mm_loadu_ps(c1 + t)));
      i1 = _mm_add_ps(i1, _mm_mul_ps(v, _mm_loadu_ps(s1 + t)));
    }
    nvspatial::FinishAnalyzedBin(rows, x, len, k, r0, i0, t, re, im);
    nvspatial::FinishAnalyzedBin(rows, x, len, k + 1, r1, i1, t, re, im);
  }
  for (; k <= k1; ++k) {
    const float* c = rows + 2 * static_cast<std::size_t>(k) * len;
    const float* s = c + len;
    __m128 sr = _mm_setzero_ps(), si = _mm_setzero_ps();
    std::int32_t t = 0;
    for (; t + 4 <= len; t += 4) {
      const __m128 v = _mm_loadu_ps(x + t);
      sr = _mm_add_ps(sr, _mm_mul_ps(v, _mm_loadu_ps(c + t)));
      si = _mm_add_ps(si, _mm_mul_ps(v, _mm_loadu_ps(s + t)));
    }
    nvspatial::FinishAnalyzedBin(rows, x, len, k, sr, si, t, re, im);
  }
}

void CVirtualBassFftCore::SynthesizeBinsScalar(const float* rows, const float* a, const float* b, std::int32_t k0,
                                               std::int32_t k1, std::int32_t len, float* out) {
  for (std::int32_t t = 0; t < len; ++t) {
    float v = 0.0f;
    for (std::int32_t k = k0; k <= k1; ++k) {
      const float* c = rows + 2 * static_cast<std::size_t>(k) * len;
      v += a[k] * c[t] + b[k] * c[len + t];
    }
    out[t] = v;
  }
}

void CVirtualBassFftCore::SynthesizeBins(const float* rows, const float* a, const float* b, std::int32_t k0,
                                         std::int32_t k1, std::int32_t len, float* out) {
  // Sixteen samples at a time, each bin's two weights broadcast once for them;
  // every sample sums the bins in the plain loop's order.
  std::int32_t t = UseAvx2() ? nvspatial::SynthesizeBinsAvx2(rows, a, b, k0, k1, len, out) : 0;
  for (; t + 16 <= len; t += 16) {
    __m128 v0 = _mm_setzero_ps(), v1 = _mm_setzero_ps(), v2 = _mm_setzero_ps(), v3 = _mm_setzero_ps();
    for (std::int32_t k = k0; k <= k1; ++k) {
      const float* c = rows + 2 * static_cast<std::size_t>(k) * len + t;
      const float* s = c + len;
      const __m128 ak = _mm_set1_ps(a[k]), bk = _mm_set1_ps(b[k]);
      v0 = _mm_add_ps(v0, _mm_add_ps(_mm_mul_ps(ak, _mm_loadu_ps(c)), _mm_mul_ps(bk, _mm_loadu_ps(s))));
      v1 = _mm_add_ps(v1, _mm_add_ps(_mm_mul_ps(ak, _mm_loadu_ps(c + 4)), _mm_mul_ps(bk, _mm_loadu_ps(s + 4))));
      v2 = _mm_add_ps(v2, _mm_add_ps(_mm_mul_ps(ak, _mm_loadu_ps(c + 8)), _mm_mul_ps(bk, _mm_loadu_ps(s + 8))));
      v3 = _mm_add_ps(v3, _mm_add_ps(_mm_mul_ps(ak, _mm_loadu_ps(c + 12)), _mm_mul_ps(bk, _mm_loadu_ps(s + 12))));
    }
    _mm_storeu_ps(out + t, v0);
    _mm_storeu_ps(out + t + 4, v1);
    _mm_storeu_ps(out + t + 8, v2);
    _mm_storeu_ps(out + t + 12, v3);
  }
  for (; t < len; ++t) {
    float v = 0.0f;
    for (std::int32_t k = k0; k <= k1; ++k) {
      const float* c = rows + 2 * static_cast<std::size_t>(k) * len;
      v += a[k] * c[t] + b[k] * c[len + t];
    }
    out[t] = v;
  }
}

void CVirtualBassFftCore::SpreadHarmonic(std::int32_t f, std::int32_t s0, std::int32_t s1) {
  const float* P = m_pP;
  for (std::int32_t i = s0; i <= s1; ++i)
    for (std::int32_t j = 0; j < f; ++j)
      m_pH[f * i + j] += P[i] + static_cast<float>(j) * (P[i + 1] - P[i]) / static_cast<float>(f);
  m_pH[f * (s1 + 1)] += P[s1 + 1];
}

float* CVirtualBassFftCore::ProcessMono(const float* in, std::int32_t n) { return ProcessStereo(in, in, n); }

float CVirtualBassFftCore::PeakOfProductScalar(const float* w, const float* x, std::int32_t n) {
  float peak = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) peak = std::fmax(peak, std::fabs(w[i] * x[i]));
  return peak;
}

float CVirtualBassFftCore::PeakOfProduct(const float* w, const float* x, std::int32_t n) {
  // Four running maxima (SSE2, the x86-64 baseline). The maximum of numbers
  // does not depend on their order, and _mm_max_ps(v, m) keeps m when v is
  // NaN, as fmax skips a NaN: the plain loop's value exactly.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 m = _mm_setzero_ps();
  std::int32_t i = 0;
  if (UseAvx2()) m = _mm_set1_ps(nvspatial::PeakOfProductAvx2(w, x, n, &i));
  for (; i + 4 <= n; i += 4)
    m = _mm_max_ps(_mm_and_ps(_mm_mul_ps(_mm_loadu_ps(w + i), _mm_loadu_ps(x + i)), magnitude), m);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  float peak = 0.0f;
  for (float v : lanes) peak = std::fmax(peak, v);
  for (; i < n; ++i) peak = std::fmax(peak, std::fabs(w[i] * x[i]));
  return peak;
}

float* CVirtualBassFftCore::ProcessStereo(const float* left, const float* right, std::int32_t) {
  if (!m_bValid) return nullptr;
  const std::int32_t N = m_nFftLen, hop = m_nHop, ov = m_nOverlap, frame = m_nFrameLen;
  float* re = m_pRe;
  // The bins of the frame's spectrum (FftForward's convention), below m_nHarmLen.
  float* specRe = m_pIm;
  float* specIm = m_pIm + m_nHarmLen;
  // Analysis frame: the previous hop, then this one, windowed (the zero
  // padding to N adds nothing to the sums).
  VecCopy(re, m_pInTail, ov);
  for (std::int32_t i = 0; i < hop; ++i) re[ov + i] = 0.5f * (left[i] + right[i]);
  VecCopy(m_pInTail, re + hop, ov);
  VecMul(re, m_pWindow, re, frame);
  const std::int32_t bs = m_nBandStart, be = m_nBandEnd;
  AnalyzeBins(m_pDftRows, re, frame, m_nBin6, std::max(m_nBinC + 1, be), specRe, specIm);

  // Envelope of the 2nd, 4th and 6th harmonics from the bass power.
  for (std::int32_t k = m_nBin6; k <= m_nBinC + 1; ++k) m_pP[k] = specRe[k] * specRe[k] + specIm[k] * specIm[k];
  std::memset(m_pH, 0, sizeof(float) * static_cast<std::size_t>(m_nHarmLen));
  SpreadHarmonic(2, m_nBin4, m_nBinC);
  SpreadHarmonic(4, m_nBin6, m_nBin2);
  SpreadHarmonic(6, m_nBin6, m_nBin3);

  double sumW = 0.0, sumM = 0.0;
  for (std::int32_t k = bs; k <= be; ++k) {
    m_pEnvelope[k] = static_cast<float>(std::sqrt(static_cast<double>(m_pH[k])));
    m_pMag[k] = std::sqrt(specRe[k] * specRe[k] + specIm[k] * specIm[k]);
    m_pWeighted[k] = m_pMag[k] * m_pEnvelope[k];
    sumW += m_pWeighted[k];
    sumM += m_pMag[k];
  }
  const float count = static_cast<float>(be - bs + 1);
  float meanW = static_cast<float>(sumW) / count;
  const float meanM = static_cast<float>(sumM) / count;
  if (meanW < 1e-8f) meanW = 1e-8f;
  const float factor = meanM * m_fSpectralGain / meanW;

  // The programme's phase with the harmonic envelope, in the band only (every
  // other bin is 0), back to the frame: the inverse transform scaled by 1/N,
  // a bin and its mirror above N/2 together (DC and N/2 once).
  for (std::int32_t k = bs; k <= be; ++k) {
    const float scale = (k == 0 || 2 * k == N ? 1.0f : 2.0f) / static_cast<float>(N);
    specRe[k] = m_pEnvelope[k] * specRe[k] * factor * scale;
    specIm[k] = m_pEnvelope[k] * specIm[k] * factor * scale;
  }
  SynthesizeBins(m_pDftRows, specRe, specIm, bs, be, frame, re);

  float peak = 0.0f;
  peak = PeakOfProduct(m_pWindowSum, re, frame);
  if (peak > m_fPeakLimit) VecScaleInPlace(re, m_fPeakLimit / peak, frame);
  VecMul(re, m_pWindow, re, frame);

  bool finite = std::isfinite(peak);
  {
    // Four outputs at a time; a lane is finite where its magnitude is at most
    // FLT_MAX (false for Inf and NaN).
    const __m128 gain = _mm_set1_ps(m_fOutGain), top = _mm_set1_ps(3.40282347e38f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 ok = _mm_castsi128_ps(_mm_set1_epi32(-1));
    std::int32_t i = 0;
    for (; i + 4 <= ov; i += 4) {
      const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(re + i), _mm_loadu_ps(m_pOutTail + i)), gain);
      _mm_storeu_ps(m_pOutput + i, v);
      ok = _mm_and_ps(ok, _mm_cmple_ps(_mm_and_ps(v, magnitude), top));
    }
    finite = finite && _mm_movemask_ps(ok) == 0xf;
    for (; i < ov; ++i) {
      m_pOutput[i] = (re[i] + m_pOutTail[i]) * m_fOutGain;
      finite = finite && std::isfinite(m_pOutput[i]);
    }
  }
  VecCopy(m_pOutTail, re + hop, ov);
  if (!finite) {
    // Non-finite input: start again from rest.
    Reset();
  }
  return m_pOutput;
}

// --- CVirtualBassApp1 -------------------------------------------------------------

CVirtualBassApp1::CVirtualBassApp1(std::uint32_t fs, std::int32_t onceLen, std::uint32_t nIn, std::uint32_t nOut,
                                   float scale)
    : CVirtualBassAppBase(fs, onceLen, static_cast<std::int32_t>(nIn), static_cast<std::int32_t>(nOut), scale) {
  Build(static_cast<std::int32_t>(fs), onceLen);
}

bool CVirtualBassApp1::MapRate(std::int32_t fs, std::int32_t onceLen, bool) {
  m_nStreamRate = fs;
  m_nInternalRate = fs;
  m_nOnceDataLen = onceLen;
  m_bKeepHighBand = 0;
  std::int32_t hop = 256;
  m_nFFTLen = 1024;
  switch (fs) {
    case 96000:
    case 192000:
      m_nInternalRate = 48000;
      m_bKeepHighBand = 1;
      m_nExtraDelay = 256;
      break;
    case 8000:
    case 11025:
      hop = 64;
      m_nFFTLen = 512;
      break;
    case 16000:
    case 22050:
      hop = 128;
      m_nFFTLen = 512;
      break;
    default:
      break;
  }
  m_nDataLen = hop;
  m_nFrmLen = 2 * hop;
  return nvspatial::VirtualBassBlockRelation(m_nDataLen, m_nOnceDataLen) &&
         NV_CHECK_TEXT(m_nFrmLen <= m_nFFTLen, "m_nFrmLen<=m_nFFTLen");
}

std::int32_t CVirtualBassApp1::Reconfigure(std::int32_t fs, std::uint32_t nIn, std::uint32_t nOut,
                                           std::int32_t onceLen) {
  return Rebuild(fs, static_cast<std::int32_t>(nIn), static_cast<std::int32_t>(nOut), onceLen);
}

void CVirtualBassApp1::InitAlgorithm() {
  FreeCores();
  bool ok = true;
  for (std::int32_t c = 0; c < m_nInChannels && ok; ++c) {
    m_pCore[c] = new (std::nothrow) CVirtualBassFftCore(m_nInternalRate, m_nFFTLen, m_nFrmLen,
                                                        static_cast<std::uint32_t>(m_nDataLen), m_fDcGuard);
    ok = m_pCore[c] && m_pCore[c]->IsValid();
    if (!ok) break;
    m_pCore[c]->SetCutoff(m_nCutoff);
    m_pCore[c]->SetGain(m_fBassGain);
    m_pDelay[c] = new (std::nothrow) CSimpleSampleDelay(m_nDataLen, m_nDataLen);
    ok = m_pDelay[c] && m_pDelay[c]->IsValid();
  }
  FinishBuild(ok);
}

void CVirtualBassApp1::SetLevel(float level) {
  m_fBassGain = level / 10.0f;
  for (CVirtualBassFftCore* core : m_pCore)
    if (core) core->SetGain(m_fBassGain);
}

std::int32_t CVirtualBassApp1::SetCutoff(std::uint32_t hz) {
  m_nCutoff = hz;
  for (CVirtualBassFftCore* core : m_pCore)
    if (core) core->SetCutoff(hz);
  return 1;
}
