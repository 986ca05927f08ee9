// The mode chain at stream rates it bridges: what a listener gets back from a
// stream cut into blocks that do not divide by the conversion factor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "FakePropertyStore.h"
#include "FakePlaybackMFXModule.h"
#include "chains/PlaybackMFXKeys.h"
#include "chains/PlaybackMFXLib.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rate {
  UINT32 rate, block, work;
};
const Rate kRates[] = {{8000, 81, 48000},    {16000, 161, 48000},   {24000, 241, 48000},
                       {96000, 961, 48000},  {192000, 1923, 48000}, {11025, 111, 44100},
                       {22050, 221, 44100},  {88200, 883, 44100},   {176400, 1765, 44100}};

// Runs a mono-in-stereo signal through a fresh chain with a unit-gain module on,
// cut into blocks of the given lengths (cycled); returns channel 0 of the output.
std::vector<float> RunChain(UINT32 rate, UINT32 maxFrames, const std::vector<UINT32>& blocks,
                            const std::vector<float>& x, UINT32* work = nullptr, bool* tooLong = nullptr) {
  MFXModuleInjector inj({NVModuleFactory::EQ15BandLib_Playback});
  FakePropertyStore store, endpoint;
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  auto* chain = new CPlaybackMFXLib();
  chain->AddRef();
  chain->Init(&endpoint, &store);
  WAVEFORMATEX f = NvMakeFloatFormat(2, rate);
  chain->ValidateFormat(&f, &f, maxFrames, &store);
  if (work) *work = chain->WorkingRate();
  std::vector<float> y;
  std::vector<float> in, out;
  std::size_t pos = 0;
  for (std::size_t k = 0; pos < x.size(); ++k) {
    UINT32 n = blocks[k % blocks.size()];
    if (pos + n > x.size()) n = static_cast<UINT32>(x.size() - pos);
    in.assign(2 * n, 0.0f);
    for (UINT32 i = 0; i < n; ++i) in[2 * i] = in[2 * i + 1] = x[pos + i];
    out.assign(2 * n, 0.0f);
    EXPECT_EQ(chain->Process(in.data(), out.data(), n), S_OK);
    for (UINT32 i = 0; i < n; ++i) y.push_back(out[2 * i]);
    pos += n;
  }
  if (tooLong) *tooLong = inj[NVModuleFactory::EQ15BandLib_Playback]->tooLong;
  chain->Release();
  return y;
}

// Least-squares fit of a tone at f; returns amplitude and SINAD in dB.
void FitTone(const std::vector<float>& y, std::size_t from, double f, double* amp, double* sinadDb) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, yy = 0;
  std::size_t n = y.size() - from;
  for (std::size_t i = from; i < y.size(); ++i) {
    double s = std::sin(2 * kPi * f * i), c = std::cos(2 * kPi * f * i);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += y[i] * s;
    yc += y[i] * c;
    yy += double(y[i]) * y[i];
  }
  double det = ss * cc - sc * sc;
  double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double fitted = a * ys + b * yc;  // energy of the fitted tone
  double residual = yy - fitted;
  *amp = std::sqrt(a * a + b * b);
  *sinadDb = 10 * std::log10(fitted / (residual > 1e-30 ? residual : 1e-30));
  (void)n;
}

TEST(MFXBridging, ToneLevelSinadAndLatencyAtEveryBridgedRate) {
  for (const Rate& r : kRates) {
    SCOPED_TRACE(r.rate);
    const double f0 = 1000.0 / r.rate;
    std::vector<float> x(r.rate / 2);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * f0 * i));
    UINT32 work = 0;
    bool tooLong = true;
    std::vector<float> y = RunChain(r.rate, r.block, {r.block}, x, &work, &tooLong);
    EXPECT_EQ(work, r.work);
    EXPECT_FALSE(tooLong);  // never more frames than the modules' Init named
    double amp = 0, sinad = 0;
    FitTone(y, y.size() / 4, f0, &amp, &sinad);
    EXPECT_NEAR(20 * std::log10(amp / 0.5), 0.0, 0.5);
    EXPECT_GT(sinad, 50.0);

    // Latency: an impulse after silence comes back once, a fixed and short time later.
    std::vector<float> imp(4 * r.block, 0.0f);
    imp[r.block] = 0.5f;
    std::vector<float> yi = RunChain(r.rate, r.block, {r.block}, imp);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < yi.size(); ++i)
      if (std::fabs(yi[i]) > std::fabs(yi[peak])) peak = i;
    EXPECT_GE(peak, r.block);
    EXPECT_LT(peak - r.block, r.rate / 100);  // under 10 ms
    std::printf("%6u Hz: latency %zu frames, level %+.3f dB, SINAD %.1f dB\n", r.rate, peak - r.block,
                20 * std::log10(amp / 0.5), sinad);
  }
}

TEST(MFXBridging, BlockSplitDoesNotChangeTheOutput) {
  for (const Rate& r : {kRates[3], kRates[4], kRates[7]}) {
    SCOPED_TRACE(r.rate);
    std::vector<float> x(r.rate / 4);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(0.3 * std::sin(0.013 * i) + 0.2 * std::sin(0.0021 * i * i / 100.0));
    std::vector<float> whole = RunChain(r.rate, r.block, {r.block}, x);
    std::vector<float> split = RunChain(r.rate, r.block, {r.block, 1, 7, r.block / 2, 3}, x);
    ASSERT_EQ(whole.size(), split.size());
    double worst = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) worst = std::fmax(worst, std::fabs(whole[i] - split[i]));
    EXPECT_LT(worst, 1e-4);
  }
}

}  // namespace
