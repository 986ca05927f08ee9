// Routes the module factories of the capture chains to a test callback.
#pragma once

#include <functional>
#include <string>

#include "modules/ModuleFactories.h"

namespace captest {

using FactoryHook = std::function<bool(const std::string& name, INVDSP** out)>;

inline FactoryHook& CurrentHook() {
  static FactoryHook hook;
  return hook;
}

inline const char* FactoryName(NVModuleFactory f) {
  switch (f) {
    case NVModuleFactory::EQ15BandLib_Recording: return "EQ15BandLib_Recording";
    case NVModuleFactory::SWGCLib: return "SWGCLib";
    case NVModuleFactory::ENCLib: return "ENCLib";
    case NVModuleFactory::VocalDRCLib: return "VocalDRCLib";
    case NVModuleFactory::BeamFormingLib: return "BeamFormingLib";
    case NVModuleFactory::AIEffectLib: return "AIEffectLib";
    case NVModuleFactory::RVCLib: return "RVCLib";
    case NVModuleFactory::VoclaEffectLib: return "VoclaEffectLib";
    case NVModuleFactory::SylvethLib: return "SylvethLib";
    case NVModuleFactory::ReverbLib: return "ReverbLib";
    default: return "";
  }
}

// A factory the callback does not take answers S_FALSE (no module), so only the
// test's modules ever sit in the chain.
inline HRESULT HookTrampoline(NVModuleFactory which, INVDSP** out, void*) {
  if (CurrentHook() && CurrentHook()(FactoryName(which), out)) return S_OK;
  *out = nullptr;
  return S_FALSE;
}

inline void InstallFactoryHook(FactoryHook hook) {
  CurrentHook() = std::move(hook);
  NvSetModuleFactoryOverride(&HookTrampoline, nullptr);
}

inline void RemoveFactoryHook() {
  NvSetModuleFactoryOverride(nullptr, nullptr);
  CurrentHook() = nullptr;
}

}  // namespace captest
