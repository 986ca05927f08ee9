/*
 * Checks the element-wise math helpers, window builders, emphasis filters and the IIR filter on
 * small arrays with hand-computed values or against plain loops written in the tests. Where the
 * plain loop performs the same float operations in the same order, the results are compared byte
 * by byte; elsewhere a tolerance is used. Stateful filters are fed in uneven blocks, so any state
 * lost at a block boundary shows as a difference. Several cases run in place or with overlapping
 * arrays, because the helpers' results depend on the order in which elements are read and written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/IIRFilter.h"
#include "foundation/IPPFuncs.h"
#include "foundation/VectorHelpers.h"
#include "platform/dsp/Cpu.h"

namespace {

TEST(IppFuncs, PowAndLogRules) {
  std::vector<float> x = {0.0f, 4.0f}, p = {2.0f, 0.5f};
  // The first element becomes (1e-5)^2 = 1e-10, and the second is 4^0.5 = 2. This path is compared
  // with a tolerance, while the one taken for a negative element below must be exact.
  CIPPFuncs::Pow_I(x.data(), p.data(), 2);
  EXPECT_NEAR(x[0], 1e-10f, 1e-14f);  // 0 is raised to 1e-5 first
  EXPECT_NEAR(x[1], 2.0f, 2e-6f);
  x = {-2.0f, 4.0f};
  CIPPFuncs::Pow_I(x.data(), p.data(), 2);  // a negative element: all through pow
  EXPECT_EQ(x[0], 4.0f);
  EXPECT_EQ(x[1], 2.0f);
  float l = 100.0f;
  CIPPFuncs::Log10_I(&l, 1);
  EXPECT_FLOAT_EQ(l, 2.0f);
  std::vector<float> e = {1.0f, 2.0f};
  CIPPFuncs::PowBase_I(10.0f, e.data(), 2);
  EXPECT_NEAR(e[0], 10.0f, 1e-5f);
  EXPECT_NEAR(e[1], 100.0f, 1e-4f);
  EXPECT_TRUE(std::isnan(CIPPFuncs::Sqrt(-1.0f)));
  EXPECT_EQ(CIPPFuncs::Abs(-0.0f), 0.0f);
  // -0 compares equal to 0, so the sign bit is checked separately.
  EXPECT_FALSE(std::signbit(CIPPFuncs::Abs(-0.0f)));
  EXPECT_FLOAT_EQ(CIPPFuncs::Exp(1.0f), 2.7182817f);
}

TEST(IppFuncs, ClampAndDivideWithoutScratch) {
  std::vector<float> x = {-3.0f, 0.5f, 2.0f, 9.0f};
  CIPPFuncs::MinC_I(x.data(), 1.0f, 4);
  EXPECT_EQ(x, (std::vector<float>{-3.0f, 0.5f, 1.0f, 1.0f}));
  // The capacity is read through a static call, not from an object made here, so it would also
  // show scratch that earlier code had caused to be allocated.
  EXPECT_EQ(CIPPFuncs::ScratchCapacity(), 0);
  CIPPFuncs::MaxC_I(x.data(), 0.0f, 4);
  EXPECT_EQ(x, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  const std::vector<float> a = {1.0f, 2.0f, 3.0f}, b = {0.0f, 4.0f, 0.5f};
  std::vector<float> out(3), mx(3);
  // Each divisor is raised to at least 1 first, so the zero in b is harmless: 1/1, 2/4 and 3/1.
  CIPPFuncs::DivMaxC(a.data(), b.data(), out.data(), 1.0f, 3);
  EXPECT_EQ(out, (std::vector<float>{1.0f, 0.5f, 3.0f}));
  CIPPFuncs::MaxC(b.data(), mx.data(), 1.0f, 3);
  EXPECT_EQ(mx, (std::vector<float>{1.0f, 4.0f, 1.0f}));
  EXPECT_EQ(CIPPFuncs::ScratchCapacity(), 0);
  EXPECT_FLOAT_EQ(CIPPFuncs::Energy(a.data(), 3), 14.0f);
  std::vector<float> pw(3);
  // Sum of the two squares per element: 1 + 0, 4 + 16 and 9 + 0.25.
  CIPPFuncs::Power(a.data(), b.data(), pw.data(), 3);
  EXPECT_EQ(pw, (std::vector<float>{1.0f, 20.0f, 9.25f}));
}

// With overlap 4 and length 12 the window rises over four points, stays at 1 for four and falls
// over four. The rise ends on exactly 1 and the fall on exactly 0.
TEST(VectorHelpers, TaperWindowPoints) {
  std::vector<float> w(12, -1.0f);
  MakeTaperWindow(w.data(), 4, 12);
  const float want[12] = {0.38268f, 0.70711f, 0.92388f, 1.0f, 1, 1, 1, 1, 0.92388f, 0.70711f, 0.38268f, 0.0f};
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(w[k], want[k], 1e-5f) << k;
  EXPECT_EQ(w[3], 1.0f);
  EXPECT_EQ(w[11], 0.0f);
  // The window is applied twice, at analysis and at synthesis, so the squares of rise and fall
  // must add to 1. For m = 0 that is 0.146 + 0.854.
  for (int m = 0; m < 4; ++m) EXPECT_NEAR(w[m] * w[m] + w[8 + m] * w[8 + m], 1.0f, 1e-6f);  // overlap-add
}

// The Hamming peak is at index 4 of 8, which is the periodic form: 0.54 - 0.46 cos(2 pi k / 8).
// The Hann window leaves out its zero end points, so three points give 0.5, 1, 0.5.
TEST(VectorHelpers, HammingAndHannPoints) {
  std::vector<float> h(8), n(3);
  MakeHammingWindow(h.data(), 8);
  EXPECT_NEAR(h[0], 0.08f, 1e-6f);
  EXPECT_NEAR(h[4], 1.0f, 1e-6f);
  EXPECT_NEAR(h[2], 0.54f, 1e-6f);
  MakeHannWindow(n.data(), 3);
  EXPECT_NEAR(n[0], 0.5f, 1e-6f);
  EXPECT_NEAR(n[1], 1.0f, 1e-6f);
  EXPECT_NEAR(n[2], 0.5f, 1e-6f);
}

TEST(VectorHelpers, ComplexProductsAndPower) {
  const std::vector<float> ar = {1, -2, 0.5f}, ai = {3, 0.25f, -1}, br = {2, 1, -1}, bi = {-1, 4, 2};
  std::vector<float> r(3), i(3), p(3);
  // A value times its own conjugate is its power, with a zero imaginary part; the first one is 1 +
  // 9 = 10.
  CplxMulConj(ar.data(), ai.data(), ar.data(), ai.data(), r.data(), i.data(), 3);
  PowerSpectrum(ar.data(), ai.data(), p.data(), 3);
  EXPECT_EQ(r, p);
  EXPECT_EQ(i, (std::vector<float>{0, 0, 0}));
  CplxMul(ar.data(), ai.data(), br.data(), bi.data(), r.data(), i.data(), 3);
  // (1 + 3i)(2 - i) = 5 + 5i.
  EXPECT_EQ(r[0], 1 * 2 - 3 * -1);
  EXPECT_EQ(i[0], 1 * -1 + 3 * 2);
  // The second operand is the conjugated one: (-2 + 0.25i)(1 - 4i) = -1 + 8.25i. Swapping the
  // operands would flip the imaginary sign.
  CplxMulConj(ar.data(), ai.data(), br.data(), bi.data(), r.data(), i.data(), 3);
  EXPECT_EQ(r[1], -2 * 1 + 0.25f * 4);
  EXPECT_EQ(i[1], 0.25f * 1 - -2 * 4);
  std::vector<float> s = {1, 2, 3}, t = {4, 5, 6};
  // The output is the first input here and the second input in the VecMul below, so both in-place
  // forms are covered.
  VecAdd(s.data(), t.data(), s.data(), 3);
  EXPECT_EQ(s, (std::vector<float>{5, 7, 9}));
  VecMul(s.data(), t.data(), t.data(), 3);
  EXPECT_EQ(t, (std::vector<float>{20, 35, 54}));
  // The copy runs from low to high addresses, so s[0] = 5 is written to s[1] and then read again
  // for s[2]. A memmove would give 5, 5, 7.
  VecCopy(s.data() + 1, s.data(), 2);  // forward copy over an overlap
  EXPECT_EQ(s, (std::vector<float>{5, 5, 5}));
  std::vector<float> u(40);
  for (size_t k = 0; k < u.size(); ++k) u[k] = static_cast<float>(k);
  VecCopy(u.data(), u.data() + 3, 37);  // backwards over an overlap: a move
  for (size_t k = 0; k < 37; ++k) ASSERT_EQ(u[k], static_cast<float>(k + 3));
  VecCopy(u.data() + 5, u.data(), 30);  // forwards: the first five repeat
  for (size_t k = 0; k < 35; ++k) ASSERT_EQ(u[k], static_cast<float>(k % 5 + 3));
}

// The AVX2 element-wise loops against the plain ones, to the bit: lengths around the vector
// width, separate arrays, in place, and outputs overlapping an input one element either way.
TEST(VectorHelpers, Avx2LoopsMatchThePlainOnes) {
  if (!nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  using Binary = void (*)(const float*, const float*, float*, INT32);
  // The lambdas capture nothing, so they convert to plain function pointers. The constants inside
  // them must be the same in the plain and the AVX2 entry of a case.
  struct Case {
    const char* name;
    void (*plain)(const float*, const float*, float*, INT32);
    Binary avx2;
  };
  const auto add = [](const float* a, const float* b, float* o, INT32 n) { for (INT32 i = 0; i < n; ++i) o[i] = a[i] + b[i]; };
  const auto mul = [](const float* a, const float* b, float* o, INT32 n) { for (INT32 i = 0; i < n; ++i) o[i] = a[i] * b[i]; };
  const auto sub = [](const float* a, const float* b, float* o, INT32 n) { for (INT32 i = 0; i < n; ++i) o[i] = a[i] - b[i]; };
  // Bit equality needs the product rounded before the addition on both sides; a fused multiply-add
  // on just one side could change the last bit.
  const auto sadd = [](const float* a, const float* b, float* o, INT32 n) { for (INT32 i = 0; i < n; ++i) o[i] = 0.7071f * a[i] + b[i]; };
  const auto wsum = [](const float* a, const float* b, float* o, INT32 n) {
    for (INT32 i = 0; i < n; ++i) o[i] = 0.7071f * a[i] + -1.3f * b[i];
  };
  const auto scale = [](const float* a, const float*, float* o, INT32 n) { for (INT32 i = 0; i < n; ++i) o[i] = 0.7071f * a[i]; };
  // Ignores both inputs and scales what the output range already holds, which is why the whole of
  // mem is filled with random values.
  const auto scaleIn = [](const float*, const float*, float* o, INT32 n) { for (INT32 i = 0; i < n; ++i) o[i] = o[i] * 0.7071f; };
  const Case cases[] = {
      {"add", add, VecAddAvx2},
      {"mul", mul, VecMulAvx2},
      {"sub", sub, VecSubAvx2},
      {"scaleAdd", sadd, [](const float* a, const float* b, float* o, INT32 n) { VecScaleAddAvx2(a, b, 0.7071f, o, n); }},
      {"weightedSum", wsum, [](const float* a, const float* b, float* o, INT32 n) { VecWeightedSumAvx2(a, b, 0.7071f, -1.3f, o, n); }},
      {"scale", scale, [](const float* a, const float*, float* o, INT32 n) { VecScaleAvx2(a, 0.7071f, o, n); }},
      {"scaleInPlace", scaleIn, [](const float*, const float*, float* o, INT32 n) { VecScaleInPlaceAvx2(o, 0.7071f, n); }},
  };
  for (const Case& k : cases)
    for (INT32 n : {1, 7, 8, 15, 16, 17, 31, 33, 100, 480})
      for (int layout = 0; layout < 4; ++layout) {
        // 0: separate output; 1: in place on a; 2: output one element after a; 3: one before.
        std::vector<float> mem(3 * static_cast<size_t>(n) + 8);
        for (float& x : mem) x = u(rng);
        std::vector<float> ref = mem;
        // a starts at 2 so that an output one element earlier still lies inside the array. b
        // starts at n + 4, beyond the last element written by an output that begins at 3, so b is
        // never overwritten.
        const size_t ao = 2, bo = static_cast<size_t>(n) + 4;
        const size_t oo = layout == 0 ? 2 * static_cast<size_t>(n) + 6 : layout == 1 ? ao : layout == 2 ? ao + 1 : ao - 1;
        // In layout 2 each result lands on the next a element and is read again one step later.
        // The vector loop must reproduce that chain, which loading eight old values at once would
        // break.
        k.plain(ref.data() + ao, ref.data() + bo, ref.data() + oo, n);
        k.avx2(mem.data() + ao, mem.data() + bo, mem.data() + oo, n);
        // The whole memory is compared, not just the output, so a write before or after the range
        // is caught too.
        ASSERT_EQ(std::memcmp(mem.data(), ref.data(), sizeof(float) * mem.size()), 0)
            << k.name << " n " << n << " layout " << layout;
      }
}

TEST(VectorHelpers, SaturatingInt16) {
  // Out-of-range values clamp to the int16 limits, fractions are cut towards zero (-2.7 gives -2)
  // and NaN becomes 0.
  const std::vector<float> in = {40000.0f, -40000.0f, -2.7f, 2.7f, 32767.0f, -32768.0f, NAN};
  std::vector<std::int16_t> out(in.size());
  FloatToInt16Sat(out.data(), in.data(), static_cast<INT32>(in.size()));
  EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32768, -2, 2, 32767, -32768, 0}));
}

TEST(IirFilter, ImpulseResponsesAndBlockInvariance) {
  // The feedback coefficients are subtracted, so a[1] = -0.5 gives y[t] = x[t] + 0.5 y[t-1], and
  // an impulse decays as 0.5^i.
  const float b[5] = {1, 0, 0, 0, 0}, a[5] = {1, -0.5f, 0, 0, 0};
  CIIRFilter f(b, 5, a, 5);
  ASSERT_TRUE(f.IsValid());
  std::vector<float> x(10, 0.0f);
  x[0] = 1.0f;
  // A null output means in place, and the returned pointer is then the input.
  float* y = f.Process(nullptr, x.data(), 10);
  EXPECT_EQ(y, x.data());
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(x[i], std::pow(0.5f, static_cast<float>(i)));

  // A fourth-order filter with feed-forward and feedback against a direct
  // evaluation of the difference equation, fed in uneven blocks.
  const float b4[5] = {0.2f, 0.3f, -0.1f, 0.05f, 0.02f}, a4[5] = {1, -0.6f, 0.2f, -0.05f, 0.01f};
  std::vector<float> in(300), ref(300), got(300);
  // A sine plus a repeatable integer pattern between -0.3 and 0.3, which gives a broad spectrum
  // without a random generator.
  for (int i = 0; i < 300; ++i) in[i] = std::sin(0.1f * i) + 0.3f * ((i * 7919) % 13 - 6) / 6.0f;
  for (int t = 0; t < 300; ++t) {
    // The sum is kept in double, so it rounds differently from a float filter and is compared with
    // a tolerance.
    double acc = 0;
    for (int k = 0; k < 5; ++k)
      if (t - k >= 0) acc += b4[k] * in[t - k];
    for (int k = 1; k < 5; ++k)
      if (t - k >= 0) acc -= a4[k] * ref[t - k];
    ref[t] = static_cast<float>(acc);
  }
  CIIRFilter g(b4, 5, a4, 5);
  // Block lengths run 1, 6, 11 up to 41 and then 9, 14 and so on, so boundaries fall at many
  // offsets and the last block is cut to fit.
  for (int pos = 0, blk = 1; pos < 300; pos += blk, blk = blk % 37 + 5) {
    const int n = std::min(blk, 300 - pos);
    g.Process(got.data() + pos, in.data() + pos, n);
  }
  for (int t = 0; t < 300; ++t) ASSERT_NEAR(got[t], ref[t], 1e-5f) << t;

  // Pure FIR (no feedback) and Reset.
  CIIRFilter fir(b4, 5, nullptr, 0);
  std::vector<float> imp(6, 0.0f), out(6);
  // Without feedback the impulse response is the coefficient list itself, followed by zeros.
  imp[0] = 1.0f;
  fir.Process(out.data(), imp.data(), 6);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k], b4[k]);
  EXPECT_EQ(out[5], 0.0f);
  fir.Reset();
  fir.Process(out.data(), imp.data(), 6);
  EXPECT_EQ(out[0], b4[0]);
}

// The filter against the single-precision difference equation summed in its
// order (feed-forward k = 0.., then feedback k = 1..), bit for bit: fourth order
// (the band filters' own loop) and fifth order (the general one), out of place
// and in place, over uneven blocks.
TEST(IirFilter, MatchesTheSinglePrecisionEquationBitForBit) {
  const float b[6] = {0.2f, 0.3f, -0.1f, 0.05f, 0.02f, -0.01f}, a[6] = {1, -0.6f, 0.2f, -0.05f, 0.01f, 0.003f};
  std::vector<float> in(700);
  for (int i = 0; i < 700; ++i) in[i] = std::sin(0.1f * i) + 0.3f * ((i * 7919) % 13 - 6) / 6.0f;
  // The value is the number of coefficients, so 5 is the fourth-order filter and 6 the fifth-order
  // one; the fourth-order run ignores the last entry of b and a.
  for (int order : {5, 6}) {
    std::vector<float> ref(in.size());
    for (int t = 0; t < 700; ++t) {
      // Float addition is not associative, so the accumulator type and the order of the terms are
      // part of what is checked; reordering the sum could change the last bit.
      float acc = 0.0f;
      for (int k = 0; k < order; ++k) acc += (t - k >= 0 ? in[t - k] : 0.0f) * b[k];
      for (int k = 1; k < order; ++k) acc -= (t - k >= 0 ? ref[t - k] : 0.0f) * a[k];
      ref[t] = acc;
    }
    for (bool inPlace : {false, true}) {
      CIIRFilter f(b, order, a, order);
      // got starts as a copy of the input because the in-place run overwrites it; the other run
      // leaves it alone and fills out.
      std::vector<float> got = in, out(in.size());
      for (int pos = 0, blk = 1; pos < 700; pos += blk, blk = blk % 37 + 3) {
        const int n = std::min(blk, 700 - pos);
        if (inPlace) f.Process(nullptr, got.data() + pos, n);
        else f.Process(out.data() + pos, in.data() + pos, n);
      }
      const std::vector<float>& y = inPlace ? got : out;
      EXPECT_EQ(std::memcmp(y.data(), ref.data(), sizeof(float) * ref.size()), 0) << order << " " << inPlace;
    }
  }
}

// The emphasis filters against their plain forward loops, bit for bit, carried
// over uneven blocks; the two-block de-emphasis against two single ones.
TEST(VectorHelpers, EmphasisMatchesThePlainLoopsBitForBit) {
  std::vector<float> in(500);
  for (int i = 0; i < 500; ++i) in[i] = std::sin(0.07f * i) + 0.2f * ((i * 7919) % 11 - 5) / 5.0f;
  // The second channel is the reversed input, so mixing up the two channels of DeEmphasis2 would
  // show. The copies for the reference are taken before any filtering.
  std::vector<float> pre = in, wantPre = in, de0 = in, de1(in.rbegin(), in.rend()), want0 = de0, want1 = de1;
  // The states start non-zero and pairwise equal, so the first sample already tests that the
  // passed state is used.
  float sp = 0.3f, wp = 0.3f, s0 = -0.2f, s1 = 0.1f, w0 = -0.2f, w1 = 0.1f;
  for (int pos = 0, blk = 1; pos < 500; pos += blk, blk = blk % 41 + 2) {
    const int n = std::min(blk, 500 - pos);
    PreEmphasis(pre.data() + pos, &sp, n);
    for (int i = 0; i < n; ++i) {
      // The state is the previous input, not the previous output, so the sample is saved before it
      // is overwritten.
      const float cur = wantPre[pos + i];
      wantPre[pos + i] = cur - 0.95f * wp;
      wp = cur;
    }
    DeEmphasis2(de0.data() + pos, &s0, de1.data() + pos, &s1, n);
    DeEmphasis(want0.data() + pos, &w0, n);
    DeEmphasis(want1.data() + pos, &w1, n);
  }
  EXPECT_EQ(std::memcmp(pre.data(), wantPre.data(), sizeof(float) * 500), 0);
  EXPECT_EQ(std::memcmp(&sp, &wp, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(de0.data(), want0.data(), sizeof(float) * 500), 0);
  EXPECT_EQ(std::memcmp(de1.data(), want1.data(), sizeof(float) * 500), 0);
  EXPECT_EQ(s0, w0);
  EXPECT_EQ(s1, w1);
}

TEST(IirFilter, NonFiniteInputDoesNotHoldTheFeedback) {
  // With y[t] = x[t] + 0.9 y[t-1] a NaN or infinity would feed itself back for good.
  const float b[5] = {1, 0, 0, 0, 0}, a[5] = {1, -0.9f, 0, 0, 0};
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    CIIRFilter f(b, 5, a, 5);
    std::vector<float> x(64, 0.25f);
    x[10] = bad;
    f.Process(nullptr, x.data(), 64);
    // The next blocks are those of a fresh filter: an impulse decays by 0.9 per sample.
    std::vector<float> imp(32, 0.0f);
    imp[0] = 1.0f;
    // The finite samples after the bad one would also leave a remainder, near 2.5 * 0.9 at the
    // first sample, if the feedback were cleared only at sample 10. The pure 0.9^i decay requires
    // the state to be zero when the block ends.
    f.Process(nullptr, imp.data(), 32);
    for (int i = 0; i < 32; ++i) ASSERT_NEAR(imp[i], std::pow(0.9f, static_cast<float>(i)), 1e-5f) << bad << " " << i;
  }
}

TEST(VectorHelpers, ScaleAndCountRules) {
  std::vector<float> x(20, 2.0f);
  VecScaleInPlace(x.data(), 3.0f, 0);
  EXPECT_EQ(x[0], 2.0f);  // a count of 0 does nothing
  // 17 is two groups of eight plus one, so the leftover element is covered, and x[17] shows that
  // the scaling stops there.
  VecScaleInPlace(x.data(), 3.0f, 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(x[i], 6.0f);
  EXPECT_EQ(x[17], 2.0f);
  std::vector<float> a = {1, 2, 3}, b = {10, 20, 30}, out(3);
  // The factor applies to the first array only: 2 * 1 + 10 = 12. VecWeightedSum scales both: 2 * 1
  // + 0.5 * 10 = 7.
  VecScaleAdd(a.data(), b.data(), 2.0f, out.data(), 3);
  EXPECT_EQ(out, (std::vector<float>{12, 24, 36}));
  VecWeightedSum(a.data(), b.data(), 2.0f, 0.5f, out.data(), 3);
  EXPECT_EQ(out, (std::vector<float>{7, 14, 21}));
  VecSub(b.data(), a.data(), b.data(), 3);  // in place
  EXPECT_EQ(b, (std::vector<float>{9, 18, 27}));
  EXPECT_EQ(VecSum(a.data(), 0), 0.0f);
  EXPECT_EQ(VecEnergy(a.data(), 3), 14.0f);
  EXPECT_EQ(VecMean(a.data(), 3), 2.0f);
}

TEST(VectorHelpers, MaximaAndGuardedDivision) {
  const std::vector<float> neg = {-3, -1, -2};
  // All values are negative, so a maximum that started from 0 would be wrong.
  EXPECT_EQ(VecMax(neg.data(), 3), -1.0f);
  EXPECT_EQ(VecMax(neg.data(), 1), -3.0f);
  std::vector<float> a = {1, 5, -2}, b = {4, 0, 0};
  // The larger values go into the second array: max(5, 0) = 5 and max(-2, 0) = 0.
  VecMaxInto(a.data(), b.data(), 3);
  EXPECT_EQ(a, (std::vector<float>{1, 5, -2}));  // the first array is left alone
  EXPECT_EQ(b, (std::vector<float>{4, 5, 0}));
  std::vector<float> num = {1, 1, 1}, den = {0.0f, 0.001f, 0.5f}, q(3);
  // Divisors below 0.01 are raised to it, so 0 and 0.001 both give 1 / 0.01 = 100, while 0.5 stays
  // and gives 2.
  VecDivMaxC(num.data(), den.data(), q.data(), 0.01f, 3);
  EXPECT_FLOAT_EQ(q[0], 100.0f);
  EXPECT_FLOAT_EQ(q[1], 100.0f);
  EXPECT_FLOAT_EQ(q[2], 2.0f);
  VecMaxC(den.data(), 0.01f, 3);
  EXPECT_EQ(den[0], 0.01f);
  VecMinC(den.data(), 0.2f, 3);
  EXPECT_EQ(den[2], 0.2f);
}

TEST(VectorHelpers, EmphasisPairIsItsOwnInverse) {
  std::vector<float> x(257), orig;
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05f * static_cast<float>(i)) + 0.3f * std::cos(1.7f * static_cast<float>(i));
  orig = x;
  // The inverse holds only if both filters start from matching states; here both are zero.
  float sPre = 0.0f, sDe = 0.0f;
  PreEmphasis(x.data(), &sPre, 257);
  // Pre-emphasis keeps the last unfiltered sample for the next block, whereas de-emphasis keeps
  // its last output.
  EXPECT_EQ(sPre, orig.back());
  EXPECT_NEAR(x[1], orig[1] - 0.95f * orig[0], 1e-7f);
  DeEmphasis(x.data(), &sDe, 257);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], orig[i], 1e-5f) << i;
  EXPECT_EQ(sDe, x.back());
}

TEST(VectorHelpers, CopyChannelBuffersCopiesAndClears) {
  std::vector<float> i0(8, 1.0f), i1(8, 2.0f), o2(8, 9.0f), o3(8, 9.0f);
  float* in[2] = {i0.data(), i1.data()};
  // The first two outputs are the input buffers themselves and must keep their data. Outputs 2 and
  // 3 have no input channel and are cleared, not left at 9.
  float* out[4] = {i0.data(), i1.data(), o2.data(), o3.data()};  // equal pointers stay
  CopyChannelBuffers(out, 4, in, 2, 8);
  EXPECT_EQ(i0, std::vector<float>(8, 1.0f));
  EXPECT_EQ(i1, std::vector<float>(8, 2.0f));
  EXPECT_EQ(o2, std::vector<float>(8, 0.0f));
  EXPECT_EQ(o3, std::vector<float>(8, 0.0f));
  std::vector<float> dst(8, 0.0f);
  float* out2[2] = {dst.data(), o2.data()};
  // With fewer outputs than inputs the extra input channel is dropped, not mixed in: dst holds 1,
  // not 3.
  CopyChannelBuffers(out2, 1, in, 2, 8);
  EXPECT_EQ(dst, std::vector<float>(8, 1.0f));
}

}  // namespace
