#include "voice/DravelTdiPostF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "VoiceTestSignals.h"

namespace {

using nvvoicetest::Energy;
using nvvoicetest::WhiteNoise;

// A post filter whose gains are all 1: the interface alone.
class CUnitGainPostF : public CDravelFdPostFBase {
 public:
  CUnitGainPostF(INT32 fftLen, UINT32 fs) : CDravelFdPostFBase(2, fftLen, fs, 16.0f, 1.0f) {}
  // Ignores all three spectra, so the result cannot depend on the reference signal.
  void Process(const float*, const float*, const float*) override {
    for (INT32 k = 0; k < m_nBinNum; ++k) m_pBinGain[k] = 1.0f;
  }
};

class DravelTdiPostFRate : public ::testing::TestWithParam<UINT32> {};

TEST_P(DravelTdiPostFRate, UnitGainsGiveTheInputOneOverlapLater) {
  const UINT32 fs = GetParam();
  CDravelTdiPostF td(2, fs, 16.0f, 1.0f);
  ASSERT_EQ(td.m_bValid, 1);
  // Frames of 32 ms are 256, 512 and 1024 samples at the three rates; with 16 ms hops the overlap
  // is half a frame.
  EXPECT_EQ(td.m_nFrmLen, static_cast<INT32>(fs * 32 / 1000));
  EXPECT_EQ(td.m_nOverlapLen, td.m_nHopLen);
  auto unit = std::make_unique<CUnitGainPostF>(td.m_nFrmLen, fs);
  ASSERT_EQ(unit->m_bValid, 1);
  td.m_pPostF = unit.get();
  // The owner takes its post filter back before either object goes.
  struct Detach {
    CDravelTdiPostF& t;
    // Locals are destroyed in reverse order, so this runs before unit and td go, also when a
    // failed ASSERT leaves the test early.
    ~Detach() { t.m_pPostF = nullptr; }
  } detach{td};

  const INT32 hop = td.m_nHopLen, ov = td.m_nOverlapLen;
  const int hops = 20;
  const std::vector<float> x = WhiteNoise(static_cast<std::size_t>(hop) * hops, 0.3f, fs);
  const std::vector<float> ref = WhiteNoise(x.size(), 0.3f, fs + 1);
  std::vector<float> y(x.size());
  for (int h = 0; h < hops; ++h) td.ProcessTd(y.data() + h * hop, x.data() + h * hop, ref.data() + h * hop);
  for (INT32 i = 0; i < ov; ++i) ASSERT_NEAR(y[i], 0.0f, 1e-6f);  // zero history and tail
  for (std::size_t i = ov; i < y.size(); ++i) ASSERT_NEAR(y[i], x[i - ov], 2e-6f) << "sample " << i;

  // In place, after Reset: the same again.
  td.Reset();
  std::vector<float> io = x;
  // The output overwrites the input here, so the check below compares with x, which stays
  // untouched.
  for (int h = 0; h < hops; ++h) td.ProcessTd(io.data() + h * hop, io.data() + h * hop, ref.data() + h * hop);
  for (std::size_t i = ov; i < io.size(); ++i) ASSERT_NEAR(io[i], x[i - ov], 2e-6f);
}

INSTANTIATE_TEST_SUITE_P(Rates, DravelTdiPostFRate, ::testing::Values(8000u, 16000u, 32000u));

TEST(DravelTdiPostF, ModeZeroCopiesTheHop) {
  CDravelTdiPostF td(0, 16000, 16.0f, 1.0f);
  ASSERT_EQ(td.m_bValid, 1);
  EXPECT_EQ(td.m_pPostF, nullptr);
  const std::vector<float> x = WhiteNoise(256, 0.5f);
  std::vector<float> y(256);
  td.ProcessTd(y.data(), x.data(), nullptr);
  // Exact equality: this mode adds neither rounding nor the overlap delay.
  EXPECT_EQ(y, x);
}

TEST(DravelTdiPostF, NrLevelSetsTheFloorOfItsPostFilter) {
  CDravelTdiPostF td(1, 16000, 16.0f, 1.0f);
  ASSERT_NE(td.m_pPostF, nullptr);
  td.SetNrLevel(3.0f);
  // 10^(-3/10) = 0.501. At 20 the same formula would give 0.01, but the floor expected below is
  // 0.1.
  EXPECT_NEAR(td.m_fGainFloor, 0.501f, 1e-3f);
  EXPECT_EQ(td.m_pPostF->m_fGainFloor, td.m_fGainFloor);
  td.SetNrLevel(20.0f);
  EXPECT_NEAR(td.m_fGainFloor, 0.1f, 1e-6f);
}

// The own single-input filter: stationary noise leaves 20 dB down (the floor
// of 0.1), read speech in faint noise passes within 2 dB.
TEST(DravelTdiPostF, SuppressesNoiseAndKeepsSpeech) {
  const std::vector<float> speech = nvvoicetest::Speech16k();
  ASSERT_GT(speech.size(), 16000u) << "pocketsphinx-testdata speech is missing";
  const INT32 hop = 256;
  {
    CDravelTdiPostF td(1, 16000, 16.0f, 1.0f);
    const std::vector<float> n = WhiteNoise(16000 * 4, 0.05f, 77);
    std::vector<float> y(n.size());
    for (std::size_t h = 0; h + hop <= n.size(); h += hop) td.ProcessTd(y.data() + h, n.data() + h, nullptr);
    const std::size_t from = 16000 * 2;
    const double db = 10.0 * std::log10(Energy(y.data() + from, n.size() - from) / Energy(n.data() + from, n.size() - from));
    EXPECT_LT(db, -17.0);  // 20 dB down, a few bins above the floor now and then
    EXPECT_GT(db, -21.0);
  }
  {
    CDravelTdiPostF td(1, 16000, 16.0f, 1.0f);
    const std::size_t lead = 16000;  // one second of noise first, so the estimate settles
    std::vector<float> x = WhiteNoise(lead + speech.size(), 0.0005f, 78);
    for (std::size_t i = 0; i < speech.size(); ++i) x[lead + i] += speech[i];
    std::vector<float> y(x.size());
    for (std::size_t h = 0; h + hop <= x.size(); h += hop) td.ProcessTd(y.data() + h, x.data() + h, nullptr);
    // Whole hops less one, so that the output range, which starts a hop later, still ends inside
    // y: 40000 speech samples give 156 * 256 - 256 = 39680.
    const std::size_t len = (x.size() - lead) / hop * hop - hop;
    const double db = 10.0 * std::log10(Energy(y.data() + lead + hop, len) / Energy(x.data() + lead, len));
    EXPECT_GT(db, -2.0);
    EXPECT_LT(db, 0.5);
  }
}

TEST(DravelTdiPostF, OtherRatesAreRefused) {
  CDravelTdiPostF td(1, 48000, 16.0f, 1.0f);
  EXPECT_EQ(td.m_bValid, 0);
  CDravelTdiPostF shortHop(1, 16000, 10.0f, 1.0f);  // overlap longer than the hop
  EXPECT_EQ(shortHop.m_bValid, 0);
}

}  // namespace
