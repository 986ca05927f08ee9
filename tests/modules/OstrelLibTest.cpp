// The speech-clarity module: no allocation on the real-time path (the reset
// after a pause) nor on a level or noise-reduction change, and the layouts of
// three, five and seven channels (the front pair processed, the rest passed).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../platform/CountingAllocator.h"
#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

using nvtest::Planar;

void FillNoise(Planar& b, UINT32 channels, UINT32 frames, unsigned* seed) {
  for (UINT32 c = 0; c < channels; ++c)
    for (UINT32 i = 0; i < frames; ++i) {
      *seed = *seed * 1664525u + 1013904223u;
      b[c][i] = static_cast<float>(static_cast<int>(*seed >> 8) - (1 << 23)) / static_cast<float>(1 << 25);
    }
}

TEST(OstrelLib, PausesAndSettingChangesAllocateNothing) {
  nvtest::FactoryModule m(CreateOstrelLib);
  ASSERT_NE(m.p, nullptr);
  ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
  Planar b(2, 480), scratch(2, 480);
  unsigned seed = 3;
  UINT32 t = 1000;
  for (int i = 0; i < 20; ++i, t += 10) {
    FillNoise(b, 2, 480, &seed);
    ASSERT_EQ(m.p->Process(b.p(), b.p(), 480, t, scratch.p()), S_OK);
  }
  const long before = nvtest::NewCalls();
  {
    nvtest::CountingScope counting;
    for (int i = 0; i < 40; ++i, t += 10) {
      if (i % 10 == 5) t += 500;  // a pause: the app resets in place
      const BYTE level = static_cast<BYTE>(i % 11), nr = static_cast<BYTE>(i % 21);
      EXPECT_EQ(m.p->SetParameter(NVParamId_Ostrel_Level, 1, &level), S_OK);
      EXPECT_EQ(m.p->SetParameter(NVParamId_Ostrel_NrLevel, 1, &nr), S_OK);
      FillNoise(b, 2, 480, &seed);
      EXPECT_EQ(m.p->Process(b.p(), b.p(), 480, t, scratch.p()), S_OK);
    }
  }
  EXPECT_EQ(nvtest::NewCalls() - before, 0);
  for (const auto& c : b.data)
    for (float v : c) ASSERT_TRUE(std::isfinite(v));
}

TEST(OstrelLib, OddChannelCountsProcessTheFrontPairAndPassTheRest) {
  for (WORD ch : {3, 5, 7}) {
    nvtest::FactoryModule m(CreateOstrelLib);
    ASSERT_EQ(m.Init(ch, 44100, 441), S_OK);
    const UINT32 frames = 441, calls = 60;
    // Exactly sized channels: a read or write past them is a sanitizer error.
    std::vector<std::vector<float>> in(ch), out(ch);
    unsigned seed = 9;
    Planar b(ch, frames);
    for (UINT32 k = 0; k < calls; ++k) {
      FillNoise(b, ch, frames, &seed);
      for (WORD c = 0; c < ch; ++c) in[c].insert(in[c].end(), b[c].begin(), b[c].end());
      ASSERT_EQ(m.p->Process(b.p(), b.p(), frames, 10 * k, nullptr), S_OK);
      for (WORD c = 0; c < ch; ++c) out[c].insert(out[c].end(), b[c].begin(), b[c].end());
    }
    const std::size_t frame = 256;
    for (WORD c = 0; c < ch; ++c) {
      double diff = 0;
      for (std::size_t i = frame; i < out[c].size(); ++i) diff = std::max(diff, std::fabs(double(out[c][i]) - in[c][i - frame]));
      if (c < 2)
        EXPECT_GT(diff, 1e-3) << ch << " channels, channel " << c << " is processed";
      else
        EXPECT_LT(diff, 1e-6) << ch << " channels, channel " << c << " passes one frame late";
    }
  }
}

}  // namespace
