/*
 * Checks the float-array primitives against plain scalar loops and hand-computed results. Inputs
 * come from Noise with fixed seeds or from short literal vectors; the array operations run on raw
 * pointers plus a length, and the output is then compared element by element. Numeric comparisons
 * are exact except for Sum and one logarithm. The tests share no state, so their order does not
 * matter.
 */
#include "platform/dsp/Primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "TestSignals.h"

namespace {

using nvdsp_test::Noise;

TEST(DspMemory, AlignedZeroedAndRefusesBadSizes) {
  for (int n : {1, 3, 64, 1000}) {
    float* p = nvdsp::AllocFloats(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    for (int i = 0; i < n; ++i) EXPECT_EQ(p[i], 0.0f);
    nvdsp::Free(p);
  }
  void* b = nvdsp::AllocBytes(7);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 64, 0u);
  nvdsp::Free(b);
  // A count of zero or below gives null, and Free must accept that null, so an empty buffer needs
  // no special case.
  EXPECT_EQ(nvdsp::AllocFloats(0), nullptr);
  EXPECT_EQ(nvdsp::AllocFloats(-5), nullptr);
  nvdsp::Free(nullptr);
}

// Every element-wise operation against a plain loop, for lengths around the
// vector widths and unaligned starts; the arithmetic is one IEEE operation per
// element, so results must be bit-exact. The table also pins the operand order
// of Sub and Div (the subtracted operand / divisor first).
struct BinaryCase {
  const char* name;
  std::function<void(const float*, const float*, float*, int)> op;
  // The third argument is the value dst held before the call, which in-place and accumulating
  // forms need: AddProduct with a=2, b=3 and old dst 10 expects 16.
  std::function<float(float, float, float)> ref;  // (a, b, old dst)
};

TEST(DspVector, ElementwiseMatchesPlainLoop) {
  // With a=2 and b=6, Sub expects 4 and Div expects 3; swapped operands would give -4 and 1/3.
  const std::vector<BinaryCase> cases = {
      {"Add", [](auto a, auto b, auto d, int n) { nvdsp::Add(a, b, d, n); }, [](float a, float b, float) { return a + b; }},
      {"AddInPlace", [](auto a, auto, auto d, int n) { nvdsp::AddInPlace(a, d, n); }, [](float a, float, float d) { return d + a; }},
      {"Sub", [](auto a, auto b, auto d, int n) { nvdsp::Sub(a, b, d, n); }, [](float a, float b, float) { return b - a; }},
      {"SubInPlace", [](auto a, auto, auto d, int n) { nvdsp::SubInPlace(a, d, n); }, [](float a, float, float d) { return d - a; }},
      {"Mul", [](auto a, auto b, auto d, int n) { nvdsp::Mul(a, b, d, n); }, [](float a, float b, float) { return a * b; }},
      {"MulInPlace", [](auto a, auto, auto d, int n) { nvdsp::MulInPlace(a, d, n); }, [](float a, float, float d) { return d * a; }},
      {"MulC", [](auto a, auto, auto d, int n) { nvdsp::MulC(a, 0.37f, d, n); }, [](float a, float, float) { return a * 0.37f; }},
      {"MulCInPlace", [](auto, auto, auto d, int n) { nvdsp::MulCInPlace(-1.5f, d, n); }, [](float, float, float d) { return d * -1.5f; }},
      {"Div", [](auto a, auto b, auto d, int n) { nvdsp::Div(a, b, d, n); }, [](float a, float b, float) { return b / a; }},
      {"DivC", [](auto a, auto, auto d, int n) { nvdsp::DivC(a, 3.0f, d, n); }, [](float a, float, float) { return a / 3.0f; }},
      {"DivCInPlace", [](auto, auto, auto d, int n) { nvdsp::DivCInPlace(7.0f, d, n); }, [](float, float, float d) { return d / 7.0f; }},
      {"AddProduct", [](auto a, auto b, auto d, int n) { nvdsp::AddProduct(a, b, d, n); }, [](float a, float b, float d) { return d + a * b; }},
      {"AddProductC", [](auto a, auto, auto d, int n) { nvdsp::AddProductC(a, 0.25f, d, n); }, [](float a, float, float d) { return d + a * 0.25f; }},
      {"Sqr", [](auto a, auto, auto d, int n) { nvdsp::Sqr(a, d, n); }, [](float a, float, float) { return a * a; }},
      {"Abs", [](auto a, auto, auto d, int n) { nvdsp::Abs(a, d, n); }, [](float a, float, float) { return std::fabs(a); }},
      {"AbsInPlace", [](auto, auto, auto d, int n) { nvdsp::AbsInPlace(d, n); }, [](float, float, float d) { return std::fabs(d); }},
      {"MinEvery", [](auto a, auto, auto d, int n) { nvdsp::MinEveryInPlace(a, d, n); }, [](float a, float, float d) { return a < d ? a : d; }},
      {"MaxEvery", [](auto a, auto, auto d, int n) { nvdsp::MaxEveryInPlace(a, d, n); }, [](float a, float, float d) { return a > d ? a : d; }},
      {"Set", [](auto, auto, auto d, int n) { nvdsp::Set(2.5f, d, n); }, [](float, float, float) { return 2.5f; }},
      {"Zero", [](auto, auto, auto d, int n) { nvdsp::Zero(d, n); }, [](float, float, float) { return 0.0f; }},
      {"Copy", [](auto a, auto, auto d, int n) { nvdsp::Copy(a, d, n); }, [](float a, float, float) { return a; }},
  };
  // The longest run ends at 3 + 1023 = 1026, so 74 floats behind it reveal an overrun. Different
  // seeds keep a, b and the old destination distinct, so a mixed-up operand shows.
  const auto a = Noise(1100, 1, 4.0f);
  auto b = Noise(1100, 2, 4.0f);
  for (float& v : b) v = v >= 0 ? v + 0.5f : v - 0.5f;  // safe divisors
  const auto d0 = Noise(1100, 3, 4.0f);
  for (const auto& c : cases) {
    for (int n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 33, 1023}) {
      for (int off : {0, 1, 3}) {
        std::vector<float> d = d0;
        c.op(a.data() + off, b.data() + off, d.data() + off, n);
        for (int i = 0; i < 1100; ++i) {
          // Elements outside the run must keep their old value: off=3 with n=15 may change indices
          // 3 to 17 alone, and n=0 may change nothing.
          const bool inside = i >= off && i < off + n;
          const float want = inside ? c.ref(a[i], b[i], d0[i]) : d0[i];
          ASSERT_EQ(d[i], want) << c.name << " n=" << n << " off=" << off << " i=" << i;
        }
      }
    }
  }
}

TEST(DspVector, OutputMayBeAnInput) {
  auto a = Noise(37, 4);
  auto b = Noise(37, 5);
  auto want = a;
  for (int i = 0; i < 37; ++i) want[i] = a[i] * b[i];
  nvdsp::Mul(a.data(), b.data(), a.data(), 37);
  EXPECT_EQ(a, want);
}

TEST(DspVector, CopyMovesOverlappingRangesAndFlipReverses) {
  std::vector<float> v(10);
  for (int i = 0; i < 10; ++i) v[i] = static_cast<float>(i);
  nvdsp::Copy(v.data() + 3, v.data(), 7);  // forward overlap
  EXPECT_EQ(v, (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 7, 8, 9}));
  // Source 0..4 overlaps destination 2..6, so the copy must act as if the source were read first.
  // A plain ascending loop would reread written elements and leave 3, 4, 3, 4, 3, 4, 3 at the
  // front.
  nvdsp::Copy(v.data(), v.data() + 2, 5);  // backward overlap
  EXPECT_EQ(v, (std::vector<float>{3, 4, 3, 4, 5, 6, 7, 7, 8, 9}));

  for (int n : {1, 4, 5}) {
    std::vector<float> x(n), y(n), in(n);
    for (int i = 0; i < n; ++i) x[i] = in[i] = static_cast<float>(i + 1);
    nvdsp::Flip(x.data(), y.data(), n);
    nvdsp::Flip(x.data(), x.data(), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(y[i], in[n - 1 - i]);
      EXPECT_EQ(x[i], in[n - 1 - i]);
    }
  }
}

TEST(DspVector, TranscendentalsAreDoubleRounded) {
  std::vector<float> x = {0.0f, 1.0f, -2.5f, 10.0f};
  auto e = x;
  nvdsp::ExpInPlace(e.data(), 4);
  // The exponential is evaluated in double and rounded to float once; a single-precision
  // evaluation could differ in the last bit and fail this exact check.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(e[i], static_cast<float>(std::exp(static_cast<double>(x[i]))));
  std::vector<float> l = {1.0f, 100.0f, 0.5f, 0.0f};
  nvdsp::LnInPlace(l.data(), 4);
  EXPECT_EQ(l[0], 0.0f);
  EXPECT_FLOAT_EQ(l[1], 4.6051702f);
  EXPECT_TRUE(std::isinf(l[3]) && l[3] < 0);
  std::vector<float> s = {4.0f, 2.0f, -1.0f};
  nvdsp::SqrtInPlace(s.data(), 3);
  EXPECT_EQ(s[0], 2.0f);
  EXPECT_EQ(s[1], std::sqrt(2.0f));
  EXPECT_TRUE(std::isnan(s[2]));
}

TEST(DspStatistics, SumsMeansExtremes) {
  // 1e8 followed by a thousand ones: a float accumulator loses every one, a
  // double accumulator keeps them (1e8 + 1000 is a float).
  std::vector<float> v(1001, 1.0f);
  // Floats near 1e8 are 8 apart, so adding 1 in float rounds back to the same value. The true
  // total 100001000 is a multiple of 8 and therefore exact.
  v[0] = 1e8f;
  EXPECT_EQ(nvdsp::SumAccurate(v.data(), 1001), 100001000.0f);
  EXPECT_EQ(nvdsp::Mean(v.data(), 1001), static_cast<float>(100001000.0 / 1001.0));
  EXPECT_EQ(nvdsp::DotProd(v.data(), v.data(), 1001), static_cast<float>(1e16 + 1000.0));

  const auto x = Noise(1029, 7);
  double ref = 0.0;
  for (float f : x) ref += f;
  for (int off : {0, 1, 2}) {
    double r = 0.0;
    for (int i = off; i < 1029; ++i) r += x[i];
    // Sum is held to 1e-4 of a double reference, which leaves its order of accumulation free,
    // while SumAccurate must match exactly.
    EXPECT_NEAR(nvdsp::Sum(x.data() + off, 1029 - off), r, 1e-4);
  }
  EXPECT_EQ(nvdsp::Sum(x.data(), 0), 0.0f);
  EXPECT_EQ(nvdsp::Mean(x.data(), 0), 0.0f);

  // The NaN must be skipped without ending the search: the maximum 9 lies after it and the minimum
  // -7 before it.
  std::vector<float> m = {3.0f, -7.0f, std::numeric_limits<float>::quiet_NaN(), 9.0f, -1.0f};
  EXPECT_EQ(nvdsp::Max(m.data(), 5), 9.0f);
  EXPECT_EQ(nvdsp::Min(m.data(), 5), -7.0f);
  EXPECT_EQ(nvdsp::Max(m.data(), 0), 0.0f);
}

TEST(DspSampling, UpAndDownKeepThePhase) {
  const std::vector<float> x = {1, 2, 3, 4, 5};
  std::vector<float> up(15, -1.0f);
  std::int32_t len = 0, phase = 1;
  // Input i lands at output 3 * i + phase, here 1, 4, 7, 10 and 13, with zeros elsewhere. Whole
  // groups of three are written, so the phase comes back unchanged.
  nvdsp::SampleUp(x.data(), 5, up.data(), &len, 3, &phase);
  EXPECT_EQ(len, 15);
  EXPECT_EQ(phase, 1);
  EXPECT_EQ(up, (std::vector<float>{0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0}));

  // Down by 2 from phase 1 over an odd block: samples 1, 3; the next block
  // continues at its own sample 0.
  std::vector<float> down(5, -1.0f);
  phase = 1;
  nvdsp::SampleDown(x.data(), 5, down.data(), &len, 2, &phase);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(down[0], 2.0f);
  EXPECT_EQ(down[1], 4.0f);
  EXPECT_EQ(phase, 0);
  // Starting at phase 0, this block gives samples 0, 2 and 4. The next pick would be 6, which is
  // index 1 of the following five-sample block, hence phase 1.
  nvdsp::SampleDown(x.data(), 5, down.data(), &len, 2, &phase);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(phase, 1);

  phase = 3;  // outside [0, factor)
  // An invalid phase yields no output; len still holds 3 from the previous call, so the 0 proves
  // it was written.
  nvdsp::SampleDown(x.data(), 5, down.data(), &len, 2, &phase);
  EXPECT_EQ(len, 0);
}

}  // namespace
