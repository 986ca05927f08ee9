// The high-frequency enhancer: treble lift by the shelf, harmonics of the
// 3.6..13 kHz band, the path delay, the level rules and the low-rate copy.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

// The enhancer's design, from its description alone: a first-order shelf with
// unit gain at Nyquist and 0.25 at 0 Hz, its corner at 12000 - 400 x level Hz,
// run forward and backward (so |S|^2), added to the dry signal with the gain
// 10^(1.2 x level / 20).
double ShelfPowerAt(int level, double f, double fs) {
  const double t = std::tan(kPi * (12000.0 - 400.0 * level) / fs);
  const double k = (t - 1) / (t + 1);
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / fs);
  const double b0 = ((1 - k) + 0.25 * (1 + k)) / 2, b1 = ((k - 1) + 0.25 * (1 + k)) / 2;
  return std::norm((b0 + b1 * z1) / (1.0 + k * z1));
}

// |H|^2 of a first-order high-pass at fc by the bilinear transform, run forward
// and backward.
double HighPassPowerAt(double fc, double f, double fs) {
  const double tf = std::tan(kPi * f / fs), tc = std::tan(kPi * fc / fs);
  return tf * tf / (tf * tf + tc * tc);
}

// A tone is lifted by 1 + shelf gain x |S|^2: little at 1 kHz (the shelf's low
// quarter), more at 8 kHz, most at 16 kHz; the harmonic path adds nothing at the
// tone's own frequency.
TEST(Glintra, TonesAreLiftedAsTheShelfDesignSays) {
  for (std::uint32_t fs : {48000u, 44100u}) {
    for (int level : {1, 4, 7, 10}) {
      for (double f : {1000.0, 8000.0, 16000.0}) {
        CGlintraApp app(fs, 480, 2, 2, 1.0f);
        app.SetLevel(level);
        const std::vector<float> x = Sine(fs / 2, f, fs, 0.1);
        const auto y = Feed(app, {x, x}, 480);
        const double lift = 20 * std::log10(AmplitudeAt(y[0], f, fs, fs / 4, fs / 2) / 0.1);
        const double expected = 20 * std::log10(1 + std::pow(10.0, 1.2 * level / 20) * ShelfPowerAt(level, f, fs));
        EXPECT_NEAR(lift, expected, 0.5) << fs << " Hz, level " << level << ", " << f << " Hz";
      }
    }
  }
}

// |band-pass(x)| makes even harmonics: for a tone in the 3.6..13 kHz band (unit
// peak, within 1 dB per pass) the second harmonic has 4/(3 pi) of the band-passed
// amplitude, then the zero-phase 12 kHz high-pass and the harmonic gain
// 10^((2 x level - 8) / 20). A tone below the band makes next to none.
TEST(Glintra, TonesInTheBandGetTheirSecondHarmonic) {
  for (std::uint32_t fs : {48000u, 44100u}) {
    for (int level : {3, 7, 10}) {
      for (double f : {2000.0, 5000.0, 6000.0}) {
        constexpr double a = 0.3;
        CGlintraApp app(fs, 480, 1, 1, 1.0f);
        app.SetLevel(level);
        const auto y = Feed(app, {Sine(fs / 2, f, fs, a)}, 480);
        const double full = std::pow(10.0, (2.0 * level - 8) / 20) * a * 4 / (3 * kPi) * HighPassPowerAt(12000, 2 * f, fs);
        const double got = 20 * std::log10(AmplitudeAt(y[0], 2 * f, fs, fs / 4, fs / 2) / full);
        if (f < 3600) {
          EXPECT_LT(got, -15.0) << fs << " Hz, level " << level << ", " << f << " Hz";
        } else {
          EXPECT_GT(got, -2.5) << fs << " Hz, level " << level << ", " << f << " Hz";
          EXPECT_LT(got, 0.5) << fs << " Hz, level " << level << ", " << f << " Hz";
        }
      }
    }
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
