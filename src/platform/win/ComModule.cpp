#include "platform/win/ComModule.h"

#include <new>

#include "platform/win/ComObject.h"

namespace {

CNvDllModule* g_pModule = nullptr;

// A class factory of one object-map entry. Its first reference belongs to the
// module's cache and does not lock the module; every further one does.
class CNvClassFactory final : public IClassFactory {
 public:
  explicit CNvClassFactory(NvCreatorFunc creator) : m_pfnCreate(creator) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    LONG n = InterlockedIncrement(&m_cRef);
    if (n == 2) NvModuleLock();
    return static_cast<ULONG>(n);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 1) NvModuleUnlock();
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return m_pfnCreate(outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
    if (fLock)
      NvModuleLock();
    else
      NvModuleUnlock();
    return S_OK;
  }

 private:
  volatile LONG m_cRef = 1;
  NvCreatorFunc m_pfnCreate;
};

HMODULE ModuleOfThisCode() {
  HMODULE h = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModuleOfThisCode), &h);
  return h;
}

}  // namespace

CNvDllModule* NvGetModule() { return g_pModule; }
void NvModuleLock() {
  if (g_pModule) g_pModule->Lock();
}
void NvModuleUnlock() {
  if (g_pModule) g_pModule->Unlock();
}

HRESULT CNvComObjectRoot::InternalQueryInterface(void* pThis, const NvInterfaceEntry* entries, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!entries || !entries[0].piid) return E_NOINTERFACE;
  const NvInterfaceEntry* hit = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    hit = &entries[0];
  } else {
    for (const NvInterfaceEntry* e = entries; e->piid; ++e)
      if (IsEqualIID(*e->piid, riid)) {
        hit = e;
        break;
      }
  }
  if (!hit) return E_NOINTERFACE;
  auto* p = reinterpret_cast<IUnknown*>(static_cast<char*>(pThis) + hit->offset);
  p->AddRef();
  *ppv = p;
  return S_OK;
}

CNvDllModule::CNvDllModule(const NvObjectMapEntry* map, size_t count, const GUID& libid, const GUID& appId,
                           UINT appIdResourceId) noexcept
    : m_pMap(map), m_nCount(count), m_libid(libid), m_appId(appId), m_nAppIdResourceId(appIdResourceId) {
  m_bCsOk = InitializeCriticalSectionEx(&m_cs, 0, 0) != FALSE;
  m_bInitOk = m_bCsOk && m_nCount <= kMaxObjects;
  g_pModule = this;
}

CNvDllModule::~CNvDllModule() {
  Term();
  if (g_pModule == this) g_pModule = nullptr;
  if (m_bCsOk) DeleteCriticalSection(&m_cs);
}

LONG CNvDllModule::Lock() { return InterlockedIncrement(&m_nLockCount); }
LONG CNvDllModule::Unlock() { return InterlockedDecrement(&m_nLockCount); }

HMODULE CNvDllModule::GetModuleInstance() const { return m_hInstance ? m_hInstance : ModuleOfThisCode(); }

HRESULT CNvDllModule::DllCanUnloadNow() const { return m_nLockCount == 0 ? S_OK : S_FALSE; }

HRESULT CNvDllModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_bInitOk) return E_UNEXPECTED;
  for (size_t i = 0; i < m_nCount; ++i) {
    const NvObjectMapEntry& e = m_pMap[i];
    if (!e.pclsid || !IsEqualCLSID(*e.pclsid, rclsid)) continue;
    if (!e.pfnCreateInstance) return CLASS_E_CLASSNOTAVAILABLE;
    EnterCriticalSection(&m_cs);
    if (!m_pFactories[i]) m_pFactories[i] = new (std::nothrow) CNvClassFactory(e.pfnCreateInstance);
    IClassFactory* cf = m_pFactories[i];
    HRESULT hr = cf ? cf->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    LeaveCriticalSection(&m_cs);
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

void CNvDllModule::Term() {
  if (!m_bCsOk) return;
  EnterCriticalSection(&m_cs);
  for (IClassFactory*& cf : m_pFactories) {
    if (cf) cf->Release();
    cf = nullptr;
  }
  LeaveCriticalSection(&m_cs);
}

HRESULT CNvDllModule::UpdateRegistryFromResource(UINT resourceId, bool bRegister, const NvRegReplacement* replacements,
                                                 size_t count) {
  if (!m_bInitOk) return E_UNEXPECTED;
  EnterCriticalSection(&m_cs);
  HRESULT hr = NvRunRegistryScriptResource(GetModuleInstance(), resourceId, bRegister, replacements, count);
  LeaveCriticalSection(&m_cs);
  return hr;
}

HRESULT CNvDllModule::UpdateRegistryAppId(bool bRegister) {
  wchar_t appId[40] = {};
  if (StringFromGUID2(m_appId, appId, 40) == 0) return E_UNEXPECTED;
  NvRegReplacement r{L"APPID", appId};
  return UpdateRegistryFromResource(m_nAppIdResourceId, bRegister, &r, 1);
}

HRESULT CNvDllModule::UpdateRegistryClasses(bool bRegister) {
  wchar_t appId[40] = {};
  if (StringFromGUID2(m_appId, appId, 40) == 0) return E_UNEXPECTED;
  NvRegReplacement r{L"APPID", appId};
  for (size_t i = 0; i < m_nCount; ++i) {
    if (m_pMap[i].nRegistryResourceId == 0) continue;
    HRESULT hr = UpdateRegistryFromResource(m_pMap[i].nRegistryResourceId, bRegister, &r, 1);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CNvDllModule::RegisterTypeLib() { return NvRegisterTypeLib(GetModuleInstance(), 1); }
HRESULT CNvDllModule::UnRegisterTypeLib() { return NvUnRegisterTypeLib(GetModuleInstance(), 1); }
