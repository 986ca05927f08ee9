/*
 * Checks the complex and real FFTs against a double-precision DFT, and the vector kernels against
 * the scalar one. Noise goes through both the reference and a plan, and the results are compared
 * within an error bound, or bit for bit where the arithmetic must agree exactly. A plan is created
 * from the base-2 logarithm of its size, and the same plan serves different kernels in turn. Work
 * buffers take their size from the plan, so the plan has to exist first. In-place calls overwrite
 * their input, so the noise is copied wherever it is needed again.
 */
#include "platform/dsp/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "TestSignals.h"
#include "platform/dsp/Cpu.h"

namespace {

using cd = std::complex<double>;
using nvdsp_test::Noise;

// Double-precision reference: direct DFT for small sizes, recursive radix-2
// (itself checked against the direct DFT at 1024 points) above.
std::vector<cd> ReferenceDft(const std::vector<cd>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<cd> y(n);
  if (n <= 64) {
    for (std::size_t k = 0; k < n; ++k) {
      cd acc = 0;
      // The phase repeats every n steps, so reducing k * t modulo n first keeps the angle within
      // one turn and accurate: for n = 64 and k = t = 63, 3969 becomes 1.
      for (std::size_t t = 0; t < n; ++t)
        acc += x[t] * std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>((k * t) % n) / n);
      y[k] = acc;
    }
    return y;
  }
  // Splitting into even and odd samples needs n to be a power of two; an odd n above 64 would lose
  // its last sample here. 1024 points halve four times before the direct sum takes over at 64.
  std::vector<cd> e(n / 2), o(n / 2);
  for (std::size_t t = 0; t < n / 2; ++t) {
    e[t] = x[2 * t];
    o[t] = x[2 * t + 1];
  }
  const auto E = ReferenceDft(e, sign), O = ReferenceDft(o, sign);
  for (std::size_t k = 0; k < n / 2; ++k) {
    // The twiddle for bin k + n/2 is the negative of the one for bin k, so one product serves both
    // outputs, once added and once subtracted.
    const cd w = std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>(k) / n) * O[k];
    y[k] = E[k] + w;
    y[k + n / 2] = E[k] - w;
  }
  return y;
}

// Relative RMS error of a float spectrum against the reference.
double RelError(const std::vector<cd>& ref, const float* re, const float* im) {
  double num = 0, den = 0;
  for (std::size_t k = 0; k < ref.size(); ++k) {
    num += std::norm(ref[k] - cd(re[k], im[k]));
    den += std::norm(ref[k]);
  }
  // Dividing by the reference energy makes the bound independent of signal level. An all-zero
  // reference would give NaN or infinity, and the EXPECT_LT checks on this value would then fail.
  return std::sqrt(num / den);
}

std::vector<nvdsp::Isa> Kernels() {
  std::vector<nvdsp::Isa> v;
  for (auto isa : {nvdsp::Isa::kScalar, nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2})
    if (nvdsp::IsaAvailable(isa)) v.push_back(isa);
  return v;
}

TEST(DspFft, RecursiveReferenceMatchesDirectDft) {
  const auto r = Noise(1024, 1), i = Noise(1024, 2);
  std::vector<cd> x(1024);
  for (int t = 0; t < 1024; ++t) x[t] = cd(r[t], i[t]);
  const auto fast = ReferenceDft(x, -1);
  // The bins sit at the edges of the last recombination step: 0 pairs with 512 and 511 with 1023,
  // so both the sum and the difference outputs are checked.
  for (int k : {0, 1, 17, 511, 512, 1023}) {
    cd acc = 0;
    for (int t = 0; t < 1024; ++t) acc += x[t] * std::polar(1.0, -2.0 * M_PI * ((k * t) % 1024) / 1024.0);
    EXPECT_NEAR(std::abs(acc - fast[k]), 0.0, 1e-9);
  }
}

// Every size 2 .. 32768, every kernel, out of place from unaligned arrays and
// in place: unscaled, sign -j.
TEST(DspFft, ForwardMatchesReferenceForEverySizeAndKernel) {
  for (int order = 1; order <= 15; ++order) {
    const int n = 1 << order;
    nvdsp::CfftPlan* plan = nvdsp::CfftPlanCreate(order);
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(nvdsp::CfftSize(plan), n);
    // One extra element lets each array be used from index 1, four bytes past the start of its
    // allocation.
    const auto r = Noise(n + 1, 10 + order), i = Noise(n + 1, 40 + order);
    std::vector<cd> x(n);
    for (int t = 0; t < n; ++t) x[t] = cd(r[t + 1], i[t + 1]);
    const auto ref = ReferenceDft(x, -1);
    std::vector<float> work(nvdsp::CfftWorkSize(plan) + 1);
    for (nvdsp::Isa isa : Kernels()) {
      std::vector<float> outR(n + 1), outI(n + 1);
      nvdsp::CfftForwardWith(isa, plan, r.data() + 1, i.data() + 1, outR.data() + 1, outI.data() + 1,
                             work.data() + 1);
      // The allowance grows with the number of radix-2 stages, from 3e-6 at order 1 to 1.7e-5 at
      // order 15.
      EXPECT_LT(RelError(ref, outR.data() + 1, outI.data() + 1), 1e-6 * (order + 2))
          << "n=" << n << " " << nvdsp::IsaName(isa);
      std::vector<float> ioR(r.begin() + 1, r.end()), ioI(i.begin() + 1, i.end());
      if (isa == nvdsp::Isa::kScalar) {  // no work buffer: the scratch-free path
        nvdsp::CfftForwardWith(isa, plan, ioR.data(), ioI.data(), ioR.data(), ioI.data(), nullptr);
        EXPECT_LT(RelError(ref, ioR.data(), ioI.data()), 1e-6 * (order + 2)) << "no work n=" << n;
        // The run without a work buffer has overwritten the input with its spectrum, so the noise
        // is loaded again.
        ioR.assign(r.begin() + 1, r.end());
        ioI.assign(i.begin() + 1, i.end());
      }
      nvdsp::CfftForwardWith(isa, plan, ioR.data(), ioI.data(), ioR.data(), ioI.data(), work.data());
      // Exact equality is required here: neither aliasing input and output nor the different start
      // offset of the buffers may change a single result.
      for (int k = 0; k < n; ++k) {
        ASSERT_EQ(ioR[k], outR[k + 1]) << "in place n=" << n << " " << nvdsp::IsaName(isa);
        ASSERT_EQ(ioI[k], outI[k + 1]);
      }
    }
    nvdsp::CfftPlanFree(plan);
  }
}

TEST(DspFft, InverseIsUnscaledConjugateTransform) {
  for (int order : {3, 8, 11}) {
    const int n = 1 << order;
    nvdsp::CfftPlan* plan = nvdsp::CfftPlanCreate(order);
    const auto r = Noise(n, 70 + order), i = Noise(n, 80 + order);
    std::vector<cd> x(n);
    for (int t = 0; t < n; ++t) x[t] = cd(r[t], i[t]);
    // The positive sign without a 1/n factor is the definition the inverse has to meet.
    const auto ref = ReferenceDft(x, +1);
    std::vector<float> outR(n), outI(n), work(nvdsp::CfftWorkSize(plan));
    nvdsp::CfftInverse(plan, r.data(), i.data(), outR.data(), outI.data(), work.data());
    EXPECT_LT(RelError(ref, outR.data(), outI.data()), 1e-6 * (order + 2));
    // Round trip: forward then inverse gives n times the input.
    nvdsp::CfftForward(plan, outR.data(), outI.data(), outR.data(), outI.data(), work.data());
    // The buffers held the inverse's output before the forward call, so the order run is inverse,
    // then forward. Neither direction scales, which leaves the factor n to divide out.
    for (int t = 0; t < n; ++t) {
      ASSERT_NEAR(outR[t] / n, r[t], 1e-5);
      ASSERT_NEAR(outI[t] / n, i[t], 1e-5);
    }
    nvdsp::CfftPlanFree(plan);
  }
  EXPECT_EQ(nvdsp::CfftPlanCreate(0), nullptr);
  EXPECT_EQ(nvdsp::CfftPlanCreate(17), nullptr);
}

TEST(DspRfft, PermPackingRoundTripAndProduct) {
  for (int order : {2, 4, 10}) {
    const int n = 1 << order;
    const auto x = Noise(n, 90 + order);
    std::vector<cd> xc(x.begin(), x.end());
    const auto ref = ReferenceDft(xc, -1);
    nvdsp::RfftPlan* p = nvdsp::RfftPlanCreate(order, nvdsp::RfftScale::kInverseByN);
    ASSERT_NE(p, nullptr);
    auto spectrum = x;
    nvdsp::RfftForwardPerm(p, spectrum.data(), nullptr);
    // A real signal has purely real bins at 0 and n/2, so they share the first two floats and n
    // floats hold the whole half spectrum. For n = 4 the layout is X0, X2, Re X1, Im X1.
    EXPECT_NEAR(spectrum[0], ref[0].real(), 1e-4);
    EXPECT_NEAR(spectrum[1], ref[n / 2].real(), 1e-4);
    for (int k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(spectrum[2 * k], ref[k].real(), 1e-4) << "n=" << n << " k=" << k;
      ASSERT_NEAR(spectrum[2 * k + 1], ref[k].imag(), 1e-4);
    }
    // Circular convolution through MulPerm equals the direct one.
    const auto y = Noise(n, 95 + order);
    auto spectrumY = y;
    std::vector<float> work(nvdsp::RfftWorkSize(p));
    nvdsp::RfftForwardPerm(p, spectrumY.data(), work.data());
    // The product is written over its second operand. The first spectrum must survive, because the
    // plain round trip further down inverts it.
    nvdsp::MulPerm(spectrum.data(), spectrumY.data(), spectrumY.data(), n);
    // The plan divides by n on the way back, so the result compares directly with the convolution
    // sum, with no further scaling.
    nvdsp::RfftInversePerm(p, spectrumY.data(), nullptr);
    for (int t = 0; t < n; ++t) {
      double acc = 0;
      // Adding n before the remainder keeps the index from going negative: t = 0, u = 1, n = 4
      // reads y[3].
      for (int u = 0; u < n; ++u) acc += static_cast<double>(x[u]) * y[(t - u + n) % n];
      ASSERT_NEAR(spectrumY[t], acc, 1e-4) << "n=" << n << " t=" << t;
    }
    nvdsp::RfftInversePerm(p, spectrum.data(), nullptr);
    for (int t = 0; t < n; ++t) ASSERT_NEAR(spectrum[t], x[t], 1e-6);
    nvdsp::RfftPlanFree(p);
  }
  // Unscaled inverse gives n times the signal.
  nvdsp::RfftPlan* p = nvdsp::RfftPlanCreate(3, nvdsp::RfftScale::kNone);
  std::vector<float> v = {1, 2, 3, 4, 5, 6, 7, 8}, orig = v;
  nvdsp::RfftForwardPerm(p, v.data(), nullptr);
  nvdsp::RfftInversePerm(p, v.data(), nullptr);
  // With no scaling the eight-point round trip multiplies by 8, so the leading 1 comes back as 8.
  for (int t = 0; t < 8; ++t) EXPECT_NEAR(v[t], 8 * orig[t], 1e-5);
  nvdsp::RfftPlanFree(p);
}

}  // namespace

namespace {

// Every vector kernel, with its fused passes, against the scalar passes: the
// same butterflies and twiddle products, so the spectra agree to float rounding
// (the AVX2 build may fuse a multiply and an add). Each bin is compared with the
// RMS of the spectrum, so a wrong bin cannot hide among the large ones.
TEST(DspFft, VectorKernelsAgreeWithTheScalarKernel) {
  for (int order = 1; order <= 15; ++order) {
    const int n = 1 << order;
    nvdsp::CfftPlan* plan = nvdsp::CfftPlanCreate(order);
    ASSERT_NE(plan, nullptr);
    const auto r = Noise(n, 70 + order), i = Noise(n, 90 + order);
    std::vector<float> work(nvdsp::CfftWorkSize(plan));
    std::vector<float> sr(n), si(n);
    nvdsp::CfftForwardWith(nvdsp::Isa::kScalar, plan, r.data(), i.data(), sr.data(), si.data(), work.data());
    double rms = 0;
    for (int k = 0; k < n; ++k) rms += static_cast<double>(sr[k]) * sr[k] + static_cast<double>(si[k]) * si[k];
    // This is the RMS magnitude per bin, the yardstick for the largest single-bin error below.
    rms = std::sqrt(rms / n);
    for (nvdsp::Isa isa : {nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2}) {
      // A kernel the CPU lacks is skipped, so on such a machine the test passes without having
      // covered it.
      if (!nvdsp::IsaAvailable(isa)) continue;
      std::vector<float> vr(n), vi(n);
      nvdsp::CfftForwardWith(isa, plan, r.data(), i.data(), vr.data(), vi.data(), work.data());
      double worst = 0;
      for (int k = 0; k < n; ++k) worst = std::fmax(worst, std::hypot(vr[k] - sr[k], vi[k] - si[k]));
      EXPECT_LT(worst / rms, 1e-6 * (order + 1)) << "n=" << n << " " << nvdsp::IsaName(isa);
    }
    nvdsp::CfftPlanFree(plan);
  }
}

TEST(DspRfft, VectorSplitGivesTheScalarSplitToTheBit) {
  for (int order = 2; order <= 16; ++order) {
    const int n = 1 << order;
    nvdsp::RfftPlan* plan = nvdsp::RfftPlanCreate(order, nvdsp::RfftScale::kInverseByN);
    ASSERT_NE(plan, nullptr);
    std::vector<float> work(nvdsp::RfftWorkSize(plan));
    const auto x = Noise(n, 300 + order);
    std::vector<float> fs = x, is = x;
    nvdsp::RfftForwardPermWith(nvdsp::Isa::kScalar, plan, fs.data(), work.data());
    // The inverse is fed the raw noise instead of a real spectrum. Any n floats form a valid
    // packed spectrum, since the two real-only bins occupy the first two slots, so the inverse is
    // tested independently of the forward pass.
    nvdsp::RfftInversePermWith(nvdsp::Isa::kScalar, plan, is.data(), work.data());
    for (nvdsp::Isa isa : {nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2}) {
      if (!nvdsp::IsaAvailable(isa)) continue;
      std::vector<float> fv = x, iv = x;
      nvdsp::RfftForwardPermWith(isa, plan, fv.data(), work.data());
      nvdsp::RfftInversePermWith(isa, plan, iv.data(), work.data());
      // Comparing bytes is stricter than comparing floats: it also tells +0 from -0.
      EXPECT_EQ(0, std::memcmp(fs.data(), fv.data(), sizeof(float) * n)) << "forward n=" << n << " " << nvdsp::IsaName(isa);
      EXPECT_EQ(0, std::memcmp(is.data(), iv.data(), sizeof(float) * n)) << "inverse n=" << n << " " << nvdsp::IsaName(isa);
    }
    // The plain entry points are the vector split.
    std::vector<float> fp = x, ip = x;
    // Comparing with the scalar result is enough here, since the loop above holds each available
    // vector kernel to those same bits.
    nvdsp::RfftForwardPerm(plan, fp.data(), work.data());
    nvdsp::RfftInversePerm(plan, ip.data(), work.data());
    EXPECT_EQ(0, std::memcmp(fs.data(), fp.data(), sizeof(float) * n)) << "forward n=" << n;
    EXPECT_EQ(0, std::memcmp(is.data(), ip.data(), sizeof(float) * n)) << "inverse n=" << n;
    nvdsp::RfftPlanFree(plan);
  }
}

}  // namespace
