/*
 * Checks the conversion of interleaved float frames between channel counts against worked tables.
 * Check fills the output with a marker NaN, converts three frames scaled by 1, 2 and 3, and then
 * verifies written values, untouched channels, the space after the block and the reported width.
 * Further tests cover single worked frames, zero frames and the completion step, which runs after
 * the conversion and takes its width to know where to start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "chains/ConvertChannelsInterleaved.h"

namespace {
constexpr float F = std::numeric_limits<float>::infinity();   // expected: the 1e-12 fill
constexpr float U = -std::numeric_limits<float>::infinity();  // expected: left untouched

// Distinct powers of two make every sum and weight in a result identifiable.
const float kIn[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// The marker is a NaN and so never equals itself; only a comparison of the bits can recognise it.
bool IsSentinel(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits == 0x7FC0DEADu;
}
float Sentinel() {
  const std::uint32_t bits = 0x7FC0DEADu;
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// A frame shorter than the output means the remaining channels must stay untouched; an empty one
// means the pair has no rule.
struct Case {
  UINT32 in, out;
  bool downmix;
  std::vector<float> frame;  // expected output of one frame for kIn; frame k of the block is scaled by k + 1
};

// Runs three frames (scaled 1, 2, 3) and checks each written value, each untouched
// value and that nothing after the block changed.
void Check(const Case& c) {
  SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << (c.downmix ? " downmix" : " phase-inverted"));
  constexpr UINT32 kFrames = 3;
  std::vector<float> in(kFrames * c.in);
  // Input channels past the eighth repeat the pattern, so channel 8 gets 1 and channel 9 gets 2,
  // times the frame's scale.
  for (UINT32 n = 0; n < kFrames; ++n)
    for (UINT32 ch = 0; ch < c.in; ++ch) in[n * c.in + ch] = kIn[ch % 8] * static_cast<float>(n + 1);
  // The 16 extra marker values reveal a write past the last frame.
  std::vector<float> out(kFrames * c.out + 16, Sentinel());
  ConvertChannelsInterleaved(in.data(), out.data(), c.in, c.out, kFrames, c.downmix);
  for (UINT32 n = 0; n < kFrames; ++n) {
    for (UINT32 ch = 0; ch < c.out; ++ch) {
      const float want = ch < c.frame.size() ? c.frame[ch] : U;
      const float got = out[n * c.out + ch];
      // Both infinities are labels, not results, so they must be sorted out before the expected
      // value is scaled.
      if (want == U) {
        EXPECT_TRUE(IsSentinel(got)) << "frame " << n << " channel " << ch << " written: " << got;
      } else if (want == F) {
        // The fill is a constant: it must match exactly and does not grow with the frame number.
        EXPECT_EQ(got, kNvChannelFill) << "frame " << n << " channel " << ch;
      } else {
        const float scaled = want * static_cast<float>(n + 1);
        // The tolerance is mostly relative, since the weighted sums are rounded floats: for 64.556
        // in the third frame it is about 0.0004.
        EXPECT_NEAR(got, scaled, 2e-6f * std::fabs(scaled) + 1e-6f) << "frame " << n << " channel " << ch;
      }
    }
  }
  for (size_t i = kFrames * c.out; i < out.size(); ++i) EXPECT_TRUE(IsSentinel(out[i])) << "write past the block at " << i;
  const UINT32 width = ConvertChannelsInterleavedWidth(c.in, c.out);
  UINT32 written = 0;
  // The width has to equal the number of channels written per frame: 8 for 4 to 10, and 0 for a
  // pair without a rule.
  for (float v : c.frame) written += v != U ? 1 : 0;
  EXPECT_EQ(width, written);
}
}  // namespace

// Pins the constant down to its bits, because the other tests compare against it and could not
// notice a change in it.
TEST(ConvertChannelsInterleaved, FillValueBits) {
  std::uint32_t bits;
  std::memcpy(&bits, &kNvChannelFill, 4);
  EXPECT_EQ(bits, 0x2B8CBCCCu);
}

// Four inputs put their last two at positions 4 and 5, so 4 to 5 drops the fourth input. From 4 or
// 6 inputs nothing is written beyond channel 7, while 2 to 12 fills every channel.
TEST(ConvertChannelsInterleaved, Upmixes) {
  const Case cases[] = {
      {1, 2, true, {1, 1}},
      {1, 8, true, {1, 1, F, F, F, F, F, F}},
      {2, 3, true, {1, 2, F}},
      {2, 6, true, {1, 2, F, F, F, F}},
      {2, 12, true, {1, 2, F, F, F, F, F, F, F, F, F, F}},
      {4, 5, true, {1, 2, F, F, 4}},
      {4, 6, true, {1, 2, F, F, 4, 8}},
      {4, 7, true, {1, 2, F, F, 4, 8, F}},
      {4, 8, true, {1, 2, F, F, 4, 8, F, F}},
      {4, 10, true, {1, 2, F, F, 4, 8, F, F, U, U}},
      {6, 7, true, {1, 2, 4, 8, 16, 32, F}},
      {6, 8, false, {1, 2, 4, 8, 16, 32, F, F}},
      {6, 9, true, {1, 2, 4, 8, 16, 32, F, F, U}},
  };
  for (const Case& c : cases) Check(c);
}

// With 6 to 2, the plain left is 1 + 8.484 + 16 = 25.484, and the inverted left is 1 + 8.484 -
// 0.871 x 16 - 0.49 x 32 = -20.132. Mono is the mean of the two sides: (25.484 + 42.484) / 2 =
// 33.984. For 4 to 1 the result stays plain even with the flag off: (5 + 10) / 2 = 7.5.
TEST(ConvertChannelsInterleaved, DownmixesWithBothWeightSets) {
  // m = (C + LFE) x 0.707 = 12 x 0.707 = 8.484 for the 6- and 8-channel inputs.
  const Case cases[] = {
      {2, 1, true, {1.5f}},
      {4, 2, true, {5, 10}},
      {4, 1, false, {7.5f}},
      {6, 4, true, {9.484f, 10.484f, 16, 32}},
      {6, 2, true, {25.484f, 42.484f}},
      {6, 2, false, {-20.132f, 46.196f}},
      {6, 1, true, {33.984f}},
      {6, 1, false, {13.032f}},
      {8, 6, true, {1, 2, 4, 8, 80, 160}},
      {8, 6, false, {1, 2, 4, 8, 93.616f, 163.712f}},
      {8, 4, true, {9.484f, 10.484f, 80, 160}},
      {8, 4, false, {9.484f, 10.484f, 93.616f, 163.712f}},
      {8, 2, true, {49.484f, 90.484f}},
      {8, 2, false, {-64.556f, 99.764f}},
      {8, 1, true, {69.984f}},
      {8, 1, false, {17.604f}},
  };
  for (const Case& c : cases) Check(c);
}

// Equal channel counts belong here too: the conversion does not copy them, so a caller cannot rely
// on it to fill the output.
TEST(ConvertChannelsInterleaved, PairsWithoutRuleWriteNothing) {
  const Case cases[] = {
      {2, 2, true, {}}, {6, 6, true, {}}, {4, 3, true, {}}, {6, 3, true, {}}, {6, 5, false, {}},
      {8, 3, true, {}}, {8, 5, true, {}}, {8, 7, true, {}}, {8, 9, true, {}}, {3, 2, true, {}},
      {5, 8, true, {}}, {10, 2, true, {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ConvertChannelsInterleaved, WorkedExamples) {
  // 6 -> 2 with FL 1 and SL 1 only.
  const float six[6] = {1, 0, 0, 0, 1, 0};
  float lr[2];
  ConvertChannelsInterleaved(six, lr, 6, 2, 1, true);
  EXPECT_FLOAT_EQ(lr[0], 2.0f);
  EXPECT_FLOAT_EQ(lr[1], 0.0f);
  // The inverted set subtracts the side signal from the left and adds it to the right, so the left
  // falls to 0.129.
  ConvertChannelsInterleaved(six, lr, 6, 2, 1, false);
  EXPECT_FLOAT_EQ(lr[0], 1.0f - 0.871f);
  EXPECT_FLOAT_EQ(lr[1], 0.49f);
  // 8 -> 1 with every input 1: 2 x 0.707 + 1 + 1.
  const float eight[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  float mono = 0;
  ConvertChannelsInterleaved(eight, &mono, 8, 1, 1, true);
  EXPECT_NEAR(mono, 3.414f, 1e-6f);
  // 2 -> 6 of (0.25, -0.5).
  const float two[2] = {0.25f, -0.5f};
  float out6[6];
  ConvertChannelsInterleaved(two, out6, 2, 6, 1, true);
  const float want[6] = {0.25f, -0.5f, 1e-12f, 1e-12f, 1e-12f, 1e-12f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out6[i], want[i]) << i;
}

TEST(ConvertChannelsInterleaved, ZeroFramesWritesNothing) {
  const float in[2] = {1, 2};
  float out[8];
  for (float& v : out) v = Sentinel();
  // The channel pair has a rule, so only the frame count of 0 can keep the markers intact.
  ConvertChannelsInterleaved(in, out, 2, 8, 0, true);
  for (float v : out) EXPECT_TRUE(IsSentinel(v));
}

TEST(CompleteChannelsInterleaved, CopiesCommonChannelsAndFillsTheRest) {
  // 6 -> 5 has no rule: the five common channels are copied.
  const float six[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  float five[10 + 2];
  for (float& v : five) v = Sentinel();
  // A start of 0 means no channel has been written yet, so all five are copied; inputs 6 and 12
  // are dropped and the second frame starts at 7.
  CompleteChannelsInterleaved(six, five, 6, 5, 2, 0, kNvChannelFill);
  const float want5[10] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(five[i], want5[i]) << i;
  EXPECT_TRUE(IsSentinel(five[10]));
  // 4 -> 10 after the conversion: channels 8 and 9 get the fill, the rest stays.
  const float four[4] = {1, 2, 3, 4};
  float ten[10 + 1];
  for (float& v : ten) v = Sentinel();
  ConvertChannelsInterleaved(four, ten, 4, 10, 1, true);
  // Must follow the conversion: a start of 8 protects the channels already written, and as the
  // input has no channel 8 or 9, both get the fill passed here, 0.
  CompleteChannelsInterleaved(four, ten, 4, 10, 1, ConvertChannelsInterleavedWidth(4, 10), 0.0f);
  const float want10[10] = {1, 2, 1e-12f, 1e-12f, 3, 4, 1e-12f, 1e-12f, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ten[i], want10[i]) << i;
  EXPECT_TRUE(IsSentinel(ten[10]));
}
