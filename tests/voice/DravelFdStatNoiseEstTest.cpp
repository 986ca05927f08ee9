#include "voice/DravelFdStatNoiseEst.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr INT32 kBands = 81;
constexpr float kHopMs = 16.0f;
constexpr int kFramesPerSecond = 62;  // 16 ms hops

// Band powers of white noise: per band an exponentially distributed
// periodogram value around the band's mean (a few bins averaged: chi-square
// of 8 degrees of freedom), fixed seed.
class NoiseFrames {
 public:
  explicit NoiseFrames(unsigned seed) : m_rng(seed), m_chi(4.0f) {}
  std::vector<float> Next(const std::vector<float>& mean) {
    std::vector<float> x(mean.size());
    for (std::size_t b = 0; b < x.size(); ++b) x[b] = mean[b] * m_chi(m_rng) / 4.0f;
    return x;
  }

 private:
  std::mt19937 m_rng;
  std::gamma_distribution<float> m_chi;
};

std::vector<float> Levels(float scale) {
  std::vector<float> m(kBands);
  for (INT32 b = 0; b < kBands; ++b) m[b] = scale * std::pow(10.0f, -2.0f * b / kBands);  // 20 dB tilt
  return m;
}

TEST(DravelFdStatNoiseEst, FirstFrameTakesTheInputInEveryBand) {
  CDravelFdStatNoiseEst est(kBands, kHopMs, 1.0f);
  ASSERT_EQ(est.m_bValid, 1);
  EXPECT_EQ(est.m_nSubWinLen, 12);
  for (int round = 0; round < 2; ++round) {
    std::vector<float> x(kBands);
    for (INT32 b = 0; b < kBands; ++b) x[b] = 0.5f + b;
    est.Update(x.data());
    for (INT32 b = 0; b < kBands; ++b) {
      EXPECT_EQ(est.m_pPow[b], x[b]);
      EXPECT_EQ(est.m_pNoise[b], x[b]);
      EXPECT_EQ(est.m_pPostSnr[b], 1.0f);
    }
    for (int i = 0; i < 30; ++i) est.Update(Levels(3.0f).data());
    est.Reset();
  }
}

// Stationary noise: once the eight sub-windows have filled (1.5 s), the
// estimate lies within a few dB of the true level in every tracked band and
// never above the smoothed power.
TEST(DravelFdStatNoiseEst, FollowsStationaryNoiseInEveryBand) {
  CDravelFdStatNoiseEst est(kBands, kHopMs, 1.0f);
  NoiseFrames gen(7);
  const std::vector<float> mean = Levels(1e-3f);
  for (int f = 0; f < 3 * kFramesPerSecond; ++f) {
    est.Update(gen.Next(mean).data());
    for (INT32 b = est.m_nStartBand; b < kBands; ++b) ASSERT_LE(est.m_pNoise[b], est.m_pPow[b]);
  }
  for (INT32 b = est.m_nStartBand; b < kBands; ++b) {
    const float db = 10.0f * std::log10(est.m_pNoise[b] / mean[b]);
    EXPECT_GT(db, -4.0f) << "band " << b;
    EXPECT_LT(db, 3.0f) << "band " << b;
  }
}

// A 10 dB rise of the noise is followed once the quieter minima have left the
// search span (8 sub-windows of 192 ms) plus a sub-window; a fall is followed
// at once.
TEST(DravelFdStatNoiseEst, TracksALevelChangeWithinItsSearchSpan) {
  CDravelFdStatNoiseEst est(kBands, kHopMs, 1.0f);
  NoiseFrames gen(11);
  const std::vector<float> quiet = Levels(1e-4f), loud = Levels(1e-3f);
  for (int f = 0; f < 2 * kFramesPerSecond; ++f) est.Update(gen.Next(quiet).data());
  auto meanDb = [&](const std::vector<float>& ref) {
    double s = 0.0;
    for (INT32 b = est.m_nStartBand; b < kBands; ++b) s += 10.0 * std::log10(est.m_pNoise[b] / ref[b]);
    return s / (kBands - est.m_nStartBand);
  };
  // Half a second after the rise the estimate still sits at the old level.
  for (int f = 0; f < kFramesPerSecond / 2; ++f) est.Update(gen.Next(loud).data());
  EXPECT_LT(meanDb(loud), -6.0);
  for (int f = 0; f < 2 * kFramesPerSecond - kFramesPerSecond / 2; ++f) est.Update(gen.Next(loud).data());
  EXPECT_GT(meanDb(loud), -3.0);
  EXPECT_LT(meanDb(loud), 2.0);
  for (int f = 0; f < kFramesPerSecond / 4; ++f) est.Update(gen.Next(quiet).data());
  EXPECT_LT(meanDb(quiet), 2.0);
}

TEST(DravelFdStatNoiseEst, SilenceGivesZeroNoiseAndTheLowestRatio) {
  CDravelFdStatNoiseEst est(kBands, kHopMs, 1.0f);
  std::vector<float> zero(kBands, 0.0f);
  for (int f = 0; f < 200; ++f) est.Update(zero.data());
  for (INT32 b = 0; b < kBands; ++b) {
    EXPECT_EQ(est.m_pNoise[b], 0.0f);
    EXPECT_EQ(est.m_pPow[b], 0.0f);
    EXPECT_TRUE(est.m_pPostSnr[b] == 1.0f || est.m_pPostSnr[b] == 0.01f);
  }
  // Then noise: the estimate rises from zero as the silent minima age out.
  NoiseFrames gen(3);
  for (int f = 0; f < 3 * kFramesPerSecond; ++f) est.Update(gen.Next(Levels(1e-3f)).data());
  for (INT32 b = est.m_nStartBand; b < kBands; ++b) EXPECT_GT(est.m_pNoise[b], 0.0f);
}

TEST(DravelFdStatNoiseEst, ShortHopsAreRefused) {
  CDravelFdStatNoiseEst est(kBands, 8.0f, 1.0f);
  EXPECT_EQ(est.m_bValid, 0);
  std::vector<float> x(kBands, 1.0f);
  est.Update(x.data());  // nothing to update, nothing touched
  est.Reset();
}

// The band loops in SSE2 give the plain loops' bits: two estimators on the
// same frames (noise with level steps, speech-like bursts, silence and a jump
// to a louder floor) agree exactly in P, N, the posterior SNRs and the
// minimum-tracking flags after every frame, at band counts that leave a
// vector tail and none, through several sub-window turns.
TEST(DravelFdStatNoiseEst, VectorLoopsMatchThePlainLoops) {
  for (nvdsp::Isa isa : {nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2})
  for (INT32 bands : {81, 84, 171}) {
    if (!nvdsp::IsaAvailable(isa)) continue;
    SCOPED_TRACE(nvdsp::IsaName(isa));
    CDravelFdStatNoiseEst a(bands, kHopMs, 1.0f), b(bands, kHopMs, 1.0f);
    ASSERT_TRUE(a.m_bValid && b.m_bValid);
    std::mt19937 rng(bands);
    std::gamma_distribution<float> chi(4.0f);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int f = 0; f < 40 * kFramesPerSecond / 4; ++f) {
      const float floorLevel = f < 300 ? 1e-3f : 1e-2f;
      const bool silent = f % 97 < 5;
      const bool burst = f % 13 < 4;
      std::vector<float> x(bands);
      for (INT32 k = 0; k < bands; ++k)
        x[k] = silent ? 0.0f : floorLevel * chi(rng) / 4.0f * (burst ? 1.0f + 300.0f * u(rng) : 1.0f);
      a.UpdateWith(isa, x.data());
      b.UpdatePlain(x.data());
      for (INT32 k = 0; k < bands; ++k) {
        ASSERT_EQ(a.m_pPow[k], b.m_pPow[k]) << bands << " bands, frame " << f << ", band " << k;
        ASSERT_EQ(a.m_pNoise[k], b.m_pNoise[k]) << bands << " bands, frame " << f << ", band " << k;
        ASSERT_EQ(a.m_pPostSnr[k], b.m_pPostSnr[k]) << bands << " bands, frame " << f << ", band " << k;
        ASSERT_EQ(a.m_pLocalMin[k], b.m_pLocalMin[k]);
        ASSERT_EQ(a.m_pMinFound[k], b.m_pMinFound[k]);
      }
      ASSERT_EQ(a.m_fAlphaC, b.m_fAlphaC);
    }
  }
}

}  // namespace
