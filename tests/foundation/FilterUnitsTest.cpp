// First-order IIR, sparse FIR, adaptive FIR, zero-phase filter, sample delay, integer converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <complex>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "foundation/AdaptFIR.h"
#include "foundation/AdaptFIRKernels.h"
#include "foundation/DFIRFilter.h"
#include "foundation/FirstOrderIIR.h"
#include "foundation/LinearPhaseIIR.h"
#include "foundation/tables/IntegerSrcTaps.inc"
#include "platform/dsp/Primitives.h"
#include "UnitTestSignals.h"

namespace {

// |H(e^jw)| of taps b0..bN, a0..aN.
double Magnitude(const float* taps, int order, double w) {
  std::complex<double> num = 0, den = 0;
  for (int k = 0; k <= order; ++k) {
    const std::complex<double> z = std::polar(1.0, -w * k);
    num += static_cast<double>(taps[k]) * z;
    den += static_cast<double>(taps[order + 1 + k]) * z;
  }
  return std::abs(num / den);
}

}  // namespace

TEST(FirstOrderIIR, ImpulsePerChannelAndNonFiniteRecovery) {
  CFirstOrderIIR f;
  const WAVEFORMATEXTENSIBLE fmt = FloatFormat(2, 48000);
  f.SetFormat(&fmt);
  f.SetCoefs(0.5f, 0.5f);
  float l[4] = {1, 0, 0, 0}, r[4] = {0, 0, 0, 0};
  float* io[2] = {l, r};
  EXPECT_EQ(f.ProcessMultiInPlace(io, 4), 4);
  EXPECT_FLOAT_EQ(l[0], 0.5f);
  EXPECT_FLOAT_EQ(l[1], 0.25f);
  EXPECT_FLOAT_EQ(l[3], 0.0625f);
  EXPECT_EQ(r[3], 0.0f);
  float bad[2] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
  f.ProcessInPlace(bad, 2);
  float next[2] = {1.0f, 0.0f};
  f.ProcessInPlace(next, 2);
  EXPECT_FLOAT_EQ(next[0], 0.5f);  // the state started again from 0
}

// Channels run two at a time give each channel exactly what it gets alone,
// in place or not, with an odd channel left over, over several blocks.
TEST(FirstOrderIIR, ChannelPairsMatchOneChannelAtATimeBitForBit) {
  const WAVEFORMATEXTENSIBLE fmt3 = FloatFormat(3, 48000), fmt1 = FloatFormat(1, 48000);
  for (bool inPlace : {false, true}) {
    CFirstOrderIIR multi, single[3];
    multi.SetFormat(&fmt3);
    multi.SetCoefs(0.3f, 0.7f);
    for (CFirstOrderIIR& f : single) {
      f.SetFormat(&fmt1);
      f.SetCoefs(0.3f, 0.7f);
    }
    std::vector<float> x[3], y[3], want[3];
    for (int c = 0; c < 3; ++c) {
      x[c] = Tone(300.0 + 700.0 * c, 48000, 333, 0.5);
      y[c].assign(x[c].size(), 0.0f);
      want[c] = x[c];
    }
    for (int block = 0; block < 3; ++block) {
      const INT32 n = 111;
      float* in[3];
      float* out[3];
      for (int c = 0; c < 3; ++c) {
        in[c] = x[c].data() + block * n;
        out[c] = inPlace ? in[c] : y[c].data() + block * n;
        single[c].ProcessInPlace(want[c].data() + block * n, n);
      }
      ASSERT_EQ(multi.ProcessMulti(in, out, n), n);
    }
    for (int c = 0; c < 3; ++c) {
      const std::vector<float>& got = inPlace ? x[c] : y[c];
      EXPECT_EQ(std::memcmp(got.data(), want[c].data(), sizeof(float) * got.size()), 0) << c << " " << inPlace;
    }
  }
}

// Two filters in one pass give what the two passes give, to the bit, over
// several blocks, in place, through a non-finite block (each state restarts).
TEST(FirstOrderIIR, CascadeMatchesTwoPasses) {
  const WAVEFORMATEXTENSIBLE fmt = FloatFormat(1, 48000);
  CFirstOrderIIR a, b, c, d;
  for (CFirstOrderIIR* f : {&a, &b, &c, &d}) f->SetFormat(&fmt);
  a.SetCoefs(0.3f, 0.7f);
  c.SetCoefs(0.3f, 0.7f);
  b.SetCoefs(0.91f, 0.09f);
  d.SetCoefs(0.91f, 0.09f);
  std::vector<float> x = Tone(1000.0, 48000, 700, 0.5), want = x, got = x;
  want[300] = got[300] = std::numeric_limits<float>::infinity();
  INT32 pos = 0;
  for (INT32 n : {1, 4, 13, 128, 200, 354}) {  // 700 in all; the infinity lands in the fifth block
    a.Process(want.data() + pos, want.data() + pos, n);
    b.ProcessInPlace(want.data() + pos, n);
    ASSERT_EQ(CFirstOrderIIR::ProcessCascade(c, d, got.data() + pos, got.data() + pos, n), n);
    pos += n;
  }
  EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0);
  EXPECT_TRUE(std::isfinite(got.back()));
}

TEST(FirstOrderIIR, DesignShelfCases) {
  float b = 0, a = 0;
  DesignShelf(0.5f, 1.0f, 1.0f, &b, &a);
  EXPECT_FLOAT_EQ(b, 0.5f);
  EXPECT_EQ(a, 0.0f);
  DesignShelf(1.0f, 0.5f, static_cast<float>(M_PI / 2), &b, &a);
  EXPECT_NEAR(a, 0.4514, 1e-4);
  // SetCoefs((1 - a) * b, a): gain 1 at 0 Hz and 0.5 at a quarter of the rate.
  CFirstOrderIIR f;
  f.SetCoefs((1 - a) * b, a);
  std::vector<float> dc(2000, 1.0f);
  f.ProcessInPlace(dc.data(), 2000);
  EXPECT_NEAR(dc.back(), 1.0, 1e-4);
  f.SetCoefs((1 - a) * b, a);
  std::vector<float> tone = Tone(12000, 48000, 4800, 1.0);
  f.ProcessInPlace(tone.data(), 4800);
  EXPECT_NEAR(AmplitudeAt(tone.data() + 2400, 2400, 12000, 48000), 0.5, 0.01);
}

TEST(DFIRFilter, TapDelayAndRefusals) {
  CDFIRFilter f;
  const WAVEFORMATEXTENSIBLE fmt = FloatFormat(1, 48000);
  ASSERT_EQ(f.Init(&fmt, 128), 0);
  const float g[1] = {1.0f};
  const INT32 d[1] = {192};
  ASSERT_EQ(f.SetTapGains(1, g), 0);
  ASSERT_EQ(f.SetTapDelays(d), 0);
  std::vector<float> x(128 * 8), y(x.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i + 1);
  for (size_t p = 0; p < x.size(); p += 128) ASSERT_EQ(f.Process(x.data() + p, y.data() + p, 128), 128);
  for (size_t i = 64; i < x.size(); ++i) ASSERT_EQ(y[i], x[i - 64]);  // delayed by 192 - 128

  // A tap beyond the line contributes silence instead of the previous tap's samples.
  const float g2[2] = {1.0f, 1.0f};
  const INT32 d2[2] = {192, 100000};
  ASSERT_EQ(f.SetTapGains(2, g2), 0);
  ASSERT_EQ(f.SetTapDelays(d2), 0);
  std::vector<float> blk(128, 1.0f), out(128);
  f.Process(blk.data(), out.data(), 128);
  f.Process(blk.data(), out.data(), 128);
  EXPECT_EQ(out[127], 1.0f);
  const INT32 neg[2] = {-5, 192};
  EXPECT_EQ(f.SetTapDelays(neg), -1);
  EXPECT_EQ(f.Process(blk.data(), out.data(), 129), 0);  // longer than the frame: refused

  // Taps set while the format has no channels are still owned and freed (the leak checker sees them).
  CDFIRFilter none;
  const WAVEFORMATEXTENSIBLE zero = FloatFormat(0, 48000);
  ASSERT_EQ(none.Init(&zero, 128), 0);
  const float* gains[1] = {g};
  EXPECT_EQ(none.SetTapGainsMulti(1, gains), 0);
  EXPECT_EQ(none.SetTapGainsMulti(1, gains), 0);
}

TEST(AdaptFIR, WindowOutputAdaptAndDelayCheck) {
  CIPPAdaptFIRWithCB f(16);
  ASSERT_TRUE(f.IsValid());
  f.GetCoefs()[15] = 1.0f;
  f.Push(1.0f);
  EXPECT_FLOAT_EQ(f.Output(), 1.0f);
  f.Advance(nullptr);
  f.Push(0.0f);
  EXPECT_FLOAT_EQ(f.Output(), 0.0f);
  f.GetCoefs()[15] = 0.0f;
  f.GetCoefs()[14] = 1.0f;
  EXPECT_FLOAT_EQ(f.Output(), 1.0f);  // the previous sample

  f.Reset();
  f.Push(1.0f);
  f.Output();
  f.Adapt(0.25f);
  for (int k = 0; k < 15; ++k) EXPECT_EQ(f.GetCoefs()[k], 0.0f);
  EXPECT_FLOAT_EQ(f.GetCoefs()[15], 0.25f);

  f.Reset();
  EXPECT_EQ(f.DelayCheck(), 0);
  f.GetCoefs()[2] = 1.0f;
  EXPECT_EQ(f.DelayCheck(), -1);
}

TEST(AdaptFIR, MatchesCircularFirAcrossHistoryCopies) {
  const int n = 32;
  CIPPAdaptFIRWithCB f(n);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> w(n);
  for (auto& c : w) c = u(rng);
  for (int k = 0; k < n; ++k) f.GetCoefs()[k] = w[k];
  std::vector<float> hist(n, 0.0f);  // hist[k]: k samples ago
  for (int t = 0; t < 10 * n; ++t) {
    const float x = u(rng);
    hist.insert(hist.begin(), x);
    hist.pop_back();
    f.Push(x);
    double ref = 0.0;
    for (int k = 0; k < n; ++k) ref += static_cast<double>(w[n - 1 - k]) * hist[k];
    ASSERT_NEAR(f.Output(), ref, 1e-5) << t;
    float oldest = 0;
    f.Advance(&oldest);
  }
}

TEST(AdaptFIR, ConvergesOnAKnownPath) {
  const int n = 64;
  CIPPAdaptFIRWithCB f(n);
  std::vector<float> path(n, 0.0f);
  path[n - 1 - 5] = 0.6f;  // 5 samples of delay
  path[n - 1 - 20] = -0.3f;
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 0.3f);
  std::vector<float> hist(n, 0.0f);
  double errEnergy = 0.0, refEnergy = 0.0;
  for (int t = 0; t < 20000; ++t) {
    const float x = g(rng);
    hist.insert(hist.begin(), x);
    hist.pop_back();
    double echo = 0.0, energy = 1e-6;
    for (int k = 0; k < n; ++k) {
      echo += path[n - 1 - k] * hist[k];
      energy += hist[k] * hist[k];
    }
    f.Push(x);
    const float e = static_cast<float>(echo) - f.Output();
    f.Adapt(static_cast<float>(0.5 * e / energy));
    f.Advance(nullptr);
    if (t >= 19000) {
      errEnergy += e * e;
      refEnergy += echo * echo;
    }
  }
  EXPECT_LT(10.0 * std::log10(errEnergy / refEnergy), -40.0);
}

TEST(AdaptFIR, NonFiniteInputClearsTheFilter) {
  CIPPAdaptFIRWithCB f(8);
  f.GetCoefs()[7] = 1.0f;
  f.Push(std::numeric_limits<float>::infinity());
  EXPECT_EQ(f.Output(), 0.0f);
  f.Advance(nullptr);
  for (int i = 0; i < 8; ++i) {
    f.Push(1.0f);
    EXPECT_TRUE(std::isfinite(f.Output()));
    f.Advance(nullptr);
  }
}

TEST(IntegerSrcTaps, ButterworthRowsHaveTheirCornerAtNyquistOverFactor) {
  const float b2[4] = {1.0f / 6, 0.5f, 0.5f, 1.0f / 6};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(kIntegerSrcLowPass3[0][k], b2[k], 1e-7);
  EXPECT_NEAR(kIntegerSrcLowPass3[0][6], 1.0 / 3, 1e-7);
  const int factors[3] = {2, 3, 4};
  for (int r = 0; r < 3; ++r) {
    const double wc = M_PI / factors[r];
    EXPECT_NEAR(Magnitude(kIntegerSrcLowPass3[r], 3, 0.0), 1.0, 1e-5);
    EXPECT_NEAR(Magnitude(kIntegerSrcLowPass3[r], 3, wc), std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(Magnitude(kIntegerSrcLowPass6[r], 6, 0.0), 1.0, 1e-4);
    EXPECT_NEAR(Magnitude(kIntegerSrcLowPass6[r], 6, wc), std::sqrt(0.5), 1e-3);
    EXPECT_NEAR(Magnitude(kIntegerSrcHighPass3[r], 3, M_PI), 1.0, 1e-5);
    EXPECT_NEAR(Magnitude(kIntegerSrcHighPass3[r], 3, wc), std::sqrt(0.5), 1e-4);
  }
}

// UpdateTaps changes a running zero-phase filter in place: the same taps leave
// the output as it was, another order is refused.
TEST(LinearPhaseIIR, UpdateTapsInPlace) {
  CLinearPhaseIIR a(64), b(64);
  a.SetTaps(kIntegerSrcLowPass3[0], 8);
  b.SetTaps(kIntegerSrcLowPass3[0], 8);
  std::vector<float> x(256), ya(256), yb(256);
  for (int i = 0; i < 256; ++i) x[i] = static_cast<float>(std::sin(0.05 * i));
  a.Process(ya.data(), x.data(), 256);
  b.Process(yb.data(), x.data(), 256);
  EXPECT_TRUE(a.UpdateTaps(kIntegerSrcLowPass3[0], 8));
  EXPECT_FALSE(a.UpdateTaps(kIntegerSrcLowPass6[0], 14));
  a.Process(ya.data(), x.data(), 256);
  b.Process(yb.data(), x.data(), 256);
  EXPECT_EQ(ya, yb);
  EXPECT_TRUE(a.UpdateTaps(kIntegerSrcLowPass3[1], 8));
  a.Process(ya.data(), x.data(), 256);
  for (float v : ya) ASSERT_TRUE(std::isfinite(v));
  CLinearPhaseIIR none(64);
  EXPECT_FALSE(none.UpdateTaps(kIntegerSrcLowPass3[0], 8)) << "no filter to update before SetTaps";
}

TEST(LinearPhaseIIR, ImpulsePeaksAtTailAndIsSymmetric) {
  CLinearPhaseIIR f(64);
  f.SetTaps(kIntegerSrcLowPass3[0], 8);
  std::vector<float> x(256, 0.0f), y(256), y2(256);
  x[0] = 1.0f;
  f.Process(y.data(), x.data(), 256);
  std::vector<float> z(256, 0.0f);
  f.Process(y2.data(), z.data(), 256);
  y.insert(y.end(), y2.begin(), y2.end());
  int peak = 0;
  for (int i = 1; i < 512; ++i)
    if (y[i] > y[peak]) peak = i;
  EXPECT_EQ(peak, 64);
  for (int d = 1; d < 20; ++d) EXPECT_NEAR(y[64 - d], y[64 + d], 2e-3) << d;
  std::vector<float> nan(256, std::numeric_limits<float>::quiet_NaN()), after(256);
  f.Process(y2.data(), nan.data(), 256);
  f.Process(after.data(), z.data(), 256);
  f.Process(after.data(), z.data(), 256);
  for (float v : after) ASSERT_TRUE(std::isfinite(v));  // recovered from the non-finite block
  std::vector<float> big(1025), out(1025, 3.0f);
  f.Process(out.data(), big.data(), 1025);  // over the block limit: refused, out untouched
  EXPECT_EQ(out[0], 3.0f);
}

// Two zero-phase filters side by side give each one's bits alone, block after
// block (tails and backward delay lines carry), in place on one side, through a
// non-finite block that restarts only its own filter, and with a refused block.
TEST(LinearPhaseIIR, PairMatchesEachFilterAlone) {
  CLinearPhaseIIR a(64), b(64), ra(64), rb(64);
  a.SetTaps(kIntegerSrcLowPass3[0], 8);
  ra.SetTaps(kIntegerSrcLowPass3[0], 8);
  b.SetTaps(kIntegerSrcLowPass3[1], 8);
  rb.SetTaps(kIntegerSrcLowPass3[1], 8);
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int blocks[] = {256, 13, 480, 1, 1024, 77, 256, 1025, 256};
  for (size_t k = 0; k < std::size(blocks); ++k) {
    const int n = blocks[k];
    std::vector<float> x(n), z(n);
    for (float& v : x) v = u(rng);
    for (float& v : z) v = u(rng);
    if (k == 4) z[500] = std::numeric_limits<float>::infinity();
    std::vector<float> ya(n, 3.0f), yb = z, wa(n, 3.0f), wb = z;
    CLinearPhaseIIR::ProcessPair(a, ya.data(), x.data(), b, yb.data(), yb.data(), n);
    ra.Process(wa.data(), x.data(), n);
    rb.Process(wb.data(), wb.data(), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(0, std::memcmp(&ya[i], &wa[i], 4)) << "block " << k << " @" << i;
      ASSERT_EQ(0, std::memcmp(&yb[i], &wb[i], 4)) << "block " << k << " @" << i;
    }
  }
}

// Four zero-phase filters side by side: each output has the bits of the filter
// alone, over uneven blocks (tails and delay lines carry), with one lane in
// place, through a non-finite block that restarts only its own filter.
TEST(LinearPhaseIIR, QuadMatchesEachFilterAlone) {
  const float shelf[4] = {0.8f, -0.3f, 1.0f, -0.25f};
  const float hp[4] = {0.5f, -0.5f, 1.0f, 0.0f};
  CLinearPhaseIIR f0(64), f1(64), f2(64), f3(64), r0(64), r1(64), r2(64), r3(64);
  CLinearPhaseIIR* f[4] = {&f0, &f1, &f2, &f3};
  CLinearPhaseIIR* r[4] = {&r0, &r1, &r2, &r3};
  for (int k = 0; k < 4; ++k) {
    f[k]->SetTaps(k < 2 ? hp : shelf, 4);
    r[k]->SetTaps(k < 2 ? hp : shelf, 4);
  }
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n : {480, 13, 1024, 1, 480, 77}) {
    std::vector<std::vector<float>> x(4, std::vector<float>(n)), y(4, std::vector<float>(n)), w(4);
    for (auto& c : x)
      for (float& v : c) v = u(rng);
    if (n == 1024) x[2][300] = std::numeric_limits<float>::infinity();
    y[1] = x[1];
    const float* in[4] = {x[0].data(), y[1].data(), x[2].data(), x[3].data()};
    float* out[4] = {y[0].data(), y[1].data(), y[2].data(), y[3].data()};
    CLinearPhaseIIR::ProcessQuad(f, out, in, n);
    for (int k = 0; k < 4; ++k) {
      w[k].resize(n);
      r[k]->Process(w[k].data(), x[k].data(), n);
      ASSERT_EQ(0, std::memcmp(y[k].data(), w[k].data(), 4 * static_cast<std::size_t>(n))) << n << " lane " << k;
    }
  }
}

// The zero-phase pass against its plain form: the window (tail, block)
// forward-filtered, flipped, filtered again and flipped back, the delay lines
// and tail carried from block to block: the same bits over uneven blocks.
TEST(LinearPhaseIIR, MatchesFlipFilterFlipOfTheWindow) {
  const float* taps = kIntegerSrcLowPass6[1];
  CLinearPhaseIIR f(64);
  f.SetTaps(taps, 14);
  nvdsp::IirState* fwd = nvdsp::IirCreate(taps, 6, nullptr);
  nvdsp::IirState* bwd = nvdsp::IirCreate(taps, 6, nullptr);
  std::vector<float> hist(64 + 1024, 0.0f), rev(64 + 1024), back(64 + 1024);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n : {480, 1, 13, 1024, 64, 257, 480}) {
    std::vector<float> x(n), y(n), want(n);
    for (float& v : x) v = u(rng);
    f.Process(y.data(), x.data(), n);
    nvdsp::Iir(x.data(), hist.data() + 64, n, fwd);
    nvdsp::Flip(hist.data(), rev.data(), 64 + n);
    nvdsp::Iir(rev.data(), back.data(), 64 + n, bwd);
    nvdsp::Flip(back.data() + 64, want.data(), n);
    nvdsp::Copy(hist.data() + n, hist.data(), 64);
    ASSERT_EQ(0, std::memcmp(y.data(), want.data(), 4 * static_cast<std::size_t>(n))) << n;
  }
  nvdsp::IirFree(fwd);
  nvdsp::IirFree(bwd);
}

TEST(SimpleSampleDelay, DelaysByItsLength) {
  CSimpleSampleDelay d(10, 256);
  std::vector<float> x(256);
  for (int i = 0; i < 256; ++i) x[i] = static_cast<float>(i + 1);
  EXPECT_EQ(d.Process(x.data(), 256), 256);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d.GetWindow()[i], 0.0f);
  EXPECT_EQ(d.GetWindow()[10], 1.0f);
  EXPECT_EQ(d.Process(x.data(), 257), 0);
}

// The copy-saving form gives Process's output and carries the same delay
// line: mixed with Process on one delay, for delays below, at and above the
// block, in place (the plain way) and not.
TEST(SimpleSampleDelay, ProcessIntoMatchesProcessAndTheWindow) {
  for (int delay : {0, 10, 256, 300}) {
    CSimpleSampleDelay a(delay, 256), b(delay, 256);
    float t = 0.0f;
    for (int k = 0; k < 9; ++k) {
      std::vector<float> x(256), y(256, -1.0f);
      for (float& v : x) v = t += 1.0f;
      ASSERT_EQ(a.Process(x.data(), 256), 256);
      if (k % 3 == 1) {
        ASSERT_EQ(b.Process(x.data(), 256), 256);
        std::copy_n(b.GetWindow(), 256, y.begin());
      } else if (k % 3 == 2) {
        y = x;
        ASSERT_EQ(b.ProcessInto(y.data(), y.data(), 256), 256);
      } else {
        ASSERT_EQ(b.ProcessInto(x.data(), y.data(), 256), 256);
      }
      for (int i = 0; i < 256; ++i) ASSERT_EQ(y[i], a.GetWindow()[i]) << delay << " block " << k << " @" << i;
    }
  }
}

TEST(IntegerSRC, DirectionsFactorsCountsAndGain) {
  struct Case { int in, out, dir, factor, delay; };
  for (const Case c : {Case{96000, 48000, 1, 2, 64}, Case{11025, 44100, -1, 4, 64}, Case{48000, 44100, 1, 1, 64},
                       Case{48000, 48000, 0, 1, 0}}) {
    CIntegerSRC s(c.in, c.out, 1);
    EXPECT_EQ(s.GetDirection(), c.dir);
    EXPECT_EQ(s.GetFactor(), c.factor);
    EXPECT_EQ(s.GetDelay(), c.delay);
  }
  // 96 -> 48 -> 96 kHz: Down of 512 writes 256, Up of 256 writes 512, unity pass-band gain.
  CIntegerSRC s(96000, 48000, 1);
  std::vector<float> x = Tone(1000, 96000, 512 * 16, 0.5), mid(256), y(512 * 16);
  for (int b = 0; b < 16; ++b) {
    s.Down(mid.data(), x.data() + 512 * b, 512);
    EXPECT_EQ(s.GetProducedLength(), 256);
    s.Up(y.data() + 512 * b, mid.data(), 256);
    EXPECT_EQ(s.GetProducedLength(), 512);
  }
  EXPECT_NEAR(AmplitudeAt(y.data() + 4096, 4096, 1000, 96000), 0.5, 0.01);
  // The factor-4 row cuts at a quarter of the higher rate's Nyquist frequency.
  CIntegerSRC up4(11025, 44100, 1);
  std::vector<float> lo = Tone(1000, 11025, 2048, 0.5), hi(8192);
  for (int b = 0; b < 8; ++b) up4.Up(hi.data() + 1024 * b, lo.data() + 256 * b, 256);
  EXPECT_NEAR(AmplitudeAt(hi.data() + 2048, 4096, 1000, 44100), 0.5, 0.01);
  std::vector<float> loHi = Tone(2000, 11025, 2048, 0.5);  // its first image lies at 9025 Hz
  for (int b = 0; b < 8; ++b) up4.Up(hi.data() + 1024 * b, loHi.data() + 256 * b, 256);
  EXPECT_LT(AmplitudeAt(hi.data() + 2048, 4096, 9025, 44100), 0.025);
  // A length that is not a multiple of the factor is refused.
  CIntegerSRC d4(44100, 11025, 1);
  std::vector<float> in(510, 1.0f), out(200, 9.0f);
  d4.Down(out.data(), in.data(), 510);
  EXPECT_EQ(out[0], 9.0f);
}

// Every kernel the CPU has against the portable loops: the tap update bit for bit, the
// dot product within the rounding of a double sum, on lengths around the vector width.
TEST(AdaptFIR, KernelsMatchThePortableLoops) {
  const nvafir::Kernels& ref = nvafir::PortableKernels();
  std::vector<const nvafir::Kernels*> kernels = {&nvafir::ActiveKernels()};
  if (const nvafir::Kernels* avx2 = nvafir::Avx2Kernels()) kernels.push_back(avx2);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const nvafir::Kernels* k : kernels) {
    for (int n : {1, 7, 8, 9, 31, 256, 1023}) {
      std::vector<float> a(n), b(n);
      for (int i = 0; i < n; ++i) {
        a[i] = u(rng);
        b[i] = u(rng) * 1e-3f;
      }
      double exact = 0.0, mag = 0.0;
      for (int i = 0; i < n; ++i) {
        exact += static_cast<double>(a[i]) * b[i];
        mag += std::fabs(static_cast<double>(a[i]) * b[i]);
      }
      EXPECT_NEAR(k->dot(a.data(), b.data(), n), ref.dot(a.data(), b.data(), n), 1e-7 * mag + 1e-12) << k->name;
      EXPECT_NEAR(k->dot(a.data(), b.data(), n), exact, 1e-7 * mag + 1e-12) << k->name;
      std::vector<float> w1 = b, w2 = b;
      ref.axpy(a.data(), 0.37f, w1.data(), n);
      k->axpy(a.data(), 0.37f, w2.data(), n);
      for (int i = 0; i < n; ++i) ASSERT_EQ(w1[i], w2[i]) << k->name << " n=" << n << " i=" << i;
      // The fused update and next-window dot: the kernel's own axpy then dot, bit for bit.
      std::vector<float> x(n + 1), w3 = b, w4 = b;
      for (float& v : x) v = u(rng);
      k->axpy(x.data(), -0.21f, w3.data(), n);
      const float dot = k->dot(x.data() + 1, w3.data(), n);
      EXPECT_EQ(k->axpyDot(x.data(), -0.21f, w4.data(), n), dot) << k->name << " n=" << n;
      // Two windows in one pass: each the kernel's own dot.
      float r0 = 0.0f, r1 = 0.0f;
      k->dot2(x.data(), w3.data(), n, &r0, &r1);
      EXPECT_EQ(r0, k->dot(x.data(), w3.data(), n)) << k->name << " n=" << n;
      EXPECT_EQ(r1, dot) << k->name << " n=" << n;
      for (int i = 0; i < n; ++i) ASSERT_EQ(w3[i], w4[i]) << k->name << " n=" << n << " i=" << i;
    }
  }
}

// The fused adaptation step and the block push keep the window, the taps and the
// outputs of the per-sample cycle, across the history rewinds.
TEST(AdaptFIR, FusedStepsMatchThePerSampleCycle) {
  for (int n : {2, 5, 32, 129}) {
    CIPPAdaptFIRWithCB a(n), b(n);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int t = 0; t < 12 * n; ++t) {
      const float x0 = u(rng), x1 = u(rng), g = 0.01f * u(rng);
      const int run = 1 + t % (2 * n);
      std::vector<float> xs(run);
      for (float& v : xs) v = u(rng);
      a.Push(x0);
      b.Push(x0);
      ASSERT_EQ(a.Output(), b.Output());
      a.Adapt(g);
      a.Advance(nullptr);
      a.Push(x1);
      const float ya = a.Output();
      ASSERT_EQ(b.AdaptAdvanceOutput(g, x1), ya) << n << " " << t;
      a.Advance(nullptr);
      b.Advance(nullptr);
      // Two outputs of the frozen filter in one pass.
      const float x2 = u(rng), x3 = u(rng);
      a.Push(x2);
      const float a2 = a.Output();
      a.Advance(nullptr);
      a.Push(x3);
      const float a3 = a.Output();
      float b2 = 0.0f, b3 = 0.0f;
      b.PushOutputPair(x2, x3, &b2, &b3);
      ASSERT_EQ(a2, b2) << n << " " << t;
      ASSERT_EQ(a3, b3) << n << " " << t;
      a.Advance(nullptr);
      b.Advance(nullptr);
      for (float v : xs) {
        a.Push(v);
        a.Advance(nullptr);
      }
      b.PushAdvance(xs.data(), run);
      ASSERT_EQ(a.GetWindow() - a.GetCoefs(), b.GetWindow() - b.GetCoefs()) << n << " " << t;
      // The newest slot is written by the next Push.
      for (int k = 0; k + 1 < n; ++k) ASSERT_EQ(a.GetWindow()[k], b.GetWindow()[k]) << n << " " << t << " " << k;
      for (int k = 0; k < n; ++k) ASSERT_EQ(a.GetCoefs()[k], b.GetCoefs()[k]) << n << " " << t << " " << k;
    }
  }
}
