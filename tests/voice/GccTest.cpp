#include "voice/Gcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VoiceTestSignals.h"
#include "foundation/ComplexFFTMan.h"

namespace {

using nvvoicetest::WhiteNoise;

// Spectra (FftForward's convention) of one frame of each microphone.
struct FramePair {
  std::vector<float> re1, im1, re2, im2;
};

FramePair Spectra(std::vector<float> a, std::vector<float> b) {
  const INT32 n = static_cast<INT32>(a.size());
  FramePair s{std::move(a), std::vector<float>(n), std::move(b), std::vector<float>(n)};
  FftForward(s.re1.data(), s.im1.data(), n);
  FftForward(s.re2.data(), s.im2.data(), n);
  return s;
}

// Microphone 2 is microphone 1 circularly delayed by d samples (d < 0: leading).
FramePair CircularPair(INT32 n, INT32 d, unsigned seed) {
  const std::vector<float> x = WhiteNoise(static_cast<std::size_t>(n), 0.3f, seed);
  std::vector<float> y(x.size());
  for (INT32 t = 0; t < n; ++t) y[static_cast<std::size_t>(((t + d) % n + n) % n)] = x[static_cast<std::size_t>(t)];
  return Spectra(x, y);
}

float Estimate(CGcc& gcc, const FramePair& s) {
  return gcc.ProcessSpectrum(s.re1.data(), s.im1.data(), s.re2.data(), s.im2.data());
}

TEST(Gcc, LengthsAndBandAtBothRates) {
  CGcc g16(16000, 1.0f), g8(8000, 1.0f);
  ASSERT_EQ(g16.m_bValid, 1);
  ASSERT_EQ(g8.m_bValid, 1);
  EXPECT_EQ(g16.m_nFrmLen, 512);
  EXPECT_EQ(g16.m_nHalfFrmLen, 256);
  EXPECT_EQ(g16.m_nBinNum, 257);
  EXPECT_EQ(g8.m_nFrmLen, 256);
  EXPECT_EQ(g8.m_nBinNum, 129);
  for (const CGcc* g : {&g16, &g8}) {
    EXPECT_EQ(g->m_nLowBin, 16);
    EXPECT_EQ(g->m_nHighBin, 96);
    EXPECT_FLOAT_EQ(g->m_fMagFloor, 1e-5f);
  }
  EXPECT_EQ(CGcc(44100, 1.0f).m_bValid, 0);
  EXPECT_EQ(CGcc(32000, 1.0f).m_bValid, 0);
}

TEST(Gcc, CircularDelaysAreFoundWithTheirSign) {
  for (INT32 fs : {8000, 16000}) {
    CGcc gcc(fs, 1.0f);
    const INT32 n = gcc.m_nFrmLen;
    for (INT32 d : {0, 3, -3, 1, -7, 20, -40}) {
      const float got = Estimate(gcc, CircularPair(n, d, 7u + static_cast<unsigned>(d + 50)));
      EXPECT_NEAR(got, static_cast<float>(d), 0.05f) << fs << " Hz, delay " << d;
      EXPECT_EQ(gcc.m_fDelay, got);
    }
  }
}

TEST(Gcc, IdenticalAndSilentFramesGiveExactlyZero) {
  CGcc gcc(16000, 1.0f);
  const std::vector<float> x = WhiteNoise(512, 0.3f, 3);
  EXPECT_EQ(Estimate(gcc, Spectra(x, x)), 0.0f);
  const std::vector<float> zero(512, 0.0f);
  EXPECT_EQ(Estimate(gcc, Spectra(zero, zero)), 0.0f);
  for (INT32 t = 0; t < 512; ++t) ASSERT_EQ(gcc.m_pCorrRe[t], 0.0f);
}

// A lag of N/2 is reported as -N/2, moved by the refinement by at most half a sample.
TEST(Gcc, HalfFrameLagIsTheMostNegative) {
  CGcc gcc(16000, 1.0f);
  const float got = Estimate(gcc, CircularPair(512, 256, 11));
  EXPECT_GE(got, -256.5f);
  EXPECT_LE(got, -255.5f);
}

// Content below 500 Hz and above 2968.75 Hz leaves the estimate alone: a
// loud out-of-band pair with another delay changes nothing.
TEST(Gcc, OnlyTheBandCounts) {
  CGcc gcc(16000, 1.0f);
  const FramePair band = CircularPair(512, 5, 21);
  const float ref = Estimate(gcc, band);
  const FramePair other = CircularPair(512, -30, 22);
  FramePair mixed = band;
  for (INT32 k = 0; k < 512; ++k) {
    const INT32 bin = k <= 256 ? k : 512 - k;
    if (bin >= 16 && bin < 96) continue;
    mixed.re1[k] = 100.0f * other.re1[k];
    mixed.im1[k] = 100.0f * other.im1[k];
    mixed.re2[k] = 100.0f * other.re2[k];
    mixed.im2[k] = 100.0f * other.im2[k];
  }
  EXPECT_EQ(Estimate(gcc, mixed), ref);
  EXPECT_NEAR(ref, 5.0f, 0.05f);
}

// Bins weaker than the magnitude floor are divided by the floor: a pair of
// very weak frames carries less than unit weight, so a normal-level pair in
// the same band decides the lag.
TEST(Gcc, WeakBinsWeighLess) {
  CGcc gcc(16000, 1.0f);
  const FramePair loud = CircularPair(512, 4, 31);
  FramePair weak = CircularPair(512, -9, 32);
  for (auto* v : {&weak.re1, &weak.im1, &weak.re2, &weak.im2})
    for (float& x : *v) x *= 1e-5f;
  EXPECT_NEAR(Estimate(gcc, weak), -9.0f, 0.05f);  // alone it still finds its lag
  // Mix: the weak pair in every other band bin, the loud one in the rest.
  FramePair mixed = loud;
  for (INT32 k = 16; k < 96; k += 2) {
    for (INT32 bin : {k, 512 - k}) {
      mixed.re1[bin] = weak.re1[bin];
      mixed.im1[bin] = weak.im1[bin];
      mixed.re2[bin] = weak.re2[bin];
      mixed.im2[bin] = weak.im2[bin];
    }
  }
  EXPECT_NEAR(Estimate(gcc, mixed), 4.0f, 0.5f);
}

// The time-domain path frames half-frame hops itself: speech reaching
// microphone 2 d samples later gives d at both rates.
TEST(Gcc, TimeDomainPathFindsSpeechDelays) {
  std::vector<float> speech = nvvoicetest::Speech16k();
  ASSERT_GT(speech.size(), 16000u * 2);
  for (INT32 fs : {8000, 16000}) {
    std::vector<float> x;
    for (std::size_t i = 0; i < speech.size(); i += static_cast<std::size_t>(16000 / fs)) x.push_back(speech[i]);
    for (INT32 d : {-5, -1, 2, 6}) {
      CGcc gcc(fs, 1.0f);
      const INT32 hop = gcc.m_nHalfFrmLen;
      std::vector<float> y(x.size(), 0.0f);
      for (std::size_t t = 0; t < x.size(); ++t) {
        const long s = static_cast<long>(t) - d;
        if (s >= 0 && s < static_cast<long>(x.size())) y[t] = x[static_cast<std::size_t>(s)];
      }
      int hits = 0, loud = 0;
      for (std::size_t h = 4; (h + 1) * hop <= x.size(); ++h) {
        const float got = gcc.Process(x.data() + h * hop, y.data() + h * hop, hop);
        if (nvvoicetest::Energy(x.data() + h * hop, hop) < 1e-2 * hop * 1e-2) continue;  // pauses
        ++loud;
        if (std::fabs(got - static_cast<float>(d)) < 0.5f) ++hits;
      }
      ASSERT_GT(loud, 10);
      EXPECT_GE(hits, loud * 9 / 10) << fs << " Hz, delay " << d;
    }
  }
}

TEST(Gcc, WrongHopLengthProcessesNothing) {
  CGcc gcc(16000, 1.0f);
  const std::vector<float> x = WhiteNoise(256, 0.3f, 5);
  const std::vector<float> zero(256, 0.0f);
  gcc.m_fDelay = 1.5f;
  EXPECT_EQ(gcc.Process(x.data(), zero.data(), 200), 1.5f);
  for (INT32 t = 0; t < 512; ++t) ASSERT_EQ(gcc.m_pFrame1[t], 0.0f);
}

TEST(Gcc, SmoothMixesTowardTheSource) {
  const float src[2] = {1.0f, -2.0f};
  float dst[2] = {0.0f, 2.0f};
  CGcc::Smooth(src, dst, 2, 0.45f);
  EXPECT_FLOAT_EQ(dst[0], 0.55f);
  EXPECT_FLOAT_EQ(dst[1], 0.45f * 2.0f - 0.55f * 2.0f);
}

}  // namespace
