#include "spatial/HeadphoneFIRApp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../platform/CountingAllocator.h"
#include "HrtfTestUtil.h"

namespace {

using nvtest::Onset;

// A test signal on every channel: decorrelated noise, deterministic.
std::vector<std::vector<float>> Noise(int channels, size_t n) {
  std::vector<std::vector<float>> x(channels, std::vector<float>(n));
  unsigned s = 12345;
  for (auto& ch : x)
    for (float& v : ch) {
      s = s * 1664525u + 1013904223u;
      v = 0.5f * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
    }
  return x;
}

// Runs the signal through the app in place, in calls of the given sizes (cycled); returns
// the two output channels. Each call's channel arrays are exactly its length.
std::vector<std::vector<float>> RunCalls(CHeadphoneFIRApp& app, const std::vector<std::vector<float>>& x,
                                         const std::vector<int>& sizes, std::vector<int>* fills = nullptr) {
  const int channels = static_cast<int>(x.size());
  const size_t total = x[0].size();
  std::vector<std::vector<float>> y(2, std::vector<float>(total));
  size_t pos = 0;
  for (size_t k = 0; pos < total; ++k) {
    const size_t n = std::min<size_t>(sizes[k % sizes.size()], total - pos);
    std::vector<std::vector<float>> io(channels);
    std::vector<float*> p(channels);
    for (int c = 0; c < channels; ++c) {
      io[c].assign(x[c].begin() + pos, x[c].begin() + pos + n);
      p[c] = io[c].data();
    }
    app.Process(p.data(), 2, p.data(), channels, static_cast<int>(n));
    for (int c = 0; c < 2; ++c) std::copy(io[c].begin(), io[c].end(), y[c].begin() + pos);
    if (fills) fills->push_back(app.QueueFill());
    pos += n;
  }
  return y;
}

std::vector<std::vector<float>> ImpulseOn(int channels, int channel, size_t n) {
  std::vector<std::vector<float>> x(channels, std::vector<float>(n, 0.0f));
  x[channel][0] = 1.0f;
  return x;
}

TEST(HeadphoneFIRApp, OneFrameOfLatencyAt44k) {
  CHeadphoneFIRApp app;
  ASSERT_EQ(app.SetSrcMode(2), 1u);
  ASSERT_EQ(app.Reconfigure(44100, 8, 6, 256), 1u);
  EXPECT_FALSE(app.Bridging());
  CHeadphoneFIR ref;
  const auto y = RunCalls(app, ImpulseOn(6, 0, 4096), {480});
  // The convolution's own response, 255 samples behind the impulse, comes one frame later.
  std::vector<std::vector<float>> blocks(6, std::vector<float>(512, 0.0f));
  blocks[0][0] = 1.0f;
  float* in[6];
  for (int c = 0; c < 6; ++c) in[c] = blocks[c].data();
  std::vector<float> l(512), r(512);
  float* out[2] = {l.data(), r.data()};
  ref.Process(out, 2, in, 6, 512);
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(y[0][512 + i], l[i], 1e-6f) << i;
  for (int i = 0; i < 512 + 255; ++i) ASSERT_NEAR(y[0][i], 0.0f, 1e-8f);
}

TEST(HeadphoneFIRApp, BlockSizeDoesNotChangeTheOutput) {
  for (unsigned rate : {44100u, 48000u}) {
    const auto x = Noise(8, 9000);
    CHeadphoneFIRApp ref;
    ref.SetSrcMode(2);
    ref.Reconfigure(rate, 8, 8, 256);
    const auto want = RunCalls(ref, x, {480});
    for (const std::vector<int>& sizes :
         {std::vector<int>{1}, {13, 441, 813}, {127, 128, 129}, {4096}, {7, 1000, 64}}) {
      CHeadphoneFIRApp app;
      app.SetSrcMode(2);
      app.Reconfigure(rate, 8, 8, 256);
      const auto y = RunCalls(app, x, sizes);
      for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < want[c].size(); ++i)
          ASSERT_EQ(y[c][i], want[c][i]) << rate << " Hz, calls of " << sizes[0] << ", sample " << i;
    }
  }
}

// At 48 kHz in mode 2: n frames out for n in, whatever the call size, the queue within its
// six samples, silence first.
TEST(HeadphoneFIRApp, BridgeDeliversEveryFrameForAnyChunk) {
  for (int chunk : {1, 2, 5, 64, 127, 128, 129, 256, 441, 480, 1024, 4099}) {
    CHeadphoneFIRApp app;
    ASSERT_EQ(app.SetSrcMode(2), 1u);
    ASSERT_EQ(app.Reconfigure(48000, 8, 6, 256), 1u);
    ASSERT_TRUE(app.Bridging());
    EXPECT_EQ(app.StreamRate(), 44100);
    EXPECT_EQ(app.QueueFill(), 2);
    std::vector<int> fills;
    const auto y = RunCalls(app, Noise(6, 6000), {chunk}, &fills);
    EXPECT_EQ(y[0][0], 0.0f);
    EXPECT_EQ(y[1][1], 0.0f);
    for (int f : fills) {
      ASSERT_GE(f, 2) << chunk;
      ASSERT_LE(f, 4) << chunk;
    }
  }
}

// The bridge adds one 44.1 kHz frame and the converters' delay: an impulse on the left
// loudspeaker reaches the left ear that much later than at 44.1 kHz, in 48 kHz samples.
TEST(HeadphoneFIRApp, BridgeLatencyIsOneFrameAndTheConverters) {
  CHeadphoneFIRApp at44, at48;
  at44.SetSrcMode(2);
  at44.Reconfigure(44100, 8, 6, 256);
  at48.SetSrcMode(2);
  at48.Reconfigure(48000, 8, 6, 256);
  const auto y44 = RunCalls(at44, ImpulseOn(6, 0, 2048), {480});
  const auto y48 = RunCalls(at48, ImpulseOn(6, 0, 2048), {480});
  const int onset44 = Onset(y44[0], 0.3);
  const int onset48 = Onset(y48[0], 0.3);
  const double scaled = onset44 * 48000.0 / 44100.0;
  EXPECT_GT(onset48, scaled);
  EXPECT_LT(onset48, scaled + 40.0);
  // Mode 1 runs the same filters on the 48 kHz samples with one 512-sample frame of delay.
  CHeadphoneFIRApp direct;
  direct.SetSrcMode(1);
  direct.Reconfigure(48000, 8, 6, 256);
  EXPECT_FALSE(direct.Bridging());
  EXPECT_EQ(direct.WorkingRate(), 48000);
  const auto y1 = RunCalls(direct, ImpulseOn(6, 0, 2048), {480});
  for (size_t i = 0; i < y1[0].size(); ++i) ASSERT_EQ(y1[0][i], y44[0][i]);
}

TEST(HeadphoneFIRApp, ModesAndReconfiguration) {
  CHeadphoneFIRApp app;
  EXPECT_EQ(app.SrcMode(), 0u);
  EXPECT_EQ(app.SetSrcMode(3), 0u);
  EXPECT_EQ(app.SrcMode(), 0u);
  ASSERT_EQ(app.SetSrcMode(2), 1u);
  app.SelectFilter(3, 35);
  app.SetCTCAngle(20);
  app.m_nTailEnable = 0;
  // Repeated locks at 48 kHz each restart the bridge's framing.
  for (int lock = 0; lock < 3; ++lock) {
    ASSERT_EQ(app.Reconfigure(48000, 8, 8, 256), 1u);
    EXPECT_EQ(app.QueueFill(), 2);
    RunCalls(app, Noise(8, 1500), {333});
  }
  // The reset clears the bridge too: the queue restarts with its two silent samples.
  app.InitAlgorithm();
  EXPECT_EQ(app.QueueFill(), 2);
  const auto quiet = RunCalls(app, std::vector<std::vector<float>>(8, std::vector<float>(2, 0.0f)), {2});
  EXPECT_EQ(quiet[0][0], 0.0f);
  EXPECT_EQ(quiet[0][1], 0.0f);
  EXPECT_EQ(app.FilterIndex(), 35);
  EXPECT_EQ(app.CtcAngle(), 20);
  EXPECT_EQ(app.m_nTailEnable, 0);
  // A reconfiguration forgets the signal: silence in gives silence out (beyond the crosstalk
  // filters' memory, which survives).
  app.Reconfigure(44100, 8, 8, 256);
  const auto y = RunCalls(app, std::vector<std::vector<float>>(8, std::vector<float>(4096, 0.0f)), {512});
  double tail = 0.0;
  for (size_t i = 1024; i < y[0].size(); ++i) tail += std::fabs(y[0][i]);
  EXPECT_LT(tail, 1e-5);
  // Too few output channels: the app cannot run and passes the first two channels through.
  EXPECT_EQ(app.Reconfigure(44100, 8, 1, 256), 0u);
  auto x = Noise(2, 600);
  const auto through = RunCalls(app, x, {600});
  EXPECT_EQ(through[0], x[0]);
}

TEST(HeadphoneFIRApp, ProcessAllocatesNothing) {
  CHeadphoneFIRApp app;
  app.SetSrcMode(2);
  app.Reconfigure(48000, 8, 8, 256);
  auto x = Noise(8, 480);
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = x[c].data();
  const long before = nvtest::NewCalls() + nvtest::MallocCalls();
  {
    nvtest::CountingScope scope;
    for (int k = 0; k < 20; ++k) app.Process(p, 2, p, 8, 480);
  }
  EXPECT_EQ(nvtest::NewCalls() + nvtest::MallocCalls(), before);
}

}  // namespace
