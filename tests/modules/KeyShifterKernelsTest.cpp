// The key shifter's vector kernels against the plain loops: the same bits for
// every input (the module's output depends on which lag wins the period search,
// so a near tie must be settled exactly as the plain loop settles it).
#include "modules/KeyShifterKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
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
    }
}

}  // namespace
