#include "platform/dsp/BiquadBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestSignals.h"
#include "platform/dsp/Cpu.h"

namespace {

using nvdsp_test::Db;
using nvdsp_test::Noise;
using nvdsp_test::Rms;
using nvdsp_test::Tone;

// A stable section with poles of radius r at angle th and zeros from the seed.
nvdsp::BiquadCoefs RandomSection(int seed) {
  const auto v = Noise(4, 300 + seed);
  const double r = 0.5 + 0.45 * std::fabs(v[0]);
  const double th = 3.1 * std::fabs(v[1]);
  nvdsp::BiquadCoefs c;
  c.b0 = 0.5f + 0.4f * v[2];
  c.b1 = v[3];
  c.b2 = 0.3f * v[2];
  c.a1 = static_cast<float>(-2.0 * r * std::cos(th));
  c.a2 = static_cast<float>(r * r);
  return c;
}

void FillRandom(nvdsp::BiquadBank8& bank) {
  for (int s = 0; s < bank.Sections(); ++s)
    for (int c = 0; c < 8; ++c) bank.SetSection(s, c, RandomSection(s * 8 + c));
}

// Ten sections with different coefficients in every lane: each kernel matches
// the channel-by-channel reference (SSE2 bit-exact, FMA within rounding), in
// uneven blocks, with a missing channel.
TEST(DspBiquadBank, EveryKernelMatchesScalarReference) {
  const int frames = 1000;
  std::vector<std::vector<float>> in(8);
  for (int c = 0; c < 8; ++c) in[c] = Noise(frames, 500 + c);
  nvdsp::BiquadBank8 ref(10);
  FillRandom(ref);
  std::vector<std::vector<float>> want = in;
  float* wp[8];
  for (int c = 0; c < 8; ++c) wp[c] = want[c].data();
  wp[5] = nullptr;
  nvdsp::BiquadBank8ProcessScalar(ref, wp, frames);

  for (auto isa : {nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2}) {
    if (!nvdsp::IsaAvailable(isa)) continue;
    nvdsp::BiquadBank8 bank(10);
    FillRandom(bank);
    std::vector<std::vector<float>> io = in;
    float* p[8];
    for (int pos = 0, blk = 7; pos < frames; pos += blk, blk = blk * 7 % 479 + 1) {
      const int n = std::min(blk, frames - pos);
      for (int c = 0; c < 8; ++c) p[c] = io[c].data() + pos;
      p[5] = nullptr;
      nvdsp::BiquadBank8ProcessWith(isa, bank, p, n);
    }
    for (int c = 0; c < 8; ++c) {
      if (c == 5) {
        EXPECT_EQ(io[c], in[c]);  // a null channel is not written
        continue;
      }
      double err = 0;
      for (int t = 0; t < frames; ++t) err = std::max(err, static_cast<double>(std::fabs(io[c][t] - want[c][t])));
      if (isa == nvdsp::Isa::kSse2)
        EXPECT_EQ(err, 0.0) << "lane " << c;
      else
        EXPECT_LT(err, 1e-4 * (1.0 + Rms(want[c].data(), frames) * 10)) << "lane " << c;
    }
  }
}

// A listener's view: lane 2 gets a Butterworth low-pass at a quarter of the
// rate (-3 dB there, deep cut near Nyquist), the other lanes pass unchanged.
TEST(DspBiquadBank, PerLaneResponseAndPassThrough) {
  nvdsp::BiquadBank8 bank(2);
  const double k = std::tan(M_PI * 0.125);  // bilinear prewarp for fc = fs/8
  const double q = 1.0 / std::sqrt(2.0), norm = 1.0 / (1.0 + k / q + k * k);
  nvdsp::BiquadCoefs lp;
  lp.b0 = static_cast<float>(k * k * norm);
  lp.b1 = 2 * lp.b0;
  lp.b2 = lp.b0;
  lp.a1 = static_cast<float>(2.0 * (k * k - 1.0) * norm);
  lp.a2 = static_cast<float>((1.0 - k / q + k * k) * norm);
  bank.SetSection(1, 2, lp);
  EXPECT_EQ(bank.GetSection(1, 2).a2, lp.a2);
  for (double f : {0.01, 0.125, 0.4}) {
    bank.Reset();
    std::vector<std::vector<float>> x(8, Tone(4096, f));
    float* p[8];
    for (int c = 0; c < 8; ++c) p[c] = x[c].data();
    bank.Process(p, 4096);
    const double g = Db(Rms(x[2].data() + 2048, 2048) / Rms(x[0].data() + 2048, 2048));
    if (f == 0.01) {
      EXPECT_NEAR(g, 0.0, 0.02);
    } else if (f == 0.125) {
      EXPECT_NEAR(g, -3.01, 0.05);
    } else {
      EXPECT_LT(g, -25.0);
    }
    const auto tone = Tone(4096, f);
    EXPECT_EQ(x[0], tone);
  }
}

}  // namespace
