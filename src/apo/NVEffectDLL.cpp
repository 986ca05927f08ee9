// Module entry: DllMain, the four COM server exports, the object map and the
// trace provider "NVAPO_Effect". Nothing but static initialisation happens at load.
#include <cstdarg>
#include <cstdio>

#include "apo/NVEffectClasses.h"
#include "diagnostics/Diagnostics.h"
#include "platform/win/ComModule.h"
#include "platform/win/RegisterApo.h"
#include "platform/win/TraceProvider.h"

namespace {
const NvObjectMapEntry kObjectMap[] = {
    {&CLSID_NVEffectPlaybackEFX, &CNvComCreator<CNVEffectPlaybackEFX>::CreateInstance, IDR_NVEFFECTPLAYBACKEFX},
    {&CLSID_NVEffectPlaybackMFX, &CNvComCreator<CNVEffectPlaybackMFX>::CreateInstance, IDR_NVEFFECTPLAYBACKMFX},
    {&CLSID_NVEffectPlaybackSFX, &CNvComCreator<CNVEffectPlaybackSFX>::CreateInstance, IDR_NVEFFECTPLAYBACKSFX},
    {&CLSID_NVEffectRecordingEFX, &CNvComCreator<CNVEffectRecordingEFX>::CreateInstance, IDR_NVEFFECTRECORDINGEFX},
    {&CLSID_NVEffectRecordingMFX, &CNvComCreator<CNVEffectRecordingMFX>::CreateInstance, IDR_NVEFFECTRECORDINGMFX},
};
constexpr size_t kObjectCount = sizeof(kObjectMap) / sizeof(kObjectMap[0]);

const APO_REG_PROPERTIES* RegistrationRecord(size_t i) {
  switch (i) {
    case 0: return CNVEffectPlaybackEFX::RegProperties();
    case 1: return CNVEffectPlaybackMFX::RegProperties();
    case 2: return CNVEffectPlaybackSFX::RegProperties();
    case 3: return CNVEffectRecordingEFX::RegProperties();
    default: return CNVEffectRecordingMFX::RegProperties();
  }
}

CNvDllModule g_Module(kObjectMap, kObjectCount, LIBID_NVEffectAPODLLlib, APPID_NVEffectAPO, IDR_NVEFFECTAPO);
CNvTraceProvider g_TraceProvider("NVAPO_Effect", NV_TRACE_PROVIDER_ID);

void UnregisterApoRecords(size_t count) {
  for (size_t i = 0; i < count; ++i) UnregisterAPO(RegistrationRecord(i)->clsid);
}
}  // namespace

// Writes one trace event "TraceLog" when a consumer listens at the verbose level.
void NvTraceLog(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(message, sizeof(message), format ? format : "", args);
  va_end(args);
  if (n < 0) message[0] = 0;
  message[sizeof(message) - 1] = 0;
  if (!g_TraceProvider.IsEnabled(CNvTraceProvider::kTraceLogLevel, CNvTraceProvider::kTraceLogKeyword)) return;
  wchar_t wide[2048];
  if (MultiByteToWideChar(CP_ACP, 0, message, -1, wide, 2048) <= 0) wide[0] = 0;
  wide[2047] = 0;
  g_TraceProvider.WriteTraceLog(wide);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_TraceProvider.Register();
      g_Module.SetModuleInstance(instance);
      return g_Module.InitFailed() ? FALSE : TRUE;
    case DLL_PROCESS_DETACH:
      g_TraceProvider.Unregister();
      return TRUE;
    default:
      return TRUE;
  }
}

STDAPI DllCanUnloadNow() { return g_Module.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return g_Module.DllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer() {
  for (size_t i = 0; i < kObjectCount; ++i) {
    HRESULT hr = RegisterAPO(RegistrationRecord(i));
    if (FAILED(hr)) {
      UnregisterApoRecords(i);
      return hr;
    }
  }
  const LCID locale = GetThreadLocale();
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  HRESULT hr = g_Module.UpdateRegistryAppId(true);
  if (SUCCEEDED(hr)) hr = g_Module.UpdateRegistryClasses(true);
  if (SUCCEEDED(hr)) hr = g_Module.RegisterTypeLib();
  SetThreadLocale(locale);
  if (FAILED(hr)) {
    UnregisterApoRecords(kObjectCount);
    return hr;
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  HRESULT hr = g_Module.UpdateRegistryClasses(false);
  if (FAILED(hr)) return hr;
  hr = g_Module.UnRegisterTypeLib();
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < kObjectCount; ++i) hr = UnregisterAPO(RegistrationRecord(i)->clsid);
  return hr;
}
