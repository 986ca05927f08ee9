// Early reflections: tap delays and gains, the lags a listener hears, low rates.
#include "reverb/ERFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ReverbMeasure.h"

namespace {

// Impulse on both channels in block 0; returns `blocks` blocks of both outputs.
std::vector<std::vector<float>> ImpulseResponse(CERFilter& er, int frame, int blocks) {
  std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(frame) * blocks));
  std::vector<float> a(frame), b(frame);
  for (int k = 0; k < blocks; ++k) {
    std::fill(a.begin(), a.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    if (k == 0) a[0] = b[0] = 1.0f;
    float* in[2] = {a.data(), b.data()};
    float* o[2] = {out[0].data() + k * frame, out[1].data() + k * frame};
    EXPECT_EQ(er.ProcessMulti(in, o, frame), frame);
  }
  return out;
}

}  // namespace

TEST(ERFilter, DelaysAndGainsAt48k) {
  CERFilter er;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(er.Init(&f, 128), 0);
  const INT32 left[6] = {192, 264, 384, 470, 561, 652}, right[6] = {240, 369, 432, 528, 643, 720};
  const float gl[6] = {1.0f, 0.92174f, 0.79130f, 0.69783f, 0.59891f, 0.5f};
  const float gr[6] = {1.0f, 0.86563f, 0.8f, 0.7f, 0.58021f, 0.5f};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(er.GetDelays(0)[k], left[k]);
    EXPECT_EQ(er.GetDelays(1)[k], right[k]);
    EXPECT_NEAR(er.GetGains(0)[k], gl[k], 1e-5);
    EXPECT_NEAR(er.GetGains(1)[k], gr[k], 1e-5);
  }
  EXPECT_EQ(er.GetGains(0)[0], 1.0f);
  EXPECT_EQ(er.GetGains(1)[5], 0.5f);
  EXPECT_EQ(er.GetLastRightDelay(), 720);

  // What a listener gets: each reflection lags the send by its delay less one block.
  auto ir = ImpulseResponse(er, 128, 8);
  for (int side = 0; side < 2; ++side) {
    const INT32* d = side == 0 ? left : right;
    const float* g = side == 0 ? gl : gr;
    double rest = 0;
    for (std::size_t i = 0; i < ir[side].size(); ++i) {
      bool tap = false;
      for (int k = 0; k < 6; ++k)
        if (static_cast<INT32>(i) == d[k] - 128) {
          EXPECT_NEAR(ir[side][i], g[k], 1e-5) << "side " << side << " tap " << k;
          tap = true;
        }
      if (!tap) rest += std::fabs(ir[side][i]);
    }
    EXPECT_EQ(rest, 0.0);
  }

  // The gains hardly depend on the rate.
  const WAVEFORMATEXTENSIBLE f44 = FloatFormat(2, 44100);
  ASSERT_EQ(er.Init(&f44, 128), 0);
  EXPECT_NEAR(er.GetGains(0)[1], 0.92199f, 1e-5);
}

TEST(ERFilter, TapsShorterThanABlockLagZeroAtLowRates) {
  // At 16 kHz the first taps (64, 88 samples) are shorter than the 128-sample
  // block: they sound at once instead of reading the far end of the line.
  CERFilter er;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(1, 16000);
  ASSERT_EQ(er.Init(&f, 128), 0);
  auto ir = ImpulseResponse(er, 128, 20);
  const INT32* d = er.GetDelays(0);
  const float* g = er.GetGains(0);
  double expect0 = 0;
  for (int k = 0; k < 6; ++k)
    if (d[k] <= 128) expect0 += g[k];
  EXPECT_NEAR(ir[0][0], expect0, 1e-5);
  for (int k = 0; k < 6; ++k) {
    if (d[k] > 128) {
      EXPECT_NEAR(ir[0][d[k] - 128], g[k], 1e-5);
    }
  }
  // Nothing arrives after the last reflection.
  EXPECT_EQ(nvrev::Energy(ir[0].data() + d[5], ir[0].size() - d[5]), 0.0);
}

TEST(ERFilter, FullDelayVariantLagsByTheWholeDelay) {
  CERFilter er(true);
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(er.Init(&f, 128), 0);
  auto ir = ImpulseResponse(er, 128, 8);
  EXPECT_NEAR(ir[0][192], 1.0f, 1e-6);
  EXPECT_NEAR(ir[1][720], 0.5f, 1e-6);
  EXPECT_EQ(nvrev::Energy(ir[0].data(), 192), 0.0);
}

TEST(ERFilter, RefusesBeforeInitAndOversizedBlocks) {
  CERFilter er;
  float a[256] = {}, b[256] = {};
  float* io[2] = {a, b};
  EXPECT_EQ(er.ProcessMulti(io, io, 128), 0);
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(er.Init(&f, 128), 0);
  EXPECT_EQ(er.ProcessMulti(io, io, 256), 0);
  EXPECT_EQ(er.Init(nullptr, 128), -1);
}
