#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "chains/ChainCommon.h"
#include "chains/OutputLimiter.h"

namespace {

class LimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lim.Allocate(), 1u);
    lim.SetCeiling(1.0f);
    lim.Reset(1.0f);
    Format(2);
  }
  void Format(UINT32 ch) {
    WAVEFORMATEX f = NvMakeFloatFormat(ch, 48000);
    lim.SetFormat(&f);
  }
  // Runs one block of n frames of a constant level per channel; returns channel 0.
  std::vector<float> Block(float l0, float l1, UINT32 n = 128) {
    std::vector<float> a(n, l0), b(n, l1);
    float* bufs[] = {a.data(), b.data()};
    lim.Process(bufs, n);
    last1 = b;
    return a;
  }
  COutputLimiter lim;
  std::vector<float> last1;
};

TEST_F(LimiterTest, QuietPassesUnchanged) {
  for (int i = 0; i < 5; ++i) {
    auto y = Block(0.9f, -0.3f);
    for (float v : y) ASSERT_EQ(v, 0.9f);
    for (float v : last1) ASSERT_EQ(v, -0.3f);
  }
}

TEST_F(LimiterTest, LoudBlockFallsWithinTheBlockThenHoldsAndRecovers) {
  Block(0.1f, 0.1f);
  auto y = Block(2.0f, 0.1f);
  EXPECT_FLOAT_EQ(y[0], 2.0f);              // first sample: gain of the previous block
  EXPECT_NEAR(y[127], 2.0f * (0.5f + 0.5f / 128), 1e-5f);
  EXPECT_FLOAT_EQ(lim.CurrentGain(0), 0.5f);
  EXPECT_FLOAT_EQ(lim.CurrentGain(1), 0.5f);  // the quiet channel shares the target
  EXPECT_NEAR(last1[127], 0.1f * (0.5f + 0.5f / 128), 1e-6f);
  // Held while the peak is among the newest 20 blocks.
  for (int i = 1; i < 20; ++i) {
    auto h = Block(0.1f, 0.1f);
    ASSERT_FLOAT_EQ(h[64], 0.05f) << i;
  }
  // Then it recovers by n/10240 of the distance per block.
  Block(0.1f, 0.1f);
  const float expected = 0.5f + 0.5f * (1.0f - std::pow(1.0f - 1.0f / 10240.0f, 128.0f));
  EXPECT_NEAR(lim.CurrentGain(0), expected, 2e-4f);
  EXPECT_GT(lim.CurrentGain(0), 0.5f);
}

TEST_F(LimiterTest, OldPeakDoesNotComeBackAfterTheRingWraps) {
  Block(2.0f, 0.0f);
  float prev = lim.CurrentGain(0);
  for (int i = 1; i < 400; ++i) {
    Block(0.5f, 0.0f);
    float g = lim.CurrentGain(0);
    if (i >= 20) {
      ASSERT_GE(g, prev) << "block " << i;  // recovery never dips again
    }
    prev = g;
  }
}

TEST_F(LimiterTest, FirstBlockAfterSetFormatRisesWithinTheBlock) {
  Block(4.0f, 0.0f);
  EXPECT_FLOAT_EQ(lim.CurrentGain(0), 0.25f);
  Format(2);  // clears the window, keeps the gain
  EXPECT_FLOAT_EQ(lim.CurrentGain(0), 0.25f);
  Block(0.1f, 0.0f);
  EXPECT_FLOAT_EQ(lim.CurrentGain(0), 1.0f);
}

TEST_F(LimiterTest, LongCallEqualsItsBlocks) {
  COutputLimiter other;
  ASSERT_EQ(other.Allocate(), 1u);
  other.Reset(1.0f);
  WAVEFORMATEX f = NvMakeFloatFormat(1, 48000);
  other.SetFormat(&f);
  Format(1);
  std::vector<float> x(1000);
  for (UINT32 i = 0; i < x.size(); ++i) x[i] = 1.7f * std::sin(0.05f * i) * (i > 300 ? 1.0f : 0.2f);
  std::vector<float> whole = x, split = x;
  float* w[] = {whole.data()};
  lim.Process(w, 1000);
  for (UINT32 off = 0; off < 1000; off += 128) {
    float* s[] = {split.data() + off};
    other.Process(s, off + 128 <= 1000 ? 128 : 1000 - off);
  }
  for (UINT32 i = 0; i < 1000; ++i) ASSERT_EQ(whole[i], split[i]) << i;
}

TEST_F(LimiterTest, NonFiniteStaysFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> a(256, 0.5f), b(256, 0.5f);
  a[3] = std::numeric_limits<float>::quiet_NaN();
  a[130] = inf;
  b[7] = -inf;
  b[200] = 3e38f;
  float* bufs[] = {a.data(), b.data()};
  lim.Process(bufs, 256);
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(std::isfinite(a[i])) << i;
    ASSERT_TRUE(std::isfinite(b[i])) << i;
  }
  EXPECT_EQ(a[3], 0.0f);
  EXPECT_TRUE(std::isfinite(lim.CurrentGain(0)));
  for (int i = 0; i < 30; ++i) Block(0.5f, 0.5f);
  EXPECT_TRUE(std::isfinite(lim.CurrentGain(1)));
}

TEST(Limiter, ClampsToEightChannelsAndNeedsAllocate) {
  COutputLimiter lim;
  WAVEFORMATEX f = NvMakeFloatFormat(12, 48000);
  lim.SetFormat(&f);
  EXPECT_EQ(lim.Channels(), 8u);
  std::vector<float> a(64, 3.0f);
  float* bufs[8];
  for (float*& p : bufs) p = a.data();
  lim.Process(bufs, 64);  // not allocated: nothing happens
  EXPECT_EQ(a[10], 3.0f);
}

}  // namespace

namespace {

// The block peak counts every sample, wherever it falls among the vector steps and
// the tail of a block, and whatever its sign.
TEST(Limiter, PeakAnywhereInTheBlockSetsTheGain) {
  for (UINT32 pos : {0u, 5u, 123u, 124u, 126u}) {
    COutputLimiter lim;
    ASSERT_EQ(lim.Allocate(), 1u);
    lim.SetCeiling(1.0f);
    lim.Reset(1.0f);
    const WAVEFORMATEX f = NvMakeFloatFormat(2, 48000);
    lim.SetFormat(&f);
    std::vector<float> a(127, 0.1f), b(127, 0.1f);
    b[pos] = -4.0f;
    float* bufs[] = {a.data(), b.data()};
    lim.Process(bufs, 127);
    EXPECT_NEAR(lim.CurrentGain(0), 0.25f, 1e-4f) << pos;
    EXPECT_NEAR(lim.CurrentGain(1), 0.25f, 1e-4f) << pos;
  }
}

}  // namespace

namespace {

// Channels go four (or eight) at a time through the vector ramps, a remainder alone
// through the plain loop. With the last channel carrying channel 0's signal the two must
// come out identical to the bit, through the first block, attacks and recoveries, in
// blocks of any length: 5 channels (a group of four and one), 7 (four and three).
TEST(Limiter, VectorRampsMatchThePlainLoop) {
  for (UINT32 channels : {5u, 7u}) {
    COutputLimiter lim;
    ASSERT_EQ(lim.Allocate(), 1u);
    lim.SetCeiling(1.0f);
    lim.Reset(1.0f);
    const WAVEFORMATEX f = NvMakeFloatFormat(channels, 48000);
    lim.SetFormat(&f);
    const size_t total = 48000;
    const UINT32 last = channels - 1;
    std::vector<std::vector<float>> x(channels, std::vector<float>(total));
    unsigned s = 3;
    for (size_t i = 0; i < total; ++i) {
      const float burst = (i / 3000) % 3 == 1 ? 4.0f : 0.3f;
      for (UINT32 c = 0; c < last; ++c) {
        s = s * 1664525u + 1013904223u;
        x[c][i] = burst * (0.5f + 0.2f * c) * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
      }
      x[last][i] = x[0][i];
    }
    const UINT32 blocks[] = {480, 127, 1, 300, 4096, 13};
    float lowest = 1.0f;
    for (size_t at = 0, k = 0; at < total; ++k) {
      const UINT32 n = static_cast<UINT32>(std::min<size_t>(blocks[k % 6], total - at));
      float* p[8];
      for (UINT32 c = 0; c < channels; ++c) p[c] = x[c].data() + at;
      lim.Process(p, n);
      lowest = std::min(lowest, lim.CurrentGain(0));
      at += n;
    }
    EXPECT_LT(lowest, 0.8f) << "the limiter must act for the comparison to mean something";
    EXPECT_EQ(lim.CurrentGain(0), lim.CurrentGain(last));
    EXPECT_EQ(std::memcmp(x[0].data(), x[last].data(), total * sizeof(float)), 0) << channels;
  }
}

// Eight channels run as two groups of four side by side. With the second half
// repeating the first, every channel must come out as the first half does through a
// four-channel limiter (one group).
TEST(Limiter, EightChannelsMatchTwoHalves) {
  const size_t total = 24000;
  std::vector<std::vector<float>> x(8, std::vector<float>(total));
  unsigned s = 9;
  for (size_t i = 0; i < total; ++i) {
    const float burst = (i / 2000) % 3 == 1 ? 4.0f : 0.3f;
    s = s * 1664525u + 1013904223u;
    const float v = burst * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
    for (UINT32 c = 0; c < 4; ++c) x[c][i] = x[c + 4][i] = v * (0.6f + 0.1f * c);
  }
  auto run = [&](UINT32 channels, UINT32 from) {
    COutputLimiter lim;
    EXPECT_EQ(lim.Allocate(), 1u);
    lim.SetCeiling(1.0f);
    lim.Reset(1.0f);
    const WAVEFORMATEX f = NvMakeFloatFormat(channels, 48000);
    lim.SetFormat(&f);
    std::vector<std::vector<float>> y(x.begin() + from, x.begin() + from + channels);
    for (size_t at = 0; at < total; at += 480) {
      float* p[8];
      for (UINT32 c = 0; c < channels; ++c) p[c] = y[c].data() + at;
      lim.Process(p, 480);
    }
    return y;
  };
  const auto all = run(8, 0);
  const auto half = run(4, 0);
  for (UINT32 c = 0; c < 8; ++c)
    ASSERT_EQ(std::memcmp(all[c].data(), half[c % 4].data(), total * sizeof(float)), 0) << "channel " << c;
}

}  // namespace

namespace {

// The AVX2 peak pass and eight-lane ramp give the SSE2 forms' bits: every
// channel count, loud bursts (attacks, recoveries, the first block), a NaN and
// an infinity, blocks of any length.
TEST(Limiter, Avx2FormsMatchTheSse2Forms) {
  for (UINT32 channels = 1; channels <= 8; ++channels) {
    COutputLimiter fast, plain;
    plain.UseSse2();
    const WAVEFORMATEX f = NvMakeFloatFormat(channels, 48000);
    for (COutputLimiter* lim : {&fast, &plain}) {
      ASSERT_EQ(lim->Allocate(), 1u);
      lim->SetCeiling(0.9f);
      lim->Reset(1.2f);
      lim->SetFormat(&f);
    }
    const size_t total = 30000;
    std::vector<std::vector<float>> a(channels, std::vector<float>(total));
    unsigned s = 5 + channels;
    for (size_t i = 0; i < total; ++i)
      for (UINT32 c = 0; c < channels; ++c) {
        s = s * 1664525u + 1013904223u;
        const float burst = ((i + 700 * c) / 2500) % 3 == 1 ? 5.0f : 0.2f;
        a[c][i] = burst * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
      }
    a[0][4321] = std::numeric_limits<float>::quiet_NaN();
    a[channels - 1][9876] = std::numeric_limits<float>::infinity();
    // More of them, so that some land in a block's whole vectors and some in its last samples.
    for (size_t at : {15005u, 20007u, 25013u, 27131u}) a[at % channels][at] = -std::numeric_limits<float>::infinity();
    auto b = a;
    const UINT32 blocks[] = {480, 127, 1, 300, 4096, 13, 128, 96};
    float lowest = 2.0f;
    for (size_t at = 0, k = 0; at < total; ++k) {
      const UINT32 n = static_cast<UINT32>(std::min<size_t>(blocks[k % 8], total - at));
      float* pa[8];
      float* pb[8];
      for (UINT32 c = 0; c < channels; ++c) {
        pa[c] = a[c].data() + at;
        pb[c] = b[c].data() + at;
      }
      fast.Process(pa, n);
      plain.Process(pb, n);
      for (UINT32 c = 0; c < channels; ++c) ASSERT_EQ(fast.CurrentGain(c), plain.CurrentGain(c)) << channels;
      lowest = std::min(lowest, fast.CurrentGain(0));
      at += n;
    }
    EXPECT_LT(lowest, 0.5f) << "the limiter must act for the comparison to mean something";
    for (UINT32 c = 0; c < channels; ++c)
      EXPECT_EQ(std::memcmp(a[c].data(), b[c].data(), total * sizeof(float)), 0) << channels << " channels, " << c;
  }
}

}  // namespace
