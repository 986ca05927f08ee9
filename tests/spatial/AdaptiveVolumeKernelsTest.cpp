/*
 * Checks that the vectorised analysis and multiply kernels give exactly the results of simpler
 * reference code. For the analysis, seeded noise first runs through separate library filters to
 * record the expected energies and block sizes. Each available instruction set then replays the
 * same blocks, with a scalar run alongside to supply the expected filter state. Filter state
 * carries over from block to block, so the replay must keep the order and sizes of the first pass.
 */
#include "spatial/AdaptiveVolumeKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/VectorHelpers.h"
#include "platform/dsp/Primitives.h"

namespace {

// Stable sections: poles of radius 0.6..0.99, zeros anywhere.
void Design(nvloud::AnalysisFilters& f, float taps[nvloud::kFilters][5]) {
  // The fixed seed makes every call produce the same coefficients, so the reference, the tested
  // kernel and the plain form share one design.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < nvloud::kFilters; ++k) {
    const double r = 0.6 + 0.39 * std::fabs(u(rng)), th = 3.1 * std::fabs(u(rng));
    taps[k][0] = 0.5f + 0.5f * u(rng);
    taps[k][1] = 1.5f * u(rng);
    taps[k][2] = 0.7f * u(rng);
    // A conjugate pole pair at radius r and angle th gives the denominator 1 - 2r cos(th) z^-1 +
    // r^2 z^-2; r = 0.8 gives a last tap of 0.64.
    taps[k][3] = static_cast<float>(-2.0 * r * std::cos(th));
    taps[k][4] = static_cast<float>(r * r);
    f.Set(k, taps[k][0], taps[k][1], taps[k][2], taps[k][3], taps[k][4]);
  }
  f.Reset();
}

// Every kernel gives, block after block, the bits of the filters run one
// after the other with the library's IIR filters and summed by VecEnergy (the
// weighting pair, then the four bands of the weighted signal), and the plain
// form's filter state to the bit (double precision, finer than the outputs).
TEST(AdaptiveVolumeKernels, EveryKernelMatchesTheFiltersInTurn) {
  float taps[nvloud::kFilters][5];
  nvloud::AnalysisFilters ref{};
  Design(ref, taps);
  nvdsp::IirState* s[nvloud::kFilters];
  for (int k = 0; k < nvloud::kFilters; ++k) {
    // The library takes six taps per section, so the leading denominator tap of 1 goes between the
    // numerator and the feedback taps.
    const float t[6] = {taps[k][0], taps[k][1], taps[k][2], 1.0f, taps[k][3], taps[k][4]};
    s[k] = nvdsp::IirCreate(t, 2, nullptr);
    ASSERT_NE(s[k], nullptr);
  }
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> x(48000);
  // The noise level steps every 4000 samples through 0.001, 1.001, 2.001, 3.001 and 4.001, then
  // repeats.
  for (size_t i = 0; i < x.size(); ++i) x[i] = noise(rng) * (0.001f + static_cast<float>((i / 4000) % 5));

  std::vector<nvloud::BlockEnergies> want;
  std::vector<int> sizes;
  const size_t cycle[] = {480, 1, 2, 3, 4, 5, 997, 7, 256, 441, 300};
  // One cycle covers 2496 samples; the loop stops at the first block that does not fit, after 215
  // blocks, leaving 81 samples unused.
  for (size_t pos = 0, k = 0, n = cycle[0]; pos + n <= x.size(); pos += n, n = cycle[++k % 11]) {
    const int m = static_cast<int>(n);
    std::vector<float> kw(x.begin() + pos, x.begin() + pos + n), b0(n), b1(n), b2(n), b3(n);
    nvdsp::Iir(kw.data(), kw.data(), m, s[nvloud::kKw1]);
    nvdsp::Iir(kw.data(), kw.data(), m, s[nvloud::kKw2]);
    nvdsp::Iir(kw.data(), b0.data(), m, s[nvloud::kLp1k]);
    nvdsp::Iir(kw.data(), b1.data(), m, s[nvloud::kHp1k]);
    // This band is a cascade: the low-pass runs in place on the high-pass output.
    nvdsp::Iir(b1.data(), b1.data(), m, s[nvloud::kLp2k]);
    nvdsp::Iir(kw.data(), b2.data(), m, s[nvloud::kHp2k]);
    nvdsp::Iir(b2.data(), b2.data(), m, s[nvloud::kLp4k]);
    nvdsp::Iir(kw.data(), b3.data(), m, s[nvloud::kHp4k]);
    want.push_back({{VecEnergy(kw.data(), m), VecEnergy(b0.data(), m), VecEnergy(b1.data(), m),
                     VecEnergy(b2.data(), m), VecEnergy(b3.data(), m)}});
    sizes.push_back(m);
  }
  for (nvdsp::IirState* f : s) nvdsp::IirFree(f);

  for (auto isa : {nvdsp::Isa::kScalar, nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2}) {
    if (!nvdsp::IsaAvailable(isa)) continue;
    nvloud::AnalysisFilters f{}, plain{};
    Design(f, taps);
    Design(plain, taps);
    size_t pos = 0;
    for (size_t b = 0; b < sizes.size(); ++b) {
      const nvloud::BlockEnergies got = nvloud::AnalyseBlockWith(isa, f, x.data() + pos, sizes[b]);
      // Only the state of this run is used; its energies are dropped.
      nvloud::AnalyseBlockScalar(plain, x.data() + pos, sizes[b]);
      for (int k = 0; k < 5; ++k)
        ASSERT_EQ(got.e[k], want[b].e[k]) << nvdsp::IsaName(isa) << " block " << b << " energy " << k;
      for (int k = 0; k < nvloud::kFilters; ++k) {
        ASSERT_EQ(f.w1[k], plain.w1[k]) << nvdsp::IsaName(isa) << " block " << b << " filter " << k;
        ASSERT_EQ(f.w2[k], plain.w2[k]) << nvdsp::IsaName(isa) << " block " << b << " filter " << k;
      }
      pos += sizes[b];
    }
  }
}

}  // namespace

namespace {

// The gain ramps' multiply: every kernel as the plain product, any length.
TEST(AdaptiveVolumeKernels, MulInPlaceMatchesThePlainProduct) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  // The lengths include empty input and sizes on both sides of 16, so leftover elements are
  // exercised too.
  for (int n : {0, 1, 7, 15, 16, 17, 441, 480}) {
    std::vector<float> x(n), g(n);
    for (int i = 0; i < n; ++i) x[i] = u(rng), g[i] = u(rng);
    for (auto isa : {nvdsp::Isa::kScalar, nvdsp::Isa::kAvx2}) {
      if (!nvdsp::IsaAvailable(isa)) continue;
      std::vector<float> y = x;
      nvloud::MulInPlaceWith(isa, y.data(), g.data(), n);
      for (int i = 0; i < n; ++i) ASSERT_EQ(y[i], x[i] * g[i]) << nvdsp::IsaName(isa) << " " << n << " " << i;
    }
  }
}

}  // namespace
