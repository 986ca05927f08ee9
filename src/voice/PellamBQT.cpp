/*
 * Reduces a half spectrum to fewer, progressively wider bands and spreads band values back over
 * the bins. The constructor derives the sizes from the rate and frame length and sets m_bValid
 * last, so the mapping methods return at once on a refused table. BinsToBands mirrors the spectrum
 * into the work buffer, copies the lowest bins straight through and takes the other bands from
 * KernelSum4 or KernelSum. BandsToBins and FreqToBand do not touch that buffer.
 */
#include "voice/PellamBQT.h"

#include <xmmintrin.h>

#include <new>

#include "foundation/NvAssert.h"

namespace {

// The four symmetric smoothing kernels end to end (lengths 3, 7, 15, 31).
constexpr float kKernels[56] = {
    // level 0: identity
    0.0f, 1.0f, 0.0f,
    // level 1
    0.04122f, 0.12446f, 0.21329f, 0.25195f, 0.21329f, 0.12446f, 0.04122f,
    // level 2
    0.0067553f, 0.019974f, 0.038909f, 0.061916f, 0.085955f, 0.10716f, 0.12175f, 0.12695f, 0.12175f,
    0.10716f, 0.085955f, 0.061916f, 0.038909f, 0.019974f, 0.0067553f,
    // level 3
    0.00078877f, 0.0028576f, 0.0056907f, 0.0093171f, 0.013718f, 0.018819f, 0.024497f, 0.030572f,
    0.036825f, 0.043005f, 0.048842f, 0.054068f, 0.058432f, 0.061719f, 0.063761f, 0.064453f, 0.063761f,
    0.061719f, 0.058432f, 0.054068f, 0.048842f, 0.043005f, 0.036825f, 0.030572f, 0.024497f, 0.018819f,
    0.013718f, 0.0093171f, 0.0056907f, 0.0028576f, 0.00078877f};

// (offset, length) of each level's kernel in kKernels.
constexpr INT32 kKernelPos[4][2] = {{0, 3}, {3, 7}, {10, 15}, {25, 31}};

// Every kernel value four times over: the lanes of the four-band sums.
struct KernelLanes {
  // _mm_load_ps needs 16-byte addresses. A row is four floats, so aligning the array aligns every
  // row, whichever kernel offset is added.
  alignas(16) float v[56][4];
};
constexpr KernelLanes MakeKernelLanes() {
  KernelLanes l{};
  for (int i = 0; i < 56; ++i)
    for (int j = 0; j < 4; ++j) l.v[i][j] = kKernels[i];
  return l;
}
constexpr KernelLanes kKernelLanes = MakeKernelLanes();

}  // namespace

CPellamBQT::CPellamBQT(UINT32 fs, INT32 fftLen) : CPellamBQT(fs, fftLen, true) {}

CPellamBQT::CPellamBQT(UINT32 fs, INT32 fftLen, bool with32k) {
  m_nFs = static_cast<INT32>(fs);
  if (with32k) {
    if (!NV_CHECK_TEXT(m_nFs == 8000 || m_nFs == 16000 || m_nFs == 32000,
                       "m_nFs==8000 || m_nFs==16000 || m_nFs == 32000"))
      return;
  } else if (!NV_CHECK_TEXT(m_nFs == 8000 || m_nFs == 16000, "m_nFs==8000 || m_nFs==16000")) {
    return;
  }
  // D has to equal 2^(K - 1), so that the doubling levels that start at bin L / 2 end exactly at
  // fftLen / 2: 32 x 8 = 256 for 512 points at 16000 Hz.
  m_nDecim = m_nFs == 16000 ? 8 : 4;
  m_nLevels = m_nFs == 16000 ? 4 : 3;
  // The layout needs at least one band per level: fftLen a multiple of 4 D.
  if (!NV_CHECK(fftLen >= 4 * m_nDecim && fftLen % (4 * m_nDecim) == 0)) return;
  m_nFftLen = fftLen;
  m_nBinNum = fftLen / 2 + 1;
  m_nSubLen = fftLen / m_nDecim;
  m_nSubBins = m_nSubLen / 2 + 1;
  m_nLevelBands = fftLen >> (m_nLevels + 1);
  m_nLevelBands2 = static_cast<INT32>(static_cast<float>(m_nSubLen) / 4.0f + 0.5f);
  m_nBandNum = (m_nLevels - 1) * m_nLevelBands + m_nSubLen / 2 + 1;
  m_nExtLen = (kKernelPos[m_nLevels - 1][1] - 1) / 2;
  // The mirrored copy starts m_nBinNum floats in and takes m_nBinNum + 2 m_nExtLen, which just
  // fills the block: 257 + 287 = 544 for 512 points at 16000 Hz.
  const INT32 workLen = 2 * (m_nExtLen + m_nBinNum);
  m_pWorkBlock.reset(new (std::nothrow) float[workLen]());
  if (!m_pWorkBlock) return;
  m_pWork = m_pWorkBlock.get();
  m_bValid = 1;
}

float CPellamBQT::KernelSum(const float* ext, INT32 level, INT32 centre) const {
  const float* k = kKernels + kKernelPos[level][0];
  const INT32 n = kKernelPos[level][1];
  // Bin b lies at ext[m_nExtLen + b], so x points to the lowest bin under the kernel: level 1 (n =
  // 7) at centre 32 reads bins 29 to 35.
  const float* x = ext + m_nExtLen - (n - 1) / 2 + centre;
  float s = 0.0f;
  for (INT32 t = 0; t < n; ++t) s += k[t] * x[t];
  return s;
}

void CPellamBQT::KernelSum4(const float* ext, INT32 level, INT32 centre, INT32 step, float* out) const {
  const float(*k)[4] = kKernelLanes.v + kKernelPos[level][0];
  const INT32 n = kKernelPos[level][1];
  const float* x = ext + m_nExtLen - (n - 1) / 2 + centre;
  const float* x1 = x + step;
  const float* x2 = x + 2 * step;
  const float* x3 = x + 3 * step;
  // Lane j sums band j in index order, as KernelSum does.
  __m128 s = _mm_setzero_ps();
  INT32 t = 0;
  for (; t + 4 <= n; t += 4) {
    __m128 r0 = _mm_loadu_ps(x + t), r1 = _mm_loadu_ps(x1 + t), r2 = _mm_loadu_ps(x2 + t), r3 = _mm_loadu_ps(x3 + t);
    // Turns four runs of consecutive bins into one vector per kernel value: r0 then holds x[t],
    // x1[t], x2[t] and x3[t]. Adding r0 to r3 one after another keeps the scalar order of
    // additions in each lane.
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(k[t]), r0));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(k[t + 1]), r1));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(k[t + 2]), r2));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(k[t + 3]), r3));
  }
  for (; t < n; ++t) s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(k[t]), _mm_setr_ps(x[t], x1[t], x2[t], x3[t])));
  _mm_storeu_ps(out, s);
}

void CPellamBQT::BinsToBands(float* bands, const float* bins, bool vector) {
  if (!m_bValid) return;
  const INT32 E = m_nExtLen;
  const INT32 nb = m_nBinNum;
  float* ext = m_pWork + nb;
  // Reflects about bin 0 without repeating it: with E = 15, ext[0] is bins[15] and ext[14] is
  // bins[1]. The upper end does the same about the last bin.
  for (INT32 i = 0; i < E; ++i) ext[i] = bins[E - i];
  for (INT32 k = 0; k < nb; ++k) ext[E + k] = bins[k];
  for (INT32 i = 0; i < E; ++i) ext[E + nb + i] = bins[nb - 2 - i];

  const INT32 half = m_nSubLen / 2;
  for (INT32 b = 0; b < half; ++b) bands[b] = bins[b];
  INT32 band = half;
  INT32 lastStart = 0;
  for (INT32 lev = 1; lev < m_nLevels; ++lev) {
    const INT32 step = 1 << lev;
    // First centre of the level, where the previous level stops: bins 32, 64 and 128 for 512
    // points at 16000 Hz.
    const INT32 s = step * m_nFftLen / 4 / m_nDecim;
    INT32 w = 0;
    if (vector) {
      for (; w + 4 <= m_nLevelBands; w += 4, band += 4) KernelSum4(ext, lev, s + w * step, step, bands + band);
    }
    for (; w < m_nLevelBands; ++w) bands[band++] = KernelSum(ext, lev, s + w * step);
    lastStart = s;
  }
  bands[band] = KernelSum(ext, m_nLevels - 1, 2 * lastStart);
}

void CPellamBQT::BandsToBins(float* bins, const float* bands) const {
  if (!m_bValid) return;
  if (m_nLevels < 1) {
    bins[0] = bands[0];
    return;
  }
  const INT32 half = m_nSubLen / 2;
  INT32 bin = 0;
  for (INT32 b = 0; b < half; ++b) bins[bin++] = bands[b];
  INT32 band = half;
  for (INT32 lev = 1; lev < m_nLevels; ++lev) {
    const INT32 step = 1 << lev;
    if (step >= 4) {
      // Whole vectors of the band's value (step is a power of two).
      for (INT32 w = 0; w < m_nLevelBands2; ++w, ++band) {
        const __m128 v = _mm_set1_ps(bands[band]);
        for (INT32 j = 0; j < step; j += 4, bin += 4) _mm_storeu_ps(bins + bin, v);
      }
    } else {
      for (INT32 w = 0; w < m_nLevelBands2; ++w, ++band)
        for (INT32 j = 0; j < step; ++j) bins[bin++] = bands[band];
    }
  }
  // The levels stop one bin short of the end, e.g. 32 + 16 x (2 + 4 + 8) = 256 of 257 bins, so the
  // last one is set separately.
  bins[m_nBinNum - 1] = bands[m_nBandNum - 1];
}

// Each octave has its own bin spacing, hence the factors 0.5, 0.25 and 0.125. With 512 points at
// 16000 Hz r is 0.032, so 5000 Hz gives 1000 x 0.032 x 0.125 + 0.5 = 4.5, cut to 4, and band 68,
// whose centre is bin 128 + 4 x 8 = 160.
INT32 CPellamBQT::FreqToBand(float hz) const {
  if (!m_bValid) return 0;
  const float r = static_cast<float>(m_nFftLen) / static_cast<float>(m_nFs);
  if (hz > 4000.0f) return static_cast<INT32>((hz - 4000.0f) * r * 0.125f + 0.5f) + 64;
  if (hz > 2000.0f) return static_cast<INT32>((hz - 2000.0f) * r * 0.25f + 0.5f) + 48;
  if (hz > 1000.0f) return static_cast<INT32>((hz - 1000.0f) * r * 0.5f + 0.5f) + 32;
  return static_cast<INT32>(r * hz + 0.5f);
}
