// Virtual bass: the multirate core (configurations, harmonics, bounds), the
// multirate and spectral apps (harmonic levels, dry delay, channel layouts,
// level and cutoff laws, in-place restart) and the generated filter sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "ToneSignals.h"
#include "foundation/ComplexFFTMan.h"
#include "spatial/VirtualBassApp.h"
#include "spatial/VirtualBassApp1.h"
#include "spatial/VirtualBassCore.h"
#include "spatial/tables/VirtualBassTaps.h"

namespace {

using Channels = std::vector<std::vector<float>>;
using spatialtest::AmplitudeAt;
using spatialtest::Feed;
using spatialtest::Magnitude;
using spatialtest::Sine;

// The module's settings: stream rate, channels, cutoff 200 Hz, level 5.
template <class TApp>
void Configure(TApp& app, std::uint32_t fs, std::uint32_t ch, std::uint32_t cutoff = 200, float level = 5) {
  app.Reconfigure(fs, ch, ch, 256);
  app.SetCutoff(cutoff);
  app.SetLevel(level);
}

// out - input delayed by d (the bass alone), for one channel.
std::vector<float> BassOf(const std::vector<float>& out, const std::vector<float>& in, std::size_t d) {
  std::vector<float> b(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) b[i] = out[i] - (i >= d ? in[i - d] : 0.0f);
  return b;
}

std::vector<float> Impulse(std::size_t n, std::size_t at) {
  std::vector<float> x(n, 0.0f);
  x[at] = 1.0f;
  return x;
}

// Index of the largest |x|.
std::size_t PeakAt(const std::vector<float>& x) {
  std::size_t k = 0;
  for (std::size_t i = 1; i < x.size(); ++i)
    if (std::fabs(x[i]) > std::fabs(x[k])) k = i;
  return k;
}

bool AllFinite(const Channels& x) {
  for (const auto& c : x)
    for (float v : c)
      if (!std::isfinite(v)) return false;
  return true;
}

// The generated sets are Butterworth filters: -3 dB at the corner, flat in the
// pass band, at their design rate.
TEST(VirtualBassTaps, CornersAndPassBands) {
  constexpr double kLow = 44100.0 / 8, kFull = 44100.0;
  struct Row {
    const float* taps;
    int order;
    double fc, fs;
    bool highPass;
  };
  const Row rows[] = {{kVbAntiAlias, 3, 1000, kFull, false},     {kVbMainLowPass150, 4, 150, kLow, false},
                      {kVbBandHighPass200, 4, 200, kLow, true},  {kVbOutHighPass100, 2, 100, kFull, true},
                      {kVbOutHighPass400, 2, 400, kFull, true},  {kVbOutLowPass, 4, 800, kFull, false},
                      {kVbGenHp2At40, 2, 40, kLow, true},        {kVbGenHp4At400, 4, 400, kLow, true},
                      {kVbGenHp4At120Low32, 4, 120, 4000, true}, {kVbGenHp2At80Low32, 2, 80, 4000, true}};
  for (const Row& r : rows) {
    EXPECT_NEAR(Magnitude(r.taps, r.order, r.fc, r.fs), std::sqrt(0.5), 2e-3) << r.fc << " @ " << r.fs;
    const double pass = r.highPass ? std::min(r.fs * 0.45, r.fc * 8) : r.fc / 8;
    EXPECT_NEAR(Magnitude(r.taps, r.order, pass, r.fs), 1.0, 1e-2) << r.fc << " @ " << r.fs;
  }
  // The first-order output high-passes have no second-order part.
  EXPECT_EQ(kVbOutHighPass150[2], 0.0f);
  EXPECT_EQ(kVbOutHighPass150[5], 0.0f);
}

// --- multirate core ---------------------------------------------------------------

TEST(VirtualBassCore, DelaysPerCutoffAndRateTable) {
  struct Row {
    std::uint32_t fs, hz;
    std::int32_t delay, band;
  };
  const Row rows[] = {{48000, 100, 184, 0},  {48000, 150, 160, 0},  {48000, 200, 290, 90}, {44100, 300, 270, 90},
                      {44100, 400, 240, 90}, {32000, 100, 104, 0},  {32000, 150, 120, 0},  {32000, 200, 180, 30},
                      {32000, 300, 150, 10}, {32000, 400, 140, 0}};
  for (const Row& r : rows) {
    CVirtualBassCore core(r.fs, 1, 1, 1.0f);
    ASSERT_TRUE(core.IsValid());
    core.SetCutoff(r.hz);
    EXPECT_EQ(core.GetDelay(), r.delay) << r.fs << " Hz, cutoff " << r.hz;
    EXPECT_EQ(core.GetBandDelay(), r.band) << r.fs << " Hz, cutoff " << r.hz;
  }
  CVirtualBassCore core(48000, 1, 1, 1.0f);
  core.SetCutoff(200);
  core.SetCutoff(250);  // no configuration: nothing changes
  EXPECT_EQ(core.GetDelay(), 290);
  EXPECT_EQ(core.GetCutoff(), 200.0f);
}

// The output peak's vector form against the plain fmax loop: the same value to
// the bit over lengths around the vector width, with NaN (skipped), infinities,
// -0 and negative products among ordinary ones.
TEST(VirtualBassCore, PeakOfProductMatchesThePlainLoop) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -0.0f, 1e-40f, 3e38f};
  for (int n : {0, 1, 3, 4, 5, 8, 11, 512}) {
    for (int trial = 0; trial < 8; ++trial) {
      std::vector<float> w(n), x(n);
      for (int i = 0; i < n; ++i) w[i] = u(rng), x[i] = u(rng);
      for (int k = 0; k < trial && n > 0; ++k) x[rng() % n] = odd[rng() % std::size(odd)];
      if (trial == 7) std::fill(x.begin(), x.end(), std::numeric_limits<float>::quiet_NaN());
      const float a = CVirtualBassFftCore::PeakOfProduct(w.data(), x.data(), n);
      const float b = CVirtualBassFftCore::PeakOfProductScalar(w.data(), x.data(), n);
      ASSERT_EQ(0, std::memcmp(&a, &b, 4)) << n << " samples, trial " << trial << ": " << a << " vs " << b;
    }
  }
}

// The bin sums' and the peak's AVX2 and SSE2 forms (each alone) against the plain loops, over
// frame lengths with and without a partial block of four and bin counts that
// leave every tail of the four-bin and two-bin steps: the same bits.
TEST(VirtualBassFftCore, BinSumKernelsGiveThePlainLoopsBits) {
  const int len = 512, rows = 40;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> table(2 * rows * len), x(len);
  for (float& v : table) v = u(rng);
  for (float& v : x) v = u(rng);
  for (bool avx2 : {true, false}) {
    CVirtualBassFftCore::AllowAvx2(avx2);
    for (int n : {len, 333, 67, 5})
      for (int k0 : {0, 1, 3}) {
        std::vector<float> rowsN(2 * rows * n);
        for (int k = 0; k < 2 * rows; ++k) std::copy_n(table.begin() + k * len, n, rowsN.begin() + k * n);
        for (int k1 : {rows - 1, k0 + 6, k0}) {
          std::vector<float> a(rows), b(rows), a2(rows), b2(rows);
          CVirtualBassFftCore::AnalyzeBins(rowsN.data(), x.data(), n, k0, k1, a.data(), b.data());
          CVirtualBassFftCore::AnalyzeBinsScalar(rowsN.data(), x.data(), n, k0, k1, a2.data(), b2.data());
          ASSERT_EQ(0, std::memcmp(a.data(), a2.data(), 4 * rows)) << avx2 << " " << n << " " << k0 << ".." << k1;
          ASSERT_EQ(0, std::memcmp(b.data(), b2.data(), 4 * rows)) << avx2 << " " << n << " " << k0 << ".." << k1;
          std::vector<float> y(n), y2(n);
          CVirtualBassFftCore::SynthesizeBins(rowsN.data(), a.data(), b.data(), k0, k1, n, y.data());
          CVirtualBassFftCore::SynthesizeBinsScalar(rowsN.data(), a.data(), b.data(), k0, k1, n, y2.data());
          ASSERT_EQ(0, std::memcmp(y.data(), y2.data(), 4 * static_cast<std::size_t>(n))) << avx2 << " " << n;
        }
        const float p = CVirtualBassFftCore::PeakOfProduct(table.data() + k0, x.data(), n);
        const float p2 = CVirtualBassFftCore::PeakOfProductScalar(table.data() + k0, x.data(), n);
        ASSERT_EQ(0, std::memcmp(&p, &p2, 4)) << avx2 << " " << n;
      }
  }
  CVirtualBassFftCore::AllowAvx2(true);
}

// The few-bin transforms of the spectral core: the SSE2 forms give the plain
// loops' bits, and they are the transforms FftForward / FftInverse compute
// (zero padding past the frame, the bins of a band), to float rounding.
TEST(VirtualBassFftCore, BinTransformsMatchTheirLoopsAndTheFft) {
  const int N = 1024, len = 512, rows = 32;
  std::vector<float> table(2 * rows * len);
  for (int k = 0; k < rows; ++k)
    for (int t = 0; t < len; ++t) {
      const double a = 2.0 * 3.14159265358979323846 * ((k * t) % N) / N;
      table[2 * k * len + t] = static_cast<float>(std::cos(a));
      table[(2 * k + 1) * len + t] = static_cast<float>(std::sin(a));
    }
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(len), re(N, 0.0f), im(N, 0.0f), a(rows), b(rows), a2(rows), b2(rows);
  for (float& v : x) v = u(rng);
  for (int n : {len, 37, 13, 4}) {
    const int k0 = n % 2;  // an odd number of bins too
    std::vector<float> rowsN(2 * rows * n);
    for (int k = 0; k < 2 * rows; ++k) std::copy_n(table.begin() + k * len, n, rowsN.begin() + k * n);
    CVirtualBassFftCore::AnalyzeBins(rowsN.data(), x.data(), n, k0, rows - 1, a.data(), b.data());
    CVirtualBassFftCore::AnalyzeBinsScalar(rowsN.data(), x.data(), n, k0, rows - 1, a2.data(), b2.data());
    ASSERT_EQ(0, std::memcmp(a.data(), a2.data(), 4 * rows)) << n;
    ASSERT_EQ(0, std::memcmp(b.data(), b2.data(), 4 * rows)) << n;
    std::vector<float> y(n), y2(n);
    CVirtualBassFftCore::SynthesizeBins(rowsN.data(), a.data(), b.data(), k0 + 1, 9, n, y.data());
    CVirtualBassFftCore::SynthesizeBinsScalar(rowsN.data(), a.data(), b.data(), k0 + 1, 9, n, y2.data());
    ASSERT_EQ(0, std::memcmp(y.data(), y2.data(), 4 * static_cast<std::size_t>(n))) << n;
  }
  // Against the FFT: the frame zero-padded to N.
  std::copy(x.begin(), x.end(), re.begin());
  FftPrepare(N);
  FftForward(re.data(), im.data(), N);
  CVirtualBassFftCore::AnalyzeBins(table.data(), x.data(), len, 0, rows - 1, a.data(), b.data());
  for (int k = 0; k < rows; ++k) {
    EXPECT_NEAR(a[k], re[k], 2e-5f * 16) << k;  // |X| ~ sqrt(len / 3) ~ 13
    EXPECT_NEAR(b[k], im[k], 2e-5f * 16) << k;
  }
  // A band of bins 2..7 (and its mirror) back to time, against FftInverse.
  std::fill(re.begin(), re.end(), 0.0f);
  std::fill(im.begin(), im.end(), 0.0f);
  for (int k = 2; k <= 7; ++k) {
    re[k] = re[N - k] = a[k] = u(rng);
    im[k] = b[k] = u(rng);
    im[N - k] = -im[k];
    a[k] *= 2.0f / N;
    b[k] *= 2.0f / N;
  }
  FftInverse(re.data(), im.data(), N);
  std::vector<float> y(len);
  CVirtualBassFftCore::SynthesizeBins(table.data(), a.data(), b.data(), 2, 7, len, y.data());
  for (int t = 0; t < len; ++t) ASSERT_NEAR(y[t], re[t], 1e-7f) << t;  // |y| <= 12 / N
}

// The multichannel feed of the bass core: the vector form gives the plain
// sum's bits (0 + channel 0 + channel 1 ..., then times 0.5) for every layout
// it serves and block lengths around the vector widths.
TEST(VirtualBassApp, DownmixMatchesThePlainSum) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int ch : {4, 6, 8})
    for (int len : {256, 13, 8, 3}) {
      std::vector<std::vector<float>> x(ch, std::vector<float>(len));
      std::vector<const float*> p;
      for (auto& c : x) {
        for (float& v : c) v = u(rng);
        p.push_back(c.data());
      }
      x[0][0] = -0.0f;
      std::vector<float> got(len), want(len);
      nvspatial::VirtualBassDownmix(p.data(), ch, len, got.data());
      for (int k = 0; k < len; ++k) {
        float sum = 0.0f;
        for (int c = 0; c < ch; ++c) sum += x[c][k];
        want[k] = 0.5f * sum;
      }
      ASSERT_EQ(0, std::memcmp(got.data(), want.data(), 4 * static_cast<std::size_t>(len))) << ch << " " << len;
    }
}

TEST(VirtualBassCore, SilenceGivesSilenceAndOutputStaysWithinTheClip) {
  for (std::uint32_t hz : {100u, 150u, 200u, 300u, 400u}) {
    CVirtualBassCore core(48000, 1, 1, 1.0f);
    core.SetCutoff(hz);
    core.SetIntensity(10.0f);  // intensity 1.0
    std::vector<float> zero(256, 0.0f);
    for (int b = 0; b < 8; ++b) {
      const float* y = core.ProcessMono(zero.data(), 256);
      for (int i = 0; i < 256; ++i) ASSERT_EQ(y[i], 0.0f) << hz;
    }
    // Full-scale square bass through the stereo entry: the clip, 1.6 and intensity bound the output.
    std::vector<float> sq(256);
    for (int b = 0; b < 200; ++b) {
      for (int i = 0; i < 256; ++i) sq[i] = ((b * 256 + i) / 200) % 2 ? 1.0f : -1.0f;
      const float* y = core.ProcessStereo(sq.data(), sq.data(), 256);
      for (int i = 0; i < 256; ++i) ASSERT_LE(std::fabs(y[i]), 1.6f) << hz;
    }
  }
}

TEST(VirtualBassCore, NonFiniteInputClearsTheStateAndTheBassReturns) {
  CVirtualBassCore core(48000, 1, 1, 1.0f);
  core.SetCutoff(200);
  const std::vector<float> tone = Sine(256 * 100, 60, 48000, 0.5);
  std::vector<float> bad(256, 0.0f);
  bad[10] = std::numeric_limits<float>::quiet_NaN();
  bad[20] = std::numeric_limits<float>::infinity();
  const float* y = core.ProcessMono(bad.data(), 256);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(y[i]));
  std::vector<float> out;
  for (int b = 0; b < 100; ++b) {
    y = core.ProcessMono(tone.data() + b * 256, 256);
    out.insert(out.end(), y, y + 256);
  }
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(AmplitudeAt(out, 120, 48000, 12800, 25600), 0.05);
}

// --- multirate app ----------------------------------------------------------------

// A 60 Hz tone at half scale gains its second harmonic; the cutoff selects the
// configuration (100 and 200 Hz reach 120 Hz, 400 Hz high-passes it away).
TEST(VirtualBassApp, SixtyHertzGainsItsSecondHarmonic) {
  struct Row {
    std::uint32_t hz;
    double minH2, maxH2;
  };
  const Row rows[] = {{100, 0.09, 0.2}, {150, 0.02, 0.08}, {200, 0.1, 0.2}, {400, 0.0, 0.005}};
  for (const Row& r : rows) {
    CVirtualBassApp app(48000, 256, 1, 1, 1.0f);
    Configure(app, 48000, 1, r.hz);
    const auto in = Sine(48000, 60, 48000, 0.5);
    const Channels out = Feed(app, {in}, 480);
    const double h2 = AmplitudeAt(out[0], 120, 48000, 24000, 48000);
    EXPECT_GT(h2, r.minH2) << r.hz;
    EXPECT_LT(h2, r.maxH2) << r.hz;
    EXPECT_NEAR(AmplitudeAt(in, 120, 48000, 24000, 48000), 0.0, 1e-4);
  }
}

TEST(VirtualBassApp, DryDelayFollowsTheCutoffAndLevelZeroIsDry) {
  CVirtualBassApp app(44100, 256, 1, 1, 1.0f);
  Configure(app, 44100, 1, 200, 0);
  Channels out = Feed(app, {Impulse(4096, 100)}, 256);
  EXPECT_EQ(PeakAt(out[0]), 100u + 256 + 290);
  EXPECT_NEAR(out[0][100 + 256 + 290], 1.0f, 1e-6f);
  app.SetCutoff(100);  // restarts the dry path from zeros at 184 samples
  EXPECT_EQ(app.GetDelay(), 184u);
  out = Feed(app, {Impulse(4096, 100)}, 256);
  EXPECT_EQ(PeakAt(out[0]), 100u + 256 + 184);
  // 32000 Hz internal rate (16000 Hz stream, up by 2): the second table.
  CVirtualBassApp low(16000, 256, 1, 1, 1.0f);
  Configure(low, 16000, 1, 300, 0);
  EXPECT_EQ(low.GetDelay(), 150u);
}

// Outputs 0 and 1 carry the same bass: stereo without, 5.1 and 7.1 with the
// multichannel gain of 2 on 0.5 x the channel sum; 3, 5 and 7 channels get none.
TEST(VirtualBassApp, ChannelLayouts) {
  const std::size_t n = 24000, d = 256 + 290;
  const auto tone = Sine(n, 60, 48000, 0.25);
  auto bassOf = [&](std::uint32_t ch) {
    CVirtualBassApp app(48000, 256, ch, ch, 1.0f);
    Configure(app, 48000, ch);
    Channels in(ch, std::vector<float>(n, 0.0f));
    in[0] = tone;
    if (ch > 1) in[1] = tone;
    const Channels out = Feed(app, in, 256);
    Channels bass;
    for (std::uint32_t c = 0; c < ch; ++c) bass.push_back(BassOf(out[c], in[c], d));
    return bass;
  };
  const Channels stereo = bassOf(2);
  EXPECT_EQ(stereo[0], stereo[1]);
  EXPECT_GT(AmplitudeAt(stereo[0], 120, 48000, 12000, n), 0.01);
  for (std::uint32_t ch : {6u, 8u}) {
    const Channels multi = bassOf(ch);
    EXPECT_EQ(multi[0], multi[1]);
    // The core sees 0.5 x (L + R) = the stereo core's (L + R) / 2: the same core
    // input scaled by the pre-gains 2.0 (mono) and 4.0 (stereo), times the gain 2.
    for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(multi[0][i], 2.0f * stereo[0][i], 1e-5f) << ch << " @" << i;
    for (std::uint32_t c = 2; c < ch; ++c)
      for (float v : multi[c]) ASSERT_NEAR(v, 0.0f, 1e-9f);
  }
  for (std::uint32_t ch : {3u, 5u, 7u}) {
    const Channels none = bassOf(ch);
    for (const auto& c : none)
      for (float v : c) ASSERT_NEAR(v, 0.0f, 1e-9f) << ch;
  }
}

TEST(VirtualBassApp, BassScalesWithTheLevel) {
  const auto in = Sine(24000, 60, 48000, 0.5);
  auto bass = [&](float level) {
    CVirtualBassApp app(48000, 256, 1, 1, 1.0f);
    Configure(app, 48000, 1, 200, level);
    return BassOf(Feed(app, {in}, 256)[0], in, 256 + 290);
  };
  const auto b5 = bass(5), b10 = bass(10), b0 = bass(0);
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_NEAR(b10[i], 2.0f * b5[i], 1e-6f);
    ASSERT_NEAR(b0[i], 0.0f, 1e-9f);  // the framing's denormal guard is 1e-10
  }
}

// Loud 7.1 programme at every cutoff, level 10: finite and bounded by the dry
// signal plus 2 x 1.6 x 1.0 of bass on the front pair.
TEST(VirtualBassApp, LoudSevenOneStaysFiniteAndBounded) {
  const std::size_t n = 48000;
  for (std::uint32_t hz : {100u, 150u, 200u, 300u, 400u}) {
    CVirtualBassApp app(48000, 256, 8, 8, 1.0f);
    Configure(app, 48000, 8, hz, 10);
    Channels in(8, std::vector<float>(n));
    unsigned s = 7;
    for (std::size_t i = 0; i < n; ++i) {
      const float sq = (i / 300) % 2 ? 1.0f : -1.0f;
      for (auto& c : in) {
        s = s * 1664525u + 1013904223u;
        c[i] = 0.7f * sq + 0.3f * (static_cast<float>(s >> 9) / 4194304.0f - 1.0f);
      }
    }
    const Channels out = Feed(app, in, 480);
    ASSERT_TRUE(AllFinite(out)) << hz;
    for (int c = 0; c < 2; ++c) {
      const auto b = BassOf(out[c], in[c], 256 + app.GetDelay());
      EXPECT_LE(*std::max_element(b.begin(), b.end()), 3.2f + 1e-5f) << hz;
      EXPECT_GT(AmplitudeAt(b, 80, 48000, 24000, n), 0.0) << hz;
    }
  }
}

// The restart after a pause clears everything: the same input then gives what
// a new app gives, and a call pattern of odd block sizes changes nothing.
TEST(VirtualBassApp, ReconfigureRestartsInPlaceAndBlockSizeDoesNotMatter) {
  const auto in = Sine(12000, 70, 48000, 0.6);
  CVirtualBassApp fresh(48000, 256, 1, 1, 1.0f);
  Configure(fresh, 48000, 1, 300, 7);
  const Channels want = Feed(fresh, {in}, 256);
  CVirtualBassApp used(48000, 256, 1, 1, 1.0f);
  Configure(used, 48000, 1, 300, 7);
  Feed(used, {Sine(5000, 90, 48000, 0.9)}, 441);
  used.Reconfigure(48000, 1, 1, 256);
  EXPECT_EQ(used.GetCutoff(), 300u);
  EXPECT_EQ(used.GetLevel(), 7.0f);
  EXPECT_EQ(Feed(used, {in}, 13)[0], want[0]);
}

// --- spectral app -----------------------------------------------------------------

TEST(VirtualBassFftCore, BinsOfTheCutoff) {
  struct Row {
    std::int32_t fs;
    std::uint32_t hz;
    std::int32_t bc, start, end;
  };
  const Row rows[] = {{48000, 100, 2, 1, 4}, {48000, 150, 3, 2, 6}, {48000, 200, 4, 2, 7}, {48000, 300, 6, 3, 9},
                      {48000, 400, 9, 4, 11}, {44100, 200, 5, 2, 8}, {44100, 400, 9, 5, 12}};
  for (const Row& r : rows) {
    CVirtualBassFftCore core(r.fs, 1024, 512, 256, 1.0f);
    ASSERT_TRUE(core.IsValid());
    EXPECT_EQ(core.SetCutoff(r.hz), 1);
    EXPECT_EQ(core.GetCutoffBin(), r.bc) << r.fs << " " << r.hz;
    EXPECT_EQ(core.GetBandStart(), r.start) << r.fs << " " << r.hz;
    EXPECT_EQ(core.GetBandEnd(), r.end) << r.fs << " " << r.hz;
  }
  CVirtualBassFftCore core(48000, 1024, 512, 256, 1.0f);
  EXPECT_EQ(core.SetCutoff(2000), 0);  // beyond the harmonic arrays: refused
  EXPECT_EQ(core.GetBandEnd(), 4);
  CVirtualBassFftCore low(8000, 512, 128, 64, 1.0f);
  EXPECT_EQ(low.GetHarmonicLen(), 64);
}

// Hop and latency per rate: at level 0 the output is the input one hop plus
// one stream frame (two hops) later; a cutoff change leaves the dry path running.
TEST(VirtualBassApp1, HopPerRateAndDryPath) {
  for (std::uint32_t fs : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u}) {
    const std::size_t hop = fs <= 11025 ? 64 : (fs <= 22050 ? 128 : 256);
    CVirtualBassApp1 app(fs, 256, 1, 1, 1.0f);
    Configure(app, fs, 1, 200, 0);
    const auto in = Sine(4096, 440, fs, 0.5);
    Channels out = Feed(app, {in}, 256);
    app.SetCutoff(100);
    const auto more = Sine(8192, 440, fs, 0.5);
    Channels out2 = Feed(app, {more}, 256);
    for (std::size_t i = 2 * hop; i < in.size(); ++i) ASSERT_NEAR(out[0][i], in[i - 2 * hop], 1e-6f) << fs;
    for (std::size_t i = 2 * hop; i < 512; ++i) ASSERT_NEAR(out2[0][i], more[i - 2 * hop], 1e-6f) << fs;
  }
}

// The band (half the cutoff to the band end) is lifted as the gain says: its
// bass doubles from level 5 to level 10; silence stays silent and a tone far
// above the band gets no bass.
TEST(VirtualBassApp1, BandLiftFollowsTheLevel) {
  const std::size_t n = 24000, d = 512;
  auto bass = [&](const std::vector<float>& in, float level, std::uint32_t hz = 100) {
    CVirtualBassApp1 app(48000, 256, 1, 1, 1.0f);
    Configure(app, 48000, 1, hz, level);
    return BassOf(Feed(app, {in}, 480)[0], in, d);
  };
  const auto tone = Sine(n, 93.75, 48000, 0.25);  // bin 2 at 46.875 Hz per bin
  const auto b5 = bass(tone, 5), b10 = bass(tone, 10);
  const double a5 = AmplitudeAt(b5, 93.75, 48000, 12000, n);
  EXPECT_GT(a5, 0.1);
  EXPECT_NEAR(AmplitudeAt(b10, 93.75, 48000, 12000, n), 2.0 * a5, 1e-3);
  for (float v : bass(std::vector<float>(n, 0.0f), 10)) ASSERT_NEAR(v, 0.0f, 1e-9f);
  const auto high = Sine(n, 2000, 48000, 0.5);
  const auto bh = bass(high, 10, 400);
  double e = 0;
  for (float v : bh) e += static_cast<double>(v) * v;
  EXPECT_LT(std::sqrt(e / n), 0.03 * 0.5 / std::sqrt(2.0));  // only window leakage, 30 dB down
  EXPECT_LT(AmplitudeAt(bh, 2000, 48000, 12000, n), 1e-3);
}

TEST(VirtualBassApp1, LoudSevenOneStaysFiniteAndBoundedAndRestartsInPlace) {
  const std::size_t n = 24000;
  Channels in(8, std::vector<float>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (auto& c : in) c[i] = (i / 250) % 2 ? 1.0f : -1.0f;
  CVirtualBassApp1 app(48000, 256, 8, 8, 1.0f);
  Configure(app, 48000, 8, 400, 10);
  const Channels out = Feed(app, in, 480);
  ASSERT_TRUE(AllFinite(out));
  const auto b = BassOf(out[0], in[0], 512);
  // Peak limit 1.0 on the window-weighted frame, output gain 1, multichannel gain 2.
  EXPECT_LE(*std::max_element(b.begin(), b.end()), 4.0f);
  app.Reconfigure(48000, 8, 8, 256);
  CVirtualBassApp1 fresh(48000, 256, 8, 8, 1.0f);
  Configure(fresh, 48000, 8, 400, 10);
  EXPECT_EQ(Feed(app, in, 441), Feed(fresh, in, 256));
}

}  // namespace
