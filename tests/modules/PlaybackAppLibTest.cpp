// The wrappers of the playback algorithm apps: format and parameter rules, the
// hold and cross-fade after a pause, the enhancer at small and large calls, and
// the RMS limiter's level and input scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

using nvtest::ModulePtr;
using nvtest::Planar;

using Factory = HRESULT (*)(INVDSP**);

ModulePtr Make(Factory f) {
  ModulePtr m;
  // ModulePtr overloads &, so the factory writes straight into the raw pointer that the holder
  // later releases. The check is an EXPECT because gtest's ASSERT macros need a function returning
  // void.
  EXPECT_EQ(f(&m), S_OK);
  return m;
}

// The size argument is part of what the modules check: the table below has byte settings refused
// when sent as 4 bytes, and the window time refused when sent as 1.
HRESULT SetByte(INVDSP* m, BYTE id, BYTE v) { return m->SetParameter(id, 1, &v); }
HRESULT SetDword(INVDSP* m, BYTE id, UINT32 v) { return m->SetParameter(id, 4, &v); }

// The seed carries over between calls, so successive blocks differ yet every run repeats. The top
// 24 bits less 2^23 give -2^23 to 2^23 - 1, and the division maps that to -0.5 up to just below
// 0.5. From seed 1 the state becomes 1015568748, its top bits 3967065, and the first sample about
// -0.2635.
void FillNoise(Planar& b, UINT32 channels, UINT32 frames, unsigned* seed) {
  for (UINT32 c = 0; c < channels; ++c)
    for (UINT32 i = 0; i < frames; ++i) {
      *seed = *seed * 1664525u + 1013904223u;
      b[c][i] = static_cast<float>(static_cast<int>(*seed >> 8) - (1 << 23)) / static_cast<float>(1 << 24);
    }
}

TEST(PlaybackAppLib, FormatsParametersAndUseBeforeInit) {
  struct Refused {
    Factory factory;
    BYTE id, size;
    UINT32 value;
  };
  // A row breaks one rule: a value out of range (level 101), a wrong size (level 50 in 4 bytes) or
  // another module's id (a Glintra level sent to the adaptive volume).
  const Refused refused[] = {
      {CreateAdaptiveVolumeLib, NVParamId_AdaptiveVolume_Level, 1, 101},
      {CreateAdaptiveVolumeLib, NVParamId_AdaptiveVolume_Flag, 1, 2},
      {CreateAdaptiveVolumeLib, NVParamId_AdaptiveVolume_Level, 4, 50},
      {CreateAdaptiveVolumeLib, NVParamId_Glintra_Level, 1, 5},
      {CreateGlintraLib, NVParamId_Glintra_Level, 1, 11},
      {CreateGlintraLib, NVParamId_Glintra_Level, 4, 5},
      {CreateGlintraLib, NVParamId_AdaptiveVolume_Level, 1, 5},
      {CreateOstrelLib, NVParamId_Ostrel_Level, 1, 11},
      {CreateOstrelLib, NVParamId_Ostrel_NrLevel, 1, 21},
      {CreateOstrelLib, NVParamId_Ostrel_Level, 4, 5},
      {CreateOstrelLib, NVParamId_Glintra_Level, 1, 5},
      {CreateVrmsLimiterLib, NVParamId_Vrms_Level, 1, 101},
      {CreateVrmsLimiterLib, NVParamId_Vrms_Level, 4, 50},
      {CreateVrmsLimiterLib, NVParamId_Vrms_WindowTime, 4, 40},
      {CreateVrmsLimiterLib, NVParamId_Vrms_WindowTime, 4, 250},
      {CreateVrmsLimiterLib, NVParamId_Vrms_WindowTime, 1, 100},
      {CreateVrmsLimiterLib, NVParamId_Vrms_ReleaseTime, 4, 900},
      {CreateVrmsLimiterLib, NVParamId_Vrms_ReleaseTime, 4, 9000},
      {CreateVrmsLimiterLib, NVParamId_Vrms_Scale, 1, 101},
      {CreateVrmsLimiterLib, NVParamId_Glintra_Level, 1, 5},
  };
  for (const Refused& r : refused) {
    ModulePtr m = Make(r.factory);
    BYTE value[4];
    // All four bytes are copied whatever the row's size; on a little-endian machine a 1-byte row
    // then finds its value in value[0].
    std::memcpy(value, &r.value, 4);
    // The same refusal is expected before and after Init, so validation must not depend on a
    // running app.
    EXPECT_EQ(m->SetParameter(r.id, r.size, value), E_INVALIDARG) << "before Init, id " << int(r.id);
    ASSERT_EQ(nvtest::InitModule(m.get(), 2, 48000, 480), S_OK);
    EXPECT_EQ(m->SetParameter(r.id, r.size, value), E_INVALIDARG) << "id " << int(r.id) << " value " << r.value;
  }
  for (Factory f : {CreateAdaptiveVolumeLib, CreateGlintraLib, CreateOstrelLib, CreateVrmsLimiterLib}) {
    ModulePtr m = Make(f);
    Planar b(2, 480);
    EXPECT_EQ(m->Process(b.p(), b.p(), 480, 0, nullptr), E_UNEXPECTED);
    // The Glintra id goes to all four modules, three of which do not own it. E_POINTER from each
    // shows that the null test comes before the id test.
    EXPECT_EQ(m->SetParameter(NVParamId_Glintra_Level, 1, nullptr), E_POINTER);
    EXPECT_EQ(nvtest::InitModule(m.get(), 9, 48000, 480), E_INVALIDARG);
    EXPECT_EQ(nvtest::InitModule(m.get(), 2, 32000, 480), E_INVALIDARG);
    EXPECT_EQ(nvtest::InitModule(m.get(), 2, 48000, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(nullptr, nullptr, 480, 0), E_POINTER);
    EXPECT_EQ(m->Process(b.p(), b.p(), 480, 0, nullptr), E_UNEXPECTED) << "refused Inits leave no app";
    // The same instance is initialised three times in a row after its refusals. The last format,
    // eight channels and 1024 frames, sets the buffer size needed below.
    for (UINT32 ch : {1u, 6u, 8u}) EXPECT_EQ(nvtest::InitModule(m.get(), static_cast<WORD>(ch), 44100, 1024), S_OK);
    Planar b8(8, 1024);
    EXPECT_EQ(m->Process(b8.p(), b8.p(), 1024, 0, nullptr), S_OK);
  }
  ModulePtr av = Make(CreateAdaptiveVolumeLib);
  ASSERT_EQ(nvtest::InitModule(av.get(), 2, 48000, 480), S_OK);
  // The accepted ends of the ranges, next to the refused values above: 100 against 101, flag 1
  // against 2, and below, Glintra 10 against 11.
  EXPECT_EQ(SetByte(av.get(), NVParamId_AdaptiveVolume_Level, 100), S_OK);
  EXPECT_EQ(SetByte(av.get(), NVParamId_AdaptiveVolume_Flag, 1), S_OK);
  ModulePtr gl = Make(CreateGlintraLib);
  ASSERT_EQ(nvtest::InitModule(gl.get(), 2, 48000, 480), S_OK);
  EXPECT_EQ(SetByte(gl.get(), NVParamId_Glintra_Level, 0), S_OK);
  EXPECT_EQ(SetByte(gl.get(), NVParamId_Glintra_Level, 10), S_OK);
}

// After a pause (and at a stream's first call) the input passes unprocessed for
// the hold, then one block cross-fades to the processed output.
TEST(PlaybackAppLib, PauseHoldsTheUnprocessedInputThenCrossFades) {
  struct Case {
    Factory factory;
    int holdBlocks;
  };
  // Speech clarity holds 512 samples: two calls of 480.
  for (Case k : {Case{CreateGlintraLib, 2}, Case{CreateAdaptiveVolumeLib, 4}, Case{CreateOstrelLib, 2}}) {
    ModulePtr m = Make(k.factory);
    ASSERT_EQ(nvtest::InitModule(m.get(), 2, 48000, 480), S_OK);
    if (k.factory == CreateGlintraLib) SetByte(m.get(), NVParamId_Glintra_Level, 10);
    Planar b(2, 480), scratch(2, 480), in(2, 480);
    unsigned seed = 1;
    // 0 dry, 1 cross-fade (first sample dry, last processed), 2 processed.
    auto run = [&](UINT32 t) {
      // Process works in place, so the input has to be kept first. Only the samples of the copy
      // are read: the assignment also copies b's pointer array, so in.p() would lead to b's
      // channels.
      FillNoise(b, 2, 480, &seed);
      in = b;
      EXPECT_EQ(m->Process(b.p(), b.p(), 480, t, scratch.p()), S_OK);
      // Exact equality is meant: a held block must be the input bit for bit, not merely close to
      // it.
      if (b[0] == in[0] && b[1] == in[1]) return 0;
      return b[0][0] == in[0][0] && b[1][0] == in[1][0] ? 1 : 2;
    };
    // Returns the time of its last call so that the caller can go on from there. With two hold
    // blocks from 1000, the calls at 1000 and 1010 are dry, 1020 cross-fades, and 1030 is
    // processed and returned.
    auto expectHold = [&](UINT32 t) {
      for (int i = 0; i < k.holdBlocks; ++i) EXPECT_EQ(run(t + 10 * i), 0) << "hold block " << i;
      EXPECT_EQ(run(t + 10 * k.holdBlocks), 1) << "cross-fade block";
      EXPECT_EQ(run(t + 10 * (k.holdBlocks + 1)), 2);
      return t + 10 * (k.holdBlocks + 1);
    };
    UINT32 t = expectHold(1000);  // the first call of the stream
    // Gaps count from the previous call. With two hold blocks the stamps are 1030, 1130 and 1220,
    // all without a pause; the next, 1330, comes 110 ms later and starts a new hold.
    EXPECT_EQ(run(t += 100), 2) << "100 ms later is no pause";
    EXPECT_EQ(run(t += 90), 2) << "90 ms later is no pause";
    expectHold(t + 110);
  }
}

TEST(PlaybackAppLib, WithoutScratchTheAppOutputIsUsedThroughout) {
  ModulePtr m = Make(CreateGlintraLib);
  ASSERT_EQ(nvtest::InitModule(m.get(), 2, 48000, 480), S_OK);
  Planar b(2, 480);
  unsigned seed = 3;
  FillNoise(b, 2, 480, &seed);
  const std::vector<float> in = b[0];
  // This is a stream's first call, which would be held dry if a scratch buffer were given; with
  // null the output must differ from the input already.
  EXPECT_EQ(m->Process(b.p(), b.p(), 480, 5000, nullptr), S_OK);
  EXPECT_NE(b[0], in) << "the framing delay shows at once";
}

// The enhancer's frame is the call size up to 1024: calls of 2048 frames are
// processed (in two frames), with the same treble lift and harmonics as 480.
TEST(GlintraLib, SameEnhancementAtSmallAndLargeCalls) {
  constexpr double fs = 48000;
  struct Run {
    UINT32 block;
    // Frame length plus 128 samples: 608 for calls of 480, and 1152 for calls of 2048, whose frame
    // stops at 1024.
    size_t delay;
  };
  double lift[2], harmonic[2];
  int k = 0;
  for (Run r : {Run{480, 480 + 128}, Run{2048, 1024 + 128}}) {
    ModulePtr m = Make(CreateGlintraLib);
    ASSERT_EQ(nvtest::InitModule(m.get(), 2, 48000, r.block), S_OK);
    // Rounds up to at least one second: 101 blocks of 480 or 24 of 2048. The second halves, 24240
    // and 24576 samples, hold whole cycles of the 5, 10 and 16 kHz tones, so the strong 5 kHz tone
    // does not leak into the 10 kHz reading.
    const UINT32 blocks = static_cast<UINT32>(fs / r.block) + 1;
    std::vector<float> y = nvtest::RunTone(m.get(), 2, fs, 16000, 0.1, r.block, blocks);
    lift[k] = nvtest::Db(nvtest::AmplitudeAt(y, 16000, fs, y.size() / 2, y.size()) / 0.1);
    y = nvtest::RunTone(m.get(), 2, fs, 5000, 0.3, r.block, blocks);
    harmonic[k] = nvtest::Db(nvtest::AmplitudeAt(y, 10000, fs, y.size() / 2, y.size()) / 0.3);
    // Level 0: the input delayed by the frame and the filter paths.
    ASSERT_EQ(SetByte(m.get(), NVParamId_Glintra_Level, 0), S_OK);
    Planar b(2, r.block);
    std::vector<float> out;
    // A silent block keeps the impulse apart from the tone's tail, and three blocks are enough to
    // catch it: it is expected at 480 + 5 + 608 = 1093 of 1440 samples, or 2048 + 5 + 1152 = 3205
    // of 6144.
    for (UINT32 i = 0; i < 3; ++i) {
      for (UINT32 c = 0; c < 2; ++c) std::fill(b[c].begin(), b[c].end(), 0.0f);
      if (i == 1) b[0][5] = b[1][5] = 1.0f;
      m->Process(b.p(), b.p(), r.block, 0, nullptr);
      out.insert(out.end(), b[0].begin(), b[0].end());
    }
    EXPECT_NEAR(out[r.block + 5 + r.delay], 1.0f, 1e-5f) << r.block;
    ++k;
  }
  EXPECT_GT(lift[0], 6.0) << "level 7 lifts 16 kHz";
  EXPECT_NEAR(lift[0], lift[1], 0.2);
  EXPECT_GT(harmonic[0], -40.0) << "the second harmonic is there";
  EXPECT_NEAR(harmonic[0], harmonic[1], 0.3);
}

// RMS of x[from..to).
double Rms(const std::vector<float>& x, size_t from, size_t to) {
  // The sum is kept in double for long runs. The range must not be empty, since its length is the
  // divisor.
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return std::sqrt(e / static_cast<double>(to - from));
}

TEST(VrmsLimiterLib, HoldsItsLevelOnALoudToneAfterTheInputScale) {
  constexpr double fs = 48000;
  struct Case {
    // Applied in the order listed, which matters: the last two cases hold the same settings in
    // opposite order and expect different results.
    std::vector<std::pair<BYTE, BYTE>> settings;
    double amplitude, rms;
  };
  // The level takes in the scale in force when it is set. At scale 50 the 1.7 tone has an RMS of
  // 0.601. Scale first makes level 100 mean 0.5, so the tone is limited; level first fixes 0.91,
  // and the tone stays below it.
  const Case cases[] = {
      {{{NVParamId_Vrms_Level, 50}}, 1.0, 0.455},          // level 50 x 0.91 / 100
      {{}, 1.0, 0.91 * std::sqrt(0.5)},                   // 0.7 is above 0.91 x 0.707: unlimited
      {{{NVParamId_Vrms_Scale, 50}, {NVParamId_Vrms_Level, 100}}, 1.7, 0.5},
      {{{NVParamId_Vrms_Level, 100}, {NVParamId_Vrms_Scale, 50}}, 1.7, 0.5 * 1.7 * std::sqrt(0.5)},
  };
  for (const Case& c : cases) {
    ModulePtr m = Make(CreateVrmsLimiterLib);
    ASSERT_EQ(nvtest::InitModule(m.get(), 2, 48000, 480), S_OK);
    for (auto [id, v] : c.settings) ASSERT_EQ(SetByte(m.get(), id, v), S_OK);
    // 100 blocks of 480 make one second, read from channel 1. Measuring from sample 9600 skips the
    // first two windows of 4800.
    const std::vector<float> y = nvtest::RunTone(m.get(), 2, fs, 1000, c.amplitude, 480, 100, 1);
    // Windows of 100 ms: the third and later hold the level.
    EXPECT_NEAR(Rms(y, 9600, y.size()), c.rms, 0.002) << c.amplitude << " " << c.rms;
  }
  ModulePtr m = Make(CreateVrmsLimiterLib);
  ASSERT_EQ(nvtest::InitModule(m.get(), 2, 48000, 480), S_OK);
  // Both values are accepted ends of their ranges: the table above has 40 refused as a window time
  // and 9000 as a release time.
  EXPECT_EQ(SetDword(m.get(), NVParamId_Vrms_WindowTime, 50), S_OK);
  EXPECT_EQ(SetDword(m.get(), NVParamId_Vrms_ReleaseTime, 8000), S_OK);
}

}  // namespace
