#include <gtest/gtest.h>

#include <cmath>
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
  const Case cases[] = {
      {0, 7, false, 2}, {1, 1, false, 2}, {2, 1, false, 2}, {2, 0, false, 1},
      {0, 0, false, 0}, {1, 0, false, 0}, {1, 0, true, 1},  {2, 0, true, 1},
  };
  for (const Case& c : cases) {
    volatile LONG w = c.cur;
    EXPECT_EQ(NvEnableExchange(&w, c.value, c.hold), c.next);
    EXPECT_EQ(w, c.next) << c.cur << " " << c.value;
  }
  volatile LONG w = 1;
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
    EXPECT_EQ(fake.Refs(), 1);
  }
  EXPECT_EQ(fake.Refs(), 0);
  CNvPropStore none(nullptr);
  DWORD v = 3;
  EXPECT_FALSE(PropReadDword(none.Get(), kKey, &v));
  EXPECT_EQ(v, 3u);
}

TEST(WorkingRate, PlanTable) {
  const UINT32 cases[][2] = {{44100, 44100}, {48000, 48000}, {32000, 48000}, {96000, 48000}, {192000, 48000},
                             {22050, 44100}, {88200, 44100}, {11025, 44100}, {8000, 48000}};
  for (auto& c : cases) EXPECT_EQ(NvWorkingRate(c[0]), c[1]) << c[0];
}

TEST(SampleLoops, DeinterleaveOffsetsAndDropsNonFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float in[] = {0.0f, 0.5f, nan, -inf, inf, 3e38f};
  std::vector<float> a(3), b(3);
  float* bufs[] = {a.data(), b.data()};
  NvDeinterleave(in, 2, 3, bufs, kNvDeinterleaveOffset);
  EXPECT_EQ(a[0], 9.99999996e-13f);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
  EXPECT_EQ(a[1], kNvDeinterleaveOffset);
  EXPECT_EQ(b[1], kNvDeinterleaveOffset);
  EXPECT_EQ(a[2], kNvDeinterleaveOffset);
  EXPECT_EQ(b[2], 3e38f);
  NvDeinterleave(in, 2, 1, bufs, 0.0f);
  EXPECT_EQ(a[0], 0.0f);

  const BYTE map[] = {1, 0};
  float out[6] = {};
  NvInterleave(bufs, 2, 3, out, map);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 0.0f);
}

TEST(Ramps, ShapesAndOneFrame) {
  EXPECT_EQ(NvRisingGain(0, 5), 0.0f);
  EXPECT_EQ(NvRisingGain(4, 5), 1.0f);
  EXPECT_EQ(NvRisingGain(0, 1), 1.0f);  // one frame gets the end weight
  EXPECT_EQ(NvFallingGain(0, 4), 1.0f);
  EXPECT_EQ(NvFallingGain(3, 4), 0.25f);

  std::vector<float> w(1, 2.0f), d(1, 8.0f);
  float* wp[] = {w.data()};
  float* dp[] = {d.data()};
  NvCrossFadeRising(wp, dp, 1, 1);
  EXPECT_EQ(w[0], 8.0f);

  std::vector<float> x(4, 1.0f);
  float* xp[] = {x.data()};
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
  bufs.Bank(1)[7][487] = 5.0f;  // margin is usable
  ASSERT_EQ(bufs.Grow(100, 8), S_OK);
  EXPECT_EQ(bufs.Data()[0], first);
  EXPECT_EQ(bufs.Frames(), 480u);
  ASSERT_EQ(bufs.Grow(960, 8), S_OK);
  EXPECT_EQ(bufs.Frames(), 960u);
  for (int i = 0; i < 16; ++i) {
    ASSERT_NE(bufs.Data()[i], nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bufs.Data()[i]) % 32, 0u);
    for (int k = 0; k < 968; ++k) ASSERT_EQ(bufs.Data()[i][k], 0.0f);
  }
  EXPECT_EQ(bufs.Data()[16], nullptr);
}

TEST(ChannelBounds, OneToEight) {
  EXPECT_TRUE(NvChainChannelsSupported(1, 8));
  EXPECT_FALSE(NvChainChannelsSupported(9, 2));
  EXPECT_FALSE(NvChainChannelsSupported(2, 12));
  EXPECT_FALSE(NvChainChannelsSupported(0, 2));
}

// A resampler stand-in that divides the rate by 2 and restores it exactly: the
// forward run keeps the even samples and parks the odd ones, the back run puts
// them back. It refuses counts that are not even, as an exact stage needs.
struct PerfectHalver {
  UINT32 planned = 0;
  UINT32 largestForward = 0;
  bool oddSeen = false;
  std::vector<float> parked[8];
  BYTE stages = 1;
  BYTE Setup(UINT32, UINT32, UINT32 maxFrames, UINT32* out, BYTE) {
    planned = maxFrames;
    if (out) *out = stages ? maxFrames / 2 : maxFrames;
    return stages;
  }
  BYTE Process(float* b, BYTE ch, UINT32 frames, BYTE dir, UINT32* out) {
    if (dir == 0) {
      if (frames % 2) oddSeen = true;
      if (frames > largestForward) largestForward = frames;
      for (UINT32 k = 0; k < frames / 2; ++k) {
        parked[ch].push_back(b[2 * k + 1]);
        b[k] = b[2 * k];
      }
      if (out) *out = frames / 2;
    } else {
      std::vector<float> tmp(b, b + frames);
      for (UINT32 k = 0; k < frames; ++k) {
        b[2 * k] = tmp[k];
        b[2 * k + 1] = parked[ch].front();
        parked[ch].erase(parked[ch].begin());
      }
      if (out) *out = 2 * frames;
    }
    return 0;
  }
};

TEST(RateBridge, UnevenBlocksLoseNoSample) {
  PerfectHalver src;
  CNvRateBridge bridge;
  const UINT32 maxFrames = 961;
  const UINT32 work = bridge.Plan(src, 96000, 48000, maxFrames, 2);
  EXPECT_EQ(bridge.Factor(), 2u);
  EXPECT_EQ(src.planned, 962u);
  EXPECT_EQ(work, 481u);
  ASSERT_TRUE(bridge.Active());
  std::vector<float> b0(bridge.BufferFrames()), b1(bridge.BufferFrames());
  float* bufs[] = {b0.data(), b1.data()};
  std::vector<float> out0, out1;
  float next = 1.0f;
  for (UINT32 frames : {961u, 961u, 1u, 3u, 960u, 961u, 2u}) {
    for (UINT32 i = 0; i < frames; ++i) {
      b0[i] = next;
      b1[i] = -next;
      next += 1.0f;
    }
    UINT32 n = bridge.Forward(src, bufs, 2, frames);
    EXPECT_LE(n, work);
    bridge.Back(src, bufs, 2, n, frames);
    out0.insert(out0.end(), b0.begin(), b0.begin() + frames);
    out1.insert(out1.end(), b1.begin(), b1.begin() + frames);
  }
  EXPECT_FALSE(src.oddSeen);
  EXPECT_LE(src.largestForward, 962u);
  // The stream comes back whole, one frame (D - 1) late.
  ASSERT_EQ(out0[0], 0.0f);
  for (std::size_t i = 1; i < out0.size(); ++i) {
    ASSERT_EQ(out0[i], static_cast<float>(i)) << i;
    ASSERT_EQ(out1[i], -static_cast<float>(i)) << i;
  }
}

TEST(RateBridge, NoPlanLeavesBuffersAndEqualRatesPlanNothing) {
  PerfectHalver src;
  src.stages = 0;
  CNvRateBridge bridge;
  EXPECT_EQ(bridge.Plan(src, 32000, 48000, 320, 2), 320u);
  EXPECT_TRUE(bridge.Bridging());
  EXPECT_FALSE(bridge.Active());
  std::vector<float> b(400, 0.25f);
  float* bufs[] = {b.data()};
  EXPECT_EQ(bridge.Forward(src, bufs, 1, 320), 0u);
  bridge.Back(src, bufs, 1, 0, 320);
  EXPECT_EQ(b[0], 0.25f);

  PerfectHalver same;
  EXPECT_EQ(bridge.Plan(same, 48000, 48000, 480, 2), 480u);
  EXPECT_FALSE(bridge.Bridging());
  EXPECT_EQ(same.planned, 0u);  // Setup not called
}

TEST(RateBridge, FactorsOfTheRenderRates) {
  EXPECT_EQ(NvBridgeFactor(96000, 48000), 2u);
  EXPECT_EQ(NvBridgeFactor(192000, 48000), 4u);
  EXPECT_EQ(NvBridgeFactor(88200, 44100), 2u);
  EXPECT_EQ(NvBridgeFactor(176400, 44100), 4u);
  EXPECT_EQ(NvBridgeFactor(22050, 44100), 1u);
  EXPECT_EQ(NvBridgeFactor(88200, 48000), 294u);
  EXPECT_EQ(NvBridgeFactor(12000, 48000), 1u);
}

}  // namespace
