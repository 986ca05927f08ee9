// The render mode stage through the built DLL, driven the way the audio engine
// drives it, with the real module classes behind the chain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "NvTestHost.h"
#include "chains/PlaybackMFXKeys.h"

using nvhost::Apo;
using nvhost::ApoClass;
using nvhost::Block;
using nvhost::Format;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct ToneFit {
  double level = 0, sinadDb = 0;
};
// Least-squares fit of a tone of w rad/sample to y[from..).
ToneFit Fit(const std::vector<float>& y, size_t from, double w) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, yy = 0;
  for (size_t i = from; i < y.size(); ++i) {
    double s = std::sin(w * i), c = std::cos(w * i);
    ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c, yy += double(y[i]) * y[i];
  }
  double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double fitted = a * ys + b * yc, residual = yy - fitted;
  return {std::sqrt(a * a + b * b), 10 * std::log10(fitted / std::fmax(residual, 1e-30))};
}

std::vector<float> Interleave(const std::vector<float>& mono, UINT32 channels, UINT32 channel) {
  std::vector<float> v(mono.size() * channels, 0.0f);
  for (size_t i = 0; i < mono.size(); ++i) v[i * channels + channel] = mono[i];
  return v;
}

// Runs an interleaved signal in blocks of the given lengths (cycled); returns one output channel.
std::vector<float> RunBlocks(Apo& apo, const std::vector<float>& in, UINT32 inCh, UINT32 outCh,
                             const std::vector<UINT32>& blocks, UINT32 channel) {
  std::vector<float> y;
  size_t frames = in.size() / inCh, pos = 0;
  for (size_t k = 0; pos < frames; ++k) {
    UINT32 n = blocks[k % blocks.size()];
    if (pos + n > frames) n = static_cast<UINT32>(frames - pos);
    Block b = apo.Process(in.data() + pos * inCh, n);
    EXPECT_TRUE(b.guardIntact);
    EXPECT_EQ(b.unwritten, 0u);
    for (UINT32 i = 0; i < n; ++i) y.push_back(b.out[i * outCh + channel]);
    pos += n;
  }
  return y;
}

struct ModeStage {
  ModeStage(UINT32 rate, UINT32 maxFrames, UINT32 inCh, UINT32 outCh, bool eq = true) {
    EXPECT_EQ(apo.Create(ApoClass::PlaybackMFX), S_OK);
    if (eq) apo.SetFxValue(PKEY_RENDER_EQ_ENABLE, 1);
    EXPECT_EQ(apo.Initialize(), S_OK);
    EXPECT_TRUE(SUCCEEDED(apo.Lock(Format::Float(inCh, rate), Format::Float(outCh, rate), maxFrames)));
  }
  Apo apo;
};

TEST(PlaybackMFXDll, FlatEqualiserKeepsAToneAtEveryBridgedRate) {
  struct Case {
    UINT32 rate;
    std::vector<UINT32> blocks;
  };
  const Case cases[] = {
      {48000, {480}},      {44100, {441}},        {96000, {961, 960, 17}}, {192000, {1923, 1}},
      {88200, {883, 882}}, {176400, {1765, 31}},  {22050, {221, 220}},     {11025, {111}},
      {24000, {241}},      {16000, {161}},        {8000, {81, 80}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rate);
    UINT32 maxFrames = 0;
    for (UINT32 b : k.blocks) maxFrames = b > maxFrames ? b : maxFrames;
    ModeStage s(k.rate, maxFrames, 2, 2);
    const double w = 2 * kPi * 1000.0 / k.rate;
    std::vector<float> tone(k.rate / 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.4 * std::sin(w * i));
    std::vector<float> y = RunBlocks(s.apo, Interleave(tone, 2, 0), 2, 2, k.blocks, 0);
    ToneFit fit = Fit(y, y.size() / 4, w);
    EXPECT_NEAR(20 * std::log10(fit.level / 0.4), 0.0, 0.5);
    EXPECT_GT(fit.sinadDb, 50.0);

    // An impulse comes back once, within 10 ms.
    ModeStage s2(k.rate, maxFrames, 2, 2);
    std::vector<float> imp(k.rate / 10, 0.0f);
    imp[k.rate / 20] = 0.5f;
    std::vector<float> yi = RunBlocks(s2.apo, Interleave(imp, 2, 0), 2, 2, k.blocks, 0);
    size_t peak = 0;
    for (size_t i = 0; i < yi.size(); ++i)
      if (std::fabs(yi[i]) > std::fabs(yi[peak])) peak = i;
    EXPECT_GE(peak, k.rate / 20);
    EXPECT_LT(peak - k.rate / 20, k.rate / 100);
  }
}

TEST(PlaybackMFXDll, BandKeyRaisesItsBand) {
  // Band 6 is centred at 1000 Hz: +6 dB there, while 100 Hz stays put.
  for (double hz : {1000.0, 100.0}) {
    ModeStage s(48000, 480, 2, 2, false);
    s.apo.ChangeProperty(PKEY_RENDER_EQ_ENABLE, 1);
    s.apo.ChangeProperty(PROPERTYKEY{nv_mfxkeys::kFamilyParametricEq, 6}, 6);
    const double w = 2 * kPi * hz / 48000;
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.1 * std::sin(w * i));
    std::vector<float> y = RunBlocks(s.apo, Interleave(tone, 2, 1), 2, 2, {480}, 1);
    ToneFit fit = Fit(y, 24000, w);
    EXPECT_NEAR(20 * std::log10(fit.level / 0.1), hz == 1000.0 ? 6.0 : 0.0, 0.5) << hz;
  }
}

TEST(PlaybackMFXDll, FiveOneToStereoKeepsTheCentre) {
  ModeStage s(48000, 480, 6, 2);
  std::vector<float> x(480 * 6, 0.0f);
  for (int i = 0; i < 480; ++i) x[i * 6 + 2] = 0.25f;  // centre only
  s.apo.Process(x);
  Block b = s.apo.Process(x);
  EXPECT_NEAR(b.out[200], 0.707f * 0.25f, 1e-3f);
  EXPECT_NEAR(b.out[201], 0.707f * 0.25f, 1e-3f);
}

TEST(PlaybackMFXDll, SwapMovesCentreAndLfe) {
  ModeStage s(48000, 480, 6, 6);
  s.apo.ChangeProperty(PKEY_RENDER_SWAP_CHANNELS, 1);
  std::vector<float> x(480 * 6, 0.0f);
  for (int i = 0; i < 480; ++i) x[i * 6 + 2] = 0.25f;
  s.apo.Process(x);
  Block b = s.apo.Process(x);
  EXPECT_NEAR(b.out[100 * 6 + 3], 0.25f, 1e-3f);
  EXPECT_NEAR(b.out[100 * 6 + 2], 0.0f, 1e-3f);
}

TEST(PlaybackMFXDll, SwitchingOffIsClickFreeAndEndsInPassThrough) {
  ModeStage s(48000, 480, 2, 2);
  s.apo.ChangeProperty(PROPERTYKEY{nv_mfxkeys::kFamilyParametricEq, 6}, 12);
  const double w = 2 * kPi * 1000.0 / 48000;
  std::vector<float> tone(480 * 40);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.05 * std::sin(w * i));
  std::vector<float> in = Interleave(tone, 2, 0), y;
  for (int k = 0; k < 40; ++k) {
    if (k == 20) s.apo.ChangeProperty(PKEY_RENDER_EQ_ENABLE, 0);
    Block b = s.apo.Process(in.data() + k * 480 * 2, 480);
    for (int i = 0; i < 480; ++i) y.push_back(b.out[2 * i]);
  }
  double worst = 0;
  for (size_t i = 1; i < y.size(); ++i) worst = std::fmax(worst, std::fabs(y[i] - y[i - 1]));
  // A 1 kHz tone at 0.05 x 4 (+12 dB) moves at most 0.026 per sample.
  EXPECT_LT(worst, 0.03);
  // Off: exactly the input.
  for (size_t i = 30 * 480; i < y.size(); ++i) ASSERT_EQ(y[i], tone[i]) << i;
}

TEST(PlaybackMFXDll, NothingOnIsPassThrough) {
  ModeStage s(48000, 480, 2, 2, false);
  std::vector<float> x(480 * 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.001f * static_cast<float>(i % 97);
  Block b = s.apo.Process(x);
  EXPECT_EQ(b.out, x);
}

}  // namespace
