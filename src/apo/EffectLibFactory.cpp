// The chain factory: one branch per chain interface id, in the order
// IPlaybackEFXLib, IPlaybackMFXLib, IPlaybackSFXLib, IRecordingEFXLib,
// IRecordingMFXLib. A known id whose chain class is not part of this build
// answers E_NOINTERFACE, which the APO objects take as "run as pass-through".
// A chain owner replaces its branch with
//   return Publish(new (std::nothrow) CPlaybackEFXLib(), chain);
#include "apo/IAPOCommon.h"
#include "apo/PlaybackEFXLib.h"
#include "apo/PlaybackMFXLib.h"
#include "apo/PlaybackSFXLib.h"
#include "apo/RecordingEFXLib.h"
#include "apo/RecordingMFXLib.h"

#include <new>

namespace {
// Adds the caller's reference to a freshly constructed chain (count 0 after construction).
template <class T>
HRESULT Publish(T* chain, IAPOCommon** out) {
  if (!chain) return E_OUTOFMEMORY;
  chain->AddRef();
  *out = chain;
  return S_OK;
}
}  // namespace

HRESULT CreateEffectLib(REFIID iid, IAPOCommon** chain) {
  if (!chain) return E_POINTER;
  *chain = nullptr;
  if (IsEqualIID(iid, IID_IPlaybackEFXLib)) {
    return Publish(new (std::nothrow) CPlaybackEFXLib(), chain);
  }
  if (IsEqualIID(iid, IID_IPlaybackMFXLib)) {
    return Publish(new (std::nothrow) CPlaybackMFXLib(), chain);
  }
  if (IsEqualIID(iid, IID_IPlaybackSFXLib)) {
    return Publish(new (std::nothrow) CPlaybackSFXLib(), chain);
  }
  if (IsEqualIID(iid, IID_IRecordingEFXLib)) {
    return Publish(new (std::nothrow) CRecordingEFXLib(), chain);
  }
  if (IsEqualIID(iid, IID_IRecordingMFXLib)) {
    return Publish(new (std::nothrow) CRecordingMFXLib(), chain);
  }
  return E_INVALIDARG;
}
