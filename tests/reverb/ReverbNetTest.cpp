// Late-reverb network: line lengths, decay gains, damping, the random spread and
// the decay a listener hears.
#include "reverb/ReverbNet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ReverbMeasure.h"

namespace {

// The network with the random spread fixed at exactly 1.
class CUnspreadNet : public CReverbNet {
 protected:
  float DrawSpread() override { return 1.0f; }
};

WAVEFORMATEXTENSIBLE Mono(int rate) { return FloatFormat(1, rate); }

}  // namespace

TEST(ReverbNet, LengthsGainsAndDampingWithoutSpread) {
  CUnspreadNet net;
  const WAVEFORMATEXTENSIBLE f = Mono(48000);
  ASSERT_EQ(net.Init(&f, 128), 0);
  net.SetParams(2.45f, 1.0f, 1.49f, 5000.0f, 0.83f);
  const INT32 tm[4] = {4380, 2509, 3194, 4109};
  const float b[4] = {0.25192f, 0.17106f, 0.20360f, 0.24164f};
  const float k[4] = {0.49003f, 0.65055f, 0.58500f, 0.50994f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(net.GetDelays()[i], tm[i]);
    EXPECT_NEAR(net.GetFeedbackCoefs()[i], b[i], 2e-5);
    EXPECT_NEAR(net.GetInputGains()[i], k[i], 2e-5);
  }
  EXPECT_EQ(net.GetMinDelay(), 2509);

  // Diffusion 0: every line f·Fs/330 long; a ratio of 0.99 or more: no damping.
  net.SetParams(1.0f, 0.0f, 2.0f, 5000.0f, 1.2f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(net.GetDelays()[i], static_cast<INT32>(10.0 * 48000 / 330));
    EXPECT_EQ(net.GetFeedbackCoefs()[i], 0.0f);
    const double g = std::pow(10.0, -3.0 * net.GetDelays()[i] / (48000.0 * 2.0));
    EXPECT_NEAR(net.GetInputGains()[i], g, 1e-6);
  }
  // The largest size stays within the 1.2 s lines.
  net.SetParams(60.0f, 1.0f, 20.0f, 5000.0f, 0.5f);
  for (int i = 0; i < 4; ++i) EXPECT_LT(net.GetDelays()[i], static_cast<INT32>(0.42 * 48000));
}

TEST(ReverbNet, SpreadIsFreshPerCallAndRepeatsPerInstance) {
  const WAVEFORMATEXTENSIBLE f = Mono(48000);
  CReverbNet a, b;
  ASSERT_EQ(a.Init(&f, 128), 0);
  ASSERT_EQ(b.Init(&f, 128), 0);
  a.SetParams(2.45f, 1.0f, 1.49f, 5000.0f, 0.83f);
  b.SetParams(2.45f, 1.0f, 1.49f, 5000.0f, 0.83f);
  std::vector<INT32> first(a.GetDelays(), a.GetDelays() + 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.GetDelays()[i], first[i]) << "a fixed seed repeats";
  EXPECT_EQ(first[1], 2509) << "the second line has no spread";
  const INT32 unspread[4] = {4380, 2509, 3194, 4109};
  for (int i : {0, 2, 3}) EXPECT_NEAR(first[i], unspread[i], 0.05 * unspread[i]);
  a.SetParams(2.45f, 1.0f, 1.49f, 5000.0f, 0.83f);
  bool differs = false;
  for (int i = 0; i < 4; ++i) differs |= a.GetDelays()[i] != first[i];
  EXPECT_TRUE(differs);
}

TEST(ReverbNet, DecaysAtItsDecayTimeAndParamsEmptyTheLines) {
  const int fs = 48000;
  const WAVEFORMATEXTENSIBLE f = Mono(fs);
  for (float t60 : {0.5f, 1.49f, 4.0f}) {
    CReverbNet net;
    ASSERT_EQ(net.Init(&f, 128), 0);
    const float size = std::min(60.0f, std::max(1.0f, (2.0f - 1.0f) * (t60 - 1.0f) * 5.0f));
    net.SetParams(size, 1.0f, t60, 5000.0f, 0.83f);
    const int blocks = static_cast<int>(t60 * 0.7f * fs / 128) + 40;
    std::vector<float> ir;
    std::vector<float> ch[4];
    for (auto& c : ch) c.assign(128, 0.0f);
    for (int k = 0; k < blocks; ++k) {
      for (auto& c : ch) std::fill(c.begin(), c.end(), 0.0f);
      if (k == 0) ch[0][0] = ch[1][0] = 1.0f;
      float* io[4] = {ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data()};
      ASSERT_EQ(net.ProcessMulti(io, io, 128), 128);
      for (int i = 0; i < 128; ++i) ir.push_back(ch[0][i] + ch[1][i] + ch[2][i] + ch[3][i]);
    }
    const double measured = nvrev::DecayTimeAt(ir, 500.0, fs);
    EXPECT_NEAR(measured, t60, 0.1 * t60) << "T60 " << t60;

    // New parameters stop the running tail.
    net.SetParams(size, 1.0f, t60, 5000.0f, 0.83f);
    for (auto& c : ch) std::fill(c.begin(), c.end(), 0.0f);
    float* io[4] = {ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data()};
    double e = 0;
    for (int k = 0; k < 40; ++k) {
      ASSERT_EQ(net.ProcessMulti(io, io, 128), 128);
      for (auto& c : ch) e += nvrev::Energy(c.data(), 128);
    }
    EXPECT_EQ(e, 0.0);
  }
}

TEST(ReverbNet, TapsReachOutputsAndFeedback) {
  CUnspreadNet net;
  const WAVEFORMATEXTENSIBLE f = Mono(48000);
  ASSERT_EQ(net.Init(&f, 128), 0);
  net.SetParams(1.0f, 0.0f, 1.0f, 5000.0f, 1.0f);
  std::vector<float> io[4], tap[4];
  for (int i = 0; i < 4; ++i) {
    io[i].assign(128, 0.0f);
    tap[i].assign(128, 0.0f);
  }
  tap[2][5] = 1.0f;
  float* p[4] = {io[0].data(), io[1].data(), io[2].data(), io[3].data()};
  float* t[4] = {tap[0].data(), tap[1].data(), tap[2].data(), tap[3].data()};
  ASSERT_EQ(net.ProcessWithTaps(p, t, 128), 128);
  EXPECT_EQ(io[2][5], 0.5f);
  EXPECT_EQ(io[0][5], 0.0f);
  // One line length later the tap returns through the matrix: -0.5 on its own line, +0.5 on the others.
  const INT32 d = net.GetDelays()[0];
  tap[2][5] = 0.0f;
  std::vector<float> out2;
  for (int k = 0; k < d / 128 + 2; ++k) {
    for (auto& c : io) std::fill(c.begin(), c.end(), 0.0f);
    ASSERT_EQ(net.ProcessWithTaps(p, t, 128), 128);
    for (int i = 0; i < 128; ++i) out2.push_back(io[2][i] - io[0][i]);
  }
  const float g = net.GetInputGains()[0];
  EXPECT_NEAR(out2[static_cast<std::size_t>(d + 5 - 128)], (-0.25f - 0.25f) * g, 1e-6);
}

TEST(ReverbNet, RefusesBeforeInit) {
  CReverbNet net;
  float a[128] = {}, b[128] = {}, c[128] = {}, d[128] = {};
  float* io[4] = {a, b, c, d};
  EXPECT_EQ(net.ProcessMulti(io, io, 128), 0);
  EXPECT_EQ(net.Init(nullptr, 128), -1);
}

// The vector network block against its plain loops: the same bits for lengths
// around both vector widths, with and without taps, written out (over the
// input, as the reverb calls it) or added into mix channels, strong damping
// and large values whose rounding shows any change of operation order; the
// damping states too.
TEST(ReverbNet, VectorBlockMatchesThePlainLoops) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float k[4] = {0.31f, 0.07f, 0.93f, 0.5f};
  const float a[4] = {0.69f, 0.9f, 0.0f, 0.42f};
  for (int run = 0; run < 8; ++run) {
    const int form = run / 4;  // SSE2, AVX2
    const bool withTaps = run % 2 == 1;
    const bool intoMix = run % 4 >= 2;
    for (INT32 n : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 127, 128}) {
      // Two runs on identical data: [0] vector, [1] plain. Channels 0..3 in/out, 4..7 line reads,
      // 8..11 taps, 12..15 line inputs, 16..19 mix.
      std::vector<float> d[2][20];
      for (int c = 0; c < 20; ++c) {
        d[0][c].resize(static_cast<std::size_t>(n) + 1);
        for (float& v : d[0][c]) v = u(rng) * (rng() % 4 == 0 ? 3e5f : 1.0f);
        d[1][c] = d[0][c];
      }
      float st[2][4] = {{0.1f, -2.0f, 7.0f, 0.0f}, {0.1f, -2.0f, 7.0f, 0.0f}};
      for (int r = 0; r < 2; ++r) {
        float* p[20];
        for (int c = 0; c < 20; ++c) p[c] = d[r][c].data();
        const float* taps[4] = {p[8], p[9], p[10], p[11]};
        const float* x[4] = {p[4], p[5], p[6], p[7]};
        const CReverbNet::Block b{p[0], p[1], 0.5f, x, withTaps ? taps : nullptr, p, intoMix ? p + 16 : nullptr,
                                  -0.77f, p + 12, k, a, st[r]};
        if (r == 1) {
          CReverbNet::NetworkScalar(b, n);
        } else if (form == 0) {
          CReverbNet::NetworkSse2(b, n);
        } else if (!CReverbNet::NetworkAvx2(b, n)) {
          GTEST_SKIP() << "no AVX2";
        }
      }
      for (int c = 0; c < 20; ++c)
        ASSERT_EQ(0, std::memcmp(d[0][c].data(), d[1][c].data(), sizeof(float) * (n + 1)))
            << "form " << form << ", channel " << c << ", " << n << " frames, taps " << withTaps << ", mix " << intoMix;
      ASSERT_EQ(0, std::memcmp(st[0], st[1], sizeof st[0])) << n << " frames";
    }
  }
}
