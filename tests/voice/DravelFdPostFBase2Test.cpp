// The speech enhancer's spectral estimator: its layout at the reached rates,
// clarity mode on silence, centred and side content, noise mode on stationary
// noise with and without a tone at 8, 16 and 48 kHz, the floors, and a reset
// that keeps the noise tracker running.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VoiceTestSignals.h"
#include "foundation/ComplexFFTMan.h"
#include "voice/DravelFdPostFBase2.h"

namespace {

using DSP_OSTREL::CDravelFdPostFBase2;

// Power spectra (FftForward, sqrt-Hann window) of consecutive half-overlapped
// frames of x, one per call.
class Framer {
 public:
  // The window is sin(pi (i + 0.5) / N), whose squares at half overlap add up to one. FftPrepare
  // runs here so that every later FftForward of this length finds its set-up done.
  Framer(INT32 fftLen) : m_n(fftLen), m_re(fftLen), m_im(fftLen), m_pow(fftLen / 2 + 1), m_win(fftLen) {
    FftPrepare(fftLen);
    for (INT32 i = 0; i < fftLen; ++i) m_win[i] = static_cast<float>(std::sin(3.14159265358979 * (i + 0.5) / fftLen));
  }
  // Returns a pointer to the member buffer, which the next call overwrites, so two spectra needed
  // at the same time take two Framer objects. Samples past the end of x count as zero. A real
  // input has a symmetric spectrum, so N / 2 + 1 powers describe it.
  const float* Frame(const std::vector<float>& x, std::size_t hop) {
    const std::size_t at = hop * static_cast<std::size_t>(m_n / 2);
    for (INT32 i = 0; i < m_n; ++i) m_re[i] = at + i < x.size() ? x[at + i] * m_win[i] : 0.0f;
    FftForward(m_re.data(), m_im.data(), m_n);
    for (std::size_t k = 0; k < m_pow.size(); ++k) m_pow[k] = m_re[k] * m_re[k] + m_im[k] * m_im[k];
    return m_pow.data();
  }

 private:
  INT32 m_n;
  std::vector<float> m_re, m_im, m_pow, m_win;
};

// Plain average of the linear gains over the half-open range [from, to); the range must not be
// empty, since its length is the divisor.
float MeanGain(const CDravelFdPostFBase2& e, INT32 from, INT32 to) {
  double s = 0;
  for (INT32 k = from; k < to; ++k) s += e.m_pBinGain[k];
  return static_cast<float>(s / (to - from));
}

TEST(DravelFdPostFBase2, LayoutAtTheEnhancerRates) {
  struct Row {
    INT32 rate, bin500, bin1k, bin3k4, noiseK, subWin;
  };
  // The bin columns are frequency * 1024 / rate, rounded to nearest. At 48 kHz a bin is 46.875 Hz
  // wide: 500 Hz is 10.67, so 11, and 3400 Hz is 72.53, so 73. noiseK follows the same rule for 8
  // kHz: 170.67 gives 171, and at 44.1 kHz 185.76 gives 186.
  for (Row r : {Row{48000, 11, 21, 73, 171, 36}, Row{44100, 12, 23, 79, 186, 33}}) {
    CDravelFdPostFBase2 noise(0, 1024, r.rate, 256, 1.0f);
    COstrelDes clarity(1024, r.rate, 256, 1.0f);
    ASSERT_TRUE(noise.m_bValid && clarity.m_bValid) << r.rate;
    EXPECT_EQ(noise.m_nBinNum, 513);
    EXPECT_EQ(noise.m_nBandNum, r.noiseK) << r.rate;
    EXPECT_EQ(clarity.m_nBandNum, r.bin3k4) << r.rate;
    EXPECT_EQ(clarity.m_nBin500, r.bin500) << r.rate;
    EXPECT_EQ(noise.m_nBin1k, r.bin1k) << r.rate;
    EXPECT_EQ(noise.m_pNoiseEst->m_nSubWinLen, r.subWin) << r.rate;
    EXPECT_EQ(noise.m_pNoiseEst->m_nStartBand, 2);
    EXPECT_EQ(noise.m_pBqt, nullptr);
  }
  // Bands at 8 and 16 kHz; the narrow table refuses 32 kHz.
  CDravelFdPostFBase2 n8(0, 256, 8000, 128, 1.0f), n16(0, 512, 16000, 256, 1.0f);
  // Here there are fewer bands than bins: 65 for the 129 bins of a 256-point frame, 81 for the 257
  // bins of a 512-point one.
  ASSERT_TRUE(n8.m_bValid && n16.m_bValid);
  EXPECT_EQ(n8.m_nBandNum, 65);
  EXPECT_EQ(n16.m_nBandNum, 81);
  EXPECT_FALSE(CPellamBQT2(32000, 1024).m_bValid);
  EXPECT_TRUE(CPellamBQT(32000, 1024).m_bValid);
}

TEST(DravelFdPostFBase2, ClarityKeepsCentredBinsAndDropsSidesAndSilence) {
  for (INT32 rate : {8000, 16000, 48000}) {
    // 32 ms frames at the low rates (256 and 512 samples), 1024 samples at 48 kHz.
    const INT32 F = rate == 48000 ? 1024 : rate / 1000 * 32;
    const std::size_t n = static_cast<std::size_t>(rate) * 2;
    const std::vector<float> speechLike = nvvoicetest::WhiteNoise(n, 0.1f, 7);
    const std::vector<float> weak = nvvoicetest::WhiteNoise(n, 0.01f, 8);
    const std::vector<float> zero(n, 0.0f);
    Framer mid(F), side(F);
    struct Case {
      const std::vector<float>* m;
      const std::vector<float>* s;
      float lo, hi;
    };
    // Mid only, mid 20 dB over side: kept; side only, equal: floor; silence: floor.
    const Case cases[] = {{&speechLike, &zero, 0.9f, 1.0f},
                          {&speechLike, &weak, 0.85f, 1.0f},
                          {&zero, &speechLike, 0.1f, 0.1001f},
                          {&speechLike, &speechLike, 0.1f, 0.12f},
                          {&zero, &zero, 0.1f, 0.1001f}};
    for (const Case& c : cases) {
      // A new estimator for each case, so no smoothed state carries over from the signals before
      // it.
      COstrelDes e(F, rate, F / 2, 1.0f);
      e.SetGainFloor(0.1f);
      ASSERT_TRUE(e.m_bValid);
      for (std::size_t h = 0; h < 100; ++h) e.Process(mid.Frame(*c.m, h), side.Frame(*c.s, h), 0);
      const float g = MeanGain(e, e.m_nBin500, e.m_nBandNum);
      EXPECT_GE(g, c.lo) << rate;
      EXPECT_LE(g, c.hi) << rate;
      // These bins must sit at the floor even when the mid signal is kept, because the estimate
      // ends at m_nBandNum; the two lowest bins are held there as well.
      for (INT32 k = e.m_nBandNum; k < e.m_nBinNum; ++k) ASSERT_FLOAT_EQ(e.m_pBinGain[k], 0.1f) << "above 3.4 kHz";
      for (INT32 k = 0; k < 2; ++k) ASSERT_FLOAT_EQ(e.m_pBinGain[k], 0.1f);
    }
  }
}

TEST(DravelFdPostFBase2, NoiseModeSuppressesStationaryNoiseAndKeepsATone) {
  for (INT32 rate : {8000, 16000, 48000}) {
    const INT32 F = rate == 48000 ? 1024 : rate / 1000 * 32;
    const INT32 hop = rate == 48000 ? 256 : F / 2;
    const std::size_t n = static_cast<std::size_t>(rate) * 4;
    const std::vector<float> noise = nvvoicetest::WhiteNoise(n, 0.05f, 3);
    // A tone for the first quarter of every second: no stationary noise.
    std::vector<float> toneInNoise = nvvoicetest::Tone(n, 1500.0f, static_cast<float>(rate), 0.5f);
    // At 8 kHz the tone fills samples 0 to 1999 of every 8000, while the noise runs throughout, so
    // the tracker gets 0.75 s stretches of noise alone.
    for (std::size_t i = 0; i < n; ++i)
      toneInNoise[i] = (i % static_cast<std::size_t>(rate) < static_cast<std::size_t>(rate / 4) ? toneInNoise[i] : 0.0f) +
                       noise[i];
    // The tone falls exactly on a bin at each rate: 48 at 8 and 16 kHz, 32 at 48 kHz. Its power
    // therefore peaks in the one bin that is checked.
    const INT32 toneBin = static_cast<INT32>(1500.0f * F / rate + 0.5f);
    for (bool withTone : {false, true}) {
      CDravelFdPostFBase2 e(0, F, rate, hop, 1.0f);
      ASSERT_TRUE(e.m_bValid);
      e.SetGainFloor(0.05f);
      Framer fr(F);
      // Up to 3.2 s: inside the tone's last quarter second.
      const std::size_t frames = static_cast<std::size_t>(rate) * 16 / 5 / static_cast<std::size_t>(F / 2);
      // Only the gains of the last frame are checked. At 8 kHz there are 25600 / 128 = 200 frames,
      // and the last starts at sample 25472, or 3.184 s, while the tone is on.
      for (std::size_t h = 0; h < frames; ++h) e.Process(fr.Frame(withTone ? toneInNoise : noise, h), nullptr, 0);
      // Without a band table the bins from m_nBandNum up hold a gain of 1; counting them would
      // hide the suppression in the mean.
      const INT32 top = e.m_pBqt ? e.m_nBinNum : e.m_nBandNum;
      if (withTone) {
        EXPECT_GT(e.m_pBinGain[toneBin], 0.8f) << rate;
      } else {
        EXPECT_LT(MeanGain(e, 2, top), 0.15f) << rate;
      }
      if (!e.m_pBqt) {
        for (INT32 k = e.m_nBandNum; k < e.m_nBinNum; ++k) ASSERT_EQ(e.m_pBinGain[k], 1.0f) << "8 kHz and up pass";
      }
    }
  }
}

TEST(DravelFdPostFBase2, FloorsAndAResetThatKeepsTheNoiseTracker) {
  CDravelFdPostFBase2 e(0, 1024, 48000, 256, 1.0f);
  // The request lies under the lowest floor accepted, 0.01. The new floor must reach the gains and
  // both floor arrays at once, before any frame is processed, including bin 400, which lies above
  // the 171 bands.
  e.SetGainFloor(0.001f);
  EXPECT_FLOAT_EQ(e.m_fGainFloor, 0.01f);
  EXPECT_FLOAT_EQ(e.m_pBinGain[0], 0.01f);
  EXPECT_FLOAT_EQ(e.m_pBandFloor[100], 0.01f);
  EXPECT_FLOAT_EQ(e.m_pBinFloor[400], 0.01f);

  const std::vector<float> noise = nvvoicetest::WhiteNoise(48000, 0.05f, 5);
  Framer fr(1024);
  for (std::size_t h = 0; h < 60; ++h) e.Process(fr.Frame(noise, h), nullptr, 0);
  // A copy is needed, since m_pNoise points at the tracker's live array and comparing that with
  // itself would prove nothing.
  const std::vector<float> before(e.m_pNoiseEst->m_pNoise, e.m_pNoiseEst->m_pNoise + e.m_nBandNum);
  e.Reset();
  EXPECT_EQ(std::vector<float>(e.m_pNoiseEst->m_pNoise, e.m_pNoiseEst->m_pNoise + e.m_nBandNum), before);
  EXPECT_EQ(e.m_pNoiseEst->m_bStarted, 1);
  // The estimator's own state does restart: absence probability back to one, its noise power to
  // zero.
  EXPECT_EQ(e.m_pAbsenceProb[10], 1.0f);
  EXPECT_EQ(e.m_pNoisePow[10], 0.0f);

  // Clarity thresholds: one value for every bin, no clamps.
  COstrelDes d(1024, 48000, 256, 1.0f);
  EXPECT_EQ(d.m_pRatioLo[5], 3.0f);
  EXPECT_EQ(d.m_pRatioHi[d.m_nBandNum - 1], 7.0f);
  const float lo = 0.05f, hi = 0.06f;
  d.SetRatioThresholds(&lo, &hi);
  EXPECT_EQ(d.m_pRatioLo[20], 0.05f);
  EXPECT_EQ(d.m_pRatioHi[20], 0.06f);
}

}  // namespace
