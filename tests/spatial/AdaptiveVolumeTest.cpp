// Loudness levelling: the measurement against a reference loudness meter, the
// delay line, the gain curve, speech at different levels, the gain a listener
// gets on steady content from the start and after a restart, the rise of quiet
// speech, the continuous-content hold, level jumps, the in-place restart,
// channel handling and bad input.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numbers>
#include <vector>

#include "../voice/VoiceTestSignals.h"
#include "spatial/AdaptiveVolume.h"

namespace {

using nvvoicetest::Speech48k;

constexpr double kPi = std::numbers::pi;
// BS.1770 meters add -0.691 dB; this measurement does not.
constexpr double kMeterOffset = -0.691;

std::vector<float> Sine(std::size_t n, double f, double fs, double a) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(a * std::sin(2 * kPi * f * i / fs));
  return x;
}

std::vector<float> Noise(std::size_t n, unsigned seed, float a) {
  std::vector<float> x(n);
  unsigned s = seed;
  for (float& v : x) {
    s = s * 1664525u + 1013904223u;
    v = a * (static_cast<float>(static_cast<int>(s >> 8) - (1 << 23)) / static_cast<float>(1 << 23));
  }
  return x;
}

// Runs channels through the app (the framing included) in calls of `block`.
std::vector<std::vector<float>> Feed(CAdaptiveVolumeApp& app, std::vector<std::vector<float>> x, std::size_t block,
                                    std::vector<float>* gainDb = nullptr) {
  const auto ch = static_cast<std::int32_t>(x.size());
  std::vector<float*> p(ch);
  for (std::size_t at = 0; at < x[0].size(); at += block) {
    for (std::int32_t c = 0; c < ch; ++c) p[c] = x[c].data() + at;
    const auto n = static_cast<std::int32_t>(std::min(block, x[0].size() - at));
    app.Process(p.data(), ch, const_cast<const float**>(p.data()), ch, n);
    if (gainDb) gainDb->push_back(app.GainDb());
  }
  return x;
}

// Integrated loudness of one channel by the reference meter, without its offset.
double ReferenceIntegrated(const std::vector<float>& x, std::size_t from, unsigned fs) {
  ebur128_state* st = ebur128_init(1, fs, EBUR128_MODE_I);
  ebur128_add_frames_float(st, x.data() + from, x.size() - from);
  double l = 0;
  ebur128_loudness_global(st, &l);
  ebur128_destroy(&st);
  return l - kMeterOffset;
}

// The amplitude of a 1 kHz tone whose momentary loudness is `target`.
double ToneAmplitudeFor(double target, unsigned fs) {
  const std::vector<float> x = Sine(fs, 1000, fs, 0.1);
  return 0.1 * std::pow(10.0, (target - ReferenceIntegrated(x, 0, fs)) / 20);
}

TEST(AdaptiveVolume, MomentaryLoudnessMatchesTheReferenceMeter) {
  for (unsigned fs : {48000u, 44100u}) {
    std::vector<std::vector<float>> signals;
    for (double f : {100.0, 1000.0, 5000.0, 12000.0}) signals.push_back(Sine(2 * fs, f, fs, 0.25));
    signals.push_back(Noise(2 * fs, 17, 0.5f));
    for (std::size_t s = 0; s < signals.size(); ++s) {
      CAdaptiveVolumeApp app(fs, 256, 1, 1, 1.0f);
      ebur128_state* st = ebur128_init(1, fs, EBUR128_MODE_M);
      const std::int32_t hop = app.GetHopSize();
      std::vector<float>& x = signals[s];
      std::vector<float> out(static_cast<std::size_t>(hop));
      double worst = 0;
      for (std::size_t at = 0; at + hop <= x.size(); at += hop) {
        float* in = x.data() + at;
        float* o = out.data();
        app.ProcessLoudness(&in, &o, hop, 1);
        ebur128_add_frames_float(st, in, static_cast<std::size_t>(hop));
        if (at < fs / 2) continue;  // both 400 ms windows full
        double ref = 0;
        ebur128_loudness_momentary(st, &ref);
        worst = std::max(worst, std::fabs(app.MomentaryLoudness() - (ref - kMeterOffset)));
      }
      ebur128_destroy(&st);
      EXPECT_LT(worst, 0.5) << fs << " Hz, signal " << s;
    }
  }
}

// At the target loudness a steady tone keeps 0 dB: the output is the input
// delayed by three blocks and one frame.
TEST(AdaptiveVolume, AtTheTargetTheOutputIsTheInputDelayed) {
  struct Case {
    unsigned fs;
    std::size_t delay;
  };
  for (Case k : {Case{48000, 1696}, Case{44100, 1579}}) {
    CAdaptiveVolumeApp app(k.fs, 256, 2, 2, 1.0f);
    app.SetLevel(70);
    const std::vector<float> x = Sine(5 * k.fs, 1000, k.fs, ToneAmplitudeFor(-23.0, k.fs));
    std::vector<float> gains;
    const auto y = Feed(app, {x, x}, 480, &gains);
    for (std::size_t i = 0; i < k.delay; ++i) ASSERT_NEAR(y[0][i], 0.0f, 1e-6f) << i;
    for (std::size_t i = 0; i + k.delay < x.size(); ++i) ASSERT_NEAR(y[1][i + k.delay], x[i], 1e-6f) << k.fs << " " << i;
    for (float g : gains) ASSERT_EQ(g, 0.0f);
  }
}

TEST(AdaptiveVolume, LevelAndCurve) {
  CAdaptiveVolumeApp app(48000, 256, 2, 2, 1.0f);
  EXPECT_FLOAT_EQ(app.GetTarget(), -23.0f);
  struct LevelCase {
    float level, target;
  };
  for (LevelCase c : {LevelCase{0, -37}, LevelCase{70, -23}, LevelCase{100, -17}, LevelCase{-5, -37},
                      LevelCase{150, -17}}) {
    app.SetLevel(c.level);
    EXPECT_NEAR(app.GetTarget(), c.target, 1e-4f) << c.level;
  }
  struct CurveCase {
    float level;
    std::uint32_t mode;
    float loudness, gain;
  };
  for (CurveCase c : {CurveCase{70, 0, -23, 0}, CurveCase{70, 1, -23, 0}, CurveCase{70, 0, -90, 20},
                      CurveCase{70, 0, 10, -11}, CurveCase{70, 1, 10, -20}, CurveCase{70, 0, -40, 8.1304f},
                      CurveCase{70, 1, -40, 14.7826f}, CurveCase{100, 0, -90, 26}, CurveCase{0, 0, 10, -23},
                      CurveCase{70, 0, -58, 15.5f}}) {
    app.SetLevel(c.level);
    app.SetMode(c.mode);
    EXPECT_NEAR(app.TargetGain(c.loudness), c.gain, 1e-3f) << c.level << " " << c.mode << " " << c.loudness;
  }
}

// Speech 20 dB apart (it has pauses, so it counts as speech) comes out much closer.
TEST(AdaptiveVolume, SpeechTwentyDecibelsApartIsBroughtCloser) {
  constexpr unsigned fs = 48000;
  std::vector<float> speech = Speech48k(40 * fs);
  ASSERT_FALSE(speech.empty()) << "the speech of the test-data package (pocketsphinx-testdata) is missing";
  const double natural = ReferenceIntegrated(speech, 0, fs);
  double out[2], in[2];
  for (int k = 0; k < 2; ++k) {
    const double level = k == 0 ? -25.0 : -45.0;
    std::vector<float> x = speech;
    const auto g = static_cast<float>(std::pow(10.0, (level - natural) / 20));
    for (float& v : x) v *= g;
    CAdaptiveVolumeApp app(fs, 256, 1, 1, 1.0f);
    const auto y = Feed(app, {x}, 480);
    in[k] = ReferenceIntegrated(x, 20 * fs, fs);
    out[k] = ReferenceIntegrated(y[0], 20 * fs, fs);
    EXPECT_GE(app.GainDb(), -23.0f);
    EXPECT_LE(app.GainDb(), 30.0f);
  }
  EXPECT_NEAR(in[0] - in[1], 20.0, 0.1);
  EXPECT_LT(out[0] - out[1], 13.0) << "loud " << out[0] << ", quiet " << out[1];
  EXPECT_GT(out[1], in[1] + 5.0) << "the quiet speech is raised";
  EXPECT_LT(std::fabs(out[0] - in[0]), 3.0) << "the loud speech stays near its level";
}

// The gain a listener gets, per block of `hop` input samples: the least-squares
// ratio of the output (`delay` samples later) to the input, in dB; NaN where the
// input block is too quiet to tell (speech pauses).
std::vector<double> AppliedGainDb(const std::vector<float>& x, const std::vector<float>& y, std::size_t delay,
                                  std::size_t hop) {
  std::vector<double> g;
  for (std::size_t at = 0; at + delay + hop <= y.size(); at += hop) {
    double xy = 0, xx = 0;
    for (std::size_t i = at; i < at + hop; ++i) {
      xy += static_cast<double>(x[i]) * y[i + delay];
      xx += static_cast<double>(x[i]) * x[i];
    }
    g.push_back(xx > 1e-8 * static_cast<double>(hop) && xy > 0 ? 10 * std::log10(xy * xy / (xx * xx))
                                                              : std::nan(""));
  }
  return g;
}

// The largest rise of the applied gain over any stretch, less `dbPerBlock` per
// block of the stretch: above 0 when the gain rose faster than that rate.
double FastestRiseOver(const std::vector<double>& g, std::size_t from, std::size_t to, double dbPerBlock) {
  double worst = -1e9, lowest = 1e9;  // lowest of g[j] + rate * j so far
  for (std::size_t k = from; k < std::min(to, g.size()); ++k) {
    if (std::isnan(g[k])) continue;
    const double t = dbPerBlock * static_cast<double>(k);
    worst = std::max(worst, g[k] - t - lowest);
    lowest = std::min(lowest, g[k] - t);
  }
  return worst;
}

// The same for falls.
double FastestFallOver(std::vector<double> g, std::size_t from, std::size_t to, double dbPerBlock) {
  for (double& v : g) v = -v;
  return FastestRiseOver(g, from, to, dbPerBlock);
}

double MaxOf(const std::vector<double>& g, std::size_t from, std::size_t to) {
  double m = -1e9;
  for (std::size_t k = from; k < std::min(to, g.size()); ++k)
    if (!std::isnan(g[k])) m = std::max(m, g[k]);
  return m;
}

// Mean of the applied gain over blocks [from, to).
double MeanOf(const std::vector<double>& g, std::size_t from, std::size_t to) {
  double s = 0;
  int n = 0;
  for (std::size_t k = from; k < std::min(to, g.size()); ++k)
    if (!std::isnan(g[k])) s += g[k], ++n;
  return n ? s / n : std::nan("");
}

std::vector<float> ScaledTo(std::vector<float> x, double loudness, unsigned fs) {
  const auto g = static_cast<float>(std::pow(10.0, (loudness - ReferenceIntegrated(x, 0, fs)) / 20));
  for (float& v : x) v *= g;
  return x;
}

std::vector<float> Concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::size_t kDelay48k = 1696;  // three blocks and one frame
constexpr std::size_t kDelay44k = 1579;
constexpr std::size_t kBlocksPerSecond = 100;

struct Range {
  double lo, hi;
};
bool Within(double v, Range r) { return v >= r.lo && v <= r.hi; }

// The levelling curve at the default target (-23): the gain in dB for an input
// loudness L (the meter's scale without its offset) above -23.
double CurveGainDb(double L, std::uint32_t mode) {
  const double y = L >= 0 ? (mode == 1 ? L - 20 : L - 11) : (L + 23) * (mode == 1 ? 3.0 / 23 : 12.0 / 23) - 23;
  return y - L;
}

// Steady tones and noise, quiet or loud, from the stream's start and again after
// the restart that follows a pause: neither counts as a level jump. Quiet
// continuous content is not boosted for long (the gain rises no faster than
// 6 dB/s, holds, and is back at 0 dB within 10 s); loud content is lowered to
// the curve's gain at no more than 6 dB/s.
TEST(AdaptiveVolume, SteadyContentIsNotBoostedFromTheStartOrAfterARestart) {
  struct Case {
    bool tone;
    double lufs;
    std::uint32_t mode;
    unsigned fs;
  };
  std::vector<Case> cases;
  for (bool tone : {true, false})
    for (double lufs : {-50.0, -40.0, -30.0, -10.0})
      for (std::uint32_t mode : {0u, 1u}) cases.push_back({tone, lufs, mode, 48000});
  for (const Case& k : {Case{true, -40, 0, 44100}, Case{false, -50, 1, 44100}, Case{true, -10, 0, 44100}}) cases.push_back(k);
  for (const Case& k : cases) {
    const unsigned fs = k.fs;
    SCOPED_TRACE(testing::Message() << (k.tone ? "tone " : "noise ") << k.lufs << " LUFS, mode " << k.mode << ", " << fs
                                    << " Hz");
    CAdaptiveVolumeApp app(fs, 256, 1, 1, 1.0f);
    app.SetMode(k.mode);
    const std::size_t delay = fs == 48000 ? kDelay48k : kDelay44k;
    // The meter's scale has no -0.691 offset.
    const double loudness = k.lufs - kMeterOffset;
    // Quiet content ends at 0 dB; loud content comes down to the curve, stopping within its 1 dB hysteresis.
    const Range end = k.lufs > -23 ? Range{CurveGainDb(loudness, k.mode) - 0.3, CurveGainDb(loudness, k.mode) + 1.3}
                                   : Range{-0.5, 0.5};
    for (int segment = 0; segment < 2; ++segment) {
      SCOPED_TRACE(segment == 0 ? "from the start" : "after a restart");
      if (segment == 1) app.Reconfigure(fs, 1, 1, 256);
      const std::vector<float> x =
          ScaledTo(k.tone ? Sine(10 * fs, 440, fs, 0.1) : Noise(10 * fs, 21 + segment, 0.1f), loudness, fs);
      const auto y = Feed(app, {x}, 480);
      const std::vector<double> g = AppliedGainDb(x, y[0], delay, fs / kBlocksPerSecond);
      EXPECT_LT(FastestRiseOver(g, 0, g.size(), 0.06), 0.3) << "rises at most 6 dB/s";
      EXPECT_LT(FastestFallOver(g, 0, g.size(), 0.06), 0.3) << "falls at most 6 dB/s";
      EXPECT_LT(MaxOf(g, 0, g.size()), 6.0) << "no boost beyond what 6 dB/s reaches in a second";
      EXPECT_PRED2(Within, MeanOf(g, 8 * kBlocksPerSecond, g.size()), end) << "gain at 8-10 s";
      const double out = ReferenceIntegrated(y[0], 8 * fs + delay, fs);
      const double in = ReferenceIntegrated(std::vector<float>(x.begin(), x.end() - delay), 8 * fs, fs);
      EXPECT_PRED2(Within, out - in, end) << "loudness change at 8-10 s";
    }
  }
}

// Quiet speech (it has pauses) is raised towards the curve's gain at no more
// than 6 dB/s, also right after the start. The stream starts with the voice:
// the recording's quarter second of room noise before it would make the voice
// a real level jump.
TEST(AdaptiveVolume, QuietSpeechRisesAtNoMoreThanSixDecibelsPerSecond) {
  constexpr unsigned fs = 48000;
  std::vector<float> speech = Speech48k(21 * fs);
  ASSERT_FALSE(speech.empty()) << "the speech of the test-data package (pocketsphinx-testdata) is missing";
  const float peak = *std::max_element(speech.begin(), speech.end());
  const auto voice = std::find_if(speech.begin(), speech.end(), [&](float v) { return v > 0.2f * peak; });
  speech.erase(speech.begin(), voice - std::min<std::ptrdiff_t>(voice - speech.begin(), 480));
  speech.resize(20 * fs);
  for (std::uint32_t mode : {0u, 1u}) {
    CAdaptiveVolumeApp app(fs, 256, 1, 1, 1.0f);
    app.SetMode(mode);
    const std::vector<float> x = ScaledTo(speech, -45.0, fs);
    const auto y = Feed(app, {x}, 480);
    const std::vector<double> g = AppliedGainDb(x, y[0], kDelay48k, 480);
    EXPECT_LT(FastestRiseOver(g, 0, g.size(), 0.06), 0.5) << "mode " << mode;
    EXPECT_GT(MeanOf(g, 15 * kBlocksPerSecond, g.size()), 8.0) << "mode " << mode << ": raised";
  }
}

// Speech, then steady noise at the same loudness (no jump): the speech's boost
// holds for about 2 s once the content counts as continuous, then returns to
// 0 dB at no more than 3 dB/s.
TEST(AdaptiveVolume, ContinuousContentHoldsThenReturnsToZeroAtThreeDecibelsPerSecond) {
  constexpr unsigned fs = 48000;
  const std::vector<float> speech = Speech48k(12 * fs);
  ASSERT_FALSE(speech.empty()) << "the speech of the test-data package (pocketsphinx-testdata) is missing";
  const std::vector<float> x = Concat(ScaledTo(speech, -40.0, fs), ScaledTo(Noise(12 * fs, 5, 0.1f), -40.0, fs));
  CAdaptiveVolumeApp app(fs, 256, 1, 1, 1.0f);
  const auto y = Feed(app, {x}, 480);
  const std::vector<double> g = AppliedGainDb(x, y[0], kDelay48k, 480);
  const std::size_t sw = 12 * kBlocksPerSecond;
  const double boost = MeanOf(g, sw - 50, sw);
  ASSERT_GT(boost, 5.0) << "the quiet speech was raised";
  EXPECT_GT(MeanOf(g, sw + 250, sw + 300), boost - 1.5) << "held for 2 s and more";
  EXPECT_LT(FastestFallOver(g, sw, g.size(), 0.03), 0.3) << "back at most 3 dB/s";
  EXPECT_LT(FastestRiseOver(g, sw, g.size(), 0.0), 0.5) << "no further boost";
  EXPECT_NEAR(MeanOf(g, sw + 10 * kBlocksPerSecond, g.size()), 0.0, 0.5) << "back at 0 dB";
}

// Sudden loud content after boosted quiet speech: the gain steps to 0 dB before
// the first loud block reaches the output (look-ahead), falls by 1 to 6 dB a
// block to the curve's gain for the new level, and stays there. A steady tone
// after a second of silence (a real jump from silence) rises by at most
// 0.25 dB a block and, being continuous, is back at 0 dB within 10 s.
TEST(AdaptiveVolume, LevelJumpsAreFollowedAtOnceAndEnd) {
  constexpr unsigned fs = 48000;
  const std::vector<float> speech = Speech48k(12 * fs);
  ASSERT_FALSE(speech.empty()) << "the speech of the test-data package (pocketsphinx-testdata) is missing";
  {
    const std::vector<float> x = Concat(ScaledTo(speech, -40.0, fs), ScaledTo(Noise(6 * fs, 6, 0.1f), -10.0, fs));
    CAdaptiveVolumeApp app(fs, 256, 1, 1, 1.0f);
    const auto y = Feed(app, {x}, 480);
    const std::vector<double> g = AppliedGainDb(x, y[0], kDelay48k, 480);
    const std::size_t jump = 12 * kBlocksPerSecond;
    ASSERT_GT(MeanOf(g, jump - 50, jump), 5.0) << "the quiet speech was raised";
    EXPECT_LT(MaxOf(g, jump, jump + 2), 0.5) << "0 dB from the first loud block";
    const double curve = CurveGainDb(-10.0 - kMeterOffset, 0);
    EXPECT_LT(MaxOf(g, jump + 30, jump + 40), curve + 1.5) << "down to the curve in 0.3 s";
    EXPECT_PRED2(Within, MeanOf(g, jump + 200, g.size()), (Range{curve - 0.3, curve + 1.3})) << "and staying there";
  }
  {
    const std::vector<float> tone = ScaledTo(Sine(12 * fs, 440, fs, 0.1), -45.0, fs);
    const std::vector<float> x = Concat(std::vector<float>(fs), tone);
    CAdaptiveVolumeApp app(fs, 256, 1, 1, 1.0f);
    const auto y = Feed(app, {x}, 480);
    const std::vector<double> g = AppliedGainDb(x, y[0], kDelay48k, 480);
    EXPECT_LT(FastestRiseOver(g, kBlocksPerSecond, g.size(), 0.25), 0.3);
    EXPECT_NEAR(MeanOf(g, 11 * kBlocksPerSecond, g.size()), 0.0, 0.5) << "back at 0 dB";
  }
}

TEST(AdaptiveVolume, RestartInPlaceEqualsANewObject) {
  constexpr unsigned fs = 48000;
  CAdaptiveVolumeApp used(fs, 256, 2, 2, 1.0f), fresh(fs, 256, 2, 2, 1.0f);
  used.SetLevel(40);
  fresh.SetLevel(40);
  used.SetMode(1);
  fresh.SetMode(1);
  const std::vector<float> a = Noise(6 * fs, 1, 0.8f), b = Noise(4 * fs, 2, 0.05f);
  Feed(used, {a, a}, 480);
  used.Reconfigure(fs, 2, 2, 256);
  EXPECT_EQ(used.GainDb(), 0.0f);
  EXPECT_EQ(used.BlockCount(), 0);
  EXPECT_EQ(Feed(used, {b, b}, 441), Feed(fresh, {b, b}, 441));
  EXPECT_NEAR(used.GetTarget(), -29.0f, 1e-5f);
  EXPECT_EQ(used.GetMode(), 1u);
  // A new format rebuilds for it.
  used.Reconfigure(44100, 1, 1, 256);
  EXPECT_TRUE(used.IsReady());
  EXPECT_EQ(used.GetHopSize(), 441);
}

// The measurement and the delay do not care how the samples arrive: the same
// signal in hops and in uneven pieces (single samples, pieces that end inside
// a hop and pieces longer than the ring) gives the same output to the bit.
TEST(AdaptiveVolume, LoudnessPathIsBlockSizeInvariant) {
  constexpr unsigned fs = 48000;
  CAdaptiveVolumeApp even(fs, 256, 2, 2, 1.0f), uneven(fs, 256, 2, 2, 1.0f);
  for (CAdaptiveVolumeApp* a : {&even, &uneven}) {
    a->SetLevel(40);
    a->SetMode(1);
  }
  std::vector<float> l = Noise(3 * fs, 3, 0.3f), r = Noise(3 * fs, 4, 0.02f);
  for (std::size_t i = fs; i < 2 * fs; ++i) l[i] *= 0.05f;  // a level step for the gain to follow
  std::vector<float> y0l = l, y0r = r, y1l = l, y1r = r;
  auto run = [](CAdaptiveVolumeApp& a, std::vector<float>& x0, std::vector<float>& x1, auto next) {
    for (std::size_t at = 0; at < x0.size();) {
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(next(), x0.size() - at));
      float* p[2] = {x0.data() + at, x1.data() + at};
      a.ProcessLoudness(p, p, n, 2);
      at += static_cast<std::size_t>(n);
    }
  };
  run(even, y0l, y0r, [] { return std::size_t{480}; });
  const std::size_t pieces[] = {1, 13, 441, 813, 4096, 2, 479, 481};
  std::size_t k = 0;
  run(uneven, y1l, y1r, [&] { return pieces[k++ % std::size(pieces)]; });
  ASSERT_EQ(0, std::memcmp(y0l.data(), y1l.data(), sizeof(float) * y0l.size()));
  ASSERT_EQ(0, std::memcmp(y0r.data(), y1r.data(), sizeof(float) * y0r.size()));
  EXPECT_NE(even.GainDb(), 0.0f);  // the gain moved: the analysis ran
  EXPECT_EQ(even.GainDb(), uneven.GainDb());
}

// Six channels: channel 3 is not measured but is delayed and gained like the
// others; every channel gets the same gain.
TEST(AdaptiveVolume, SixChannelsShareOneGainAndChannelThreeIsNotMeasured) {
  constexpr unsigned fs = 48000;
  const std::vector<float> speechLike = [] {
    std::vector<float> x = Noise(8 * fs, 3, 0.02f);
    for (std::size_t i = 0; i < x.size(); ++i)
      if ((i / 24000) % 2) x[i] *= 0.01f;  // half-second pauses
    return x;
  }();
  std::vector<std::vector<float>> with(6, speechLike), without(6, speechLike);
  with[3] = Noise(8 * fs, 4, 0.9f);
  without[3].assign(8 * fs, 0.0f);
  CAdaptiveVolumeApp a(fs, 256, 6, 6, 1.0f), b(fs, 256, 6, 6, 1.0f);
  std::vector<float> ga, gb;
  const auto ya = Feed(a, with, 480, &ga);
  Feed(b, without, 480, &gb);
  EXPECT_EQ(ga, gb);
  EXPECT_GT(*std::max_element(ga.begin(), ga.end()), 1.0f) << "the quiet content is raised";
  const std::size_t d = 1696;
  for (std::size_t i = 2 * fs; i < 8 * fs; i += 101) {
    if (std::fabs(with[0][i - d]) < 1e-3f) continue;
    const float g = ya[0][i] / with[0][i - d];
    for (int c = 1; c < 6; ++c) ASSERT_NEAR(ya[c][i], g * with[c][i - d], 1e-5f + 1e-4f * std::fabs(ya[c][i])) << c << " " << i;
  }
}

TEST(AdaptiveVolume, UnusableFormatsLeaveTheObjectNotReady) {
  for (std::uint32_t fs : {8000u, 0u}) {
    CAdaptiveVolumeApp app(fs, 256, 2, 2, 1.0f);
    EXPECT_FALSE(app.IsReady()) << fs;
  }
  CAdaptiveVolumeApp nine(48000, 256, 9, 9, 1.0f);
  EXPECT_FALSE(nine.IsReady());
  CAdaptiveVolumeApp ok(48000, 256, 8, 8, 1.0f);
  EXPECT_TRUE(ok.IsReady());
}

TEST(AdaptiveVolume, SilenceAndNonFiniteInputKeepTheGainFinite) {
  constexpr unsigned fs = 48000;
  CAdaptiveVolumeApp app(fs, 256, 2, 2, 1.0f);
  const auto silent = Feed(app, {std::vector<float>(3 * fs), std::vector<float>(3 * fs)}, 480);
  for (float v : silent[0]) ASSERT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(app.GainDb()));
  EXPECT_TRUE(std::isfinite(app.MomentaryLoudness()));
  std::vector<float> x = Noise(fs, 8, 0.3f);
  x[1000] = std::nanf("");
  x[2000] = INFINITY;
  Feed(app, {x, x}, 480);
  const std::vector<float> clean = Noise(4 * fs, 9, 0.3f);
  const auto y = Feed(app, {clean, clean}, 480);
  for (std::size_t i = fs; i < y[0].size(); ++i) ASSERT_TRUE(std::isfinite(y[0][i])) << i;
  EXPECT_TRUE(std::isfinite(app.GainDb()));
  EXPECT_TRUE(std::isfinite(app.MomentaryLoudness()));
}

}  // namespace
