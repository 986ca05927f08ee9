// The key shifter's vector kernels against the plain loops: the same bits for
// every input (the module's output depends on which lag wins the period search,
// so a near tie must be settled exactly as the plain loop settles it).
#include "modules/KeyShifterKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

using nvdsp::Isa;

std::vector<Isa> VectorKernels() {
  std::vector<Isa> v;
  for (Isa isa : {Isa::kSse2, Isa::kAvx2})
    if (nvdsp::IsaAvailable(isa)) v.push_back(isa);
  return v;
}

using Window = std::vector<std::int16_t>;

// Windows of the kinds the search meets: voiced sound (a periodic wave with
// noise, periods inside and outside the lag range), noise at every level up
// to full scale, silence, a constant, clipped square waves (many exact ties)
// and a period of exactly 2 x 313 samples repeated (two lags equally good).
std::vector<Window> Windows() {
  std::vector<Window> out;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  auto make = [&](auto f) {
    Window w(nvkey::kWindow);
    for (int i = 0; i < nvkey::kWindow; ++i) {
      const double v = std::round(f(i));
      w[i] = static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    out.push_back(w);
  };
  for (double period : {480.0, 501.0, 555.5, 626.0, 700.0, 749.0, 760.0, 1100.0})
    for (double amp : {300.0, 12000.0, 40000.0})
      make([&](int i) {
        const double ph = 2.0 * 3.14159265358979 * i / period;
        return amp * (std::sin(ph) + 0.4 * std::sin(3.0 * ph + 0.7)) + 0.02 * amp * noise(rng);
      });
  for (double amp : {1.0, 50.0, 8000.0, 1e6}) make([&](int) { return amp * noise(rng); });
  make([](int) { return 0.0; });
  make([](int) { return -32768.0; });
  make([](int i) { return (i / 250) % 2 ? 32767.0 : -32768.0; });
  make([](int i) { return (i % 626) < 313 ? 1000.0 : -1000.0; });
  return out;
}

TEST(KeyShifterKernels, PeriodSearchPicksTheLagOfThePlainLoop) {
  const std::vector<Window> windows = Windows();
  for (Isa isa : VectorKernels()) {
    SCOPED_TRACE(nvdsp::IsaName(isa));
    for (size_t k = 0; k < windows.size(); ++k) {
      const std::int32_t ref = nvkey::FindPeriodScalar(windows[k].data());
      EXPECT_EQ(nvkey::FindPeriodWith(isa, windows[k].data()), ref) << "window " << k;
    }
  }
  // A period the search must find on its own: 2 x 313 samples.
  EXPECT_EQ(nvkey::FindPeriodScalar(windows.back().data()), 626);
  EXPECT_EQ(nvkey::FindPeriod(windows.back().data()), 626);
}

TEST(KeyShifterKernels, LagSumsMatchThePlainSumsBitForBit) {
  // The sums themselves, not only the winner: every lag 500..750.
  const std::vector<Window> windows = Windows();
  for (const Window& b : windows) {
    float e[nvkey::kHalfLen] = {}, o[nvkey::kHalfLen] = {};
    for (int m = 0; m < nvkey::kWindow / 2; ++m) {
      e[m] = b[2 * m];
      o[m] = b[2 * m + 1];
    }
    // The split into halves, by each kernel, over stale values.
    float se[nvkey::kHalfLen], so[nvkey::kHalfLen];
    std::fill(se, se + nvkey::kHalfLen, 7.0f);
    std::fill(so, so + nvkey::kHalfLen, 7.0f);
    nvkey::SplitHalvesScalar(b.data(), se, so);
    ASSERT_EQ(std::memcmp(se, e, sizeof e), 0);
    ASSERT_EQ(std::memcmp(so, o, sizeof o), 0);
    if (nvdsp::IsaAvailable(Isa::kAvx2)) {
      std::fill(se, se + nvkey::kHalfLen, 7.0f);
      std::fill(so, so + nvkey::kHalfLen, 7.0f);
      nvkey::SplitHalvesAvx2(b.data(), se, so);
      ASSERT_EQ(std::memcmp(se, e, sizeof e), 0);
      ASSERT_EQ(std::memcmp(so, o, sizeof o), 0);
    }
    std::vector<float> sse(nvkey::kLagSlots), avx(nvkey::kLagSlots);
    nvkey::LagSumsSse2(e, o, sse.data());
    const bool haveAvx2 = nvdsp::IsaAvailable(Isa::kAvx2);
    if (haveAvx2) nvkey::LagSumsAvx2(e, o, avx.data());
    for (int L = nvkey::kMinLag; L <= nvkey::kMaxLag; L += 2) {
      float sum = 0.0f;
      for (int i = 0; i < L; ++i) {
        const float d = static_cast<float>(b[i] - b[i + L]);
        sum += d * d;
      }
      const int j = (L - nvkey::kMinLag) / 2;
      ASSERT_EQ(std::memcmp(&sse[j], &sum, 4), 0) << "sse2 lag " << L;
      if (haveAvx2) {
        ASSERT_EQ(std::memcmp(&avx[j], &sum, 4), 0) << "avx2 lag " << L;
      }
    }
  }
}

TEST(KeyShifterKernels, ConversionsMatchThePlainLoops) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> x = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f / 32767.0f, -0.5f / 32767.0f,
                          1.5f / 32767.0f, -1.5f / 32767.0f, 32766.5f / 32767.0f, -32767.5f / 32767.0f,
                          -32768.5f / 32767.0f, 3e38f, -3e38f, inf, -inf, std::nanf(""), 1e-30f, -1e-30f};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-1.2f, 1.2f);
  while (x.size() < 1000) x.push_back(d(rng));
  // Every length up to 40 from every start up to 7 (the vector bodies and their tails).
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; n <= 40; ++n) {
      std::vector<std::int16_t> a(n + 1, 7), b(n + 1, 7);
      nvkey::ToInt16Scalar(x.data() + start, a.data(), static_cast<std::int32_t>(n));
      nvkey::ToInt16Sse2(x.data() + start, b.data(), static_cast<std::int32_t>(n));
      ASSERT_EQ(a, b) << "start " << start << " n " << n;
      if (nvdsp::IsaAvailable(Isa::kAvx2)) {
        std::vector<std::int16_t> c(n + 1, 7);
        nvkey::ToInt16Avx2(x.data() + start, c.data(), static_cast<std::int32_t>(n));
        ASSERT_EQ(a, c) << "avx2 start " << start << " n " << n;
      }
    }
  std::vector<std::int16_t> s(x.size()), t(x.size());
  nvkey::ToInt16Scalar(x.data(), s.data(), static_cast<std::int32_t>(x.size()));
  nvkey::ToInt16(x.data(), t.data(), static_cast<std::int32_t>(x.size()));
  EXPECT_EQ(s, t);
  EXPECT_EQ(s[2], 32767);   // 1.0
  EXPECT_EQ(s[3], -32767);  // -1.0
  EXPECT_EQ(s[4], 32767);   // saturates
  EXPECT_EQ(s[5], -32768);
  EXPECT_EQ(s[15], 0);  // non-finite
  EXPECT_EQ(s[19], 0);

  std::vector<std::int16_t> q;
  for (int v = -32768; v <= 32767; v += 7) q.push_back(static_cast<std::int16_t>(v));
  q.push_back(32767);
  q.push_back(-1);
  for (size_t start = 0; start < 8; ++start)
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{33}, q.size() - start}) {
      std::vector<float> a(n), b(n);
      nvkey::FromInt16Scalar(q.data() + start, a.data(), static_cast<std::int32_t>(n));
      nvkey::FromInt16Sse2(q.data() + start, b.data(), static_cast<std::int32_t>(n));
      ASSERT_EQ(0, n ? std::memcmp(a.data(), b.data(), n * sizeof(float)) : 0) << "start " << start << " n " << n;
      if (nvdsp::IsaAvailable(Isa::kAvx2)) {
        std::vector<float> c(n);
        nvkey::FromInt16Avx2(q.data() + start, c.data(), static_cast<std::int32_t>(n));
        ASSERT_EQ(0, n ? std::memcmp(a.data(), c.data(), n * sizeof(float)) : 0) << "avx2 start " << start << " n " << n;
      }
    }
}

// Samples of every kind the queues hold: full-scale extremes, steps between
// them (the largest differences the interpolation meets), noise and zeros.
std::vector<std::int16_t> Samples(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t run = (i / 37) % 4;
    s[i] = run == 0 ? static_cast<std::int16_t>(i % 2 ? 32767 : -32768)
                    : (run == 3 ? std::int16_t{0} : static_cast<std::int16_t>(any(rng)));
  }
  return s;
}

TEST(KeyShifterKernels, ResamplerMatchesThePlainLoop) {
  // Every step of a key, and the extremes, from phases at index -1 and inside the
  // first sample, over lengths that end inside and on the vector blocks.
  const std::vector<std::int16_t> block = Samples(2200, 3);
  const std::int16_t* b = block.data() + 2;  // two samples of history before the block
  std::vector<std::uint32_t> steps = {32768u, 65535u, 65536u, 65537u, 131072u};
  for (int k = -12; k <= 12; ++k) steps.push_back(static_cast<std::uint32_t>(std::lround(65536.0 * std::exp2(k / 12.0))));
  for (std::uint32_t step : steps)
    for (std::uint32_t p0 : {0xFFFF0000u, 0xFFFF8001u, 0xFFFFFFFFu, 0u, 1u, 0x7FFFu, 0xFFFFu, 0x10000u}) {
      // All indices stay below 2000: up to 1000 outputs at twice the rate.
      for (std::int32_t count : {0, 1, 15, 16, 17, 31, 32, 33, 400, 999}) {
        std::vector<std::int16_t> ref(count + 1, 7), fast(count + 1, 7);
        nvkey::ResampleScalar(b, ref.data(), p0, step, count);
        nvkey::Resample(b, fast.data(), p0, step, count);
        ASSERT_EQ(ref, fast) << "step " << step << " p0 " << p0 << " count " << count;
        if (nvdsp::IsaAvailable(Isa::kAvx2)) {
          std::vector<std::int16_t> avx(count + 1, 7);
          nvkey::ResampleAvx2(b, avx.data(), p0, step, count);
          ASSERT_EQ(ref, avx) << "avx2 step " << step << " p0 " << p0 << " count " << count;
        }
      }
    }
  // The interpolation itself: halfway between two samples, at the first sample, one step before the next.
  const std::int16_t two[] = {-32768, 32767, 100, -100};
  std::int16_t q[3];
  nvkey::ResampleScalar(two, q, 0x8000u, 0x8000u, 3);
  EXPECT_EQ(q[0], -1);  // (32767 - 32768) / 2, rounded toward minus infinity
  EXPECT_EQ(q[1], 32767);
  EXPECT_EQ(q[2], (32767 * 32768 + 100 * 32768) >> 16);
}

TEST(KeyShifterKernels, SpliceCrossFadeMatchesThePlainLoop) {
  // The periods the search returns and short ones, the full and cut-short lengths;
  // extremes give the largest numerators and the quotients that fall on whole numbers.
  const std::vector<std::int16_t> a = Samples(800, 5), b = Samples(800, 6);
  const std::vector<std::int16_t> lo(800, -32768), hi(800, 32767);
  for (std::int32_t P : {2, 3, 9, 17, 500, 626, 749, 750})
    for (std::int32_t n : {P, P - 1, 7, 8, 9, 1, 0}) {
      if (n < 0 || n > P) continue;
      for (const auto& pair : {std::make_pair(&a, &b), std::make_pair(&lo, &hi), std::make_pair(&hi, &lo),
                               std::make_pair(&lo, &lo), std::make_pair(&hi, &hi)}) {
        std::vector<std::int16_t> ref(n + 1, 7), fast(n + 1, 7);
        nvkey::SpliceScalar(pair.first->data(), pair.second->data(), ref.data(), n, P);
        nvkey::Splice(pair.first->data(), pair.second->data(), fast.data(), n, P);
        ASSERT_EQ(ref, fast) << "P " << P << " n " << n;
        if (nvdsp::IsaAvailable(Isa::kAvx2)) {
          std::vector<std::int16_t> avx(n + 1, 7);
          nvkey::SpliceAvx2(pair.first->data(), pair.second->data(), avx.data(), n, P);
          ASSERT_EQ(ref, avx) << "avx2 P " << P << " n " << n;
        }
      }
    }
  // The ends of the fade: all of `down` first, all but one step of `up` last; a
  // negative numerator truncates toward zero.
  const std::int16_t up[] = {1000, 1000, 1000, 1000, 1000}, down[] = {-7, -7, -7, -7, -7};
  std::int16_t o[5];
  nvkey::SpliceScalar(up, down, o, 5, 5);
  EXPECT_EQ(o[0], -7);
  EXPECT_EQ(o[1], (1000 - 21) / 4);
  EXPECT_EQ(o[4], 1000);
  const std::int16_t neg[] = {-3, -3}, zero[] = {0, 0};
  nvkey::SpliceScalar(neg, zero, o, 2, 3);
  EXPECT_EQ(o[1], -1);  // -3 / 2
}

}  // namespace
