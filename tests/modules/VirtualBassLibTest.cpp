// The virtual-bass module: settings and their answers, which enhancer and
// cutoff run (seen in the dry-path latency), the optional high-pass, and the
// restart after a pause without allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../platform/CountingAllocator.h"
#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

using nvtest::FactoryModule;
using nvtest::Planar;

HRESULT SetByte(INVDSP* m, BYTE id, BYTE v) { return m->SetParameter(id, 1, &v); }
HRESULT SetDword(INVDSP* m, BYTE id, UINT32 v) { return m->SetParameter(id, 4, &v); }

HRESULT InitWith(INVDSP* m, WORD ch, DWORD rate, UINT32 option) {
  WAVEFORMATEX f = nvtest::FloatFormat(ch, rate);
  return m->Init(&f, &f, 480, option);
}

// Runs x (channel 0; channel 1 a copy) through the module in blocks of 256,
// time stamps 0 (no pause); returns channel 0.
std::vector<float> RunBlocks(INVDSP* m, const std::vector<float>& x, UINT32 channels = 2) {
  Planar buf(channels, 256);
  std::vector<float> out;
  for (std::size_t at = 0; at + 256 <= x.size(); at += 256) {
    for (UINT32 c = 0; c < channels; ++c) std::copy(x.begin() + at, x.begin() + at + 256, buf[c].begin());
    EXPECT_EQ(m->Process(buf.p(), buf.p(), 256, 0, nullptr), S_OK);
    out.insert(out.end(), buf[0].begin(), buf[0].end());
  }
  return out;
}

std::size_t PeakAt(const std::vector<float>& x) {
  std::size_t k = 0;
  for (std::size_t i = 1; i < x.size(); ++i)
    if (std::fabs(x[i]) > std::fabs(x[k])) k = i;
  return k;
}

TEST(VirtualBassLib, SettingsAndTheirAnswers) {
  FactoryModule m(CreateVirtualBassLib);
  ASSERT_NE(m.p, nullptr);
  Planar buf(2, 256);
  EXPECT_EQ(SetByte(m.p, NVParamId_VirtualBass_Algorithm, 1), S_OK);  // taken before Init
  EXPECT_EQ(SetByte(m.p, NVParamId_VirtualBass_Level, 5), E_UNEXPECTED);
  EXPECT_EQ(SetDword(m.p, NVParamId_VirtualBass_Freq, 200), E_UNEXPECTED);
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 256, 0, nullptr), E_UNEXPECTED);
  EXPECT_EQ(InitWith(m.p, 9, 48000, 0), E_INVALIDARG);
  EXPECT_EQ(InitWith(m.p, 2, 96000, 0), E_INVALIDARG);
  ASSERT_EQ(InitWith(m.p, 2, 48000, 0), S_OK);
  EXPECT_EQ(m.p->SetParameter(NVParamId_VirtualBass_Level, 1, nullptr), E_POINTER);
  struct Case {
    BYTE id, size;
    UINT32 value;
    HRESULT want;
  };
  const Case cases[] = {
      {NVParamId_VirtualBass_Level, 1, 10, S_OK},         {NVParamId_VirtualBass_Level, 1, 11, E_INVALIDARG},
      {NVParamId_VirtualBass_Level, 4, 5, E_INVALIDARG},  {NVParamId_VirtualBass_Freq, 4, 250, S_OK},
      {NVParamId_VirtualBass_Freq, 4, 350, S_OK},         {NVParamId_VirtualBass_Freq, 4, 120, E_INVALIDARG},
      {NVParamId_VirtualBass_Freq, 4, 450, E_INVALIDARG}, {NVParamId_VirtualBass_Freq, 4, 99, E_INVALIDARG},
      {NVParamId_VirtualBass_Freq, 1, 200, E_INVALIDARG}, {NVParamId_VirtualBass_Algorithm, 4, 1, E_INVALIDARG},
      {NVParamId_Glintra_Level, 1, 5, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    const HRESULT hr = c.size == 1 ? SetByte(m.p, c.id, static_cast<BYTE>(c.value)) : SetDword(m.p, c.id, c.value);
    EXPECT_EQ(hr, c.want) << int(c.id) << " size " << int(c.size) << " value " << c.value;
  }
}

// At level 0 the output is the dry path: one 256-sample frame plus the core
// delay of the cutoff (multirate) or one hop (spectral).
TEST(VirtualBassLib, AlgorithmAndCutoffSetTheLatency) {
  struct Case {
    BYTE algorithm;
    UINT32 freq;
    std::size_t delay;
  };
  const Case cases[] = {{0, 200, 256 + 290}, {0, 250, 256 + 270}, {0, 350, 256 + 240},
                        {0, 100, 256 + 184}, {2, 200, 256 + 256}, {2, 400, 256 + 256}};
  for (const Case& c : cases) {
    FactoryModule m(CreateVirtualBassLib);
    ASSERT_EQ(InitWith(m.p, 2, 48000, 0), S_OK);
    ASSERT_EQ(SetByte(m.p, NVParamId_VirtualBass_Algorithm, c.algorithm), S_OK);
    ASSERT_EQ(SetByte(m.p, NVParamId_VirtualBass_Level, 0), S_OK);
    ASSERT_EQ(SetDword(m.p, NVParamId_VirtualBass_Freq, c.freq), S_OK);
    std::vector<float> x(4096, 0.0f);
    x[300] = 1.0f;
    EXPECT_EQ(PeakAt(RunBlocks(m.p, x)), 300 + c.delay) << int(c.algorithm) << " " << c.freq;
  }
  // Construction settings (cutoff 200 Hz, level 5): a 60 Hz tone gains its second harmonic.
  FactoryModule m(CreateVirtualBassLib);
  ASSERT_EQ(InitWith(m.p, 2, 48000, 0), S_OK);
  std::vector<float> tone(48000);
  nvtest::FillSine(tone.data(), 48000, 60, 48000, 0.25, 0);
  const auto out = RunBlocks(m.p, tone);
  EXPECT_GT(nvtest::AmplitudeAt(out, 120, 48000, 24000, out.size()), 0.025);  // within 20 dB of the tone
}

// The Init option is a first-order high-pass corner on the front pair; a corner
// at or above half the rate adds none.
TEST(VirtualBassLib, OptionalHighPass) {
  auto gainAt = [](UINT32 option, double f) {
    FactoryModule m(CreateVirtualBassLib);
    EXPECT_EQ(InitWith(m.p, 2, 48000, option), S_OK);
    EXPECT_EQ(SetByte(m.p, NVParamId_VirtualBass_Level, 0), S_OK);
    std::vector<float> tone(48000);
    nvtest::FillSine(tone.data(), 48000, f, 48000, 0.5, 0);
    const auto out = RunBlocks(m.p, tone);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
    return nvtest::AmplitudeAt(out, f, 48000, 24000, out.size()) / 0.5;
  };
  // |H| of the bilinear first-order high-pass at 80 Hz: 1 / sqrt(1 + (tan(pi fc/fs) / tan(pi f/fs))^2).
  auto want = [](double f) {
    const double r = std::tan(nvtest::kPi * 80 / 48000) / std::tan(nvtest::kPi * f / 48000);
    return 1.0 / std::sqrt(1.0 + r * r);
  };
  EXPECT_NEAR(gainAt(80, 20), want(20), 0.01);
  EXPECT_NEAR(gainAt(80, 2000), want(2000), 0.01);
  EXPECT_NEAR(gainAt(0, 20), 1.0, 0.01);
  EXPECT_NEAR(gainAt(24000, 20), 1.0, 0.01);
  EXPECT_NEAR(gainAt(90000, 2000), 1.0, 0.01);
}

// After a pause both enhancers restart in place: the real-time calls allocate
// nothing, the first 512 samples are the unprocessed input and every call is S_OK.
TEST(VirtualBassLib, ResumeAfterAPauseAllocatesNothing) {
  for (BYTE algorithm : {0, 1}) {
    FactoryModule m(CreateVirtualBassLib);
    ASSERT_EQ(InitWith(m.p, 6, 48000, 80), S_OK);
    ASSERT_EQ(SetByte(m.p, NVParamId_VirtualBass_Algorithm, algorithm), S_OK);
    Planar buf(6, 480), scratch(6, 480), dry(6, 480);
    UINT32 t = 0;
    std::size_t pos = 0;
    auto fill = [&]() {
      for (UINT32 c = 0; c < 6; ++c) {
        nvtest::FillSine(buf[c].data(), 480, 55 + 10 * c, 48000, 0.3, pos);
        dry[c] = buf[c];
      }
      pos += 480;
    };
    const long before = nvtest::NewCalls();
    {
      nvtest::CountingScope counting;
      for (int round = 0; round < 2; ++round) {
        t += 5000;  // a gap far beyond five block durations
        for (int b = 0; b < 20; ++b, t += 10) {
          fill();
          ASSERT_EQ(m.p->Process(buf.p(), buf.p(), 480, t, scratch.p()), S_OK);
          if (b < 2) {  // 512 samples held: two whole calls of 480
            for (UINT32 c = 0; c < 6; ++c) ASSERT_EQ(buf[c], dry[c]) << int(algorithm) << " block " << b;
          }
        }
      }
    }
    EXPECT_EQ(nvtest::NewCalls() - before, 0) << int(algorithm);
  }
}

}  // namespace
