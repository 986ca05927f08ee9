#include "spatial/Upmix2to5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "platform/dsp/Cpu.h"
#include "spatial/tables/UpmixGains.h"

namespace {

constexpr int kN = CUpmix2to5::kBlock;
constexpr double kMix = 0.7079;

// Runs `blocks` blocks of (left, right) made by gen(t) and keeps the outputs of the last `keep` blocks.
struct Blocks {
  std::vector<float> in[2];
  std::vector<float> out[5];
};

template <class Gen>
Blocks Drive(CUpmix2to5& u, int blocks, int keep, Gen gen) {
  Blocks r;
  std::vector<float> l(kN), rr(kN), o[5];
  for (auto& v : o) v.resize(kN);
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < kN; ++i) gen(b * kN + i, &l[i], &rr[i]);
    float* ins[2] = {l.data(), rr.data()};
    float* outs[5] = {o[0].data(), o[1].data(), o[2].data(), o[3].data(), o[4].data()};
    u.Process(outs, 5, ins, 2, kN);
    if (b >= blocks - keep - 1) {
      // Keep the input of the block before each kept output block (the upmixer's latency).
      if (b < blocks - 1) {
        r.in[0].insert(r.in[0].end(), l.begin(), l.end());
        r.in[1].insert(r.in[1].end(), rr.begin(), rr.end());
      }
      if (b >= blocks - keep)
        for (int c = 0; c < 5; ++c) r.out[c].insert(r.out[c].end(), o[c].begin(), o[c].end());
    }
  }
  return r;
}

double Energy(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return s;
}

// Level of y relative to g * x, in dB (energies).
double RelDb(const std::vector<float>& y, const std::vector<float>& x, double g) {
  return 10.0 * std::log10((Energy(y) + 1e-30) / (g * g * Energy(x) + 1e-30));
}

// Energy of y - g * x relative to that of g * x, in dB.
double ResidualDb(const std::vector<float>& y, const std::vector<float>& x, double g) {
  double ref = 0, err = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    ref += g * x[i] * g * x[i];
    err += (y[i] - g * x[i]) * (y[i] - g * x[i]);
  }
  return 10.0 * std::log10(err / ref + 1e-30);
}

std::unique_ptr<CUpmix2to5> Make() {
  auto u = std::make_unique<CUpmix2to5>();
  EXPECT_TRUE(u->IsValid());
  return u;
}

TEST(Upmix2to5, GainTablesKeepTheMirrorIdentities) {
  const auto& t = nvspatial::UpmixGainTable;
  for (int a = 0; a <= 360; ++a) {
    const int m = 360 - a;
    EXPECT_EQ(t[4][a], t[1][a]);
    EXPECT_EQ(t[1][a], t[1][m]);
    EXPECT_EQ(t[5][a], t[0][m]);
    EXPECT_EQ(t[3][a], t[2][m]);
    EXPECT_EQ(t[10][a], -t[7][m]);
    EXPECT_EQ(t[11][a], -t[6][m]);
    EXPECT_EQ(t[8][a], 0.0f);
  }
  EXPECT_FLOAT_EQ(t[0][90], 1.0f);
  EXPECT_FLOAT_EQ(t[2][180], 0.7f);
  EXPECT_FLOAT_EQ(t[6][0], 0.35f);
  EXPECT_FLOAT_EQ(t[0][165], 0.4369f);
}

TEST(Upmix2to5, BandLayoutCoversTheSpectrum) {
  std::vector<float> w(88 * 513);
  CUpmix2to5::InitBands(1024, 44100, 88, 0, 22050, w.data());
  for (int b = 0; b < 88; ++b) EXPECT_EQ(w[b * 513], 0.0f) << "DC has no weight";
  EXPECT_LT(w[87 * 513 + 512], 1e-5f);
  for (int k = 2; k < 490; ++k) {  // between e(1) and e(88) adjacent triangles sum to 1
    double s = 0;
    for (int b = 0; b < 88; ++b) s += w[b * 513 + k];
    EXPECT_NEAR(s, 1.0, 1e-4) << k;
  }
}

// The gains are spread bin by bin over the bands that cover each bin (the mel layout
// puts at most two adjacent bands on a bin), with SSE2 or, where the CPU has it, AVX2
// (also for the output mix); that gives the band-by-band loop's outputs with the SSE2
// mix to the bit, on a signal whose direction wanders.
TEST(Upmix2to5, BinSpreadingMatchesTheBandLoop) {
  for (bool avx2 : {false, true}) {
  auto byBin = Make();
  auto byBand = Make();
  byBin->UseAvx2Spreading(avx2);
  EXPECT_TRUE(byBin->SpreadsByBin());
  byBand->UseBinSpreading(false);
  byBand->UseAvx2Spreading(false);
  EXPECT_FALSE(byBand->SpreadsByBin());
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  auto gen = [&](int t, float* l, float* r) {
    const float pan = 0.5f + 0.5f * std::sin(static_cast<float>(t) * 2e-4f);
    const float s = noise(rng), d = noise(rng);
    *l = pan * s + 0.2f * d;
    *r = (1.0f - pan) * s - 0.2f * d;
  };
  std::mt19937 keep = rng;
  const Blocks a = Drive(*byBin, 40, 40, gen);
  rng = keep;
  const Blocks b = Drive(*byBand, 40, 40, gen);
  for (int c = 0; c < 5; ++c) {
    ASSERT_EQ(a.out[c].size(), b.out[c].size());
    EXPECT_EQ(std::memcmp(a.out[c].data(), b.out[c].data(), a.out[c].size() * sizeof(float)), 0)
        << "output " << c << (byBin->SpreadsWithAvx2() ? " (AVX2)" : " (SSE2)");
  }
  }
}

// The vector path (AVX2 band sums, spreading, mix) keeps the plain path's bits also when bands
// overflow: a burst near the float maximum, an infinity and a NaN among an ordinary signal.
TEST(Upmix2to5, VectorPathMatchesThePlainPathOnOverflow) {
  if (!nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) GTEST_SKIP() << "no AVX2";
  auto vec = Make();
  auto plain = Make();
  vec->UseAvx2Spreading(true);
  plain->UseAvx2Spreading(false);
  auto gen = [](int t, float* l, float* r) {
    const float s = 0.3f * std::sin(static_cast<float>(t) * 0.013f), d = 0.2f * std::sin(static_cast<float>(t) * 0.37f);
    *l = s + d;
    *r = s - d;
    if (t >= 6000 && t < 6100) *l = 3e38f;
    if (t == 9000) *r = std::numeric_limits<float>::infinity();
    if (t == 12000) *l = std::numeric_limits<float>::quiet_NaN();
  };
  const Blocks a = Drive(*vec, 40, 40, gen);
  const Blocks b = Drive(*plain, 40, 40, gen);
  // Samples that overflow to NaN are NaN on both paths (their sign bits may differ); every
  // other sample has the same bits.
  for (int c = 0; c < 5; ++c) {
    ASSERT_EQ(a.out[c].size(), b.out[c].size());
    int nans = 0;
    for (std::size_t i = 0; i < a.out[c].size(); ++i) {
      const float x = a.out[c][i], y = b.out[c][i];
      if (std::isnan(x) || std::isnan(y)) {
        ASSERT_TRUE(std::isnan(x) && std::isnan(y)) << "output " << c << " sample " << i;
        ++nans;
        continue;
      }
      ASSERT_EQ(std::memcmp(&x, &y, sizeof(float)), 0) << "output " << c << " sample " << i;
    }
    EXPECT_LT(nans, static_cast<int>(a.out[c].size()) / 2) << "output " << c << " recovers";
  }
}

// The direction index against the formula with the angle in double, on random
// balances and correlations (also beyond the unit circle, as while settling), on
// the axes and signed zeros, and on directions that fall within a hair of the
// rounding boundaries between two indices.
TEST(Upmix2to5, DirectionIndexIsTheDoubleFormulas) {
  auto reference = [](float x, float y) {
    const double theta = std::atan2(static_cast<double>(y), static_cast<double>(-x));
    const int a = static_cast<int>(std::floor(90.0 - theta / M_PI * 180.0 + 0.5));
    return ((a + 180) % 360 + 360) % 360;
  };
  std::vector<std::pair<float, float>> cases = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f},
                                                {1.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, 1.0f},   {0.0f, -1.0f},
                                                {1e-30f, -1e-30f}, {1.4f, 1.4f}};
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.42f, 1.42f);
  for (int i = 0; i < 200000; ++i) cases.push_back({u(rng), u(rng)});
  // Boundaries: the index steps where 90 - theta * 180 / pi + 0.5 is whole, i.e. at
  // theta = (m - 89.5) degrees; try angles a few float steps either side of each.
  for (int m = -90; m <= 271; ++m) {
    const double edge = (89.5 - m) * M_PI / 180.0;
    for (double d : {-1e-6, -1e-7, -1e-9, 0.0, 1e-9, 1e-7, 1e-6}) {
      for (float radius : {1.0f, 0.05f, 1.3f}) {
        const float x = -radius * static_cast<float>(std::cos(edge + d));
        const float y = radius * static_cast<float>(std::sin(edge + d));
        cases.push_back({x, y});
        cases.push_back({std::nextafter(x, 2.0f), y});
        cases.push_back({x, std::nextafter(y, -2.0f)});
      }
    }
  }
  for (const auto& [x, y] : cases) ASSERT_EQ(CUpmix2to5::DirectionIndexOf(x, y), reference(x, y)) << x << " " << y;
  // The many-band form (eight at a time where the CPU has AVX2), a whole and an uneven count.
  std::vector<float> xs, ys;
  for (const auto& [x, y] : cases) {
    xs.push_back(x);
    ys.push_back(y);
  }
  for (std::size_t count : {xs.size(), xs.size() - 5}) {
    std::vector<int> got(count, -7);
    CUpmix2to5::DirectionIndicesOf(xs.data(), ys.data(), got.data(), static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(got[i], reference(xs[i], ys[i])) << xs[i] << " " << ys[i];
  }
}

TEST(Upmix2to5, SilenceGivesSilence) {
  auto u = Make();
  Blocks r = Drive(*u, 4, 2, [](int, float* l, float* rr) { *l = *rr = 0.0f; });
  for (auto& o : r.out) EXPECT_EQ(Energy(o), 0.0);
}

// Settled directions, each with its expected routing (gain from the left input per output,
// after the mixing factor); the table's values at the index the direction settles on.
TEST(Upmix2to5, SteadyDirectionsRouteAsTheTablesSay) {
  // Forty tones between 100 Hz and 15 kHz: inside the bands, whose weights sum to 1
  // from 28 Hz to 21 kHz.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> freq(100.0, 15000.0), phase(0.0, 6.283);
  std::vector<double> f(40), ph(40);
  for (int k = 0; k < 40; ++k) f[k] = freq(rng), ph[k] = phase(rng);
  std::vector<float> noise(200 * kN);
  for (size_t t = 0; t < noise.size(); ++t) {
    double v = 0;
    for (int k = 0; k < 40; ++k) v += std::sin(6.283185307 * f[k] * static_cast<double>(t) / 44100.0 + ph[k]);
    noise[t] = static_cast<float>(0.05 * v);
  }
  struct Case {
    const char* name;
    float rightFromLeft;  // right = k * left
    int index;
    double fl, c, fr, ls, rs;  // output / left input
  } cases[] = {
      {"left only", 0.0f, 90, kMix * 1.0, 0, 0, 0, 0},
      {"in phase", 1.0f, 180, 0, kMix * 1.4, 0, 0, 0},
      {"anti-phase", -1.0f, 0, 0, 0, 0, kMix * 0.7, kMix * 0.7},
  };
  for (const Case& c : cases) {
    auto u = Make();
    Blocks r = Drive(*u, 200, 8, [&](int t, float* l, float* rr) {
      *l = noise[t];
      *rr = c.rightFromLeft * noise[t];
    });
    for (int b = 4; b < 70; ++b) EXPECT_EQ(u->DirectionIndex(b), c.index) << c.name << " band " << b;
    const double want[5] = {c.fl, c.c, c.fr, c.ls, c.rs};
    for (int o = 0; o < 5; ++o) {
      if (want[o] == 0.0) {
        EXPECT_LT(RelDb(r.out[o], r.in[0], 1.0), -35.0) << c.name << " output " << o;
      } else {
        EXPECT_LT(ResidualDb(r.out[o], r.in[0], want[o]), -30.0) << c.name << " output " << o;
      }
    }
  }
}

TEST(Upmix2to5, UncorrelatedContentTakesTheDiffuseGains) {
  std::mt19937 rng(9);
  std::normal_distribution<float> g(0.0f, 0.25f);
  auto u = Make();
  Blocks r = Drive(*u, 120, 40, [&](int, float* l, float* rr) {
    *l = g(rng);
    *rr = g(rng);
  });
  std::vector<float> sum(r.in[0].size()), diff(r.in[0].size());
  for (size_t i = 0; i < sum.size(); ++i) {
    sum[i] = r.in[0][i] + r.in[1][i];
    diff[i] = r.in[0][i] - r.in[1][i];
  }
  EXPECT_NEAR(RelDb(r.out[0], r.in[0], kMix * 0.7079), 0.0, 1.5);
  EXPECT_NEAR(RelDb(r.out[2], r.in[1], kMix * 0.7079), 0.0, 1.5);
  EXPECT_NEAR(RelDb(r.out[1], sum, kMix * 0.5012), 0.0, 1.5);
  EXPECT_NEAR(RelDb(r.out[3], diff, kMix * 0.5012), 0.0, 1.5);
  EXPECT_NEAR(RelDb(r.out[4], diff, kMix * 0.5012), 0.0, 1.5);
}

TEST(Upmix2to5, ResetRestartsTheSmoothing) {
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 0.25f);
  auto u = Make();
  Drive(*u, 50, 1, [&](int, float* l, float* rr) { *l = g(rng), *rr = 0.0f; });
  EXPECT_GT(u->Balance(20), 0.9f);
  u->Reset();
  EXPECT_EQ(u->Balance(20), 0.0f);
  // The first block after a reset carries the zeroed history: close to silence.
  std::vector<float> fresh;
  Blocks r = Drive(*u, 1, 1, [&](int, float* l, float* rr) {
    *l = g(rng), *rr = 0.0f;
    fresh.push_back(*l);
  });
  EXPECT_LT(RelDb(r.out[0], fresh, 1.0), -30.0);
  EXPECT_NEAR(u->Balance(20), 0.05f, 1e-4f);
}

TEST(Upmix2to5, WrongCountsWriteNothing) {
  auto u = Make();
  std::vector<float> l(kN, 1.0f), rr(kN, 1.0f), o(kN, 7.0f);
  float* ins[2] = {l.data(), rr.data()};
  float* outs[5] = {o.data(), o.data(), o.data(), o.data(), o.data()};
  u->Process(outs, 4, ins, 2, kN);
  u->Process(outs, 5, ins, 1, kN);
  u->Process(outs, 5, ins, 2, 480);
  for (float v : o) ASSERT_EQ(v, 7.0f);
}

TEST(Upmix2to5, NonFiniteInputDoesNotStickInTheState) {
  // An infinity, and loud blocks up to the float maximum: at some level the
  // spectrum stays finite while the band sums, doubled and added, overflow.
  struct Case {
    float value;
    bool wholeBlock;
  };
  std::vector<Case> cases = {{std::numeric_limits<float>::infinity(), false}};
  for (float v = 1e30f; v < 3.4e38f; v *= 3.0f) cases.push_back({v, true});
  for (const Case& c : cases) {
    auto u = Make();
    std::vector<float> l(kN, 0.1f), rr(kN, 0.1f), o[5];
    for (auto& v : o) v.resize(kN);
    float* ins[2] = {l.data(), rr.data()};
    float* outs[5] = {o[0].data(), o[1].data(), o[2].data(), o[3].data(), o[4].data()};
    if (c.wholeBlock) {
      for (int i = 0; i < kN; ++i) l[i] = rr[i] = c.value * static_cast<float>(std::sin(0.3 * i));
    } else {
      l[7] = c.value;
    }
    u->Process(outs, 5, ins, 2, kN);
    std::fill(l.begin(), l.end(), 0.1f);
    std::fill(rr.begin(), rr.end(), 0.1f);
    for (int b = 0; b < 4; ++b) u->Process(outs, 5, ins, 2, kN);
    for (int b = 0; b < 88; ++b) {
      EXPECT_TRUE(std::isfinite(u->Balance(b))) << c.value;
      EXPECT_TRUE(std::isfinite(u->Correlation(b))) << c.value;
    }
  }
}

}  // namespace
