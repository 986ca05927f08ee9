// Environment reverb holder as its user sees it: the PCM layouts with the
// setup's room (the reverb off), saturation, the enable switch, calls of any
// length, rooms set through the listener control (decay at 500 Hz), no
// allocation per call, and the sample-format helpers.
#include "reverb/EnvReverbEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../platform/CountingAllocator.h"
#include "ReverbMeasure.h"
#include "reverb/ReverbConfig.h"

namespace {

std::vector<std::int16_t> Noise(std::size_t n, int amp, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-amp, amp);
  std::vector<std::int16_t> x(n);
  for (auto& v : x) v = static_cast<std::int16_t>(d(gen));
  return x;
}

struct Holder {
  CEnvReverbEngine h{7};
  Holder() { EXPECT_EQ(h.Init(), 1); }
};

}  // namespace

TEST(EnvReverbEngine, SetupRoomPassesTheInputInEveryLayout) {
  Holder a;
  const UINT32 frames = 128;
  // Two in, two out: the output equals the input.
  auto in2 = Noise(frames * 2 * 40, 12000, 1);
  std::vector<std::int16_t> out2(in2.size());
  for (std::size_t pos = 0; pos < in2.size(); pos += frames * 2)
    ASSERT_EQ(a.h.Process(&in2[pos], 2, &out2[pos], 2, frames), 1);
  // The reverb adds about -200 dB; truncation toward zero turns that into one
  // step down for the odd sample whose sum falls just short of its integer.
  int differ = 0;
  for (std::size_t i = 0; i < in2.size(); ++i) {
    ASSERT_LE(std::abs(out2[i] - in2[i]), 1) << "sample " << i;
    differ += out2[i] != in2[i];
  }
  EXPECT_LT(differ, static_cast<int>(in2.size() / 1000));

  // One in, one out: twice the sample, saturated.
  Holder b;
  std::vector<std::int16_t> in1 = {100, -100, 20000, -20000, 0, 16383, -16384};
  std::vector<std::int16_t> out1(in1.size());
  b.h.Process(in1.data(), 1, out1.data(), 1, static_cast<UINT32>(in1.size()));
  EXPECT_EQ(out1, (std::vector<std::int16_t>{200, -200, 32767, -32768, 0, 32766, -32768}));

  // Two in, one out: L + R, not their average.
  Holder c;
  std::vector<std::int16_t> lr = {1000, 3000, -5, -7}, mono(2);
  c.h.Process(lr.data(), 2, mono.data(), 1, 2);
  EXPECT_EQ(mono, (std::vector<std::int16_t>{4000, -12}));

  // Four in, four out: the channels as they are.
  Holder d;
  std::vector<std::int16_t> q = {1, 2, 3, 4, -5, -6, -7, -8}, qo(8);
  d.h.Process(q.data(), 4, qo.data(), 4, 2);
  EXPECT_EQ(qo, q);

  // Six in, six out: positions 0, 1, 4, 5 carry channels 0, 1, 4, 5; positions 2
  // and 3 keep what the output held.
  Holder e;
  std::vector<std::int16_t> six = {10, 11, 12, 13, 14, 15}, sixOut(6, 99);
  e.h.Process(six.data(), 6, sixOut.data(), 6, 1);
  EXPECT_EQ(sixOut, (std::vector<std::int16_t>{10, 11, 99, 99, 14, 15}));

  // An unknown output layout writes nothing; an unknown input reads as silence.
  std::vector<std::int16_t> three(6, 5), threeOut(6, 42);
  e.h.Process(three.data(), 3, threeOut.data(), 3, 2);
  EXPECT_EQ(threeOut, std::vector<std::int16_t>(6, 42));
  std::vector<std::int16_t> silentOut(4, 42);
  e.h.Process(three.data(), 3, silentOut.data(), 2, 2);
  EXPECT_EQ(silentOut, std::vector<std::int16_t>(4, 0));
}

TEST(EnvReverbEngine, DisabledReLaysTheInput) {
  Holder a;
  a.h.SetEnable(0);
  std::vector<std::int16_t> in = {300, -300, 7, 9}, out(2);
  a.h.Process(in.data(), 2, out.data(), 1, 2);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 16}));
}

TEST(EnvReverbEngine, NotInitialisedDoesNothing) {
  CEnvReverbEngine h;
  std::vector<std::int16_t> in(4, 1), out(4, 42);
  EXPECT_EQ(h.Process(in.data(), 2, out.data(), 2, 2), 0);
  EXPECT_EQ(out, std::vector<std::int16_t>(4, 42));
  ASSERT_EQ(h.Init(), 1);
  EXPECT_EQ(h.Process(nullptr, 2, out.data(), 2, 2), 0);
  h.Release();
  EXPECT_EQ(h.Process(in.data(), 2, out.data(), 2, 2), 0);
  EXPECT_EQ(h.GetListenerCtl(), nullptr);
}

TEST(EnvReverbEngine, RoomsDecayAsSetAndLongCallsMatchBlocks) {
  // Rows of the I3DL2 presets: Room 0.4 s, Generic 1.49 s, Concert hall 3.92 s.
  for (int row : {3, 1, 8}) {
    const I3DL2ListenerParams& room = CReverbConfig::StandardRows()[row];
    Holder a, b;
    for (CEnvReverbEngine* h : {&a.h, &b.h}) h->GetListenerCtl()->SetPreset(&room, 1);
    const int total = static_cast<int>(44100 * (room.DecayTime * 1.3f + 0.2f));
    std::vector<std::int16_t> in(static_cast<std::size_t>(total) * 2, 0);
    in[0] = in[1] = 30000;
    std::vector<std::int16_t> outA(static_cast<std::size_t>(total) * 4), outB(outA.size());
    // a: one call for everything; b: blocks of 128.
    {
      nvtest::CountingScope scope;
      const long before = nvtest::NewCalls();
      ASSERT_EQ(a.h.Process(in.data(), 2, outA.data(), 4, static_cast<UINT32>(total)), 1);
      EXPECT_EQ(nvtest::NewCalls(), before) << "nothing allocated per call";
    }
    for (int pos = 0; pos < total; pos += 128)
      b.h.Process(&in[static_cast<std::size_t>(pos) * 2], 2, &outB[static_cast<std::size_t>(pos) * 4], 4,
                  static_cast<UINT32>(std::min(128, total - pos)));
    EXPECT_EQ(outA, outB) << "row " << row;

    std::vector<float> rear(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) rear[i] = outA[static_cast<std::size_t>(i) * 4 + 2];
    const double t = nvrev::DecayTimeAt(rear, 500.0, 44100.0);
    EXPECT_NEAR(t, room.DecayTime, 0.25 * room.DecayTime) << "row " << row;
  }
}

TEST(EnvReverbEngine, PresetReportsTheSetupRoom) {
  Holder a;
  I3DL2ListenerParams p{};
  EXPECT_EQ(a.h.GetPreset(&p), &p);
  EXPECT_EQ(p.Room, -10000);
  EXPECT_EQ(p.DecayTime, 1.0f);
  EXPECT_EQ(a.h.GetPreset(nullptr), nullptr);
  EXPECT_EQ(a.h.GetParam(), 7u);
  EXPECT_EQ(a.h.GetListenerCtl()->CountSources(), 1u);
}

TEST(EnvReverbEngine, SampleFormatHelpers) {
  const float f[6] = {1.9f, -1.9f, 40000.0f, -3e9f, NAN, 0.0f};
  INT32 i[6];
  FloatToInt32(i, f, 6);
  EXPECT_EQ(i[0], 1);
  EXPECT_EQ(i[1], -1);
  EXPECT_EQ(i[2], 40000);
  EXPECT_EQ(i[3], INT32_MIN);
  EXPECT_EQ(i[4], 0);

  // Limiter: a sample beyond 16 bits lowers the gain to what fits; it recovers
  // by the release step per sample.
  const INT32 x[4] = {1000, 65534, 1000, 1000};
  std::int16_t y[4];
  INT32 gain = 4096;
  const INT32 release = 100;
  LimitTo16(y, x, &gain, &release, 4);
  EXPECT_EQ(y[0], 1000);
  EXPECT_EQ(y[1], 32767);
  EXPECT_EQ(gain, 2048 + 200);
  EXPECT_EQ(y[3], 1000 * 2248 / 4096);
}

// The input stage's channel sum against its plain loop: the same bits for six
// and eight channels (and the others), over lengths around the vector width,
// with -0 (0 + -0 is +0 in both) and large values whose order of addition
// matters.
TEST(ReverbInputStage, ChannelSumMatchesThePlainLoop) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (INT32 channels : {1, 2, 4, 6, 8}) {
    for (INT32 n : {0, 1, 3, 4, 7, 8, 9, 17, 128}) {
      std::vector<std::vector<float>> x(channels, std::vector<float>(n));
      for (auto& c : x)
        for (float& v : c) v = u(rng) * (rng() % 3 == 0 ? 1e7f : 1.0f);
      if (n > 2) x[0][2] = -0.0f;
      if (n > 2 && channels == 1) x[0][1] = -0.0f;
      std::vector<const float*> p;
      for (auto& c : x) p.push_back(c.data());
      std::vector<float> a(n + 1, 7.0f), b(n + 1, 7.0f), c(n + 1, 7.0f);
      CReverbConfig::SumChannelsSse2(p.data(), channels, 0.5f, a.data(), n);
      CReverbConfig::SumChannelsScalar(p.data(), channels, 0.5f, b.data(), n);
      const bool avx2 = CReverbConfig::SumChannelsAvx2(p.data(), channels, 0.5f, c.data(), n);
      for (INT32 k = 0; k <= n; ++k) {
        ASSERT_EQ(0, std::memcmp(&a[k], &b[k], 4)) << channels << " channels, " << n << " frames @" << k;
        if (avx2) {
          ASSERT_EQ(0, std::memcmp(&c[k], &b[k], 4)) << "AVX2, " << channels << " channels, " << n << " @" << k;
        }
      }
    }
  }
}
