/*
 * Checks the in-place conversion between channel counts on separate channel buffers. Each table
 * row loads one frame, repeated over three samples, converts it and compares the first output
 * channels. Pairs without a rule, and equal counts, are expected to keep the channels they share.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chains/ConvertChannelsPlanar.h"

namespace {

struct Case {
  const char* what;
  UINT32 in, out;
  // Chooses the weights for the rear inputs: 1 adds them plainly, 0 uses the phase-inverted set,
  // as the two 4 to 2 rows show with 1 against -0.871 on the left.
  BYTE flag;
  std::vector<float> x;         // one frame, in channels
  std::vector<float> expected;  // the first out channels afterwards
};

TEST(ConvertChannelsPlanar, Table) {
  const float f = 1e-12f;
  const Case cases[] = {
      {"1->2", 1, 2, 1, {0.3f}, {0.3f, 0.3f}},
      {"1->6", 1, 6, 1, {0.3f}, {0.3f, 0.3f, f, f, f, f}},
      {"2->6", 2, 6, 1, {0.25f, -0.5f}, {0.25f, -0.5f, f, f, f, f}},
      {"4->6", 4, 6, 1, {1, 2, 3, 4}, {1, 2, f, f, 3, 4}},
      {"4->5", 4, 5, 1, {1, 2, 3, 4}, {1, 2, f, f, 3}},
      {"6->8", 6, 8, 1, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, f, f}},
      {"2->1", 2, 1, 0, {1, 3}, {2}},
      {"4->2 flag 1", 4, 2, 1, {0, 0, 1, 0}, {1, 0}},
      {"4->2 flag 0", 4, 2, 0, {0, 0, 1, 0}, {-0.871f, 0.49f}},
      {"4->1 flag 0", 4, 1, 0, {0, 0, 1, 0}, {-0.1905f}},
      {"6->2 flag 1 SL", 6, 2, 1, {0, 0, 0, 0, 1, 0}, {1, 0}},
      {"6->2 flag 0 SL", 6, 2, 0, {0, 0, 0, 0, 1, 0}, {-0.871f, 0.49f}},
      {"6->2 centre", 6, 2, 1, {0, 0, 1, 0, 0, 0}, {0.707f, 0.707f}},
      {"6->4", 6, 4, 0, {1, 2, 1, 1, 5, 6}, {1 + 1.414f, 2 + 1.414f, 5, 6}},
      {"6->1 flag 0", 6, 1, 0, {0, 0, 0, 0, 0, 1}, {0.5f * (-0.49f + 0.871f)}},
      {"8->2 flag 1", 8, 2, 1, {0, 0, 0, 0, 1, 0, 1, 1}, {1, 0.5f}},
      {"8->2 flag 0", 8, 2, 0, {0, 0, 0, 0, 1, 0, 0, 0}, {-0.4355f, 0.245f}},
      {"8->1 flag 1 ones", 8, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}, {0.5f * 2 * (1 + 1.414f + 1)}},
      {"8->4 flag 0", 8, 4, 0, {0, 0, 0, 0, 1, 0, 0, 1}, {0, 0, 0.871f, 0.49f + 1}},
      {"8->6 flag 1", 8, 6, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 12, 14}},
      {"3->2 no rule", 3, 2, 1, {1, 2, 3}, {1, 2}},
      {"5->2 no rule", 5, 2, 1, {1, 2, 3, 4, 5}, {1, 2}},
      {"6->5 no rule", 6, 5, 1, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5}},
      {"equal", 2, 2, 1, {1, 2}, {1, 2}},
  };
  for (const Case& c : cases) {
    // The same pointers serve as input and output, so there must be a buffer for the larger of the
    // two counts.
    const UINT32 n = c.in > c.out ? c.in : c.out;
    // Channels beyond the input start at 7, so an output the conversion forgot to write does not
    // pass as the fill.
    std::vector<std::vector<float>> ch(n, std::vector<float>(3, 7.0f));
    std::vector<float*> p(n);
    for (UINT32 k = 0; k < n; ++k) {
      p[k] = ch[k].data();
      if (k < c.in)
        for (float& v : ch[k]) v = c.x[k];
    }
    ConvertChannelsPlanar(p.data(), c.in, c.out, 3, c.flag);
    for (UINT32 k = 0; k < c.out; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(ch[k][i], c.expected[k], 1e-5f) << c.what << " ch " << k;
  }
}

// With even one frame, channel 0 would become the mean of 1 and 2, which is 1.5; with none it has
// to stay 1.
TEST(ConvertChannelsPlanar, ZeroFramesTouchesNothing) {
  std::vector<float> a(1, 1.0f), b(1, 2.0f);
  float* p[] = {a.data(), b.data()};
  ConvertChannelsPlanar(p, 2, 1, 0, 0);
  EXPECT_EQ(a[0], 1.0f);
}

}  // namespace
