/*
 * Pins down the small helpers the chains share: the enable word's state steps, typed property
 * reads, the choice of working rate, sample loops between interleaved and per-channel buffers,
 * gain ramps and buffer growth. The tests are independent of one another and use literal tables
 * or, for the wide sample loops, a plain per-sample calculation as the reference. Where the sign
 * of zero or a denormal matters, floats are compared by their bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FakePropertyStore.h"
#include "chains/ChainCommon.h"

namespace {

constexpr GUID kFam = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr PROPERTYKEY kKey{kFam, 4};

TEST(EnableWords, UpdateTable) {
  struct Case {
    LONG cur;
    DWORD value;
    bool hold;
    LONG next;
  };
  // Any non-zero value leads to 2 from every state. Zero steps down one state at a time, 2 to 1
  // and then 1 to 0, and hold blocks only that last step: {1, 0, true} stays at 1.
  const Case cases[] = {
      {0, 7, false, 2}, {1, 1, false, 2}, {2, 1, false, 2}, {2, 0, false, 1},
      {0, 0, false, 0}, {1, 0, false, 0}, {1, 0, true, 1},  {2, 0, true, 1},
  };
  for (const Case& c : cases) {
    volatile LONG w = c.cur;
    // The call returns the new state, not the previous one as InterlockedExchange would, and the
    // word must hold that same state.
    EXPECT_EQ(NvEnableExchange(&w, c.value, c.hold), c.next);
    EXPECT_EQ(w, c.next) << c.cur << " " << c.value;
  }
  volatile LONG w = 1;
  // The plain store skips the intermediate state: zero gives 0 at once and 9 gives 2.
  NvEnableStore(&w, 0);
  EXPECT_EQ(w, 0);
  NvEnableStore(&w, 9);
  EXPECT_EQ(w, 2);
}

TEST(PropReadDword, OnlyUI4CountsAndStoreIsReleased) {
  FakePropertyStore fake;
  {
    CNvPropStore store(&fake);
    ASSERT_NE(store.Get(), nullptr);
    // A marker value: the three failed reads below must leave the caller's variable untouched, so
    // a default set beforehand survives.
    DWORD v = 77;
    EXPECT_FALSE(PropReadDword(store.Get(), kKey, &v));  // absent
    fake.SetText(kKey, L"5");
    EXPECT_FALSE(PropReadDword(store.Get(), kKey, &v));  // string
    fake.SetUI8(kKey, 5);
    EXPECT_FALSE(PropReadDword(store.Get(), kKey, &v));  // 64-bit
    EXPECT_EQ(v, 77u);
    fake.SetDword(kKey, 5);
    EXPECT_TRUE(PropReadDword(store.Get(), kKey, &v));
    EXPECT_EQ(v, 5u);
    // The wrapper holds one reference and the reads leave none behind; the end of the scope must
    // bring the count to 0.
    EXPECT_EQ(fake.Refs(), 1);
  }
  EXPECT_EQ(fake.Refs(), 0);
  CNvPropStore none(nullptr);
  DWORD v = 3;
  EXPECT_FALSE(PropReadDword(none.Get(), kKey, &v));
  EXPECT_EQ(v, 3u);
}

TEST(WorkingRate, PlanTable) {
  // Pairs of stream rate and expected working rate. Rates related to 44100 by a power of two map
  // to it (11025 x 4, 88200 / 2); the others here, 32000 and 8000 included, map to 48000.
  const UINT32 cases[][2] = {{44100, 44100}, {48000, 48000}, {32000, 48000}, {96000, 48000}, {192000, 48000},
                             {22050, 44100}, {88200, 44100}, {11025, 44100}, {8000, 48000}};
  for (auto& c : cases) EXPECT_EQ(NvWorkingRate(c[0]), c[1]) << c[0];
}

TEST(SampleLoops, DeinterleaveOffsetsAndDropsWhatIsNoSignal) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Six interleaved stereo frames: even indexes land in a, odd ones in b, so 1e5f at index 7 is
  // checked as b[3].
  const float in[] = {0.0f, 0.5f, nan, -inf, inf, 3e38f, -1e10f, 1e5f, kNvInputLimit, -kNvInputLimit, 40.0f, -3.5f};
  std::vector<float> a(6), b(6);
  float* bufs[] = {a.data(), b.data()};
  NvDeinterleave(in, 2, 6, bufs, kNvDeinterleaveOffset);
  EXPECT_EQ(a[0], 9.99999996e-13f);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
  EXPECT_EQ(a[1], kNvDeinterleaveOffset);
  EXPECT_EQ(b[1], kNvDeinterleaveOffset);
  // Finite samples beyond the bound (far above any real signal) are dropped too;
  // hot samples and the bound itself pass unchanged.
  EXPECT_EQ(a[2], kNvDeinterleaveOffset);
  EXPECT_EQ(b[2], kNvDeinterleaveOffset);
  EXPECT_EQ(a[3], kNvDeinterleaveOffset);
  EXPECT_EQ(b[3], kNvDeinterleaveOffset);
  EXPECT_EQ(a[4], kNvInputLimit);
  EXPECT_EQ(b[4], -kNvInputLimit);
  // The offset is about 1e-12, far below the float spacing at 40, so adding it leaves the sample
  // exactly equal.
  EXPECT_EQ(a[5], 40.0f);
  EXPECT_EQ(b[5], -3.5f);
  // Rewrites only frame 0, this time without an offset, so the interleave below can expect an
  // exact 0.
  NvDeinterleave(in, 2, 1, bufs, 0.0f);
  EXPECT_EQ(a[0], 0.0f);

  // The map is indexed by output channel and names the source buffer: output 0 takes buffer 1,
  // hence 0.5 first.
  const BYTE map[] = {1, 0};
  float out[6] = {};
  NvInterleave(bufs, 2, 3, out, map);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 0.0f);
}

// The four-frame transposes for 4 and 8 channels give every sample what the plain
// per-sample rule gives (no signal to 0, plus the offset; the map on the way out),
// for every remainder of four frames.
TEST(SampleLoops, WideLayoutsMatchThePerSampleRule) {
  const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), -0.0f, 3e38f, -1e-40f,
                           kNvInputLimit, -kNvInputLimit * 1.0001f};
  for (UINT32 channels : {1u, 2u, 3u, 4u, 8u}) {
    for (UINT32 frames : {1u, 3u, 4u, 7u, 8u, 13u, 16u, 29u}) {
      std::vector<float> in(channels * frames);
      // Every fifth sample, from index 2, is a special one. Indexes 2, 7, 12, ... 37 pick entries
      // 2, 7, 4, 1, 6, 3, 0, 5, so a block needs at least 38 samples to meet all eight.
      for (size_t i = 0; i < in.size(); ++i) in[i] = i % 5 == 2 ? special[i % 8] : 0.01f * static_cast<float>(i) - 0.3f;
      std::vector<std::vector<float>> bank(channels, std::vector<float>(frames));
      std::vector<float*> bufs;
      for (auto& b : bank) bufs.push_back(b.data());
      NvDeinterleave(in.data(), channels, frames, bufs.data(), kNvDeinterleaveOffset);
      for (UINT32 c = 0; c < channels; ++c)
        for (UINT32 i = 0; i < frames; ++i) {
          const float x = in[i * channels + c];
          const float want = NvBoundSample(x) + kNvDeinterleaveOffset;
          ASSERT_EQ(std::memcmp(&bank[c][i], &want, sizeof(float)), 0) << channels << " ch, frame " << i << " ch " << c;
        }
      BYTE map[8];
      // Reverses the channels: with four, output 0 reads buffer 3. An ignored map would therefore
      // show up for any count above one.
      for (UINT32 c = 0; c < channels; ++c) map[c] = static_cast<BYTE>(channels - 1 - c);
      std::vector<float> out(channels * frames, 7.0f);
      NvInterleave(bufs.data(), channels, frames, out.data(), map);
      for (UINT32 c = 0; c < channels; ++c)
        for (UINT32 i = 0; i < frames; ++i)
          ASSERT_EQ(std::memcmp(&out[i * channels + c], &bank[channels - 1 - c][i], sizeof(float)), 0);
      // The finite interleave on the raw samples: finite ones to the bit (-0, denormals and
      // 3e38 included), NaN and infinities as 0.
      for (UINT32 c = 0; c < channels; ++c)
        for (UINT32 i = 0; i < frames; ++i) bank[c][i] = in[i * channels + c];
      // Takes no map and applies no input bound, so channels keep their order and 3e38 passes.
      NvInterleaveFinite(bufs.data(), channels, frames, out.data());
      for (UINT32 c = 0; c < channels; ++c)
        for (UINT32 i = 0; i < frames; ++i) {
          const float want = std::isfinite(bank[c][i]) ? bank[c][i] : 0.0f;
          ASSERT_EQ(std::memcmp(&out[i * channels + c], &want, sizeof(float)), 0)
              << channels << " ch, frame " << i << " ch " << c;
        }
    }
  }
}

TEST(Ramps, ShapesAndOneFrame) {
  EXPECT_EQ(NvRisingGain(0, 5), 0.0f);
  EXPECT_EQ(NvRisingGain(4, 5), 1.0f);
  EXPECT_EQ(NvRisingGain(0, 1), 1.0f);  // one frame gets the end weight
  // The falling ramp starts at full weight and does not reach zero within the block: frame 3 of 4
  // still has 1/4.
  EXPECT_EQ(NvFallingGain(0, 4), 1.0f);
  EXPECT_EQ(NvFallingGain(3, 4), 0.25f);

  std::vector<float> w(1, 2.0f), d(1, 8.0f);
  float* wp[] = {w.data()};
  float* dp[] = {d.data()};
  // With a single frame the rising weight is 1, so the second signal replaces the first
  // completely.
  NvCrossFadeRising(wp, dp, 1, 1);
  EXPECT_EQ(w[0], 8.0f);

  std::vector<float> x(4, 1.0f);
  float* xp[] = {x.data()};
  // The gain is stepped before it is applied: the first of four frames already gets 0.25 and the
  // last gets 1. The return value is the gain reached at the end.
  float g = NvApplySteppedGain(xp, 1, 4, 0.0f, 1.0f);
  EXPECT_EQ(g, 1.0f);
  EXPECT_FLOAT_EQ(x[0], 0.25f);
  EXPECT_FLOAT_EQ(x[3], 1.0f);
  g = NvApplySteppedGain(xp, 1, 4, 1.0f, 1.0f);  // clamped at 1
  EXPECT_EQ(g, 1.0f);
}

TEST(ChannelBuffers, GrowOnlyAndZeroed) {
  CNvChannelBuffers bufs(16);
  EXPECT_EQ(bufs.Frames(), 0u);
  ASSERT_EQ(bufs.Grow(480, 8), S_OK);
  float* first = bufs.Data()[0];
  // Index 487 is the last of 480 frames plus a margin of 8. The value also serves as a stain that
  // the larger Grow must clear.
  bufs.Bank(1)[7][487] = 5.0f;  // margin is usable
  // A smaller request keeps both the memory and the reported size, so pointers taken earlier stay
  // valid.
  ASSERT_EQ(bufs.Grow(100, 8), S_OK);
  EXPECT_EQ(bufs.Data()[0], first);
  EXPECT_EQ(bufs.Frames(), 480u);
  ASSERT_EQ(bufs.Grow(960, 8), S_OK);
  EXPECT_EQ(bufs.Frames(), 960u);
  for (int i = 0; i < 16; ++i) {
    ASSERT_NE(bufs.Data()[i], nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bufs.Data()[i]) % 32, 0u);
    // 960 frames plus the margin of 8, all zero again after growing.
    for (int k = 0; k < 968; ++k) ASSERT_EQ(bufs.Data()[i][k], 0.0f);
  }
  // A null entry follows the sixteen buffers, so the pointer table has one more slot than there
  // are channels.
  EXPECT_EQ(bufs.Data()[16], nullptr);
}

TEST(ChannelBounds, OneToEight) {
  // Both counts must lie in 1 to 8, but they need not be equal.
  EXPECT_TRUE(NvChainChannelsSupported(1, 8));
  EXPECT_FALSE(NvChainChannelsSupported(9, 2));
  EXPECT_FALSE(NvChainChannelsSupported(2, 12));
  EXPECT_FALSE(NvChainChannelsSupported(0, 2));
}

}  // namespace
