#include "platform/dsp/BiquadBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

// a * b + c rounded once, as a fused multiply-add: the product is exact in
// double, the sum is rounded to odd there (53 bits leave room for a correct
// second rounding to 24).
float FusedMulAdd(float a, float b, float c) {
  const double p = static_cast<double>(a) * static_cast<double>(b);
  const double s = p + static_cast<double>(c);
  const double v = s - p;
  const double e = (p - (s - v)) + (static_cast<double>(c) - v);
  double r = s;
  if (e != 0.0) {
    std::uint64_t bits;
    std::memcpy(&bits, &r, sizeof(bits));
    if ((bits & 1u) == 0) bits = (e > 0.0) == (s > 0.0) ? bits + 1 : bits - 1;
    std::memcpy(&r, &bits, sizeof(bits));
  }
  return static_cast<float>(r);
}

// The AVX2 kernel's arithmetic, lane by lane: y = fma(b0, x, w1),
// w1 = fma(-a1, y, fma(b1, x, w2)), w2 = fma(-a2, y, b2 x).
void ProcessFused(nvdsp::BiquadBank8& bank, float* const* channels, int frames) {
  for (int c = 0; c < 8; ++c) {
    float* x = channels[c];
    for (int s = 0; s < bank.Sections(); ++s) {
      const float b0 = bank.m_coef[s][0][c], b1 = bank.m_coef[s][1][c], b2 = bank.m_coef[s][2][c];
      const float a1 = bank.m_coef[s][3][c], a2 = bank.m_coef[s][4][c];
      float w1 = bank.m_state[s][0][c], w2 = bank.m_state[s][1][c];
      for (int t = 0; t < frames; ++t) {
        const float in = x != nullptr ? x[t] : 0.0f;
        const float y = FusedMulAdd(b0, in, w1);
        w1 = FusedMulAdd(-a1, y, FusedMulAdd(b1, in, w2));
        w2 = FusedMulAdd(-a2, y, b2 * in);
        if (x != nullptr) x[t] = y;
      }
      bank.m_state[s][0][c] = w1;
      bank.m_state[s][1][c] = w2;
    }
  }
}

// The AVX2 kernel (transposed tiles, sections in groups of five, three frames
// a turn) gives the fused form's bits for every section count and any block
// length, with missing channels (as a module's unused lanes, missing from the
// start), and its state carries across blocks.
TEST(DspBiquadBank, Avx2KernelMatchesFusedScalarForm) {
  if (!nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) GTEST_SKIP() << "no AVX2";
  const int frames = 1500;
  for (int sections : {1, 2, 4, 5, 6, 10, 11, 16}) {
    nvdsp::BiquadBank8 want(sections), got(sections);
    FillRandom(want);
    FillRandom(got);
    std::vector<std::vector<float>> a(8), b;
    for (int c = 0; c < 8; ++c) a[c] = Noise(frames, 700 + c);
    b = a;
    float* pa[8];
    float* pb[8];
    for (int pos = 0, blk = 5; pos < frames; pos += blk, blk = blk * 5 % 211 + 1) {
      const int n = std::min(blk, frames - pos);
      for (int c = 0; c < 8; ++c) {
        const bool missing = c == 6 || (c == 1 && sections % 2 == 0);
        pa[c] = missing ? nullptr : a[c].data() + pos;
        pb[c] = missing ? nullptr : b[c].data() + pos;
      }
      ProcessFused(want, pa, n);
      nvdsp::BiquadBank8ProcessWith(nvdsp::Isa::kAvx2, got, pb, n);
    }
    for (int c = 0; c < 8; ++c) EXPECT_EQ(a[c], b[c]) << sections << " sections, lane " << c;
    for (int s = 0; s < sections; ++s)
      for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(want.m_state[s][k][c], got.m_state[s][k][c]);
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
