// Every HRTF kernel set this CPU has against the scalar loops, to the bit: the
// two-ear filter and the mix on their own (every remainder of the vector widths),
// and the render engine with each set on the same 7.1 signal in uneven pieces.
#include "spatial/HrtfKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "spatial/HrtfRenderEngine.h"

namespace {

using nvspatial::HrtfKernels;
using nvspatial::kHrtfTaps;

// SSE2 comes back by reference and is in the list unconditionally, while AVX2 comes back as a
// pointer that may be null. The list therefore holds at least one set, and the loops over it
// cannot pass by running zero times.
std::vector<const HrtfKernels*> VectorSets() {
  std::vector<const HrtfKernels*> sets = {&nvspatial::Sse2HrtfKernels()};
  if (nvspatial::Avx2HrtfKernels()) sets.push_back(nvspatial::Avx2HrtfKernels());
  return sets;
}

// A fixed seed gives the same samples on each run, so a bit mismatch can be reproduced. Callers
// use different seeds to keep streams, taps and gains unlike each other.
std::vector<float> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// Comparing bytes is stricter than == on floats: +0 and -0 count as different, and two NaNs match
// only with the same bits.
bool SameBits(const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * n) == 0; }

TEST(HrtfKernels, ActiveSetIsTheBestThisCpuHas) {
  const HrtfKernels* want = nvspatial::Avx2HrtfKernels() ? nvspatial::Avx2HrtfKernels() : &nvspatial::Sse2HrtfKernels();
  EXPECT_EQ(&nvspatial::ActiveHrtfKernels(), want) << nvspatial::ActiveHrtfKernels().name;
}

TEST(HrtfKernels, TwoEarFilterMatchesTheScalarLoop) {
  const std::vector<float> x = Noise(kHrtfTaps + 100, 3);
  const std::vector<float> lt = Noise(kHrtfTaps, 4), rt = Noise(kHrtfTaps, 5);
  // The filter looks back in time, so the start sits kHrtfTaps samples into the noise. That leaves
  // that much history before it and exactly 100 samples from it on, the largest n below.
  const float* at = x.data() + kHrtfTaps;
  for (const HrtfKernels* k : VectorSets()) {
    // Lengths sit on and just beside multiples of 4, 8, 16 and 32, so both full vectors and
    // leftover samples get exercised.
    for (int n : {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 41, 63, 64, 100}) {
      std::vector<float> l0(n), r0(n), l1(n), r1(n);
      nvspatial::ScalarHrtfKernels().fir2(at, lt.data(), rt.data(), l0.data(), r0.data(), n);
      k->fir2(at, lt.data(), rt.data(), l1.data(), r1.data(), n);
      EXPECT_TRUE(SameBits(l0.data(), l1.data(), n)) << k->name << " n=" << n;
      EXPECT_TRUE(SameBits(r0.data(), r1.data(), n)) << k->name << " n=" << n;
    }
  }
}

TEST(HrtfKernels, MixMatchesTheScalarLoop) {
  std::vector<std::vector<float>> streams;
  for (unsigned s = 0; s < 7; ++s) streams.push_back(Noise(100, 10 + s));
  const std::vector<float> lfe = Noise(100, 20);
  const std::vector<float> gain = Noise(7, 21);
  const float* src[7];
  for (int s = 0; s < 7; ++s) src[s] = streams[s].data();
  for (const HrtfKernels* k : VectorSets()) {
    for (int count : {0, 1, 7}) {
      for (int lfeCase = 0; lfeCase < 3; ++lfeCase) {  // none, added, added without a channel
        const bool add = lfeCase > 0;
        // Case 2 sets add with a null pointer, so the kernels must agree on that combination too,
        // not only on the plain on and off cases.
        const float* l = lfeCase == 1 ? lfe.data() : nullptr;
        for (int n : {1, 5, 8, 13, 16, 24, 32, 40, 64}) {
          std::vector<float> o0(n), o1(n);
          nvspatial::ScalarHrtfKernels().mix(src, gain.data(), count, l, -0.3f, add, 1.1875f, o0.data(), n);
          k->mix(src, gain.data(), count, l, -0.3f, add, 1.1875f, o1.data(), n);
          EXPECT_TRUE(SameBits(o0.data(), o1.data(), n)) << k->name << " count=" << count << " lfe=" << lfeCase
                                                         << " n=" << n;
        }
      }
    }
  }
}

TEST(HrtfKernels, EngineOutputIsTheSameWithEveryKernelSet) {
  const size_t total = 1500;
  std::vector<std::vector<float>> input;
  for (unsigned c = 0; c < 8; ++c) input.push_back(Noise(total, 30 + c));
  auto render = [&](const HrtfKernels& k) {
    // A new engine for each kernel set starts with no history from the previous run, so
    // differences can only come from the kernels.
    CHrtfRenderEngine e;
    EXPECT_TRUE(e.Init(8));
    e.UseKernels(k);
    const float az[8] = {-30, 30, 0, 0, -150, 150, -100, 100};
    for (int i = 0; i < 8; ++i) {
      HRIR l{}, r{};
      EXPECT_TRUE(LookupHrir(static_cast<unsigned>(i), 48000, az[i], 0.5f, &l, &r));
      e.SetSource(i, az[i], 0.5f, 0.8f + 0.1f * static_cast<float>(i), &l, &r);
    }
    // Process gets the same pointers for input and output and overwrites them, so each run works
    // on its own copy of the input.
    std::vector<std::vector<float>> data = input;
    const unsigned pieces[] = {64, 1, 37, 64, 8, 63, 40, 41};
    size_t pos = 0;
    for (int p = 0; pos < total; ++p) {
      // One round of pieces is 318 samples. Four rounds reach 1272, then 64, 1, 37, 64 and 8 reach
      // 1446, and the ninth-from-start pattern ends with 54 instead of 63.
      const unsigned n = static_cast<unsigned>(std::min<size_t>(pieces[p % 8], total - pos));
      float* ch[8];
      for (int c = 0; c < 8; ++c) ch[c] = data[c].data() + pos;
      e.Process(ch, ch, n);
      pos += n;
    }
    return data;
  };
  const auto ref = render(nvspatial::ScalarHrtfKernels());
  for (const HrtfKernels* k : VectorSets()) {
    const auto got = render(*k);
    for (int c = 0; c < 8; ++c)
      EXPECT_TRUE(SameBits(ref[c].data(), got[c].data(), static_cast<int>(total))) << k->name << " channel " << c;
  }
}

}  // namespace
