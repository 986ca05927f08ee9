#include "foundation/RateBridge.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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

TEST(RateBridge, FactorsOfTheWorkingRates) {
  EXPECT_EQ(NvBridgeFactor(96000, 48000), 2u);
  EXPECT_EQ(NvBridgeFactor(192000, 48000), 4u);
  EXPECT_EQ(NvBridgeFactor(88200, 44100), 2u);
  EXPECT_EQ(NvBridgeFactor(176400, 44100), 4u);
  EXPECT_EQ(NvBridgeFactor(22050, 44100), 1u);
  EXPECT_EQ(NvBridgeFactor(88200, 48000), 294u);
  EXPECT_EQ(NvBridgeFactor(12000, 48000), 1u);
  // The capture working rates.
  EXPECT_EQ(NvBridgeFactor(48000, 16000), 3u);
  EXPECT_EQ(NvBridgeFactor(44100, 14700), 3u);
  EXPECT_EQ(NvBridgeFactor(32000, 16000), 2u);
  EXPECT_EQ(NvBridgeFactor(96000, 16000), 6u);
  EXPECT_EQ(NvBridgeFactor(192000, 16000), 12u);
  EXPECT_EQ(NvBridgeFactor(44100, 16000), 441u);  // 147:160 to 48000 Hz, then down 3
}

}  // namespace
