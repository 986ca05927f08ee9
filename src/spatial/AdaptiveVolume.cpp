#include "spatial/AdaptiveVolume.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"
#include "platform/dsp/Primitives.h"

namespace {

constexpr float kSilentDb = -313.07f;  // 20·log10(eps)
constexpr std::int32_t kSlots = 8;     // channel planes of the delay line
constexpr std::int32_t kDesignRate = 48000;
constexpr std::uint32_t kMinRate = 8001;  // the 4 kHz band filters need a rate above 8 kHz
constexpr float kJumpEndMarginDb = 1.0f;  // a jump ends this near the momentary loudness

// b0, b1, b2, a1, a2 at 48000 Hz: K-weighting stages 1 and 2, low-pass 1, 2, 4 kHz,
// high-pass 1, 2, 4 kHz (Butterworth sections, Q = 0.7071).
constexpr float kDesign[8][5] = {
    {1.5351249f, -2.6916962f, 1.1983929f, -1.6906593f, 0.73248076f},
    {1.0f, -2.0f, 1.0f, -1.9900475f, 0.99007225f},
    {0.0039161267f, 0.007832253f, 0.0039161267f, -1.8153411f, 0.8310056f},
    {0.0144014405f, 0.028802881f, 0.0144014405f, -1.6329932f, 0.6905989f},
    {0.049489956f, 0.09897991f, 0.049489956f, -1.2796324f, 0.47759226f},
    {0.91158664f, -1.8231733f, 0.91158664f, -1.8153411f, 0.8310056f},
    {0.83089805f, -1.6617961f, 0.83089805f, -1.6329932f, 0.6905989f},
    {0.68930614f, -1.3786123f, 0.68930614f, -1.2796324f, 0.47759226f},
};

inline float Db10(float x) { return 10.0f * std::log10(x + CAdaptiveVolumeApp::kEps); }

// (b - a) modulo size with both indices first brought into 0 .. size - 1.
inline std::int32_t CbDiff(std::int32_t size, std::int32_t a, std::int32_t b) {
  a = ((a % size) + size) % size;
  b = ((b % size) + size) % size;
  return ((b - a) % size + size) % size;
}

// Moves a second-order section designed at fromRate to toRate through its
// analogue prototype (bilinear transform with the frequency warping undone).
void RederiveBiquad(float* a1, float* a2, float* b0, float* b1, float* b2, float fromRate, float toRate) {
  if (fromRate == toRate) return;
  const float k2 = (1.0f + *a1 + *a2) / (1.0f - *a1 + *a2);
  const float k = std::sqrt(k2);
  const float kq = 2.0f * (1.0f - *a2) / (1.0f - *a1 + *a2);
  const float q = k / kq;
  const float a0 = 1.0f + kq + k2;
  const float vh = (*b0 - *b1 + *b2) * a0 / 4.0f;
  const float vb = (*b0 - *b2) * (a0 / 2.0f) / kq;
  const float vl = (*b0 + *b1 + *b2) * (a0 / 4.0f) / k2;
  const float kn = std::tan(std::atan(k) * fromRate / toRate);
  const float kn2 = kn * kn;
  const float n = 1.0f + kn / q + kn2;
  *b0 = (vh + vb * kn / q + vl * kn2) / n;
  *b1 = 2.0f * (vl * kn2 - vh) / n;
  *b2 = (vh - vb * kn / q + vl * kn2) / n;
  *a1 = 2.0f * (kn2 - 1.0f) / n;
  *a2 = (1.0f - kn / q + kn2) / n;
}

}  // namespace

CAdaptiveVolumeApp::CAdaptiveVolumeApp(std::uint32_t fs, std::uint32_t onceLen, std::uint32_t nIn,
                                       std::uint32_t nOut, float dcGuard)
    : CAudioApp(fs, static_cast<std::int32_t>(onceLen), static_cast<std::int32_t>(nIn),
                static_cast<std::int32_t>(nOut), dcGuard) {
  m_nStreamRate = m_nInternalRate = static_cast<std::int32_t>(fs);
  m_nDataLen = kFrameLen;
  m_nMode = 0;
  m_fTarget = -23.0f;
  Init();
  InitLoudness(fs);
}

CAdaptiveVolumeApp::~CAdaptiveVolumeApp() { FreeBuffers(); }

void CAdaptiveVolumeApp::FreeBuffers() {
  nvdsp::Free(m_pRows);
  nvdsp::Free(m_pMono);
  nvdsp::Free(m_pGain);
  nvdsp::Free(m_pBlock);
  nvdsp::Free(m_pRamp);
  m_pRows = m_pMono = m_pGain = m_pBlock = m_pRamp = nullptr;
  m_bLoudnessReady = false;
}

void CAdaptiveVolumeApp::InitBandFilters(std::uint32_t fs) {
  for (std::int32_t k = 0; k < kFilterCount; ++k) {
    Biquad& q = m_Biquad[k];
    q = {kDesign[k][0], kDesign[k][1], kDesign[k][2], 1.0f, kDesign[k][3], kDesign[k][4]};
    RederiveBiquad(&q.a1, &q.a2, &q.b0, &q.b1, &q.b2, static_cast<float>(kDesignRate), static_cast<float>(fs));
    m_filters.Set(k, q.b0, q.b1, q.b2, q.a1, q.a2);
  }
  m_filters.Reset();
}

std::int32_t CAdaptiveVolumeApp::InitLoudness(std::uint32_t fs) {
  FreeBuffers();
  if (fs < kMinRate || !IsReady()) {
    SetReady(false);
    return 1;
  }
  InitBandFilters(fs);
  bool ok = true;
  m_nD = 2;
  m_nMomentaryLen = 40;
  m_nShortLen = 300;
  m_nBandLen = 100;
  m_fPeakDecay = m_fSlopePeakDecay = -0.12f;
  m_nHop = static_cast<std::int32_t>(static_cast<float>(fs) / 100.0f + 0.5f);
  m_nRingLen = 4 * m_nHop;
  m_nWindowLimit = 1000;
  m_nCbSize = std::max({m_nD + 1000, m_nMomentaryLen, m_nShortLen});
  ok = ok && (m_pRows = nvdsp::AllocFloats(m_nRingLen * kSlots)) != nullptr;
  ok = ok && (m_pMono = nvdsp::AllocFloats(m_nRingLen)) != nullptr;
  ok = ok && (m_pGain = nvdsp::AllocFloats(m_nHop)) != nullptr;
  ok = ok && (m_pBlock = nvdsp::AllocFloats(kRingCount * m_nCbSize)) != nullptr;
  ok = ok && (m_pRamp = nvdsp::AllocFloats(5 * m_nHop)) != nullptr;
  if (!ok) {
    FreeBuffers();
    SetReady(false);  // the owner refuses the object; it passes audio through meanwhile
    return 1;
  }
  const double rate = static_cast<double>(fs);
  for (std::int32_t i = 0; i < m_nHop; ++i) {
    const double step = static_cast<double>(i + 1);
    m_pRamp[i] = static_cast<float>(std::pow(10.0, step * 6.0 / (20.0 * rate)));
    m_pRamp[m_nHop + i] = static_cast<float>(std::pow(10.0, -step * 6.0 / (20.0 * rate)));
    m_pRamp[2 * m_nHop + i] = m_pRamp[i];
    m_pRamp[3 * m_nHop + i] = static_cast<float>(std::pow(10.0, step * 3.0 / (20.0 * rate)));
    m_pRamp[4 * m_nHop + i] = static_cast<float>(std::pow(10.0, -step * 3.0 / (20.0 * rate)));
  }
  m_bLoudnessReady = true;
  ResetState();
  return 1;
}

std::int32_t CAdaptiveVolumeApp::Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut,
                                             std::uint32_t onceLen) {
  const bool same = m_bLoudnessReady && IsReady() && static_cast<std::int32_t>(fs) == m_nStreamRate &&
                    static_cast<std::int32_t>(nIn) == m_nInChannels &&
                    static_cast<std::int32_t>(nOut) == m_nOutChannels &&
                    static_cast<std::int32_t>(onceLen) == m_nOnceDataLen;
  if (same) {
    // The usual restart after a pause: everything is cleared where it lies.
    CAudioApp::Reset();
    ResetState();
    return 1;
  }
  m_nStreamRate = m_nInternalRate = static_cast<std::int32_t>(fs);
  m_nInChannels = static_cast<std::int32_t>(nIn);
  m_nOutChannels = static_cast<std::int32_t>(nOut);
  m_nOnceDataLen = static_cast<std::int32_t>(onceLen);
  m_nDataLen = kFrameLen;
  Init();
  InitLoudness(fs);
  return 1;
}

void CAdaptiveVolumeApp::SetLevel(float level) { m_fTarget = std::clamp(level, 0.0f, 100.0f) * 0.2f - 37.0f; }

void CAdaptiveVolumeApp::ResetState() {
  if (!m_bLoudnessReady) return;
  m_fGain = 1.0f;
  m_fGainDb = 0.0f;
  m_nBlockCount = m_nNoRise = m_nJump = m_nQuietCount = m_nContinuous = 0;
  m_fQuietSum = 0.0f;
  m_fPreJump = 0.0f;
  m_bCrossed = 0;
  m_nGlbN0 = m_nGlbN00 = m_nGlbN = m_nLastPeakBlock = 0;
  m_nQuietMinIndex = -1;
  m_fQuietMin = 0.0f;
  nvdsp::Zero(m_pRows, m_nRingLen * kSlots);
  m_nPlanes = 0;
  nvdsp::Zero(m_pMono, m_nRingLen);
  m_nWritePos = 0;
  m_nCbDelayND = 0;
  m_nCbDelayN = ((-2 * m_nHop) % m_nRingLen + m_nRingLen) % m_nRingLen;
  m_nReadPos = m_nCbDelayN - m_nHop;
  m_nCbND = 0;
  m_nPrevCurrent = m_nCbSize - 1;
  m_nCbN = Wrap(-m_nD);
  m_nPrevAnalysis = Wrap(m_nCbN - 1);
  m_nWindowStart = m_nCbN;
  for (BlockRing r : {kE, kEm, kW, kBand1, kBand2, kBand3, kBand4}) nvdsp::Zero(Ring(r), m_nCbSize);
  for (BlockRing r : {kB, kP, kM, kMs, kMp, kS, kSs, kI}) nvdsp::Set(kSilentDb, Ring(r), m_nCbSize);
  m_filters.Reset();
}

std::int32_t CAdaptiveVolumeApp::Wrap(std::int32_t i) const { return ((i % m_nCbSize) + m_nCbSize) % m_nCbSize; }

template <class F>
void CAdaptiveVolumeApp::Walk(std::int32_t from, std::int32_t count, F&& f) const {
  std::int32_t a = Wrap(from);
  while (count > 0) {
    const std::int32_t n = std::min(count, m_nCbSize - a);
    f(a, a + n);
    count -= n;
    a = 0;
  }
}

template <class F>
void CAdaptiveVolumeApp::WalkBack(std::int32_t index, std::int32_t count, F&& f) const {
  std::int32_t top = Wrap(index);
  while (count > 0) {
    const std::int32_t n = std::min(count, top + 1);
    f(top + 1 - n, top + 1);
    count -= n;
    top = m_nCbSize - 1;
  }
}

// The ring walks visit the blocks in the order of the plain loop over the
// wrapped indices, a stretch of the ring at a time: the same sums.
float CAdaptiveVolumeApp::RingMax(BlockRing r, std::int32_t from, std::int32_t to) const {
  const float* x = Ring(r);
  float m = x[Wrap(from)];
  Walk(from + 1, to - from, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t i = a; i < b; ++i) m = std::max(m, x[i]);
  });
  return m;
}

float CAdaptiveVolumeApp::RingMin(BlockRing r, std::int32_t from, std::int32_t to) const {
  const float* x = Ring(r);
  float m = x[Wrap(from)];
  Walk(from + 1, to - from, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t i = a; i < b; ++i) m = std::min(m, x[i]);
  });
  return m;
}

float CAdaptiveVolumeApp::RingMean(BlockRing r, std::int32_t from, std::int32_t to) const {
  const float* x = Ring(r);
  float s = 0.0f;
  Walk(from, to - from + 1, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t i = a; i < b; ++i) s += x[i];
  });
  return s / static_cast<float>(to - from + 1);
}

float CAdaptiveVolumeApp::MomentaryLoudness() const {
  return m_bLoudnessReady ? Ring(kM)[m_nPrevCurrent] : kSilentDb;
}

float CAdaptiveVolumeApp::IntegratedLoudness() const {
  return m_bLoudnessReady ? Ring(kI)[m_nPrevAnalysis] : kSilentDb;
}

float CAdaptiveVolumeApp::TargetGain(float L) const {
  float y;
  if (L < -70.0f) {
    y = L + 20.0f;
  } else if (L < -46.0f) {
    y = m_nMode == 1 ? L + 20.0f : (L + 70.0f) * 0.625f - 50.0f;
  } else if (L < -23.0f) {
    y = m_nMode == 1 ? (L + 46.0f) * 0.13043478f - 26.0f : (L + 46.0f) * 0.5217391f - 35.0f;
  } else if (L < 0.0f) {
    y = m_nMode == 1 ? (L + 23.0f) * 0.13043478f - 23.0f : (L + 23.0f) * 0.5217391f - 23.0f;
  } else {
    y = m_nMode == 1 ? L - 20.0f : L - 11.0f;
  }
  y += m_fTarget + 23.0f;
  return std::clamp(y - L, -23.0f, 30.0f);
}

float CAdaptiveVolumeApp::GatedLoudness(std::int32_t from, std::int32_t to) const {
  const float* em = Ring(kEm);
  const float* m = Ring(kM);
  const std::int32_t count = CbDiff(m_nCbSize, from, to) + 1;
  const std::int32_t start = Wrap(from);
  float all = 0.0f, gated = 0.0f;
  std::int32_t nGated = 0;
  Walk(start, count, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t i = a; i < b; ++i) {
      all += em[i];
      if (m[i] > -70.0f) {
        gated += em[i];
        ++nGated;
      }
    }
  });
  const float ungated = Db10(all / static_cast<float>(count));
  if (nGated == 0) return ungated;
  const float rel = Db10(gated / static_cast<float>(nGated)) - 8.0f;
  float sum = 0.0f;
  std::int32_t n = 0;
  Walk(start, count, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t i = a; i < b; ++i) {
      if (m[i] > rel) {
        sum += em[i];
        ++n;
      }
    }
  });
  return n == 0 ? ungated : Db10(sum / static_cast<float>(n));
}

float CAdaptiveVolumeApp::LowEnergyRatio(const float* ring, std::int32_t index, std::int32_t count, float fraction,
                                         float* weight) const {
  if (m_nCbSize < 1 || count < 1 || fraction < 0.0f || fraction > 1.0f) return -1.0f;
  float sum = 0.0f;
  WalkBack(index, count, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t i = b - 1; i >= a; --i) sum += ring[i];
  });
  const float mean = sum / static_cast<float>(count);
  *weight = mean;
  const float floor = 3.1622776e-8f;  // 10^-7.5
  const float level = fraction * mean;
  std::int32_t low = 0;
  WalkBack(index, count, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t i = a; i < b; ++i) low += level > std::max(ring[i], floor) ? 1 : 0;
  });
  return static_cast<float>(low) / static_cast<float>(count);
}

float CAdaptiveVolumeApp::Slope(const float* ring, std::int32_t centre) const {
  float num = 0.0f, den = 0.0f;
  for (std::int32_t k = -m_nD; k <= m_nD; ++k) {
    num += static_cast<float>(k) * ring[Wrap(centre + k)];
    den += static_cast<float>(k * k);
  }
  return 2.0f * num / den;
}

void CAdaptiveVolumeApp::ScaleRows(const float* gain) {
  // Planes no call has written since the reset hold zeros and keep them.
  for (std::int32_t s = 0; s < m_nPlanes; ++s) {
    nvloud::MulInPlace(m_pRows + static_cast<std::ptrdiff_t>(s) * m_nRingLen + m_nGainRows, gain, m_nHop);
  }
}

void CAdaptiveVolumeApp::ApplyGain(float current, const float* table) {
  for (std::int32_t i = 0; i < m_nHop; ++i) m_pGain[i] = current * table[i];
  ScaleRows(m_pGain);
}

float CAdaptiveVolumeApp::RampByLog(float current, float target) {
  const double d = 20.0 * std::log10(static_cast<double>(target) + kEps) -
                   20.0 * std::log10(static_cast<double>(current) + kEps);
  float g = current;
  if (d == 0.0) {
    // Holding: 10^0 is exactly 1, so every sample gets the current gain.
    for (std::int32_t i = 0; i < m_nHop; ++i) m_pGain[i] = current;
  } else {
    for (std::int32_t i = 0; i < m_nHop; ++i) {
      g = static_cast<float>(current * std::pow(10.0, (i + 1) * d / m_nHop / 20.0));
      m_pGain[i] = g;
    }
  }
  ScaleRows(m_pGain);
  return g;
}

float CAdaptiveVolumeApp::RampUp(float current, float target, const float* table) {
  if (table && target / current >= table[m_nHop - 1] / table[0]) {
    ApplyGain(current, table);
    return current * table[m_nHop - 1];
  }
  return RampByLog(current, target);
}

float CAdaptiveVolumeApp::RampDown(float current, float target, const float* table) {
  if (table && target / current <= table[m_nHop - 1] / table[0]) {
    ApplyGain(current, table);
    return current * table[m_nHop - 1];
  }
  return RampByLog(current, target);
}

void CAdaptiveVolumeApp::AdvanceBlock() {
  m_nCbND = Wrap(m_nCbND + 1);
  m_nPrevCurrent = Wrap(m_nCbND - 1);
  m_nCbN = Wrap(m_nCbND - m_nD);
  m_nPrevAnalysis = Wrap(m_nCbN - 1);
  if (m_nWindowStart == m_nCbND) m_nWindowStart = Wrap(m_nWindowStart + 1);
  NV_CHECK_TEXT(CbDiff(m_nCbSize, m_nCbN, m_nCbND) == m_nD, "cb_diff(cb_size,cb_n,cb_nD) == m_D");
}

void CAdaptiveVolumeApp::LimitIndices() {
  if (m_nBlockCount - m_nGlbN > m_nD) m_nGlbN = m_nBlockCount - m_nD;
  if (m_nGlbN - m_nGlbN0 + 1 > m_nWindowLimit) m_nGlbN0 = m_nGlbN - (m_nWindowLimit - 1);
}

nvloud::BlockEnergies CAdaptiveVolumeApp::AnalyseBlock(std::int32_t pos) {
  // The weighting pair and the band filters in one pass over the block.
  nvloud::BlockEnergies e = nvloud::AnalyseBlock(m_filters, m_pMono + pos, m_nHop);
  if (!std::isfinite(e.e[0])) {
    // A non-finite input sample would stay in the filters for good: measure this
    // block as silence and start the filters again.
    m_filters.Reset();
    e = nvloud::BlockEnergies{};
  }
  return e;
}

void CAdaptiveVolumeApp::CompleteBlock() {
  const std::int32_t hop = m_nHop;
  const std::int32_t gainRows = m_nCbDelayN;
  const std::int32_t pos = m_nCbDelayND;
  m_nCbDelayN = (m_nCbDelayN + hop) % m_nRingLen;
  m_nCbDelayND = (m_nCbDelayND + hop) % m_nRingLen;
  {
    const std::int32_t delta = CbDiff(m_nRingLen, m_nReadPos, m_nCbDelayN);
    NV_CHECK_TEXT(delta > 0 && delta <= hop, "(int)delta>0 && (int)delta<=hopsize");
    NV_CHECK_TEXT(m_nCbDelayN % hop == 0, "cb_Delay_n%hopsize == 0");
    NV_CHECK_TEXT(m_nCbDelayND % hop == 0, "cb_Delay_nD%hopsize == 0");
    const std::int32_t ahead = CbDiff(m_nRingLen, m_nCbDelayND, m_nWritePos);
    NV_CHECK_TEXT(ahead >= 0 && ahead < hop, "(int)delta>=0 && (int)delta<hopsize");
  }
  // The ramps below work on the rows the read position reaches next.
  m_nGainRows = gainRows;

  const nvloud::BlockEnergies energy = AnalyseBlock(pos);
  const std::int32_t nd = m_nCbND;
  const std::int32_t cn = m_nCbN;
  const float inv = 1.0f / static_cast<float>(hop);
  for (std::int32_t b = 0; b < 4; ++b) Ring(static_cast<BlockRing>(kBand1 + b))[nd] = energy.e[1 + b] * inv;

  // The measurement starts with the stream: the averages take only the blocks
  // measured since the reset, never the silence the rings were cleared to, so a
  // start or a restart after a pause does not look like a rise from silence
  // (a level jump) nor like content with pauses.
  // (Bounded by the longest average, so a block counter that ran for months cannot upset it.)
  const std::int32_t measured = m_nBlockCount >= 0 && m_nBlockCount < m_nShortLen ? m_nBlockCount + 1 : m_nShortLen;
  const std::int32_t bandCount = std::clamp(measured - m_nD, 1, m_nBandLen);
  float num = 0.0f, den = 0.0f;
  for (std::int32_t b = 0; b < 4; ++b) {
    float w = 0.0f;
    const float r = LowEnergyRatio(Ring(static_cast<BlockRing>(kBand1 + b)), cn, bandCount, 0.5f, &w);
    num += w * r;
    den += w;
  }
  // Without band energy the ratio is undefined: it counts as not continuous.
  Ring(kW)[cn] = den > 0.0f ? num / den : 1.0f;

  const float e = energy.e[0] * inv;
  Ring(kE)[nd] = e;
  const float blockDb = Db10(e);
  Ring(kB)[nd] = blockDb;
  float peak = Ring(kP)[m_nPrevCurrent] + m_fPeakDecay;
  if (blockDb > peak) {
    peak = blockDb;
    m_nLastPeakBlock = m_nBlockCount;
  }
  Ring(kP)[nd] = peak;
  const float em = RingMean(kE, nd - (std::min(m_nMomentaryLen, measured) - 1), nd);
  Ring(kEm)[nd] = em;
  Ring(kM)[nd] = Db10(em);
  Ring(kS)[nd] = Db10(RingMean(kE, nd - (std::min(m_nShortLen, measured) - 1), nd));

  if (m_nBlockCount < m_nD) {
    AdvanceBlock();
    m_nWindowStart = 0;
    m_nGlbN0 = m_nGlbN00 = m_nGlbN = 0;
    ++m_nBlockCount;
    return;
  }
  if (m_nBlockCount == m_nD) {
    NV_CHECK_TEXT(cn == 0, "cb_n == 0");
    NV_CHECK_TEXT(m_nGlbN0 == 0, "glb_n0 == 0");
    NV_CHECK_TEXT(m_nGlbN00 == 0, "glb_n00 == 0");
    NV_CHECK_TEXT(m_nGlbN == 0, "glb_n == 0");
    for (std::int32_t k = 1; k <= m_nD; ++k) {
      Ring(kM)[Wrap(cn - k)] = Ring(kM)[cn];
      Ring(kS)[Wrap(cn - k)] = Ring(kS)[cn];
    }
  }

  float* M = Ring(kM);
  const float ms = Slope(M, cn);
  Ring(kMs)[cn] = ms;
  Ring(kSs)[cn] = Slope(Ring(kS), cn);
  Ring(kMp)[cn] = std::max(Ring(kMp)[m_nPrevAnalysis] + m_fSlopePeakDecay, ms);
  const float integrated = GatedLoudness(m_nWindowStart, cn);
  Ring(kI)[cn] = integrated;

  // Counters.
  m_nContinuous = Ring(kW)[cn] < 0.1f ? m_nContinuous + 1 : 0;
  m_nNoRise = Ring(kSs)[cn] > 0.0f ? 0 : m_nNoRise + 1;
  {
    const std::int32_t back = std::min(m_nNoRise + m_nD, m_nCbSize - 1);
    if (ms > 6.0f || M[cn] < -70.0f || M[nd] > RingMin(kM, nd - back, nd) + 3.0f) m_nNoRise = 0;
  }

  // Level jumps. A jump ends once the integrated loudness of the restarted
  // window has caught up with the momentary loudness to within the gain's 1 dB
  // hysteresis: on steady content the window's first blocks, whose momentary
  // mean still holds the level before the jump, keep it just below for good.
  if (m_nJump != 0 && integrated > RingMax(kM, cn, cn + m_nD) - kJumpEndMarginDb) {
    m_nJump = 0;
    m_fPreJump = 0.0f;
    m_bCrossed = 0;
  }
  const float d = RingMax(kP, cn, cn + m_nD) - integrated;
  // The counter runs from the detection on: the window after a jump grows back with it.
  if (m_nJump > 0 || d > 15.0f || (d > 12.0f && RingMax(kMs, cn - 8, cn) > 3.0f)) {
    if (++m_nJump == 1) {
      m_fPreJump = RingMean(kI, cn - 8, cn);
      m_bCrossed = 0;
    }
  }
  {
    const float a = std::min(std::max(d - 9.0f, 0.0f) / 11.0f, 1.0f);
    const float b = std::min(static_cast<float>(m_nJump) / 20.0f, 1.0f);
    std::int32_t n = static_cast<std::int32_t>((1.0f - b) * (1.0f - a) * 1000.0f + 0.5f);
    n = std::max({n, m_nJump, 1});
    if (n < CbDiff(m_nCbSize, m_nWindowStart, cn) + 1) {
      m_nWindowStart = Wrap(cn - n + 1);
      m_nGlbN0 = m_nGlbN - n + 1;
    }
  }

  // Quiet stretches.
  {
    const float q = std::max(M[cn] - integrated, -70.0f);
    if (q > -1.0f) {
      m_nQuietCount = 0;
      m_fQuietSum = 0.0f;
      m_nQuietMinIndex = -1;
      m_fQuietMin = 0.0f;
    } else {
      ++m_nQuietCount;
      m_fQuietSum += q;
      if (m_nQuietMinIndex == -1 || m_fQuietMin > M[cn]) {
        m_nQuietMinIndex = cn;
        m_fQuietMin = M[cn];
      }
      const float avg = m_fQuietSum / static_cast<float>(m_nQuietCount);
      const float div = avg < -40.0f ? 1000.0f : (avg < -30.0f ? 1500.0f : 2000.0f);
      const float f = std::clamp(-m_fQuietSum / div, 0.0f, 1.0f);
      std::int32_t nq = static_cast<std::int32_t>((1.0f - f) * 1000.0f + 0.5f);
      if (m_nQuietMinIndex != -1) nq = std::max(nq, CbDiff(m_nCbSize, m_nQuietMinIndex, cn) + 1);
      if (nq < CbDiff(m_nCbSize, m_nWindowStart, cn) + 1) m_nGlbN00 = std::max(m_nGlbN00, m_nGlbN - nq + 1);
    }
    if (m_nNoRise == 0 && m_nGlbN0 < m_nGlbN00) {
      m_nGlbN0 = m_nGlbN00;
      m_nWindowStart = Wrap(m_nGlbN00);
    }
  }

  // The block peak restarts inside a moved window.
  if (m_nLastPeakBlock < m_nGlbN0) {
    float* P = Ring(kP);
    const float* B = Ring(kB);
    // The peak takes a new value at the window start, so the restart runs once per move.
    P[m_nWindowStart] = B[m_nWindowStart];
    m_nLastPeakBlock = m_nGlbN0;
    for (std::int32_t k = m_nGlbN0 + 1; k <= m_nBlockCount; ++k) {
      const std::int32_t i = Wrap(k);
      const float decayed = P[Wrap(k - 1)] + m_fPeakDecay;
      if (B[i] > decayed) {
        P[i] = B[i];
        m_nLastPeakBlock = k;
      } else {
        P[i] = decayed;
      }
    }
  }

  // Gain.
  const float pla = RingMax(kP, cn + 1, cn + m_nD);
  const float c = std::clamp(pla - m_fPreJump, 12.0f, 21.0f);
  const float g1 = TargetGain(integrated);
  if (m_nJump > 0) {
    const float g = std::clamp(std::min(g1, TargetGain(pla) + 21.0f - c), -23.0f, 30.0f);
    ApplyJumpRule(g);
  } else {
    const float g = std::clamp(g1, -23.0f, 30.0f);
    ApplyNormalRule(g, std::pow(10.0f, g / 20.0f));
  }
  m_fGainDb = 20.0f * std::log10(m_fGain + kEps);
  AdvanceBlock();
  ++m_nBlockCount;
}

void CAdaptiveVolumeApp::ApplyNormalRule(float g, float lin) {
  const float* up6 = m_pRamp;
  const float* down6 = m_pRamp + m_nHop;
  const float* up3 = m_pRamp + 3 * m_nHop;
  const float* down3 = m_pRamp + 4 * m_nHop;
  if (m_nContinuous > 0 && lin > 1.0f) {
    // Continuous content is not boosted: hold, then back towards 0 dB.
    if (m_nContinuous < 200) {
      m_fGain = RampByLog(m_fGain, m_fGain);
    } else if (m_fGain > 1.0f) {
      m_fGain = RampDown(m_fGain, 1.0f, down3);
    } else {
      m_fGain = RampUp(m_fGain, 1.0f, up3);
    }
    return;
  }
  const float target = std::fabs(g - m_fGainDb) < 1.0f ? m_fGain : lin;
  m_fGain = target > m_fGain ? RampUp(m_fGain, target, up6) : RampDown(m_fGain, target, down6);
}

void CAdaptiveVolumeApp::ApplyJumpRule(float g) {
  if (std::fabs(g - m_fGainDb) < 1.0f) g = m_fGainDb;
  if (!m_bCrossed && ((m_fGainDb > 0.0f && g < 0.0f) || (m_fGainDb < 0.0f && g > 0.0f))) {
    m_fGainDb = 0.0f;
    m_fGain = 1.0f;
    m_bCrossed = 1;
  }
  if (g > m_fGainDb) {
    g = m_fGainDb + std::min(g - m_fGainDb, 0.25f);
  } else {
    const float s = std::clamp(Ring(kMp)[m_nCbN], 3.0f, 10.0f);
    g = m_fGainDb + std::max(g - m_fGainDb, -1.0f - (s - 3.0f) * 0.7142857f);
  }
  const float lin = std::pow(10.0f, g / 20.0f);
  m_fGain = lin > m_fGain ? RampUp(m_fGain, lin, nullptr) : RampDown(m_fGain, lin, nullptr);
}

std::int32_t CAdaptiveVolumeApp::ProcessLoudness(float** in, float** out, std::int32_t len, std::int32_t nCh) {
  if (len < 1 || !m_bLoudnessReady) return 1;
  nCh = std::clamp(nCh, 0, kSlots);
  m_nPlanes = std::max(m_nPlanes, nCh);
  std::int32_t i = 0;
  for (;;) {
    LimitIndices();
    // Samples until the block at the analysis position is complete. Both
    // positions stay within the ring, and the write position's distance ahead
    // (below a hop, a quarter of the ring) grows by one a sample without
    // wrapping: counted down here instead of measured again each sample.
    std::int32_t todo = m_nHop - CbDiff(m_nRingLen, m_nCbDelayND, m_nWritePos);
    while (todo > 0) {
      if (i >= len) return 1;
      // A stretch in which neither position wraps. The read position trails the
      // write position by three hops of the four-hop ring, so the samples read
      // are never the ones written; every input sample is read before any output
      // sample is written (in and out may be the same arrays).
      const std::int32_t n = std::min({todo, len - i, m_nRingLen - m_nWritePos, m_nRingLen - m_nReadPos});
      PushPop(in, out, i, n, nCh);
      m_nWritePos = m_nWritePos + n == m_nRingLen ? 0 : m_nWritePos + n;
      m_nReadPos = m_nReadPos + n == m_nRingLen ? 0 : m_nReadPos + n;
      i += n;
      todo -= n;
    }
    CompleteBlock();
  }
}

void CAdaptiveVolumeApp::PushPop(float** in, float** out, std::int32_t i, std::int32_t n, std::int32_t nCh) {
  float* plane[kSlots];
  for (std::int32_t c = 0; c < kSlots; ++c) plane[c] = m_pRows + static_cast<std::ptrdiff_t>(c) * m_nRingLen;
  for (std::int32_t c = 0; c < nCh; ++c) std::memcpy(plane[c] + m_nWritePos, in[c] + i, sizeof(float) * n);
  const float* r0 = plane[0] + m_nWritePos;
  const float* r1 = plane[1] + m_nWritePos;
  const float* r2 = plane[2] + m_nWritePos;
  const float* r4 = plane[4] + m_nWritePos;
  const float* r5 = plane[5] + m_nWritePos;
  const float* r6 = plane[6] + m_nWritePos;
  const float* r7 = plane[7] + m_nWritePos;
  float* mono = m_pMono + m_nWritePos;
  if (nCh == 2) {
    for (std::int32_t j = 0; j < n; ++j) mono[j] = (r0[j] + r1[j]) * 0.5f;
  } else if (nCh == 6) {
    for (std::int32_t j = 0; j < n; ++j) mono[j] = (r0[j] + r1[j] + 1.4142135f * r2[j] + r4[j] + r5[j]) * 0.5f;
  } else if (nCh == 8) {
    for (std::int32_t j = 0; j < n; ++j)
      mono[j] = (r0[j] + r1[j] + 1.4142135f * r2[j] + r4[j] + r5[j] + r6[j] + r7[j]) * 0.5f;
  } else {
    std::memcpy(mono, r0, sizeof(float) * n);
  }
  for (std::int32_t c = 0; c < nCh; ++c) std::memcpy(out[c] + i, plane[c] + m_nReadPos, sizeof(float) * n);
}

void CAdaptiveVolumeApp::ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t) {
  const std::int32_t n = m_nDataLen;
  nIn = std::min(nIn, m_nInChannels);
  const float guard = m_fDcGuard != 0.0f ? m_fDcGuard : 1.0f;
  if (guard == 1.0f) {
    // Scaling by 1 changes no sample.
    ProcessLoudness(in, out, n, nIn);
    return;
  }
  for (std::int32_t c = 0; c < nIn; ++c) VecScale(in[c], 1.0f / guard, out[c], n);
  ProcessLoudness(out, out, n, nIn);
  for (std::int32_t c = 0; c < nIn; ++c) VecScaleInPlace(out[c], guard, n);
  (void)nOut;
}
