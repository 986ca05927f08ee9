/*
 * Checks the shared FFT cache, the helpers that transform through it, a stand-alone FFT object and
 * the overlap-frame routines built for block processing. Most tests use the process-wide
 * g_ComplexFFTMan directly or through FftForward and FftInverse, so the order of its sizes carries
 * over from one test to the next. The forward helper returns the conjugate of the usual DFT, and
 * the expected imaginary signs follow from that. Results are compared with a direct DFT, with the
 * original input after a round trip, or bit for bit between two ways of running the same
 * transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "foundation/ComplexFFTMan.h"
#include "foundation/VectorHelpers.h"

namespace {

// The same n and seed give the same samples within a run, which lets the threaded test rebuild its
// input instead of sharing it.
std::vector<float> Noise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// The move-to-front order is process-wide, so it is checked first, from the
// initial order, before any other test touches the cache.
TEST(FftCache, AAMostRecentlyUsedOrder) {
  // googletest runs the tests of a suite in the order they are defined, unless shuffling is turned
  // on; shuffled, the initial order below may already be gone.
  UINT32 order[13];
  g_ComplexFFTMan.GetSizeOrder(order);
  const std::vector<UINT32> initial = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  ASSERT_EQ(std::vector<UINT32>(order, order + 13), initial);
  std::vector<float> re(32768, 0.0f), im(32768, 0.0f);
  g_ComplexFFTMan.Process(re.data(), im.data(), 512);
  g_ComplexFFTMan.GetSizeOrder(order);
  EXPECT_EQ(std::vector<UINT32>(order, order + 13),
            (std::vector<UINT32>{512, 8, 16, 32, 64, 128, 256, 1024, 2048, 4096, 8192, 16384, 32768}));
  // Size 8 sits at index 1 after the move of 512. A hit there does not reorder the list, so 512
  // keeps the front.
  g_ComplexFFTMan.Process(re.data(), im.data(), 8);  // position 1: stays
  g_ComplexFFTMan.GetSizeOrder(order);
  EXPECT_EQ(order[0], 512u);
  EXPECT_EQ(order[1], 8u);
  // The last entry moves to the front and the others shift back by one, keeping their relative
  // order.
  g_ComplexFFTMan.Process(re.data(), im.data(), 32768);
  g_ComplexFFTMan.GetSizeOrder(order);
  EXPECT_EQ(std::vector<UINT32>(order, order + 13),
            (std::vector<UINT32>{32768, 512, 8, 16, 32, 64, 128, 256, 1024, 2048, 4096, 8192, 16384}));
}

TEST(FftCache, ImpulsesGiveConjugatedSpectrum) {
  // The imaginary array starts at 5 to show that the forward helper takes a real input and
  // overwrites whatever im held.
  std::vector<float> re(8, 0.0f), im(8, 5.0f);
  re[0] = 1.0f;
  FftForward(re.data(), im.data(), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(re[k], 1.0f);
    EXPECT_EQ(im[k], 0.0f);
    // EXPECT_EQ treats -0 and 0 as equal, so only the sign bit shows that the zero was negated by
    // the conjugation.
    EXPECT_TRUE(std::signbit(im[k]));  // -0
  }
  std::fill(re.begin(), re.end(), 0.0f);
  re[1] = 1.0f;
  FftForward(re.data(), im.data(), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(re[k], std::cos(2 * M_PI * k / 8), 1e-6);
    // The usual DFT of a one-sample delay is cos - i sin; conjugated, the sine is positive. For k
    // = 2 the bin is 0 + 1i.
    EXPECT_NEAR(im[k], std::sin(2 * M_PI * k / 8), 1e-6);
  }
}

// Every table size: a few bins against the double-precision DFT, then the
// inverse gives the frame back with a zero imaginary part.
TEST(FftCache, ForwardBinsAndRoundTripEverySize) {
  for (int n = 8; n <= 32768; n *= 2) {
    ASSERT_EQ(FftPrepare(n), 0);
    const auto x = Noise(n, n);
    std::vector<float> re = x, im(n);
    FftForward(re.data(), im.data(), n);
    // The bins cover DC, low frequencies, both sides of the half-rate bin and the last one. The
    // remainder k * t % n keeps the angle within one turn, so the reference stays accurate for
    // large n.
    for (int k : {0, 1, 3, n / 2 - 1, n / 2, n - 1}) {
      std::complex<double> acc = 0;
      for (int t = 0; t < n; ++t)
        acc += static_cast<double>(x[t]) * std::polar(1.0, -2 * M_PI * (static_cast<long long>(k) * t % n) / n);
      // The allowed error grows with the size of a noise spectrum, about sqrt(n), and with the
      // log2(n) stages: about 8.5e-5 for n = 8.
      const double tol = 1e-5 * std::sqrt(static_cast<double>(n)) * std::log2(n);
      EXPECT_NEAR(re[k], acc.real(), tol) << "n=" << n << " k=" << k;
      EXPECT_NEAR(im[k], -acc.imag(), tol) << "n=" << n << " k=" << k;
    }
    // The inverse accepts the conjugated spectrum as it stands and includes the scaling, so its
    // output is compared directly with x.
    FftInverse(re.data(), im.data(), n);
    double maxErr = 0, maxIm = 0;
    for (int t = 0; t < n; ++t) {
      maxErr = std::max(maxErr, static_cast<double>(std::fabs(re[t] - x[t])));
      maxIm = std::max(maxIm, static_cast<double>(std::fabs(im[t])));
    }
    EXPECT_LT(maxErr, 2e-6 * std::log2(n)) << n;
    EXPECT_LT(maxIm, 2e-6 * std::log2(n)) << n;
    EXPECT_NE(g_ComplexFFTMan.Find(n), nullptr);
  }
}

TEST(FftCache, PowerSpectrumOfConstantFrame) {
  // The buffer holds twice the frame length: the frame in the first half, and stale 7s in the
  // second that must not affect the result.
  std::vector<float> x(2 * 64, 7.0f);
  std::fill(x.begin(), x.begin() + 64, 1.0f);
  PowerSpectrumFft(x.data(), 64);
  // The DC sum is 64 and its power 4096; the expected 1 corresponds to division by 64 squared.
  EXPECT_NEAR(x[0], 1.0f, 1e-6);
  for (int k = 1; k < 64; ++k) EXPECT_NEAR(x[k], 0.0f, 1e-12);
}

TEST(FftCache, SizesOutsideTheTableWriteNothing) {
  // In turn: not a power of two, above the largest size, below the smallest, and empty. The arrays
  // hold at least one element so that index 0 can be checked for n = 0.
  for (int n : {48, 65536, 4, 0}) {
    std::vector<float> re(n > 0 ? n : 1, 3.0f), im(n > 0 ? n : 1, 4.0f);
    EXPECT_EQ(g_ComplexFFTMan.Forward(re.data(), im.data(), re.data(), im.data(), n), 0);
    EXPECT_EQ(re[0], 3.0f);
    EXPECT_EQ(im[0], 4.0f);
  }
  EXPECT_EQ(FftPrepare(48), -1);
  // FftForward of a size the cache refuses leaves re and sets im to -0.
  std::vector<float> re(48, 2.0f), im(48, 9.0f);
  FftForward(re.data(), im.data(), 48);
  EXPECT_EQ(re[5], 2.0f);
  EXPECT_EQ(im[5], 0.0f);
  EXPECT_TRUE(std::signbit(im[5]));
}

// Several threads transforming through the cache at once, the same size and
// different sizes, all get the single-thread results bit for bit.
TEST(FftCache, ConcurrentTransformsMatchSingleThread) {
  // Repeated sizes make threads meet on the same table, while different sizes make them compete
  // over the cache order.
  const int sizes[] = {256, 1024, 1024, 4096, 256, 1024};
  std::vector<std::vector<float>> ref(6);
  for (int t = 0; t < 6; ++t) {
    FftPrepare(sizes[t]);
    ref[t] = Noise(sizes[t], 1000 + t);
    std::vector<float> im(sizes[t]);
    FftForward(ref[t].data(), im.data(), sizes[t]);
    // The imaginary part is appended, so bin k is found at k and n + k.
    ref[t].insert(ref[t].end(), im.begin(), im.end());
  }
  // Each thread counts in its own element, read only after the joins, so no lock is needed.
  std::vector<int> bad(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const int n = sizes[t];
      const auto x = Noise(n, 1000 + t);
      std::vector<float> re(n), im(n);
      for (int rep = 0; rep < 300; ++rep) {
        // The transform runs in place, so the input must be restored before each repetition.
        re = x;
        FftForward(re.data(), im.data(), n);
        for (int k = 0; k < n; ++k)
          if (re[k] != ref[t][k] || im[k] != ref[t][n + k]) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(FftCache, ComplexFftUnitSizesAndCallerScratch) {
  CIPPComplexFFT fft;
  fft.SetSize(100);  // rounds down to 64
  EXPECT_EQ(fft.GetSize(), 64);
  EXPECT_EQ(fft.GetOrder(), 6);
  fft.SetSize(1);  // ignored
  EXPECT_EQ(fft.GetSize(), 64);
  const auto x = Noise(64, 5);
  // The scratch length is asked for after SetSize, since it belongs to the current size.
  std::vector<float> re1 = x, im1(64, 0.0f), re2 = x, im2(64, 0.0f), work(fft.WorkSize());
  EXPECT_EQ(fft.Process(re1.data(), im1.data(), 64), 64);  // builds on first use
  EXPECT_TRUE(fft.IsBuilt());
  EXPECT_EQ(fft.Update(), -1);  // nothing dirty
  // Running with the caller's scratch must give the same bits as Process.
  fft.Forward(re2.data(), im2.data(), re2.data(), im2.data(), 64, work.data());
  EXPECT_EQ(re1, re2);
  EXPECT_EQ(im1, im2);
}

// Square-root Hann analysis and overlap-add synthesis at half overlap give the
// input back one overlap later; with a hop longer than the overlap (flat-top
// taper) as well.
TEST(OverlapFrames, AnalysisThenSynthesisReconstructs) {
  struct Case {
    INT32 n, ov;
  } cases[] = {{512, 256}, {256, 128}, {512, 128}};
  for (const Case& c : cases) {
    const INT32 hop = c.n - c.ov;
    // Both histories start at zero and carry one overlap between hops, so the same arrays must be
    // passed for every frame, in time order.
    std::vector<float> win(c.n), re(c.n), im(c.n), histA(c.ov, 0.0f), histS(c.ov, 0.0f);
    MakeTaperWindow(win.data(), c.ov, c.n);
    std::vector<float> x(static_cast<std::size_t>(hop) * 10), y(x.size());
    for (std::size_t t = 0; t < x.size(); ++t) x[t] = static_cast<float>(std::sin(0.05 * t) + 0.3 * std::cos(1.3 * t));
    for (int h = 0; h < 10; ++h) {
      AnalyzeOverlapFrame(re.data(), im.data(), histA.data(), x.data() + h * hop, win.data(), c.n, c.ov);
      SynthesizeOverlapFrame(y.data() + h * hop, re.data(), im.data(), histS.data(), win.data(), c.n, c.ov, hop);
    }
    // The first overlap of output comes from the zero history, so the comparison starts at c.ov.
    for (std::size_t t = c.ov; t < y.size(); ++t) ASSERT_NEAR(y[t], x[t - c.ov], 1e-5f) << c.n << "/" << c.ov << " " << t;
  }
}

}  // namespace
