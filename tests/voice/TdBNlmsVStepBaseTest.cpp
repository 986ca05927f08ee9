#include "voice/TdBNlmsVStepBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "VoiceTestSignals.h"

namespace {

using nvvoicetest::Energy;
using nvvoicetest::WhiteNoise;

// Records the block index of every adaptation.
class CCountingNlms : public CTdBNlmsVStepBase {
 public:
  using CTdBNlmsVStepBase::CTdBNlmsVStepBase;
  void OnBlock(float*, const float*, const float*, INT32) override {
    m_nBlockStart = m_nSampleCount;
    ++m_nBlocks;
  }
  void OnAdapt() override { m_vAdaptAt.push_back(m_nSampleCount - m_nBlockStart); }
  void OnSample() override { ++m_nSamples; }
  std::vector<INT32> m_vAdaptAt;
  INT32 m_nBlockStart = 0;
  INT32 m_nBlocks = 0;
  INT32 m_nSamples = 0;
};

// d = x through a short room-like path: a delay and a few decaying taps.
std::vector<float> Path(const std::vector<float>& x, int delay) {
  const float h[] = {0.6f, -0.3f, 0.2f, 0.1f, -0.05f};
  std::vector<float> d(x.size(), 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i)
    for (int k = 0; k < 5; ++k)
      if (i >= static_cast<std::size_t>(delay + k)) d[i] += h[k] * x[i - delay - k];
  return d;
}

}  // namespace

TEST(TdBNlmsVStepBase, SizesStepsAndPowerSmoothing) {
  struct Case {
    UINT32 fs;
    float tailMs;
    INT32 taps;
    INT32 dataLen;
    float tauMs;
  };
  const Case cases[] = {
      {16000, 16.0f, 256, 256, 20.0f},
      {32000, 16.0f, 512, 512, 20.0f},
      {16000, 100.0f, 1024, 256, 64.0f},
      {8000, 40.0f, 320, 128, 40.0f},
  };
  for (const Case& c : cases) {
    CTdBNlmsVStepBase f(c.fs, c.tailMs, 16.0f, 1.0f);
    ASSERT_TRUE(f.m_bValid) << c.fs << " " << c.tailMs;
    EXPECT_EQ(f.m_nTap, c.taps);
    EXPECT_EQ(f.m_nDataLen, c.dataLen);
    EXPECT_FLOAT_EQ(f.m_fMu, std::fmin(0.58f / c.taps, 0.01f));
    EXPECT_NEAR(f.m_fPowAlpha, std::exp(-1000.0 / (c.fs * c.tauMs)), 1e-6);
    EXPECT_FLOAT_EQ(f.m_fPowX, 1e-5f);
    EXPECT_EQ(f.m_nAdaptInterval, 2);
    EXPECT_EQ(f.m_pStepWeight[c.dataLen - 1], 1.0f);
  }
  CTdBNlmsVStepBase bad(48000, 16.0f, 16.0f, 1.0f);
  EXPECT_FALSE(bad.m_bValid);
  CTdBNlmsVStepBase noBlock(16000, 16.0f, 0.0f, 1.0f);
  EXPECT_FALSE(noBlock.m_bValid);

  CTdBNlmsVStepBase f(16000, 16.0f, 16.0f, 1.0f);
  f.SetStep(0.5f, 5.0f, 1);
  EXPECT_FLOAT_EQ(f.m_fMu, 0.01f);
  EXPECT_FLOAT_EQ(f.m_fErrWeight, 5.0f);
  EXPECT_EQ(f.m_nAdaptInterval, 1);
}

TEST(TdBNlmsVStepBase, IdentifiesAnEchoPathAndErrorPowerSlowsIt) {
  const int fs = 16000;
  const std::vector<float> x = WhiteNoise(3 * fs, 0.1f, 11);
  const std::vector<float> d = Path(x, 40);
  auto run = [&](float errWeight, std::vector<float>* eOut) {
    CTdBNlmsVStepBase f(fs, 16.0f, 16.0f, 1.0f);
    f.SetStep(0.001f, errWeight, 1);
    std::vector<float> e(x.size()), y(x.size());
    for (std::size_t i = 0; i + 256 <= x.size(); i += 256) f.Process(&x[i], &d[i], &e[i], &y[i], 256);
    *eOut = e;
    // Tap 255 - 40 weights the sample 40 before the newest.
    return f.m_pCoef[255 - 40];
  };
  std::vector<float> eFast, eSlow;
  const float tapFast = run(0.1f, &eFast);
  run(5.0f, &eSlow);
  EXPECT_NEAR(tapFast, 0.6f, 0.01f);
  // Last second: the echo is cancelled by more than 40 dB.
  const std::size_t last = 2 * fs;
  const double erle = 10 * std::log10(Energy(&d[last], fs) / Energy(&eFast[last], fs));
  EXPECT_GT(erle, 40.0);
  // A large error weight adapts more slowly: more error left in the first 100 ms.
  EXPECT_GT(Energy(eSlow.data(), 1600), 1.5 * Energy(eFast.data(), 1600));
}

TEST(TdBNlmsVStepBase, ZeroWeightsFreezeTheTapsAndHistoryRunsOn) {
  const int n = 256;
  const std::vector<float> x = WhiteNoise(4 * n, 0.3f, 5);
  const std::vector<float> d = WhiteNoise(4 * n, 0.3f, 6);
  CTdBNlmsVStepBase f(16000, 16.0f, 16.0f, 1.0f);
  std::vector<float> e(n), y(n);
  // Zero taps, nothing adapts: e = d exactly, whatever the reference.
  f.SetStepWeight(0.0f);
  f.Process(x.data(), d.data(), e.data(), y.data(), n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(y[i], 0.0f);
    ASSERT_EQ(e[i], d[i]);
  }
  // A single tap 3 samples back: the output is x delayed by 3 across the block edge,
  // so the history of the skipped block was kept.
  const float c[4] = {0.5f, 0.0f, 0.0f, 0.0f};  // c[n-1-k] -> tap k: tap 252 = 0.5 (oldest of the four)
  f.SetCoefs(c, 4);
  EXPECT_EQ(f.m_pCoef[0], 0.0f);
  EXPECT_EQ(f.m_pCoef[3], 0.5f);
  for (int k = 0; k < 256; ++k) f.m_pCoef[k] = 0.0f;
  f.m_pCoef[252] = 0.5f;
  f.Process(&x[n], &d[n], e.data(), y.data(), n);
  for (int i = 0; i < n; ++i) {
    ASSERT_FLOAT_EQ(y[i], 0.5f * x[n + i - 3]) << i;
    ASSERT_FLOAT_EQ(e[i], d[n + i] - y[i]);
  }
  EXPECT_EQ(f.m_pCoef[252], 0.5f);
  EXPECT_EQ(f.m_nAdaptCount, 0);
  // Reset(0) keeps the taps, Reset(1) clears them; both restore the weights.
  f.Reset(0);
  EXPECT_EQ(f.m_pCoef[252], 0.5f);
  EXPECT_EQ(f.m_pStepWeight[0], 1.0f);
  f.Reset(1);
  EXPECT_EQ(f.m_pCoef[252], 0.0f);
}

TEST(TdBNlmsVStepBase, AdaptsOnTheIntervalFromEachBlockStart) {
  CCountingNlms f(16000, 16.0f, 16.0f, 1.0f);
  const std::vector<float> x = WhiteNoise(300, 0.3f, 9);
  std::vector<float> e(300), y(300);
  f.Process(x.data(), x.data(), e.data(), y.data(), 7);
  f.Process(x.data() + 7, x.data() + 7, e.data(), y.data(), 5);
  const std::vector<INT32> expected = {0, 2, 4, 6, 0, 2, 4};
  EXPECT_EQ(f.m_vAdaptAt, expected);
  EXPECT_EQ(f.m_nAdaptCount, 7);
  EXPECT_EQ(f.m_nSamples, 12);
  EXPECT_EQ(f.m_nBlocks, 2);
  // Weights gate single samples: only index 4 adapts.
  f.m_vAdaptAt.clear();
  f.SetStep(0.001f, 0.1f, 1);
  f.SetStepWeight(0.0f);
  f.m_pStepWeight[4] = 1.0f;
  f.Process(x.data(), x.data(), e.data(), y.data(), 8);
  EXPECT_EQ(f.m_vAdaptAt, std::vector<INT32>{4});
}

TEST(TdBNlmsVStepBase, OverlongBlocksAndOverflowAreContained) {
  CTdBNlmsVStepBase f(16000, 16.0f, 16.0f, 1.0f);
  std::vector<float> x(300, 0.1f), d(300, 0.2f), e(300), y(300);
  f.Process(x.data(), d.data(), e.data(), y.data(), 300);  // refused: d passes
  EXPECT_EQ(e[299], 0.2f);
  EXPECT_EQ(y[299], 0.0f);
  EXPECT_EQ(f.m_nSampleCount, 0);
  // A huge reference overflows the powers: they restart at the floor, output stays finite.
  std::vector<float> big(256, 3e19f);
  f.Process(big.data(), d.data(), e.data(), y.data(), 256);
  EXPECT_TRUE(std::isfinite(f.m_fPowX));
  f.Process(x.data(), d.data(), e.data(), y.data(), 256);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(e[i]) && std::isfinite(y[i]));
}

namespace {

// Overrides the hooks with nothing: runs the per-sample loop that calls them.
class CHookedNlms : public CTdBNlmsVStepBase {
 public:
  using CTdBNlmsVStepBase::CTdBNlmsVStepBase;
  void OnAdapt() override {}
};

}  // namespace

// The canceller without hooks runs whole blocks: skipped filters, fused adaptation and
// output, history rewinds and a non-finite burst give bit for bit what the per-sample
// loop gives, for the sizes and step settings the cancellers use.
TEST(TdBNlmsVStepBase, BlockPathMatchesThePerSampleLoop) {
  struct Case {
    UINT32 fs;
    float tailMs;
    INT32 interval;
    INT32 recompute;
  };
  const Case cases[] = {{16000, 2.0f, 1, 0}, {16000, 8.0f, 1, 0}, {16000, 16.0f, 2, 0},
                        {8000, 40.0f, 3, 0}, {16000, 8.0f, 1, 1}, {16000, 64.0f, 1, 0}};
  for (const Case& c : cases) {
    CTdBNlmsVStepBase fast(c.fs, c.tailMs, 16.0f, 1.0f);
    CHookedNlms ref(c.fs, c.tailMs, 16.0f, 1.0f);
    ASSERT_TRUE(fast.m_bValid && ref.m_bValid);
    for (CTdBNlmsVStepBase* f : {static_cast<CTdBNlmsVStepBase*>(&fast), static_cast<CTdBNlmsVStepBase*>(&ref)}) {
      f->SetStep(0.002f, 5.0f, c.interval);
      f->m_bRecompute = c.recompute;
    }
    const INT32 n = fast.m_nDataLen;
    const std::vector<float> x = WhiteNoise(40 * static_cast<std::size_t>(n), 0.2f, 21);
    std::vector<float> d = Path(x, 7);
    const std::vector<float> talk = WhiteNoise(d.size(), 0.02f, 22);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] += talk[i];
    std::vector<float> x2 = x;
    // Non-finite input in an adapting block and in two frozen ones.
    x2[25 * static_cast<std::size_t>(n) + 3] = std::numeric_limits<float>::infinity();
    x2[10 * static_cast<std::size_t>(n) + 5] = std::numeric_limits<float>::infinity();
    x2[17 * static_cast<std::size_t>(n) + 2] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> e1(n), y1(n), e2(n), y2(n);
    for (int blk = 0; blk < 40; ++blk) {
      // Silent blocks, frozen blocks, single-sample weights and odd lengths in turn.
      const float w = blk == 0 || blk == 30 || blk % 7 == 3 ? 0.0f : 1.0f;
      const INT32 len = blk % 5 == 4 ? n - 3 : n;
      for (CTdBNlmsVStepBase* f : {static_cast<CTdBNlmsVStepBase*>(&fast), static_cast<CTdBNlmsVStepBase*>(&ref)}) {
        f->SetStepWeight(w);
        if (blk % 11 == 5) f->m_pStepWeight[len - 1] = 1.0f;
        if (blk == 30) f->Reset(1);
      }
      const std::size_t at = static_cast<std::size_t>(blk) * n;
      const float* xs = blk < 2 ? talk.data() + at : x2.data() + at;  // taps zero at first
      std::vector<float> zeros(n, 0.0f);
      const float* ds = blk < 2 ? zeros.data() : d.data() + at;
      fast.Process(xs, ds, e1.data(), y1.data(), len);
      ref.Process(xs, ds, e2.data(), y2.data(), len);
      for (INT32 i = 0; i < len; ++i) {
        ASSERT_EQ(std::memcmp(&y1[i], &y2[i], sizeof(float)), 0) << c.tailMs << " blk " << blk << " i " << i;
        ASSERT_EQ(std::memcmp(&e1[i], &e2[i], sizeof(float)), 0) << c.tailMs << " blk " << blk << " i " << i;
      }
      ASSERT_EQ(fast.m_fPowX, ref.m_fPowX);
      ASSERT_EQ(fast.m_fPowE, ref.m_fPowE);
      ASSERT_EQ(fast.m_nAdaptCount, ref.m_nAdaptCount);
      ASSERT_EQ(fast.m_nSampleCount, ref.m_nSampleCount);
      ASSERT_EQ(std::memcmp(fast.m_pCoef, ref.m_pCoef, sizeof(float) * fast.m_nTap), 0) << blk;
    }
    // The filter did adapt on this path.
    EXPECT_GT(fast.m_nAdaptCount, 0);
  }
}
