#include "voice/AgcBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr UINT32 kFs = 48000;
constexpr INT32 kFrame = 480;  // 10 ms

std::vector<float> Level(float amp) { return std::vector<float>(kFrame, amp); }

// The anti-clipping set-up: first stage on, raising off, 0.95 per frame, +-24 dB.
struct AntiClip : CAgcBase {
  AntiClip() : CAgcBase(kFs, 10.0f, 1.0f) {
    SetParams(1, 0, 0.95f, -24.0f, 24.0f);
    m_pCore1->m_bRaise = 0;
    m_pCore2->m_bRaise = 0;
  }
};

TEST(AgcBase, ConstructionAndThresholds) {
  CAgcBase agc(kFs, 10.0f, 1.0f);
  ASSERT_EQ(agc.m_bValid, 1);
  EXPECT_EQ(agc.m_pCore1->m_nFrameLen, kFrame);
  EXPECT_EQ(agc.m_pCore1->m_nMode, 0);
  EXPECT_EQ(agc.m_pCore1->GetGain(), 1.0f);
  EXPECT_EQ(agc.m_pCore1->m_bRaise, 0);
  agc.SetParams(1, 0, 0.95f, -24.0f, 24.0f);
  EXPECT_NEAR(agc.m_pCore1->m_fHighThr, 0.891f, 1e-3f);
  EXPECT_NEAR(agc.m_pCore1->m_fLowThr, 0.447f, 1e-3f);
  EXPECT_NEAR(agc.m_pCore1->GetGain(), 15.849f, 1e-3f);  // starts at +24 dB
  EXPECT_EQ(agc.m_pCore2->GetGain(), 1.0f);             // mode off
  CAgcCore core(16000, 1, 16.0f, 1.0f);
  EXPECT_EQ(core.m_nFrameLen, 256);
}

// Peaks far over full scale: 0.95 per frame down to the minimum gain, each
// step applied from the next frame on; a quiet signal afterwards leaves the
// gain where it is.
TEST(AgcBase, HotSignalDecaysAndNeverRisesWithoutRaising) {
  AntiClip agc;
  float g = agc.m_pCore1->GetGain();
  for (int f = 0; f < 30; ++f) {
    std::vector<float> x = Level(20.0f);
    const float ret = agc.Process(x.data());
    EXPECT_FLOAT_EQ(x[kFrame - 1], 20.0f * g) << "the gain of the previous frame applies";
    EXPECT_NEAR(ret, g * 0.95f, 1e-4f * g);
    g = ret;
  }
  for (int f = 0; f < 200; ++f) {
    std::vector<float> x = Level(20.0f);
    g = agc.Process(x.data());
  }
  EXPECT_NEAR(g, std::pow(10.0f, -24.0f / 20.0f), 1e-5f);
  for (int f = 0; f < 100; ++f) {
    std::vector<float> x = Level(0.001f);
    EXPECT_EQ(agc.Process(x.data()), g);
  }
}

// The output's envelope settles under the high threshold and decay stops
// there; the follower's 10 ms release lags one frame, so the last step can
// take the level one more step down.
TEST(AgcBase, DecayStopsWhenThePeakFallsUnderTheTarget) {
  AntiClip agc;
  float g = 0.0f;
  for (int f = 0; f < 300; ++f) {
    std::vector<float> x = Level(0.25f);
    g = agc.Process(x.data());
  }
  EXPECT_LT(0.25f * g, 0.891f);
  EXPECT_GT(0.25f * g, 0.891f * 0.95f * 0.95f * 0.99f);
  std::vector<float> x = Level(0.25f);
  EXPECT_EQ(agc.Process(x.data()), g);
}

TEST(AgcBase, RaisingLiftsAQuietSignalUpToTheMaximum) {
  CAgcBase agc(kFs, 10.0f, 1.0f);
  agc.SetParams(1, 0, 0.95f, -24.0f, 6.0f);
  agc.m_pCore1->m_fGain = 1.0f;
  agc.m_pCore1->m_bRaise = 1;
  float g = 1.0f;
  for (int f = 0; f < 10; ++f) {
    std::vector<float> x = Level(0.01f);
    const float ret = agc.Process(x.data());
    EXPECT_NEAR(ret, g * 1.01859f, 1e-5f);
    g = ret;
  }
  for (int f = 0; f < 200; ++f) {
    std::vector<float> x = Level(0.01f);
    g = agc.Process(x.data());
  }
  EXPECT_NEAR(g, std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
}

TEST(AgcBase, ModeOffRelaxesTowardsOne) {
  CAgcCore core(kFs, 1, 10.0f, 1.0f);
  core.SetParams(1, -1.0f, 0.95f, -24.0f, 24.0f, 1.0f);
  core.m_fGain = 4.0f;
  core.m_nMode = 0;
  float g = 4.0f;
  int frames = 0;
  while (g > 1.0f) {
    std::vector<float> x = Level(0.5f);
    core.Process(x.data());
    const float expect = g * 0.95f > 1.0f ? g * 0.95f : 1.0f;
    EXPECT_FLOAT_EQ(core.GetGain(), expect);
    EXPECT_FLOAT_EQ(x[0], 0.5f * expect);
    g = core.GetGain();
    ASSERT_LT(++frames, 100);
  }
  core.m_fGain = 0.5f;
  std::vector<float> x = Level(0.5f);
  core.Process(x.data());
  EXPECT_EQ(core.GetGain(), 1.0f);
  EXPECT_EQ(x[0], 0.5f);
}

TEST(AgcBase, ResetRestoresTheDefaultDecayAndTheStartGain) {
  CAgcBase agc(kFs, 10.0f, 1.0f);
  agc.SetParams(1, 0, 0.9f, -24.0f, 24.0f);
  EXPECT_FLOAT_EQ(agc.m_pCore1->m_fDecayRate, 0.9f);
  std::vector<float> x = Level(1.0f);
  agc.Process(x.data());
  agc.m_fSnrThr[0] = 0.0f;
  agc.Reset();
  EXPECT_FLOAT_EQ(agc.m_pCore1->m_fDecayRate, 0.95f);
  EXPECT_NEAR(agc.m_pCore1->GetGain(), 15.849f, 1e-3f);
  EXPECT_EQ(agc.m_fSnrThr[0], 9.0f);
}

TEST(AgcBase, SpeechWeightRamps) {
  CAgcBase agc(16000, 16.0f, 1.0f);
  struct Case {
    float g, a, b, w;
  } cases[] = {{1, 20, 20, 1}, {1, 3, 20, 0}, {1, 6, 20, 0.5f}, {0.5f, 20, 8, 0.25f}, {1, 20, 6, 0}, {1, 9, 10, 1}};
  for (const Case& c : cases) {
    agc.SetSpeechWeight(c.g, c.a, c.b);
    EXPECT_NEAR(agc.m_fSpeechWeight, c.w, 1e-6f) << c.a << " " << c.b;
  }
  agc.SetSpeechWeight(3.0f, 20.0f, 20.0f);
  std::vector<float> x(256, 0.1f);
  agc.Process(x.data());
  EXPECT_EQ(agc.m_pCore1->m_fSpeechWeight, 1.0f);  // the stage clamps
}

// A frame length set per call (the anti-clipping module's short calls)
// touches exactly that many samples; a NaN sample does not freeze the
// envelope follower.
TEST(AgcBase, FrameLengthPerCallAndNonFiniteInput) {
  AntiClip agc;
  std::vector<float> x(kFrame, 0.01f);
  agc.SetFrameLen(7);
  agc.Process(x.data());
  EXPECT_NEAR(x[6], 0.01f * 15.849f, 1e-4f);
  EXPECT_EQ(x[7], 0.01f);
  std::vector<float> bad(kFrame, NAN);
  agc.SetFrameLen(kFrame);
  agc.Process(bad.data());
  EXPECT_TRUE(std::isfinite(agc.m_pCore1->m_fEnv));
  const float before = agc.m_pCore1->GetGain();
  std::vector<float> hot = Level(1.0f);
  EXPECT_LT(agc.Process(hot.data()), before);
}

// The span form steps the gain exactly as Process does on whole frames (the
// same gains after every frame), whatever the call lengths: the output is the
// same sample for sample for calls of 1, 13, 441 and 813 samples, and never
// exceeds the high threshold, also while the gain still decays from +24 dB.
TEST(AgcBase, SpanStepsPerFrameWhateverTheCallsAndBoundsTheOutput) {
  const INT32 frames = 60;
  std::vector<float> x(static_cast<size_t>(frames) * kFrame);
  for (size_t i = 0; i < x.size(); ++i) {
    const double amp = i < 20 * kFrame ? 0.3 : (i < 25 * kFrame ? 1.5 : 0.003);
    x[i] = static_cast<float>(amp * std::sin(2 * 3.14159265358979 * 440.0 * i / kFs));
  }
  AntiClip whole;
  std::vector<float> gains;
  for (INT32 f = 0; f < frames; ++f) {
    std::vector<float> frame(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame);
    gains.push_back(whole.Process(frame.data()));
  }
  std::vector<float> reference;
  for (INT32 split : {kFrame, 1, 13, 441, 813}) {
    SCOPED_TRACE(split);
    AntiClip agc;
    std::vector<float> y = x;
    std::vector<float> spanGains;
    for (INT32 pos = 0; pos < static_cast<INT32>(y.size()); pos += split) {
      const INT32 n = std::min<INT32>(split, static_cast<INT32>(y.size()) - pos);
      const float g = agc.ProcessSpan(y.data() + pos, nullptr, n);
      if (split == kFrame) spanGains.push_back(g);
    }
    if (split == kFrame) {
      EXPECT_EQ(spanGains, gains);
      reference = y;
    } else {
      EXPECT_EQ(y, reference);
    }
    float peak = 0.0f;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, agc.m_pCore1->m_fHighThr * 1.000001f);
  }
  // The quiet end keeps the gain the burst left, and gets it unbounded.
  EXPECT_LT(gains[30], gains[19]);
  EXPECT_EQ(gains.back(), gains[30]);
  EXPECT_FLOAT_EQ(reference.back() / x.back(), gains.back());
}

}  // namespace
