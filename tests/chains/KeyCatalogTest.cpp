// The key catalog matches what the chains read: every key a chain reads while it
// locks or when a key changes is in its stage's catalog, and every catalog key
// is read by its stage, so a setting listed by the tools is one the stage takes;
// a key marked as read only at the lock is one its change does not reach. And the
// values a row says a stage takes are the ones its module takes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FakePropertyStore.h"
#include "FakeRenderModule.h"
#include "ToneMeasure.h"
#include "chains/IAPOCommon.h"
#include "chains/KeyCatalog.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "modules/ModuleCommon.h"

namespace {

using KeyId = std::tuple<std::string, DWORD>;
KeyId Id(const PROPERTYKEY& k) { return KeyId(std::string(reinterpret_cast<const char*>(&k.fmtid), sizeof(GUID)), k.pid); }

// A store holding a value for every catalog key of the stage, noting each key read.
class RecordingStore : public FakePropertyStore {
 public:
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    reads.insert(Id(key));
    return FakePropertyStore::GetValue(key, pv);
  }
  std::set<KeyId> reads;
};

WAVEFORMATEX FloatFormat(UINT32 channels, UINT32 rate) { return NvMakeFloatFormat(channels, rate); }

std::string Name(const nv_catalog::KeyRow& row, uint32_t i) {
  std::string name = row.name;
  const size_t at = name.find("{n}");
  if (at != std::string::npos) name.replace(at, 3, std::to_string(row.first + i));
  return name;
}

const IID* StageIid(const char* stage) {
  struct Pair {
    const char* stage;
    const IID* iid;
  };
  static const Pair kPairs[] = {{"PlaybackEFX", &IID_IPlaybackEFXLib}, {"PlaybackMFX", &IID_IPlaybackMFXLib},
                                {"PlaybackSFX", &IID_IPlaybackSFXLib}, {"RecordingEFX", &IID_IRecordingEFXLib},
                                {"RecordingMFX", &IID_IRecordingMFXLib}};
  for (const Pair& p : kPairs)
    if (std::strcmp(p.stage, stage) == 0) return p.iid;
  return nullptr;
}

// Every factory makes a recording module, so every slot holds one and reads its keys.
HRESULT AnyModule(NVModuleFactory which, INVDSP** pp, void*) {
  auto* m = new CRecordingModule(which, ModuleBehaviour{});
  m->AddRef();
  *pp = m;
  return S_OK;
}

TEST(KeyCatalog, EveryStageReadsExactlyItsCatalogKeys) {
  NvSetModuleFactoryOverride(&AnyModule, nullptr);
  for (const nv_catalog::StageKeys& s : nv_catalog::kStages) {
    SCOPED_TRACE(s.stage);
    IAPOCommon* chain = nullptr;
    ASSERT_EQ(CreateEffectLib(*StageIid(s.stage), &chain), S_OK);
    RecordingStore store;
    FakePropertyStore endpoint;
    std::set<KeyId> catalog;
    for (size_t r = 0; r < s.count; ++r)
      for (uint32_t i = 0; i < s.rows[r].count; ++i) {
        const nv_catalog::KeyRow& row = s.rows[r];
        const PROPERTYKEY key = nv_catalog::RowKey(row, i);
        EXPECT_TRUE(catalog.insert(Id(key)).second) << "twice in the catalog: " << Name(row, i);
        if (row.kind == nv_catalog::ValueKind::Text) store.SetText(key, L"1;2;3");
        else store.SetDword(key, static_cast<DWORD>(row.max > 1 ? row.min : 1));  // switches on
      }
    HRESULT hr = chain->Init(&endpoint, &store);
    EXPECT_TRUE(SUCCEEDED(hr) || hr == E_NOINTERFACE) << std::hex << hr;
    // Eight channels reach every slot (the endpoint stage's switches need them).
    WAVEFORMATEX in = FloatFormat(8, 48000), out = FloatFormat(8, 48000);
    chain->ValidateFormat(&in, &out, 480, &store);
    std::set<KeyId> read = store.reads;
    for (size_t r = 0; r < s.count; ++r)
      for (uint32_t i = 0; i < s.rows[r].count; ++i) {
        const PROPERTYKEY key = nv_catalog::RowKey(s.rows[r], i);
        store.reads.clear();
        chain->PropertyValueChanged(&key, &store);
        if (store.reads.count(Id(key))) read.insert(Id(key));
        EXPECT_EQ(store.reads.count(Id(key)) == 0, s.rows[r].atLock)
            << Name(s.rows[r], i) << (s.rows[r].atLock ? " is marked as read only at the lock, but its change is read"
                                                       : " is not read when it changes: mark it AtLock()");
        for (const KeyId& k : store.reads)
          EXPECT_TRUE(catalog.count(k)) << "changing " << Name(s.rows[r], i) << " reads a key not in the catalog, pid "
                                        << std::get<1>(k);
      }
    for (const KeyId& k : read) EXPECT_TRUE(catalog.count(k)) << "read but not in the catalog: pid " << std::get<1>(k);
    for (size_t r = 0; r < s.count; ++r)
      for (uint32_t i = 0; i < s.rows[r].count; ++i)
        EXPECT_TRUE(read.count(Id(nv_catalog::RowKey(s.rows[r], i)))) << "never read: " << Name(s.rows[r], i);
    chain->Release();
  }
  NvSetModuleFactoryOverride(nullptr, nullptr);
}

const nv_catalog::KeyRow* FindRow(const char* name) {
  for (const nv_catalog::StageKeys& s : nv_catalog::kStages)
    for (size_t r = 0; r < s.count; ++r)
      if (std::strcmp(s.rows[r].name, name) == 0) return &s.rows[r];
  return nullptr;
}

// The catalog's values against the modules' own: for a row whose module refuses
// what it does not take, the module takes exactly the values the row says (the
// chain sends the value as a byte or as four bytes, as here).
TEST(KeyCatalog, RefusedValuesAreTheOnesTheModulesRefuse) {
  struct Case {
    const char* row;
    HRESULT (*factory)(INVDSP**);
    BYTE id;
    BYTE size;
    UINT32 inChannels, outChannels;
  };
  const Case cases[] = {
      {"headphone-surround.room", CreateAmbioSurrLib, NVParamId_AmbioSurr_Room, 4, 8, 8},
      {"headphone-surround.gain", CreateAmbioSurrLib, NVParamId_AmbioSurr_Gain, 4, 8, 8},
      {"rms-limiter.level", CreateVrmsLimiterLib, NVParamId_Vrms_Level, 1, 2, 2},
      {"rms-limiter.window-ms", CreateVrmsLimiterLib, NVParamId_Vrms_WindowTime, 4, 2, 2},
      {"rms-limiter.release-ms", CreateVrmsLimiterLib, NVParamId_Vrms_ReleaseTime, 4, 2, 2},
      {"rms-limiter.scale", CreateVrmsLimiterLib, NVParamId_Vrms_Scale, 1, 2, 2},
      {"ai-render.tsr-enable", CreateTSRLib, NVParamId_AI_TSR_Enable, 4, 2, 2},
      {"ai-render.tse-enable", CreateTSRLib, NVParamId_AI_TSE_Enable, 4, 2, 2},
      {"ai-render.nr-level", CreateTSRLib, NVParamId_AI_TSR_NRLevel, 4, 2, 2},
      {"ai-render.mute-level", CreateTSRLib, NVParamId_AI_TSR_MuteLevel, 4, 2, 2},
      {"ai-render.tde-enable", CreateTSRLib, NVParamId_AI_TSE_TDEEnable, 4, 2, 2},
      {"vocal-cancel.level", CreateVocalCancellationLib, NVParamId_VocalCancellation_Level, 1, 2, 2},
      {"adaptive-volume.level", CreateAdaptiveVolumeLib, NVParamId_AdaptiveVolume_Level, 1, 2, 2},
      {"adaptive-volume.flag", CreateAdaptiveVolumeLib, NVParamId_AdaptiveVolume_Flag, 1, 2, 2},
      {"hf-enhancer.level", CreateGlintraLib, NVParamId_Glintra_Level, 1, 2, 2},
      {"speech-clarity.level", CreateOstrelLib, NVParamId_Ostrel_Level, 1, 2, 2},
      {"speech-clarity.nr-level", CreateOstrelLib, NVParamId_Ostrel_NrLevel, 1, 2, 2},
      {"virtual-bass.level", CreateVirtualBassLib, NVParamId_VirtualBass_Level, 1, 2, 2},
      {"virtual-bass.freq", CreateVirtualBassLib, NVParamId_VirtualBass_Freq, 4, 2, 2},
      {"vocal-drc.threshold", CreateVocalDRCLib, NVParamId_VocalDRC_PeakLevelThreshold, 4, 2, 2},
      {"vocal-drc.ratio", CreateVocalDRCLib, NVParamId_VocalDRC_CompressorRatio, 4, 2, 2},
      {"vocal-drc.knee", CreateVocalDRCLib, NVParamId_VocalDRC_SoftKneeWidth, 4, 2, 2},
      {"vocal-drc.attack-ms", CreateVocalDRCLib, NVParamId_VocalDRC_CompressorAttackTime, 4, 2, 2},
      {"vocal-drc.release-ms", CreateVocalDRCLib, NVParamId_VocalDRC_CompressorReleaseTime, 4, 2, 2},
      {"vocal-drc.makeup", CreateVocalDRCLib, NVParamId_VocalDRC_MakeUpGain, 4, 2, 2},
      {"vocal-drc.gate-threshold", CreateVocalDRCLib, NVParamId_VocalDRC_NoiseGateTH, 4, 2, 2},
      {"vocal-drc.gate-depth", CreateVocalDRCLib, NVParamId_VocalDRC_TargetNoiseGatedGain, 4, 2, 2},
      {"vocal-drc.gate-attack-ms", CreateVocalDRCLib, NVParamId_VocalDRC_NoiseGateAttackTime, 4, 2, 2},
      {"vocal-drc.gate-release-ms", CreateVocalDRCLib, NVParamId_VocalDRC_NoiseGateReleaseTime, 4, 2, 2},
      {"vocal-effect.level", CreateVoclaEffectLib, NVParamId_VoclaEffect_Level, 1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const nv_catalog::KeyRow* row = FindRow(c.row);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->outside, nv_catalog::Outside::Refused);
    INVDSP* m = nullptr;
    ASSERT_TRUE(SUCCEEDED(c.factory(&m)) && m);
    const WAVEFORMATEX in = FloatFormat(c.inChannels, 48000), out = FloatFormat(c.outChannels, 48000);
    m->Init(&in, &out, 480, 0);
    // Both ends, one step beyond them, and every value up to 600 (the value sets lie there).
    std::vector<int64_t> probes = {row->min - 1, row->min, row->max, row->max + 1};
    for (int64_t v = -2; v <= 600; ++v) probes.push_back(v);
    for (int64_t v : probes) {
      if (c.size == 1 && (v < 0 || v > 255)) continue;  // a byte carries no other value
      if (v < INT32_MIN || v > nv_catalog::kU32Max) continue;
      const uint32_t word = static_cast<uint32_t>(v);
      const BYTE byte = static_cast<BYTE>(word);
      const HRESULT hr = m->SetParameter(c.id, c.size, c.size == 1 ? static_cast<const void*>(&byte) : &word);
      // The stored word as the row reads it.
      const int64_t stored = row->kind == nv_catalog::ValueKind::Signed ? static_cast<int64_t>(static_cast<int32_t>(word))
                                                                         : static_cast<int64_t>(word);
      EXPECT_EQ(SUCCEEDED(hr), row->Takes(stored)) << v;
    }
    m->Release();
  }
}

// Texts the capture path bears out, measured through the chains with their real
// modules: the microphone equaliser's pre-gain stops at 20 dB and acts only while a
// band gain is not 0; microphone-echo levels above 23 dB sound as 23 does.
TEST(KeyCatalog, CaptureTextsHoldThroughTheChains) {
  // Gain in dB of a 1 kHz tone through the stage with the given keys (mono in, out channels as given).
  auto gainDb = [](const IID& iid, UINT32 outChannels, const std::vector<std::pair<PROPERTYKEY, DWORD>>& keys) {
    IAPOCommon* chain = nullptr;
    EXPECT_EQ(CreateEffectLib(iid, &chain), S_OK);
    if (!chain) return 0.0;
    FakePropertyStore store, endpoint;
    for (const auto& k : keys) store.SetDword(k.first, k.second);
    chain->Init(&endpoint, &store);
    const WAVEFORMATEX in = FloatFormat(1, 48000), out = FloatFormat(outChannels, 48000);
    chain->ValidateFormat(&in, &out, 480, &store);
    const captest::BlockFn fn = [&](const float* x, float* y, unsigned frames) {
      if (chain->Process(x, y, frames) != S_OK)  // passed through: the APO copies the input
        for (unsigned i = 0; i < frames; ++i)
          for (UINT32 c = 0; c < outChannels; ++c) y[i * outChannels + c] = x[i];
    };
    const double g = captest::ToneGainDb(fn, outChannels, 1000.0)[0];
    chain->Release();
    return g;
  };
  auto band = [](UINT32 b) { return PROPERTYKEY{PKEY_CAPTURE_MICEQ_BANDS.fmtid, PKEY_CAPTURE_MICEQ_BANDS.pid + b}; };
  const DWORD on = 1;
  auto pregain = [&](INT32 db, DWORD band16k) {
    return gainDb(IID_IRecordingEFXLib, 1,
                  {{PKEY_CAPTURE_MICEQ_ENABLE, on}, {PKEY_CAPTURE_MICEQ_PREGAIN, static_cast<DWORD>(db)}, {band(9), band16k}});
  };
  EXPECT_NEAR(pregain(10, 0), 0.0, 0.1);  // no band gain: the pre-gain waits
  EXPECT_NEAR(pregain(10, 1), 10.0, 0.3);
  EXPECT_NEAR(pregain(20, 1), 20.0, 0.3);
  EXPECT_NEAR(pregain(30, 1), pregain(20, 1), 0.01);
  EXPECT_NEAR(pregain(-30, 1), pregain(-20, 1), 0.01);
  auto echo = [&](INT32 db) {
    return gainDb(IID_IRecordingMFXLib, 2, {{PKEY_CAPTURE_MICECHO_ENABLE, on}, {PKEY_CAPTURE_MICECHO_LEVEL, static_cast<DWORD>(db)}});
  };
  const double at23 = echo(23);
  EXPECT_GT(at23, echo(10) + 1.0);  // the level is heard up to 23 dB
  EXPECT_NEAR(echo(40), at23, 0.01);
  EXPECT_NEAR(echo(100), at23, 0.01);
}

// Every row states the value its stage uses while the key is absent.
TEST(KeyCatalog, EveryRowStatesItsDefault) {
  for (const nv_catalog::StageKeys& s : nv_catalog::kStages)
    for (size_t r = 0; r < s.count; ++r) {
      const nv_catalog::KeyRow& row = s.rows[r];
      EXPECT_TRUE(row.hasDefault || row.defaultText) << row.name;
      if (row.hasDefault && row.kind != nv_catalog::ValueKind::Text) {
        EXPECT_TRUE(row.Takes(row.defaultValue)) << row.name;
      }
    }
}

}  // namespace
