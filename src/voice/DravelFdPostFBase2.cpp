/*
 * Computes suppression gains per bin with vectorised rules, and supplies the smoothing and
 * presence-probability kernels behind them. The AVX2 forms handle the front of a range and return
 * the index where the SSE2 or scalar code goes on, so every band is updated once. In the gain
 * class, Process smooths the input, then updates absence probability, noise, a-priori SNR and
 * gain, and calls Hook5 last. Mode 0 takes its noise from an estimator, while mode 1 compares the
 * input with a second spectrum. COstrelDes builds on mode 1 and uses Hook5 to average the
 * low-frequency gains over time.
 */
#include "voice/DravelFdPostFBase2.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "voice/PostFilterRules.h"
#include "voice/VoiceKernels.h"

namespace {

// Level-1 and level-2 smoothing kernels of the band table (7 and 15 taps).
constexpr float kKernel7[7] = {0.04122f, 0.12446f, 0.21329f, 0.25195f, 0.21329f, 0.12446f, 0.04122f};
// The taps of both kernels are symmetric and add up to about 1.01, so a flat spectrum keeps its
// level to within roughly one percent.
constexpr float kKernel15[15] = {0.0067553f, 0.019974f, 0.038909f, 0.061916f, 0.085955f,
                                 0.10716f,   0.12175f,  0.12695f,  0.12175f,  0.10716f,
                                 0.085955f,  0.061916f, 0.038909f, 0.019974f, 0.0067553f};

}  // namespace

namespace DSP_OSTREL {

// The first and last h values are copied unfiltered so that the kernel reads nothing outside
// [first, end). With first 10, end 20 and h 3, outputs 13 to 16 are smoothed. out must not overlap
// in, because later outputs still need the unsmoothed neighbours.
void SmoothRangeScalar(float* out, const float* in, INT32 first, INT32 end, const float* kernel, INT32 h) {
  for (INT32 i = first; i < end; ++i) {
    if (i < first + h || i >= end - h) {
      out[i] = in[i];
      continue;
    }
    float s = 0.0f;
    for (INT32 j = 0; j <= 2 * h; ++j) s += kernel[j] * in[i - h + j];
    out[i] = s;
  }
}

void SmoothRange(float* out, const float* in, INT32 first, INT32 end, const float* kernel, INT32 h) {
  SmoothRangeWith(nvdsp::ActiveIsa(), out, in, first, end, kernel, h);
}

void SmoothRangeWith(nvdsp::Isa isa, float* out, const float* in, INT32 first, INT32 end, const float* kernel,
                     INT32 h) {
  // Four outputs side by side, each lane adding its products in tap order as
  // the plain loop does (products rounded, then added): the same bits.
  const INT32 lo = first + h, hi = end - h;
  // This also catches ranges shorter than 2h, where lo lies beyond hi and the copy loop up to lo
  // could run past end.
  if (hi - lo < 4) {
    SmoothRangeScalar(out, in, first, end, kernel, h);
    return;
  }
  for (INT32 i = first; i < lo; ++i) out[i] = in[i];
  INT32 i = lo;
  // Availability is tested as well as the request, so asking for AVX2 on a CPU without it falls
  // through to the SSE2 loops.
  if (isa == nvdsp::Isa::kAvx2 && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2))
    i = SmoothRangeAvx2(out, in, i, hi, kernel, h);
  // Sixteen outputs in flight: four independent sums hide the add latency.
  for (; i + 16 <= hi; i += 16) {
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
    // x starts h values before the first output. The furthest load ends at in[i + h + 15], which
    // is at most in[end - 1] because i + 16 <= hi.
    const float* x = in + i - h;
    for (INT32 j = 0; j <= 2 * h; ++j) {
      const __m128 k = _mm_set1_ps(kernel[j]);
      s0 = _mm_add_ps(s0, _mm_mul_ps(k, _mm_loadu_ps(x + j)));
      s1 = _mm_add_ps(s1, _mm_mul_ps(k, _mm_loadu_ps(x + j + 4)));
      s2 = _mm_add_ps(s2, _mm_mul_ps(k, _mm_loadu_ps(x + j + 8)));
      s3 = _mm_add_ps(s3, _mm_mul_ps(k, _mm_loadu_ps(x + j + 12)));
    }
    _mm_storeu_ps(out + i, s0);
    _mm_storeu_ps(out + i + 4, s1);
    _mm_storeu_ps(out + i + 8, s2);
    _mm_storeu_ps(out + i + 12, s3);
  }
  for (; i + 4 <= hi; i += 4) {
    __m128 s = _mm_setzero_ps();
    for (INT32 j = 0; j <= 2 * h; ++j) s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(kernel[j]), _mm_loadu_ps(in + i - h + j)));
    _mm_storeu_ps(out + i, s);
  }
  // Up to three outputs remain; the taps are added in the same order as in the lanes, which keeps
  // the results identical.
  for (; i < hi; ++i) {
    float s = 0.0f;
    for (INT32 j = 0; j <= 2 * h; ++j) s += kernel[j] * in[i - h + j];
    out[i] = s;
  }
  for (i = hi; i < end; ++i) out[i] = in[i];
}

void PresenceProbsScalar(float* prob, float* prevGain, const float* xi, const float* gamma, const float* q,
                         const float* floor, const float* interf, INT32 first, INT32 end) {
  for (INT32 k = first; k < end; ++k) {
    const float x = xi[k];
    // Wiener gain x / (1 + x), lowered by the interference probability: x = 1 gives 0.5, and an
    // interference of 0.5 halves that to 0.25.
    float w = x / (x + 1.0f);
    if (interf) w *= 1.0f - interf[k];
    prob[k] = nvpostf::PresenceProb(w, x, gamma[k], q[k], floor[k], &prevGain[k]);
  }
}

namespace {

// e^x for x <= 0 on four lanes: x below -87 (where e^x leaves the normal
// range) counts as -87; 2^n times a degree-7 polynomial on |r| <= ln2 / 2,
// within 2 ulp of the library's exp over the range.
__m128 ExpNonPositive(__m128 x) {
  // The limit keeps the exponent built at the end valid: -87 gives n = -126, and -126 + 127 = 1 is
  // the smallest exponent field of a normal float. A lower n would corrupt the bit pattern.
  x = _mm_max_ps(x, _mm_set1_ps(-87.0f));
  const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269504f)));
  const __m128 fn = _mm_cvtepi32_ps(n);
  // ln 2 is subtracted in two parts. The first has so few significant bits that its product with n
  // is exact, so r keeps its precision when n is large.
  __m128 r = _mm_sub_ps(x, _mm_mul_ps(fn, _mm_set1_ps(0.693359375f)));
  r = _mm_sub_ps(r, _mm_mul_ps(fn, _mm_set1_ps(-2.12194440e-4f)));
  __m128 p = _mm_set1_ps(1.9875691500e-4f);
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.3981999507e-3f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(8.3334519073e-3f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(4.1665795894e-2f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.6666665459e-1f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(5.0000001201e-1f));
  p = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, r), r), _mm_add_ps(r, _mm_set1_ps(1.0f)));
  // Builds 2^n directly from the float format, with exponent bias 127 above 23 mantissa bits; n =
  // -1 gives 0.5.
  const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
  return _mm_mul_ps(p, scale);
}

}  // namespace

void PresenceProbs(float* prob, float* prevGain, const float* xi, const float* gamma, const float* q,
                   const float* floor, const float* interf, INT32 first, INT32 end) {
  PresenceProbsWith(nvdsp::ActiveIsa(), prob, prevGain, xi, gamma, q, floor, interf, first, end);
}

void PresenceProbsWith(nvdsp::Isa isa, float* prob, float* prevGain, const float* xi, const float* gamma,
                       const float* q, const float* floor, const float* interf, INT32 first, INT32 end) {
  INT32 k = first;
  if (isa == nvdsp::Isa::kScalar) {
    PresenceProbsScalar(prob, prevGain, xi, gamma, q, floor, interf, first, end);
    return;
  }
  if (isa == nvdsp::Isa::kAvx2 && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2))
    k = nvvoicek::PresenceProbsAvx2(prob, prevGain, xi, gamma, q, floor, interf, k, end);
  const __m128 one = _mm_set1_ps(1.0f);
  // Lower bound of the divisor, which becomes tiny when the absence probability is near 1 and the
  // exponential vanishes.
  const __m128 least = _mm_set1_ps(0.01f);
  for (; k + 4 <= end; k += 4) {
    const __m128 x = _mm_loadu_ps(xi + k);
    __m128 w = _mm_div_ps(x, _mm_add_ps(x, one));
    if (interf) w = _mm_mul_ps(w, _mm_sub_ps(one, _mm_loadu_ps(interf + k)));
    // The stored gain is floored, but the exponent below uses the unfloored w, so the gain floor
    // does not influence the probability.
    _mm_storeu_ps(prevGain + k, _mm_max_ps(_mm_loadu_ps(floor + k), w));
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(gamma + k), w);
    const __m128 qk = _mm_loadu_ps(q + k);
    const __m128 rest = _mm_sub_ps(one, qk);
    const __m128 den = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(ExpNonPositive(_mm_sub_ps(_mm_setzero_ps(), v)),
                                                        _mm_add_ps(one, x)),
                                             qk),
                                  rest);
    // The result is (1 - q) / (q (1 + x) e^-v + 1 - q). With x = 1, gamma = 2, q = 0.5 and no
    // interference, w is 0.5, v is 1 and the probability about 0.58.
    _mm_storeu_ps(prob + k, _mm_div_ps(rest, _mm_max_ps(den, least)));
  }
  PresenceProbsScalar(prob, prevGain, xi, gamma, q, floor, interf, k, end);
}

namespace {

// Relaxed access is enough because the flag publishes no other data; it just selects between two
// forms of the same rules.
std::atomic<bool> g_rulesWide{true};

}  // namespace

bool RulesWide() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) && g_rulesWide.load(std::memory_order_relaxed); }

void SetRulesWide(bool wide) { g_rulesWide.store(wide, std::memory_order_relaxed); }

}  // namespace DSP_OSTREL

namespace {

// The per-band rules: AVX2 from first where the CPU has it, the SSE2 form for
// the rest (the same bits either way).
namespace rules {

using namespace DSP_OSTREL;

void NoiseOnlyProb(float* out, const float* gamma, INT32 first, INT32 end, float lo, float hi) {
  // first moves on to the first band the AVX2 form left over, and the call below finishes from
  // there. The other wrappers work in the same way.
  if (RulesWide()) first = avx2::NoiseOnlyProb(out, gamma, first, end, lo, hi);
  nvpostf::NoiseOnlyProb(out, gamma, first, end, lo, hi);
}

void InterfProb(float* out, const float* num, const float* den, const float* lo, const float* hi, INT32 first,
                INT32 end) {
  if (RulesWide()) first = avx2::InterfProb(out, num, den, lo, hi, first, end);
  nvpostf::InterfProb(out, num, den, lo, hi, first, end);
}

void SmoothAbsence(float* q, const float* prior, INT32 first, INT32 end, float a) {
  // q is both state and result, so a band covered by both calls would be smoothed twice in one
  // frame; the returned index prevents that.
  if (RulesWide()) first = avx2::SmoothAbsence(q, prior, first, end, a);
  nvpostf::SmoothAbsence(q, prior, first, end, a);
}

void PostSnr(float* gamma, const float* pow, const float* noise, float floor, INT32 first, INT32 end) {
  if (RulesWide()) first = avx2::PostSnr(gamma, pow, noise, floor, first, end);
  nvpostf::PostSnr(gamma, pow, noise, floor, first, end);
}

void PrioriSnr(float* xi, float* prevPostSnr, const float* gamma, const float* prevGain, float alpha, INT32 first,
               INT32 end) {
  if (RulesWide()) first = avx2::PrioriSnr(xi, prevPostSnr, gamma, prevGain, alpha, first, end);
  nvpostf::PrioriSnr(xi, prevPostSnr, gamma, prevGain, alpha, first, end);
}

}  // namespace rules

bool NarrowBandRate(INT32 rate) { return rate == 8000 || rate == 16000; }

INT32 BinOf(INT32 fftLen, float hz, INT32 rate) {
  // Rounds to the nearest bin: 3400 Hz with 256 points at 8000 Hz is 108.8, which gives bin 109.
  return static_cast<INT32>(static_cast<float>(fftLen) * hz / static_cast<float>(rate) + 0.5f);
}

}  // namespace

namespace DSP_OSTREL {

CDravelFdPostFBase2::CDravelFdPostFBase2(INT32 mode, INT32 fftLen, INT32 rate, INT32 dataLen, float dcGuard) {
  m_nMode = mode;
  m_nFftLen = fftLen;
  m_nBinNum = fftLen / 2 + 1;
  m_nFs = rate;
  m_fPowFloor2 = 1e-5f * dcGuard * dcGuard;
  if ((mode != 0 && mode != 1) || fftLen < 8 || rate <= 0 || dataLen <= 0) return;
  m_nBin1k = std::min(BinOf(fftLen, 1000.0f, rate), m_nBinNum);
  m_nBin3k4 = std::min(BinOf(fftLen, 3400.0f, rate), m_nBinNum);

  if (mode == 0) {
    if (NarrowBandRate(rate)) {
      m_pBqt = new (std::nothrow) CPellamBQT2(static_cast<UINT32>(rate), fftLen);
      if (!m_pBqt || !m_pBqt->m_bValid) return;
      m_nBandNum = m_pBqt->m_nBandNum;
    } else {
      // At other rates there is no band table: each bin up to 8 kHz is its own band, for example
      // 256 bands with 1024 points at 32000 Hz.
      m_nBandNum = std::min(BinOf(fftLen, 8000.0f, rate), m_nBinNum);
    }
    // The estimator wants the hop in milliseconds; 128 samples at 8000 Hz are 16 ms.
    const float shiftMs = static_cast<float>(dataLen) * 1000.0f / static_cast<float>(rate);
    m_pNoiseEst = new (std::nothrow) CDravelFdStatNoiseEst2(m_nBandNum, shiftMs, dcGuard);
    if (!m_pNoiseEst || !m_pNoiseEst->m_bValid) return;
  } else {
    // Mode 1 works bin by bin and stops at 3.4 kHz. The bins above it get a fixed gain from
    // SetGainFloor.
    m_nBandNum = m_nBin3k4;
  }
  // At least one band must remain above the start band, since UpdateGain reads and writes bands
  // m_nStartBand and m_nBandNum - 1 without further checks.
  if (m_nBandNum <= m_nStartBand) return;

  const std::size_t K = static_cast<std::size_t>(m_nBandNum);
  const std::size_t bins = static_cast<std::size_t>(m_nBinNum);
  if (mode == 1) {
    m_pClarityBlock.reset(new (std::nothrow) float[4 * K]());
    if (!m_pClarityBlock) return;
    // The four arrays have to stay adjacent and in this order, because Reset fills all of them
    // through m_pSmoothPow.
    m_pSmoothPow = m_pClarityBlock.get();
    m_pSmoothPow2 = m_pSmoothPow + K;
    m_pRefFloor = m_pSmoothPow2 + K;
    m_pRefFloor2 = m_pRefFloor + K;
  }
  m_pBlock.reset(new (std::nothrow) float[10 * K + 3 * bins]());
  if (!m_pBlock) return;
  float* p = m_pBlock.get();
  float** arrays[] = {&m_pNoisePow, &m_pPrevPostSnr, &m_pPrioriSnr, &m_pSpeechProb, &m_pAbsenceProb,
                      &m_pPrevGain, &m_pBandPow,     &m_pNoiseOnly, &m_pInterfProb, &m_pBandFloor};
  for (float** a : arrays) {
    *a = p;
    p += K;
  }
  m_pBinFloor = p;
  m_pBinGain = p + bins;
  m_pWork = p + 2 * bins;
  if (mode == 1) {
    m_pRatioBlock.reset(new (std::nothrow) float[5 * K]());
    if (!m_pRatioBlock) return;
    m_pRatioHi = m_pRatioBlock.get();
    m_pRatioLo = m_pRatioHi + K;
    m_pExcess = m_pRatioLo + K;
    m_pExcess2 = m_pExcess + K;
    std::fill(m_pRatioHi, m_pRatioHi + K, 4.0f);
    std::fill(m_pRatioLo, m_pRatioLo + K, 2.0f);
  }
  // Both calls below depend on this flag: Reset would do nothing without it, and SetGainFloor
  // would leave the floor arrays at zero.
  m_bValid = 1;
  Reset();
  SetGainFloor(m_fGainFloor);
}

CDravelFdPostFBase2::~CDravelFdPostFBase2() {
  delete m_pNoiseEst;
  delete m_pBqt;
}

void CDravelFdPostFBase2::SetGainFloor(float g) {
  m_fGainFloor = std::max(g, 0.01f);
  if (!m_bValid) return;
  const INT32 K = m_nBandNum;
  std::fill(m_pBandFloor, m_pBandFloor + K, m_fGainFloor);
  std::fill(m_pBinFloor, m_pBinFloor + m_nBinNum, m_fGainFloor);
  // UpdateGain does not write these bins when there is no band table, so their gains are set here
  // and stay. In mode 1 with 256 points at 8000 Hz, bins 109 to 128 hold the floor; in mode 0
  // without a table, the bins above the last band pass unchanged at 1.
  std::fill(m_pBinGain, m_pBinGain + m_nStartBand, m_fGainFloor);
  if (m_nMode == 1)
    std::fill(m_pBinGain + K, m_pBinGain + m_nBinNum, m_fGainFloor);
  else if (!m_pBqt)
    std::fill(m_pBinGain + K, m_pBinGain + m_nBinNum, 1.0f);
}

void CDravelFdPostFBase2::Reset() {
  if (!m_bValid) return;
  const INT32 K = m_nBandNum;
  nvpostf::ResetGainRule(m_pSpeechProb, m_pPrevPostSnr, m_pAbsenceProb, m_pPrevGain, m_pNoisePow, K);
  if (m_nMode == 1) std::fill(m_pSmoothPow, m_pSmoothPow + 4 * static_cast<std::size_t>(K), m_fPowFloor2);
}

// One pair serves the whole range: only the first element of each array is read, and it is stored
// without limiting.
void CDravelFdPostFBase2::SetRatioThresholds(const float* lo, const float* hi) {
  if (!m_bValid || m_nMode != 1 || !lo || !hi) return;
  std::fill(m_pRatioLo, m_pRatioLo + m_nBandNum, lo[0]);
  std::fill(m_pRatioHi, m_pRatioHi + m_nBandNum, hi[0]);
}

void CDravelFdPostFBase2::SmoothInput(const float* pow1) {
  const INT32 K = m_nBandNum;
  if (m_nMode == 0) {
    if (m_pBqt) {
      m_pBqt->BinsToBands(m_pBandPow, pow1);
    } else {
      const INT32 a = std::min(m_nBin1k, K);
      const INT32 b = std::min(m_nBin3k4, K);
      // Smoothing widens with frequency: none below 1 kHz, 7 taps up to 3.4 kHz, 15 taps above.
      // SmoothRange copies the edges of its range, so no value is mixed across these borders.
      std::copy(pow1, pow1 + a, m_pBandPow);
      SmoothRange(m_pBandPow, pow1, a, b, kKernel7, 3);
      SmoothRange(m_pBandPow, pow1, b, K, kKernel15, 7);
    }
    // Must run before UpdateSpeechAbsence, which reads the estimator's posterior SNR for this
    // frame.
    m_pNoiseEst->Update(m_pBandPow);
    return;
  }
  const float eps = m_fPowFloor2;
  INT32 k = m_nStartBand;
  if (RulesWide())
    k = avx2::ClarityInput(m_pSmoothPow, m_pExcess, pow1, m_pRefFloor, m_pSmoothPow2, m_pExcess2, m_pIn2, m_pRefFloor2,
                           eps, k, K);
  for (; k < K; ++k) {
    // First-order smoothing over time: a state of 1 and a new power of 2 give 1.15. The excess on
    // the next line is taken from the updated state.
    m_pSmoothPow[k] = 0.15f * pow1[k] + 0.85f * m_pSmoothPow[k];
    m_pExcess[k] = std::max(m_pSmoothPow[k] - m_pRefFloor[k], 0.0f);
    m_pSmoothPow2[k] = 0.15f * m_pIn2[k] + 0.85f * m_pSmoothPow2[k];
    // The reference excess is the divisor of the interference ratio, so it is held at eps or more,
    // whereas the numerator may drop to 0.
    m_pExcess2[k] = std::max(m_pSmoothPow2[k] - m_pRefFloor2[k], eps);
  }
}

void CDravelFdPostFBase2::UpdateSpeechAbsence() {
  const INT32 K = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  if (m_nMode == 0) {
    rules::NoiseOnlyProb(m_pNoiseOnly, m_pNoiseEst->m_pPostSnr, b0, K, m_fSnrLo, m_fSnrHi);
    rules::SmoothAbsence(m_pAbsenceProb, m_pNoiseOnly, b0, K, m_fAlphaAbsence);
    return;
  }
  rules::InterfProb(m_pInterfProb, m_pExcess, m_pExcess2, m_pRatioLo, m_pRatioHi, b0, K);
  // Both hooks run before the smoothing, so a change they make to m_pInterfProb still reaches the
  // absence probability, the noise and the gain of this frame.
  Hook0();
  Hook1();
  rules::SmoothAbsence(m_pAbsenceProb, m_pInterfProb, b0, K, m_fAlphaAbsence);
}

void CDravelFdPostFBase2::UpdateNoise() {
  const INT32 K = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  if (m_nMode == 0) {
    std::copy(m_pNoiseEst->m_pNoise + b0, m_pNoiseEst->m_pNoise + K, m_pNoisePow + b0);
    return;
  }
  const float eps = m_fPowFloor2;
  INT32 k = b0;
  if (RulesWide()) k = avx2::ClarityNoise(m_pNoisePow, m_pSpeechProb, m_pSmoothPow, m_pInterfProb, m_fAlphaNoise, eps, k, K);
  for (; k < K; ++k) {
    // m_pSpeechProb is still that of the previous frame. The nearer it is to 1, the closer a comes
    // to 1 and the less speech leaks into the noise power.
    const float a = m_fAlphaNoise + (1.0f - m_fAlphaNoise) * m_pSpeechProb[k];
    const float n = a * m_pNoisePow[k] + (1.0f - a) * m_pSmoothPow[k];
    // The part above eps is scaled by the interference probability: at 1 the tracked value n
    // remains, at 0 the noise drops to eps within one frame. The result is never below eps.
    m_pNoisePow[k] = std::max(n - eps, 0.0f) * m_pInterfProb[k] + eps;
  }
}

void CDravelFdPostFBase2::UpdatePrioriSnr() {
  const INT32 K = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  const float* gamma = m_pWork;
  // The estimator already supplies the posterior SNR in mode 0; in mode 1 it is computed into
  // m_pWork from the smoothed power and the noise just updated.
  if (m_nMode == 0)
    gamma = m_pNoiseEst->m_pPostSnr;
  else
    rules::PostSnr(m_pWork, m_pSmoothPow, m_pNoisePow, m_fPowFloor2, b0, K);
  rules::PrioriSnr(m_pPrioriSnr, m_pPrevPostSnr, gamma, m_pPrevGain, m_fAlphaSnr, b0, K);
}

void CDravelFdPostFBase2::UpdateGain() {
  const INT32 K = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  // The unsmoothed probabilities into m_pWork (gamma there is no longer
  // needed: its values are in m_pPrevPostSnr), then smoothed across frequency
  // into m_pSpeechProb; the end bands keep theirs.
  PresenceProbs(m_pWork, m_pPrevGain, m_pPrioriSnr, m_pPrevPostSnr, m_pAbsenceProb, m_pBandFloor,
                m_nMode == 1 ? m_pInterfProb : nullptr, b0, K);
  m_pSpeechProb[b0] = m_pWork[b0];
  m_pSpeechProb[K - 1] = m_pWork[K - 1];
  const bool wide = RulesWide();
  INT32 k = b0 + 1;
  // The range ends at K - 1 because the smoothing reads the band to the right of each output.
  if (wide) k = avx2::SmoothProb(m_pSpeechProb, m_pWork, k, K - 1);
  for (; k < K - 1; ++k)
    m_pSpeechProb[k] = 0.2f * m_pWork[k - 1] + 0.6f * m_pWork[k] + 0.2f * m_pWork[k + 1];
  // The gains may overwrite the raw probabilities in m_pWork only now, after the smoothing has
  // read them. A lone probability of 1 between zeros has become 0.6, with 0.2 on either side.
  float* G = m_pWork;
  k = b0;
  if (wide) k = avx2::FlooredGain(G, m_pBandFloor, m_pPrevGain, m_pSpeechProb, k, K);
  for (; k < K; ++k) G[k] = std::max(m_pBandFloor[k], m_pPrevGain[k] * m_pSpeechProb[k]);
  for (INT32 k = 0; k < b0; ++k) G[k] = m_fGainFloor;
  if (m_pBqt)
    m_pBqt->BandsToBins(m_pBinGain, G);
  else
    std::copy(G + b0, G + K, m_pBinGain + b0);
}

void CDravelFdPostFBase2::Process(const float* pow1, const float* pow2, INT32) {
  // Mode 1 cannot run without its reference spectrum, so a null pow2 leaves the previous gains and
  // all state unchanged.
  if (!m_bValid || !pow1 || (m_nMode == 1 && !pow2)) return;
  // The spectra are borrowed, not copied. m_pIn2 has to be set before SmoothInput, which reads the
  // reference through it.
  m_pIn = pow1;
  m_pIn2 = pow2;
  SmoothInput(pow1);
  UpdateSpeechAbsence();
  UpdateNoise();
  UpdatePrioriSnr();
  UpdateGain();
  // Runs once the bin gains are complete, so an override can change the final result.
  Hook5();
}

}  // namespace DSP_OSTREL

COstrelDes::COstrelDes(INT32 fftLen, INT32 rate, INT32 dataLen, float dcGuard)
    : CDravelFdPostFBase2(1, fftLen, rate, dataLen, dcGuard) {
  if (!m_bValid) return;
  m_pAvgBlock.reset(new (std::nothrow) float[static_cast<std::size_t>(m_nBinNum) + 3]());
  if (!m_pAvgBlock) {
    // The base constructor has already declared the object valid; clearing the flag makes Process
    // refuse to run without the average that Hook5 writes.
    m_bValid = 0;
    return;
  }
  m_pGainAvg = m_pAvgBlock.get();
  // Three constants are kept behind the per-bin averages. ResetDes clears m_nBinNum values only,
  // so they survive it.
  m_pGainAvg[m_nBinNum] = 0.1f;
  m_pGainAvg[m_nBinNum + 1] = 0.8f;
  m_pGainAvg[m_nBinNum + 2] = 0.1f;
  m_nBin500 = std::min(static_cast<INT32>(static_cast<double>(fftLen) * 500.0 / rate + 0.5), m_nBinNum);
  const float lo = 3.0f, hi = 7.0f;
  // Replaces the base defaults of 2 and 4, so a higher ratio of input to reference is needed
  // before a band counts as free of interference.
  SetRatioThresholds(&lo, &hi);
  ResetDes();
}

COstrelDes::~COstrelDes() = default;

void COstrelDes::ResetDes() {
  Reset();
  // The averages restart at 0, so the gains below 500 Hz fade in: a constant gain g appears as
  // g/2, 3g/4, 7g/8 and so on. The pointer is null when construction failed.
  if (m_pGainAvg) std::fill(m_pGainAvg, m_pGainAvg + m_nBinNum, 0.0f);
}

void COstrelDes::Hook5() {
  INT32 k = m_nStartBand;
  if (DSP_OSTREL::RulesWide()) k = DSP_OSTREL::avx2::HalfAverage(m_pGainAvg, m_pBinGain, k, m_nBinNum);
  // Each frame counts half as much as the one after it. The average is kept for all bins from the
  // start band up, though just those below 500 Hz are used.
  for (; k < m_nBinNum; ++k) m_pGainAvg[k] = 0.5f * (m_pGainAvg[k] + m_pBinGain[k]);
  // Only the low bins take the averaged gain, which steadies them over time; the bins from
  // m_nBin500 up keep this frame's gain and react at once.
  for (INT32 k = m_nStartBand; k < m_nBin500; ++k) m_pBinGain[k] = m_pGainAvg[k];
}
