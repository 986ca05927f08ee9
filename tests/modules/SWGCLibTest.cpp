#include "modules/SWGCLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

using namespace nvtest;

namespace {

constexpr DWORD kFs = 48000;
constexpr UINT32 kMax = 480;
constexpr float kMaxGain24 = 15.848932f;  // +24 dB
constexpr float kTarget = 0.8912509f * 1.000001f;  // -1 dB of full scale, with float rounding

class SWGCLibTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateSWGCLib(&m_p), S_OK); }
  void TearDown() override {
    if (m_p) m_p->Release();
  }
  HRESULT Set(BYTE id, INT32 v) { return m_p->SetParameter(id, 4, &v); }
  // Runs `calls` calls of `frames` samples of a constant level on every
  // channel; returns the largest output magnitude of channel 0 over the last
  // `lastCalls` calls (all of them when 0).
  float PeakOut(WORD ch, UINT32 frames, int calls, float level, HRESULT* worst = nullptr, int lastCalls = 0) {
    Planar buf(ch, kMax);
    float peak = 0.0f;
    for (int k = 0; k < calls; ++k) {
      for (UINT32 c = 0; c < ch; ++c) std::fill(buf[c].begin(), buf[c].begin() + frames, level);
      const HRESULT hr = m_p->Process(buf.p(), buf.p(), frames, 0, nullptr);
      if (worst && hr != S_OK) *worst = hr;
      if (lastCalls == 0 || k >= calls - lastCalls)
        for (UINT32 i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(buf[0][i]));
    }
    return peak;
  }
  float Gain() const { return static_cast<CSWGCLib*>(m_p)->Gain(); }
  INVDSP* m_p = nullptr;
};

TEST_F(SWGCLibTest, InitRefusesWhatItCannotServe) {
  WAVEFORMATEX f = FloatFormat(2, kFs), g = FloatFormat(1, kFs), r16 = FloatFormat(2, 16000),
               r44 = FloatFormat(2, 44100), nine = FloatFormat(9, kFs), pcm = FloatFormat(2, kFs);
  pcm.wBitsPerSample = 16;
  EXPECT_EQ(m_p->Init(nullptr, &f, kMax, 0), E_POINTER);
  EXPECT_EQ(m_p->Init(&f, &f, 0, 0), E_INVALIDARG);
  EXPECT_EQ(m_p->Init(&f, &g, kMax, 0), E_INVALIDARG);
  EXPECT_EQ(m_p->Init(&r16, &r16, kMax, 0), E_INVALIDARG);  // the capture chain then skips the slot
  EXPECT_EQ(m_p->Init(&f, &r44, kMax, 0), E_INVALIDARG);
  EXPECT_EQ(m_p->Init(&nine, &nine, kMax, 0), E_INVALIDARG);
  EXPECT_EQ(m_p->Init(&pcm, &pcm, kMax, 0), E_INVALIDARG);
  // Without a control Process refuses and leaves the audio as it was.
  Planar buf(2, kMax);
  buf[0][0] = 0.5f;
  EXPECT_EQ(m_p->Process(buf.p(), buf.p(), kMax, 0, nullptr), E_UNEXPECTED);
  EXPECT_EQ(buf[0][0], 0.5f);
  EXPECT_EQ(m_p->Init(&r44, &r44, kMax, 0), S_OK);
  EXPECT_EQ(m_p->Init(&f, &f, kMax, 0), S_OK);
}

TEST_F(SWGCLibTest, SetParameterIdsSizesAndClamps) {
  ASSERT_EQ(InitModule(m_p, 1, kFs, kMax), S_OK);
  INT32 v = 90;
  BYTE b = 1;
  EXPECT_EQ(m_p->SetParameter(NVParamId_SWGC_DecayRate, 4, nullptr), E_POINTER);
  EXPECT_EQ(m_p->SetParameter(NVParamId_SWGC_DecayRate, 2, &v), E_INVALIDARG);
  EXPECT_EQ(m_p->SetParameter(NVParamId_SWGC_AGCMode, 4, &v), E_INVALIDARG);
  EXPECT_EQ(m_p->SetParameter(NVParamId_VocalDRC_MakeUpGain, 4, &v), E_INVALIDARG);
  EXPECT_EQ(m_p->SetParameter(NVParamId_SWGC_AGCMode, 1, &b), S_OK);

  // Decay per 10 ms frame on a hot signal: 50 -> 0.8, 100 and 120 -> 1.0 (the
  // gain never falls); the output stays at -1 dB of full scale meanwhile.
  struct Case {
    INT32 value;
    float factor;
  } decays[] = {{50, 0.8f}, {90, 0.9f}, {100, 1.0f}, {120, 1.0f}, {-5, 0.8f}};
  for (const Case& c : decays) {
    ASSERT_EQ(Set(NVParamId_SWGC_DecayRate, c.value), S_OK);  // re-applied: the gain restarts at +24 dB
    EXPECT_LE(PeakOut(1, kMax, 1, 1.0f), kTarget) << c.value;
    EXPECT_NEAR(Gain(), kMaxGain24 * c.factor, 1e-3f) << c.value;
    EXPECT_LE(PeakOut(1, kMax, 1, 1.0f), kTarget) << c.value;
    EXPECT_NEAR(Gain(), kMaxGain24 * c.factor * c.factor, 1e-3f) << c.value;
  }
  // The largest gain: 0 -> 3 dB, 30 -> 24 dB, seen on a quiet signal (after
  // an Init: the envelope of the hot signal above would still hold).
  struct Gain {
    INT32 value;
    float db;
  } gains[] = {{0, 3.0f}, {12, 12.0f}, {30, 24.0f}, {-100, 3.0f}};
  for (const Gain& g : gains) {
    ASSERT_EQ(Set(NVParamId_SWGC_MaxGain, g.value), S_OK);
    ASSERT_EQ(InitModule(m_p, 1, kFs, kMax), S_OK);
    EXPECT_NEAR(Db(PeakOut(1, kMax, 3, 0.01f) / 0.01f), g.db, 1e-3) << g.value;
  }
}

// A microphone driven to +12 dBFS never leaves above -1 dB of full scale,
// also while the gain backs off from +24 dB; every processed block answers
// S_OK, also with the gain at 0.5 or below.
TEST_F(SWGCLibTest, HotMicrophoneEndsBelowFullScale) {
  for (WORD ch : {WORD{1}, WORD{2}}) {
    ASSERT_EQ(InitModule(m_p, ch, kFs, kMax), S_OK);
    Planar buf(ch, kMax);
    HRESULT worst = S_OK;
    float peak = 0.0f;
    for (int k = 0; k < 200; ++k) {  // two seconds
      for (UINT32 c = 0; c < ch; ++c) FillSine(buf[c].data(), kMax, 1000.0, kFs, 4.0, static_cast<size_t>(k) * kMax);
      const HRESULT hr = m_p->Process(buf.p(), buf.p(), kMax, 0, nullptr);
      if (hr != S_OK) worst = hr;
      for (UINT32 c = 0; c < ch; ++c)
        for (float s : buf[c]) peak = std::max(peak, std::fabs(s));
    }
    EXPECT_EQ(worst, S_OK);
    EXPECT_LE(peak, kTarget) << "from the first block on";
    EXPECT_LE(static_cast<CSWGCLib*>(m_p)->Gain(), 0.5f);
  }
}

// A quiet voice is lifted by the largest gain, sample for sample, and the
// gain never moves.
TEST_F(SWGCLibTest, QuietSignalGetsTheLargestGainUnchanged) {
  ASSERT_EQ(InitModule(m_p, 1, kFs, kMax), S_OK);
  for (int k = 0; k < 100; ++k) {
    Planar buf(1, kMax), ref(1, kMax);
    FillSine(buf[0].data(), kMax, 300.0, kFs, 0.02, static_cast<size_t>(k) * kMax);
    ref[0] = buf[0];
    ASSERT_EQ(m_p->Process(buf.p(), buf.p(), kMax, 0, nullptr), S_OK);
    for (UINT32 i = 0; i < kMax; ++i) ASSERT_FLOAT_EQ(buf[0][i], ref[0][i] * kMaxGain24);
  }
}

// Short calls run the control over their own frames only: samples past the
// call's end are neither gained nor looked at.
TEST_F(SWGCLibTest, ShortCallsTouchOnlyTheirFrames) {
  ASSERT_EQ(InitModule(m_p, 2, kFs, kMax), S_OK);
  Planar buf(2, kMax);
  for (UINT32 frames = 1; frames <= 10; ++frames) {
    for (UINT32 c = 0; c < 2; ++c) {
      std::fill(buf[c].begin(), buf[c].end(), 1.0f);  // loud, stale
      std::fill(buf[c].begin(), buf[c].begin() + frames, 0.001f);
    }
    ASSERT_EQ(m_p->Process(buf.p(), buf.p(), frames, 0, nullptr), S_OK);
    for (UINT32 c = 0; c < 2; ++c) {
      for (UINT32 i = 0; i < frames; ++i) ASSERT_FLOAT_EQ(buf[c][i], 0.001f * kMaxGain24);
      for (UINT32 i = frames; i < kMax; ++i) ASSERT_EQ(buf[c][i], 1.0f);
    }
  }
  EXPECT_FLOAT_EQ(static_cast<CSWGCLib*>(m_p)->Gain(), kMaxGain24);
  // A hot signal in short calls is brought under full scale as well.
  HRESULT worst = S_OK;
  for (UINT32 frames : {1u, 3u, 10u}) {
    ASSERT_EQ(InitModule(m_p, 1, kFs, kMax), S_OK);
    EXPECT_LE(PeakOut(1, frames, 4000, 4.0f, &worst), kTarget) << frames;
  }
  EXPECT_EQ(worst, S_OK);
  // More frames than Init allowed: refused, audio untouched.
  Planar big(1, kMax + 1);
  big[0][0] = 0.25f;
  EXPECT_EQ(m_p->Process(big.p(), big.p(), kMax + 1, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(big[0][0], 0.25f);
  EXPECT_EQ(m_p->Process(big.p(), big.p(), 0, 0, nullptr), S_FALSE);
}

// The louder channel of a call (by its sum of magnitudes, channel 1 on a tie)
// drives the gain; both channels get the same gains and stay under the target.
// The driver shows in the step: a steady 0.03125 (+24 dB: 0.5) never exceeds
// the target, a 30-sample burst of 0.5 does.
TEST_F(SWGCLibTest, StereoDrivingChannel) {
  auto steady = [](std::vector<float>& v) { std::fill(v.begin(), v.end(), 0.03125f); };
  auto burst = [](std::vector<float>& v, int len) {
    std::fill(v.begin(), v.end(), 0.0f);
    std::fill(v.begin() + 100, v.begin() + 100 + len, 0.5f);
  };
  struct Case {
    int burstChannel, burstLen;  // the other channel is steady (sum 15)
    bool decays;
  } cases[] = {{1, 30, true}, {0, 30, false}, {0, 31, true}, {1, 29, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.burstChannel << " " << c.burstLen);
    ASSERT_EQ(InitModule(m_p, 2, kFs, kMax), S_OK);
    Planar buf(2, kMax), in(2, kMax);
    steady(buf[1 - c.burstChannel]);
    burst(buf[c.burstChannel], c.burstLen);
    in[0] = buf[0];
    in[1] = buf[1];
    ASSERT_EQ(m_p->Process(buf.p(), buf.p(), kMax, 0, nullptr), S_OK);
    EXPECT_NEAR(Gain(), c.decays ? kMaxGain24 * 0.95f : kMaxGain24, 1e-3f);
    for (UINT32 i = 0; i < kMax; ++i) {
      for (int ch = 0; ch < 2; ++ch) ASSERT_LE(std::fabs(buf[ch][i]), kTarget) << i;
      if (in[0][i] != 0.0f && in[1][i] != 0.0f)
        ASSERT_FLOAT_EQ(buf[0][i] / in[0][i], buf[1][i] / in[1][i]) << "linked at " << i;
    }
    EXPECT_FLOAT_EQ(buf[1 - c.burstChannel][0], 0.03125f * kMaxGain24) << "full gain before the burst";
  }
}

TEST_F(SWGCLibTest, ModeOffAndManyChannelsPassTheAudio) {
  ASSERT_EQ(InitModule(m_p, 4, kFs, kMax), S_OK);
  Planar buf(4, kMax), out(4, kMax);
  for (UINT32 c = 0; c < 4; ++c) std::fill(buf[c].begin(), buf[c].end(), 2.0f);
  EXPECT_EQ(m_p->Process(buf.p(), out.p(), kMax, 0, nullptr), S_OK);
  for (UINT32 c = 0; c < 4; ++c) EXPECT_EQ(out[c], buf[c]);

  ASSERT_EQ(InitModule(m_p, 1, kFs, kMax), S_OK);
  BYTE off = 0;
  ASSERT_EQ(m_p->SetParameter(NVParamId_SWGC_AGCMode, 1, &off), S_OK);
  EXPECT_FLOAT_EQ(PeakOut(1, kMax, 5, 0.01f), 0.01f);
  EXPECT_FLOAT_EQ(PeakOut(1, kMax, 5, 3.0f), 3.0f);
  // Settings survive Init.
  ASSERT_EQ(InitModule(m_p, 1, kFs, kMax), S_OK);
  EXPECT_FLOAT_EQ(PeakOut(1, kMax, 1, 0.01f), 0.01f);
}

}  // namespace
