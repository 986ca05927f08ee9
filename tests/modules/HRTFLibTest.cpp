#include "modules/HRTFLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"

namespace {

using nvtest::FloatFormat;
using nvtest::Planar;

struct HrtfModule {
  HrtfModule() { EXPECT_EQ(CreateHRTFLib(&m), S_OK); }
  ~HrtfModule() { m->Release(); }
  INVDSP* m = nullptr;
};

TEST(HRTFLib, FormatRulesAndParameters) {
  HrtfModule h;
  WAVEFORMATEX in = FloatFormat(8, 44100), out = FloatFormat(2, 48000);
  EXPECT_EQ(h.m->Init(nullptr, &out, 480, 0), E_POINTER);
  EXPECT_EQ(h.m->Init(&in, &out, 480, 0), E_INVALIDARG) << "rates differ";
  out = FloatFormat(2, 44100);
  EXPECT_EQ(h.m->Init(&in, &out, 0, 0), E_INVALIDARG);
  WAVEFORMATEX pcm = in;
  pcm.wBitsPerSample = 16;
  EXPECT_EQ(h.m->Init(&pcm, &out, 480, 0), E_INVALIDARG);
  EXPECT_EQ(h.m->SetParameter(7, 3, nullptr), S_OK);
  EXPECT_EQ(h.m->SetParameter(200, 4, &in), S_OK);
}

TEST(HRTFLib, BeforeInitTheAudioPassesUnchanged) {
  HrtfModule h;
  Planar b(8, 64);
  for (int c = 0; c < 8; ++c) b[c].assign(64, 0.1f * c);
  EXPECT_EQ(h.m->Process(b.p(), b.p(), 64, 0, nullptr), S_OK);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(b[c][17], 0.1f * c);
}

// The impulse of the front-left channel reaches the right ear 11 (44.1 kHz) or
// 12 (48 kHz) samples after the left ear; a second Init at the other rate
// rebuilds the stage for it.
TEST(HRTFLib, RendersEightChannelsToTwoEarsAtEitherRate) {
  HrtfModule h;
  for (DWORD rate : {44100u, 48000u, 44100u}) {
    WAVEFORMATEX in = FloatFormat(8, rate), out = FloatFormat(2, rate);
    ASSERT_EQ(h.m->Init(&in, &out, 480, 0), S_OK);
    Planar b(8, 480);
    b[0][0] = 1.0f;
    for (int c = 2; c < 8; ++c) b[c][100] = 0.0f;
    b[5][300] = 0.5f;
    ASSERT_EQ(h.m->Process(b.p(), b.p(), 480, 0, nullptr), S_OK);
    // Each ear's onset: the first sample at a tenth of that ear's peak.
    auto onset = [&](int c) {
      float peak = 0.0f;
      for (int i = 0; i < 64; ++i) peak = std::max(peak, std::fabs(b[c][i]));
      for (int i = 0; i < 64; ++i)
        if (std::fabs(b[c][i]) >= 0.1f * peak) return i;
      return -1;
    };
    EXPECT_NEAR(onset(1) - onset(0), rate == 44100 ? 11 : 12, 1) << rate;
    for (int c : {2, 4, 5, 6, 7})
      for (float v : b[c]) ASSERT_EQ(v, 0.0f);
  }
}

// A stream of two channels: only the two buffers the format has are read and written.
TEST(HRTFLib, AbsentChannelsCountAsSilence) {
  HrtfModule h;
  WAVEFORMATEX in = FloatFormat(2, 48000), out = FloatFormat(2, 48000);
  ASSERT_EQ(h.m->Init(&in, &out, 256, 0), S_OK);
  std::vector<float> l(600, 0.0f), r(600, 0.0f);
  l[0] = 1.0f;
  float* two[2] = {l.data(), r.data()};  // no pointers for channels 2..7
  // Longer than the Init maximum: rendered in pieces of that maximum.
  ASSERT_EQ(h.m->Process(two, two, 600, 0, nullptr), S_OK);
  double el = 0, er = 0;
  for (int i = 0; i < 600; ++i) el += l[i] * l[i], er += r[i] * r[i];
  EXPECT_GT(el, er) << "front left is nearer the left ear";
  EXPECT_GT(er, 0.0);
}

}  // namespace
