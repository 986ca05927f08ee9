// The render endpoint and render stream chains through the built DLL, driven the
// way the audio engine drives the APO objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "NvTestHost.h"
#include "chains/PlaybackKeys.h"
#include "spatial/tables/HrtfRecords.h"

using nvhost::Apo;
using nvhost::ApoClass;
using nvhost::Block;
using nvhost::Format;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A locked endpoint object on a 7.1 stream with the speaker shifter on at unit
// speaker gains (every distance 30): the module scales every channel by 2.8 and
// the HRTF renders the loudspeakers to the two ears.
struct ShifterEndpoint {
  ShifterEndpoint(UINT32 rate, UINT32 maxFrames, UINT32 inCh = 8, UINT32 outCh = 8) {
    EXPECT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
    apo.SetFxValue(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
    for (DWORD pid = kSpeakerShifterDistancePidFirst; pid <= kSpeakerShifterDistancePidLast; ++pid)
      apo.SetFxValue(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30);
    EXPECT_TRUE(SUCCEEDED(apo.Initialize()));
    EXPECT_TRUE(SUCCEEDED(apo.Lock(Format::Float(inCh, rate), Format::Float(outCh, rate), maxFrames)));
  }
  Apo apo;
};

// Interleaved 8-channel signal with `mono` in channel 0 and silence elsewhere.
std::vector<float> OnChannel0(const std::vector<float>& mono, UINT32 channels) {
  std::vector<float> v(mono.size() * channels, 0.0f);
  for (size_t i = 0; i < mono.size(); ++i) v[i * channels] = mono[i];
  return v;
}

// Runs the signal in blocks that cycle through the given lengths; returns channel 0.
std::vector<float> RunBlocks(Apo& apo, const std::vector<float>& in, UINT32 channels, const std::vector<UINT32>& lens,
                             bool* complete) {
  std::vector<float> out;
  const size_t frames = in.size() / channels;
  size_t pos = 0;
  for (size_t k = 0; pos < frames; ++k) {
    const UINT32 n = static_cast<UINT32>(std::min<size_t>(lens[k % lens.size()], frames - pos));
    Block b = apo.Process(in.data() + pos * channels, n);
    *complete = *complete && b.frames == n && b.unwritten == 0 && b.guardIntact;
    for (UINT32 i = 0; i < n && i * channels < b.out.size(); ++i) out.push_back(b.out[i * channels]);
    pos += n;
  }
  return out;
}

struct ToneFit {
  double level, sinadDb;
};
// Least-squares fit of a tone of angular frequency w over [from, end).
ToneFit FitTone(const std::vector<float>& y, double w, size_t from) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < y.size(); ++i) {
    const double s = std::sin(w * i), c = std::cos(w * i);
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sig = 0, err = 0;
  for (size_t i = from; i < y.size(); ++i) {
    const double fit = a * std::sin(w * i) + b * std::cos(w * i);
    sig += fit * fit;
    err += (y[i] - fit) * (y[i] - fit);
  }
  return {std::hypot(a, b), 10 * std::log10(sig / std::max(err, 1e-30))};
}

}  // namespace

// Every render rate of the bridging plan, with block lengths that do not divide
// the conversion factor: the tone keeps its level and purity, every frame is
// written, and the delay does not depend on how the engine splits the stream.
TEST(PlaybackChainsDll, EndpointBridgesEveryRenderRate) {
  struct Case {
    UINT32 rate;
    std::vector<UINT32> blocks;
  };
  const Case cases[] = {
      {48000, {480}},       {44100, {441}},       {96000, {961, 960, 17}}, {192000, {1923, 1}},
      {88200, {883, 882}},  {176400, {1765, 31}}, {22050, {221, 220}},     {11025, {111}},
      {24000, {241}},       {16000, {161}},       {8000, {81, 80}},
  };
  double reference = 0.1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rate);
    const UINT32 maxFrames = *std::max_element(k.blocks.begin(), k.blocks.end());
    ShifterEndpoint e(k.rate, maxFrames);
    const size_t frames = k.rate;  // one second; the mode switch takes the first 19 blocks
    const double w = 2 * kPi * 1000.0 / k.rate;
    std::vector<float> tone(frames);
    for (size_t i = 0; i < frames; ++i) tone[i] = static_cast<float>(0.1 * std::sin(w * i));
    bool complete = true;
    std::vector<float> y = RunBlocks(e.apo, OnChannel0(tone, 8), 8, k.blocks, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(y.size(), frames);
    ToneFit fit = FitTone(y, w, frames / 2);
    // The virtual speakers bring the front-left loudspeaker to the left ear at about its
    // level; every rate gives the level of the working rate's own path within 0.5 dB.
    if (k.rate == 48000) reference = fit.level;
    EXPECT_NEAR(20 * std::log10(fit.level / 0.1), 0.0, 3.0);
    EXPECT_NEAR(20 * std::log10(fit.level / reference), 0.0, 0.5);
    EXPECT_GT(fit.sinadDb, 60.0);

    // Delay of a click: the same for two different block patterns.
    int delay[2] = {-1, -1};
    for (int pattern = 0; pattern < 2; ++pattern) {
      ShifterEndpoint c(k.rate, maxFrames);
      std::vector<float> click(k.rate / 2, 0.0f);
      click[k.rate / 4] = 0.2f;
      std::vector<UINT32> lens = pattern ? std::vector<UINT32>{maxFrames} : k.blocks;
      if (pattern) std::reverse(lens.begin(), lens.end());
      bool ok = true;
      std::vector<float> r = RunBlocks(c.apo, OnChannel0(click, 8), 8, lens, &ok);
      size_t peak = 0;
      for (size_t i = 1; i < r.size(); ++i)
        if (std::fabs(r[i]) > std::fabs(r[peak])) peak = i;
      delay[pattern] = static_cast<int>(peak) - static_cast<int>(k.rate / 4);
    }
    EXPECT_EQ(delay[0], delay[1]);
    EXPECT_GE(delay[0], 0);
    EXPECT_LT(delay[0], static_cast<int>(k.rate / 100)) << "under 10 ms";
  }
}

// Switching the speaker shifter on while audio plays: one buffer fades out, the
// stream stays silent while the module starts, one buffer fades back in, and the
// module's output follows at full level.
TEST(PlaybackChainsDll, EndpointLiveSwitchFadesMutesAndFadesIn) {
  for (UINT32 record : {56u, 80u}) {
    SCOPED_TRACE(record);
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
    for (DWORD pid = kSpeakerShifterDistancePidFirst; pid <= kSpeakerShifterDistancePidLast; ++pid)
      apo.SetFxValue(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30);
    nvhost::InitOptions options;
    options.recordSize = record;
    ASSERT_TRUE(SUCCEEDED(apo.Initialize(options)));
    ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(8, 48000), Format::Float(8, 48000), 480)));
    const std::vector<float> x(8 * 480, 0.1f);
    Block b = apo.Process(x);
    EXPECT_FLOAT_EQ(b.out[0], 0.1f);
    apo.ChangeProperty(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
    std::vector<std::vector<float>> outs;
    for (int k = 0; k < 20; ++k) outs.push_back(apo.Process(x).out);
    auto ch0 = [&](int buffer, UINT32 frame) { return outs[buffer - 1][8 * frame]; };
    EXPECT_NEAR(ch0(1, 0), 0.1f, 1e-3f);
    EXPECT_NEAR(ch0(1, 479), 0.0f, 1e-6f);
    for (int k = 2; k <= 17; ++k)
      for (UINT32 i = 0; i < 480; i += 60) ASSERT_LT(std::fabs(ch0(k, i)), 1e-6f) << k;
    // The shifter's switch also runs the HRTF behind it: the faded-in ramp comes
    // out of its responses and ear delays (up to 31 samples) a little late, and
    // the left ear settles at its steady level early in the next buffer.
    const float full = ch0(20, 200);
    EXPECT_GT(std::fabs(full), 0.05f);
    EXPECT_LT(std::fabs(ch0(18, 0)), 0.01f);
    EXPECT_GT(ch0(18, 479) / full, 0.6f);
    EXPECT_LT(ch0(18, 479) / full, 1.0f);
    for (UINT32 i = 100; i < 480; i += 60) EXPECT_NEAR(ch0(19, i), full, 1e-4f) << i;
  }
}

// A stereo stream cannot run the surround stage, but the chain still limits: a
// burst is pulled under full scale after its first limiter block, held for the
// window of 20 blocks, then recovers slowly.
TEST(PlaybackChainsDll, EndpointLimiterHoldsAndRecovers) {
  Apo apo;
  ASSERT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
  ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
  ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480)));
  std::vector<float> x(2 * 48000, 0.25f);
  for (size_t i = 2 * 4800; i < 2 * (4800 + 128); ++i) x[i] = 2.0f;  // one limiter block at 2.0
  std::vector<float> y = apo.Run(x, 480);
  ASSERT_EQ(y.size(), x.size());
  auto at = [&](size_t frame) { return y[2 * frame]; };
  EXPECT_FLOAT_EQ(at(4000), 0.25f) << "quiet input passes unchanged";
  float burstPeak = 0;
  for (size_t i = 4800; i < 4800 + 128; ++i) burstPeak = std::max(burstPeak, std::fabs(at(i)));
  EXPECT_GT(burstPeak, 1.0f) << "the first block of the burst still exceeds";
  EXPECT_LE(burstPeak, 2.0f);
  for (size_t i = 4800 + 128; i < 4800 + 5 * 480; ++i) ASSERT_NEAR(at(i), 0.125f, 1e-4f) << "held at " << i;
  EXPECT_GT(at(4800 + 30 * 128), 0.126f) << "recovering";
  EXPECT_LT(at(4800 + 30 * 128), 0.2f) << "slowly";
  EXPECT_NEAR(at(47999), 0.25f, 0.01f);
  for (size_t i = 4800 + 21 * 128; i + 1 < 48000; ++i) ASSERT_GE(at(i + 1) + 1e-6f, at(i));
}

// The endpoint layout conversion: a 7.1 stream on a stereo endpoint, while the
// surround stage runs, keeps every loudspeaker in the two ear signals.
TEST(PlaybackChainsDll, EndpointFoldsA71StreamOntoStereo) {
  ShifterEndpoint e(48000, 480, 8, 2);
  std::vector<float> x(8 * 480 * 40);
  const float level[8] = {0.01f, 0.02f, 0.03f, 0.0f, 0.04f, 0.05f, 0.06f, 0.07f};
  for (size_t i = 0; i < x.size(); ++i) x[i] = level[i % 8];
  std::vector<float> y = e.apo.Run(x, 480);
  ASSERT_EQ(y.size(), 2u * 480 * 40);
  // After the switch: the shifter's 2.8, then the HRTF renders the seven
  // loudspeakers to the ears (for a steady level, the sum of each ear's taps)
  // and leaves the other channels silent, so the fold-down passes the ears on.
  double left = 0, right = 0;
  for (int s = 0; s < 8; ++s) {
    if (s == 3) continue;
    const nvspatial::SHrtfRecord& r = nvspatial::kHrtfRecords[8 + s];  // 48 kHz
    double nearSum = 0, farSum = 0;
    for (int k = 0; k < 25; ++k) nearSum += r.b[k] / 32768.0, farSum += r.a[k] / 32768.0;
    const bool onLeft = s == 0 || s == 4 || s == 6;
    left += 2.8 * level[s] * (onLeft || s == 2 ? nearSum : farSum);
    right += 2.8 * level[s] * (onLeft ? farSum : nearSum);
  }
  left *= 1.1875;
  right *= 1.1875;
  EXPECT_NEAR(y[2 * (480 * 39 + 10)], left, 1e-4f);
  EXPECT_NEAR(y[2 * (480 * 39 + 10) + 1], right, 1e-4f);
}

// More channels than the chains hold: the lock succeeds and the APO passes the
// audio through unchanged.
TEST(PlaybackChainsDll, MoreThanEightChannelsPassThrough) {
  for (ApoClass cls : {ApoClass::PlaybackEFX, ApoClass::PlaybackSFX}) {
    SCOPED_TRACE(nvhost::Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
    ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(10, 48000), Format::Float(10, 48000), 480)));
    std::vector<float> x(10 * 480);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.001f * static_cast<float>(i % 97);
    Block b = apo.Process(x);
    EXPECT_EQ(b.frames, 480u);
    EXPECT_TRUE(b.guardIntact);
    EXPECT_EQ(b.out, x);
  }
}

// The stream chain at a bridged rate with in != out: every block is complete.
TEST(PlaybackChainsDll, StreamChainServesEveryBlock) {
  for (UINT32 rate : {96000u, 44100u}) {
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::PlaybackSFX), S_OK);
    apo.SetFxValue(PKEY_RENDER_GLINTRA_ENABLE, 1);
    apo.SetFxValue(PKEY_RENDER_VIRTUALBASS_ENABLE, 1);
    ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
    ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(6, rate), Format::Float(2, rate), 961)));
    std::vector<float> x(6 * 961, 0.1f);
    for (UINT32 n : {961u, 960u, 1u, 17u}) {
      Block b = apo.Process(x.data(), n);
      EXPECT_EQ(b.frames, n);
      EXPECT_EQ(b.unwritten, 0u);
      EXPECT_TRUE(b.guardIntact);
      for (float s : b.out) ASSERT_TRUE(std::isfinite(s));
    }
  }
}
