// COM layer: object map lookup, cached class factories and the module lock
// count, interface tables, aggregation, registration records.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "platform/win/AudioMediaType.h"
#include "platform/win/BaseAudioProcessingObject.h"
#include "platform/win/ComObject.h"
#include "platform/win/RegApoProperties.h"

namespace {

// {6A1F3E0B-7E43-4D0B-9C52-0A5B7E2C1D01}
constexpr CLSID kClsidFake = {0x6a1f3e0b, 0x7e43, 0x4d0b, {0x9c, 0x52, 0x0a, 0x5b, 0x7e, 0x2c, 0x1d, 0x01}};
// {6A1F3E0B-7E43-4D0B-9C52-0A5B7E2C1D02}
constexpr IID kIidFakeOwn = {0x6a1f3e0b, 0x7e43, 0x4d0b, {0x9c, 0x52, 0x0a, 0x5b, 0x7e, 0x2c, 0x1d, 0x02}};
// {6A1F3E0B-7E43-4D0B-9C52-0A5B7E2C1D03}
constexpr CLSID kClsidOther = {0x6a1f3e0b, 0x7e43, 0x4d0b, {0x9c, 0x52, 0x0a, 0x5b, 0x7e, 0x2c, 0x1d, 0x03}};

// Longer than the 255 characters a registration record keeps, so the XYZ tail must be gone after
// the cut.
const wchar_t kLongName[] =
    L"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    L"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    L"0123456789012345678901234567890123456789012345678901234567890123456789XYZ";  // 273 characters

constexpr CRegAPOProperties<1> kRegFake(kClsidFake, L"CFakeApo", kLongName, 1, 0, kIidFakeOwn,
                                        APO_FLAG(APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH));

// Counts the CFakeApo objects alive across the tests. They compare it with absolute values such as
// 0 and 1, so an object leaked by one test makes later ones in the same process fail.
int g_liveObjects = 0;

// A small object that joins CNvComObjectRoot, the base APO and two effects interfaces. It defines
// no QueryInterface, AddRef or Release itself; the tests create it through CNvComObject or
// CNvComCreator.
class CFakeApo : public CNvComObjectRoot,
                 public CBaseAudioProcessingObject,
                 public IAudioSystemEffects3,
                 public IAudioSystemEffectsCustomFormats {
 public:
  CFakeApo() : CBaseAudioProcessingObject(kRegFake) { ++g_liveObjects; }
  ~CFakeApo() override { --g_liveObjects; }

  // The table is static, so the returned pointer stays valid. The two older effects ids are
  // answered with the IAudioSystemEffects3 pointer, which works because that interface derives
  // from them and shares their leading vtable slots. The end entry marks the length, since no
  // count is returned.
  static const NvInterfaceEntry* GetInterfaceEntries() {
    static const NvInterfaceEntry entries[] = {
        NV_INTERFACE_ENTRY_IID(IID_IAudioSystemEffects, CFakeApo, IAudioSystemEffects3),
        NV_INTERFACE_ENTRY_IID(IID_IAudioSystemEffects2, CFakeApo, IAudioSystemEffects3),
        NV_INTERFACE_ENTRY(CFakeApo, IAudioSystemEffects3),
        NV_INTERFACE_ENTRY(CFakeApo, IAudioProcessingObjectRT),
        NV_INTERFACE_ENTRY(CFakeApo, IAudioProcessingObject),
        NV_INTERFACE_ENTRY(CFakeApo, IAudioProcessingObjectConfiguration),
        NV_INTERFACE_ENTRY(CFakeApo, IAudioSystemEffectsCustomFormats),
        NV_INTERFACE_END,
    };
    return entries;
  }

  void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
  HRESULT STDMETHODCALLTYPE GetEffectsList(LPGUID*, UINT*, HANDLE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetControllableSystemEffectsList(AUDIO_SYSTEMEFFECT**, UINT*, HANDLE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetAudioSystemEffectState(GUID, AUDIO_SYSTEMEFFECT_STATE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFormatCount(UINT*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFormat(UINT, IAudioMediaType**) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE GetFormatRepresentation(UINT, LPWSTR*) override { return E_INVALIDARG; }
};

// The row ties a class id to its creator function. CNvDllModule receives the row count 1
// separately, so adding a row means changing that count too.
const NvObjectMapEntry kMap[] = {
    {&kClsidFake, &CNvComCreator<CFakeApo>::CreateInstance, 0},
};

// A minimal outer object for aggregation.
class COuter final : public IUnknown {
 public:
  // Answers IUnknown with itself, which makes it the identity of the whole aggregate, and passes
  // other ids to inner, or refuses them while inner is null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts without deleting, because the outer object lives on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
  // Borrowed: the test owns this reference and releases it itself.
  IUnknown* inner = nullptr;
};

class ComModuleTest : public ::testing::Test {
 protected:
  // Built anew for each test, so the factory cache and the lock count start empty; kMap's one row
  // is the whole class list.
  CNvDllModule module{kMap, 1, kClsidOther, kClsidOther, 0};
};

TEST_F(ComModuleTest, ClassObjectLookup) {
  IClassFactory* cf = nullptr;
  EXPECT_EQ(module.DllGetClassObject(kClsidFake, IID_IClassFactory, nullptr), E_POINTER);
  // A non-null start value shows that a failed lookup clears the out pointer.
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(module.DllGetClassObject(kClsidOther, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(pv, nullptr);
  ASSERT_EQ(module.DllGetClassObject(kClsidFake, IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
  IClassFactory* again = nullptr;
  ASSERT_EQ(module.DllGetClassObject(kClsidFake, IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(cf, again) << "the factory is cached";
  // The cached factory was handed out twice, with a reference each time, so it takes two releases.
  again->Release();
  cf->Release();
}

TEST_F(ComModuleTest, LockCountFollowsFactoriesObjectsAndLockServer) {
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
  IClassFactory* cf = nullptr;
  ASSERT_EQ(module.DllGetClassObject(kClsidFake, IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE) << "a held factory keeps the module";

  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo)), S_OK);
  EXPECT_EQ(g_liveObjects, 1);
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  cf->Release();
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE) << "object and LockServer still count";
  EXPECT_EQ(cf->LockServer(FALSE), S_OK);  // the cache keeps the factory alive
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);
  // With the factory reference and the server lock gone, this object is the last thing counted;
  // releasing it destroys it and lets the module unload.
  apo->Release();
  EXPECT_EQ(g_liveObjects, 0);
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK) << "the cache's own reference does not count";
  EXPECT_EQ(module.GetLockCount(), 0);
}

TEST_F(ComModuleTest, FactoryCreateInstanceArguments) {
  IClassFactory* cf = nullptr;
  ASSERT_EQ(module.DllGetClassObject(kClsidFake, IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
  EXPECT_EQ(cf->CreateInstance(nullptr, IID_IAudioProcessingObject, nullptr), E_POINTER);
  COuter outer;
  void* pv = reinterpret_cast<void*>(1);
  // With an outer object, COM allows a request for IUnknown alone, because the outer needs the
  // inner object's own IUnknown to control its lifetime. IAudioProcessingObject is therefore
  // refused.
  EXPECT_EQ(cf->CreateInstance(&outer, IID_IAudioProcessingObject, &pv), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);
  // The interface table has no IClassFactory entry, so creation fails at the interface request and
  // the new object must not survive the call.
  EXPECT_EQ(cf->CreateInstance(nullptr, IID_IClassFactory, &pv), E_NOINTERFACE);
  EXPECT_EQ(g_liveObjects, 0) << "a refused interface destroys the new object";
  cf->Release();
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
}

TEST_F(ComModuleTest, InterfaceTableAndIdentity) {
  IUnknown* unk = nullptr;
  ASSERT_EQ(CNvComCreator<CFakeApo>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  struct Case {
    const IID* iid;
    bool answered;
  } cases[] = {
      {&IID_IAudioSystemEffects, true},       {&IID_IAudioSystemEffects2, true},
      {&IID_IAudioSystemEffects3, true},      {&IID_IAudioProcessingObjectRT, true},
      {&IID_IAudioProcessingObject, true},    {&IID_IAudioProcessingObjectConfiguration, true},
      {&IID_IAudioSystemEffectsCustomFormats, true}, {&IID_IAudioProcessingObjectNotifications, false},
      {&IID_IClassFactory, false},
  };
  for (const Case& c : cases) {
    IUnknown* p = nullptr;
    HRESULT hr = unk->QueryInterface(*c.iid, reinterpret_cast<void**>(&p));
    EXPECT_EQ(hr, c.answered ? S_OK : E_NOINTERFACE);
    if (!p) continue;
    IUnknown* id = nullptr;
    // Going back to IUnknown from any interface must give the same pointer, since COM clients
    // compare these pointers to tell whether two interfaces belong to one object.
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id)), S_OK);
    EXPECT_EQ(id, unk) << "one identity from every interface";
    id->Release();
    p->Release();
  }
  // The three effects ids are one implementation.
  IAudioSystemEffects* e1 = nullptr;
  IAudioSystemEffects3* e3 = nullptr;
  unk->QueryInterface(IID_IAudioSystemEffects, reinterpret_cast<void**>(&e1));
  unk->QueryInterface(IID_IAudioSystemEffects3, reinterpret_cast<void**>(&e3));
  // Compared as raw addresses: equal values mean one shared interface pointer and not separate
  // base subobjects.
  EXPECT_EQ(static_cast<void*>(e1), static_cast<void*>(e3));
  e1->Release();
  e3->Release();
  // A result of 0 shows that the references taken above were all returned.
  EXPECT_EQ(unk->Release(), 0u);
  EXPECT_EQ(g_liveObjects, 0);
}

TEST_F(ComModuleTest, AggregatedObjectDelegatesToOuter) {
  COuter outer;
  IUnknown* inner = nullptr;
  // Asking for IUnknown while aggregating yields the inner object's own, non-delegating IUnknown,
  // whose count is separate from outer.refs.
  ASSERT_EQ(CNvComCreator<CFakeApo>::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  outer.inner = inner;
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);

  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo)), S_OK);
  EXPECT_EQ(outer.refs, 2u) << "the contained interface counts on the outer object";
  IUnknown* viaApo = nullptr;
  // The contained interface forwards this request to outer, which returns itself and counts 3; the
  // two releases bring it back to 1.
  ASSERT_EQ(apo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaApo)), S_OK);
  EXPECT_EQ(viaApo, static_cast<IUnknown*>(&outer)) << "identity is the outer object's";
  viaApo->Release();
  apo->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(g_liveObjects, 0);
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
}

// Calls a vtable slot by number, as a client built against the binary layout does.
template <class R, class... A>
R CallSlot(void* itf, int slot, A... args) {
  using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
  // An interface pointer addresses a vtable pointer, so a slot can be found without the declared
  // types. The void pointer must come from the exact interface: converting apo straight to void*
  // would skip the base-class adjustment and could read another vtable, hence the typed pointers
  // the test makes first.
  void** vtbl = *static_cast<void***>(itf);
  // The cast is unchecked: R and the deduced argument types must match the method's real
  // signature.
  return reinterpret_cast<Fn>(vtbl[slot])(itf, args...);
}

TEST(VtableSlots, MatchTheBinaryLayout) {
  WAVEFORMATEX wfx = {WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0};
  IAudioMediaType* type = nullptr;
  ASSERT_EQ(CreateAudioMediaType(&wfx, sizeof(wfx), &type), S_OK);
  // Slots 0 to 2 are IUnknown's, so slot 3 is the interface's first own method and slot 5 its
  // third.
  EXPECT_EQ(CallSlot<const WAVEFORMATEX*>(type, 5), type->GetAudioFormat());
  BOOL compressed = TRUE;
  EXPECT_EQ(CallSlot<HRESULT>(type, 3, &compressed), S_OK);
  EXPECT_FALSE(compressed);

  CNvComObject<CFakeApo>* apo = nullptr;
  ASSERT_EQ(CNvComObject<CFakeApo>::CreateInstance(&apo), S_OK);
  apo->AddRef();
  IAudioProcessingObject* p = apo;
  APO_REG_PROPERTIES* reg = nullptr;
  ASSERT_EQ(CallSlot<HRESULT>(p, 5, &reg), S_OK) << "GetRegistrationProperties";
  EXPECT_TRUE(IsEqualGUID(reg->clsid, kClsidFake));
  // The record is a copy in COM task memory that the caller owns.
  CoTaskMemFree(reg);
  // A typed null, because a bare nullptr argument would deduce std::nullptr_t instead of an
  // interface pointer.
  IUnknown* opposite = nullptr;
  IAudioMediaType* out = nullptr;
  EXPECT_EQ(CallSlot<HRESULT>(p, 7, opposite, type, &out), S_OK) << "IsInputFormatSupported";
  out->Release();
  IAudioProcessingObjectConfiguration* config = apo;
  EXPECT_EQ(CallSlot<HRESULT>(config, 4), APOERR_ALREADY_UNLOCKED) << "UnlockForProcess";
  IAudioProcessingObjectRT* rt = apo;
  EXPECT_EQ(CallSlot<UINT32>(rt, 4, 480u), 480u) << "CalcInputFrames";
  apo->Release();
  type->Release();
}

TEST(RegApoProperties, RecordFieldsAndCopy) {
  const APO_REG_PROPERTIES& r = *kRegFake.Get();
  EXPECT_TRUE(IsEqualGUID(r.clsid, kClsidFake));
  // The rate flag is 4 and the sample-size flag is 8, so 4 | 8 = 12.
  EXPECT_EQ(r.Flags, 12);
  EXPECT_STREQ(r.szFriendlyName, L"CFakeApo");
  EXPECT_EQ(std::wcslen(r.szCopyrightInfo), 255u) << "cut at 255 characters";
  EXPECT_EQ(std::wmemcmp(r.szCopyrightInfo, kLongName, 255), 0);
  EXPECT_EQ(r.u32MajorVersion, 1u);
  EXPECT_EQ(r.u32MinorVersion, 0u);
  EXPECT_EQ(r.u32MinInputConnections, 1u);
  EXPECT_EQ(r.u32MaxInputConnections, 1u);
  EXPECT_EQ(r.u32MinOutputConnections, 1u);
  EXPECT_EQ(r.u32MaxOutputConnections, 1u);
  EXPECT_EQ(r.u32MaxInstances, 0xFFFFFFFFu);
  EXPECT_EQ(r.u32NumAPOInterfaces, 1u);
  EXPECT_TRUE(IsEqualGUID(r.iidAPOInterfaceList[0], kIidFakeOwn));

  constexpr IID two[2] = {kIidFakeOwn, kClsidOther};
  constexpr CRegAPOProperties<2> reg2(kClsidFake, L"Two", L"", 2, 3, two);
  // The record type already has room for one interface id, so two ids need one more:
  // sizeof(APO_REG_PROPERTIES) + (2 - 1) * sizeof(IID).
  EXPECT_EQ(reg2.Size(), sizeof(APO_REG_PROPERTIES) + sizeof(IID));
  EXPECT_TRUE(IsEqualGUID(reg2.Get()->iidAPOInterfaceList[1], kClsidOther));

  CNvComObject<CFakeApo>* apo = nullptr;
  ASSERT_EQ(CNvComObject<CFakeApo>::CreateInstance(&apo), S_OK);
  apo->AddRef();
  APO_REG_PROPERTIES* copy = nullptr;
  EXPECT_EQ(apo->GetRegistrationProperties(nullptr), E_POINTER);
  ASSERT_EQ(apo->GetRegistrationProperties(&copy), S_OK);
  // The object is released before the copy is read, so the copy must not depend on the object's
  // lifetime.
  apo->Release();
  EXPECT_NE(copy, kRegFake.Get());
  EXPECT_EQ(std::memcmp(copy, kRegFake.Get(), sizeof(APO_REG_PROPERTIES)), 0);
  CoTaskMemFree(copy);
}

}  // namespace
