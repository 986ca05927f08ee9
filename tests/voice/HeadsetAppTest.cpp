#include "voice/HeadsetApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "VoiceTestSignals.h"

namespace {

using nvvoicetest::Energy;
using nvvoicetest::Tone;
using nvvoicetest::WhiteNoise;

// The module's settings.
std::unique_ptr<CHeadsetApp> MakeHeadset(INT32 fs = 16000, INT32 canceller = 1) {
  auto h = std::make_unique<CHeadsetApp>(fs, canceller, 32.0f, 16.0f, 1.0f);
  h->SetNrLevel(25.0f);
  h->SetMode(0);
  h->SetAgc(0, 0, 24.0f, -24.0f, 18.0f);
  return h;
}

std::vector<float> RunHeadset(CHeadsetApp& h, const std::vector<float>& m1, const std::vector<float>& m2,
                              std::size_t call = 160) {
  std::vector<float> out(m1.size());
  for (std::size_t t = 0; t < m1.size(); t += call) {
    const INT32 n = static_cast<INT32>(std::min(call, m1.size() - t));
    h.Process(n, out.data() + t, m1.data() + t, m2.data() + t, nullptr);
  }
  return out;
}

TEST(HeadsetApp, ConstructionAtEachRate) {
  for (INT32 fs : {8000, 16000, 32000}) {
    CHeadsetApp h(fs, 1, 32.0f, 16.0f, 1.0f);
    ASSERT_EQ(h.m_bValid, 1) << fs;
    EXPECT_EQ(h.m_nPrimaryDelay, h.m_pNoiseCanceller->m_nTap / 4);
    // The speech path starts as a small delayed copy.
    const INT32 first = fs < 16000 ? 2 : 4;
    for (INT32 k = 0; k < h.m_pSpeechPath->m_nTap; ++k)
      EXPECT_EQ(h.m_pSpeechPath->m_pCoef[k], (k == first || k == first + 1) ? 0.15f : 0.0f) << k;
    EXPECT_EQ(h.m_pTdiPostF->m_pPostF, h.m_pPostF);
  }
  EXPECT_EQ(CHeadsetApp(16000, 1, 32.0f, 16.0f, 1.0f).m_nPrimaryDelay, 32);  // 128 taps / 4
  EXPECT_EQ(CHeadsetApp(44100, 1, 32.0f, 16.0f, 1.0f).m_bValid, 0);
  CHeadsetApp off(16000, 0, 32.0f, 16.0f, 1.0f);
  EXPECT_EQ(off.m_bValid, 1);
  EXPECT_EQ(off.m_pSpeechPath, nullptr);
}

TEST(HeadsetApp, RatioModesSetTheThresholds) {
  auto h = MakeHeadset();
  struct Case {
    INT32 mode;
    float upper, lower;
  } cases[] = {{0, 12.0f, 6.0f}, {1, 4.0f, 2.0f}, {2, 2.51f, 2.0f}, {3, 4.0f, 2.0f}, {-1, 4.0f, 2.0f}};
  for (const Case& c : cases) {
    h->SetMode(c.mode);
    EXPECT_EQ(h->m_nMode, c.mode);
    EXPECT_EQ(h->m_nRatioMode, c.mode);
    EXPECT_FLOAT_EQ(h->m_fUpper, c.upper);
    EXPECT_FLOAT_EQ(h->m_fLower, c.lower);
  }
}

// A 1 kHz tone on both microphones with a power ratio of 13, 9 or 5 gives, in
// mode 0, the speech-path weights 1, 0.5 and 0; after every adapting block
// the speech-path taps stay within +-0.2.
TEST(HeadsetApp, BandRatioDrivesTheSpeechPath) {
  struct Case {
    float ratio, weight;
  } cases[] = {{13.0f, 1.0f}, {9.0f, 0.5f}, {5.0f, 0.0f}};
  for (const Case& c : cases) {
    auto h = MakeHeadset();
    const std::vector<float> m1 = Tone(256 * 40, 1000.0f, 16000.0f, 0.3f);
    std::vector<float> m2 = m1;
    for (float& v : m2) v /= std::sqrt(c.ratio);
    std::vector<float> out(256), b1(256), b2(256);
    for (int b = 0; b < 40; ++b) {
      std::copy_n(m1.begin() + b * 256, 256, b1.begin());
      std::copy_n(m2.begin() + b * 256, 256, b2.begin());
      h->ProcessFrame(out.data(), b1.data(), b2.data(), nullptr);
      for (INT32 k = 0; k < h->m_pSpeechPath->m_nTap; ++k)
        ASSERT_LE(std::fabs(h->m_pSpeechPath->m_pCoef[k]), 0.2f) << "block " << b;
    }
    EXPECT_NEAR(h->m_fRatio, c.ratio, 0.05f * c.ratio);
    EXPECT_NEAR(h->m_fSpeechWeight, c.weight, 0.03f) << "ratio " << c.ratio;
  }
}

// A noise reference within 6 dB of the delayed primary (SD / SN <= 4) lets
// the noise canceller adapt and takes the near-end weight to 0; a primary far
// above its reference freezes it (weight 1).
TEST(HeadsetApp, NoiseCancellerDecision) {
  auto h = MakeHeadset();
  const std::vector<float> n = WhiteNoise(256 * 20, 0.1f, 7);
  std::vector<float> out(256), b1(256), b2(256);
  for (int b = 0; b < 20; ++b) {
    std::copy_n(n.begin() + b * 256, 256, b1.begin());
    std::copy_n(n.begin() + b * 256, 256, b2.begin());
    h->ProcessFrame(out.data(), b1.data(), b2.data(), nullptr);
  }
  EXPECT_LE(h->m_fDelayedEnergy / h->m_fRefEnergy, 4.0f);
  EXPECT_EQ(h->m_fNearEndWeight, 0.0f);
  EXPECT_EQ(h->m_pPostF->m_bNoiseOnly, 1);
  EXPECT_EQ(h->m_pNoiseCanceller->m_pStepWeight[0], 1.0f);

  // The talker alone on the primary, a faint copy on the secondary.
  const std::vector<float> s = WhiteNoise(256 * 20, 0.3f, 8);
  for (int b = 0; b < 20; ++b) {
    std::copy_n(s.begin() + b * 256, 256, b1.begin());
    for (int i = 0; i < 256; ++i) b2[i] = 0.01f * b1[i];
    h->ProcessFrame(out.data(), b1.data(), b2.data(), nullptr);
  }
  EXPECT_GT(h->m_fDelayedEnergy / h->m_fRefEnergy, 4.0f);
  EXPECT_EQ(h->m_fNearEndWeight, 1.0f);
  EXPECT_EQ(h->m_pPostF->m_bNoiseOnly, 0);
}

// Without the pre- and post-filters: the canceller off passes microphone 1
// one block late; on, with a silent secondary, the primary reaches the output
// q samples later still, as the emphasis pair cancels.
TEST(HeadsetApp, PassThroughPathsAndLatency) {
  const std::vector<float> x = WhiteNoise(256 * 10, 0.2f, 3);
  const std::vector<float> zero(x.size(), 0.0f);
  for (INT32 canceller : {0, 1}) {
    auto h = MakeHeadset(16000, canceller);
    h->m_bPreFilter = 0;
    h->m_bPostFilter = 0;
    const std::vector<float> out = RunHeadset(*h, x, zero, 100);
    const std::size_t lag = 256 + (canceller ? 32 : 0);
    for (std::size_t t = lag; t < x.size(); ++t) ASSERT_NEAR(out[t], x[t - lag], 1e-4f) << canceller << " " << t;
  }
}

TEST(HeadsetApp, SilenceGivesSilence) {
  auto h = MakeHeadset();
  const std::vector<float> zero(16000, 0.0f);
  for (float v : RunHeadset(*h, zero, zero)) ASSERT_EQ(v, 0.0f);
}

// What a listener gets: a mouth signal loud on the primary and faint on the
// secondary is kept, while room noise reaching both microphones alike loses
// at least 12 dB.
TEST(HeadsetApp, RoomNoiseAttenuatedMouthSignalKept) {
  const std::size_t lead = 32000, tail = 16000;  // room noise alone before and after the talker
  const nvvoicetest::HeadsetScene scene = nvvoicetest::MakeHeadsetScene(lead, tail);
  ASSERT_FALSE(scene.mic1.empty());
  const std::size_t total = scene.mic1.size(), talk = total - lead - tail;
  auto h = MakeHeadset();
  const std::vector<float> out = RunHeadset(*h, scene.mic1, scene.mic2, 441);
  const std::size_t lag = 256 + 32 + 256;  // block, primary delay, synthesis overlap
  const double noiseIn = Energy(scene.noise.data() + total - tail, tail - lag);
  const double noiseOut = Energy(out.data() + total - tail + lag, tail - lag);
  EXPECT_LT(10.0 * std::log10(noiseOut / noiseIn), -12.0);
  const double speechIn = Energy(scene.mouth.data() + lead, talk);
  const double speechOut = Energy(out.data() + lead + lag, talk);
  EXPECT_GT(10.0 * std::log10(speechOut / speechIn), -3.0);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
