// The vocal-effect module: the level law, the microphone mix, an echo and room
// that die away, the level heard, refused settings and a real-time path that
// allocates nothing.
#include "modules/VoclaEffectLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "../platform/CountingAllocator.h"
#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

using namespace nvtest;

namespace {

float Noise(UINT32 c, std::size_t n) {
  std::uint32_t h = static_cast<std::uint32_t>(n) * 2654435761u + c * 97u + 1u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return static_cast<float>(h & 0xFFFF) / 65536.0f * 0.2f - 0.1f;
}

// A module from the factory with its format locked.
struct Module {
  Module() { EXPECT_EQ(CreateVoclaEffectLib(reinterpret_cast<INVDSP**>(&p)), S_OK); }
  ~Module() {
    if (p) p->Release();
  }
  HRESULT Level(BYTE v) { return p->SetParameter(NVParamId_VoclaEffect_Level, 1, &v); }
  CVoclaEffectLib* p = nullptr;
};

// Runs `seconds` through the module in blocks of `block` (a two-channel bank
// whatever the microphone) and returns both channels.
std::vector<std::vector<float>> RunModule(CVoclaEffectLib* m, UINT32 micChannels, double seconds, DWORD rate, UINT32 block,
                                          const std::function<float(UINT32, std::size_t)>& gen) {
  const std::size_t total = static_cast<std::size_t>(seconds * rate);
  std::vector<std::vector<float>> y(2);
  Planar buf(2, block);
  for (std::size_t pos = 0; pos < total; pos += block) {
    for (UINT32 c = 0; c < 2; ++c)
      for (UINT32 i = 0; i < block; ++i) buf[c][i] = (c < micChannels || micChannels == 1) ? gen(c, pos + i) : 0.0f;
    EXPECT_EQ(m->Process(buf.p(), buf.p(), block, static_cast<UINT32>(pos * 1000 / rate), nullptr), S_OK);
    for (UINT32 c = 0; c < 2; ++c) y[c].insert(y[c].end(), buf[c].begin(), buf[c].end());
  }
  return y;
}

double Energy(const std::vector<float>& y, DWORD rate, double from, double to) {
  double e = 0;
  for (std::size_t n = static_cast<std::size_t>(from * rate); n < static_cast<std::size_t>(to * rate) && n < y.size(); ++n)
    e += static_cast<double>(y[n]) * y[n];
  return e;
}

auto Burst(double seconds, DWORD rate) {
  return [=](UINT32 c, std::size_t n) { return static_cast<double>(n) < seconds * rate ? Noise(c, n) : 0.0f; };
}

}  // namespace

TEST(VoclaEffectLib, LevelLawOfRoomDecayWetAndDelay) {
  struct Case {
    BYTE level;
    INT32 room;
    float decay, wet;
    UINT32 delay;
  } cases[] = {
      {0, -4300, 0.6f, 0.0f, 110},     {24, -2572, 1.56f, 0.048f, 134}, {25, -2500, 1.6f, 0.05f, 135},
      {50, -2350, 1.8f, 0.4f, 160},    {62, -2302, 2.088f, 0.448f, 164}, {75, -2250, 2.4f, 0.5f, 170},
      {100, -2200, 2.8f, 0.65f, 180},
  };
  Module m;
  ASSERT_EQ(InitModule(m.p, 1, 48000, 480), S_OK);
  for (const Case& c : cases) {
    ASSERT_EQ(m.Level(c.level), S_OK);
    EXPECT_EQ(m.p->KtvRoom().Room, c.room) << int(c.level);
    EXPECT_NEAR(m.p->KtvRoom().DecayTime, c.decay, 1e-5) << int(c.level);
    EXPECT_NEAR(m.p->Core().GetEchoWet(), c.wet, 1e-5) << int(c.level);
    EXPECT_EQ(m.p->Core().GetEchoDelay(), c.delay) << int(c.level);
    EXPECT_EQ(m.p->Core().Echo()->GetDelayMs(), c.delay);
    // The room in force is the rewritten record; the other fields stay.
    const I3DL2ListenerParams& now = m.p->Core().Reverb()->Config()->GetListener();
    EXPECT_EQ(now.Room, c.room);
    EXPECT_EQ(now.Reverb, 500);
    EXPECT_FLOAT_EQ(now.HFReference, 6000.0f);
  }
  // Init restores its echo settings and keeps the rewritten room for the next level.
  ASSERT_EQ(InitModule(m.p, 1, 48000, 480), S_OK);
  EXPECT_FLOAT_EQ(m.p->Core().GetEchoWet(), 0.4f);
  EXPECT_EQ(m.p->Core().GetEchoDelay(), 160u);
  EXPECT_FLOAT_EQ(m.p->Core().Echo()->GetFeedback(), 0.45f);
  EXPECT_EQ(m.p->KtvRoom().Room, -2200);
}

TEST(VoclaEffectLib, RefusedSettingsChangeNothing) {
  Module m;
  ASSERT_EQ(InitModule(m.p, 1, 48000, 480), S_OK);
  ASSERT_EQ(m.Level(62), S_OK);
  const BYTE big = 101;
  const UINT32 wide = 50;
  EXPECT_EQ(m.p->SetParameter(NVParamId_VoclaEffect_Level, 1, &big), E_INVALIDARG);
  EXPECT_EQ(m.p->SetParameter(NVParamId_VoclaEffect_Level, 4, &wide), E_INVALIDARG);
  EXPECT_EQ(m.p->SetParameter(NVParamId_VoclaEffect_Level - 1, 1, &big), E_INVALIDARG);
  EXPECT_EQ(m.p->SetParameter(NVParamId_VoclaEffect_Level, 1, nullptr), E_POINTER);
  EXPECT_EQ(m.p->KtvRoom().Room, -2302);
  EXPECT_EQ(m.p->Core().GetEchoDelay(), 164u);

  WAVEFORMATEX f = FloatFormat(1, 48000);
  EXPECT_EQ(m.p->Init(nullptr, &f, 480, 0), E_POINTER);
  f.wBitsPerSample = 16;
  EXPECT_EQ(m.p->Init(&f, &f, 480, 0), E_INVALIDARG);
}

TEST(VoclaEffectLib, BeforeInitTheAudioIsLeftAlone) {
  Module m;
  Planar buf(2, 256);
  for (UINT32 i = 0; i < 256; ++i) buf[0][i] = buf[1][i] = -Noise(0, i);
  buf[1][3] = 0.5f;
  const auto before = buf.data;
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 256, 0, nullptr), E_UNEXPECTED);
  EXPECT_EQ(buf.data, before);
  float* one[2] = {buf[0].data(), nullptr};
  ASSERT_EQ(InitModule(m.p, 1, 48000, 480), S_OK);
  EXPECT_EQ(m.p->Process(one, one, 256, 0, nullptr), E_POINTER);
}

TEST(VoclaEffectLib, MicrophoneMix) {
  // Stereo with opposite channels: silence from the mix on.
  {
    Module m;
    ASSERT_EQ(InitModule(m.p, 2, 48000, 480), S_OK);
    ASSERT_EQ(m.Level(100), S_OK);
    auto y = RunModule(m.p, 2, 1.0, 48000, 480, [](UINT32 c, std::size_t n) { return c == 0 ? Noise(0, n) : -Noise(0, n); });
    EXPECT_EQ(Energy(y[0], 48000, 0, 1) + Energy(y[1], 48000, 0, 1), 0.0);
  }
  // Mono: channel 1 of the bank (silence, or the far end when echo cancellation
  // runs) stays out of the voice; both channels carry the result.
  std::vector<std::vector<float>> out[2];
  for (int k = 0; k < 2; ++k) {
    Module m;
    ASSERT_EQ(InitModule(m.p, 1, 48000, 480), S_OK);
    out[k] = RunModule(m.p, 2, 1.0, 48000, 480, [k](UINT32 c, std::size_t n) { return c == 0 ? Noise(0, n) : (k ? Noise(5, n) : 0.0f); });
  }
  EXPECT_EQ(out[0][0], out[1][0]);
  EXPECT_EQ(out[0][1], out[1][1]);
  EXPECT_GT(Energy(out[0][1], 48000, 0, 1), 0.5 * Energy(out[0][0], 48000, 0, 1));
  // The dry voice keeps its level (the room and echo add to it).
  Module m;
  ASSERT_EQ(InitModule(m.p, 1, 48000, 512), S_OK);
  auto y = RunModule(m.p, 1, 0.2, 48000, 512, Burst(0.2, 48000));
  EXPECT_NEAR(y[0][0], Noise(0, 0), 1e-6);
}

TEST(VoclaEffectLib, EchoAndRoomDieAway) {
  // At the highest level, after a 0.3 s burst, on mono and stereo microphones:
  // each second carries less than the one before, and 5 s on it is silent.
  for (UINT32 mic : {1u, 2u}) {
    for (DWORD rate : {16000u, 48000u}) {
      Module m;
      ASSERT_EQ(InitModule(m.p, mic, rate, rate / 100), S_OK);
      ASSERT_EQ(m.Level(100), S_OK);
      auto y = RunModule(m.p, mic, 6.0, rate, rate / 100, Burst(0.3, rate));
      double last = Energy(y[0], rate, 0.3, 1.3);
      EXPECT_GT(last, 1e-3) << "the effect sounds";
      for (double t = 1.3; t < 5.3; t += 1.0) {
        const double e = Energy(y[0], rate, t, t + 1.0);
        EXPECT_LT(e, 0.5 * last) << mic << " mic, " << rate << " Hz, second " << t;
        last = e;
      }
      EXPECT_LT(Energy(y[0], rate, 5.0, 6.0), 1e-5 * Energy(y[0], rate, 0.3, 1.3));
      for (float v : y[1]) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

TEST(VoclaEffectLib, LevelIsHeard) {
  // The tail after a burst grows with the level: 0 (quiet room, no echo) against
  // 50 and 100.
  double tail[3];
  const BYTE levels[3] = {0, 50, 100};
  for (int k = 0; k < 3; ++k) {
    Module m;
    ASSERT_EQ(InitModule(m.p, 1, 48000, 480), S_OK);
    ASSERT_EQ(m.Level(levels[k]), S_OK);
    auto y = RunModule(m.p, 1, 1.5, 48000, 480, Burst(0.3, 48000));
    tail[k] = Energy(y[0], 48000, 0.35, 1.0);
  }
  EXPECT_GT(10 * std::log10(tail[1] / tail[0]), 10.0);
  EXPECT_GT(tail[2], tail[1]);
}

TEST(VoclaEffectLib, EchoRepeatsAtItsDelay) {
  // Level 0 has no echo wet: set the Init echo (160 ms, wet 0.4) and hear its
  // first repeat on an impulse, with the room's early part arriving earlier.
  Module m;
  ASSERT_EQ(InitModule(m.p, 1, 16000, 512), S_OK);
  m.p->Core().Reverb()->SetDryEnable(1);
  m.p->Core().Reverb()->SetWetEnable(0);
  auto y = RunModule(m.p, 1, 0.5, 16000, 512, [](UINT32, std::size_t n) { return n == 0 ? 1.0f : 0.0f; });
  EXPECT_FLOAT_EQ(y[0][0], 1.0f);
  // 160 ms at 16 kHz: 2560 samples, gain 0.4 x 0.45 through the 4 kHz damping.
  std::size_t peak = 1;
  for (std::size_t i = 1; i < 4000; ++i)
    if (std::fabs(y[0][i]) > std::fabs(y[0][peak])) peak = i;
  EXPECT_NEAR(static_cast<double>(peak), 2560.0, 1.0);
  EXPECT_NEAR(y[0][2560] + y[0][2561], 0.4 * 0.45, 0.02);
}

TEST(VoclaEffectLib, ProcessAllocatesNothing) {
  Module m;
  ASSERT_EQ(InitModule(m.p, 1, 48000, 480), S_OK);
  ASSERT_EQ(m.Level(60), S_OK);
  Planar buf(2, 480);
  const long before = NewCalls();
  {
    CountingScope counting;
    UINT32 t = 5000;
    for (int k = 0; k < 40; ++k, t += 10) {
      for (UINT32 i = 0; i < 480; ++i) buf[0][i] = Noise(0, static_cast<std::size_t>(k) * 480 + i);
      EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, t, nullptr), S_OK);
      if (k == 20) {
        t += 700;  // a pause
        EXPECT_EQ(m.Level(90), S_OK);
      }
    }
    // Uneven calls switch the room to its frame buffers, made at Init.
    EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 77, t, nullptr), S_OK);
  }
  EXPECT_EQ(NewCalls() - before, 0);
}
