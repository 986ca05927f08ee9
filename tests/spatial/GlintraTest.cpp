// The high-frequency enhancer: treble lift by the shelf, harmonics of the
// 3.6..13 kHz band, the path delay, the level rules and the low-rate copy.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ToneSignals.h"
#include "spatial/Glintra.h"

namespace {

using spatialtest::AmplitudeAt;
using spatialtest::Feed;
using spatialtest::Magnitude;
using spatialtest::Sine;

constexpr double kPi = std::numbers::pi;

std::vector<float> Noise(std::size_t n, unsigned seed) {
  std::vector<float> x(n);
  unsigned s = seed;
  for (float& v : x) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int>(s >> 8) - (1 << 23)) / static_cast<float>(1 << 24);
  }
  return x;
}

TEST(Glintra, LevelZeroIsTheInputDelayedByTheFrameAndThePath) {
  for (std::int32_t once : {480, 1024}) {
    CGlintraApp app(48000, once, 6, 6, 1.0f);
    ASSERT_TRUE(app.IsReady());
    app.SetLevel(0);
    std::vector<std::vector<float>> x(6);
    for (int c = 0; c < 6; ++c) x[c] = Noise(20 * 1024, 7 + c);
    const auto y = Feed(app, x, 333);
    const std::size_t delay = static_cast<std::size_t>(once) + CGlintraApp::kPathDelay;
    for (int c = 0; c < 6; ++c)
      for (std::size_t i = 0; i + delay < x[c].size(); i += 7)
        ASSERT_NEAR(y[c][i + delay], x[c][i], 1e-6f) << "once " << once << " channel " << c << " at " << i;
  }
}

TEST(Glintra, ChannelsFromTwoOnAreOnlyDelayed) {
  CGlintraApp app(48000, 480, 6, 6, 1.0f);
  app.SetLevel(10);
  std::vector<std::vector<float>> x(6);
  for (int c = 0; c < 6; ++c) x[c] = Noise(10 * 480, 11 + c);
  const auto y = Feed(app, x, 480);
  const std::size_t delay = 480 + CGlintraApp::kPathDelay;
  for (int c = 2; c < 6; ++c)
    for (std::size_t i = 0; i + delay < x[c].size(); ++i) ASSERT_NEAR(y[c][i + delay], x[c][i], 1e-6f) << c << " " << i;
  double diff = 0;
  for (std::size_t i = 0; i + delay < x[0].size(); ++i) diff += std::fabs(y[0][i + delay] - x[0][i]);
  EXPECT_GT(diff, 1.0) << "channel 0 is enhanced";
}

TEST(Glintra, LevelSetsCornerShelfGainAndHarmonicGain) {
  struct Case {
    int level;
    double cornerHz, shelfGain, harmonicGain;
  };
  for (const Case& k : {Case{10, 8000, std::pow(10, 0.6), std::pow(10, 0.6)},
                        Case{5, 10000, std::pow(10, 0.3), std::pow(10, 0.1)},
                        Case{7, 9200, std::pow(10, 8.4 / 20), std::pow(10, 0.3)}}) {
    CGlintraApp app(48000, 480, 2, 2, 1.0f);
    app.SetLevel(k.level);
    Feed(app, {std::vector<float>(480), std::vector<float>(480)}, 480);
    EXPECT_NEAR(app.GetShelfCorner(), k.cornerHz * 2 * kPi / 48000, 1e-5) << k.level;
    EXPECT_NEAR(app.GetShelfGain(), k.shelfGain, 1e-4) << k.level;
    EXPECT_NEAR(app.GetHarmonicGain(), k.harmonicGain, 1e-4) << k.level;
    // One shelf pass: 1 at Nyquist, 0.25 at 0 Hz.
    EXPECT_NEAR(Magnitude(app.GetShelfTaps(), 1, 24000, 48000), 1.0, 1e-5);
    EXPECT_NEAR(Magnitude(app.GetShelfTaps(), 1, 0, 48000), 0.25, 1e-5);
  }
  CGlintraApp off(48000, 480, 2, 2, 1.0f);
  off.SetLevel(0);
  Feed(off, {std::vector<float>(480), std::vector<float>(480)}, 480);
  EXPECT_EQ(off.GetHarmonicGain(), 0.0f);
}

// A 16 kHz tone is lifted by dry + shelf gain x |shelf|^2 (both zero phase and
// aligned); the harmonic path adds little there.
TEST(Glintra, TrebleToneIsLiftedAsTheLevelSays) {
  for (std::uint32_t fs : {48000u, 44100u}) {
    double previous = 0.0;
    for (int level : {1, 4, 7, 10}) {
      CGlintraApp app(fs, 480, 2, 2, 1.0f);
      app.SetLevel(level);
      const std::vector<float> x = Sine(fs / 2, 16000, fs, 0.1);
      const auto y = Feed(app, {x, x}, 480);
      const double lift = 20 * std::log10(AmplitudeAt(y[0], 16000, fs, fs / 4, fs / 2) / 0.1);
      const double shelf = Magnitude(app.GetShelfTaps(), 1, 16000, fs);
      const double expected = 20 * std::log10(1 + app.GetShelfGain() * shelf * shelf);
      EXPECT_NEAR(lift, expected, 0.5) << fs << " Hz, level " << level;
      EXPECT_GT(lift, previous) << fs << " Hz, level " << level;
      previous = lift;
    }
  }
}

// |band-pass(5 kHz)| makes even harmonics: 10 kHz at 4/(3 pi) of the band-passed
// amplitude, then the zero-phase 12 kHz high-pass and the harmonic gain.
TEST(Glintra, FiveKilohertzToneGetsItsSecondHarmonic) {
  constexpr double fs = 48000, a = 0.3;
  for (int level : {3, 7, 10}) {
    CGlintraApp app(48000, 480, 1, 1, 1.0f);
    app.SetLevel(level);
    const auto y = Feed(app, {Sine(24000, 5000, fs, a)}, 480);
    const std::int32_t row = CGlintraApp::RowOfRate(48000);
    const double bp = Magnitude(CGlintraApp::BandPassTaps(row), 4, 5000, fs);
    const double hp = Magnitude(CGlintraApp::HighPassTaps(row), 1, 10000, fs);
    const double expected = app.GetHarmonicGain() * a * bp * bp * 4 / (3 * kPi) * hp * hp;
    const double got = AmplitudeAt(y[0], 10000, fs, 12000, 24000);
    EXPECT_NEAR(20 * std::log10(got / expected), 0.0, 1.0) << "level " << level;
  }
}

TEST(Glintra, SettingTheStoredLevelAgainChangesNothing) {
  CGlintraApp a(48000, 480, 2, 2, 1.0f), b(48000, 480, 2, 2, 1.0f);
  a.SetLevel(7);
  b.SetLevel(7);
  const std::vector<float> x = Noise(48000, 3);
  std::vector<std::vector<float>> ya, yb;
  for (int part = 0; part < 2; ++part) {
    std::vector<float> half(x.begin() + part * 24000, x.begin() + (part + 1) * 24000);
    ya.push_back(Feed(a, {half, half}, 480)[0]);
    yb.push_back(Feed(b, {half, half}, 480)[0]);
    b.SetLevel(7);
  }
  EXPECT_EQ(ya, yb);
}

// A level change replaces the shelf taps in place while the stream runs.
TEST(Glintra, LevelChangesWhileRunningStayFinite) {
  CGlintraApp app(48000, 512, 2, 2, 1.0f);
  const std::vector<float> x = Noise(512, 5);
  for (int k = 0; k < 40; ++k) {
    app.SetLevel(k % 11);
    const auto y = Feed(app, {x, x}, 512);
    for (float v : y[0]) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(Glintra, LowRatesCopyFramesWithoutFilterDelay) {
  CGlintraApp app(22050, 256, 2, 2, 1.0f);
  ASSERT_TRUE(app.IsReady());
  app.SetLevel(10);
  const std::vector<float> x = Noise(4096, 9);
  const auto y = Feed(app, {x, x}, 256);
  for (std::size_t i = 0; i + 256 < x.size(); ++i) ASSERT_NEAR(y[1][i + 256], x[i], 1e-6f) << i;
}

// An object that could not be built says so, and passes the audio through.
TEST(Glintra, FramesOverTheFilterLimitLeaveTheObjectNotReady) {
  CGlintraApp app(48000, 2048, 2, 2, 1.0f);
  EXPECT_FALSE(app.IsReady());
  const std::vector<float> x = Noise(2048, 4);
  const auto y = Feed(app, {x, x}, 2048);
  EXPECT_EQ(y[0], x);
}

TEST(Glintra, RatesBetweenTheTableRowsTakeTheNearestRow) {
  EXPECT_EQ(CGlintraApp::RowOfRate(32000), 0);
  EXPECT_EQ(CGlintraApp::RowOfRate(44100), 1);
  EXPECT_EQ(CGlintraApp::RowOfRate(48000), 2);
  EXPECT_EQ(CGlintraApp::RowOfRate(88200), 3);
  EXPECT_EQ(CGlintraApp::RowOfRate(176400), 4);
  EXPECT_EQ(CGlintraApp::RowOfRate(192000), 4);
}

}  // namespace
