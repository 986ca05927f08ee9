#include "modules/AmbioKumoraLib.h"

#include <gtest/gtest.h>

#include <random>

#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

using nvtest::FloatFormat;
using nvtest::Planar;

struct Kumora {
  Kumora() { EXPECT_EQ(CreateAmbioKumoraLib(&m), S_OK); }
  ~Kumora() { m->Release(); }
  HRESULT Init(WORD inCh, WORD outCh, DWORD rate, UINT32 maxFrames, UINT32 option = 0) {
    WAVEFORMATEX in = FloatFormat(inCh, rate), out = FloatFormat(outCh, rate);
    return m->Init(&in, &out, maxFrames, option);
  }
  INVDSP* m = nullptr;
};

// Runs `total` frames of a stereo signal through the module in calls of `block`
// frames (the last one shorter) and returns the eight channels.
std::vector<std::vector<float>> Stream(INVDSP* m, const std::vector<float>& l, const std::vector<float>& r,
                                       UINT32 block, float others = 0.0f) {
  const size_t total = l.size();
  std::vector<std::vector<float>> out(8, std::vector<float>(total, 0.0f));
  Planar b(8, block);
  for (size_t pos = 0; pos < total; pos += block) {
    const UINT32 n = static_cast<UINT32>(std::min<size_t>(block, total - pos));
    for (int c = 0; c < 8; ++c) std::fill(b[c].begin(), b[c].end(), others);
    std::copy_n(l.begin() + pos, n, b[0].begin());
    std::copy_n(r.begin() + pos, n, b[1].begin());
    EXPECT_EQ(m->Process(b.p(), b.p(), n, 0, nullptr), S_OK);
    for (int c = 0; c < 8; ++c) std::copy_n(b[c].begin(), n, out[c].begin() + pos);
  }
  return out;
}

std::vector<float> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.2f);
  std::vector<float> x(n);
  for (auto& v : x) v = g(rng);
  return x;
}

TEST(AmbioKumoraLib, FormatRulesAndGainParameter) {
  Kumora k;
  EXPECT_EQ(k.Init(2, 4, 48000, 480), E_INVALIDARG);
  EXPECT_EQ(k.Init(2, 6, 96000, 480), E_INVALIDARG);
  EXPECT_EQ(k.Init(1, 6, 48000, 480), E_INVALIDARG);
  EXPECT_EQ(k.Init(2, 6, 48000, 0), E_INVALIDARG);
  EXPECT_EQ(k.m->Init(nullptr, nullptr, 480, 0), E_POINTER);
  EXPECT_EQ(k.Init(2, 6, 44100, 480), S_OK);
  EXPECT_EQ(k.Init(2, 6, 48000, 480), S_OK);
  const UINT32 one = 1;
  const BYTE b = 1;
  EXPECT_EQ(k.m->SetParameter(NVParamId_AmbioKumora_GainMode, 1, &b), E_INVALIDARG);
  EXPECT_EQ(k.m->SetParameter(4, 4, &one), E_INVALIDARG);
  EXPECT_EQ(k.m->SetParameter(NVParamId_AmbioKumora_GainMode, 4, nullptr), E_POINTER);
  EXPECT_EQ(k.m->SetParameter(NVParamId_AmbioKumora_GainMode, 4, &one), S_OK);
}

// An impulse leaves through the module's own block of silence and the upmixer's
// block: 1024 samples later; nothing comes out before sample 512.
TEST(AmbioKumoraLib, LatencyIsTwoBlocks) {
  Kumora k;
  ASSERT_EQ(k.Init(2, 6, 48000, 480), S_OK);
  std::vector<float> l(3000, 0.0f), r(3000, 0.0f);
  l[0] = r[0] = 1.0f;
  auto out = Stream(k.m, l, r, 480);
  size_t peak = 0;
  for (size_t i = 0; i < out[2].size(); ++i) {
    if (i < 512) {
      ASSERT_EQ(out[2][i], 0.0f) << i;
    }
    if (std::fabs(out[2][i]) > std::fabs(out[2][peak])) peak = i;
  }
  EXPECT_EQ(peak, 1024u);
}

// The same stream through calls of 480, of 512 and through calls longer than
// the Init maximum: the same samples, none lost or repeated.
TEST(AmbioKumoraLib, OutputDoesNotDependOnTheCallLength) {
  const auto l = Noise(9600, 1), r = Noise(9600, 2);
  std::vector<std::vector<float>> ref;
  for (UINT32 block : {480u, 512u, 1500u}) {
    Kumora k;
    ASSERT_EQ(k.Init(2, 6, 48000, 480), S_OK);
    auto out = Stream(k.m, l, r, block);
    if (ref.empty()) {
      ref = out;
      continue;
    }
    for (int c : {0, 1, 2, 6, 7})
      for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(out[c][i], ref[c][i]) << block << " ch " << c << " @" << i;
  }
}

// Channels 3..5 pass; channel 2 keeps what it carried and gets the centre added;
// equal inputs settle on the centre only, at 0.7079 x 1.4 x the gain.
TEST(AmbioKumoraLib, RoutesTheUpmixIntoTheLayout) {
  const auto x = Noise(48000, 3);
  for (UINT32 mode : {0u, 1u}) {
    Kumora k;
    ASSERT_EQ(k.Init(2, 6, 48000, 480), S_OK);
    ASSERT_EQ(k.m->SetParameter(NVParamId_AmbioKumora_GainMode, 4, &mode), S_OK);
    auto out = Stream(k.m, x, x, 480, 0.25f);
    const double gain = mode ? 1.258 : 1.5;
    double ec = 0, ex = 0, ef = 0;
    for (size_t i = 40000; i < 47000; ++i) {
      const double c = out[2][i] - 0.25;
      ec += c * c;
      ex += x[i - 1024] * x[i - 1024];
      ef += out[0][i] * out[0][i];
      for (int ch : {3, 4, 5}) ASSERT_EQ(out[ch][i], 0.25f);
    }
    EXPECT_NEAR(10 * std::log10(ec / ex), 20 * std::log10(0.7079 * 1.4 * gain), 0.5) << mode;
    EXPECT_LT(10 * std::log10(ef / ex), -30.0);
  }
}

// A pause (a time stamp far beyond the previous call's) restarts the framing from silence.
TEST(AmbioKumoraLib, ResumeRestartsFromSilence) {
  Kumora k;
  ASSERT_EQ(k.Init(2, 6, 48000, 480), S_OK);
  Planar b(8, 480), scratch(8, 480);
  for (UINT32 t = 0; t < 20; ++t) {
    for (int c = 0; c < 2; ++c) b[c].assign(480, 0.3f);
    k.m->Process(b.p(), b.p(), 480, t * 10, scratch.p());
  }
  for (int c = 0; c < 8; ++c) b[c].assign(480, 0.0f);
  b[0].assign(480, 0.3f);
  b[1].assign(480, 0.3f);
  k.m->Process(b.p(), b.p(), 480, 100000, scratch.p());
  for (int c : {0, 1, 2, 6, 7})
    for (float v : b[c]) ASSERT_EQ(v, 0.0f) << c;
}

}  // namespace
