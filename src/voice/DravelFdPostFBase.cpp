/*
 * Turns the power spectrum of one frame, with a second spectrum as interference reference in the
 * higher modes, into suppression gains for the frequency bins. Process moves the spectra into
 * bands, updates the noise estimators and then runs four steps in a fixed order, because they read
 * arrays that earlier steps wrote. Speech and absence probabilities, the gain rule's noise, the
 * previous gain and the previous posterior SNR carry over from frame to frame, and Reset restarts
 * them. The second estimator and the threshold and clamp tables exist from mode 2 up, so the code
 * that uses them tests the mode first.
 */
#include "voice/DravelFdPostFBase.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"
#include "voice/DravelFdPostFBase2.h"
#include "voice/PostFilterRules.h"

// m_bValid stays 0 until every allocation has succeeded. An early return therefore leaves an
// object whose Process does nothing and whose destructor still frees the parts already made.
CDravelFdPostFBase::CDravelFdPostFBase(INT32 mode, INT32 fftLen, UINT32 fs, float ShfLenInMs, float noiseFloor) {
  m_fNoiseFloor = noiseFloor;
  m_fShfLenInMs = ShfLenInMs;
  m_nMode = mode;
  m_nFftLen = fftLen;
  m_nBinNum = fftLen / 2 + 1;
  m_nFs = static_cast<INT32>(fs);
  // Lower bound for excess powers and for divisors, so that silence cannot lead to a division by
  // zero. A noiseFloor of 1 gives 1e-5.
  m_fPowFloor2 = noiseFloor * noiseFloor * 1e-5f;
  m_fGainFloor = 0.1f;
  if (!NV_CHECK_TEXT(m_nFs == 8000 || m_nFs == 16000 || m_nFs == 32000, "Fs==8000||Fs==16000||Fs==32000"))
    return;

  m_pBqt = new (std::nothrow) CPellamBQT(fs, fftLen);
  if (!m_pBqt || !m_pBqt->m_bValid) return;
  m_nBandNum = m_pBqt->m_nBandNum;
  m_pNoiseEst = new (std::nothrow) CDravelFdStatNoiseEst(m_nBandNum, ShfLenInMs, noiseFloor);
  if (!m_pNoiseEst || !m_pNoiseEst->m_bValid) return;

  const std::size_t nb = static_cast<std::size_t>(m_nBandNum);
  const std::size_t bins = static_cast<std::size_t>(m_nBinNum);
  m_pBlock.reset(new (std::nothrow) float[13 * nb + 2 * bins]());
  if (!m_pBlock) return;
  float* p = m_pBlock.get();
  float** bandArrays[] = {&m_pNoisePow, &m_pPrevPostSnr, &m_pPrioriSnr, &m_pSpeechProb, &m_pAbsenceProb,
                          &m_pPrevGain,  &m_pBandPow,     &m_pExcess,    &m_pBandFloor,  &m_pNoiseOnly,
                          &m_pInterfProb};
  for (float** a : bandArrays) {
    *a = p;
    p += nb;
  }
  m_pBinGain = p;
  p += bins;
  m_pWork = p;  // bins >= bands at every rate

  if (mode >= 2) {
    m_pNoiseEst2 = new (std::nothrow) CDravelFdStatNoiseEst(m_nBandNum, ShfLenInMs, noiseFloor);
    if (!m_pNoiseEst2 || !m_pNoiseEst2->m_bValid) return;
    m_pBlock2.reset(new (std::nothrow) float[6 * nb]());
    if (!m_pBlock2) return;
    float* q = m_pBlock2.get();
    m_pBandPow2 = q;
    m_pExcess2 = q + nb;
    m_pRatioHi = q + 2 * nb;
    m_pRatioLo = q + 3 * nb;
    m_pRefHi = q + 4 * nb;
    m_pRefLo = q + 5 * nb;
    // With both clamp factors at 1 the clamp in UpdateNoise, once switched on, pins the noise to
    // the reference itself, so a useful range has to be set through SetClampFactors.
    std::fill(m_pRatioHi, m_pRatioHi + nb, 4.0f);
    std::fill(m_pRatioLo, m_pRatioLo + nb, 2.0f);
    std::fill(m_pRefHi, m_pRefHi + nb, 1.0f);
    std::fill(m_pRefLo, m_pRefLo + nb, 1.0f);
    m_pP2 = m_pNoiseEst2->m_pPow;
    m_pN2 = m_pNoiseEst2->m_pNoise;
  }
  // These views point into arrays the estimators own, so they show new values after each Update
  // without copying and are valid only while the estimators live.
  m_pP1 = m_pNoiseEst->m_pPow;
  m_pN1 = m_pNoiseEst->m_pNoise;
  m_pSnr1 = m_pNoiseEst->m_pPostSnr;

  // At 8000 Hz the spectrum ends at 4000 Hz, so the fifth octave point is used from 16000 Hz up.
  m_nOctNum = m_nFs >= 16000 ? 5 : 4;
  const float octHz[5] = {500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f};
  for (INT32 i = 0; i < m_nOctNum; ++i) m_pOctBand[i] = std::min(m_pBqt->FreqToBand(octHz[i]), m_nBandNum - 1);
  m_nBand100 = m_pBqt->FreqToBand(100.0f);
  m_nBand300 = m_pBqt->FreqToBand(300.0f);
  m_nBand4k = std::min(m_pBqt->FreqToBand(4000.0f), m_nBandNum - 1);
  std::fill(m_pBandFloor, m_pBandFloor + nb, 0.1f);
  // Must be set before the call below, because Reset returns at once while m_bValid is 0.
  m_bValid = 1;
  Reset();
}

CDravelFdPostFBase::~CDravelFdPostFBase() {
  delete m_pNoiseEst2;
  delete m_pNoiseEst;
  delete m_pBqt;
}

// Floors, thresholds and switches survive a reset. m_pBinGain also keeps the last frame's gains
// until the next Process.
void CDravelFdPostFBase::Reset() {
  if (!m_bValid) return;
  const INT32 nb = m_nBandNum;
  nvpostf::ResetGainRule(m_pSpeechProb, m_pPrevPostSnr, m_pAbsenceProb, m_pPrevGain, m_pNoisePow, nb);
  m_pNoiseEst->Reset();
  if (m_pNoiseEst2) m_pNoiseEst2->Reset();
}

// Works on an object that failed to construct, since the array is tested rather than m_bValid. A
// floor of 0 becomes 0.01, which is -40 dB.
void CDravelFdPostFBase::SetGainFloor(float floor) {
  m_fGainFloor = std::max(floor, 0.01f);
  if (m_pBandFloor) std::fill(m_pBandFloor, m_pBandFloor + m_nBandNum, m_fGainFloor);
}

void CDravelFdPostFBase::SetOctaveTable(float* lo, float* hi, INT32 n, float* bandLo, float* bandHi) {
  if (!m_bValid || m_nMode < 2 || !lo || !hi || !bandLo || n < 1) return;
  const INT32 m = std::min(n, m_nOctNum);
  for (INT32 i = 0; i < m; ++i) {
    // lo is raised first because hi is bounded by the raised value: a pair of 0 and 0 becomes 0.1
    // and 0.2, so hi stays above lo.
    lo[i] = std::max(lo[i], 0.1f);
    hi[i] = std::max(hi[i], lo[i] + 0.1f);
  }
  for (INT32 b = 0; b < m_pOctBand[0]; ++b) {
    bandLo[b] = lo[0];
    bandHi[b] = hi[0];
  }
  // Only the points the caller gave are read; bands past the last keep their values.
  for (INT32 i = 1; i < m; ++i) {
    const INT32 start = m_pOctBand[i - 1];
    const INT32 span = m_pOctBand[i] - start;
    // Two octave points can fall into the same band. The slope would then divide by zero, and the
    // next segment starts from that band anyway.
    if (span <= 0) continue;
    const float dLo = (lo[i] - lo[i - 1]) / static_cast<float>(span);
    const float dHi = (hi[i] - hi[i - 1]) / static_cast<float>(span);
    // The end point is included, and the next segment writes it again with the same value. From 2
    // to 4 over a span of 4 the bands get 2, 2.5, 3, 3.5 and 4.
    for (INT32 k = 0; k <= span && start + k < m_nBandNum; ++k) {
      bandLo[start + k] = lo[i - 1] + static_cast<float>(k) * dLo;
      bandHi[start + k] = hi[i - 1] + static_cast<float>(k) * dHi;
    }
  }
}

void CDravelFdPostFBase::SetRatioThresholds(float* lo, float* hi, INT32 n) {
  SetOctaveTable(lo, hi, n, m_pRatioLo, m_pRatioHi);
}

void CDravelFdPostFBase::SetClampFactors(float* lo, float* hi, INT32 n) {
  SetOctaveTable(lo, hi, n, m_pRefLo, m_pRefHi);
}

void CDravelFdPostFBase::SetRatioThresholdsUniform(float lo, float hi) {
  // Local arrays are needed because the setter writes its limited values back into them.
  float l[5] = {lo, lo, lo, lo, lo}, h[5] = {hi, hi, hi, hi, hi};
  SetRatioThresholds(l, h, 5);
}

void CDravelFdPostFBase::SetClampFactorsUniform(float lo, float hi) {
  float l[5] = {lo, lo, lo, lo, lo}, h[5] = {hi, hi, hi, hi, hi};
  SetClampFactors(l, h, 5);
}

namespace {

// Sums a[b] over [first, end) clamped to [0, count).
float BandSum(const float* a, INT32 first, INT32 end, INT32 count) {
  first = std::max(first, 0);
  end = std::min(end, count);
  return end > first ? VecSum(a + first, end - first) : 0.0f;
}

// 10 log10(num / den), at least -100 dB.
float RatioDb(float num, float den) { return 10.0f * std::log10(std::max(num / den, 1e-10f)); }

}  // namespace

float CDravelFdPostFBase::GetBandSnr(float loHz, float hiHz) const {
  if (m_nMode < 1 || !m_bValid) return 20.0f;
  // Bands below 100 Hz are left out and hiHz is capped at half the sample rate; the end band
  // itself is not summed.
  const INT32 first = m_pBqt->FreqToBand(std::max(100.0f, loHz));
  const INT32 end = m_pBqt->FreqToBand(std::min(hiHz, static_cast<float>(m_nFs) / 2.0f));
  const float p = BandSum(m_pP1, first, end, m_nBandNum);
  const float n = BandSum(m_pN1, first, end, m_nBandNum);
  // m_pP1 still contains the noise, so a band range holding noise alone reads near 0 dB. Sums of
  // 50 and 0.5 read 20 dB.
  return RatioDb(p, std::max(n, 100.0f * m_fPowFloor2));
}

float CDravelFdPostFBase::GetBandSnr2(float loHz, float hiHz) const {
  if (m_nMode < 2 || !m_bValid || !m_pExcess2) return 20.0f;
  const INT32 first = m_pBqt->FreqToBand(std::max(100.0f, loHz));
  const INT32 end = m_pBqt->FreqToBand(std::min(hiHz, static_cast<float>(m_nFs) / 2.0f));
  const float a = BandSum(m_pExcess, first, end, m_nBandNum);
  const float b = BandSum(m_pExcess2, first, end, m_nBandNum);
  return RatioDb(a, std::max(b, 100.0f * m_fPowFloor2));
}

void CDravelFdPostFBase::Process(const float* pow1, const float* pow2, const float* extra) {
  if (!m_bValid) return;
  const INT32 nb = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  const bool two = m_nMode >= 2 && pow2 && m_pNoiseEst2;
  m_pBqt->BinsToBands(m_pBandPow, pow1);
  m_pNoiseEst->Update(m_pBandPow);
  if (two) {
    // Has to follow the Update above, which refreshes the arrays behind m_pP1 and m_pN1.
    for (INT32 b = b0; b < nb; ++b) m_pExcess[b] = std::max(m_pP1[b] - m_pN1[b], m_fPowFloor2);
    m_pBqt->BinsToBands(m_pBandPow2, pow2);
    m_pNoiseEst2->Update(m_pBandPow2);
    for (INT32 b = b0; b < nb; ++b) m_pExcess2[b] = std::max(m_pP2[b] - m_pN2[b], m_fPowFloor2);
  }
  // The order matters: the speech probability and previous gain read by the next three steps are
  // still those of the last frame, because UpdateGain replaces them at the end.
  UpdateSpeechAbsence();
  UpdateNoise();
  UpdatePrioriSnr();
  UpdateGain();
}

float CDravelFdPostFBase::RatioProb(float r) const {
  if (r > m_fGlobalHi) return 0.0f;
  if (r < m_fGlobalLo) return 1.0f;
  // Falls linearly between the limits. With 0.1 and 1.41 a ratio of 0.755 gives 0.655 / 1.31 =
  // 0.5; a large ratio means input 1 dominates, hence probability 0.
  return (m_fGlobalHi - r) / (m_fGlobalHi - m_fGlobalLo);
}

void CDravelFdPostFBase::UpdateGlobalInterf() {
  const INT32 nb = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  auto ratio = [this](INT32 first, INT32 end) {
    const float a = BandSum(m_pExcess, first, end, m_nBandNum);
    const float b = BandSum(m_pExcess2, first, end, m_nBandNum);
    return std::clamp(a / std::max(b, m_fPowFloor2), 0.01f, 100.0f);
  };
  INT32 first, end;
  if (m_nMode == 2) {
    first = m_nBand300;
    end = m_nBand4k;
  } else {
    // From 16000 Hz up, the bands above 4 kHz are judged by their own ratio. The later blend stops
    // at m_nBand4k, so no band is blended twice.
    if (m_nFs >= 16000) {
      const float g = RatioProb(ratio(m_nBand4k, nb));
      for (INT32 b = std::max(m_nBand4k, b0); b < nb; ++b) m_pInterfProb[b] = 0.3f * m_pInterfProb[b] + 0.7f * g;
    }
    first = m_nBand100;
    end = m_nFs >= 16000 ? m_nBand4k : nb;
  }
  m_fGlobalRatio = ratio(first, end);
  m_fGlobalProb = RatioProb(m_fGlobalRatio);
  if (m_nMode == 2) {
    // Combines the two as independent probabilities, which can only raise the band value: 0.5 and
    // 0.5 give 0.75. The average in the other branch can also lower it.
    for (INT32 b = b0; b < nb; ++b) m_pInterfProb[b] = 1.0f - (1.0f - m_pInterfProb[b]) * (1.0f - m_fGlobalProb);
  } else {
    for (INT32 b = b0; b < end; ++b) m_pInterfProb[b] = 0.5f * (m_pInterfProb[b] + m_fGlobalProb);
  }
}

void CDravelFdPostFBase::UpdateSpeechAbsence() {
  const INT32 nb = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  nvpostf::NoiseOnlyProb(m_pNoiseOnly, m_pSnr1, b0, nb, m_fSnrLo, m_fSnrHi);
  const float* prior = m_pNoiseOnly;
  if (m_nMode >= 2 && m_pExcess2) {
    nvpostf::InterfProb(m_pInterfProb, m_pExcess, m_pExcess2, m_pRatioLo, m_pRatioHi, b0, nb);
    UpdateGlobalInterf();
    Hook0();
    // The maximum is stored in m_pInterfProb itself, so a noise-only band also gets a lower Wiener
    // gain and a higher noise power in the later steps.
    for (INT32 b = b0; b < nb; ++b) m_pInterfProb[b] = std::max(m_pInterfProb[b], m_pNoiseOnly[b]);
    prior = m_pInterfProb;
  }
  nvpostf::SmoothAbsence(m_pAbsenceProb, prior, b0, nb, m_fAlphaAbsence);
}

void CDravelFdPostFBase::UpdateNoise() {
  const INT32 nb = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  if (m_nMode < 2 || !m_pExcess2) {
    for (INT32 b = b0; b < nb; ++b) m_pNoisePow[b] = m_pN1[b];
    return;
  }
  float m = 0.0f;
  for (INT32 b = b0; b < nb; ++b) m += m_pSpeechProb[b];
  m /= static_cast<float>(std::max(nb - b0, 1));
  const float* ref = m_bRefNoise ? m_pP2 : m_pExcess2;
  for (INT32 b = b0; b < nb; ++b) {
    // Speech slows the tracking: with m_fAlphaNoise at 0.85, a probability of 0 gives a = 0.85,
    // 0.5 gives 0.925, and 1 holds the old noise power.
    const float a = m_fAlphaNoise + (1.0f - m_fAlphaNoise) * m_pSpeechProb[b];
    const float s = a * m_pNoisePow[b] + (1.0f - a) * m_pP1[b];
    // Only the part above the stationary noise is weighted by the interference probability. With
    // both switches off, old noise 4, P1 10, N1 2, a 0.85 and probability 1, s is 4.9, e is 2.9
    // and the result 4.9.
    float e = std::max(s - m_pN1[b], 0.0f) * m_pInterfProb[b];
    if (m_bRefNoise) e += (1.0f - m) * m_pN1[b];
    if (m_bClampInterf) e = std::min(ref[b] * m_pRefHi[b], std::max(ref[b] * m_pRefLo[b], e));
    // Without m_bRefNoise the stationary noise is added after the clamp, so the clamp limits the
    // interference part alone; with it, the noise is already inside the clamped value.
    if (!m_bRefNoise) e += m_pN1[b];
    // The noise power may not exceed the input power of the band.
    m_pNoisePow[b] = std::min(e, m_pP1[b]);
  }
}

void CDravelFdPostFBase::UpdatePrioriSnr() {
  nvpostf::PostSnr(m_pWork, m_pP1, m_pNoisePow, m_fPowFloor2, m_nStartBand, m_nBandNum);
  // This call also moves the new posterior SNR from m_pWork into m_pPrevPostSnr, which is why
  // UpdateGain can read it there and reuse m_pWork for the gains.
  nvpostf::PrioriSnr(m_pPrioriSnr, m_pPrevPostSnr, m_pWork, m_pPrevGain, m_fAlphaSnr, m_nStartBand, m_nBandNum);
}

void CDravelFdPostFBase::UpdateGain() {
  const INT32 nb = m_nBandNum;
  const INT32 b0 = m_nStartBand;
  const bool two = m_nMode >= 2 && m_pExcess2;
  float* G = m_pWork;
  // The gain rule band by band (nvpostf::PresenceProb of the Wiener gain), four
  // or eight bands at a time with a polynomial exponential.
  DSP_OSTREL::PresenceProbs(m_pSpeechProb, m_pPrevGain, m_pPrioriSnr, m_pPrevPostSnr, m_pAbsenceProb, m_pBandFloor,
                            two ? m_pInterfProb : nullptr, b0, nb);
  // m_pPrevGain already holds the floored Wiener gain. With a floor of 0.1 and a gain of 0.8, a
  // probability of 0.5 gives 0.4, while 0.05 would give 0.04 and is lifted to 0.1.
  for (INT32 b = b0; b < nb; ++b) G[b] = std::max(m_pBandFloor[b], m_pPrevGain[b] * m_pSpeechProb[b]);
  for (INT32 b = 0; b < b0 && b < nb; ++b) G[b] = m_fGainFloor;
  m_pBqt->BandsToBins(m_pBinGain, G);
}
