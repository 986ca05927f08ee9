// The windowed-RMS limiter: hold below the level, attack within one window in
// 1 ms steps, release over the release count, clamped settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "spatial/VrmsLimiter.h"

namespace {

constexpr std::uint32_t kFs = 48000;
constexpr std::int32_t kWindow = 4800;  // 100 ms
constexpr std::int32_t kMs = 48;

std::vector<float> Sine(std::size_t n, float amp, double f = 1000.0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * i / kFs));
  return x;
}

// Runs one channel through the limiter in blocks of `block`; returns the output.
std::vector<float> Feed(CVrmsLimiterApp& app, std::vector<float> x, std::size_t block = 480) {
  for (std::size_t at = 0; at < x.size(); at += block) {
    float* p = x.data() + at;
    const auto n = static_cast<std::uint32_t>(std::min(block, x.size() - at));
    app.Process(&p, &p, n);
  }
  return x;
}

TEST(VrmsLimiter, BelowTheLevelTheSignalPassesUntouched) {
  CVrmsLimiterApp app(kFs, 256, 1, 1, 1.0f);
  app.SetLevel(0.7f);
  const std::vector<float> x = Sine(10 * kWindow, 0.9f);  // RMS 0.636
  EXPECT_EQ(Feed(app, x), x);
  EXPECT_EQ(app.CurrentGain(), 1.0f);
}

TEST(VrmsLimiter, FullScaleSineRampsDownOverTheNextWindowInMillisecondSteps) {
  CVrmsLimiterApp app(kFs, 256, 2, 2, 1.0f);
  app.SetLevel(0.7f);
  std::vector<float> l = Sine(3 * kWindow, 1.0f), r(l.size(), 0.0f);
  std::vector<float> inL = l;
  float* io[2] = {l.data(), r.data()};
  app.Process(io, io, static_cast<std::uint32_t>(l.size()));
  // The first window passes; the second ramps from 1.0 to T1 = 0.7 / RMS of the
  // first, the third from T1 to T2 of the second.
  auto targetOf = [&](std::int32_t from) {
    double energy = 0;
    for (std::int32_t i = from; i < from + kWindow; ++i) energy += static_cast<double>(inL[i]) * inL[i];
    return 0.7 / std::sqrt(energy / kWindow);
  };
  const double t1 = targetOf(0), t2 = targetOf(kWindow);
  EXPECT_NEAR(t1, 0.99, 0.001);
  for (std::int32_t i = 0; i < kWindow; i += 97) {
    if (inL[i] != 0.0f) {
      EXPECT_FLOAT_EQ(l[i], inL[i]) << i;
    }
  }
  for (int w = 1; w <= 2; ++w) {
    const double from = w == 1 ? 1.0 : t1, to = w == 1 ? t1 : t2;
    for (std::int32_t k = 0; k < kWindow / kMs; ++k) {
      const double g = from + (to - from) * (k * kMs) / kWindow;
      for (std::int32_t j : {0, kMs / 2, kMs - 1}) {
        const std::int32_t i = w * kWindow + k * kMs + j;
        if (std::fabs(inL[i]) > 0.1f) {
          EXPECT_NEAR(l[i] / inL[i], g, 1e-5) << i;
        }
      }
    }
  }
}

TEST(VrmsLimiter, ReleaseClimbsBackOverTheReleaseTime) {
  CVrmsLimiterApp app(kFs, 256, 1, 1, 1.0f);
  app.SetLevel(0.5f);
  // RMS 1.0 for one window gives T = 0.5, reached over the next window.
  Feed(app, Sine(kWindow, std::numbers::sqrt2_v<float>));
  Feed(app, std::vector<float>(kWindow, 0.0f));
  EXPECT_NEAR(app.CurrentGain(), 0.5f, 1e-6f);
  // Then silence: 0.5 / 40 per window, 1.0 after 40 windows (4 s).
  for (int w = 1; w <= 40; ++w) {
    Feed(app, std::vector<float>(kWindow, 0.0f));
    const float expected = w < 40 ? 0.5f + 0.0125f * static_cast<float>(w) : 1.0f;
    ASSERT_NEAR(app.CurrentGain(), expected, 2e-5f) << w;
  }
  Feed(app, std::vector<float>(3 * kWindow, 0.0f));
  EXPECT_EQ(app.CurrentGain(), 1.0f);
}

TEST(VrmsLimiter, LevelZeroRampsToSilenceOverTheFollowingWindow) {
  CVrmsLimiterApp app(kFs, 256, 1, 1, 1.0f);
  app.SetLevel(0.0f);
  const std::vector<float> y = Feed(app, Sine(3 * kWindow, 0.1f));
  EXPECT_NEAR(app.CurrentGain(), 0.0f, 1e-6f);
  for (std::int32_t i = 2 * kWindow; i < 3 * kWindow; ++i) ASSERT_EQ(y[i], 0.0f) << i;
}

TEST(VrmsLimiter, SettingsAreClampedAndRecomputeTheCounts) {
  CVrmsLimiterApp app(kFs, 256, 2, 2, 1.0f);
  EXPECT_EQ(app.GetWindowLength(), kWindow);
  EXPECT_EQ(app.GetReleaseCount(), 40);
  app.SetWindowTime(20);
  EXPECT_EQ(app.GetWindowTime(), 50);
  EXPECT_EQ(app.GetWindowLength(), 2400);
  EXPECT_EQ(app.GetReleaseCount(), 80);
  app.SetWindowTime(500);
  EXPECT_EQ(app.GetWindowTime(), 200);
  EXPECT_EQ(app.GetWindowLength(), 9600);
  app.SetReleaseTime(1000);
  EXPECT_EQ(app.GetReleaseCount(), 5);
  app.SetLevel(1.5f);
  EXPECT_EQ(app.GetLevel(), 1.0f);
  app.SetLevel(-1.0f);
  EXPECT_EQ(app.GetLevel(), 0.0f);
  CVrmsLimiterApp at44(44100, 256, 1, 1, 1.0f);
  EXPECT_EQ(at44.GetWindowLength(), 4410);
}

// Several window ends in one call: each target uses the largest RMS of the
// windows completed so far in that call.
TEST(VrmsLimiter, OneCallOverSeveralWindowsKeepsTheLargestRms) {
  std::vector<float> x = Sine(kWindow, std::numbers::sqrt2_v<float>);  // RMS 1.0
  const std::vector<float> quieter = Sine(kWindow, 0.8f * std::numbers::sqrt2_v<float>);
  x.insert(x.end(), quieter.begin(), quieter.end());
  CVrmsLimiterApp whole(kFs, 256, 1, 1, 1.0f), split(kFs, 256, 1, 1, 1.0f);
  whole.SetLevel(0.5f);
  split.SetLevel(0.5f);
  Feed(whole, x, x.size());
  Feed(split, x, kWindow);
  // Both reached 0.5; the whole call's second target is 0.5 (held), the split
  // call's is 0.625, so it starts to release after the next window.
  Feed(whole, std::vector<float>(kWindow, 0.0f), kWindow);
  Feed(split, std::vector<float>(kWindow, 0.0f), kWindow);
  EXPECT_NEAR(whole.CurrentGain(), 0.5f, 1e-5f);
  EXPECT_NEAR(split.CurrentGain(), 0.5125f, 1e-5f);
}

TEST(VrmsLimiter, ReconfigureWithTheSameFormatKeepsTheState) {
  CVrmsLimiterApp app(kFs, 256, 1, 1, 1.0f);
  app.SetLevel(0.5f);
  Feed(app, Sine(2 * kWindow, std::numbers::sqrt2_v<float>));
  const float g = app.CurrentGain();
  EXPECT_LT(g, 0.6f);
  app.Reconfigure(kFs, 1, 1, 256);
  EXPECT_EQ(app.CurrentGain(), g);
  app.Reconfigure(44100, 1, 1, 256);
  EXPECT_EQ(app.GetWindowLength(), 4410);
}

}  // namespace

namespace {

// Six channels: 0 to 3 go through the four-channel vector runs, 4 and 5 through the
// plain loop. Swapping the signals of channels 0, 1 with 4, 5 (the loudest among them)
// must swap the outputs to the bit: both paths sum the same energies and apply the
// same gain, through attack and release and any block lengths.
TEST(VrmsLimiter, VectorChannelsMatchThePlainLoop) {
  constexpr std::uint32_t channels = 6;
  const std::size_t total = kFs;  // 1 s: loud, then quiet from the middle on
  const std::uint32_t swap[channels] = {4, 5, 2, 3, 0, 1};
  auto run = [&](bool swapped, float* lowest) {
    std::vector<std::vector<float>> x(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::uint32_t s = swapped ? swap[c] : c;
      x[c] = Sine(total, 0.2f + 0.15f * static_cast<float>(s), 300.0 + 70.0 * s);
      for (std::size_t i = total / 2; i < total; ++i) x[c][i] *= 0.05f;
    }
    CVrmsLimiterApp app(kFs, 256, channels, channels, 1.0f);
    app.SetLevel(0.3f);
    app.SetWindowTime(50);
    app.SetReleaseTime(1000);
    const std::size_t blocks[] = {480, 813, 13, 441, 4096, 3, 1};
    *lowest = 1.0f;
    for (std::size_t at = 0, k = 0; at < total; ++k) {
      const auto n = static_cast<std::uint32_t>(std::min(blocks[k % 7], total - at));
      float* p[channels];
      for (std::uint32_t c = 0; c < channels; ++c) p[c] = x[c].data() + at;
      app.Process(p, p, n);
      *lowest = std::min(*lowest, app.CurrentGain());
      at += n;
    }
    return x;
  };
  float lowA = 1.0f, lowB = 1.0f;
  const auto a = run(false, &lowA);
  const auto b = run(true, &lowB);
  EXPECT_LT(lowA, 0.8f) << "the signal must be limited for the comparison to mean something";
  EXPECT_EQ(lowA, lowB);
  for (std::uint32_t c = 0; c < channels; ++c)
    ASSERT_EQ(std::memcmp(a[c].data(), b[swap[c]].data(), total * sizeof(float)), 0) << "channel " << c;
}

// Eight channels in one AVX2 vector give the four-channel SSE2 path's samples to the bit,
// through attack and release and block lengths that split the 1 ms runs (where the CPU
// lacks AVX2 both runs take the SSE2 path).
TEST(VrmsLimiter, EightChannelVectorMatchesTheFourChannelPath) {
  constexpr std::uint32_t channels = 8;
  const std::size_t total = kFs;  // 1 s: loud, then quiet from the middle on
  auto run = [&](bool avx2) {
    std::vector<std::vector<float>> x(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
      x[c] = Sine(total, 0.1f + 0.1f * static_cast<float>(c), 200.0 + 90.0 * c);
      for (std::size_t i = total / 2; i < total; ++i) x[c][i] *= 0.05f;
    }
    CVrmsLimiterApp app(kFs, 256, channels, channels, 1.0f);
    app.UseAvx2(avx2);
    app.SetLevel(0.3f);
    app.SetWindowTime(50);
    app.SetReleaseTime(1000);
    const std::size_t blocks[] = {480, 813, 13, 441, 4096, 3, 1};
    float lowest = 1.0f;
    for (std::size_t at = 0, k = 0; at < total; ++k) {
      const auto n = static_cast<std::uint32_t>(std::min(blocks[k % 7], total - at));
      float* p[channels];
      for (std::uint32_t c = 0; c < channels; ++c) p[c] = x[c].data() + at;
      app.Process(p, p, n);
      lowest = std::min(lowest, app.CurrentGain());
      at += n;
    }
    EXPECT_LT(lowest, 0.8f) << "the signal must be limited for the comparison to mean something";
    return x;
  };
  const auto a = run(true);
  const auto b = run(false);
  for (std::uint32_t c = 0; c < channels; ++c)
    ASSERT_EQ(std::memcmp(a[c].data(), b[c].data(), total * sizeof(float)), 0) << "channel " << c;
}

}  // namespace
