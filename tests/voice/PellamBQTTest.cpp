#include "voice/PellamBQT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Layout {
  UINT32 fs;
  INT32 fftLen, decim, levels, subLen, levelBands, ext, bands;
};

class PellamBQTLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(PellamBQTLayout, FieldsFollowTheRate) {
  const Layout& l = GetParam();
  CPellamBQT t(l.fs, l.fftLen);
  ASSERT_EQ(t.m_bValid, 1);
  EXPECT_EQ(t.m_nDecim, l.decim);
  EXPECT_EQ(t.m_nLevels, l.levels);
  EXPECT_EQ(t.m_nSubLen, l.subLen);
  EXPECT_EQ(t.m_nLevelBands, l.levelBands);
  EXPECT_EQ(t.m_nLevelBands2, l.levelBands);
  EXPECT_EQ(t.m_nExtLen, l.ext);
  EXPECT_EQ(t.m_nBandNum, l.bands);
  EXPECT_EQ(t.m_nBinNum, l.fftLen / 2 + 1);
}

// Each band covers its centre bin up to the next band's centre; every bin is
// written exactly once, and a spectrum constant over the bins comes back as
// that constant times the level's kernel sum (1 at level 0).
TEST_P(PellamBQTLayout, ExpansionCoversEveryBinOnceInOrder) {
  const Layout& l = GetParam();
  CPellamBQT t(l.fs, l.fftLen);
  std::vector<float> bands(t.m_nBandNum);
  for (INT32 b = 0; b < t.m_nBandNum; ++b) bands[b] = static_cast<float>(b);
  std::vector<float> bins(t.m_nBinNum, std::numeric_limits<float>::quiet_NaN());
  t.BandsToBins(bins.data(), bands.data());
  std::vector<int> count(t.m_nBandNum, 0);
  float prev = -1.0f;
  for (float v : bins) {
    ASSERT_FALSE(std::isnan(v));
    EXPECT_GE(v, prev);
    prev = v;
    ++count[static_cast<int>(v)];
  }
  const INT32 half = t.m_nSubLen / 2;
  for (INT32 b = 0; b < t.m_nBandNum - 1; ++b) {
    const int step = b < half ? 1 : 1 << (1 + (b - half) / t.m_nLevelBands);
    EXPECT_EQ(count[b], step) << "band " << b;
  }
  EXPECT_EQ(count[t.m_nBandNum - 1], 1);
}

TEST_P(PellamBQTLayout, FlatSpectrumGivesKernelSumsEdgesIncluded) {
  const Layout& l = GetParam();
  CPellamBQT t(l.fs, l.fftLen);
  const float sums[4] = {1.0f, 1.00989f, 1.011789f, 1.010277f};
  std::vector<float> bins(t.m_nBinNum, 1.0f), bands(t.m_nBandNum);
  t.BinsToBands(bands.data(), bins.data());
  const INT32 half = t.m_nSubLen / 2;
  for (INT32 b = 0; b < t.m_nBandNum; ++b) {
    const INT32 level = b < half ? 0 : std::min(1 + (b - half) / t.m_nLevelBands, t.m_nLevels - 1);
    EXPECT_NEAR(bands[b], sums[level], 2e-5f) << "band " << b;
  }
  // Round trip of the flat spectrum: each bin holds its band's kernel sum.
  std::vector<float> back(t.m_nBinNum);
  t.BandsToBins(back.data(), bands.data());
  for (INT32 k = 0; k < t.m_nBinNum; ++k) EXPECT_NEAR(back[k], 1.0f, 0.012f) << "bin " << k;
}

// A symmetric kernel sums a straight line to its value at the centre (times
// the kernel's sum): a lopsided coefficient shows as an offset.
TEST_P(PellamBQTLayout, KernelsAreSymmetricAroundTheBandCentre) {
  const Layout& l = GetParam();
  CPellamBQT t(l.fs, l.fftLen);
  std::vector<float> bins(t.m_nBinNum), bands(t.m_nBandNum), flat(t.m_nBinNum, 1.0f), sums(t.m_nBandNum);
  for (INT32 k = 0; k < t.m_nBinNum; ++k) bins[k] = static_cast<float>(k);
  t.BinsToBands(bands.data(), bins.data());
  t.BinsToBands(sums.data(), flat.data());
  const INT32 half = t.m_nSubLen / 2;
  INT32 band = half;
  for (INT32 lev = 1; lev < t.m_nLevels; ++lev) {
    const INT32 step = 1 << lev;
    const INT32 s = step * t.m_nFftLen / 4 / t.m_nDecim;
    for (INT32 w = 0; w < t.m_nLevelBands; ++w, ++band) {
      const INT32 c = s + w * step;
      if (c < t.m_nExtLen || c + t.m_nExtLen >= t.m_nBinNum) continue;  // mirrored edges
      EXPECT_NEAR(bands[band], static_cast<float>(c) * sums[band], 1e-3f * c) << "band " << band;
    }
  }
  for (INT32 b = 0; b < half; ++b) EXPECT_EQ(bands[b], static_cast<float>(b));
}

// Four bands of a level at a time give each band's plain sum bit for bit, edges included.
TEST_P(PellamBQTLayout, VectorBandSumsMatchThePlainSums) {
  const Layout& l = GetParam();
  CPellamBQT t(l.fs, l.fftLen);
  std::vector<float> bins(t.m_nBinNum);
  std::mt19937 rng(l.fs);
  std::exponential_distribution<float> e(1.0f);
  for (float& v : bins) v = e(rng);
  std::vector<float> vec(t.m_nBandNum), plain(t.m_nBandNum);
  t.BinsToBands(vec.data(), bins.data(), true);
  t.BinsToBands(plain.data(), bins.data(), false);
  for (INT32 b = 0; b < t.m_nBandNum; ++b) ASSERT_EQ(vec[b], plain[b]) << b;
}

INSTANTIATE_TEST_SUITE_P(Rates, PellamBQTLayout,
                         ::testing::Values(Layout{8000, 256, 4, 3, 64, 16, 7, 65},
                                           Layout{16000, 512, 8, 4, 64, 16, 15, 81},
                                           Layout{32000, 1024, 4, 3, 256, 64, 7, 257}));

TEST(PellamBQT, FreqToBandHitsTheOctaveBands) {
  CPellamBQT t16(16000, 512);
  EXPECT_EQ(t16.FreqToBand(500.0f), 16);
  EXPECT_EQ(t16.FreqToBand(1000.0f), 32);
  EXPECT_EQ(t16.FreqToBand(2000.0f), 48);
  EXPECT_EQ(t16.FreqToBand(4000.0f), 64);
  EXPECT_EQ(t16.FreqToBand(8000.0f), 80);
  CPellamBQT t8(8000, 256);
  EXPECT_EQ(t8.FreqToBand(4000.0f), 64);
  EXPECT_EQ(t8.FreqToBand(4000.0f), t8.m_nBandNum - 1);
  CPellamBQT t32(32000, 1024);
  EXPECT_EQ(t32.FreqToBand(4000.0f), 64);
}

TEST(PellamBQT, OtherRatesAndFrameLengthsAreRefused) {
  CPellamBQT a(44100, 512);
  EXPECT_EQ(a.m_bValid, 0);
  CPellamBQT b(16000, 100);
  EXPECT_EQ(b.m_bValid, 0);
  // A refused table maps nothing (and writes nothing).
  float bins[4] = {1, 2, 3, 4}, bands[4] = {9, 9, 9, 9};
  a.BinsToBands(bands, bins);
  EXPECT_EQ(bands[0], 9.0f);
}

}  // namespace
