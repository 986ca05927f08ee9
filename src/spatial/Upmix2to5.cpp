#include "spatial/Upmix2to5.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "foundation/NvAssert.h"
#include "platform/dsp/Cpu.h"
#include "platform/dsp/Fft.h"
#include "platform/dsp/Primitives.h"
#include "spatial/tables/UpmixGains.h"

namespace nvspatial {
void UpmixSpreadBinsAvx2(const float* weights, const float* bandGains, const int* first, const int* count,
                         const int* runEnd, float* gains, int bins);
void UpmixMixBinsAvx2(const float* gains, int column, const float* left, const float* right, float* out,
                      float scale, int bins);
void UpmixBandSumsAvx2(const float* left, const float* right, const int* lo, const int* len, const int* steps,
                       const float* laneWeights, const float* edgeWeights, int groups, float* sumsLeft,
                       float* sumsRight);
void UpmixBandStateAvx2(const float* sumsLeft, const float* sumsRight, float* magnitude, float* balance,
                        float* correlation, float* radius, int bands, float floor);
void UpmixWindowAvx2(const float* prev, const float* in, const float* window, float* frame, int block);
void UpmixOverlapAddAvx2(const float* window, const float* frame, float* overlap, float scale, float* out,
                         int block);
void UpmixDirectionIndicesAvx2(const float* x, const float* y, int* index, int n);
}  // namespace nvspatial

namespace {

constexpr float kMixScale = 0.7079f;
constexpr float kFloor = 1e-10f;
// Table slot of each output (slot 4 is unused).
constexpr int kSlotOfOutput[CUpmix2to5::kOutputs] = {0, 1, 2, 3, 5};

// The gain table and the diffuse gains in the order of a band's gain row (output o's left- and
// right-input gains at 2 o and 2 o + 1, two zero pads), one row per direction index.
struct GainRows {
  alignas(16) float base[12];
  alignas(16) float rows[361][12];
};

constexpr GainRows MakeGainRows() {
  GainRows g{};
  for (int o = 0; o < CUpmix2to5::kOutputs; ++o)
    for (int side = 0; side < 2; ++side) {
      const int column = 2 * kSlotOfOutput[o] + side;
      g.base[2 * o + side] = nvspatial::UpmixBaseGains[column];
      for (int i = 0; i < 361; ++i) g.rows[i][2 * o + side] = nvspatial::UpmixGainTable[column][i];
    }
  return g;
}

constexpr GainRows kGainRows = MakeGainRows();

bool CheckNumOutChans(int n) { return n == CUpmix2to5::kOutputs; }
bool CheckNumInChans(int n) { return n == CUpmix2to5::kInputs; }
bool CheckDataLen(int n) { return n == CUpmix2to5::kBlock; }

}  // namespace

CUpmix2to5::CUpmix2to5() {
  m_pSpec = nvdsp::RfftPlanCreate(10, nvdsp::RfftScale::kInverseByN);
  if (m_pSpec) {
    m_nBufferSize = nvdsp::RfftWorkSize(m_pSpec) * static_cast<std::int32_t>(sizeof(float));
    m_pBuffer = nvdsp::AllocFloats(std::max<std::int32_t>(1, nvdsp::RfftWorkSize(m_pSpec)));
  }
  NV_CHECK_TEXT(m_pBuffer != nullptr, "m_pBuffer");
  InitBands(kFftLen, 44100, kBands, 0, 22050, &m_fBandWeights[0][0]);
  for (int b = 0; b < kBands; ++b) {
    int lo = kBins;
    int hi = 0;
    for (int k = 0; k < kBins; ++k) {
      if (m_fBandWeights[b][k] != 0.0f) {
        lo = std::min(lo, k);
        hi = k + 1;
      }
    }
    m_nBandLo[b] = std::min(lo, hi);
    m_nBandHi[b] = hi;
  }
  // Which bands cover each bin (in the spreading's band order).
  m_bBinRuns = true;
  for (int k = 0; k < kBins; ++k) {
    int first = -1;
    int count = 0;
    for (int b = 0; b < kBands; ++b) {
      if (k < m_nBandLo[b] || k >= m_nBandHi[b]) continue;
      if (first < 0) first = b;
      if (b != first + count) m_bBinRuns = false;
      ++count;
    }
    if (count > kMaxBandsPerBin) m_bBinRuns = false;
    m_nBinFirstBand[k] = first < 0 ? 0 : first;
    m_nBinBandCount[k] = count;
  }
  m_bBinLayout = m_bBinRuns;
  // Runs of bins with the same bands.
  for (int k = 0; k < kBins;) {
    int k1 = k + 1;
    while (k1 < kBins && m_nBinFirstBand[k1] == m_nBinFirstBand[k] && m_nBinBandCount[k1] == m_nBinBandCount[k]) ++k1;
    for (int j = k; j < k1; ++j) m_nBinRunEnd[j] = k1;
    k = k1;
  }
  // Lane layout of the band sums.
  int stepsTotal = 0;
  for (int g = 0; g < kBandGroups; ++g) {
    int steps = 0;
    for (int b = 8 * g; b < 8 * g + 8; ++b) {
      const int lo = std::max(1, m_nBandLo[b]);
      const int hi = std::min(kBins - 1, m_nBandHi[b]);
      m_nLaneLo[b] = lo;
      m_nLaneLen[b] = std::max(0, hi - lo);
      m_fEdgeWeights[0][b] = m_fBandWeights[b][0];
      m_fEdgeWeights[1][b] = m_fBandWeights[b][kBins - 1];
      steps = std::max(steps, m_nLaneLen[b]);
    }
    m_nGroupSteps[g] = steps;
    stepsTotal += steps;
  }
  m_bLaneSums = stepsTotal <= kMaxLaneSteps;
  std::memset(m_fLaneWeights, 0, sizeof(m_fLaneWeights));
  if (m_bLaneSums) {
    int row = 0;
    for (int g = 0; g < kBandGroups; ++g) {
      for (int j = 0; j < m_nGroupSteps[g]; ++j, ++row) {
        for (int lane = 0; lane < 8; ++lane) {
          const int b = 8 * g + lane;
          if (j < m_nLaneLen[b]) m_fLaneWeights[row][lane] = m_fBandWeights[b][m_nLaneLo[b] + j];
        }
      }
    }
  }
  m_bAvx2 = nvdsp::IsaAvailable(nvdsp::Isa::kAvx2);
  double energy = 0.0;
  for (int i = 0; i < kFftLen; ++i) {
    const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(kFftLen);
    m_fWindow[i] = static_cast<float>(std::sqrt((1.0 - std::cos(static_cast<double>(angle))) / 2.0));
    energy += static_cast<double>(m_fWindow[i]) * m_fWindow[i];
  }
  m_fWindowScale = static_cast<float>(kBlock / energy);
  Reset();
}

CUpmix2to5::~CUpmix2to5() {
  nvdsp::RfftPlanFree(m_pSpec);
  nvdsp::Free(m_pBuffer);
}

void CUpmix2to5::UseAvx2Spreading(bool on) { m_bAvx2 = on && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2); }

void CUpmix2to5::InitBands(int fftLen, int fs, int nBands, int fLo, int fHi, float* weights) {
  const int bins = fftLen / 2 + 1;
  auto mel = [](float f) { return 2595.0f * static_cast<float>(std::log10(1.0 + static_cast<double>(f) / 700.0)); };
  const float mLo = mel(static_cast<float>(fLo));
  const float mHi = mel(static_cast<float>(fHi));
  const int nEdges = nBands + 2;
  float edge[256];
  for (int i = 0; i < nEdges && i < 256; ++i) {
    const float m = static_cast<float>(i) * (mHi - mLo) / static_cast<float>(nEdges - 1) + mLo;
    edge[i] = 700.0f * static_cast<float>(std::pow(10.0, static_cast<double>(m) / 2595.0) - 1.0);
  }
  for (int b = 0; b < nBands; ++b) {
    const float e0 = edge[b];
    const float e1 = edge[b + 1];
    const float e2 = edge[b + 2];
    for (int k = 0; k < bins; ++k) {
      const float f = static_cast<float>(k) * static_cast<float>(fs) / static_cast<float>(fftLen);
      const float down = (e2 - f) / (e2 - e1);
      const float up = (f - e0) / (e1 - e0);
      weights[b * bins + k] = std::max(0.0f, std::min(down, up));
    }
  }
}

int CUpmix2to5::DirectionIndexOf(float x, float y) {
  // floor(90 - atan2(y, -x) / pi * 180 + 0.5) with the angle in double. The float
  // arctangent (within a few units in the last place, some 1e-5 degrees) settles it
  // whenever the value lies farther than 1e-3 degrees from a whole number; nearer, the
  // double arctangent does. Either way the result is the double formula's.
  const double fast = 90.0 - static_cast<double>(std::atan2(y, -x)) / std::numbers::pi * 180.0 + 0.5;
  const double whole = std::floor(fast);
  const double frac = fast - whole;
  int a;
  if (frac > 1e-3 && frac < 1.0 - 1e-3) {
    a = static_cast<int>(whole);
  } else {
    const double theta = std::atan2(static_cast<double>(y), static_cast<double>(-x));
    a = static_cast<int>(std::floor(90.0 - theta / std::numbers::pi * 180.0 + 0.5));
  }
  // (a + 180) modulo 360 into 0 .. 359 (a lies within -91 .. 271).
  int index = a + 180;
  while (index >= 360) index -= 360;
  while (index < 0) index += 360;
  return index;
}

void CUpmix2to5::DirectionIndicesOf(const float* x, const float* y, int* index, int n) {
  int b = 0;
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {
    b = n / 8 * 8;
    nvspatial::UpmixDirectionIndicesAvx2(x, y, index, b);
    for (int k = 0; k < b; ++k)
      if (index[k] < 0) index[k] = DirectionIndexOf(x[k], y[k]);
  }
  for (; b < n; ++b) index[b] = DirectionIndexOf(x[b], y[b]);
}

void CUpmix2to5::Reset() {
  std::memset(m_fHistory, 0, sizeof(m_fHistory));
  std::memset(m_fOverlap, 0, sizeof(m_fOverlap));
  std::memset(m_fInSpec, 0, sizeof(m_fInSpec));
  std::memset(m_fOutSpec, 0, sizeof(m_fOutSpec));
  std::memset(m_fBandSums, 0, sizeof(m_fBandSums));
  std::memset(m_fMagnitude, 0, sizeof(m_fMagnitude));
  std::memset(m_fBalance, 0, sizeof(m_fBalance));
  std::memset(m_fCorrelation, 0, sizeof(m_fCorrelation));
  std::memset(m_fBandGains, 0, sizeof(m_fBandGains));
  std::memset(m_fBinGains, 0, sizeof(m_fBinGains));
  for (int& i : m_nIndex) i = 180;
}

// The frame is the previous block (kept in the history's first half) and the new one,
// windowed straight from where each lies; the new block is then kept.
void CUpmix2to5::AnalyzeFrame(const float* in, float* history, float* spectrum) {
  if (m_bAvx2) {
    nvspatial::UpmixWindowAvx2(history, in, m_fWindow, spectrum, kBlock);
  } else {
    nvdsp::Mul(history, m_fWindow, spectrum, kBlock);
    nvdsp::Mul(in, m_fWindow + kBlock, spectrum + kBlock, kBlock);
  }
  nvdsp::RfftForwardPerm(m_pSpec, spectrum, m_pBuffer);
  std::memcpy(history, in, kBlock * sizeof(float));
}

void CUpmix2to5::BandSums(const float* left, const float* right, float* sumsLeft, float* sumsRight) const {
  if (m_bAvx2 && m_bLaneSums) {
    nvspatial::UpmixBandSumsAvx2(left, right, m_nLaneLo, m_nLaneLen, m_nGroupSteps, &m_fLaneWeights[0][0],
                                 &m_fEdgeWeights[0][0], kBandGroups, sumsLeft, sumsRight);
    return;
  }
  // Both inputs in one pass: two independent sums in flight, each in bin order.
  for (int b = 0; b < kBands; ++b) {
    const float* w = m_fBandWeights[b];
    float sl = w[0] * left[0] + w[kBins - 1] * left[1];
    float sr = w[0] * right[0] + w[kBins - 1] * right[1];
    const int lo = std::max(1, m_nBandLo[b]);
    const int hi = std::min(kBins - 1, m_nBandHi[b]);
    for (int k = lo; k < hi; ++k) {
      sl += w[k] * left[2 * k];
      sr += w[k] * right[2 * k];
    }
    // A non-finite input must not lock the smoothing state at NaN.
    sumsLeft[b] = std::isfinite(sl) ? sl : 0.0f;
    sumsRight[b] = std::isfinite(sr) ? sr : 0.0f;
  }
}

void CUpmix2to5::MixSpectra(const float* left, const float* right, int column, float* out, float scale) const {
  const auto gl = [&](int j) { return m_fBinGains[j][column]; };
  const auto gr = [&](int j) { return m_fBinGains[j][column + 1]; };
  out[0] = scale * (gl(0) * left[0] + gr(0) * right[0]);
  out[1] = scale * (gl(kBins - 1) * left[1] + gr(kBins - 1) * right[1]);
  static_assert(kPaddedColumns == 12);
  if (m_bAvx2) {
    nvspatial::UpmixMixBinsAvx2(&m_fBinGains[0][0], column, left, right, out, scale, kBins);
    return;
  }
  // Two bins (four floats) per step, each element as scale * (gL * L + gR * R).
  const __m128 sc = _mm_set1_ps(scale);
  int j = 1;
  for (; j + 2 <= kBins - 1; j += 2) {
    const __m128 a = _mm_loadu_ps(m_fBinGains[j] + column);      // gL(j), gR(j), ...
    const __m128 b = _mm_loadu_ps(m_fBinGains[j + 1] + column);  // gL(j+1), gR(j+1), ...
    const __m128 t = _mm_unpacklo_ps(a, b);                      // gL(j), gL(j+1), gR(j), gR(j+1)
    const __m128 gL = _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128 gR = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 2, 2));
    const __m128 l = _mm_loadu_ps(left + 2 * j), r = _mm_loadu_ps(right + 2 * j);
    _mm_storeu_ps(out + 2 * j, _mm_mul_ps(sc, _mm_add_ps(_mm_mul_ps(gL, l), _mm_mul_ps(gR, r))));
  }
  for (; j < kBins - 1; ++j) {
    out[2 * j] = scale * (gl(j) * left[2 * j] + gr(j) * right[2 * j]);
    out[2 * j + 1] = scale * (gl(j) * left[2 * j + 1] + gr(j) * right[2 * j + 1]);
  }
}

// g(c, k) = sum over bands b of G(c, b) * W(b, k), from 0, the bands in order: each
// bin takes only the bands whose weights cover it, four columns per vector.
void CUpmix2to5::SpreadGains() {
  if (!m_bBinRuns) {
    std::memset(m_fBinGains, 0, sizeof(m_fBinGains));
    for (int c = 0; c < kColumns; ++c) {
      for (int b = 0; b < kBands; ++b) {
        const float gb = m_fBandGains[b][c];
        const float* w = m_fBandWeights[b];
        for (int k = m_nBandLo[b]; k < m_nBandHi[b]; ++k) m_fBinGains[k][c] += gb * w[k];
      }
    }
    return;
  }
  if (m_bAvx2) {
    nvspatial::UpmixSpreadBinsAvx2(&m_fBandWeights[0][0], &m_fBandGains[0][0], m_nBinFirstBand, m_nBinBandCount, m_nBinRunEnd,
                                   &m_fBinGains[0][0], kBins);
    return;
  }
  for (int k = 0; k < kBins; ++k) {
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps();
    const int first = m_nBinFirstBand[k];
    for (int b = first; b < first + m_nBinBandCount[k]; ++b) {
      const __m128 w = _mm_set1_ps(m_fBandWeights[b][k]);
      const float* gb = m_fBandGains[b];
      s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(gb), w));
      s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(gb + 4), w));
      s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(gb + 8), w));
    }
    _mm_storeu_ps(m_fBinGains[k], s0);
    _mm_storeu_ps(m_fBinGains[k] + 4, s1);
    _mm_storeu_ps(m_fBinGains[k] + 8, s2);
  }
}

// Band b's gains of every output column at direction index and radius r.
void CUpmix2to5::SetBandGains(int b, float r, int index) {
  // base + r * (table - base) for every column, four at a time (the pads stay 0).
  static_assert(kPaddedColumns == 12);
  const __m128 rv = _mm_set1_ps(r);
  const float* row = kGainRows.rows[index];
  for (int k = 0; k < kPaddedColumns; k += 4) {
    const __m128 base = _mm_load_ps(kGainRows.base + k);
    _mm_store_ps(m_fBandGains[b] + k, _mm_add_ps(base, _mm_mul_ps(rv, _mm_sub_ps(_mm_load_ps(row + k), base))));
  }
}

void CUpmix2to5::Process(float** out, int nOutCh, float** in, int nInCh, int len) {
  if (!NV_CHECK_TEXT(CheckNumOutChans(nOutCh), "CheckNumOutChans(nOutCh)")) return;
  if (!NV_CHECK_TEXT(CheckNumInChans(nInCh), "CheckNumInChans(nInCh)")) return;
  if (!NV_CHECK_TEXT(CheckDataLen(len), "CheckDataLen(len)")) return;
  if (!IsValid() || !out || !in || !in[0] || !in[1]) return;
  for (int o = 0; o < kOutputs; ++o)
    if (!out[o]) return;

  for (int c = 0; c < kInputs; ++c) AnalyzeFrame(in[c], m_fHistory[c], m_fInSpec[c]);
  BandSums(m_fInSpec[0], m_fInSpec[1], m_fBandSums[0], m_fBandSums[1]);

  int b0 = 0;
  if (m_bAvx2) {
    // The smoothing of every band (the same operations as the loop below, eight bands per
    // vector); the loop then only finds each band's direction and gains.
    nvspatial::UpmixBandStateAvx2(m_fBandSums[0], m_fBandSums[1], &m_fMagnitude[0][0], m_fBalance, m_fCorrelation,
                                  m_fRadius, kBands, kFloor);
    b0 = kBands;
    DirectionIndicesOf(m_fBalance, m_fCorrelation, m_nIndex, kBands);
  }
  for (int b = 0; b < b0; ++b) SetBandGains(b, m_fRadius[b], m_nIndex[b]);
  for (int b = b0; b < kBands; ++b) {
    float bl = m_fBandSums[0][b];
    float br = m_fBandSums[1][b];
    if (b > 0 && b < kBands - 1) {
      bl *= 2.0f;
      br *= 2.0f;
    }
    float* al = &m_fMagnitude[0][b];
    float* ar = &m_fMagnitude[1][b];
    float* as = &m_fMagnitude[2][b];
    float* ad = &m_fMagnitude[3][b];
    *al = 0.5f * std::fabs(bl) + 0.5f * *al;
    *ar = 0.5f * std::fabs(br) + 0.5f * *ar;
    *as = 0.5f * std::fabs(bl + br) + 0.5f * *as;
    *ad = 0.5f * std::fabs(bl - br) + 0.5f * *ad;
    float m1 = std::max(*al, *ar);
    if (!(m1 > kFloor)) m1 = kFloor;
    m_fBalance[b] = 0.05f * (*al - *ar) / m1 + 0.95f * m_fBalance[b];
    float m2 = std::max(*as, *ad);
    if (!(m2 > kFloor)) m2 = kFloor;
    m_fCorrelation[b] = 0.05f * (*as - *ad) / m2 + 0.95f * m_fCorrelation[b];
    // Band sums that overflow (input near the float maximum) neither reach the
    // angle's integer conversion nor stay in the smoothing: the band starts over.
    if (!std::isfinite(m_fBalance[b]) || !std::isfinite(m_fCorrelation[b])) {
      *al = *ar = *as = *ad = 0.0f;
      m_fBalance[b] = m_fCorrelation[b] = 0.0f;
    }
    const float x = m_fBalance[b];
    const float y = m_fCorrelation[b];
    const float r = std::sqrt(x * x + y * y);
    const int index = DirectionIndexOf(x, y);
    m_nIndex[b] = index;
    SetBandGains(b, r, index);
  }

  SpreadGains();

  for (int o = 0; o < kOutputs; ++o) {
    MixSpectra(m_fInSpec[0], m_fInSpec[1], 2 * o, m_fOutSpec, kMixScale);
    nvdsp::RfftInversePerm(m_pSpec, m_fOutSpec, m_pBuffer);
    OverlapAdd(m_fOutSpec, m_fOverlap[o], out[o]);
  }
}

// Windowed overlap-add of one output frame in a single pass: out = (overlap + w * frame) * scale
// over the first half; the second half's products, added to the zeros the overlap's upper half
// always holds (0 + p, so a -0 product becomes +0 as in the buffer), become the next overlap.
void CUpmix2to5::OverlapAdd(const float* frame, float* overlap, float* out) const {
  if (m_bAvx2) {
    nvspatial::UpmixOverlapAddAvx2(m_fWindow, frame, overlap, m_fWindowScale, out, kBlock);
    return;
  }
  const __m128 sc = _mm_set1_ps(m_fWindowScale);
  const __m128 zero = _mm_setzero_ps();
  const float* w = m_fWindow;
  for (int i = 0; i < kBlock; i += 4) {
    const __m128 head = _mm_add_ps(_mm_loadu_ps(overlap + i), _mm_mul_ps(_mm_loadu_ps(w + i), _mm_loadu_ps(frame + i)));
    const __m128 tail = _mm_mul_ps(_mm_loadu_ps(w + kBlock + i), _mm_loadu_ps(frame + kBlock + i));
    _mm_storeu_ps(out + i, _mm_mul_ps(head, sc));
    _mm_storeu_ps(overlap + i, _mm_add_ps(zero, tail));
  }
}
