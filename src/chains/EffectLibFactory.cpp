// The chain factory: one branch per chain interface id, in the order
// IPlaybackEFXLib, IPlaybackMFXLib, IPlaybackSFXLib, IRecordingEFXLib,
// IRecordingMFXLib; any other id is refused.
#include "chains/IAPOCommon.h"
#include "chains/PlaybackEFXLib.h"
#include "chains/PlaybackMFXLib.h"
#include "chains/PlaybackSFXLib.h"
#include "chains/RecordingEFXLib.h"
#include "chains/RecordingMFXLib.h"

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
