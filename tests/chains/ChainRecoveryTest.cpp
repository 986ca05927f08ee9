// Every switch of every chain recovers from one hostile block: the real chain
// (through the chain factory, with its real modules) runs a tone with one
// switch on (and its effect's main switch), takes one 10 ms block holding NaN,
// infinities, ±3e38 and ±1e10, and runs the tone again. One second after the
// block its output must be finite and at the level and peak of a run that got a
// silent block instead. Formats: stereo at 48 and 44.1 kHz (capture also 16 kHz),
// and the render endpoint at eight channels, where its virtualisers run.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FakePropertyStore.h"
#include "chains/IAPOCommon.h"
#include "chains/KeyCatalog.h"
#include "modules/ModuleCommon.h"

namespace {

using nv_catalog::KeyRow;
using nv_catalog::ValueKind;

struct Stage {
  const char* name;
  const IID* iid;
  const KeyRow* rows;
  size_t count;
  std::vector<UINT32> rates;
  std::vector<UINT32> channels;
};

const std::vector<Stage>& Stages() {
  static const std::vector<Stage> kStages = {
      {"PlaybackEFX", &IID_IPlaybackEFXLib, nv_catalog::kPlaybackEFX, std::size(nv_catalog::kPlaybackEFX), {48000, 44100}, {2, 8}},
      {"PlaybackMFX", &IID_IPlaybackMFXLib, nv_catalog::kPlaybackMFX, std::size(nv_catalog::kPlaybackMFX), {48000, 44100}, {2}},
      {"PlaybackSFX", &IID_IPlaybackSFXLib, nv_catalog::kPlaybackSFX, std::size(nv_catalog::kPlaybackSFX), {48000, 44100}, {2}},
      {"RecordingEFX", &IID_IRecordingEFXLib, nv_catalog::kRecordingEFX, std::size(nv_catalog::kRecordingEFX), {48000, 44100, 16000}, {2}},
      {"RecordingMFX", &IID_IRecordingMFXLib, nv_catalog::kRecordingMFX, std::size(nv_catalog::kRecordingMFX), {48000, 44100, 16000}, {2}},
  };
  return kStages;
}

struct Case {
  const Stage* stage;
  const KeyRow* row;
  UINT32 rate, channels;
};

std::string CaseName(const Case& c) {
  std::string n = std::string(c.stage->name) + "_" + c.row->name + "_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + "ch";
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Stage& s : Stages())
    for (size_t r = 0; r < s.count; ++r) {
      if (s.rows[r].kind != ValueKind::Switch) continue;
      for (UINT32 rate : s.rates)
        for (UINT32 ch : s.channels) cases.push_back({&s, &s.rows[r], rate, ch});
    }
  return cases;
}

WAVEFORMATEX FloatFormat(UINT32 channels, UINT32 rate) { return NvMakeFloatFormat(channels, rate); }

// The hostile block: runs of each special value, and ±3e38 and ±1e10 alternating.
void FillHostile(float* x, UINT32 n) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const float kRuns[] = {kNaN, kInf, -kInf, 3e38f, -3e38f, 1e10f, -1e10f, 0.0f, 0.0f};
  const UINT32 run = n / std::size(kRuns) + 1;
  for (UINT32 i = 0; i < n; ++i) {
    const UINT32 k = i / run;
    if (k == 7) x[i] = i % 2 ? 3e38f : -3e38f;
    else if (k == 8) x[i] = i % 2 ? 1e10f : -1e10f;
    else x[i] = kRuns[k];
  }
}

struct Window {
  std::vector<double> rms, peak;
  bool finite = true;
};

// Runs the chain: 0.5 s of a 0.25-amplitude 1 kHz tone (the right channel at
// 1.5 kHz), one block (hostile, or silent: a dropout, whose effect on an
// adaptive stage's level is its own and no fault), 1 s of the tone, and
// measures each output channel over the next 0.5 s.
Window RunChain(const Case& c, bool hostile) {
  FakePropertyStore store;
  store.SetDword(c.row->key, 1);
  // The effect's main switch too, for the switches that refine it.
  std::string prefix(c.row->name);
  prefix = prefix.substr(0, prefix.find('.'));
  for (size_t r = 0; r < c.stage->count; ++r) {
    const KeyRow& row = c.stage->rows[r];
    if (row.kind == ValueKind::Switch && std::string(row.name) == prefix + ".enable") store.SetDword(row.key, 1);
  }
  IAPOCommon* chain = nullptr;
  Window w;
  if (CreateEffectLib(*c.stage->iid, &chain) != S_OK || !chain) {
    ADD_FAILURE() << "chain factory";
    return w;
  }
  EXPECT_EQ(chain->Init(&store, &store), S_OK);
  const WAVEFORMATEX f = FloatFormat(c.channels, c.rate);
  const UINT32 block = c.rate / 100;
  EXPECT_EQ(chain->ValidateFormat(&f, &f, block, &store), S_OK);
  const UINT32 warm = c.rate / 2 / block, settle = c.rate / block, measure = c.rate / 2 / block;
  std::vector<float> in(block * c.channels), out(block * c.channels);
  w.rms.assign(c.channels, 0.0);
  w.peak.assign(c.channels, 0.0);
  UINT64 t = 0;
  for (UINT32 b = 0; b < warm + 1 + settle + measure; ++b) {
    for (UINT32 i = 0; i < block; ++i, ++t)
      for (UINT32 ch = 0; ch < c.channels; ++ch)
        in[i * c.channels + ch] = static_cast<float>(0.25 * std::sin(2 * M_PI * (ch % 2 ? 1500.0 : 1000.0) * t / c.rate));
    if (b == warm) {
      if (hostile) FillHostile(in.data(), block * c.channels);
      else std::fill(in.begin(), in.end(), 0.0f);
    }
    std::fill(out.begin(), out.end(), 0.0f);
    if (chain->Process(in.data(), out.data(), block) != S_OK) std::memcpy(out.data(), in.data(), out.size() * 4);
    if (b < warm + 1 + settle) continue;
    for (UINT32 i = 0; i < block; ++i)
      for (UINT32 ch = 0; ch < c.channels; ++ch) {
        const float y = out[i * c.channels + ch];
        if (!std::isfinite(y)) w.finite = false;
        w.rms[ch] += static_cast<double>(y) * y;
        w.peak[ch] = std::fmax(w.peak[ch], std::fabs(y));
      }
  }
  for (double& r : w.rms) r = std::sqrt(r / (measure * block));
  chain->Release();
  return w;
}

class ChainRecovery : public ::testing::TestWithParam<Case> {};

TEST_P(ChainRecovery, OneHostileBlockThenTheToneIsBackWithinOneSecond) {
  const Case& c = GetParam();
  const Window clean = RunChain(c, false), after = RunChain(c, true);
  ASSERT_TRUE(clean.finite);
  EXPECT_TRUE(after.finite);
  auto db = [](double v) { return 20 * std::log10(std::fmax(v, 1e-5)); };  // floor at -100 dBFS
  for (UINT32 ch = 0; ch < c.channels; ++ch) {
    // Level within 1 dB (an adaptive stage may still be settling) and no peak,
    // offset or ringing the clean run does not have.
    EXPECT_NEAR(db(after.rms[ch]), db(clean.rms[ch]), 1.0) << "channel " << ch;
    EXPECT_LE(after.peak[ch], clean.peak[ch] * 1.12 + 1e-3) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(EverySwitch, ChainRecovery, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return CaseName(i.param); });

}  // namespace
