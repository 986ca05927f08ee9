// The key catalog matches what the chains read: every key a chain reads while it
// locks or when a key changes is in its stage's catalog, and every catalog key
// is read by its stage, so a setting listed by the tools is one the stage takes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FakePropertyStore.h"
#include "FakeRenderModule.h"
#include "chains/IAPOCommon.h"
#include "chains/KeyCatalog.h"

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

WAVEFORMATEX FloatFormat(UINT32 channels, UINT32 rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 32;
  f.nBlockAlign = static_cast<WORD>(channels * 4);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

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

}  // namespace
