// The vocal effect: its reverb configuration (own rows, stereo output, wet
// level, full-delay lines, the six-channel send), the core's echo-then-room
// order, its setters and the formats it is given.
#include "reverb/VocalEffectCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ReverbMeasure.h"

namespace {

using nvrev::Bank;

// An impulse on input channel `channel` of a `channels`-channel unit at 48 kHz
// with only the early reflections sounding (flat room, Reflections 0 dB, no
// reflections delay); returns output channel 0.
std::vector<float> EarlyImpulse(CReverbConfig& r, int channels, int channel, int total = 2048) {
  const WAVEFORMATEXTENSIBLE f = FloatFormat(channels, 48000);
  EXPECT_EQ(r.SetFormat(&f), 0);
  r.SetRoom(0);
  r.SetRoomHF(0);
  r.SetReflections(0);
  r.SetReflectionsDelay(0.0f);
  r.SetDryEnable(0);
  r.SetLateEnable(0);
  const int width = std::max(channels, 2);
  Bank b(width, total);
  b.data[static_cast<std::size_t>(channel)][0] = 1.0f;
  EXPECT_EQ(r.ProcessMultiInPlace(b.p(), total), total);
  return b.data[0];
}

WAVEFORMATEX Mic(WORD channels, DWORD rate) {
  const WAVEFORMATEXTENSIBLE f = FloatFormat(channels, rate);
  return f.Format;
}

}  // namespace

TEST(VocalReverb, OwnRowsPerInstanceWithTheKtvRoom) {
  CReverbConfig a(VocalEffect::ReverbVariant()), b(VocalEffect::ReverbVariant());
  EXPECT_EQ(a.GetEnvironment(), 0u);
  a.SetEnvironment(VocalEffect::kKtvRow);
  const I3DL2ListenerParams& ktv = a.GetListener();
  EXPECT_EQ(ktv.Room, -2350);
  EXPECT_EQ(ktv.RoomHF, -300);
  EXPECT_FLOAT_EQ(ktv.DecayTime, 1.8f);
  EXPECT_FLOAT_EQ(ktv.DecayHFRatio, 0.6f);
  EXPECT_EQ(ktv.Reflections, 250);
  EXPECT_EQ(ktv.Reverb, 500);
  EXPECT_FLOAT_EQ(ktv.HFReference, 6000.0f);
  // Rows 0 .. 23 are the standard ones.
  a.SetEnvironment(8);
  EXPECT_FLOAT_EQ(a.GetListener().DecayTime, 3.92f);
  // An edit through one instance stays in that instance.
  a.SetEnvironment(VocalEffect::kKtvRow);
  b.SetEnvironment(VocalEffect::kKtvRow);
  a.SetRoom(-1000);
  EXPECT_EQ(a.GetListener().Room, -1000);
  EXPECT_EQ(b.GetListener().Room, -2350);
  CReverbConfig c(VocalEffect::ReverbVariant());
  c.SetEnvironment(VocalEffect::kKtvRow);
  EXPECT_EQ(c.GetListener().Room, -2350);
  // Rows past the table are ignored.
  a.SetEnvironment(25);
  EXPECT_EQ(a.GetEnvironment(), VocalEffect::kKtvRow);
}

TEST(VocalReverb, FullDelayLinesAndHalfWetLevel) {
  // The first left reflection lags the send by 192 + 128 samples at 48 kHz, at
  // half the level the same room gives with a wet level of 1.
  CReverbConfig vocal(VocalEffect::ReverbVariant());
  SReverbVariant fullWet = VocalEffect::ReverbVariant();
  fullWet.fWetLevel = 1.0f;
  CReverbConfig loud(fullWet);
  const auto y = EarlyImpulse(vocal, 2, 0);
  const auto z = EarlyImpulse(loud, 2, 0);
  EXPECT_EQ(nvrev::Energy(y.data(), 320), 0.0);
  // Mono send 0.5, mix channels 0 and 2 folded on output 0, first tap 1.0.
  EXPECT_NEAR(y[320], 0.5f, 1e-5);
  EXPECT_NEAR(y[320] / z[320], 0.5, 1e-6);
  vocal.SetWetLevel(1.0f);
  EXPECT_FLOAT_EQ(vocal.GetWetLevel(), 1.0f);
}

TEST(VocalReverb, SixChannelSendIsThePlainMean) {
  // The centre (channel 2) reaches the output only through the send: one third
  // of what the send with the factor 3 gives.
  CReverbConfig vocal(VocalEffect::ReverbVariant());
  SReverbVariant tripled = VocalEffect::ReverbVariant();
  tripled.bSixChannelMean = false;
  CReverbConfig other(tripled);
  const auto y = EarlyImpulse(vocal, 6, 2);
  const auto z = EarlyImpulse(other, 6, 2);
  ASSERT_GT(std::fabs(z[320]), 0.0f);
  EXPECT_NEAR(y[320] / z[320], 1.0 / 3.0, 1e-6);
}

TEST(VocalReverb, TwoOutputChannelsFromEveryLayout) {
  // Mono in, stereo out: both outputs carry the voice and its room; eight
  // channels have no layout and pass their first two channels.
  for (int channels : {1, 2, 4, 8}) {
    CReverbConfig r(VocalEffect::ReverbVariant());
    const WAVEFORMATEXTENSIBLE f = FloatFormat(channels, 48000);
    ASSERT_EQ(r.SetFormat(&f), 0);
    EXPECT_EQ(r.GetOutputFormat()->Format.nChannels, 2);
    EXPECT_EQ(r.GetInputFormat()->Format.nChannels, channels);
    r.SetEnvironment(VocalEffect::kKtvRow);
    const int n = 4096;
    Bank b(std::max(channels, 2), n);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < n; ++i) b.data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = (i % 480 == 0) ? 1.0f : 0.0f;
    const std::vector<float> in0 = b.data[0], in1 = b.data[1];
    ASSERT_EQ(r.ProcessMultiInPlace(b.p(), n), n);
    if (channels == 8) {
      EXPECT_EQ(b.data[0], in0);
      EXPECT_EQ(b.data[1], in1);
      continue;
    }
    for (int c = 0; c < 2; ++c) {
      double diff = 0;
      for (int i = 0; i < n; ++i) diff += std::fabs(b.data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] - in0[static_cast<std::size_t>(i)]);
      EXPECT_GT(diff, 0.1) << channels << " ch, output " << c << " carries the room";
    }
    // The dry impulse arrives unchanged on both outputs (flat before the first reflection).
    if (channels <= 2) {
      EXPECT_NEAR(b.data[0][0], 1.0f, 1e-6);
      EXPECT_NEAR(b.data[1][0], 1.0f, 1e-6);
    }
  }
}

TEST(VocalReverb, GainsInSinglePrecision) {
  CReverbConfig r(VocalEffect::ReverbVariant());
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(r.SetFormat(&f), 0);
  r.SetEnvironment(VocalEffect::kKtvRow);
  r.Update();
  EXPECT_EQ(r.GetReflectionGain(), std::pow(10.0f, 250.0f / 2000.0f));
  EXPECT_EQ(r.GetReverbNetGain(), std::pow(10.0f, 500.0f / 2000.0f));
}

TEST(VocalEffectCore, KtvRoomDecaysNearItsTime) {
  CVocalEffectCore core;
  const WAVEFORMATEX f = Mic(1, 48000);
  ASSERT_EQ(core.SetFormat(&f), 0);
  ASSERT_EQ(core.SetReverbEnable(1), 0);
  core.Reverb()->SetDryEnable(0);
  core.Reverb()->SetEarlyEnable(0);
  const int total = static_cast<int>(1.8 * 0.8 * 48000 + 0.3 * 48000);
  std::vector<float> l(static_cast<std::size_t>(total)), r(l.size());
  l[0] = 1.0f;
  for (int pos = 0; pos < total; pos += 480) {
    float* ch[2] = {l.data() + pos, r.data() + pos};
    core.Process(ch, std::min(480, total - pos));
  }
  EXPECT_NEAR(nvrev::DecayTimeAt(l, 500.0, 48000.0), 1.8, 0.18);
  EXPECT_NEAR(nvrev::DecayTimeAt(r, 500.0, 48000.0), 1.8, 0.18);
}

TEST(VocalEffectCore, EchoThenCopyThenRoom) {
  // Echo on, room off: channel 0 gets the repeats and channel 1 equals it.
  CVocalEffectCore core;
  const WAVEFORMATEX f = Mic(2, 16000);
  ASSERT_EQ(core.SetFormat(&f), 0);
  ASSERT_EQ(core.SetEchoEnable(1), 0);
  ASSERT_EQ(core.SetEchoFeedback(0.5f), 0);
  ASSERT_EQ(core.SetEchoWet(1.0f), 0);
  ASSERT_EQ(core.SetEchoDamping(0), 0);
  ASSERT_EQ(core.SetEchoDelay(20), 0);
  std::vector<float> l(2048, 0.0f), r(2048, 0.0f);
  l[0] = 1.0f;
  r[5] = 7.0f;  // channel 1's own input is replaced
  float* ch[2] = {l.data(), r.data()};
  EXPECT_EQ(core.Process(ch, 2048), 0);
  EXPECT_FLOAT_EQ(l[320], 0.5f);
  EXPECT_FLOAT_EQ(l[640], 0.25f);
  EXPECT_EQ(l, r);

  // Echo off, room on: channel 1 still equals channel 0 going in, and the room runs on both.
  ASSERT_EQ(core.SetEchoEnable(0), 0);
  ASSERT_EQ(core.SetReverbEnable(1), 0);
  std::vector<float> a(4096, 0.0f), b(4096, 0.0f);
  a[0] = 1.0f;
  float* ch2[2] = {a.data(), b.data()};
  core.Process(ch2, 4096);
  EXPECT_NEAR(a[0], 1.0f, 1e-6);
  EXPECT_NEAR(b[0], 1.0f, 1e-6);
  EXPECT_FLOAT_EQ(a[320], 0.0f) << "no echo repeat";
  EXPECT_GT(nvrev::Energy(a.data() + 1, 4095), 1e-4);
  EXPECT_GT(nvrev::Energy(b.data() + 1, 4095), 1e-4);
}

TEST(VocalEffectCore, SettersStoreAndReport) {
  CVocalEffectCore core;
  EXPECT_EQ(core.SetEchoWet(1.7f), 2);
  EXPECT_FLOAT_EQ(core.GetEchoWet(), 0.5f);
  EXPECT_EQ(core.SetEchoWet(-0.1f), 2);
  EXPECT_EQ(core.SetEchoWet(NAN), 2);
  EXPECT_EQ(core.SetEchoWet(1.5f), 0);
  EXPECT_FLOAT_EQ(core.Echo()->GetWet(), 1.5f);
  // Settings made before the format are re-applied by it.
  EXPECT_EQ(core.SetEchoDelay(1000), 0);
  EXPECT_EQ(core.SetEchoFeedback(0.3f), 0);
  const WAVEFORMATEX f = Mic(1, 48000);
  ASSERT_EQ(core.SetFormat(&f), 0);
  EXPECT_EQ(core.Echo()->GetCapacity(), 9600);
  EXPECT_EQ(core.Echo()->GetDelayMs(), 200u);
  EXPECT_FLOAT_EQ(core.Echo()->GetFeedback(), 0.3f);
  EXPECT_FLOAT_EQ(core.Echo()->GetWet(), 1.5f);
  // The format selects the KTV room; rows past the table change nothing.
  EXPECT_EQ(core.Reverb()->Config()->GetEnvironment(), VocalEffect::kKtvRow);
  EXPECT_EQ(core.SetEnvironment(99), 0);
  EXPECT_EQ(core.Reverb()->Config()->GetEnvironment(), VocalEffect::kKtvRow);
  // The listener record lands in the current row.
  I3DL2ListenerParams p = VocalEffect::kKtvRoom;
  p.Room = -3000;
  p.DecayTime = 2.2f;
  EXPECT_EQ(core.SetI3DL2(&p), 0);
  EXPECT_EQ(core.Reverb()->Config()->GetListener().Room, -3000);
  EXPECT_FLOAT_EQ(core.Reverb()->Config()->GetListener().DecayTime, 2.2f);
  EXPECT_EQ(core.SetFormat(nullptr), -1);
}

TEST(VocalEffectCore, FormatsItIsGiven) {
  // The chains' plain 18-byte record: only its own bytes are read.
  auto* plain = static_cast<WAVEFORMATEX*>(std::malloc(sizeof(WAVEFORMATEX)));
  *plain = Mic(1, 16000);
  plain->cbSize = 0;
  CVocalEffectCore core;
  EXPECT_EQ(core.SetFormat(plain), 0);
  std::free(plain);
  EXPECT_EQ(core.Reverb()->GetInputFormat()->Format.nChannels, 1);
  EXPECT_EQ(core.Reverb()->GetOutputFormat()->Format.nChannels, 2);

  // A four-channel microphone: the room is given two channels, the two it is handed.
  const WAVEFORMATEX quad = Mic(4, 48000);
  ASSERT_EQ(core.SetFormat(&quad), 0);
  EXPECT_EQ(core.Reverb()->GetInputFormat()->Format.nChannels, 2);
  core.SetEchoEnable(1);
  core.SetReverbEnable(1);
  std::vector<float> l(1000, 0.25f), r(1000, 0.0f);
  float* ch[2] = {l.data(), r.data()};
  core.Process(ch, 1000);
  for (float v : l) ASSERT_TRUE(std::isfinite(v));

  // Rates the room refuses leave it passing through; the echo still runs.
  const WAVEFORMATEX slow = Mic(1, 4000);
  ASSERT_EQ(core.SetFormat(&slow), 0);
  std::vector<float> a(4000, 0.0f), b(4000, 0.0f);
  a[0] = 1.0f;
  float* ch2[2] = {a.data(), b.data()};
  core.Process(ch2, 4000);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_GT(std::fabs(a[640]), 0.0f) << "the echo at 160 ms";
  EXPECT_EQ(a, b);
}
