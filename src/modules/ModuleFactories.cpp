/*
 * Creates the audio modules behind the INVDSP interface, one function per module class. Each
 * function first runs FactoryPrologue, which refuses a null target, clears it and lets an
 * installed override answer in place of the real code. If the call is still open, NewModule
 * allocates the class and gives the caller one reference, or the function answers S_FALSE where
 * there is no class to create. The only shared state is the override and its context, held in two
 * atomics that NvSetModuleFactoryOverride writes.
 */
#include "modules/ModuleFactories.h"

#include "modules/AdaptiveVolumeLib.h"
#include "modules/AmbioKumoraLib.h"
#include "modules/AmbioSurrLib.h"
#include "modules/BassManagerLib.h"
#include "modules/ENCLib.h"
#include "modules/HRTFLib.h"
#include "modules/BeamFormingLib.h"
#include "modules/EQ15BandLib.h"
#include "modules/GlintraLib.h"
#include "modules/OstrelLib.h"
#include "modules/HRTFLib.h"
#include "modules/KeyShifterLib.h"
#include "modules/RVCLib.h"
#include "modules/ReverbLib.h"
#include "modules/SWGCLib.h"
#include "modules/SpeakerShifterLib.h"
#include "modules/SylvethLib.h"
#include "modules/TSRLib.h"
#include "modules/VocalCancellationLib.h"
#include "modules/VocalDRCLib.h"
#include "modules/VirtualBassLib.h"
#include "modules/VoclaEffectLib.h"
#include "modules/VrmsLimiterLib.h"

#include <atomic>
#include <new>

namespace {

// Null means no override is set, and the factories then go straight to their own code.
std::atomic<NVModuleFactoryOverride> g_override{nullptr};
std::atomic<void*> g_overrideContext{nullptr};

// Null check, clear, then the test override. Returns true when the call is answered.
bool FactoryPrologue(NVModuleFactory which, INVDSP** ppDSP, HRESULT* hr) {
  // This must come before the clear below, which writes through ppDSP.
  if (!ppDSP) {
    *hr = E_POINTER;
    return true;
  }
  *ppDSP = nullptr;
  // The acquire load pairs with the release store in NvSetModuleFactoryOverride: a thread that
  // sees the new function also sees the context stored before it.
  NVModuleFactoryOverride fn = g_override.load(std::memory_order_acquire);
  if (fn) {
    HRESULT r = fn(which, ppDSP, g_overrideContext.load(std::memory_order_acquire));
    // Any answer but E_NOTIMPL is final, including failures and S_FALSE, and whatever the override
    // left in *ppDSP goes to the caller unchanged. After E_NOTIMPL the target is cleared again, so
    // the real factory starts from null even if the override wrote to it.
    if (r != E_NOTIMPL) {
      *hr = r;
      return true;
    }
    *ppDSP = nullptr;
  }
  // Here *hr is left as the caller set it and the target is null.
  return false;
}

// Allocates and constructs a module class and hands out its first reference.
template <class T>
[[maybe_unused]] HRESULT NewModule(INVDSP** ppDSP) {
  T* p = new (std::nothrow) T();
  // The target is still null from the prologue, so a failed allocation needs no cleanup. The
  // nothrow form covers the allocation only, not an exception from the constructor.
  if (!p) return E_OUTOFMEMORY;
  // The reference is taken before the pointer is published, so the caller receives an object it
  // already holds.
  p->AddRef();
  *ppDSP = p;
  return S_OK;
}

}  // namespace

void NvSetModuleFactoryOverride(NVModuleFactoryOverride override, void* context) {
  // The context goes first: with the order reversed, a factory could pick up the new function and
  // call it with the old context. Passing a null override removes the hook.
  g_overrideContext.store(context, std::memory_order_release);
  g_override.store(override, std::memory_order_release);
}

// Each factory: prologue, then `return NewModule<CClass>(ppDSP);` once the class
// exists, or S_FALSE (no module) until then.
#define NV_FACTORY_PROLOGUE(which)                                     \
  HRESULT hr_ = S_OK;                                                  \
  if (FactoryPrologue(NVModuleFactory::which, ppDSP, &hr_)) return hr_

HRESULT CreateEQ15BandLib_Playback(INVDSP** ppDSP) {
  // The macro relies on the parameter being named ppDSP and returns from the factory itself when
  // the prologue has answered. It declares hr_ in the function's scope, so it can be used only
  // once there.
  NV_FACTORY_PROLOGUE(EQ15BandLib_Playback);
  return NewModule<CEQ15BandLib_Playback>(ppDSP);
}
HRESULT CreateEQ15BandLib_ChannelEQ(INVDSP** ppDSP) {
  // The three equaliser factories create separate classes and pass separate enumerators, so an
  // override can replace one and leave the others real.
  NV_FACTORY_PROLOGUE(EQ15BandLib_ChannelEQ);
  return NewModule<CEQ15BandLib_ChannelEQ>(ppDSP);
}
HRESULT CreateEQ15BandLib_Recording(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(EQ15BandLib_Recording);
  return NewModule<CEQ15BandLib_Recording>(ppDSP);
}
HRESULT CreateKeyShifterLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(KeyShifterLib);
  // The new object starts at key 0 with a step of 65536, a ratio of 1, and owns no buffers until
  // Init; its key may be set before that.
  return NewModule<CKeyShifterLib>(ppDSP);
}
HRESULT CreateSylvethLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(SylvethLib);
  return NewModule<CSylvethLib>(ppDSP);
}
HRESULT CreateVocalCancellationLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(VocalCancellationLib);
  return NewModule<CVocalCancellationLib>(ppDSP);
}
HRESULT CreateAmbioKumoraLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(AmbioKumoraLib);
  return NewModule<CAmbioKumoraLib>(ppDSP);
}
HRESULT CreateAmbioSurrLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(AmbioSurrLib);
  return NewModule<CAmbioSurrLib>(ppDSP);
}
HRESULT CreateHRTFLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(HRTFLib);
  return NewModule<CHRTFLib>(ppDSP);
}
HRESULT CreateSpeakerShifterLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(SpeakerShifterLib);
  return NewModule<CSpeakerShifterLib>(ppDSP);
}
HRESULT CreateBassManagerLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(BassManagerLib);
  return NewModule<CBassManagerLib>(ppDSP);
}
HRESULT CreateAdaptiveVolumeLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(AdaptiveVolumeLib);
  return NewModule<CAdaptiveVolumeLib>(ppDSP);
}
HRESULT CreateGlintraLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(GlintraLib);
  return NewModule<CGlintraLib>(ppDSP);
}
HRESULT CreateOstrelLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(OstrelLib);
  return NewModule<COstrelLib>(ppDSP);
}
HRESULT CreateVirtualBassLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(VirtualBassLib);
  return NewModule<CVirtualBassLib>(ppDSP);
}
HRESULT CreateVrmsLimiterLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(VrmsLimiterLib);
  return NewModule<CVrmsLimiterLib>(ppDSP);
}
HRESULT CreateReverbLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(ReverbLib);
  return NewModule<CReverbLib>(ppDSP);
}
HRESULT CreateVoclaEffectLib(INVDSP** ppDSP) {
  // The spelling Vocla is shared by the header, the enumerator and the class, so a rename has to
  // change them together.
  NV_FACTORY_PROLOGUE(VoclaEffectLib);
  return NewModule<CVoclaEffectLib>(ppDSP);
}
HRESULT CreateSWGCLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(SWGCLib);
  return NewModule<CSWGCLib>(ppDSP);
}
HRESULT CreateVocalDRCLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(VocalDRCLib);
  return NewModule<CVocalDRCLib>(ppDSP);
}
HRESULT CreateENCLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(ENCLib);
  return NewModule<CENCLib>(ppDSP);
}
HRESULT CreateBeamFormingLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(BeamFormingLib);
  return NewModule<CBeamFormingLib>(ppDSP);
}
HRESULT CreateRVCLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(RVCLib);
  return NewModule<CRVCLib>(ppDSP);
}
HRESULT CreateTSRLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(TSRLib);
  return NewModule<CTSRLib>(ppDSP);
}
// No module exists for these two slots.
HRESULT CreateAIEffectLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(AIEffectLib);
  // S_FALSE counts as success for SUCCEEDED, so a caller has to test the pointer or the exact code
  // before using the target. The prologue still runs, so an override can supply a module for this
  // slot.
  return S_FALSE;
}
HRESULT CreateHeadTrackingLib(INVDSP** ppDSP) {
  NV_FACTORY_PROLOGUE(HeadTrackingLib);
  return S_FALSE;
}
