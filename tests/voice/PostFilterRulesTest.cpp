// The post filters' per-band rules in SSE2 against their plain loops: the same
// bits over inputs spanning every branch (below, inside and above the ramps,
// at the clamps), NaN included, at lengths that leave a vector tail and none.
#include "voice/PostFilterRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Same bits (NaN compared by its pattern).
void ExpectSame(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint32_t x, y;
    std::memcpy(&x, &a[i], 4);
    std::memcpy(&y, &b[i], 4);
    ASSERT_EQ(x, y) << what << " at " << i << ": " << a[i] << " vs " << b[i];
  }
}

std::vector<float> Values(std::size_t n, unsigned seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> e(std::log10(lo), std::log10(hi));
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::pow(10.0f, e(rng));
  v[3] = NAN;  // a non-finite entry goes through as the plain loop takes it
  v[7] = 1.0f;
  return v;
}

TEST(PostFilterRules, VectorRulesMatchThePlainLoops) {
  for (INT32 n : {171, 172, 73}) {
    const std::size_t N = static_cast<std::size_t>(n);
    const INT32 first = 2;
    const std::vector<float> gamma = Values(N, 1, 1e-3f, 1e3f), num = Values(N, 2, 1e-6f, 1e2f),
                             den = Values(N, 3, 1e-6f, 1e2f), prior = Values(N, 4, 1e-3f, 1.0f),
                             pow = Values(N, 5, 1e-9f, 1e2f), noise = Values(N, 6, 1e-9f, 1e2f),
                             gain = Values(N, 7, 1e-3f, 1.0f);
    std::vector<float> lo(N, 3.0f), hi(N, 7.0f);
    {
      std::vector<float> a(N, -1.0f), b(N, -1.0f);
      nvpostf::NoiseOnlyProb(a.data(), gamma.data(), first, n, 0.8f, 2.4f);
      nvpostf::plain::NoiseOnlyProb(b.data(), gamma.data(), first, n, 0.8f, 2.4f);
      ExpectSame(a, b, "noise-only probability");
      nvpostf::InterfProb(a.data(), num.data(), den.data(), lo.data(), hi.data(), first, n);
      nvpostf::plain::InterfProb(b.data(), num.data(), den.data(), lo.data(), hi.data(), first, n);
      ExpectSame(a, b, "interference probability");
      nvpostf::PostSnr(a.data(), pow.data(), noise.data(), 1e-5f, first, n);
      nvpostf::plain::PostSnr(b.data(), pow.data(), noise.data(), 1e-5f, first, n);
      ExpectSame(a, b, "posterior SNR");
    }
    {
      std::vector<float> a = prior, b = prior;
      for (int i = 0; i < 3; ++i) {
        nvpostf::SmoothAbsence(a.data(), gamma.data(), first, n, 0.95f);
        nvpostf::plain::SmoothAbsence(b.data(), gamma.data(), first, n, 0.95f);
      }
      ExpectSame(a, b, "absence probability");
    }
    {
      std::vector<float> xa(N, -1.0f), xb(N, -1.0f), pa = prior, pb = prior;
      nvpostf::PrioriSnr(xa.data(), pa.data(), gamma.data(), gain.data(), 0.92f, first, n);
      nvpostf::plain::PrioriSnr(xb.data(), pb.data(), gamma.data(), gain.data(), 0.92f, first, n);
      ExpectSame(xa, xb, "a-priori SNR");
      ExpectSame(pa, pb, "previous posterior SNR");
    }
  }
}

}  // namespace
