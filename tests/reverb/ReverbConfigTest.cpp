// I3DL2 reverb configuration: decay times, reflection delays, level laws,
// channel layouts, switches, presets and restarts.
#include "reverb/ReverbConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ReverbMeasure.h"

namespace {

using nvrev::Bank;

// Stereo at 48 kHz with only the early reflections sounding: the room filter
// at Room and RoomHF, Reflections 0 dB, reflections delay as given.
void EarlyOnly(CReverbConfig& r, INT32 room, INT32 roomHF, float reflectionsDelay = 0.0f) {
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(r.SetFormat(&f), 0);
  r.SetRoom(room);
  r.SetRoomHF(roomHF);
  r.SetReflections(0);
  r.SetReflectionsDelay(reflectionsDelay);
  r.SetDryEnable(0);
  r.SetLateEnable(0);
}

// Runs `total` samples through r in blocks of `block`; input channel c gets
// src(c, i). Returns every output channel.
template <class Src>
std::vector<std::vector<float>> RunBlocks(CReverbConfig& r, int channels, int total, int block, Src src) {
  std::vector<std::vector<float>> out(channels, std::vector<float>(static_cast<std::size_t>(total)));
  Bank b(channels, block);
  for (int pos = 0; pos < total; pos += block) {
    const int n = std::min(block, total - pos);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < n; ++i) b.data[c][i] = src(c, pos + i);
    EXPECT_EQ(r.ProcessMultiInPlace(b.p(), n), n);
    for (int c = 0; c < channels; ++c) std::copy(b.data[c].begin(), b.data[c].begin() + n, out[c].begin() + pos);
  }
  return out;
}

auto Impulse(int channel) {
  return [channel](int c, int i) { return (c == channel || channel < 0) && i == 0 ? 1.0f : 0.0f; };
}

float Noise(int c, int i) {
  std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u + static_cast<std::uint32_t>(c) * 40503u + 12345u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xFFFF) / 32768.0f - 1.0f;
}

}  // namespace

TEST(ReverbConfig, PresetRowsAndPerInstanceEdits) {
  const I3DL2ListenerParams* rows = CReverbConfig::StandardRows();
  const I3DL2ListenerParams& hall = rows[8];
  EXPECT_EQ(hall.Room, -1000);
  EXPECT_EQ(hall.RoomHF, -500);
  EXPECT_FLOAT_EQ(hall.DecayTime, 3.92f);
  EXPECT_EQ(hall.Reflections, -1230);
  EXPECT_EQ(hall.Reverb, -2);
  EXPECT_FLOAT_EQ(hall.ReverbDelay, 0.029f);
  for (int r = 1; r < 24; ++r) {
    EXPECT_EQ(rows[r].Room, -1000);
    EXPECT_EQ(rows[r].RoomRolloffFactor, 0.0f);
    EXPECT_EQ(rows[r].HFReference, 5000.0f);
  }

  CReverbConfig a, b;
  EXPECT_EQ(a.GetEnvironment(), 7u);
  a.SetEnvironment(8);
  a.SetDecayTime(1.0f);
  a.SetEnvironment(2);
  EXPECT_FLOAT_EQ(a.GetListener().DecayTime, rows[2].DecayTime);
  a.SetEnvironment(8);
  EXPECT_FLOAT_EQ(a.GetListener().DecayTime, 1.0f);
  b.SetEnvironment(8);
  EXPECT_FLOAT_EQ(b.GetListener().DecayTime, 3.92f);
  // Rows past the table are ignored.
  a.SetEnvironment(24);
  a.SetEnvironment(0xFFFFFFFFu);
  EXPECT_EQ(a.GetEnvironment(), 8u);
}

TEST(ReverbConfig, UpdateRecomputesOnlyWhatIsMarked) {
  CReverbConfig r;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(r.SetFormat(&f), 0);
  EXPECT_EQ(r.Update(), 1);
  EXPECT_EQ(r.Update(), 0);
  r.SetRoomRolloffFactor(3.0f);
  EXPECT_EQ(r.Update(), 0);
  r.SetReflections(-1000);
  EXPECT_EQ(r.Update(), 1);
  EXPECT_NEAR(r.GetReflectionGain(), std::pow(10.0, -0.5), 1e-6);
  r.SetReverb(600);
  EXPECT_EQ(r.Prepare(), 1);
  EXPECT_NEAR(r.GetReverbNetGain(), std::pow(10.0, 0.3), 1e-6);

  // Delays: reflections at trunc(Fs x ReflectionsDelay); the late taps after both delays.
  r.SetReflectionsDelay(0.02f);
  r.SetReverbDelay(0.04f);
  r.Update();
  EXPECT_EQ(r.GetReflectionDelay(), 960);
  const INT32 late = static_cast<INT32>((0.04f + 0.02f) * 48000.0f);
  const INT32 offsets[4] = {0, 110, 320, 400};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r.GetLateTaps()[k], late + 128 + offsets[k]);
  EXPECT_EQ(r.GetReverbDelay(), std::max(0, late - r.GetNet()->GetMinDelay()));
  // Delays shorter than the network's shortest line: no extra late delay.
  r.SetReflectionsDelay(0.0f);
  r.SetReverbDelay(0.001f);
  r.Update();
  EXPECT_EQ(r.GetReverbDelay(), 0);
}

TEST(ReverbConfig, DecayTimesOfPresetsAt500Hz) {
  struct Case {
    UINT32 row;
    int rate;
  } cases[] = {{1, 48000}, {3, 48000}, {8, 48000}, {15, 44100}, {4, 16000}};
  for (const Case& c : cases) {
    CReverbConfig r;
    const WAVEFORMATEXTENSIBLE f = FloatFormat(2, c.rate);
    ASSERT_EQ(r.SetFormat(&f), 0);
    r.SetEnvironment(c.row);
    r.SetDryEnable(0);
    r.SetEarlyEnable(0);
    const float t60 = r.GetListener().DecayTime;
    const int total = static_cast<int>((0.8 * t60 + 0.3) * c.rate);
    auto out = RunBlocks(r, 2, total, 512, Impulse(0));
    const double measured = nvrev::DecayTimeAt(out[0], 500.0, c.rate);
    EXPECT_NEAR(measured, t60, 0.1 * t60) << "row " << c.row << " at " << c.rate;
  }
}

TEST(ReverbConfig, EarlyReflectionsArriveAtTheirDelays) {
  // Stereo, dry and late paths off, flat room: an impulse on the left returns as
  // the six left reflections, each twice its tap gain times half the impulse.
  for (float reflDelay : {0.0f, 0.02f}) {
    CReverbConfig r;
    EarlyOnly(r, 0, 0, reflDelay);
    auto out = RunBlocks(r, 2, 4096, 128, Impulse(0));
    const int d0 = static_cast<int>(48000.0f * reflDelay);
    const int lags[6] = {64, 136, 256, 342, 433, 524};
    const float gains[6] = {1.0f, 0.92174f, 0.79130f, 0.69783f, 0.59891f, 0.5f};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(out[0][d0 + lags[k]], gains[k], 1e-4) << "tap " << k;
    EXPECT_EQ(nvrev::Energy(out[0].data(), d0 + 64), 0.0) << "nothing before the first reflection";
    EXPECT_NEAR(out[1][d0 + 240 - 128], 1.0f, 1e-4) << "right side: its own first reflection";
  }
}

TEST(ReverbConfig, LevelLawsOfRoomAndReflections) {
  // The first reflection's amplitude follows 10^((Room + Reflections) / 2000).
  struct Case {
    INT32 room, reflections;
  } cases[] = {{0, 0}, {-1000, 0}, {0, -1000}, {-600, 400}, {-2000, 1000}};
  for (const Case& c : cases) {
    CReverbConfig r;
    EarlyOnly(r, c.room, 0);
    r.SetReflections(c.reflections);
    auto out = RunBlocks(r, 2, 1024, 128, Impulse(-1));  // both inputs: send = 1
    const double expect = 2.0 * std::pow(10.0, (c.room + c.reflections) / 2000.0);
    EXPECT_NEAR(out[0][64], expect, 1e-4 * expect) << c.room << " " << c.reflections;
  }
  // RoomHF shelves the high band: 20 kHz loses about 20 dB, 100 Hz keeps its level.
  auto level = [](INT32 roomHF, double freq) {
    CReverbConfig r;
    EarlyOnly(r, 0, roomHF);
    auto out = RunBlocks(r, 2, 48000, 480, [freq](int, int i) { return static_cast<float>(std::sin(2 * M_PI * freq * i / 48000.0)); });
    return nvrev::Energy(out[0].data() + 24000, 24000);
  };
  EXPECT_NEAR(level(-2000, 100.0) / level(0, 100.0), 1.0, 0.05);
  EXPECT_LT(level(-2000, 20000.0) / level(0, 20000.0), 0.05);
}

TEST(ReverbConfig, SwitchesOnStereo) {
  auto run = [](UINT32 dry, UINT32 wet) {
    CReverbConfig r;
    const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
    r.SetFormat(&f);
    r.SetEnvironment(8);
    r.SetDryEnable(dry);
    r.SetWetEnable(wet);
    return RunBlocks(r, 2, 4096, 256, Noise);
  };
  auto dryOnly = run(1, 0);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(dryOnly[c][i], Noise(c, i));
  auto none = run(0, 0);
  EXPECT_EQ(nvrev::Energy(none[0].data(), 4096) + nvrev::Energy(none[1].data(), 4096), 0.0);
  auto wetOnly = run(0, 1);
  EXPECT_GT(nvrev::Energy(wetOnly[0].data(), 4096), 0.0);
}

TEST(ReverbConfig, EveryDryChannelKeepsUnityInEveryLayout) {
  // With the silent row the reverb adds nothing audible: every layout returns its input.
  for (int channels = 1; channels <= 8; ++channels) {
    CReverbConfig r;
    const WAVEFORMATEXTENSIBLE f = FloatFormat(channels, 48000);
    ASSERT_EQ(r.SetFormat(&f), 0);
    r.SetEnvironment(0);
    auto out = RunBlocks(r, channels, 2048, 256, Noise);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < 2048; ++i) ASSERT_NEAR(out[c][i], Noise(c, i), 1e-4) << channels << " ch, channel " << c;
  }
}

TEST(ReverbConfig, RoomLandsOnTheCornersAndSparesTheRest) {
  // With a hall: channels 0, 1 (and 4, 5 for 4-, 6- and 8-channel layouts,
  // 2, 3 for four channels) carry reverb; centre, LFE and sides pass unchanged;
  // counts without a layout pass through.
  const int total = 8192;
  for (int channels : {1, 2, 3, 4, 5, 6, 7, 8}) {
    CReverbConfig r;
    const WAVEFORMATEXTENSIBLE f = FloatFormat(channels, 48000);
    ASSERT_EQ(r.SetFormat(&f), 0);
    r.SetEnvironment(8);
    // Input on channel 0 only, so everything elsewhere is reverb (or nothing).
    auto out = RunBlocks(r, channels, total, 512, [](int c, int i) { return c == 0 ? Noise(0, i) : 0.0f; });
    const bool layout = channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8;
    for (int c = 0; c < channels; ++c) {
      bool reverb = layout && (c < 2 || (channels == 4) || ((channels >= 6) && (c == 4 || c == 5)));
      if (channels == 1) reverb = true;
      if (c == 0) {
        double diff = 0;
        for (int i = 0; i < total; ++i) diff += std::fabs(out[0][i] - Noise(0, i));
        if (layout) {
          EXPECT_GT(diff, 1.0) << channels << " ch";
        } else {
          EXPECT_EQ(diff, 0.0) << channels << " ch";
        }
      } else if (reverb) {
        EXPECT_GT(nvrev::Energy(out[c].data(), total), 1e-3) << channels << " ch, channel " << c;
      } else {
        EXPECT_EQ(nvrev::Energy(out[c].data(), total), 0.0) << channels << " ch, channel " << c;
      }
    }
  }
}

TEST(ReverbConfig, LatencyAndBlockSizeInvariance) {
  // Blocks that are multiples of 128 frames add no delay; other blocks add 127.
  auto run = [](int block) {
    CReverbConfig r;
    const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
    r.SetFormat(&f);
    r.SetEnvironment(8);
    return RunBlocks(r, 2, 48000, block, Noise);
  };
  auto ref = run(128);
  auto b512 = run(512);
  auto b480 = run(480);
  for (int i = 0; i < 48000; ++i) ASSERT_EQ(b512[0][i], ref[0][i]);
  for (int i = 0; i < 127; ++i) ASSERT_EQ(b480[1][i], 0.0f);
  for (int i = 127; i < 48000; ++i) ASSERT_NEAR(b480[1][i], ref[1][i - 127], 1e-5) << i;
}

TEST(ReverbConfig, RestartAtTheSameRateClearsTailKeepsSettings) {
  CReverbConfig r;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(r.SetFormat(&f), 0);
  r.SetEnvironment(8);
  r.SetDecayTime(2.0f);
  r.SetDryEnable(0);
  RunBlocks(r, 2, 9600, 480, Noise);
  ASSERT_EQ(r.SetFormat(r.GetOutputFormat()), 0);
  EXPECT_EQ(r.GetEnvironment(), 8u);
  EXPECT_FLOAT_EQ(r.GetListener().DecayTime, 2.0f);
  EXPECT_EQ(r.GetDryEnable(), 0u);
  auto tail = RunBlocks(r, 2, 9600, 480, [](int, int) { return 0.0f; });
  EXPECT_EQ(nvrev::Energy(tail[0].data(), 9600) + nvrev::Energy(tail[1].data(), 9600), 0.0);
  // A new rate rebuilds the lines for it.
  const WAVEFORMATEXTENSIBLE f16 = FloatFormat(2, 16000);
  ASSERT_EQ(r.SetFormat(&f16), 0);
  r.Update();
  EXPECT_EQ(r.GetReflectionDelay(), static_cast<INT32>(16000.0f * r.GetListener().ReflectionsDelay));
}

TEST(ReverbConfig, RefusedFormatPassesThroughAndBadSettingsStayFinite) {
  CReverbConfig r;
  const WAVEFORMATEXTENSIBLE slow = FloatFormat(2, 4000);
  EXPECT_EQ(r.SetFormat(&slow), -1);
  EXPECT_EQ(r.SetFormat(nullptr), -1);
  auto out = RunBlocks(r, 2, 1024, 128, Noise);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[1][i], Noise(1, i));

  // Values far outside the listener ranges are used at the nearest limit.
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(r.SetFormat(&f), 0);
  r.SetDecayTime(-3.0f);
  r.SetDecayHFRatio(NAN);
  r.SetReflectionsDelay(50.0f);
  r.SetReverbDelay(1e9f);
  r.SetReverb(50000);
  r.SetReflections(50000);
  r.SetDensity(-400.0f);
  r.SetHFReference(0.0f);
  r.SetObstruction(5000, 7.0f);
  out = RunBlocks(r, 2, 48000, 480, Noise);
  for (int c = 0; c < 2; ++c)
    for (float v : out[c]) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f);
}

TEST(ReverbConfig, VariantTakesItsOwnRowsAndWetLevel) {
  // A configuration with its own table (shared between instances) and half wet level.
  static I3DL2ListenerParams shared[25];
  std::copy(CReverbConfig::StandardRows(), CReverbConfig::StandardRows() + 24, shared);
  shared[24] = {-2350, -300, 0.0f, 1.8f, 0.6f, 250, 0.05f, 500, 0.05f, 100.0f, 100.0f, 6000.0f};
  SReverbVariant v;
  v.pSharedRows = shared;
  v.nRows = 25;
  v.nInitialRow = 0;
  v.fWetLevel = 0.5f;
  CReverbConfig a(v), b(v);
  EXPECT_EQ(a.GetEnvironment(), 0u);
  a.SetEnvironment(24);
  b.SetEnvironment(24);
  a.SetRoom(-1000);
  EXPECT_EQ(b.GetListener().Room, -1000);

  // Half wet level: early part 6 dB below the standard one.
  auto early = [](CReverbConfig& r) {
    EarlyOnly(r, 0, 0);
    return RunBlocks(r, 2, 1024, 128, Impulse(-1))[0][64];
  };
  CReverbConfig standard;
  EXPECT_NEAR(early(a) / early(standard), 0.5, 1e-5);

  // Lines read at their full delay: the first left reflection lags 192 + 128 samples.
  v.bFullDelayLines = true;
  v.fWetLevel = 1.0f;
  CReverbConfig full(v);
  full.SetEnvironment(1);
  EarlyOnly(full, 0, 0);
  auto out = RunBlocks(full, 2, 1024, 128, Impulse(0));
  EXPECT_EQ(nvrev::Energy(out[0].data(), 320), 0.0);
  EXPECT_GT(std::fabs(out[0][320]), 0.0f);
}
