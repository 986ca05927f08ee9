// The DLL's exports, class objects, registration records and registration.
#include <gtest/gtest.h>

#include <string>

#include "NvTestHost.h"

using namespace nvhost;

namespace {
// StringFromGUID2 writes the braced form, 38 characters plus the terminator, so 64 always holds
// it. The registry paths below are built from this text, braces included.
std::wstring GuidText(const GUID& g) {
  wchar_t buf[64];
  StringFromGUID2(g, buf, 64);
  return buf;
}
// Every failed open counts as absent, not just a missing key. The handle is closed at once so that
// no open key lingers when the tests delete it.
bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}
// The result code is not checked: a missing value leaves 0xDEADBEEF in place, which matches none
// of the numbers the tests expect (1, 4, 12, 0xFFFFFFFF), so the comparison fails.
DWORD ReadDword(HKEY root, const std::wstring& path, const wchar_t* name) {
  DWORD v = 0xDEADBEEF, size = sizeof(v);
  RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &v, &size);
  return v;
}
// The size passed is in bytes, not characters. A failed read and a stored empty string both come
// back empty, and a null name reads the key's default value.
std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t buf[512] = {};
  DWORD size = sizeof(buf);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return L"";
  return buf;
}
}  // namespace

TEST(Module, LoadsAndExportsTheFourEntryPoints) {
  ASSERT_TRUE(Module::Get().Loaded()) << "cannot load the DLL from NV_DIST_DIR";
  // The lookup is by exact name, so an export with a decorated name would fail here.
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(GetProcAddress(Module::Get().Handle(), name), nullptr) << name;
}

TEST(Module, ClassObjectsForTheFiveClassesOnly) {
  Module& m = Module::Get();
  ASSERT_TRUE(m.Loaded());
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    IClassFactory* f = nullptr;
    ASSERT_EQ(m.GetClassObject(Info(cls).clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    IAudioProcessingObject* apo = nullptr;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo)), S_OK);
    ASSERT_NE(apo, nullptr);
    apo->Release();
    // With an outer object only IUnknown may be asked for.
    IUnknown* outer = NewStore();
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->CreateInstance(outer, IID_IAudioProcessingObject, &p), CLASS_E_NOAGGREGATION);
    outer->Release();
    f->Release();
  }
  const CLSID other = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  void* p = nullptr;
  EXPECT_EQ(m.GetClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  // The class is a valid one, so the null out pointer is the only reason for the refusal.
  EXPECT_EQ(m.GetClassObject(Info(ApoClass::PlaybackEFX).clsid, IID_IClassFactory, nullptr), E_POINTER);
}

namespace {
// A controlling object that aggregates an APO object and hands out its interfaces.
class Outer final : public IUnknown {
 public:
  // The outer object answers IUnknown itself, which gives the aggregate one COM identity; other
  // interfaces come from the inner object. While inner is still null, during creation, they are
  // refused.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, because the test keeps this object on its stack. The count
  // starts at 1 for the test's own hold.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  IUnknown* inner = nullptr;
  ULONG refs = 1;
};
}  // namespace

TEST(Module, ObjectsCanBeAggregated) {
  Module& m = Module::Get();
  ASSERT_TRUE(m.Loaded());
  IClassFactory* f = nullptr;
  ASSERT_EQ(m.GetClassObject(Info(ApoClass::PlaybackSFX).clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
  Outer outer;
  // IID_IUnknown is the one interface allowed here. The pointer returned is the inner object's own
  // unknown, with a count separate from the outer's; the test must release it.
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  f->Release();
  ASSERT_NE(outer.inner, nullptr);
  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo)), S_OK);
  // The inner object's interfaces count their references on the outer object.
  const ULONG before = outer.refs;
  IUnknown* back = nullptr;
  ASSERT_EQ(apo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
  // COM identity: asking an aggregated interface for IUnknown must lead to the outer object, not
  // to the inner one.
  EXPECT_EQ(back, static_cast<IUnknown*>(&outer));
  EXPECT_GT(outer.refs, before);
  back->Release();
  // This must come before the inner release below, which destroys the object that apo points into.
  apo->Release();
  // The factory is already released, so the aggregated object alone keeps the module in use.
  EXPECT_EQ(m.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(m.CanUnloadNow(), S_OK);
}

TEST(Module, RegistrationRecords) {
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    APO_REG_PROPERTIES* p = nullptr;
    ASSERT_EQ(apo.Object()->GetRegistrationProperties(&p), S_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsEqualGUID(p->clsid, Info(cls).clsid));
    // The && binds before the ?:, so a render class other than PlaybackSFX gives 4. PlaybackSFX
    // and the classes without render give 12.
    EXPECT_EQ(static_cast<UINT32>(p->Flags), Info(cls).render && cls != ApoClass::PlaybackSFX ? 4u : 12u);
    EXPECT_EQ(std::wstring(p->szFriendlyName), Info(cls).className);
    EXPECT_EQ(p->u32MajorVersion, 1u);
    EXPECT_EQ(p->u32MinorVersion, 0u);
    EXPECT_EQ(p->u32MinInputConnections, 1u);
    EXPECT_EQ(p->u32MaxInputConnections, 1u);
    EXPECT_EQ(p->u32MinOutputConnections, 1u);
    EXPECT_EQ(p->u32MaxOutputConnections, 1u);
    EXPECT_EQ(p->u32MaxInstances, 0xFFFFFFFFu);
    // An assertion, because the query below reads element 0 of the list.
    ASSERT_EQ(p->u32NumAPOInterfaces, 1u);
    // The one interface is the class's own: the object answers it.
    IUnknown* own = nullptr;
    EXPECT_EQ(apo.Unknown()->QueryInterface(p->iidAPOInterfaceList[0], reinterpret_cast<void**>(&own)), S_OK);
    if (own) own->Release();
    // The record is allocated by the callee with the COM task allocator and belongs to the caller.
    CoTaskMemFree(p);
  }
}

TEST(Module, CanUnloadOnlyAfterTheLastRelease) {
  Module& m = Module::Get();
  ASSERT_TRUE(m.Loaded());
  // The count is module-wide, so this also needs earlier tests in the process to have released
  // their objects and factories.
  EXPECT_EQ(m.CanUnloadNow(), S_OK);
  {
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::RecordingMFX), S_OK);
    ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
    EXPECT_EQ(m.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(apo.ReleaseAll(), 0u);
  }
  EXPECT_EQ(m.CanUnloadNow(), S_OK);
  // A class factory held by a client counts; the module's own cache does not.
  IClassFactory* f = nullptr;
  ASSERT_EQ(m.GetClassObject(Info(ApoClass::PlaybackMFX).clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
  EXPECT_EQ(m.CanUnloadNow(), S_FALSE);
  f->Release();
  EXPECT_EQ(m.CanUnloadNow(), S_OK);
}

TEST(Module, RegisterAndUnregisterServer) {
  Module& m = Module::Get();
  ASSERT_TRUE(m.Loaded());
  // Writing under HKEY_CLASSES_ROOT normally needs an elevated process.
  ASSERT_EQ(m.RegisterServer(), S_OK);
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    const std::wstring apoKey = L"AudioEngine\\AudioProcessingObjects\\" + GuidText(Info(cls).clsid);
    ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, apoKey));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, apoKey, L"FriendlyName"), Info(cls).className);
    // The same choice of 4 or 12 as in RegistrationRecords; the two expectations must change
    // together.
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, apoKey, L"Flags"), Info(cls).render && cls != ApoClass::PlaybackSFX ? 4u : 12u);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, apoKey, L"MaxInstances"), 0xFFFFFFFFu);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, apoKey, L"NumAPOInterfaces"), 1u);
    EXPECT_FALSE(ReadString(HKEY_CLASSES_ROOT, apoKey, L"APOInterface0").empty());
    const std::wstring server = L"CLSID\\" + GuidText(Info(cls).clsid) + L"\\InprocServer32";
    // A null name reads the default value, the server's path. Only the file name is compared,
    // since the directory depends on where the DLL was loaded from.
    EXPECT_NE(ReadString(HKEY_CLASSES_ROOT, server, nullptr).find(L"NVAPO_Effect.dll"), std::wstring::npos);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, server, L"ThreadingModel"), L"Both");
  }
  ASSERT_EQ(m.UnregisterServer(), S_OK);
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AudioEngine\\AudioProcessingObjects\\" + GuidText(Info(cls).clsid)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(Info(cls).clsid)));
  }
}

// A failing registration step leaves no APO record behind. A volatile type-library key
// refuses the library's non-volatile subkeys, so the type-library step fails.
TEST(Module, FailedRegistrationRemovesTheApoRecords) {
  Module& m = Module::Get();
  ASSERT_TRUE(m.Loaded());
  const std::wstring libKey = L"TypeLib\\{E5A66E14-43AF-4240-89B7-AB7134AD3C40}";
  // Clears any existing library key first: RegCreateKeyExW would merely open it and ignore the
  // volatile option, and registration would then succeed. The result is ignored because the key
  // may not exist.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, libKey.c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, libKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(FAILED(m.RegisterServer()));
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AudioEngine\\AudioProcessingObjects\\" + GuidText(Info(cls).clsid)));
  }
  // The volatile key would otherwise stay until the next restart and make the registration below
  // fail as well.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, libKey.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, libKey.c_str());
  // The class keys the scripts wrote before the failure go with a normal unregistration.
  ASSERT_EQ(m.RegisterServer(), S_OK);
  EXPECT_EQ(m.UnregisterServer(), S_OK);
}
