// The COM server module: lock count, critical section, object map and the
// cached class factories, and the registration helpers built on them.
//
// The DLL defines one static CNvDllModule with its object map (one entry per
// class: class id, creator, registry-script resource id). The module counts
// live objects, externally held class factories and LockServer calls; the
// reference the factory cache itself holds does not count, so DllCanUnloadNow
// answers S_OK once clients have let go of everything. The constructor only
// initialises the critical section (InitFailed() reports a failure there, which
// DllMain turns into a refused load); nothing else happens at load time.
//
// Threads: every operation may be called from any thread; class-factory
// creation and registration are serialised by the module's critical section.
#pragma once

#include "platform/win/ApoAbi.h"
#include "platform/win/Registrar.h"

// Builds a new object: a plain one when outer is null, else its aggregated form
// (then riid must be IID_IUnknown). Fills *ppv with one reference on success.
using NvCreatorFunc = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct NvObjectMapEntry {
  const CLSID* pclsid;
  NvCreatorFunc pfnCreateInstance;
  UINT nRegistryResourceId;  // REGISTRY resource run for this class; 0 for none
};

class CNvDllModule {
 public:
  static constexpr size_t kMaxObjects = 16;

  // map/count: the object map (kept by pointer, must outlive the module);
  // libid: the type library's id; appId/appIdResourceId: the module's AppID and
  // its registry script (run with the replacement "APPID" -> "{appId}").
  CNvDllModule(const NvObjectMapEntry* map, size_t count, const GUID& libid, const GUID& appId,
               UINT appIdResourceId) noexcept;
  ~CNvDllModule();
  CNvDllModule(const CNvDllModule&) = delete;
  CNvDllModule& operator=(const CNvDllModule&) = delete;

  // True when the static set-up failed (critical section, too many map entries).
  bool InitFailed() const { return !m_bInitOk; }

  LONG Lock();
  LONG Unlock();
  LONG GetLockCount() const { return m_nLockCount; }
  CRITICAL_SECTION& GetCriticalSection() { return m_cs; }

  // The module (DLL or program) the resources come from. Defaults to the module
  // that holds this code; DllMain may set it from its instance handle.
  HMODULE GetModuleInstance() const;
  void SetModuleInstance(HMODULE h) { m_hInstance = h; }

  // S_OK when the lock count is 0, else S_FALSE.
  HRESULT DllCanUnloadNow() const;
  // E_POINTER for a null out pointer; CLASS_E_CLASSNOTAVAILABLE for a class id
  // not in the map; else the (cached, created on first use) factory's answer for riid.
  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
  // Releases the cached class factories (process detach, tests).
  void Term();

  // Runs one REGISTRY resource of this module with "MODULE" and the given replacements.
  HRESULT UpdateRegistryFromResource(UINT resourceId, bool bRegister, const NvRegReplacement* replacements = nullptr,
                                     size_t count = 0);
  // Runs the AppID script with the "APPID" replacement.
  HRESULT UpdateRegistryAppId(bool bRegister);
  // Runs each map entry's script, in map order, stopping at the first failure.
  HRESULT UpdateRegistryClasses(bool bRegister);
  // Registers / unregisters TYPELIB 1 of this module.
  HRESULT RegisterTypeLib();
  HRESULT UnRegisterTypeLib();

  const GUID& GetLibId() const { return m_libid; }
  const GUID& GetAppId() const { return m_appId; }
  const NvObjectMapEntry* GetObjectMap() const { return m_pMap; }
  size_t GetObjectCount() const { return m_nCount; }

 private:
  const NvObjectMapEntry* m_pMap;
  size_t m_nCount;
  GUID m_libid;
  GUID m_appId;
  UINT m_nAppIdResourceId;
  HMODULE m_hInstance = nullptr;
  volatile LONG m_nLockCount = 0;
  CRITICAL_SECTION m_cs;
  bool m_bCsOk = false;
  bool m_bInitOk = false;
  IClassFactory* m_pFactories[kMaxObjects] = {};
};

// The module of this process (the last one constructed), or null before it exists.
CNvDllModule* NvGetModule();
// Lock/unlock the module if one exists: every live COM object of ours holds one lock.
void NvModuleLock();
void NvModuleUnlock();
