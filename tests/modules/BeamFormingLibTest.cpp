#include "modules/BeamFormingLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "../voice/VoiceTestSignals.h"
#include "ModuleTestUtil.h"
#include "foundation/SRCChain.h"
#include "modules/NVParamId.h"

using namespace nvtest;
using nvvoicetest::Energy;
using nvvoicetest::WhiteNoise;

namespace {

struct Module {
  Module() {
    m = new CBeamFormingLib();
    m->AddRef();
  }
  ~Module() { m->Release(); }
  HRESULT Init(WORD channels, DWORD rate, UINT32 maxFrames = 480) {
    const WAVEFORMATEX f = FloatFormat(channels, rate);
    return m->Init(&f, &f, maxFrames, 0);
  }
  HRESULT Mode(BYTE v) { return m->SetParameter(NVParamId_BeamForming_Mode, 1, &v); }
  HRESULT U32(BYTE id, UINT32 v) { return m->SetParameter(id, 4, &v); }
  HRESULT F32(BYTE id, float v) { return m->SetParameter(id, 4, &v); }
  HRESULT U8(BYTE id, BYTE v) { return m->SetParameter(id, 1, &v); }
  // Runs the channels in place in calls of `call` frames, as the capture chain does
  // (the array may hold more channels than the format: the reference); returns channel 0.
  std::vector<float> Run(std::vector<std::vector<float>> ch, UINT32 call) {
    const std::size_t n = ch[0].size();
    std::vector<float*> p(ch.size());
    for (std::size_t i = 0; i < n; i += call) {
      const UINT32 f = static_cast<UINT32>(std::min<std::size_t>(call, n - i));
      for (std::size_t c = 0; c < ch.size(); ++c) p[c] = ch[c].data() + i;
      EXPECT_EQ(m->Process(p.data(), p.data(), f, 0, nullptr), S_OK);
    }
    return ch[0];
  }
  CBeamFormingLib* m;
};

// Speech at 16 kHz scaled to an RMS, at the given rate (through the staged resampler), at
// least n samples long.
std::vector<float> Speech(DWORD rate, float rms, std::size_t n) {
  std::vector<float> s = nvvoicetest::Speech16k("numbers.raw");
  if (s.empty()) return s;
  const float g = rms / static_cast<float>(std::sqrt(Energy(s.data(), s.size()) / s.size()));
  for (float& v : s) v *= g;
  if (rate != 16000) {
    CSRCChain up;
    UINT32 outFrames = 0;
    up.Setup(16000, rate, static_cast<UINT32>(s.size()), &outFrames, 1);
    std::vector<float> buf(outFrames + 16, 0.0f);
    std::copy(s.begin(), s.end(), buf.begin());
    UINT32 made = 0;
    up.Process(buf.data(), 0, static_cast<UINT32>(s.size()), 0, &made);
    buf.resize(made);
    s = buf;
  }
  std::vector<float> out;
  while (out.size() < n) out.insert(out.end(), s.begin(), s.end());
  out.resize(n);
  return out;
}

// A direct echo `delay` samples late with a short decaying tail.
std::vector<float> Echo(const std::vector<float>& x, int delay, float gain) {
  std::vector<float> y(x.size(), 0.0f);
  const float taps[] = {1.0f, 0.3f, -0.2f, 0.1f};
  for (std::size_t i = 0; i < x.size(); ++i)
    for (int k = 0; k < 4; ++k)
      if (i >= static_cast<std::size_t>(delay + 4 * k)) y[i] += gain * taps[k] * x[i - delay - 4 * k];
  return y;
}

double Db10(double e) { return 10.0 * std::log10(e); }

}  // namespace

TEST(BeamFormingLib, InitRefusalsAndProcessErrors) {
  Module t;
  float* none[1] = {nullptr};
  float x[4] = {};
  float* ch[2] = {x, x};
  EXPECT_EQ(t.m->Process(ch, ch, 4, 0, nullptr), E_FAIL);
  EXPECT_EQ(t.m->Init(nullptr, nullptr, 480, 0), E_POINTER);
  EXPECT_EQ(t.Init(1, 48000, 0), E_INVALIDARG);
  EXPECT_EQ(t.Init(1, 22050), E_INVALIDARG);
  WAVEFORMATEX a = FloatFormat(1, 48000), b = FloatFormat(1, 44100);
  EXPECT_EQ(t.m->Init(&a, &b, 480, 0), E_INVALIDARG);
  a.wBitsPerSample = 16;
  EXPECT_EQ(t.m->Init(&a, &a, 480, 0), E_INVALIDARG);
  for (DWORD rate : {14700u, 16000u, 32000u, 44100u, 48000u, 96000u, 192000u}) EXPECT_EQ(t.Init(1, rate), S_OK) << rate;
  EXPECT_EQ(t.m->Process(nullptr, ch, 4, 0, nullptr), E_POINTER);
  EXPECT_EQ(t.m->Process(ch, ch, 0, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(t.m->Process(none, none, 4, 0, nullptr), E_POINTER);
  EXPECT_EQ(t.m->Process(ch, ch, 481, 0, nullptr), E_INVALIDARG);
  // 14700 Hz: the audio passes untouched.
  ASSERT_EQ(t.Init(1, 14700), S_OK);
  ASSERT_EQ(t.Mode(4), S_OK);
  float y[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  float* io[1] = {y};
  EXPECT_EQ(t.m->Process(io, io, 4, 0, nullptr), S_OK);
  EXPECT_EQ(y[3], 0.4f);
}

// Modes, their objects and the refusal of an unchanged mode, which counts only while the
// mode's objects exist: a default (0) stored as 4 does not block a real 4.
TEST(BeamFormingLib, ModesAndTheirObjects) {
  Module t;
  ASSERT_EQ(t.Init(1, 48000), S_OK);
  EXPECT_EQ(t.Mode(0), S_OK);
  EXPECT_EQ(t.m->CurrentMode(), 4u);
  EXPECT_EQ(t.m->MonoNR(), nullptr);
  EXPECT_EQ(t.Mode(4), S_OK);
  ASSERT_NE(t.m->MonoNR(), nullptr);
  EXPECT_EQ(t.m->MonoNR()->m_nPostFilterMode, 1);
  EXPECT_EQ(t.Mode(4), E_INVALIDARG);
  EXPECT_EQ(t.Mode(2), S_OK);
  ASSERT_NE(t.m->Aec(), nullptr);
  EXPECT_TRUE(t.m->Aec()->m_bResidual);
  EXPECT_TRUE(t.m->Aec()->m_bGate);
  EXPECT_FLOAT_EQ(t.m->Aec()->m_fGateThr, 0.01f);
  EXPECT_EQ(t.m->Aec()->m_nRefDelay, 320);
  EXPECT_EQ(t.Mode(2), E_INVALIDARG);
  EXPECT_EQ(t.Mode(8), S_OK);
  ASSERT_NE(t.m->MonoNR48k(), nullptr);
  EXPECT_EQ(t.m->MonoNR48k()->m_nFs, 32000);
  EXPECT_EQ(t.Mode(3), S_OK);
  EXPECT_NE(t.m->AecL(), nullptr);
  EXPECT_NE(t.m->AecR(), nullptr);
  ASSERT_NE(t.m->FFMicArr(), nullptr);
  EXPECT_EQ(t.Mode(3), E_INVALIDARG);
  const CFdFFMicArrApp* array = t.m->FFMicArr();
  EXPECT_EQ(t.Mode(1), S_OK);
  EXPECT_EQ(t.m->FFMicArr(), array);  // one array for both modes
  EXPECT_EQ(t.Mode(7), S_OK);
  EXPECT_EQ(t.m->CurrentMode(), 4u);
  // Init keeps the mode and the objects.
  const CAecApp* aec = t.m->Aec();
  ASSERT_EQ(t.Init(2, 16000), S_OK);
  EXPECT_EQ(t.m->Aec(), aec);
  EXPECT_EQ(t.m->CurrentMode(), 4u);
}

TEST(BeamFormingLib, LevelsAndDelayParameters) {
  Module t;
  ASSERT_EQ(t.Init(1, 16000), S_OK);
  // Before any echo canceller: accepted, nothing stored.
  EXPECT_EQ(t.F32(NVParamId_BeamForming_AECLevel, 30.0f), S_OK);
  EXPECT_EQ(t.U32(NVParamId_BeamForming_AECTailLength, 100), S_OK);
  EXPECT_FLOAT_EQ(t.m->AecLevel(), 15.0f);
  EXPECT_EQ(t.m->RefDelay(), 320u);
  EXPECT_EQ(t.U8(NVParamId_BeamForming_NRLevel, 3), S_OK);
  EXPECT_FLOAT_EQ(t.m->NrLevel(), 6.0f);
  EXPECT_EQ(t.U8(NVParamId_BeamForming_NRLevel, 40), S_OK);
  EXPECT_FLOAT_EQ(t.m->NrLevel(), 20.0f);
  ASSERT_EQ(t.Mode(2), S_OK);
  EXPECT_EQ(t.F32(NVParamId_BeamForming_AECLevel, 50.0f), S_OK);
  EXPECT_FLOAT_EQ(t.m->AecLevel(), 40.0f);
  for (UINT32 ignored : {0u, 1024u}) {
    EXPECT_EQ(t.U32(NVParamId_BeamForming_AECTailLength, ignored), S_OK);
    EXPECT_EQ(t.m->RefDelay(), 320u);
  }
  EXPECT_EQ(t.U32(NVParamId_BeamForming_AECTailLength, 100), S_OK);
  EXPECT_EQ(t.m->RefDelay(), 1600u);
  EXPECT_EQ(t.m->Aec()->m_nRefDelay, 1600);
  EXPECT_EQ(t.m->Aec()->m_nMaxRefDelay, 3200);
  // Echo cancellation off and on again: a capacity of 1024 under the 1600-sample delay
  // still leaves a line of the delay plus one block.
  ASSERT_EQ(t.Mode(4), S_OK);
  ASSERT_EQ(t.Mode(2), S_OK);
  EXPECT_GE(t.m->Aec()->m_nRefLineLen, 1600 + 256);
  std::vector<std::vector<float>> ch = {WhiteNoise(3200, 0.1f, 1), WhiteNoise(3200, 0.1f, 2)};
  t.Run(ch, 480);
  // Sizes and ids.
  float f = 1.0f;
  EXPECT_EQ(t.m->SetParameter(NVParamId_BeamForming_AECLevel, 1, &f), E_INVALIDARG);
  EXPECT_EQ(t.m->SetParameter(NVParamId_BeamForming_Mode, 4, &f), E_INVALIDARG);
  EXPECT_EQ(t.m->SetParameter(NVParamId_BeamForming_NRLevel, 1, nullptr), E_POINTER);
  EXPECT_EQ(t.m->SetParameter(NVParamId_SWGC_AGCMode, 1, &f), E_INVALIDARG);
  for (BYTE id : {NVParamId_BeamForming_Switch23, NVParamId_BeamForming_Switch61}) EXPECT_EQ(t.U8(id, 0), S_OK);
  for (BYTE id : {NVParamId_BeamForming_Tuning50, NVParamId_BeamForming_Tuning60, NVParamId_BeamForming_BeamWidth,
                  NVParamId_BeamForming_MicDistance, NVParamId_BeamForming_ArrayLevel})
    EXPECT_EQ(t.F32(id, 2.0f), S_OK);
}

// A mode without its object passes the first microphone on: directly at 16 kHz, through the
// rate bridge elsewhere (a 500 Hz tone at 0 dB, output length = input length in calls that
// are not multiples of the ratio). The default mode 0 takes this path.
TEST(BeamFormingLib, CopyPathKeepsLevelAtEveryRate) {
  for (DWORD rate : {16000u, 32000u, 44100u, 48000u, 96000u, 192000u}) {
    Module t;
    ASSERT_EQ(t.Init(1, rate, 1000), S_OK);
    ASSERT_EQ(t.Mode(0), S_OK);
    std::vector<float> x(rate / 2);
    FillSine(x.data(), static_cast<UINT32>(x.size()), 500.0, rate, 0.3, 0);
    std::vector<float> y = t.Run({x, std::vector<float>(x.size(), 0.0f)}, 100);
    ASSERT_EQ(y.size(), x.size());
    EXPECT_NEAR(Db(AmplitudeAt(y, 500.0, rate, y.size() / 2, y.size()) / 0.3), 0.0, 0.5) << rate;
    if (rate == 16000) {
      EXPECT_EQ(y[10], x[10]);
    }
    if (rate == 48000) {
      EXPECT_EQ(y[0], 0.0f);  // the queue's r - 1 leading zeros
      EXPECT_EQ(y[1], 0.0f);
    }
  }
  // At 16 kHz the 32 kHz noise reducer has no processing: the microphone is copied.
  Module t;
  ASSERT_EQ(t.Init(1, 16000), S_OK);
  ASSERT_EQ(t.Mode(8), S_OK);
  const std::vector<float> x = WhiteNoise(960, 0.1f, 3);
  const std::vector<float> y = t.Run({x, std::vector<float>(960, 0.0f)}, 480);
  EXPECT_EQ(y, x);
}

// Noise reduction to its level at 16 and 48 kHz (and the 32 kHz reducer at 48 kHz); a mono
// microphone is not averaged with what the chain keeps in channel 1.
TEST(BeamFormingLib, NoiseReductionAtItsLevel) {
  struct Case {
    DWORD rate;
    BYTE mode;
    BYTE level;
  };
  for (const Case& c : {Case{16000, 4, 12}, Case{48000, 4, 12}, Case{48000, 4, 20}, Case{48000, 8, 12}}) {
    Module t;
    ASSERT_EQ(t.Init(1, c.rate), S_OK);
    ASSERT_EQ(t.U8(NVParamId_BeamForming_NRLevel, c.level), S_OK);
    ASSERT_EQ(t.Mode(c.mode), S_OK);
    const std::size_t n = 4 * c.rate;
    const std::vector<float> noise = WhiteNoise(n, 0.003f, 41);
    // A loud far end in channel 1 must not leak into a mono microphone's result.
    std::vector<float> other(n);
    FillSine(other.data(), static_cast<UINT32>(n), 1000.0, c.rate, 0.5, 0);
    const std::vector<float> y = t.Run({noise, other}, 480);
    const std::size_t from = 2 * c.rate, to = 4 * c.rate;
    // White noise at 48 kHz loses its band above the objects' 8 kHz in the conversion:
    // compare with the reduction expected of the whole band.
    const double band = c.rate == 48000 && c.mode == 4 ? 10 * std::log10(3.0) : 0.0;
    const double drop = Db10(Energy(&noise[from], to - from) / Energy(&y[from], to - from)) - band;
    EXPECT_NEAR(drop, c.level, 2.5) << c.rate << " mode " << int(c.mode);
    EXPECT_LT(Db(AmplitudeAt(y, 1000.0, c.rate, from, to) / 0.5), -60.0);
  }
}

// Echo cancellation at 16 kHz with a mono format (the reference the chain writes into
// channel 1 is read) and at 48 kHz through the bridge; 1-frame calls give the 480-frame result.
TEST(BeamFormingLib, CancelsEchoAtSixteenAndFortyEightKilohertz) {
  for (DWORD rate : {16000u, 48000u}) {
    const std::size_t n = 8 * rate;
    const std::vector<float> farEnd = Speech(rate, 0.1f, n);
    ASSERT_FALSE(farEnd.empty());
    // The far end reaches the microphone 30 ms late: inside the default bulk delay (20 ms)
    // plus the 16 ms filter.
    std::vector<float> mic = Echo(farEnd, static_cast<int>(rate * 30 / 1000), 0.5f);
    const std::vector<float> noise = WhiteNoise(n, 3e-4f, 7);
    for (std::size_t i = 0; i < n; ++i) mic[i] += noise[i];
    Module t;
    ASSERT_EQ(t.Init(1, rate), S_OK);
    ASSERT_EQ(t.Mode(2), S_OK);
    const std::vector<float> y = t.Run({mic, farEnd}, 480);
    const std::size_t from = 4 * rate;
    const double erle = Db10(Energy(&mic[from], n - from) / Energy(&y[from], n - from));
    EXPECT_GT(erle, 40.0) << rate;
    if (rate == 48000) {
      Module u;
      ASSERT_EQ(u.Init(1, rate), S_OK);
      ASSERT_EQ(u.Mode(2), S_OK);
      const std::size_t m = rate;
      std::vector<float> mic1(mic.begin(), mic.begin() + m), farEnd1(farEnd.begin(), farEnd.begin() + m);
      const std::vector<float> z = u.Run({mic1, farEnd1}, 1);
      for (std::size_t i = 0; i < m; ++i) ASSERT_NEAR(z[i], y[i], 1e-6f) << i;
    }
  }
}

namespace {

// Two microphones hearing one talker: microphone 2 `delay` samples (at the
// stream rate) after microphone 1, each with its own faint noise.
std::vector<std::vector<float>> TwoMics(DWORD rate, std::size_t n, int delay) {
  std::vector<float> s = nvvoicetest::HighPass100(Speech(rate, 0.1f, n), static_cast<float>(rate));
  std::vector<float> m2(n, 0.0f);
  const std::vector<float> n1 = WhiteNoise(n, 3e-4f, 11), n2 = WhiteNoise(n, 3e-4f, 12);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= static_cast<std::size_t>(std::max(delay, 0)) && i + std::min(delay, 0) < n) m2[i] = s[i - delay];
    m2[i] += n2[i];
  }
  for (std::size_t i = 0; i < n; ++i) s[i] += n1[i];
  return {s, m2, std::vector<float>(n, 0.0f)};
}

}  // namespace

// What a listener gets from the array (mode 1), directly at 16 kHz and through
// the bridge at 44.1 and 48 kHz: a talker straight ahead is kept, one 3 samples
// (at the array's rate) off axis loses at least 8 dB.
TEST(BeamFormingLib, ArrayKeepsTheTalkerAheadAtEveryRate) {
  for (DWORD rate : {16000u, 44100u, 48000u}) {
    const int step = rate == 16000 ? 1 : 3;  // stream samples per array sample
    for (int delay : {0, 3, -3}) {
      Module t;
      ASSERT_EQ(t.Init(2, rate), S_OK);
      ASSERT_EQ(t.Mode(1), S_OK);
      ASSERT_NE(t.m->FFMicArr(), nullptr);
      const std::size_t n = 4 * rate;
      const auto mics = TwoMics(rate, n, delay * step);
      const std::vector<float> y = t.Run(mics, 441);
      const std::size_t from = rate, lag = rate / 10;  // past the first second; the array's latency
      const double db = Db10(Energy(&y[from + lag], n - from - lag) / Energy(&mics[0][from], n - from - lag));
      if (delay == 0)
        EXPECT_GT(db, -2.0) << rate << " Hz, on axis";
      else
        EXPECT_LT(db, -8.0) << rate << " Hz, delay " << delay;
    }
  }
}

// Width and distance arrive as any 32-bit pattern read as a float: the array
// holds the distance to 1 .. 50 cm and keeps its output finite.
TEST(BeamFormingLib, ArraySteeringIsBounded) {
  Module t;
  ASSERT_EQ(t.Init(2, 48000), S_OK);
  ASSERT_EQ(t.Mode(1), S_OK);
  const float bad[] = {1e30f, -1e30f, std::nanf(""), std::numeric_limits<float>::infinity(), 0.0f};
  for (float v : bad) {
    EXPECT_EQ(t.F32(NVParamId_BeamForming_MicDistance, v), S_OK);
    EXPECT_EQ(t.F32(NVParamId_BeamForming_BeamWidth, v), S_OK);
    EXPECT_EQ(t.F32(NVParamId_BeamForming_ArrayLevel, v), S_OK);
    const float d = t.m->FFMicArr()->m_fMicDistance;
    EXPECT_GE(d, 1.0f);
    EXPECT_LE(d, 50.0f);
    const std::vector<float> y = t.Run(TwoMics(48000, 9600, 2), 480);
    for (float s : y) ASSERT_TRUE(std::isfinite(s));
  }
  // A valid distance steers again: 8 cm at 16 kHz gives bounds of +-1.2876 samples.
  EXPECT_EQ(t.F32(NVParamId_BeamForming_MicDistance, 8.0f), S_OK);
  EXPECT_EQ(t.F32(NVParamId_BeamForming_BeamWidth, 20.0f), S_OK);
  EXPECT_NEAR(t.m->FFMicArr()->m_fBound1, 1.287605f, 1e-4f);
}

// Mode 3: each microphone loses the echo of the reference in channel 2, then
// the beam forms; a far end alone leaves far less than it brought, a talker
// ahead alone is kept.
TEST(BeamFormingLib, EchoCancelledArray) {
  const DWORD rate = 48000;
  const std::size_t n = 8 * rate;
  Module t;
  ASSERT_EQ(t.Init(2, rate), S_OK);
  ASSERT_EQ(t.Mode(3), S_OK);
  ASSERT_NE(t.m->FFMicArr(), nullptr);
  const std::vector<float> farEnd = Speech(rate, 0.1f, n);
  std::vector<float> m1 = Echo(farEnd, static_cast<int>(rate * 30 / 1000), 0.5f);
  std::vector<float> m2 = Echo(farEnd, static_cast<int>(rate * 30 / 1000) + 6, 0.5f);
  const std::vector<float> y = t.Run({m1, m2, farEnd}, 480);
  const std::size_t from = 4 * rate;
  EXPECT_GT(Db10(Energy(&m1[from], n - from) / Energy(&y[from], n - from)), 20.0);

  const auto mics = TwoMics(rate, 4 * rate, 0);
  const std::vector<float> z = t.Run(mics, 480);
  const std::size_t lag = rate / 10;
  EXPECT_GT(Db10(Energy(&z[rate + lag], 3 * rate - lag) / Energy(&mics[0][rate], 3 * rate - lag)), -3.0);
}
