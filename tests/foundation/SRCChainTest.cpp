// The staged resampler: the plan table, counts, round trips of every plan (SINAD, level at
// 20 kHz, rejection above the working band), latency, block-size invariance and refusals.
#include "foundation/SRCChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ResampleSignals.h"

namespace {

using rstest::Db;

struct PlanRow {
  std::uint32_t outRate, inRate;
  std::vector<int> forward, reverse;
};

const std::vector<PlanRow>& PlanTable() {
  static const std::vector<PlanRow> rows = {
      {48000, 8000, {1, 8}, {7, 2}},          {48000, 11025, {1, 1, 5}, {6, 2, 2}},
      {48000, 14700, {8, 5}, {6, 7}},         {48000, 16000, {8}, {7}},
      {48000, 22050, {1, 5}, {6, 2}},         {48000, 24000, {1}, {2}},
      {48000, 44100, {5}, {6}},               {48000, 88200, {2, 5}, {6, 1}},
      {48000, 96000, {2}, {1}},               {48000, 176400, {2, 2, 5}, {6, 1, 1}},
      {48000, 192000, {9}, {10}},             {44100, 8000, {1, 8, 6}, {5, 7, 2}},
      {44100, 11025, {1, 1}, {2, 2}},         {44100, 14700, {8}, {7}},
      {44100, 16000, {8, 6}, {5, 7}},         {44100, 22050, {1}, {2}},
      {44100, 24000, {1, 6}, {5, 2}},         {44100, 48000, {6}, {5}},
      {44100, 88200, {2}, {1}},               {44100, 96000, {2, 6}, {5, 1}},
      {44100, 176400, {2, 2}, {1, 1}},        {44100, 192000, {2, 2, 6}, {5, 1, 1}},
      {32000, 44100, {4}, {3}},               {32000, 48000, {4}, {3}},
      {29400, 44100, {4}, {3}},               {29400, 48000, {4}, {3}},
      {16000, 8000, {1}, {2}},                {16000, 24000, {4}, {3}},
      {16000, 32000, {2}, {1}},               {16000, 48000, {7}, {8}},
      {16000, 96000, {11}, {12}},             {16000, 192000, {13}, {14}},
      {14700, 22050, {4}, {3}},               {14700, 44100, {7}, {8}},
      {14700, 88200, {2, 7}, {8, 1}},         {14700, 176400, {2, 2, 7}, {8, 1, 1}},
  };
  return rows;
}

TEST(Chain, PlansEveryPairOfTheTable) {
  for (const PlanRow& r : PlanTable()) {
    CSRCChain chain;
    std::uint32_t out = 0;
    const std::uint32_t block = r.inRate / 25;
    const std::uint8_t s = chain.Setup(r.inRate, r.outRate, block, &out, 2);
    ASSERT_EQ(s, r.forward.size()) << r.inRate << " -> " << r.outRate;
    for (std::size_t k = 0; k < r.forward.size(); ++k) {
      EXPECT_EQ(chain.Code(static_cast<int>(k)), r.forward[k]) << r.inRate << " -> " << r.outRate;
      EXPECT_EQ(chain.Code(3 + static_cast<int>(k)), r.reverse[k]) << r.inRate << " -> " << r.outRate;
    }
    // The rate reached: two thirds of the input for the 32000/29400 Hz targets.
    const std::uint32_t reached = (r.outRate == 32000 || r.outRate == 29400) ? r.inRate * 2 / 3 : r.outRate;
    EXPECT_EQ(chain.Rate(s), reached);
    EXPECT_EQ(out, static_cast<std::uint32_t>(std::uint64_t{block} * reached / r.inRate));
  }
}

struct CountCase {
  std::uint32_t inRate, outRate, maxFrames;
  std::uint32_t planned;                      // Setup's out value
  std::uint32_t unplanned, unplannedForward;  // an unplanned block and its forward count
  std::uint32_t reverseOfUnplanned;           // reverse of that forward count
};

TEST(Chain, CountsFollowThePlanAndTheCountRules) {
  const CountCase cases[] = {
      {96000, 48000, 960, 480, 512, 256, 512},
      {8000, 48000, 80, 480, 40, 240, 40},
      {8000, 16000, 80, 160, 50, 100, 50},
      {24000, 16000, 240, 160, 120, 80, 120},
      {22050, 14700, 441, 294, 300, 200, 300},
      {44100, 32000, 441, 294, 300, 200, 300},
      {48000, 29400, 480, 320, 300, 200, 300},
      {11025, 48000, 441, 1920, 147, 640, 147},
  };
  for (const CountCase& c : cases) {
    CSRCChain chain;
    std::uint32_t out = 0;
    chain.Setup(c.inRate, c.outRate, c.maxFrames, &out, 1);
    EXPECT_EQ(out, c.planned) << c.inRate << " -> " << c.outRate;
    std::vector<float> buf(4000, 0.25f);
    std::uint32_t n = 0, back = 0;
    chain.Process(buf.data(), 0, c.maxFrames, 0, &n);
    EXPECT_EQ(n, c.planned);
    chain.Process(buf.data(), 0, n, 1, &back);
    EXPECT_EQ(back, c.maxFrames);
    chain.Process(buf.data(), 0, c.unplanned, 0, &n);
    EXPECT_EQ(n, c.unplannedForward) << c.inRate << " -> " << c.outRate;
    chain.Process(buf.data(), 0, n, 1, &back);
    EXPECT_EQ(back, c.reverseOfUnplanned) << c.inRate << " -> " << c.outRate;
  }
  CSRCChain chain;
  std::uint32_t out = 0;
  chain.Setup(8000, 48000, 80, &out, 1);
  EXPECT_EQ(chain.Count(0), 80u);
  EXPECT_EQ(chain.Count(1), 160u);
  EXPECT_EQ(chain.Count(2), 480u);
}

TEST(Chain, PairsWithoutAPlanConvertNothing) {
  std::vector<float> buf(1000, 0.5f);
  std::uint32_t out = 1, n = 7;
  {
    CSRCChain chain;  // unsupported pair towards a listed target
    EXPECT_EQ(chain.Setup(12000, 48000, 480, &out, 2), 0);
    EXPECT_EQ(out, 480u);
    chain.Process(buf.data(), 0, 480, 0, &n);
    EXPECT_EQ(n, 0u);
  }
  {
    CSRCChain chain;  // no target of 24000 Hz
    EXPECT_EQ(chain.Setup(48000, 24000, 480, &out, 2), 0);
    EXPECT_EQ(out, 480u);
    EXPECT_EQ(chain.Rate(0), 48000u);
    EXPECT_EQ(chain.Count(0), 480u);
    chain.Process(buf.data(), 0, 480, 0, &n);
    EXPECT_EQ(n, 480u);
    n = 0;
    chain.Process(buf.data(), 0, 480, 1, &n);
    EXPECT_EQ(n, 480u);
  }
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.5f; }));
}

TEST(Chain, EqualRatesClearAnEarlierPlan) {
  CSRCChain chain;
  std::uint32_t out = 0;
  ASSERT_EQ(chain.Setup(96000, 48000, 960, &out, 2), 1);
  EXPECT_EQ(chain.Setup(48000, 48000, 480, &out, 2), 0);
  EXPECT_EQ(out, 480u);
  EXPECT_EQ(chain.StageCount(), 0);
  std::vector<float> buf(1000, 0.5f);
  std::uint32_t n = 0;
  chain.Process(buf.data(), 0, 960, 0, &n);
  chain.Process(buf.data(), 0, 480, 1, &n);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.5f; }));
}

TEST(Chain, OtherDirectionsAndNullOutputsWriteNothing) {
  CSRCChain chain;
  chain.Setup(96000, 48000, 960, nullptr, 1);
  std::vector<float> buf(1000, 0.5f);
  std::uint32_t n = 1234;
  chain.Process(buf.data(), 0, 960, 2, &n);
  EXPECT_EQ(n, 1234u);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.5f; }));
  chain.Process(buf.data(), 0, 960, 0, nullptr);  // converts all the same
  EXPECT_NE(buf[400], 0.5f);
}

TEST(Chain, RefusesBlocksAndChannelsItWasNotPreparedFor) {
  CSRCChain chain;
  std::uint32_t out = 0;
  ASSERT_EQ(chain.Setup(96000, 48000, 960, &out, 200), 1);  // clamped to 8 channels
  std::vector<float> buf(2000, 0.5f);
  std::uint32_t n = 99;
  chain.Process(buf.data(), 0, 962, 0, &n);
  EXPECT_EQ(n, 0u) << "block above the planned one";
  chain.Process(buf.data(), 0, 482, 1, &n);
  EXPECT_EQ(n, 0u) << "reverse block above the planned one";
  chain.Process(buf.data(), 8, 960, 0, &n);
  EXPECT_EQ(n, 0u) << "channel index 8";
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.5f; }));
  chain.Process(buf.data(), 7, 960, 0, &n);
  EXPECT_EQ(n, 480u);
}

TEST(Chain, CountProductsDoNotOverflow) {
  EXPECT_EQ(CSRCChain::CountRule(5, 100000), 108843u);
  EXPECT_EQ(CSRCChain::CountRule(6, 200000), 183750u);
  CSRCChain chain;
  std::uint32_t out = 0;
  chain.Setup(44100, 48000, 100000, &out, 1);
  EXPECT_EQ(out, 108843u);
}

// Runs a whole signal forward and back through a chain in blocks of `block` frames, like the
// render chains do; `mid` receives the working-rate signal.
std::vector<float> RoundTrip(CSRCChain& chain, std::uint32_t block, const std::vector<float>& in,
                             std::vector<float>* mid = nullptr, std::uint8_t ch = 0) {
  // Exactly the block or the result, whichever is larger, plus one: the stages between run
  // in the chain's own buffers.
  const std::uint32_t maxOut = std::max(chain.Count(0), chain.Count(chain.StageCount()));
  std::vector<float> buf(maxOut + 1);
  std::vector<float> out;
  for (std::size_t pos = 0; pos + block <= in.size(); pos += block) {
    std::copy(in.begin() + pos, in.begin() + pos + block, buf.begin());
    std::uint32_t n = 0, back = 0;
    chain.Process(buf.data(), ch, block, 0, &n);
    if (mid != nullptr) mid->insert(mid->end(), buf.begin(), buf.begin() + n);
    chain.Process(buf.data(), ch, n, 1, &back);
    out.insert(out.end(), buf.begin(), buf.begin() + back);
  }
  return out;
}

class RoundTripTest : public ::testing::TestWithParam<PlanRow> {};

TEST_P(RoundTripTest, KeepsTheToneAndRejectsWhatTheWorkingRateCannotCarry) {
  const PlanRow& r = GetParam();
  CSRCChain chain;
  const std::uint32_t block = r.inRate / 25;  // 40 ms: whole groups for every stage
  std::uint32_t out = 0;
  chain.Setup(r.inRate, r.outRate, block, &out, 2);
  const std::uint32_t work = chain.Rate(chain.StageCount());
  const std::uint32_t low = std::min(r.inRate, work);
  bool fractional = false;
  for (int k = 0; k < chain.StageCount(); ++k) fractional |= chain.Code(k) == 5 || chain.Code(k) == 6;
  const std::size_t n = block * 12;
  const std::size_t from = block * 4, len = block * 8;

  // 1 kHz: clean both at the working rate and after the round trip.
  std::vector<float> mid;
  const auto y = RoundTrip(chain, block, rstest::Tone(1000.0, r.inRate, n, 0.5), &mid);
  ASSERT_EQ(y.size(), n);
  EXPECT_GT(rstest::Sinad(y, from, len, 1000.0, r.inRate), 60.0) << "round trip";
  const std::size_t wFrom = from * work / r.inRate, wLen = len * work / r.inRate;
  EXPECT_GT(rstest::Sinad(mid, wFrom, wLen, 1000.0, work), 60.0) << "working rate";
  EXPECT_NEAR(Db(rstest::Measure(y, from, len, 1000.0, r.inRate).amp / 0.5), 0.0, 0.05);

  // 20 kHz where both rates carry it.
  if (low >= 44100) {
    CSRCChain c2;
    c2.Setup(r.inRate, r.outRate, block, &out, 1);
    const auto z = RoundTrip(c2, block, rstest::Tone(20000.0, r.inRate, n, 0.5));
    const double g = Db(rstest::Measure(z, from, len, 20000.0, r.inRate).amp / 0.5);
    // The 44100/48000 Hz tables are 3 dB down at 20.85 and 21.5 kHz; the 192 kHz quarter-band
    // table is 0.1 dB down at 19.7 kHz.
    EXPECT_GT(g, fractional ? -4.0 : -0.4) << "20 kHz";
    EXPECT_LT(g, 0.05) << "20 kHz";
  }

  // A tone above what the lower rate carries (in a stop band of the stage that goes down):
  // 60 dB down at the working rate and after the round trip.
  const double f = 0.64 * low;
  if (r.inRate > work && f < 0.5 * r.inRate) {
    CSRCChain c3;
    c3.Setup(r.inRate, r.outRate, block, &out, 1);
    std::vector<float> mid3;
    const auto z = RoundTrip(c3, block, rstest::Tone(f, r.inRate, n, 0.5), &mid3);
    EXPECT_LT(Db(rstest::Rms(mid3, wFrom, wLen) * std::sqrt(2.0) / 0.5), -60.0) << "working rate";
    EXPECT_LT(Db(rstest::Rms(z, from, len) * std::sqrt(2.0) / 0.5), -60.0) << "round trip";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPlan, RoundTripTest, ::testing::ValuesIn(PlanTable()),
                         [](const auto& info) {
                           return std::to_string(info.param.inRate) + "_to_" + std::to_string(info.param.outRate);
                         });

// Delay of the 96 kHz round trip: the two half-band filters, each (taps - 1) / 2 samples at
// 96 kHz, measured as the phase delay of a low tone.
TEST(Chain, RoundTripLatencyIsTheFiltersGroupDelay) {
  struct LatencyCase {
    std::uint32_t inRate, outRate;
    double seconds;
  };
  const LatencyCase cases[] = {
      {96000, 48000, 81.0 / 96000},                      // 2 x 40.5 at 96 kHz (82 taps)
      {16000, 48000, 70.0 / 48000},                      // 2 x 35 at 48 kHz (71 taps)
      {44100, 48000, 10.0 / 44100 + 12.0 / 48000},       // prototype centres
      {192000, 48000, 73.0 / 192000},                    // 2 x 36.5 at 192 kHz (74 taps)
  };
  for (const LatencyCase& c : cases) {
    CSRCChain chain;
    const std::uint32_t block = c.inRate / 25;
    chain.Setup(c.inRate, c.outRate, block, nullptr, 1);
    const double f = 200.0;
    const auto x = rstest::Tone(f, c.inRate, block * 10, 0.5);
    const auto y = RoundTrip(chain, block, x);
    const std::size_t from = block * 4, len = block * 5;
    const double px = rstest::Measure(x, from, len, f, c.inRate).phase;
    const double py = rstest::Measure(y, from, len, f, c.inRate).phase;
    double d = px - py;
    while (d < 0) d += 2 * rstest::kPi;
    EXPECT_NEAR(d / (2 * rstest::kPi * f), c.seconds, 0.02 / c.inRate) << c.inRate << " -> " << c.outRate;
  }
}

// The same stream in one block and in uneven blocks (whole groups of the plan's down
// factors) gives the same output.
TEST(Chain, OutputDoesNotDependOnTheBlockSizes) {
  struct SplitCase {
    std::uint32_t inRate, outRate, maxFrames;
    std::vector<std::uint32_t> splits;
  };
  const SplitCase cases[] = {
      {96000, 48000, 960, {2, 958, 512, 446, 960, 100, 860}},
      {8000, 48000, 80, {1, 79, 33, 47, 80, 13, 67}},
      {44100, 48000, 441, {13, 428, 147, 294, 1, 440, 441, 5}},
      {48000, 44100, 480, {13, 467, 160, 320, 7, 473, 480}},
      {88200, 48000, 882, {2, 880, 294, 588, 882, 26, 856}},
  };
  for (const SplitCase& c : cases) {
    std::uint32_t total = 0;
    for (auto s : c.splits) total += s;
    const auto in = rstest::Tone(1100.0, c.inRate, total, 0.6);
    CSRCChain a, b;
    a.Setup(c.inRate, c.outRate, total, nullptr, 1);  // the whole stream as one block
    b.Setup(c.inRate, c.outRate, c.maxFrames, nullptr, 1);
    std::vector<float> midA, midB;
    RoundTrip(a, total, in, &midA);
    std::vector<float> buf(c.maxFrames * 6 + 8);
    std::size_t pos = 0;
    for (auto s : c.splits) {
      std::copy(in.begin() + pos, in.begin() + pos + s, buf.begin());
      std::uint32_t n = 0;
      b.Process(buf.data(), 0, s, 0, &n);
      midB.insert(midB.end(), buf.begin(), buf.begin() + n);
      pos += s;
    }
    ASSERT_EQ(midA.size(), midB.size()) << c.inRate << " -> " << c.outRate;
    for (std::size_t i = 0; i < midA.size(); ++i) ASSERT_NEAR(midA[i], midB[i], 1e-6f) << c.inRate << " at " << i;
  }
}

// Every channel keeps its own history: interleaving two channels block by block gives each the
// output it gets alone.
TEST(Chain, ChannelsAreIndependent) {
  const auto left = rstest::Tone(1000.0, 96000, 9600, 0.5);
  const auto right = rstest::Tone(3000.0, 96000, 9600, 0.3);
  CSRCChain alone, both;
  alone.Setup(96000, 48000, 960, nullptr, 2);
  both.Setup(96000, 48000, 960, nullptr, 2);
  const auto ref = RoundTrip(alone, 960, right, nullptr, 1);
  std::vector<float> l(968), r(968), got;
  for (std::size_t pos = 0; pos < 9600; pos += 960) {
    std::copy(left.begin() + pos, left.begin() + pos + 960, l.begin());
    std::copy(right.begin() + pos, right.begin() + pos + 960, r.begin());
    std::uint32_t n = 0;
    both.Process(l.data(), 0, 960, 0, &n);
    both.Process(r.data(), 1, 960, 0, &n);
    both.Process(l.data(), 0, n, 1, nullptr);
    both.Process(r.data(), 1, n, 1, nullptr);
    got.insert(got.end(), r.begin(), r.begin() + 960);
  }
  ASSERT_EQ(got.size(), ref.size());
  for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(got[i], ref[i]) << i;
}

// The render chains' use: the engine's blocks need not divide the conversion factors. Every
// block comes back with its own frame count, the tone stays clean and a click's delay does
// not depend on how the stream is split.
TEST(Chain, RoundTripsKeepEveryBlocksFramesAndAConstantDelay) {
  struct Case {
    std::uint32_t rate, work;
    std::vector<std::uint32_t> blocks;
  };
  const Case cases[] = {
      {96000, 48000, {961, 960, 17}}, {192000, 48000, {1923, 1}}, {88200, 44100, {883, 882}},
      {176400, 44100, {1765, 31}},    {22050, 44100, {221, 220}}, {11025, 44100, {111}},
      {24000, 48000, {241}},          {16000, 48000, {161}},      {8000, 48000, {81, 80}},
      {44100, 48000, {441, 440, 13}}, {48000, 44100, {479, 481}}, {11025, 48000, {111, 110}},
      {8000, 44100, {81, 79}},        {88200, 48000, {883, 881}},
  };
  for (const Case& k : cases) {
    const std::uint32_t maxFrames = *std::max_element(k.blocks.begin(), k.blocks.end());
    auto run = [&](const std::vector<float>& in, const std::vector<std::uint32_t>& lens) {
      CSRCChain chain;
      std::uint32_t maxOut = 0;
      chain.Setup(k.rate, k.work, maxFrames, &maxOut, 1);
      // The 44100/48000 Hz stages may make one sample beyond the planned count.
      bool fractional = false;
      for (int s = 0; s < chain.StageCount(); ++s) fractional |= chain.Code(s) == 5 || chain.Code(s) == 6;
      std::vector<float> buf(std::max(maxFrames, maxOut) + 1), out;
      std::size_t pos = 0;
      for (std::size_t b = 0; pos < in.size(); ++b) {
        const std::uint32_t n = std::min<std::uint32_t>(lens[b % lens.size()], static_cast<std::uint32_t>(in.size() - pos));
        std::copy(in.begin() + pos, in.begin() + pos + n, buf.begin());
        std::uint32_t w = 0, back = 0;
        chain.Process(buf.data(), 0, n, 0, &w);
        EXPECT_LE(w, maxOut + (fractional ? 1 : 0)) << k.rate;
        chain.Process(buf.data(), 0, w, 1, &back);
        EXPECT_EQ(back, n) << k.rate << " block " << b;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        pos += n;
      }
      return out;
    };
    const auto tone = rstest::Tone(1000.0, k.rate, k.rate / 2, 0.5);
    const auto y = run(tone, k.blocks);
    EXPECT_GT(rstest::Sinad(y, y.size() / 2, y.size() / 2, 1000.0, k.rate), 60.0) << k.rate;

    std::vector<float> click(k.rate / 4, 0.0f);
    click[k.rate / 8] = 0.5f;
    std::vector<std::uint32_t> reversed(k.blocks.rbegin(), k.blocks.rend());
    reversed.insert(reversed.begin(), 3);
    const auto a = run(click, k.blocks), b = run(click, reversed);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6f) << k.rate << " at " << i;
  }
}

// A forward run of no frames is answered by a reverse run of none: what the stages made
// beyond earlier blocks stays queued, so the stream keeps its delay.
TEST(Chain, AnEmptyBlockHandsBackNothing) {
  const auto in = rstest::Tone(1000.0, 96000, 961 + 960 * 3, 0.5);
  auto run = [&](const std::vector<std::uint32_t>& lens) {
    CSRCChain chain;
    chain.Setup(96000, 48000, 961, nullptr, 1);
    std::vector<float> buf(962), out;
    std::size_t pos = 0;
    for (std::uint32_t n : lens) {
      std::copy(in.begin() + pos, in.begin() + pos + n, buf.begin());
      std::uint32_t w = 0, back = 7;
      chain.Process(buf.data(), 0, n, 0, &w);
      chain.Process(buf.data(), 0, w, 1, &back);
      EXPECT_EQ(back, n);
      out.insert(out.end(), buf.begin(), buf.begin() + back);
      pos += n;
    }
    return out;
  };
  const auto a = run({961, 960, 960, 960});
  const auto b = run({961, 0, 960, 0, 0, 960, 960});
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

// Eight channels at once (the render chains' bridge) give each channel the samples and counts
// of eight single-channel runs, to the bit: down then up by 2 and up then down by 2, with odd
// blocks that leave a group open, and with one channel's phase set apart beforehand.
TEST(Chain, EightChannelsAtOnceMatchChannelByChannel) {
  struct EightCase {
    std::uint32_t inRate, outRate, maxFrames;
    bool skew;  // channel 3 alone takes one frame first, so its phase differs from the others'
  };
  for (const EightCase& k : {EightCase{96000, 48000, 960, false}, EightCase{96000, 48000, 960, true},
                             EightCase{24000, 48000, 240, false}}) {
    CSRCChain each, all;
    each.Setup(k.inRate, k.outRate, k.maxFrames, nullptr, 8);
    all.Setup(k.inRate, k.outRate, k.maxFrames, nullptr, 8);
    std::vector<std::vector<float>> in;
    for (int c = 0; c < 8; ++c) in.push_back(rstest::Tone(700.0 + 450.0 * c, k.inRate, 8 * k.maxFrames, 0.7));
    const std::size_t room = k.maxFrames * 4 + 8;
    std::vector<std::vector<float>> a(8, std::vector<float>(room)), b(8, std::vector<float>(room));
    float* pb[8];
    for (int c = 0; c < 8; ++c) pb[c] = b[c].data();
    std::size_t pos = 0;
    if (k.skew) {
      for (CSRCChain* chain : {&each, &all}) {
        float one[4] = {0.25f};
        std::uint32_t n = 0;
        chain->Process(one, 3, 1, 0, &n);
        chain->Process(one, 3, n, 1, &n);
      }
    }
    for (std::uint32_t block : {k.maxFrames, 1u, 7u, k.maxFrames - 9, 333u, k.maxFrames, 2u}) {
      for (int c = 0; c < 8; ++c) {
        std::copy(in[c].begin() + pos, in[c].begin() + pos + block, a[c].begin());
        std::copy(in[c].begin() + pos, in[c].begin() + pos + block, b[c].begin());
      }
      pos += block;
      std::uint32_t na[8] = {}, nb = 0;
      for (int c = 0; c < 8; ++c) each.Process(a[c].data(), static_cast<std::uint8_t>(c), block, 0, &na[c]);
      all.Process8(pb, block, 0, &nb);
      ASSERT_EQ(nb, na[0]) << k.inRate << " block " << block;
      for (int c = 0; c < 8; ++c)
        for (std::uint32_t i = 0; i < na[c]; ++i)
          ASSERT_EQ(a[c][i], b[c][i]) << k.inRate << (k.skew ? " skewed" : "") << " forward, block " << block << " ch " << c << " at " << i;
      std::uint32_t ra[8] = {}, rb = 0;
      // Back with the first channel's count for all, as the bridge hands them back.
      for (int c = 0; c < 8; ++c) each.Process(a[c].data(), static_cast<std::uint8_t>(c), na[0], 1, &ra[c]);
      all.Process8(pb, nb, 1, &rb);
      ASSERT_EQ(rb, ra[0]);
      for (int c = 0; c < 8; ++c)
        for (std::uint32_t i = 0; i < ra[c]; ++i)
          ASSERT_EQ(a[c][i], b[c][i]) << k.inRate << (k.skew ? " skewed" : "") << " reverse, block " << block << " ch " << c << " at " << i;
    }
  }
}

}  // namespace
