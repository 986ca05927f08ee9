#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TestSignals.h"
#include "platform/dsp/Cpu.h"
#include "platform/dsp/Primitives.h"

namespace {

using nvdsp_test::Db;
using nvdsp_test::Noise;
using nvdsp_test::Rms;
using nvdsp_test::Tone;

// Steady-state gain of a filter at a frequency (cycles per sample).
double IirGainAt(const std::vector<float>& taps, int order, double f) {
  nvdsp::IirState* s = nvdsp::IirCreate(taps.data(), order, nullptr);
  EXPECT_NE(s, nullptr);
  auto x = Tone(8192, f);
  std::vector<float> y(x.size());
  nvdsp::Iir(x.data(), y.data(), static_cast<int>(x.size()), s);
  nvdsp::IirFree(s);
  return Rms(y.data() + 4096, 4096) / Rms(x.data() + 4096, 4096);
}

// The third-order Butterworth low-pass at half the Nyquist frequency.
const std::vector<float> kButter3 = {1.0f / 6, 3.0f / 6, 3.0f / 6, 1.0f / 6, 1.0f, 0.0f, 1.0f / 3, 0.0f};

TEST(DspIir, FirstOrderImpulseResponse) {
  const std::vector<float> taps = {1.0f, 0.0f, 1.0f, -0.5f};
  nvdsp::IirState* s = nvdsp::IirCreate(taps.data(), 1, nullptr);
  ASSERT_NE(s, nullptr);
  std::vector<float> x(8, 0.0f);
  x[0] = 1.0f;
  nvdsp::Iir(x.data(), x.data(), 8, s);  // in place
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(x[i], std::pow(0.5f, static_cast<float>(i)));
  nvdsp::IirFree(s);
}

TEST(DspIir, ThirdOrderButterworthResponse) {
  EXPECT_NEAR(Db(IirGainAt(kButter3, 3, 0.01)), 0.0, 0.01);
  EXPECT_NEAR(Db(IirGainAt(kButter3, 3, 0.25)), -3.01, 0.05);
  EXPECT_LT(Db(IirGainAt(kButter3, 3, 0.45)), -40.0);
}

// New taps replace the coefficients of a running filter and keep its delay line:
// the output is that of a transposed-form filter whose coefficients change
// between two samples. A different order or a0 of 0 is refused, changing nothing.
TEST(DspIir, SetTapsInPlaceKeepsTheDelayLine) {
  const std::vector<float> first = {0.2f, 0.3f, 0.1f, 1.0f, -0.6f, 0.2f};
  const std::vector<float> second = {0.5f, -0.4f, 0.25f, 2.0f, -0.8f, 0.4f};  // a0 = 2: divided out
  const std::vector<float> x = Noise(64, 21);
  // Reference: transposed direct form II in double, coefficients switched at 32.
  std::vector<float> want(64);
  double w1 = 0, w2 = 0;
  for (int i = 0; i < 64; ++i) {
    const std::vector<float>& t = i < 32 ? first : second;
    const double a0 = t[3], b0 = t[0] / a0, b1 = t[1] / a0, b2 = t[2] / a0, a1 = t[4] / a0, a2 = t[5] / a0;
    const double y = b0 * x[i] + w1;
    w1 = b1 * x[i] - a1 * y + w2;
    w2 = b2 * x[i] - a2 * y;
    want[i] = static_cast<float>(y);
  }
  nvdsp::IirState* s = nvdsp::IirCreate(first.data(), 2, nullptr);
  ASSERT_NE(s, nullptr);
  std::vector<float> y(64);
  nvdsp::Iir(x.data(), y.data(), 32, s);
  const std::vector<float> third = {1.0f, 0.0f, 1.0f, 0.5f};
  const std::vector<float> zeroA0 = {1.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.1f};
  EXPECT_FALSE(nvdsp::IirSetTaps(s, third.data(), 1));
  EXPECT_FALSE(nvdsp::IirSetTaps(s, zeroA0.data(), 2));
  EXPECT_FALSE(nvdsp::IirSetTaps(nullptr, second.data(), 2));
  EXPECT_TRUE(nvdsp::IirSetTaps(s, second.data(), 2));
  nvdsp::Iir(x.data() + 32, y.data() + 32, 32, s);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(y[i], want[i], 1e-6f) << i;
  nvdsp::IirFree(s);
}

// A sixth-order filter given as one set of taps must equal two third-order
// filters in series (the order-6 path is not a biquad path).
TEST(DspIir, SixthOrderEqualsTwoThirdOrdersInSeries) {
  std::vector<double> b(7, 0.0), a(7, 0.0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      b[i + j] += static_cast<double>(kButter3[i]) * kButter3[j];
      a[i + j] += static_cast<double>(kButter3[4 + i]) * kButter3[4 + j];
    }
  std::vector<float> taps6;
  for (double v : b) taps6.push_back(static_cast<float>(v));
  for (double v : a) taps6.push_back(static_cast<float>(v));
  EXPECT_NEAR(Db(IirGainAt(taps6, 6, 0.25)), -6.02, 0.05);

  const auto x = Noise(3000, 11);
  std::vector<float> y6(x.size()), y33(x.size());
  nvdsp::IirState* s6 = nvdsp::IirCreate(taps6.data(), 6, nullptr);
  nvdsp::IirState* s3a = nvdsp::IirCreate(kButter3.data(), 3, nullptr);
  nvdsp::IirState* s3b = nvdsp::IirCreate(kButter3.data(), 3, nullptr);
  ASSERT_TRUE(s6 && s3a && s3b);
  // Uneven blocks: the delay line carries across calls.
  for (int pos = 0, blk = 1; pos < 3000; pos += blk, blk = blk * 3 % 451 + 1) {
    const int n = std::min(blk, 3000 - pos);
    nvdsp::Iir(x.data() + pos, y6.data() + pos, n, s6);
  }
  nvdsp::Iir(x.data(), y33.data(), 3000, s3a);
  nvdsp::Iir(y33.data(), y33.data(), 3000, s3b);
  for (int i = 0; i < 3000; ++i) ASSERT_NEAR(y6[i], y33[i], 2e-5) << i;
  nvdsp::IirFree(s6);
  nvdsp::IirFree(s3a);
  nvdsp::IirFree(s3b);
}

// Every order against the plain transposed-form loop written out here (the
// orders with a kernel of their own included): the same bits over uneven
// blocks, the delay line carried across calls. Poles all at 0.5 keep each
// filter stable; the numerators are arbitrary.
TEST(DspIir, EveryOrderMatchesThePlainLoopBitForBit) {
  const auto x = Noise(2000, 5);
  for (int N = 1; N <= 10; ++N) {
    std::vector<float> taps(2 * (N + 1));
    double binom = 1.0;
    for (int k = 0; k <= N; ++k) {
      taps[k] = 0.3f + 0.11f * static_cast<float>((k * 7) % 5) - 0.2f * static_cast<float>(k % 2);
      taps[N + 1 + k] = static_cast<float>(binom * std::pow(-0.5, k));
      binom = binom * (N - k) / (k + 1);
    }
    nvdsp::IirState* st = nvdsp::IirCreate(taps.data(), N, nullptr);
    ASSERT_TRUE(st) << N;
    std::vector<float> y(x.size());
    for (int pos = 0, blk = 1; pos < 2000; pos += blk, blk = blk * 5 % 301 + 1)
      nvdsp::Iir(x.data() + pos, y.data() + pos, std::min(blk, 2000 - pos), st);
    std::vector<double> b(N + 1), a(N + 1), w(N + 2, 0.0);
    for (int k = 0; k <= N; ++k) b[k] = taps[k], a[k] = taps[N + 1 + k];
    for (int i = 0; i < 2000; ++i) {
      const double v = x[i];
      const double out = b[0] * v + w[1];
      for (int k = 1; k < N; ++k) w[k] = b[k] * v - a[k] * out + w[k + 1];
      w[N] = b[N] * v - a[N] * out;
      const float want = static_cast<float>(out);
      ASSERT_EQ(0, std::memcmp(&y[i], &want, 4)) << "order " << N << " @" << i;
    }
    nvdsp::IirFree(st);
  }
}

// Two filters side by side give each one's bits alone, for every order with a
// paired kernel and past it (orders 1..10), different taps in the two lanes, in
// place and not, over uneven blocks; two different orders fall back to the
// calls in turn.
TEST(DspIir, PairMatchesEachFilterAloneBitForBit) {
  // Both builds of the kernels (AVX2 where the CPU has it, SSE2).
  for (bool avx2 : {true, false}) {
    nvdsp::IirAllowAvx2(avx2);
    const auto x = Noise(1200, 31), z = Noise(1200, 32);
    auto taps = [](int N, float skew) {
      std::vector<float> t(2 * (N + 1));
      double binom = 1.0;
      for (int k = 0; k <= N; ++k) {
        t[k] = skew + 0.13f * static_cast<float>((k * 3) % 4) - 0.25f * static_cast<float>(k % 2);
        t[N + 1 + k] = static_cast<float>(binom * std::pow(-0.45, k));
        binom = binom * (N - k) / (k + 1);
      }
      return t;
    };
    for (int N = 1; N <= 11; ++N) {
      const int NB = N == 11 ? 2 : N;  // the last case: orders 10 and 2
      const int NA = N == 11 ? 10 : N;
      const std::vector<float> ta = taps(NA, 0.4f), tb = taps(NB, 0.2f);
      nvdsp::IirState* a = nvdsp::IirCreate(ta.data(), NA, nullptr);
      nvdsp::IirState* b = nvdsp::IirCreate(tb.data(), NB, nullptr);
      nvdsp::IirState* ra = nvdsp::IirCreate(ta.data(), NA, nullptr);
      nvdsp::IirState* rb = nvdsp::IirCreate(tb.data(), NB, nullptr);
      ASSERT_TRUE(a && b && ra && rb) << N;
      std::vector<float> ya(x.size()), yb = z, refA(x.size()), refB = z;
      for (int pos = 0, blk = 2; pos < 1200; pos += blk, blk = blk * 7 % 263 + 1) {
        const int n = std::min(blk, 1200 - pos);
        nvdsp::IirPair(x.data() + pos, ya.data() + pos, a, yb.data() + pos, yb.data() + pos, b, n);
        nvdsp::Iir(x.data() + pos, refA.data() + pos, n, ra);
        nvdsp::Iir(refB.data() + pos, refB.data() + pos, n, rb);
      }
      for (int i = 0; i < 1200; ++i) {
        ASSERT_EQ(0, std::memcmp(&ya[i], &refA[i], 4)) << "order " << NA << ", sample " << i;
        ASSERT_EQ(0, std::memcmp(&yb[i], &refB[i], 4)) << "order " << NB << ", sample " << i;
      }
      for (nvdsp::IirState* s : {a, b, ra, rb}) nvdsp::IirFree(s);
    }
  }
  nvdsp::IirAllowAvx2(true);
}

// The backward passes give the bits of Flip, the forward filter and Flip again,
// alone and paired, orders 1..9 (the paired kernels and past them), in place and
// not, over uneven blocks with the delay lines carried.
TEST(DspIir, BackwardPassesMatchFlipFilterFlipBitForBit) {
  // Both builds of the kernels (AVX2 where the CPU has it, SSE2).
  for (bool avx2 : {true, false}) {
    nvdsp::IirAllowAvx2(avx2);
    const auto x = Noise(1200, 41), z = Noise(1200, 42);
    for (int N = 1; N <= 9; ++N) {
      std::vector<float> t(2 * (N + 1));
      for (int k = 0; k <= N; ++k) {
        t[k] = 0.3f - 0.07f * static_cast<float>(k);
        t[N + 1 + k] = static_cast<float>(std::pow(-0.4, k));
      }
      nvdsp::IirState* s[6];
      for (auto& p : s) p = nvdsp::IirCreate(t.data(), N, nullptr);
      std::vector<float> one(1200), pa(1200), pb = z, ref(1200), refB(1200), tmp(300), tmp2(300);
      for (int pos = 0, blk = 3; pos < 1200; pos += blk, blk = blk * 5 % 281 + 1) {
        const int n = std::min(blk, 1200 - pos);
        nvdsp::IirBackward(x.data() + pos, one.data() + pos, n, s[0]);
        nvdsp::IirPairBackward(x.data() + pos, pa.data() + pos, s[1], pb.data() + pos, pb.data() + pos, s[2], n);
        nvdsp::Flip(x.data() + pos, tmp.data(), n);
        nvdsp::Iir(tmp.data(), tmp2.data(), n, s[3]);
        nvdsp::Flip(tmp2.data(), ref.data() + pos, n);
        nvdsp::Flip(z.data() + pos, tmp.data(), n);
        nvdsp::Iir(tmp.data(), tmp2.data(), n, s[4]);
        nvdsp::Flip(tmp2.data(), refB.data() + pos, n);
      }
      ASSERT_EQ(0, std::memcmp(one.data(), ref.data(), 4 * 1200)) << N;
      ASSERT_EQ(0, std::memcmp(pa.data(), ref.data(), 4 * 1200)) << N;
      ASSERT_EQ(0, std::memcmp(pb.data(), refB.data(), 4 * 1200)) << N;
      for (auto* p : s) nvdsp::IirFree(p);
    }
  }
  nvdsp::IirAllowAvx2(true);
}

// Four filters side by side give the bits of each alone, forward and
// backward, orders 1..9 (past the lane kernels), different taps per lane, in
// place on one lane, over uneven blocks; a mix of orders runs as pairs.
TEST(DspIir, QuadMatchesEachFilterAloneBitForBit) {
  for (bool avx2 : {true, false}) {
    nvdsp::IirAllowAvx2(avx2);
    for (int N = 1; N <= 10; ++N)
      for (bool backward : {false, true}) {
        std::vector<nvdsp::IirState*> q, r;
        std::vector<std::vector<float>> x, y(4, std::vector<float>(900)), ref(4, std::vector<float>(900));
        for (int k = 0; k < 4; ++k) {
          const int order = N == 10 ? 1 + k : N;  // the last case: four different orders
          std::vector<float> t(2 * (order + 1));
          for (int i = 0; i <= order; ++i) {
            t[i] = 0.2f + 0.05f * static_cast<float>(k) - 0.03f * static_cast<float>(i);
            t[order + 1 + i] = static_cast<float>(std::pow(-0.3 - 0.05 * k, i));
          }
          q.push_back(nvdsp::IirCreate(t.data(), order, nullptr));
          r.push_back(nvdsp::IirCreate(t.data(), order, nullptr));
          x.push_back(Noise(900, 50 + k));
        }
        y[3] = x[3];  // lane 3 in place
        for (int pos = 0, blk = 5; pos < 900; pos += blk, blk = blk * 3 % 211 + 1) {
          const int n = std::min(blk, 900 - pos);
          const float* src[4] = {x[0].data() + pos, x[1].data() + pos, x[2].data() + pos, y[3].data() + pos};
          float* dst[4] = {y[0].data() + pos, y[1].data() + pos, y[2].data() + pos, y[3].data() + pos};
          if (backward)
            nvdsp::IirQuadBackward(src, dst, q.data(), n);
          else
            nvdsp::IirQuad(src, dst, q.data(), n);
          for (int k = 0; k < 4; ++k) {
            if (backward)
              nvdsp::IirBackward(x[k].data() + pos, ref[k].data() + pos, n, r[k]);
            else
              nvdsp::Iir(x[k].data() + pos, ref[k].data() + pos, n, r[k]);
          }
        }
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ(0, std::memcmp(y[k].data(), ref[k].data(), 4 * 900)) << N << " lane " << k << " " << avx2;
        for (auto* s : q) nvdsp::IirFree(s);
        for (auto* s : r) nvdsp::IirFree(s);
      }
  }
  nvdsp::IirAllowAvx2(true);
}

// The one-pass cascade gives the bits of the filters run one after the other,
// for one to four sections, in place or not, over uneven blocks (the delay
// lines carry); a mix with another order falls back to the calls in turn.
TEST(DspIir, CascadeMatchesTheFiltersInTurnBitForBit) {
  // Both builds of the kernels (AVX2 where the CPU has it, SSE2).
  for (bool avx2 : {true, false}) {
    nvdsp::IirAllowAvx2(avx2);
    const float sections[4][6] = {{0.217231154f, 0.0f, -0.217231154f, 1.0f, -1.51449966f, 0.565537691f},
                                  {1.08f, -1.71f, 0.73f, 1.0f, -1.71f, 0.81f},
                                  {0.98f, -1.2f, 0.61f, 1.0f, -1.2f, 0.59f},
                                  {0.5f, 0.3f, 0.1f, 2.0f, -0.4f, 0.3f}};
    const float firstOrder[4] = {0.980740726f, -0.980740726f, 1.0f, -0.961481452f};
    const auto x = Noise(2000, 17);
    for (int count = 1; count <= 5; ++count)
      for (bool inPlace : {false, true}) {
        std::vector<nvdsp::IirState*> a, b;
        for (int k = 0; k < count; ++k) {
          const bool mixed = count == 5 && k == 2;  // five sections, one of first order: the fallback
          a.push_back(mixed ? nvdsp::IirCreate(firstOrder, 1, nullptr) : nvdsp::IirCreate(sections[k % 4], 2, nullptr));
          b.push_back(mixed ? nvdsp::IirCreate(firstOrder, 1, nullptr) : nvdsp::IirCreate(sections[k % 4], 2, nullptr));
        }
        std::vector<float> ref = x, y(x.size()), in = x;
        for (int pos = 0, blk = 1; pos < 2000; pos += blk, blk = blk * 5 % 317 + 1) {
          const int n = std::min(blk, 2000 - pos);
          for (int k = 0; k < count; ++k) nvdsp::Iir(ref.data() + pos, ref.data() + pos, n, a[k]);
          nvdsp::IirCascade(in.data() + pos, (inPlace ? in.data() : y.data()) + pos, n, b.data(), count);
        }
        const std::vector<float>& got = inPlace ? in : y;
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(got[i], ref[i]) << count << " sections, sample " << i;
        for (int k = 0; k < count; ++k) {
          nvdsp::IirFree(a[k]);
          nvdsp::IirFree(b[k]);
        }
      }
  }
  nvdsp::IirAllowAvx2(true);
}

// Two chains side by side: three sections on one signal and a first-order
// filter on another give the bits of the chains run one after the other; any
// other shape falls back to exactly that.
TEST(DspIir, CascadePairMatchesTheChainsInTurn) {
  // Both builds of the kernels (AVX2 where the CPU has it, SSE2).
  for (bool avx2 : {true, false}) {
    nvdsp::IirAllowAvx2(avx2);
    const float sec[3][6] = {{0.217231154f, 0.0f, -0.217231154f, 1.0f, -1.51449966f, 0.565537691f},
                             {1.08f, -1.71f, 0.73f, 1.0f, -1.71f, 0.81f},
                             {0.98f, -1.2f, 0.61f, 1.0f, -1.2f, 0.59f}};
    const float hp[4] = {0.980740726f, -0.980740726f, 1.0f, -0.961481452f};
    const auto x = Noise(1500, 21), z = Noise(1500, 22);
    for (int shape = 0; shape < 2; ++shape) {  // 3 + first order, then 2 + second order (the fallback)
      const int countA = shape == 0 ? 3 : 2;
      std::vector<nvdsp::IirState*> a, ra;
      for (int k = 0; k < countA; ++k) {
        a.push_back(nvdsp::IirCreate(sec[k], 2, nullptr));
        ra.push_back(nvdsp::IirCreate(sec[k], 2, nullptr));
      }
      nvdsp::IirState* b = shape == 0 ? nvdsp::IirCreate(hp, 1, nullptr) : nvdsp::IirCreate(sec[2], 2, nullptr);
      nvdsp::IirState* rb = shape == 0 ? nvdsp::IirCreate(hp, 1, nullptr) : nvdsp::IirCreate(sec[2], 2, nullptr);
      std::vector<float> ya(x.size()), yb = z, refA(x.size()), refB = z;
      for (int pos = 0, blk = 3; pos < 1500; pos += blk, blk = blk * 7 % 263 + 1) {
        const int n = std::min(blk, 1500 - pos);
        nvdsp::IirCascadePair(x.data() + pos, ya.data() + pos, a.data(), countA, yb.data() + pos, yb.data() + pos, &b, 1,
                              n);
        nvdsp::IirCascade(x.data() + pos, refA.data() + pos, n, ra.data(), countA);
        nvdsp::Iir(refB.data() + pos, refB.data() + pos, n, rb);
      }
      for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(ya[i], refA[i]) << shape << ", sample " << i << (avx2 ? ", avx2" : ", sse2");
        ASSERT_EQ(yb[i], refB[i]) << shape << ", sample " << i;
      }
      for (auto* s : a) nvdsp::IirFree(s);
      for (auto* s : ra) nvdsp::IirFree(s);
      nvdsp::IirFree(b);
      nvdsp::IirFree(rb);
    }
  }
  nvdsp::IirAllowAvx2(true);
}

TEST(DspIir, NormalisesByA0AndRefusesBadTaps) {
  // Taps scaled by 4 (a0 = 4) describe the same filter.
  std::vector<float> scaled = kButter3;
  for (float& v : scaled) v *= 4.0f;
  EXPECT_NEAR(Db(IirGainAt(scaled, 3, 0.25)), -3.01, 0.05);

  std::vector<float> zeroA0 = {1, 0, 0, 0};
  EXPECT_EQ(nvdsp::IirCreate(zeroA0.data(), 1, nullptr), nullptr);
  EXPECT_EQ(nvdsp::IirCreate(kButter3.data(), 0, nullptr), nullptr);
  EXPECT_EQ(nvdsp::IirCreate(nullptr, 2, nullptr), nullptr);
  nvdsp::Iir(nullptr, nullptr, 10, nullptr);  // no state: nothing happens
}

// Reference multirate FIR: zero-stuff by L (input at phase pu), convolve,
// keep samples pd, pd + M, ...
std::vector<float> MultirateReference(const std::vector<float>& x, const std::vector<float>& h, int L,
                                      int pu, int M, int pd) {
  std::vector<double> u(x.size() * L, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) u[i * L + pu] = x[i];
  std::vector<float> y;
  for (std::size_t m = pd; m < u.size(); m += M) {
    double acc = 0.0;
    for (std::size_t k = 0; k < h.size() && k <= m; ++k) acc += h[k] * u[m - k];
    y.push_back(static_cast<float>(acc));
  }
  return y;
}

struct MrCase {
  int L, pu, M, pd, taps;
};

TEST(DspFir, MultirateMatchesZeroStuffConvolveDecimate) {
  const MrCase cases[] = {{1, 0, 1, 0, 33}, {2, 0, 1, 0, 66}, {1, 0, 2, 0, 66}, {3, 0, 2, 0, 72},
                          {2, 0, 3, 0, 72}, {12, 0, 1, 0, 192}, {1, 0, 12, 0, 192}, {4, 1, 3, 2, 17},
                          {3, 2, 1, 0, 5}, {1, 0, 4, 3, 66}};
  for (const MrCase& c : cases) {
    const auto h = Noise(c.taps, 100 + c.taps, 0.3f);
    const int iters = 2400 / c.M;
    const auto x = Noise(static_cast<std::size_t>(iters) * c.M, 200 + c.L);
    const auto want = MultirateReference(x, h, c.L, c.pu, c.M, c.pd);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(iters) * c.L);

    for (auto isa : {nvdsp::Isa::kScalar, nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2}) {
      if (!nvdsp::IsaAvailable(isa)) continue;
      std::vector<char> mem(nvdsp::FirMrStateSize(c.taps, c.L, c.M) + 3);
      nvdsp::FirState* s = nvdsp::FirMrInit(mem.data() + 3, h.data(), c.taps, c.L, c.pu, c.M, c.pd, nullptr);
      ASSERT_NE(s, nullptr);
      std::vector<float> y(want.size(), 0.0f);
      // Uneven runs: the history carries from one call to the next.
      for (int it = 0, step = 1; it < iters; it += step, step = step * 5 % 397 + 1) {
        const int n = std::min(step, iters - it);
        nvdsp::FirWith(isa, x.data() + it * c.M, y.data() + it * c.L, n, s);
      }
      for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(y[i], want[i], 2e-5) << "L=" << c.L << " M=" << c.M << " i=" << i << " " << nvdsp::IsaName(isa);
      // The same signal as one block gives the same samples bit for bit.
      nvdsp::FirState* whole = nvdsp::FirMrCreate(h.data(), c.taps, c.L, c.pu, c.M, c.pd, nullptr);
      std::vector<float> y1(want.size(), 0.0f);
      nvdsp::FirWith(isa, x.data(), y1.data(), iters, whole);
      EXPECT_EQ(y1, y) << "L=" << c.L << " M=" << c.M << " " << nvdsp::IsaName(isa);
      nvdsp::FirFree(whole);
      nvdsp::FirFree(s);  // caller memory: nothing to release
    }
  }
}

TEST(DspFir, DownKeepsFirstOfEachGroupAndRunsInPlace) {
  const float one = 1.0f;
  nvdsp::FirState* s = nvdsp::FirMrCreate(&one, 1, 1, 0, 3, 0, nullptr);
  ASSERT_NE(s, nullptr);
  std::vector<float> x = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  nvdsp::Fir(x.data(), x.data(), 3, s);
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[1], 3.0f);
  EXPECT_EQ(x[2], 6.0f);
  nvdsp::FirFree(s);

  // Single-rate in place equals out of place.
  const auto h = Noise(31, 9);
  const auto in = Noise(1000, 10);
  nvdsp::FirState* a = nvdsp::FirCreate(h.data(), 31, nullptr);
  nvdsp::FirState* b = nvdsp::FirCreate(h.data(), 31, nullptr);
  std::vector<float> out(1000), io = in;
  nvdsp::Fir(in.data(), out.data(), 1000, a);
  nvdsp::Fir(io.data(), io.data(), 1000, b);
  EXPECT_EQ(out, io);
  nvdsp::FirReset(a);
  std::vector<float> again(1000);
  nvdsp::Fir(in.data(), again.data(), 1000, a);
  EXPECT_EQ(out, again);
  nvdsp::FirFree(a);
  nvdsp::FirFree(b);
}

TEST(DspFir, DelayLineAndRefusedArguments) {
  // A pure delay of 2 taps with history (10, 20): the first outputs are the history.
  const float h[3] = {0, 0, 1};
  const float dly[3] = {5, 10, 20};
  nvdsp::FirState* s = nvdsp::FirCreate(h, 3, dly);
  ASSERT_NE(s, nullptr);
  float x[4] = {1, 2, 3, 4};
  nvdsp::Fir(x, x, 4, s);
  EXPECT_EQ(x[0], 10.0f);
  EXPECT_EQ(x[1], 20.0f);
  EXPECT_EQ(x[2], 1.0f);
  nvdsp::FirFree(s);

  EXPECT_EQ(nvdsp::FirMrStateSize(0, 1, 1), 0);
  EXPECT_EQ(nvdsp::FirMrStateSize(10, 0, 1), 0);
  EXPECT_EQ(nvdsp::FirMrCreate(h, 3, 2, 2, 1, 0, nullptr), nullptr);  // phase >= factor
  EXPECT_EQ(nvdsp::FirMrCreate(h, 3, 1, 0, 2, -1, nullptr), nullptr);
}

}  // namespace
