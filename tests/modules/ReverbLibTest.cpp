// Reverb module: format checks, presets and levels, the microphone echo,
// layouts, latency, and the restart after a pause without allocation.
#include "modules/ReverbLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../platform/CountingAllocator.h"
#include "../reverb/ReverbMeasure.h"
#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "modules/ReverbPresetBank.h"

namespace {

using nvtest::Planar;

// Hashes channel and frame index into a repeatable value, so a test can call it again for the
// expected sample instead of keeping a copy of the input. The low 16 bits divided by 65536, less
// 0.5, give the range -0.5 up to just below 0.5. Each value is exact in a float, which permits the
// bit-for-bit comparisons below.
float Noise(UINT32 c, std::size_t i) {
  std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u + c * 40503u + 977u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xFFFF) / 65536.0f - 0.5f;
}

struct Module {
  // Takes one reference that the destructor gives back, so the object is also released when a
  // failed ASSERT leaves the test early.
  Module() {
    p = new CReverbLib();
    p->AddRef();
  }
  ~Module() { p->Release(); }
  HRESULT Init(WORD ch, DWORD rate, UINT32 maxFrames, UINT32 option) {
    WAVEFORMATEX f = nvtest::FloatFormat(ch, rate);
    return p->Init(&f, &f, maxFrames, option);
  }
  HRESULT Preset(BYTE family, BYTE row) {
    // The payload is two bytes in this order: family first, then row.
    const BYTE v[2] = {family, row};
    return p->SetParameter(NVParamId_Reverb_Preset, 2, v);
  }
  HRESULT Level(INT32 db) { return p->SetParameter(NVParamId_Reverb_Level, 4, &db); }
  CReverbLib* p;
};

// Runs `total` frames in blocks; channel c gets src(c, i); returns every output.
template <class Src>
std::vector<std::vector<float>> RunBlocks(CReverbLib* m, UINT32 channels, std::size_t total, UINT32 block, Src src,
                                    bool withScratch = false, UINT32 startMs = 0) {
  std::vector<std::vector<float>> out(channels, std::vector<float>(total));
  // One buffer serves as both input and output, so these runs also exercise in-place processing.
  Planar buf(channels, block), scratch(channels, block);
  UINT32 t = startMs;
  for (std::size_t pos = 0; pos < total; pos += block) {
    // The last block is shorter when total is not a multiple of block: 9600 frames in blocks of
    // 512 end with 384.
    const UINT32 n = static_cast<UINT32>(std::min<std::size_t>(block, total - pos));
    for (UINT32 c = 0; c < channels; ++c)
      for (UINT32 i = 0; i < n; ++i) buf[c][i] = src(c, pos + i);
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion cannot be used in a function
    // that returns a value.
    EXPECT_EQ(m->Process(buf.p(), buf.p(), n, t, withScratch ? scratch.p() : nullptr), S_OK);
    // The clock counts whole milliseconds at 48 kHz: 480 frames advance it by 10, and 512 frames
    // also by 10 because the division drops the fraction.
    t += n * 1000 / 48000;
    for (UINT32 c = 0; c < channels; ++c) std::copy(buf[c].begin(), buf[c].begin() + n, out[c].begin() + pos);
  }
  return out;
}

}  // namespace

TEST(ReverbLib, FactoryAndFormatChecks) {
  INVDSP* made = nullptr;
  ASSERT_EQ(CreateReverbLib(&made), S_OK);
  ASSERT_NE(made, nullptr);
  made->Release();

  Module m;
  EXPECT_EQ(m.p->Init(nullptr, nullptr, 480, 1), E_POINTER);
  EXPECT_EQ(m.Init(2, 48000, 0, 1), E_INVALIDARG);
  EXPECT_EQ(m.Init(9, 48000, 480, 1), E_INVALIDARG);
  EXPECT_EQ(m.Init(2, 4000, 480, 1), E_INVALIDARG);
  WAVEFORMATEX a = nvtest::FloatFormat(2, 48000), b = nvtest::FloatFormat(1, 48000);
  EXPECT_EQ(m.p->Init(&a, &b, 480, 1), E_INVALIDARG);
  // The channel counts agree again, so only the differing rate is left to refuse.
  b = nvtest::FloatFormat(2, 44100);
  EXPECT_EQ(m.p->Init(&a, &b, 480, 1), E_INVALIDARG);
  a.wBitsPerSample = 16;
  // The same format goes in on both sides, so the refusal cannot come from a mismatch between
  // them.
  EXPECT_EQ(m.p->Init(&a, &a, 480, 1), E_INVALIDARG);
}

TEST(ReverbLib, ProcessWithoutAGoodInitLeavesTheAudio) {
  Module m;
  Planar buf(2, 480);
  buf[0][7] = 0.5f;
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, 0, nullptr), E_UNEXPECTED);
  EXPECT_EQ(buf[0][7], 0.5f);
  // A later Init that fails leaves nothing live.
  ASSERT_EQ(m.Init(2, 48000, 480, 1), S_OK);
  EXPECT_EQ(m.Init(2, 4000, 480, 1), E_INVALIDARG);
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, 0, nullptr), E_UNEXPECTED);
  EXPECT_EQ(buf[0][7], 0.5f);
}

TEST(ReverbLib, LevelConversion) {
  struct Case {
    INT32 db;
    // A level of 0 dB maps to 0.25, not 1. So -6 dB gives 0.25 * 10^(-6/20) = 0.1253 and 23 dB
    // gives 3.5313, the ceiling for all larger inputs. From -100 dB down the result must be
    // exactly zero, hence the zero tolerance.
    float expect, tol;
  } cases[] = {{0, 0.25f, 1e-5f},        {-6, 0.1253f, 5e-4f},   {-100, 0.0f, 0.0f},
               {-150, 0.0f, 0.0f},       {23, 3.5313f, 5e-4f},   {40, 3.5313f, 5e-4f},
               {100000, 3.5313f, 5e-4f}, {INT32_MIN, 0.0f, 0.0f}, {INT32_MAX, 3.5313f, 5e-4f}};
  for (const Case& c : cases) EXPECT_NEAR(CReverbLib::DecibelToLinear(c.db), c.expect, c.tol) << c.db;
  // -0.5 dB lies halfway between the -1 dB and 0 dB entries.
  const float half = CReverbLib::DecibelQ16ToLinear(-32768);
  // The argument has 16 fractional bits: -32768 / 65536 = -0.5. The expected value is the straight
  // mean of the two entries, about 0.2364. The true exponential would give about 0.2360, which the
  // 1e-4 tolerance tells apart.
  EXPECT_NEAR(half, 0.5f * (CReverbLib::DecibelToLinear(-1) + CReverbLib::DecibelToLinear(0)), 1e-4f);

  Module m;
  ASSERT_EQ(m.Init(1, 48000, 480, 0), S_OK);
  EXPECT_EQ(m.p->GetWetLevel(), 0.0f);
  EXPECT_EQ(m.Level(0), S_OK);
  const float zeroDb = CReverbLib::DecibelToLinear(0);
  EXPECT_EQ(m.p->GetWetLevel(), zeroDb);
  // A null value with the correct size is accepted and leaves the level alone; with a wrong size
  // it is refused.
  EXPECT_EQ(m.p->SetParameter(NVParamId_Reverb_Level, 4, nullptr), S_OK);
  EXPECT_EQ(m.p->GetWetLevel(), zeroDb);
  EXPECT_EQ(m.p->SetParameter(NVParamId_Reverb_Level, 2, nullptr), E_INVALIDARG);
  // Init resets the level.
  ASSERT_EQ(m.Init(1, 48000, 480, 0), S_OK);
  EXPECT_EQ(m.p->GetWetLevel(), 0.0f);
}

TEST(ReverbLib, PresetArguments) {
  Module m;
  ASSERT_EQ(m.Init(2, 48000, 480, 1), S_OK);
  // Each of these two calls has one index just past the end: rows stop at 27 and families at 2.
  EXPECT_EQ(m.Preset(1, 28), E_INVALIDARG);
  EXPECT_EQ(m.Preset(3, 5), E_INVALIDARG);
  EXPECT_EQ(m.p->SetParameter(NVParamId_Reverb_Preset, 2, nullptr), E_INVALIDARG);
  EXPECT_EQ(m.p->SetParameter(NVParamId_Reverb_Preset, 1, "\1"), E_INVALIDARG);
  EXPECT_EQ(m.p->SetParameter(NVParamId_Reverb_Level + 1, 4, "\0\0\0\0"), E_INVALIDARG);
  EXPECT_EQ(m.Preset(1, 8), S_OK);
  // This pointer is read again after the later Init, so the test also relies on the configuration
  // object staying in place.
  const CReverbConfig* cfg = m.p->Reverb().Config();
  EXPECT_FLOAT_EQ(cfg->GetListener().DecayTime, 4.5f);
  EXPECT_EQ(cfg->GetEnvironment(), 7u);
  // The same pair again is not reloaded.
  m.p->Reverb().SetDecayTime(1.0f);
  EXPECT_EQ(m.Preset(1, 8), S_OK);
  // The value set by hand acts as a marker: a reload would have brought back 4.5.
  EXPECT_FLOAT_EQ(cfg->GetListener().DecayTime, 1.0f);
  // The preset survives Init (reloaded into the reverb).
  ASSERT_EQ(m.Init(2, 44100, 480, 1), S_OK);
  EXPECT_FLOAT_EQ(cfg->GetListener().DecayTime, 4.5f);
}

TEST(ReverbLib, BankFamiliesScaleTheRooms) {
  // Row 0 is left out because it is the silent row, checked on its own at the end.
  for (int r = 1; r < kReverbRows; ++r) {
    const I3DL2ListenerParams &s = kReverbPresetBank[0][r], &m = kReverbPresetBank[1][r], &l = kReverbPresetBank[2][r];
    EXPECT_EQ(s.RoomHF, m.RoomHF);
    EXPECT_EQ(l.Diffusion, m.Diffusion);
    EXPECT_EQ(l.DecayHFRatio, m.DecayHFRatio);
    EXPECT_LT(s.DecayTime, m.DecayTime);
    // The large family lasts at least half as long again as the medium one, capped at 20 s: 4.5 s
    // needs at least 6.75 s, while 15 s would need 22.5 s and is held to 20 s.
    EXPECT_GE(l.DecayTime, std::min(20.0f, m.DecayTime * 1.5f)) << r;
    EXPECT_LE(l.DecayTime, 20.0f);
  }
  EXPECT_NEAR(kReverbPresetBank[2][27].DecayTime, 4.0f, 0.5f);
  EXPECT_EQ(kReverbPresetBank[2][1].Room, -500);
  for (int f = 0; f < kReverbFamilies; ++f) EXPECT_EQ(kReverbPresetBank[f][0].Reverb, -10000);
}

TEST(ReverbLib, MicrophoneEchoStartsDryAndDecaysAtBothRates) {
  for (DWORD rate : {16000u, 48000u}) {
    Module m;
    ASSERT_EQ(m.Init(1, rate, 480, 0), S_OK);
    ASSERT_EQ(m.Preset(2, 27), S_OK);
    // No level yet: the output is the input.
    auto dry = RunBlocks(m.p, 1, 4800, 480, Noise);
    for (std::size_t i = 0; i < 4800; ++i) ASSERT_EQ(dry[0][i], Noise(0, i));
    ASSERT_EQ(m.Level(0), S_OK);
    // An impulse after a quiet stretch: the decay of the echo at 500 Hz.
    ASSERT_EQ(m.Init(1, rate, 480, 0), S_OK);
    // Init cleared the level but kept the preset, so only the level is set again.
    ASSERT_EQ(m.Level(0), S_OK);
    const std::size_t total = static_cast<std::size_t>(3.6 * rate);
    auto out = RunBlocks(m.p, 1, total, 480, [](UINT32, std::size_t i) { return i == 0 ? 1.0f : 0.0f; });
    out[0][0] -= 1.0f;  // the dry impulse
    const double t60 = nvrev::DecayTimeAt(out[0], 500.0, rate);
    EXPECT_NEAR(t60, kReverbPresetBank[2][27].DecayTime, 0.1 * kReverbPresetBank[2][27].DecayTime) << rate;
  }
}

TEST(ReverbLib, RoomOnEveryLayoutKeepsDryChannels) {
  // The silent row returns each channel; counts without a room layout pass through.
  for (WORD ch = 1; ch <= 8; ++ch) {
    Module m;
    ASSERT_EQ(m.Init(ch, 48000, 512, 1), S_OK);
    // Calls of 512 frames are a multiple of 128 and add no delay, so output and input can be
    // compared at the same index.
    auto out = RunBlocks(m.p, ch, 4096, 512, Noise);
    for (UINT32 c = 0; c < ch; ++c)
      for (std::size_t i = 0; i < 4096; ++i) ASSERT_NEAR(out[c][i], Noise(c, i), 1e-4) << ch << " ch, channel " << c;
  }
}

TEST(ReverbLib, LatencyAt480And512FrameCalls) {
  for (UINT32 block : {480u, 512u}) {
    Module m;
    ASSERT_EQ(m.Init(2, 48000, block, 1), S_OK);
    ASSERT_EQ(m.Preset(0, 0), S_OK);
    auto out = RunBlocks(m.p, 2, 9600, block, [](UINT32, std::size_t i) { return i == 1000 ? 1.0f : 0.0f; });
    // Calls that are not a multiple of 128 frames cost 127 frames of delay. 480 % 128 = 96, so the
    // impulse at 1000 comes out at 1127; 512 % 128 = 0 leaves it at 1000.
    const std::size_t lag = block % 128 == 0 ? 0 : 127;
    EXPECT_NEAR(out[0][1000 + lag], 1.0f, 1e-4) << block;
    // A total energy of 1 shows that the impulse comes out once, with no echo beside it.
    EXPECT_NEAR(nvrev::Energy(out[0].data(), 9600), 1.0, 1e-4) << block;
  }
}

TEST(ReverbLib, PauseRestartHoldsDryThenFadesWithoutAllocating) {
  Module m;
  ASSERT_EQ(m.Init(2, 48000, 480, 1), S_OK);
  ASSERT_EQ(m.Preset(1, 8), S_OK);
  // Both buffers are allocated before the count starts, so that they do not add to it.
  Planar buf(2, 480), scratch(2, 480);
  auto fill = [&](std::size_t pos) {
    for (UINT32 c = 0; c < 2; ++c)
      for (UINT32 i = 0; i < 480; ++i) buf[c][i] = Noise(c, pos + i);
  };
  const long before = nvtest::NewCalls();
  {
    nvtest::CountingScope counting;
    // The first call of a stream counts as a resume: the reverb restarts in place.
    fill(0);
    EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, 5000, scratch.p()), S_OK);
    for (UINT32 i = 0; i < 480; ++i) EXPECT_EQ(buf[0][i], Noise(0, i)) << "held dry";
    fill(480);
    EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, 5010, scratch.p()), S_OK);
    EXPECT_EQ(buf[1][0], Noise(1, 480)) << "the fade starts dry";
    UINT32 t = 5020;
    // Each call of 480 frames moves the clock by 10 ms, so the stream looks continuous and no
    // restart is due.
    for (int k = 2; k < 40; ++k, t += 10) {
      fill(static_cast<std::size_t>(k) * 480);
      EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, t, scratch.p()), S_OK);
    }
    // A pause, a preset change, a level change: still nothing allocated.
    t += 500;
    // The last call was at 5390 and the next comes at 5900, a gap of 510 ms instead of 10. The new
    // preset and level arrive within that gap.
    EXPECT_EQ(m.Preset(2, 11), S_OK);
    EXPECT_EQ(m.Level(-6), S_OK);
    fill(0);
    EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, t, scratch.p()), S_OK);
    for (UINT32 i = 0; i < 480; ++i) EXPECT_EQ(buf[1][i], Noise(1, i)) << "held dry after the pause";
    // The buffer is not refilled here; only the return codes and the allocation count matter.
    for (int k = 0; k < 10; ++k) {
      t += 10;
      EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, t, scratch.p()), S_OK);
    }
  }
  EXPECT_EQ(nvtest::NewCalls() - before, 0);
}

TEST(ReverbLib, CaptureUseKeepsItsTailAcrossGaps) {
  // Without scratch there is no restart: the echo tail continues after a gap.
  Module m;
  ASSERT_EQ(m.Init(1, 48000, 480, 0), S_OK);
  ASSERT_EQ(m.Preset(1, 8), S_OK);
  ASSERT_EQ(m.Level(0), S_OK);
  RunBlocks(m.p, 1, 9600, 480, Noise);
  // The clock jumps from 190 to 90000 ms and the input is silent, so any energy in the output must
  // be the tail left by the noise.
  auto after = RunBlocks(m.p, 1, 960, 480, [](UINT32, std::size_t) { return 0.0f; }, false, 90000);
  EXPECT_GT(nvrev::Energy(after[0].data(), 960), 1e-4);
}
