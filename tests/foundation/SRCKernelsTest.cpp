// The vectorised polyphase kernels against a plain double-precision sum, for every kernel set
// this CPU has, over lengths that are not multiples of the vector width.
#include "foundation/SRCKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<const nvsrc::Kernels*> KernelSets() {
  std::vector<const nvsrc::Kernels*> sets = {&nvsrc::PortableKernels()};
  if (nvsrc::Avx2Kernels() != nullptr) sets.push_back(nvsrc::Avx2Kernels());
  return sets;
}

TEST(SRCKernels, AgreeWithAPlainSum) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int branches : {1, 2, 3, 4, 6, 12}) {
    std::vector<std::vector<float>> coefs(branches);
    nvsrc::PolyBank bank;
    bank.count = branches;
    for (int b = 0; b < branches; ++b) {
      coefs[b].resize(7 + 5 * b % 37);
      for (float& c : coefs[b]) c = d(rng);
      bank.coefs[b] = coefs[b].data();
      bank.lens[b] = static_cast<int>(coefs[b].size());
    }
    const int hist = 64;
    for (int n : {1, 7, 8, 9, 31, 33, 77, 480}) {
      std::vector<std::vector<float>> in(branches, std::vector<float>(hist + n + 1));
      const float* src[nvsrc::kMaxBranches] = {};
      for (int b = 0; b < branches; ++b) {
        for (float& x : in[b]) x = d(rng);
        src[b] = in[b].data() + hist + 1;  // unaligned on purpose
      }
      for (const nvsrc::Kernels* k : KernelSets()) {
        std::vector<float> sum(n), up(static_cast<std::size_t>(n) * branches);
        k->sum(bank, src, sum.data(), n);
        k->up(bank, src[0], up.data(), n);
        for (int i = 0; i < n; ++i) {
          double ref = 0;
          for (int b = 0; b < branches; ++b)
            for (int m = 0; m < bank.lens[b]; ++m) ref += double(coefs[b][m]) * src[b][i - m];
          ASSERT_NEAR(sum[i], ref, 2e-5) << k->name << " sum, branches " << branches << " n " << n;
          for (int q = 0; q < branches; ++q) {
            double r = 0;
            for (int m = 0; m < bank.lens[q]; ++m) r += double(coefs[q][m]) * src[0][i - m];
            ASSERT_NEAR(up[static_cast<std::size_t>(i) * branches + q], r, 2e-5) << k->name << " up";
          }
        }
      }
    }
  }
}

// a * b + c rounded once to float, whatever the C library's fmaf does: the product is exact
// in double, the sum is made round-to-odd in double (the exact error by two-sum decides),
// and rounding that to float is the single rounding of the exact value.
float FusedMulAdd(float a, float b, float c) {
  const double p = static_cast<double>(a) * b;
  const double s = p + c;
  const double bb = s - p;
  const double e = (p - (s - bb)) + (c - bb);
  double r = s;
  if (e != 0.0) {
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof(bits));
    if ((bits & 1u) == 0) r = std::nextafter(s, e > 0.0 ? HUGE_VAL : -HUGE_VAL);
  }
  return static_cast<float>(r);
}

// The AVX2 kernels run every output as one chain of fused multiply-adds in the order of the
// plain loop (branch by branch, tap by tap), whatever block of the vector loops it falls in:
// they must match that chain to the bit.
TEST(SRCKernels, Avx2MatchesTheFusedChainExactly) {
  const nvsrc::Kernels* k = nvsrc::Avx2Kernels();
  if (k == nullptr) GTEST_SKIP() << "no AVX2/FMA";
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  struct Shape {
    int branches, len0, len1;
  };
  // 2 x 41 is the 48/96 kHz filter; unequal branch lengths and the other factors as well.
  for (const Shape sh : {Shape{2, 41, 41}, Shape{2, 40, 41}, Shape{2, 41, 39}, Shape{3, 28, 27},
                         Shape{4, 21, 21}, Shape{6, 14, 13}, Shape{12, 7, 7}}) {
    std::vector<std::vector<float>> coefs(sh.branches);
    nvsrc::PolyBank bank;
    bank.count = sh.branches;
    for (int b = 0; b < sh.branches; ++b) {
      coefs[b].resize(b == 0 ? sh.len0 : sh.len1);
      for (float& c : coefs[b]) c = d(rng);
      bank.coefs[b] = coefs[b].data();
      bank.lens[b] = static_cast<int>(coefs[b].size());
    }
    const int hist = 64;
    for (int n : {1, 15, 16, 17, 47, 48, 95, 96, 97, 130, 480, 481, 960}) {
      std::vector<std::vector<float>> in(sh.branches, std::vector<float>(hist + n + 1));
      const float* src[nvsrc::kMaxBranches] = {};
      for (int b = 0; b < sh.branches; ++b) {
        for (float& x : in[b]) x = d(rng);
        src[b] = in[b].data() + hist + 1;
      }
      std::vector<float> sum(n), up(static_cast<std::size_t>(n) * sh.branches);
      k->sum(bank, src, sum.data(), n);
      k->up(bank, src[0], up.data(), n);
      for (int i = 0; i < n; ++i) {
        float ref = 0.0f;
        for (int b = 0; b < sh.branches; ++b)
          for (int m = 0; m < bank.lens[b]; ++m) ref = FusedMulAdd(coefs[b][m], src[b][i - m], ref);
        ASSERT_EQ(sum[i], ref) << "sum, branches " << sh.branches << " n " << n << " i " << i;
        for (int q = 0; q < sh.branches; ++q) {
          float r = 0.0f;
          for (int m = 0; m < bank.lens[q]; ++m) r = FusedMulAdd(coefs[q][m], src[0][i - m], r);
          ASSERT_EQ(up[static_cast<std::size_t>(i) * sh.branches + q], r)
              << "up, branches " << sh.branches << " n " << n << " i " << i << " q " << q;
        }
      }
    }
  }
}

}  // namespace
