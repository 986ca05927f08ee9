// The resampler stage: response at the characteristic points of every table, counts,
// carried phase across blocks, refused runs and re-preparation.
#include "foundation/SRC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ResampleSignals.h"
#include "foundation/tables/SRCTables.h"

namespace {

using rstest::Db;

// Fractions instead of hertz let a filter's points serve both directions: "up2" and "down2" share
// 0.2333, 0.2492 and 0.2550, which at 96000 Hz are about 22397, 23923 and 24480 Hz. Attenuations
// are stored as positive dB, so {0.30, 60} demands a gain of -60 dB or less at 28800 Hz.
struct StageCase {
  const char* name;
  std::uint32_t inRate, outRate;
  double filterRate;  // the rate the stage's table filters at
  // characteristic points as fractions of filterRate: -0.1 dB, -3 dB, -6 dB
  double p01, p3, p6;
  // stop-band points: fraction and minimum attenuation
  std::vector<std::pair<double, double>> stops;
};

// The lowest rate that is a whole multiple of both: 44100 * 160 and 48000 * 147 both give 7056000.
// Dividing by it turns the hertz values of the last two rows into the fractions StageCase expects.
constexpr double kProto = 7056000.0;

// A row's filterRate must be a whole multiple of both its rates, because StageGainDb folds one
// frequency of the filter rate down to each of them. "up3:2" therefore uses 96000, which is 32000
// * 3 and 48000 * 2.
const std::vector<StageCase>& Cases() {
  static const std::vector<StageCase> cases = {
      {"up2", 48000, 96000, 96000, 0.2333, 0.2492, 0.2550, {{0.2767, 40}, {0.2789, 60}, {0.30, 60}, {0.40, 60}, {0.49, 60}}},
      {"down2", 96000, 48000, 96000, 0.2333, 0.2492, 0.2550, {{0.2767, 40}, {0.2789, 60}, {0.33, 60}, {0.45, 60}}},
      {"up3", 16000, 48000, 48000, 0.1462, 0.1610, 0.1668, {{0.1875, 40}, {0.2055, 60}, {0.30, 60}, {0.45, 60}}},
      {"down3", 48000, 16000, 48000, 0.1462, 0.1610, 0.1668, {{0.1875, 40}, {0.2055, 60}, {0.26, 60}, {0.41, 60}}},
      {"up4", 48000, 192000, 192000, 0.1027, 0.1190, 0.1250, {{0.1480, 40}, {0.1501, 60}, {0.20, 60}, {0.37, 60}, {0.46, 60}}},
      {"down4", 192000, 48000, 192000, 0.1027, 0.1190, 0.1250, {{0.1480, 40}, {0.1501, 60}, {0.21, 60}, {0.43, 60}}},
      {"up6", 16000, 96000, 96000, 0.0633, 0.0752, 0.0793, {{0.0954, 40}, {0.0993, 60}, {0.19, 60}, {0.41, 60}}},
      {"down6", 96000, 16000, 96000, 0.0633, 0.0752, 0.0793, {{0.0954, 40}, {0.0993, 60}, {0.24, 60}, {0.47, 60}}},
      {"up12", 16000, 192000, 192000, 0.0291, 0.0370, 0.0398, {{0.0503, 40}, {0.0527, 60}, {0.11, 60}, {0.29, 60}, {0.47, 60}}},
      {"down12", 192000, 16000, 192000, 0.0291, 0.0370, 0.0398, {{0.0503, 40}, {0.0527, 60}, {0.13, 60}, {0.38, 60}}},
      {"up3:2", 32000, 48000, 96000, 0.1462, 0.1610, 0.1668, {{0.1875, 40}, {0.2055, 60}, {0.29, 60}, {0.44, 60}}},
      {"down2:3", 48000, 32000, 96000, 0.1462, 0.1610, 0.1668, {{0.1875, 40}, {0.2055, 60}, {0.23, 60}}},
      {"44.1-48", 44100, 48000, kProto, 17300 / kProto, 20850 / kProto, 22050 / kProto,
       {{26950 / kProto, 40}, {28100 / kProto, 60}, {30000 / kProto, 90}, {37000 / kProto, 90}, {61000 / kProto, 90}, {1.3e6 / kProto, 90}}},
      {"48-44.1", 48000, 44100, kProto, 17950 / kProto, 21500 / kProto, 22750 / kProto,
       {{27600 / kProto, 40}, {28800 / kProto, 60}, {30000 / kProto, 90}, {41000 / kProto, 90}, {75000 / kProto, 90}, {2.2e6 / kProto, 90}}},
  };
  return cases;
}

// Frequency in [0, rate/2] that `freq` appears at after sampling at `rate`.
double Fold(double freq, double rate) {
  // Expects a frequency of zero or more. 28800 Hz at a rate of 48000 lies above 24000 and mirrors
  // to 19200; at a rate of 96000 it stays 28800.
  double f = std::fmod(freq, rate);
  return f > rate / 2 ? rate - f : f;
}

// Runs a whole signal through one stage in blocks of 10 ms of input.
std::vector<float> RunStage(CSRC& src, std::uint32_t inRate, std::uint32_t outRate,
                            const std::vector<float>& in, std::uint8_t ch = 0) {
  // Input left over after the last whole block is dropped, so callers have to supply some extra.
  // The stage converts in place, so the buffer must hold the longer of input and output; the two
  // spare floats leave room for a run that makes one sample more than asked for.
  const std::uint32_t block = inRate / 100;
  const std::uint32_t outBlock = static_cast<std::uint32_t>(std::uint64_t{block} * outRate / inRate);
  std::vector<float> buf(std::max(block, outBlock) + 2);
  std::vector<float> out;
  for (std::size_t pos = 0; pos + block <= in.size(); pos += block) {
    std::copy(in.begin() + pos, in.begin() + pos + block, buf.begin());
    // The returned count, not outBlock, decides how much is kept, so the stream stays gapless if a
    // block makes more or fewer samples than requested. The final argument 1 picks the filter
    // path; OwnPathConvertsWithTheSameTables passes 0 for the ring-buffer path.
    const std::uint32_t n = src.Process(buf.data(), ch, block, outBlock, inRate, outRate, 1);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// Gain in dB from a tone that, up-sampled to the filter rate, sits at `fraction` of it, to the
// component that frequency becomes at the output rate.
double StageGainDb(const StageCase& c, double fraction) {
  // The same frequency of the filter rate is seen from both ends. For "up2" at 0.30, nu is 28800
  // Hz: a 19200 Hz tone goes in and its image is measured at 28800 Hz. For "down2" at 0.33, nu is
  // 31680 Hz: that tone goes in and its alias is measured at 16320 Hz.
  const double nu = fraction * c.filterRate;
  const double x = Fold(nu, c.inRate), y = Fold(nu, c.outRate);
  const std::size_t settle = 2048, len = 16384;
  // Input for settle + len outputs plus two spare blocks, which cover the partial block RunStage
  // drops. For "up2" this is 9216 + 960 = 10176 frames, of which 21 blocks of 480 run and make
  // 20160 outputs, more than the 18432 needed.
  const std::size_t nIn = static_cast<std::size_t>((settle + len) * double(c.inRate) / c.outRate) + 2 * c.inRate / 100;
  CSRC src;
  EXPECT_TRUE(src.Init(c.inRate, c.outRate, c.inRate / 100, c.outRate / 100, 1));
  const auto out = RunStage(src, c.inRate, c.outRate, rstest::Tone(x, c.inRate, nIn));
  EXPECT_GE(out.size(), settle + len);
  // Measuring starts after settle outputs, so the filter's start-up transient does not enter the
  // amplitude. Dividing by 0.5 refers the result to the input tone's level, so an unchanged tone
  // reads 0 dB.
  return Db(rstest::Measure(out, settle, len, y, c.outRate).amp / 0.5);
}

class StageResponse : public ::testing::TestWithParam<StageCase> {};

// Each point is measured on a freshly prepared stage, so no result depends on the one before.
TEST_P(StageResponse, MeetsTheTablesCharacteristicPoints) {
  const StageCase& c = GetParam();
  const double g01 = StageGainDb(c, c.p01);
  EXPECT_GE(g01, -0.12) << "-0.1 dB point";
  EXPECT_LE(g01, 0.05) << "-0.1 dB point";
  // The -3 dB and -6 dB crossings lie within 0.075 % of the filter rate (100 Hz for the
  // 44100/48000 Hz tables) of the listed points.
  const double tol = c.filterRate == kProto ? 100.0 / kProto : 0.00075;
  // A gain above the level just below the point and under it just above the point brackets the
  // crossing without searching for it. For "up4" the -6 dB pair lies at 23856 and 24144 Hz; both
  // runs feed a 23856 Hz tone, and the second one reads its image. Measuring at exactly 24000 Hz,
  // half the input rate, is avoided this way.
  EXPECT_GT(StageGainDb(c, c.p3 - tol), -3.0) << "-3 dB point";
  EXPECT_LT(StageGainDb(c, c.p3 + tol), -3.0) << "-3 dB point";
  EXPECT_GT(StageGainDb(c, c.p6 - tol), -6.0) << "-6 dB point";
  EXPECT_LT(StageGainDb(c, c.p6 + tol), -6.0) << "-6 dB point";
  // A fifth of the way to the -0.1 dB point the response has to be flat, which also pins the
  // absolute gain: a wrongly scaled table would fail here even if its shape were right.
  EXPECT_NEAR(StageGainDb(c, 0.2 * c.p01), 0.0, 0.02) << "pass band";
  for (const auto& [f, a] : c.stops) EXPECT_LE(StageGainDb(c, f), -a) << "stop band at " << f;
}

INSTANTIATE_TEST_SUITE_P(AllRatios, StageResponse, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "up3:2" becomes "up3_2" and "44.1-48" becomes "44_1_48".
                           // The results must stay distinct between rows. The cast matters because
                           // isalnum is undefined for negative char values.
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return n;
                         });

TEST(Stage, UpTwoDoublesTheCountAndSettlesAtTheTapSum) {
  CSRC src;
  ASSERT_TRUE(src.Init(48000, 96000, 480, 960, 1));
  std::vector<float> buf(961);
  std::uint32_t n = 0;
  for (int b = 0; b < 3; ++b) {
    // The previous run left its 960 outputs in this buffer, so the input has to be written again
    // before each block.
    std::fill(buf.begin(), buf.end(), 0.0f);
    std::fill(buf.begin(), buf.begin() + 480, 1.0f);
    n = src.Process(buf.data(), 0, 480, 960, 48000, 96000, 1);
  }
  EXPECT_EQ(n, 960u);
  // With a constant input of 1, an output equals the sum of the coefficients that make it.
  // Neighbouring outputs come from different branches of the two-branch filter, so checking an
  // even and an odd index covers both sums.
  EXPECT_NEAR(buf[900], 1.001f, 2e-5f);
  EXPECT_NEAR(buf[901], 1.001f, 2e-5f);
}

TEST(Stage, DownTwoMakesTheOutputsAskedFor) {
  CSRC src;
  ASSERT_TRUE(src.Init(96000, 48000, 960, 480, 1));
  std::vector<float> buf(961, 0.25f);
  EXPECT_EQ(src.Process(buf.data(), 0, 960, 480, 96000, 48000, 1), 480u);
  std::vector<float> buf2(961, 0.25f);
  EXPECT_EQ(src.Process(buf2.data(), 0, 960, 400, 96000, 48000, 1), 400u);
  // The results replace the start of the input, so index 400 is the first sample past them and
  // still holds its input value. Asking for 400 instead of 480 uses 400 * 2 = 800 inputs.
  EXPECT_EQ(buf2[400], 0.25f) << "only the first 800 inputs are filtered";
}

TEST(Stage, FortyFourToFortyEightCountsFollowThePhaseWalk) {
  CSRC src;
  ASSERT_TRUE(src.Init(44100, 48000, 441, 481, 1));
  std::vector<float> buf(482, 0.1f);
  // Each output advances the input position by 147/160 of a frame, so 441 frames hold exactly 480
  // outputs and the phase returns to its start. The second run reads the first one's output as
  // input, which is harmless since only the counts are checked.
  EXPECT_EQ(src.Process(buf.data(), 0, 441, 480, 44100, 48000, 1), 480u);
  EXPECT_EQ(src.Process(buf.data(), 0, 441, 480, 44100, 48000, 1), 480u) << "back at phase 0";
  CSRC other;
  ASSERT_TRUE(other.Init(44100, 48000, 441, 481, 1));
  // 440 frames make 479 samples, one more than 440 * 160 / 147 rounded down: reported as made.
  EXPECT_EQ(other.Process(buf.data(), 0, 440, 478, 44100, 48000, 1), 479u);
}

TEST(Stage, FortyEightToFortyFourMakes441From480) {
  CSRC src;
  ASSERT_TRUE(src.Init(48000, 44100, 480, 441, 1));
  std::vector<float> buf(481, 0.1f);
  // Here the step is 160/147 of a frame, so 480 frames hold exactly 441 outputs. An equal count in
  // the second run shows that no fraction was left over from the first.
  EXPECT_EQ(src.Process(buf.data(), 0, 480, 441, 48000, 44100, 1), 441u);
  EXPECT_EQ(src.Process(buf.data(), 0, 480, 441, 48000, 44100, 1), 441u);
}

// The same stream in one block and in uneven blocks gives the same output: the 44100/48000 Hz
// kernels carry phase and position (including the sample the last output of a block used).
TEST(Stage, FractionalKernelsAreBlockSizeInvariant) {
  for (auto [inRate, outRate] : {std::pair<std::uint32_t, std::uint32_t>{48000, 44100}, {44100, 48000}}) {
    const auto in = rstest::Tone(997.0, inRate, 8000, 0.7);
    CSRC whole, split;
    ASSERT_TRUE(whole.Init(inRate, outRate, 8000, 8800, 1));
    ASSERT_TRUE(split.Init(inRate, outRate, 8000, 8800, 1));
    std::vector<float> buf(8801);
    std::copy(in.begin(), in.end(), buf.begin());
    // An output request of 0 is passed here, and the returned count tells how much was made. The
    // prepared 8800 outputs are enough: 8000 * 160 / 147 is just under 8708.
    const std::uint32_t n = whole.Process(buf.data(), 0, 8000, 0, inRate, outRate, 1);
    std::vector<float> ref(buf.begin(), buf.begin() + n);

    std::vector<float> got;
    // The lengths surround the 160-frame cycle and include single frames. One pass over the nine
    // uses 5846 frames; the second is cut short when its 4096 is trimmed to the 404 frames that
    // remain of 8000.
    const std::uint32_t sizes[] = {13, 441, 813, 1, 2, 159, 160, 161, 4096};
    std::size_t pos = 0;
    for (int i = 0; pos < in.size(); ++i) {
      const std::uint32_t len = std::min<std::uint32_t>(sizes[i % 9], static_cast<std::uint32_t>(in.size() - pos));
      std::copy(in.begin() + pos, in.begin() + pos + len, buf.begin());
      const std::uint32_t m = split.Process(buf.data(), 0, len, 0, inRate, outRate, 1);
      got.insert(got.end(), buf.begin(), buf.begin() + m);
      pos += len;
    }
    ASSERT_EQ(got.size(), ref.size()) << inRate << " -> " << outRate;
    for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-6f) << i;
  }
}

// The 44100/48000 Hz kernels with eight outputs per vector give the one-at-a-time kernels'
// samples to the bit, over blocks that leave groups open, carry a used sample or hold a
// single frame (on a CPU without AVX2 both run the plain kernel).
TEST(Stage, FractionalVectorKernelsMatchThePlainKernels) {
  for (auto [inRate, outRate] : {std::pair<std::uint32_t, std::uint32_t>{48000, 44100}, {44100, 48000}}) {
    const std::size_t total = 20000;
    std::vector<float> in(total);
    unsigned s = 12345;
    for (float& v : in) {
      s = s * 1664525u + 1013904223u;
      // The upper 24 bits fit a float exactly, so the noise is the same on every run and lies from
      // -0.5 up to, but not including, 0.5. The generator relies on unsigned wrap-around.
      v = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    CSRC fast, plain;
    // Only this instance is switched to the one-at-a-time kernel; the other keeps its default
    // choice.
    plain.UseAvx2Groups(false);
    ASSERT_TRUE(fast.Init(inRate, outRate, 4096, 4500, 1));
    ASSERT_TRUE(plain.Init(inRate, outRate, 4096, 4500, 1));
    std::vector<float> a(4500), b(4500);
    const std::uint32_t sizes[] = {480, 441, 13, 1, 2, 159, 160, 161, 4096, 7, 8, 9, 147};
    for (std::size_t pos = 0, i = 0; pos < total; ++i) {
      const std::uint32_t len = std::min<std::uint32_t>(sizes[i % 13], static_cast<std::uint32_t>(total - pos));
      std::copy(in.begin() + pos, in.begin() + pos + len, a.begin());
      std::copy(in.begin() + pos, in.begin() + pos + len, b.begin());
      const std::uint32_t m = fast.Process(a.data(), 0, len, 0, inRate, outRate, 1);
      // Counts must agree before the comparison below, which uses m for both buffers. Comparing
      // bytes is stricter than comparing floats, since it also tells 0.0 from -0.0.
      ASSERT_EQ(m, plain.Process(b.data(), 0, len, 0, inRate, outRate, 1)) << inRate << " block " << i;
      ASSERT_EQ(std::memcmp(a.data(), b.data(), m * sizeof(float)), 0) << inRate << " -> " << outRate << ", block " << i;
      pos += len;
    }
  }
}

// The integer down stages complete a group a block leaves open with the next block.
TEST(Stage, IntegerStagesAreBlockSizeInvariant) {
  // The tone is generated once at 48000 Hz and fed to every ratio. Its pitch at the other rates
  // does not matter, because both instances get the same samples.
  const auto in = rstest::Tone(1234.0, 48000, 4800, 0.7);
  for (auto [inRate, outRate] : {std::pair<std::uint32_t, std::uint32_t>{48000, 16000}, {16000, 96000}, {96000, 48000}, {192000, 16000}, {192000, 48000}}) {
    CSRC whole, split;
    ASSERT_TRUE(whole.Init(inRate, outRate, 4800, 28800, 1));
    ASSERT_TRUE(split.Init(inRate, outRate, 4800, 28800, 1));
    std::vector<float> buf(28801);
    std::copy(in.begin(), in.end(), buf.begin());
    const std::uint32_t n = whole.Process(buf.data(), 0, 4800, 4800, inRate, outRate, 1);
    std::vector<float> ref(buf.begin(), buf.begin() + n);
    std::vector<float> got;
    // These add up to exactly 4800, the length of the single run. Lengths such as 7 and 53 are not
    // multiples of 2, 3, 4 or 12, so the down stages are left with open groups, and the two blocks
    // of one frame extend such a group without necessarily finishing it.
    const std::uint32_t sizes[] = {7, 1201, 53, 2999, 1, 1, 538};
    std::size_t pos = 0;
    for (std::uint32_t len : sizes) {
      std::copy(in.begin() + pos, in.begin() + pos + len, buf.begin());
      const std::uint32_t m = split.Process(buf.data(), 0, len, 28800, inRate, outRate, 1);
      got.insert(got.end(), buf.begin(), buf.begin() + m);
      pos += len;
    }
    ASSERT_EQ(got.size(), ref.size()) << inRate << " -> " << outRate;
    for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-6f) << i;
  }
}

TEST(Stage, RefusedRunsLeaveTheBufferUntouched) {
  CSRC src;
  ASSERT_TRUE(src.Init(48000, 96000, 480, 960, 2));
  // One buffer serves all the refused calls and is checked once at the end, so a write by any of
  // them shows up. Two prepared channels make 0 and 1 the valid indices, and equal rates count as
  // a refusal too, not as a copy.
  std::vector<float> buf(2000, 0.5f);
  EXPECT_EQ(src.Process(buf.data(), 2, 480, 960, 48000, 96000, 1), 0u) << "channel not prepared";
  EXPECT_EQ(src.Process(buf.data(), 9, 480, 960, 48000, 96000, 1), 0u) << "channel beyond 8";
  EXPECT_EQ(src.Process(buf.data(), 0, 481, 962, 48000, 96000, 1), 0u) << "block above the prepared";
  EXPECT_EQ(src.Process(buf.data(), 0, 480, 240, 48000, 24000, 1), 0u) << "another ratio's filter";
  EXPECT_EQ(src.Process(nullptr, 0, 480, 960, 48000, 96000, 1), 0u);
  EXPECT_EQ(src.Process(buf.data(), 0, 480, 960, 48000, 48000, 1), 0u);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.5f; }));
}

TEST(Stage, UnsupportedRatioIsRefused) {
  CSRC src;
  // 48000 to 64000 is a 4:3 ratio. The failed Init must also leave the stage refusing runs, which
  // the call below checks.
  EXPECT_FALSE(src.Init(48000, 64000, 480, 640, 1));
  std::vector<float> buf(700, 0.5f);
  EXPECT_EQ(src.Process(buf.data(), 0, 480, 640, 48000, 64000, 1), 0u);
}

TEST(Stage, PreparingForMoreChannelsAtTheSameLengthGivesEveryChannelABuffer) {
  CSRC src;
  ASSERT_TRUE(src.Init(48000, 96000, 480, 960, 2));
  // Only the channel count grows here, so a check on the block length alone would leave channels 2
  // to 5 without buffers. The loop does not refill the input, as just the counts matter.
  ASSERT_TRUE(src.Init(48000, 96000, 480, 960, 6));
  std::vector<float> buf(961, 0.5f);
  for (std::uint8_t ch = 0; ch < 6; ++ch) EXPECT_EQ(src.Process(buf.data(), ch, 480, 960, 48000, 96000, 1), 960u);
  // A request above the limit succeeds and is cut to 8 channels instead of being refused.
  EXPECT_TRUE(src.Init(48000, 96000, 480, 960, 200));
  EXPECT_EQ(src.PreparedChannels(), 8);
}

// Preparing again starts from silence: nothing of the previous stream comes out.
TEST(Stage, RePreparedStageKeepsNoHistory) {
  for (auto [inRate, outRate] : {std::pair<std::uint32_t, std::uint32_t>{44100, 48000}, {48000, 44100}, {48000, 96000}}) {
    CSRC src;
    ASSERT_TRUE(src.Init(inRate, outRate, 441, 480, 1));
    std::vector<float> buf(1000, 0.9f);
    // Fills the filter history with a loud constant; anything that survives the next Init would be
    // heard in the silent block that follows.
    src.Process(buf.data(), 0, 441, 480, inRate, outRate, 1);
    ASSERT_TRUE(src.Init(inRate, outRate, 441, 480, 1));
    std::fill(buf.begin(), buf.end(), 0.0f);
    const std::uint32_t n = src.Process(buf.data(), 0, 441, 480, inRate, outRate, 1);
    // Without this check a run that made nothing would pass, as the loop below would have no
    // samples to test.
    ASSERT_GT(n, 0u);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_LT(std::fabs(buf[i]), 1e-9f) << inRate << " " << i;
  }
}

// The own ring-buffer path: the up stages agree with the filter path; the down stages filter
// each group of M with its last sample as the newest.
TEST(Stage, OwnPathConvertsWithTheSameTables) {
  // The table and its length are read only for the down cases, where the expected output is summed
  // directly. The up cases take theirs from the filter path.
  struct OwnCase {
    std::uint32_t inRate, outRate;
    const float* table;
    int taps;
  };
  const OwnCase cases[] = {
      {48000, 96000, nvsrc::kHalfBand, nvsrc::kHalfBandTaps},
      {16000, 48000, nvsrc::kThirdBand, nvsrc::kThirdBandTaps},
      {16000, 96000, nvsrc::kSixthBand, nvsrc::kSixthBandTaps},
      {16000, 192000, nvsrc::kTwelfthBand, nvsrc::kTwelfthBandTaps},
      {96000, 48000, nvsrc::kHalfBand, nvsrc::kHalfBandTaps},
      {48000, 16000, nvsrc::kThirdBand, nvsrc::kThirdBandTaps},
      {96000, 16000, nvsrc::kSixthBand, nvsrc::kSixthBandTaps},
      {192000, 16000, nvsrc::kTwelfthBand, nvsrc::kTwelfthBandTaps},
  };
  for (const OwnCase& c : cases) {
    const std::uint32_t n = c.inRate / 10;
    const std::uint32_t out = static_cast<std::uint32_t>(std::uint64_t{n} * c.outRate / c.inRate);
    const auto in = rstest::Tone(700.0, c.inRate, n, 0.5);
    CSRC a, b;
    ASSERT_TRUE(a.Init(c.inRate, c.outRate, n, out, 1));
    ASSERT_TRUE(b.Init(c.inRate, c.outRate, n, out, 1));
    std::vector<float> x(std::max(n, out) + 1), y(x.size());
    std::copy(in.begin(), in.end(), x.begin());
    std::copy(in.begin(), in.end(), y.begin());
    ASSERT_EQ(b.Process(y.data(), 0, n, out, c.inRate, c.outRate, 0), out);
    std::vector<double> ref(out);
    if (c.inRate < c.outRate) {
      ASSERT_EQ(a.Process(x.data(), 0, n, out, c.inRate, c.outRate, 1), out);
      for (std::uint32_t i = 0; i < out; ++i) ref[i] = x[i];
    } else {
      const std::uint32_t M = c.inRate / c.outRate;
      for (std::uint32_t j = 0; j < out; ++j) {
        double acc = 0;
        for (int k = 0; k < c.taps; ++k) {
          // The newest sample of group j is its last one: for 192000 to 16000, M is 12 and output
          // 0 starts at input 11. The cast comes before subtracting k so that the index can go
          // negative; such taps reach before the stream and count as silence.
          const long idx = static_cast<long>(j * M + M - 1) - k;
          if (idx >= 0) acc += in[idx] * double(c.table[k]);
        }
        ref[j] = acc;
      }
    }
    for (std::uint32_t i = 0; i < out; ++i) ASSERT_NEAR(y[i], ref[i], 2e-6) << c.inRate << " -> " << c.outRate << " at " << i;
  }
}

// A preparation refused for a block no buffer can hold keeps the earlier layout: runs of
// the earlier sizes still convert, larger ones are refused instead of overrunning it.
TEST(Stage, RefusedPreparationKeepsRunsInsideTheBuffers) {
  for (auto [inRate, outRate] : {std::pair<std::uint32_t, std::uint32_t>{192000, 16000}, {96000, 48000}, {48000, 16000}}) {
    const std::uint32_t M = inRate / outRate;
    CSRC src;
    ASSERT_TRUE(src.Init(inRate, outRate, 480, 480 / M, 1));
    // Fails after a successful Init, so the stage must still hold the sizes of that earlier call
    // and not the huge ones just refused.
    EXPECT_FALSE(src.Init(inRate, outRate, 0xFFFFFFF0u, 0xFFFFFFF0u / M, 1));
    std::vector<float> buf(1000, 0.25f);
    EXPECT_EQ(src.Process(buf.data(), 0, 480, 480 / M, inRate, outRate, 1), 480 / M);
    std::fill(buf.begin(), buf.end(), 0.25f);
    // 600 frames exceed the 480 prepared but would pass a check against the refused size. The
    // buffer was refilled above because the accepted run had written its output there.
    EXPECT_EQ(src.Process(buf.data(), 0, 600, 600 / M, inRate, outRate, 1), 0u) << inRate;
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.25f; }));
  }
}

}  // namespace
