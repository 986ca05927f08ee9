#include "voice/CnrProcessFrmWork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "VoiceTestSignals.h"

namespace {

using nvvoicetest::WhiteNoise;

// Output block = channel 0 (optionally plus channel 1 and 2), recording the
// arguments of each call.
class CEchoFrame : public CCnrProcessFrmWork {
 public:
  using CCnrProcessFrmWork::CCnrProcessFrmWork;
  void ProcessFrame(float* out, float* ch0, float* ch1, float* ch2) override {
    ++m_nFrames;
    m_pLastArgs[0] = out;
    m_pLastArgs[1] = ch0;
    m_pLastArgs[2] = ch1;
    m_pLastArgs[3] = ch2;
    for (INT32 i = 0; i < m_nDataLen; ++i) {
      float v = ch0[i];
      if (m_bMix && m_nCh > 1) v += ch1[i];
      if (m_bMix && m_nCh > 2) v += ch2[i];
      out[i] = v;
    }
    m_fLastPeak = 0.0f;
    for (INT32 i = 0; i < m_nDataLen; ++i) m_fLastPeak = std::fmax(m_fLastPeak, std::fabs(ch0[i]));
  }
  int m_nFrames = 0;
  bool m_bMix = false;
  float* m_pLastArgs[4] = {};
  float m_fLastPeak = 0.0f;
};

// The DC filter as its transfer function a (1 - z^-1)^2 / (1 - 2a z^-1 + b z^-2),
// in double precision.
std::vector<float> PreFiltered(const std::vector<float>& x, double a, double b) {
  std::vector<float> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = a * (x[i] - 2 * x1 + x2) + 2 * a * y1 - b * y2;
    x2 = x1;
    x1 = x[i];
    y2 = y1;
    y1 = v;
    y[i] = static_cast<float>(v);
  }
  return y;
}

struct Shape {
  UINT32 fs;
  INT32 ch;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.fs << " Hz, " << s.ch << " ch"; }

class CnrProcessFrmWorkShape : public ::testing::TestWithParam<Shape> {};

// Uneven calls (1, 13, 441, ...) give the signal the block-at-a-time run
// gives, one block later, with every channel reaching ProcessFrame.
TEST_P(CnrProcessFrmWorkShape, OneBlockLatencyWhateverTheCallLengths) {
  const Shape s = GetParam();
  CEchoFrame fw(s.fs, s.ch, 0, 32.0f, 16.0f, 1.0f);
  ASSERT_EQ(fw.m_bValid, 1);
  fw.m_bMix = true;
  fw.m_bPreFilter = 0;
  const INT32 D = fw.m_nDataLen;
  EXPECT_EQ(D, static_cast<INT32>(s.fs * 16 / 1000));
  EXPECT_EQ(fw.m_nFrmLen, 2 * D);
  EXPECT_EQ(fw.m_nBinNum, D + 1);
  const std::size_t total = static_cast<std::size_t>(D) * 12 + 5;
  std::vector<std::vector<float>> x;
  for (INT32 c = 0; c < 3; ++c) x.push_back(WhiteNoise(total, 0.1f, 100 + c));
  std::vector<float> y(total, -9.0f);
  const INT32 calls[] = {1, 13, 441, 813, 100, 7, 1, 4096};
  std::size_t pos = 0;
  INT32 blocks = 0;
  for (int k = 0; pos < total; ++k) {
    const INT32 n = std::min<INT32>(calls[k % 8], static_cast<INT32>(total - pos));
    blocks += fw.Process(n, y.data() + pos, x[0].data() + pos, s.ch > 1 ? x[1].data() + pos : nullptr,
                         s.ch > 2 ? x[2].data() + pos : nullptr);
    pos += n;
  }
  EXPECT_EQ(blocks, 12);
  EXPECT_EQ(fw.m_nFrames, 12);
  EXPECT_EQ(fw.m_nRemain, 5);
  for (INT32 i = 0; i < D; ++i) ASSERT_EQ(y[i], 0.0f);
  for (std::size_t i = D; i < total; ++i) {
    float v = x[0][i - D];
    if (s.ch > 1) v += x[1][i - D];
    if (s.ch > 2) v += x[2][i - D];
    ASSERT_EQ(y[i], v) << "sample " << i;
  }
}

// With the pre-filter on and a post filter of unit gains run by the app, the
// output is the pre-filtered input one block plus one overlap later.
TEST_P(CnrProcessFrmWorkShape, PreFilterAndOverlapAddReconstruct) {
  const Shape s = GetParam();
  struct CUnit : CDravelFdPostFBase {
    CUnit(INT32 fft, UINT32 fs) : CDravelFdPostFBase(2, fft, fs, 16.0f, 1.0f) {}
    void Process(const float*, const float*, const float*) override {
      for (INT32 k = 0; k < m_nBinNum; ++k) m_pBinGain[k] = 1.0f;
    }
  };
  struct CApp : CCnrProcessFrmWork {
    using CCnrProcessFrmWork::CCnrProcessFrmWork;
    void ProcessFrame(float* out, float* ch0, float* ch1, float*) override {
      m_pTdiPostF->ProcessTd(out, ch0, m_nCh > 1 ? ch1 : ch0);
    }
  };
  CApp fw(s.fs, s.ch, 2, 32.0f, 16.0f, 1.0f);
  ASSERT_EQ(fw.m_bValid, 1);
  auto unit = std::make_unique<CUnit>(fw.m_nFrmLen, s.fs);
  fw.m_pTdiPostF->m_pPostF = unit.get();
  struct Detach {
    CDravelTdiPostF* t;
    ~Detach() { t->m_pPostF = nullptr; }
  } detach{fw.m_pTdiPostF};

  const INT32 D = fw.m_nDataLen, lat = D + fw.m_pTdiPostF->m_nOverlapLen;
  const std::size_t total = static_cast<std::size_t>(D) * 10;
  const std::vector<float> x = WhiteNoise(total, 0.2f, s.fs), x1 = WhiteNoise(total, 0.2f, 5);
  std::vector<float> y(total);
  for (std::size_t pos = 0; pos < total; pos += 100) {
    const INT32 n = static_cast<INT32>(std::min<std::size_t>(100, total - pos));
    fw.Process(n, y.data() + pos, x.data() + pos, x1.data() + pos, x1.data() + pos);
  }
  const std::vector<float> ref = PreFiltered(x, fw.m_fPreA, fw.m_fPreB);
  // Float states against the double reference: at 32 kHz one pole sits within
  // 1e-5 of z = 1 (cancelled by a zero), so rounding there drifts slowly.
  const float tol = s.fs == 32000 ? 5e-4f : 2e-5f;
  for (std::size_t i = lat; i < total; ++i) ASSERT_NEAR(y[i], ref[i - lat], tol) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, CnrProcessFrmWorkShape,
                         ::testing::Values(Shape{8000, 1}, Shape{16000, 2}, Shape{32000, 3}, Shape{16000, 3},
                                           Shape{8000, 2}, Shape{32000, 1}));

TEST(CnrProcessFrmWork, BlockCountsOfShortAndLongCalls) {
  CEchoFrame fw(16000, 1, 0, 32.0f, 16.0f, 1.0f);
  ASSERT_EQ(fw.m_nDataLen, 256);
  std::vector<float> x(1000, 0.1f), y(1000);
  const INT32 expect[] = {0, 0, 1, 0, 0, 1, 0, 1};
  for (INT32 e : expect) EXPECT_EQ(fw.Process(100, y.data(), x.data(), nullptr, nullptr), e);
  fw.Reset();
  EXPECT_EQ(fw.Process(256, y.data(), x.data(), nullptr, nullptr), 1);
  for (INT32 i = 0; i < 256; ++i) ASSERT_EQ(y[i], 0.0f);  // the first block out is silence
  fw.Reset();
  std::vector<float> big(3 * 256 + 10, 0.1f), bigOut(big.size());
  EXPECT_EQ(fw.Process(static_cast<INT32>(big.size()), bigOut.data(), big.data(), nullptr, nullptr), 3);
  EXPECT_EQ(fw.m_nRemain, 10);
  EXPECT_EQ(fw.m_nFilled, 10);
  EXPECT_EQ(fw.Process(0, y.data(), x.data(), nullptr, nullptr), 0);
  EXPECT_EQ(fw.m_nRemain, 10);
}

TEST(CnrProcessFrmWork, InPlaceEqualsOutOfPlace) {
  CEchoFrame a(16000, 2, 0, 32.0f, 16.0f, 1.0f), b(16000, 2, 0, 32.0f, 16.0f, 1.0f);
  const std::vector<float> x = WhiteNoise(2000, 0.3f, 9), r = WhiteNoise(2000, 0.3f, 10);
  std::vector<float> y(2000), io = x;
  for (int pos = 0; pos < 2000; pos += 125) {
    a.Process(125, y.data() + pos, x.data() + pos, r.data() + pos, nullptr);
    b.Process(125, io.data() + pos, io.data() + pos, r.data() + pos, nullptr);
  }
  EXPECT_EQ(y, io);
}

TEST(CnrProcessFrmWork, PreFilterRemovesDc) {
  for (UINT32 fs : {8000u, 16000u, 32000u}) {
    CEchoFrame fw(fs, 1, 0, 32.0f, 16.0f, 1.0f);
    std::vector<float> dc(fs * 2, 0.5f), y(dc.size());
    fw.Process(static_cast<INT32>(dc.size()), y.data(), dc.data(), nullptr, nullptr);
    EXPECT_LT(fw.m_fLastPeak, 1e-3f) << fs;
  }
}

// After one loud or overflowing block the filter comes back to rest: one second
// of silence later nothing of the block is left (a pole on z = 1 kept an offset).
TEST(CnrProcessFrmWork, PreFilterForgetsOneBlockWithinASecond) {
  for (UINT32 fs : {8000u, 16000u, 32000u})
    for (float level : {1e5f, 1e10f, 3e38f}) {
      CEchoFrame fw(fs, 1, 0, 32.0f, 16.0f, 1.0f);
      std::vector<float> x(fs * 2, 0.0f), y(x.size());
      for (UINT32 i = 0; i < fs / 100; ++i) x[i] = i % 2 ? level : -level;
      for (UINT32 i = fs / 100; i < fs / 50; ++i) x[i] = level;
      const UINT32 after = fs + fs / 50, block = static_cast<UINT32>(fw.m_nDataLen);
      fw.Process(static_cast<INT32>(after), y.data(), x.data(), nullptr, nullptr);
      float peak = 0.0f;
      for (UINT32 pos = after; pos + block <= x.size(); pos += block) {
        fw.Process(static_cast<INT32>(block), y.data() + pos, x.data() + pos, nullptr, nullptr);
        peak = std::fmax(peak, fw.m_fLastPeak);
      }
      EXPECT_LT(peak, 1e-6f) << fs << " Hz, block of " << level;
    }
}

TEST(CnrProcessFrmWork, TwoChannelsHandTheOutputBlockAsTheLastArgument) {
  CEchoFrame fw(16000, 2, 0, 32.0f, 16.0f, 1.0f);
  std::vector<float> x(256, 0.0f), y(256);
  fw.Process(256, y.data(), x.data(), x.data(), nullptr);
  EXPECT_EQ(fw.m_pLastArgs[3], fw.m_pLastArgs[0]);
  EXPECT_EQ(fw.m_pLastArgs[0], fw.m_pBuf[2]);
}

TEST(CnrProcessFrmWork, SettersAndReset) {
  CEchoFrame fw(16000, 2, 1, 32.0f, 16.0f, 1.0f);
  ASSERT_EQ(fw.m_bValid, 1);
  ASSERT_NE(fw.m_pTdiPostF, nullptr);
  EXPECT_NEAR(fw.m_pTdiPostF->m_fGainFloor, 0.1f, 1e-6f);
  fw.SetNrLevel(-3.0f);  // |dB|, at least 6 dB
  EXPECT_NEAR(fw.m_pTdiPostF->m_pPostF->m_fGainFloor, 0.501f, 1e-3f);
  fw.SetNrLevel(-30.0f);
  EXPECT_NEAR(fw.m_pTdiPostF->m_pPostF->m_fGainFloor, 0.0316f, 1e-4f);
  fw.SetAgc(1, 0, 0.9f, -12.0f, 12.0f);
  EXPECT_EQ(fw.m_bAgc, 1);
  EXPECT_NEAR(fw.m_pAgc->m_pCore1->GetGain(), 3.981f, 1e-3f);
  fw.m_fNearEndWeight = 0.0f;
  fw.Reset();
  EXPECT_EQ(fw.m_bAgc, 0);
  EXPECT_EQ(fw.m_fNearEndWeight, 1.0f);
  EXPECT_EQ(fw.m_fAgcGain, 1.0f);
  EXPECT_EQ(fw.m_nReadPos, 256);
  // The gain stages run only when their owner asks.
  std::vector<float> frame(256, 0.01f);
  fw.ApplyAgc(frame.data());
  EXPECT_EQ(frame[0], 0.01f);
  fw.SetAgc(1, 1, 0.95f, -12.0f, 12.0f);
  fw.ApplyAgc(frame.data());
  EXPECT_NEAR(frame[0], 0.01f * 3.981f, 1e-5f);
  fw.UpdateAgcWeight(frame.data());
  EXPECT_NEAR(frame[0], 0.01f * 3.981f * 3.981f, 1e-4f);
}

// Refused set-ups leave an invalid object, and an invalid object passes the
// audio through untouched.
TEST(CnrProcessFrmWork, InvalidObjectsPassThrough) {
  struct Case {
    UINT32 fs;
    INT32 ch;
    float frm, data;
  } cases[] = {{44100, 1, 32, 16}, {16000, 4, 32, 16}, {16000, 0, 32, 16}, {16000, 1, 32, 10}};
  for (const Case& c : cases) {
    CEchoFrame fw(c.fs, c.ch, 1, c.frm, c.data, 1.0f);
    EXPECT_EQ(fw.m_bValid, 0);
    const std::vector<float> x = WhiteNoise(300, 0.3f, 4);
    std::vector<float> y(300, 0.0f), io = x;
    EXPECT_EQ(fw.Process(300, y.data(), x.data(), x.data(), x.data()), 0);
    EXPECT_EQ(y, x);
    fw.Process(300, io.data(), io.data(), nullptr, nullptr);
    EXPECT_EQ(io, x);
    EXPECT_EQ(fw.m_nFrames, 0);
    fw.Reset();
  }
  // A missing input the object needs: pass-through as well.
  CEchoFrame two(16000, 2, 0, 32.0f, 16.0f, 1.0f);
  const std::vector<float> x = WhiteNoise(300, 0.3f, 4);
  std::vector<float> y(300);
  EXPECT_EQ(two.Process(300, y.data(), x.data(), nullptr, nullptr), 0);
  EXPECT_EQ(y, x);
}

}  // namespace

// The pre-filter with two or three channels in vector lanes: the scalar loop's bits,
// including a tail shorter than the vector, and an overflowing channel that restarts
// from rest without touching the others.
TEST(CnrProcessFrmWork, VectorPreFilterMatchesTheScalarLoop) {
  const float a = 0.995f, b = 0.99f;
  for (INT32 ch : {2, 3}) {
    for (INT32 n : {1, 3, 128, 130, 256}) {
      std::vector<std::vector<float>> v(3), s(3);
      for (int c = 0; c < 3; ++c) v[c] = s[c] = WhiteNoise(static_cast<std::size_t>(n), 0.3f, 40 + c);
      if (n == 130) v[1][7] = s[1][7] = 3e38f;
      float* pv[3] = {v[0].data(), v[1].data(), v[2].data()};
      float* ps[3] = {s[0].data(), s[1].data(), s[2].data()};
      float stV[3][2] = {{0.1f, -0.2f}, {0.3f, 0.05f}, {-0.4f, 0.2f}};
      float stS[3][2];
      std::memcpy(stS, stV, sizeof(stV));
      for (int rep = 0; rep < 2; ++rep) {
        CCnrProcessFrmWork::PreFilterBlock(pv, stV, ch, n, a, b, true);
        CCnrProcessFrmWork::PreFilterBlock(ps, stS, ch, n, a, b, false);
      }
      // Same bits, or NaN on both sides (NaN payloads may differ).
      auto same = [](float p, float q) {
        return (std::isnan(p) && std::isnan(q)) || std::memcmp(&p, &q, sizeof(float)) == 0;
      };
      for (int c = 0; c < 3; ++c) {
        for (INT32 i = 0; i < n; ++i) ASSERT_TRUE(same(v[c][i], s[c][i])) << ch << " " << n << " " << c << " " << i;
        ASSERT_TRUE(same(stV[c][0], stS[c][0]) && same(stV[c][1], stS[c][1])) << ch << " " << n << " " << c;
      }
      EXPECT_TRUE(std::isfinite(stV[1][0]) && std::isfinite(stV[1][1]));
    }
  }
}
