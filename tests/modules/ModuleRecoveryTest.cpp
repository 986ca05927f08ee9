// Every module, fed directly (no chain guard before it), recovers from one
// block of NaN, infinities, ±3e38 or ±1e10: after a 0.2 s tone, the block and
// one second of the tone, its output is finite and at the peak of a twin that
// got a silent block instead (within -6 dB and +1 dB). Settings are the
// modules' defaults; stereo at 48 and 44.1 kHz and mono at 16 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ModuleFactoryList.h"
#include "modules/ModuleCommon.h"

namespace {

// Names in factory order, for the test names.
const char* const kNames[] = {"EQ15BandLib_Playback", "EQ15BandLib_ChannelEQ", "EQ15BandLib_Recording", "KeyShifterLib", "SylvethLib", "VocalCancellationLib", "AmbioKumoraLib", "AmbioSurrLib", "HRTFLib", "SpeakerShifterLib", "BassManagerLib", "AdaptiveVolumeLib", "GlintraLib", "OstrelLib", "VirtualBassLib", "VrmsLimiterLib", "ReverbLib", "VoclaEffectLib", "SWGCLib", "VocalDRCLib", "ENCLib", "BeamFormingLib", "RVCLib", "TSRLib", "AIEffectLib", "HeadTrackingLib"};
static_assert(std::size(kNames) == static_cast<size_t>(NVModuleFactory::Count));

struct Case {
  int factory;
  UINT32 channels, rate;
  float special;
};

struct Outcome {
  bool ran = false, finite = true;
  double peak = 0.0;
};

Outcome RunModule(const Case& k, bool hostile) {
  Outcome o;
  INVDSP* m = nullptr;
  if (nvtest::kModuleFactories[k.factory](&m) != S_OK || !m) return o;
  const UINT32 block = k.rate / 100;
  const WAVEFORMATEX f = NvMakeFloatFormat(k.channels, k.rate);
  if (m->Init(&f, &f, block, 0) != S_OK) {
    m->Release();
    return o;
  }
  o.ran = true;
  std::vector<std::vector<float>> b(8, std::vector<float>(block)), s(8, std::vector<float>(block));
  std::vector<float*> p(8), sp(8);
  for (int c = 0; c < 8; ++c) p[c] = b[c].data(), sp[c] = s[c].data();
  const UINT32 warm = 20, settle = 100, measure = 25;
  UINT32 t = 0, ms = 1000;
  for (UINT32 n = 0; n < warm + 1 + settle + measure; ++n, t += block, ms += 10) {
    for (UINT32 c = 0; c < 8; ++c)
      for (UINT32 i = 0; i < block; ++i) {
        const double tone = 0.25 * std::sin(2 * M_PI * (c % 2 ? 1500.0 : 1000.0) * (t + i) / k.rate);
        b[c][i] = n != warm ? static_cast<float>(tone) : hostile ? (i % 2 ? k.special : -k.special) : 0.0f;
      }
    m->Process(p.data(), p.data(), block, ms, sp.data());
    if (n < warm + 1 + settle) continue;
    for (UINT32 c = 0; c < k.channels; ++c)
      for (UINT32 i = 0; i < block; ++i) {
        if (!std::isfinite(b[c][i])) o.finite = false;
        o.peak = std::fmax(o.peak, std::fabs(b[c][i]));
      }
  }
  m->Release();
  return o;
}

std::vector<Case> AllCases() {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e38f,
                            1e10f};
  const UINT32 formats[][2] = {{2, 48000}, {2, 44100}, {1, 16000}};
  std::vector<Case> cases;
  for (int f = 0; f < static_cast<int>(NVModuleFactory::Count); ++f)
    for (const auto& fm : formats)
      for (float sp : specials) cases.push_back({f, fm[0], fm[1], sp});
  return cases;
}

class ModuleRecovery : public ::testing::TestWithParam<Case> {};

TEST_P(ModuleRecovery, OneHostileBlockThenBackWithinOneSecond) {
  const Case& k = GetParam();
  const Outcome clean = RunModule(k, false);
  if (!clean.ran) GTEST_SKIP() << "the module takes no such format";
  ASSERT_TRUE(clean.finite);
  const Outcome after = RunModule(k, true);
  EXPECT_TRUE(after.finite);
  EXPECT_LE(after.peak, clean.peak * 1.12 + 1e-3);
  EXPECT_GE(after.peak, clean.peak * 0.5 - 1e-3);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleRecovery, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           const Case& k = i.param;
                           const char* sp = std::isnan(k.special) ? "NaN" : std::isinf(k.special) ? "Inf" : k.special > 1e20f ? "3e38" : "1e10";
                           return std::string(kNames[k.factory]) + "_" + std::to_string(k.channels) + "ch_" +
                                  std::to_string(k.rate) + "_" + sp;
                         });

}  // namespace
