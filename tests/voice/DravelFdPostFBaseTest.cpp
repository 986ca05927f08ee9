#include "voice/DravelFdPostFBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "voice/PostFilterRules.h"

namespace {

constexpr UINT32 kFs = 16000;
constexpr INT32 kFft = 512;
constexpr INT32 kBins = kFft / 2 + 1;

// Periodograms of white noise: exponentially distributed bins around sigma2.
class Periodogram {
 public:
  explicit Periodogram(unsigned seed) : m_rng(seed) {}
  std::vector<float> Noise(float sigma2) {
    std::vector<float> p(kBins);
    for (float& v : p) v = sigma2 * m_exp(m_rng);
    return p;
  }

 private:
  std::mt19937 m_rng;
  std::exponential_distribution<float> m_exp{1.0f};
};

float MaxGainFrom(const CDravelFdPostFBase& pf, INT32 firstBin) {
  return *std::max_element(pf.m_pBinGain + firstBin, pf.m_pBinGain + kBins);
}

TEST(DravelFdPostFBase, StationaryNoiseFallsToTheGainFloor) {
  CDravelFdPostFBase pf(1, kFft, kFs, 16.0f, 1.0f);
  ASSERT_EQ(pf.m_bValid, 1);
  EXPECT_EQ(pf.m_nBandNum, 81);
  Periodogram gen(5);
  for (int f = 0; f < 250; ++f) pf.Process(gen.Noise(1e-2f).data(), nullptr, nullptr);
  // Averaged over a second, nearly every bin sits on the floor of 0.1.
  auto meanGain = [&](int frames) {
    double s = 0.0;
    for (int f = 0; f < frames; ++f) {
      pf.Process(gen.Noise(1e-2f).data(), nullptr, nullptr);
      for (INT32 k = 3; k < kBins; ++k) s += pf.m_pBinGain[k];
    }
    return s / (frames * (kBins - 3));
  };
  EXPECT_NEAR(meanGain(62), 0.1, 0.01);
  for (INT32 k = 0; k < 3; ++k) EXPECT_EQ(pf.m_pBinGain[k], 0.1f);
  pf.SetGainFloor(0.0316f);
  EXPECT_NEAR(meanGain(62), 0.0316, 0.005);
  for (INT32 k = 0; k < 3; ++k) EXPECT_EQ(pf.m_pBinGain[k], 0.0316f);
}

TEST(DravelFdPostFBase, ATonePassesWhileTheNoiseAroundItIsFloored) {
  CDravelFdPostFBase pf(1, kFft, kFs, 16.0f, 1.0f);
  Periodogram gen(9);
  constexpr INT32 kToneBin = 20;  // band 20 (625 Hz)
  for (int f = 0; f < 250; ++f) pf.Process(gen.Noise(1e-2f).data(), nullptr, nullptr);
  // 60 frames: the absence probability has fallen to 0.95^60 = 0.05, and the
  // tone is still younger than the noise estimator's 1.5 s search span.
  for (int f = 0; f < 60; ++f) {
    std::vector<float> p = gen.Noise(1e-2f);
    p[kToneBin] += 10.0f;  // +30 dB
    pf.Process(p.data(), nullptr, nullptr);
  }
  const INT32 band = pf.m_pBqt->FreqToBand(625.0f);
  EXPECT_EQ(pf.m_pNoiseOnly[band], 0.0f);
  EXPECT_LT(pf.m_pAbsenceProb[band], 0.05f);
  const float xi = pf.m_pPrioriSnr[band];
  EXPECT_NEAR(pf.m_pBinGain[kToneBin], xi / (1.0f + xi), 0.02f);
  EXPECT_GT(pf.m_pBinGain[kToneBin], 0.95f);
  EXPECT_LT(pf.m_pBinGain[kToneBin + 10], 0.2f);
}

// Input 2 (an echo estimate) far above input 1 over a bursty signal: every
// band is interference and held at the floor.
TEST(DravelFdPostFBase, EchoOnlyIsHeldAtTheFloor) {
  CDravelFdPostFBase pf(2, kFft, kFs, 16.0f, 1.0f);
  pf.m_fGlobalLo = 0.1f;
  pf.m_fGlobalHi = 1.41f;
  Periodogram gen(21), gen2(22);
  for (int f = 0; f < 400; ++f) {
    const float on = (f / 20) % 2 ? 1.0f : 0.01f;
    std::vector<float> echo = gen.Noise(on), mic = echo, ref = echo;
    const std::vector<float> n = gen2.Noise(1e-4f);
    for (INT32 k = 0; k < kBins; ++k) {
      mic[k] = 0.01f * echo[k] + n[k];
      ref[k] = echo[k];
    }
    pf.Process(mic.data(), ref.data(), nullptr);
    if (f > 300 && on == 1.0f) {
      EXPECT_EQ(pf.m_fGlobalProb, 1.0f);
      ASSERT_LE(MaxGainFrom(pf, 0), 0.1f + 1e-6f) << "frame " << f;
    }
  }
}

// Near-end speech with a weak echo estimate: the global probability is 0 and
// the per-band rule leaves the loud bands open.
TEST(DravelFdPostFBase, NearEndOverTheEchoEstimateKeepsTheGlobalProbabilityAtZero) {
  CDravelFdPostFBase pf(2, kFft, kFs, 16.0f, 1.0f);
  pf.m_fGlobalLo = 0.1f;
  pf.m_fGlobalHi = 1.41f;
  Periodogram gen(31), gen2(32);
  float openGain = 0.0f;
  for (int f = 0; f < 400; ++f) {
    const float on = (f / 20) % 2 ? 1.0f : 0.001f;
    std::vector<float> mic = gen.Noise(on), ref = gen2.Noise(on * 0.1f);
    pf.Process(mic.data(), ref.data(), nullptr);
    if (f > 300 && on == 1.0f && (f % 20) > 2) {
      EXPECT_EQ(pf.m_fGlobalProb, 0.0f) << "frame " << f;
      openGain = std::max(openGain, pf.m_pBinGain[100]);
    }
  }
  EXPECT_GT(openGain, 0.8f);
}

TEST(DravelFdPostFBase, FloorAndThresholdSetters) {
  CDravelFdPostFBase pf(2, kFft, kFs, 16.0f, 1.0f);
  pf.SetGainFloor(0.001f);
  EXPECT_EQ(pf.m_fGainFloor, 0.01f);
  EXPECT_EQ(pf.m_pBandFloor[40], 0.01f);

  float lo[5] = {3, 3, 3, 3, 3}, hi[5] = {3, 3, 3, 3, 3};
  pf.SetRatioThresholds(lo, hi, 5);
  EXPECT_FLOAT_EQ(hi[0], 3.1f);  // written back into the caller's array
  EXPECT_FLOAT_EQ(pf.m_pRatioHi[0], 3.1f);
  EXPECT_FLOAT_EQ(pf.m_pRatioLo[50], 3.0f);

  // Linear between the octave points 16, 32, 48, 64, 80 (500 Hz .. 8 kHz).
  float lo2[5] = {1, 2, 3, 4, 5}, hi2[5] = {2, 4, 6, 8, 10};
  pf.SetClampFactors(lo2, hi2, 5);
  EXPECT_FLOAT_EQ(pf.m_pRefLo[0], 1.0f);
  EXPECT_FLOAT_EQ(pf.m_pRefLo[16], 1.0f);
  EXPECT_FLOAT_EQ(pf.m_pRefLo[24], 1.5f);
  EXPECT_FLOAT_EQ(pf.m_pRefHi[56], 7.0f);
  EXPECT_FLOAT_EQ(pf.m_pRefLo[80], 5.0f);

  // One input: the two-input thresholds do not exist and nothing is written.
  CDravelFdPostFBase one(1, kFft, kFs, 16.0f, 1.0f);
  float l1[5] = {0, 0, 0, 0, 0}, h1[5] = {0, 0, 0, 0, 0};
  one.SetRatioThresholds(l1, h1, 5);
  EXPECT_EQ(l1[0], 0.0f);
  EXPECT_EQ(one.GetBandSnr2(300.0f, 2000.0f), 20.0f);
}

TEST(DravelFdPostFBase, SilenceGivesFiniteGainsWithinFloorAndOne) {
  for (INT32 mode : {1, 2, 3}) {
    CDravelFdPostFBase pf(mode, kFft, kFs, 16.0f, 1.0f);
    std::vector<float> zero(kBins, 0.0f);
    for (int f = 0; f < 100; ++f) pf.Process(zero.data(), zero.data(), nullptr);
    for (INT32 k = 0; k < kBins; ++k) {
      ASSERT_TRUE(std::isfinite(pf.m_pBinGain[k]));
      EXPECT_GE(pf.m_pBinGain[k], 0.1f);
      EXPECT_LE(pf.m_pBinGain[k], 1.0f);
    }
    EXPECT_TRUE(std::isfinite(pf.GetBandSnr(300.0f, 2000.0f)));
  }
}

TEST(DravelFdPostFBase, BandSnrOfNoiseAndOfATone) {
  CDravelFdPostFBase pf(1, kFft, kFs, 16.0f, 1.0f);
  Periodogram gen(41);
  for (int f = 0; f < 200; ++f) pf.Process(gen.Noise(1e-2f).data(), nullptr, nullptr);
  EXPECT_LT(std::fabs(pf.GetBandSnr(300.0f, 2000.0f)), 3.0f);
  for (int f = 0; f < 10; ++f) {
    std::vector<float> p = gen.Noise(1e-2f);
    for (INT32 k = 20; k < 60; ++k) p[k] += 1.0f;
    pf.Process(p.data(), nullptr, nullptr);
  }
  EXPECT_GT(pf.GetBandSnr(300.0f, 2000.0f), 10.0f);
}

TEST(DravelFdPostFBase, OtherRatesAreRefused) {
  CDravelFdPostFBase pf(1, 882, 44100, 16.0f, 1.0f);
  EXPECT_EQ(pf.m_bValid, 0);
}

}  // namespace

// The gain rule four or eight bands at a time: the previous gains bit for bit and the
// presence probabilities within 2e-6 of the plain rule (the exponential is a
// polynomial), with and without the interference weighting.
TEST(DravelFdPostFBase, BandGainRuleMatchesThePlainRule) {
  struct CRule : CDravelFdPostFBase {
    using CDravelFdPostFBase::CDravelFdPostFBase;
    using CDravelFdPostFBase::UpdateGain;
  };
  for (INT32 mode : {1, 2}) {
    CRule pf(mode, kFft, kFs, 16.0f, 1.0f);
    ASSERT_EQ(pf.m_bValid, 1);
    const INT32 nb = pf.m_nBandNum;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (INT32 b = 0; b < nb; ++b) {
      pf.m_pPrioriSnr[b] = std::pow(10.0f, 4.0f * u(rng) - 2.0f);  // -20 .. +20 dB
      pf.m_pPrevPostSnr[b] = 60.0f * u(rng);
      pf.m_pAbsenceProb[b] = u(rng);
      pf.m_pBandFloor[b] = 0.01f + 0.2f * u(rng);
      if (pf.m_pInterfProb) pf.m_pInterfProb[b] = u(rng);
    }
    pf.UpdateGain();
    const bool two = mode >= 2 && pf.m_pExcess2;
    for (INT32 b = pf.m_nStartBand; b < nb; ++b) {
      const float xi = pf.m_pPrioriSnr[b];
      float w = xi / (xi + 1.0f);
      if (two) w *= 1.0f - pf.m_pInterfProb[b];
      float prev = 0.0f;
      const float prob =
          nvpostf::PresenceProb(w, xi, pf.m_pPrevPostSnr[b], pf.m_pAbsenceProb[b], pf.m_pBandFloor[b], &prev);
      ASSERT_EQ(pf.m_pPrevGain[b], prev) << mode << " " << b;
      ASSERT_NEAR(pf.m_pSpeechProb[b], prob, 2e-6f * prob + 1e-12f) << mode << " " << b;
    }
  }
}
