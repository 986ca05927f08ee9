// The COM plumbing the five effect chains share: IUnknown over the chain's own
// interface, the input format question (no opinion) and the empty effect list.
// RenderChainUnknown adds the output format question of the render chain
// interfaces; CaptureSessionEvents is the session-events side of the capture
// chains.
//
// Derived is the chain class; it names ChainUnknown its friend so that Release
// can delete it through its private destructor. Extra are further interfaces
// the object implements (the capture chains' CaptureSessionEvents): their
// IUnknown is this one, and QueryInterface does not hand them out.
#pragma once

#include "chains/IAPOCommon.h"
#include "modules/NvRefCount.h"

template <class Derived, class Itf, const IID& ItfId, class... Extra>
class ChainUnknown : public Itf, public Extra... {
 public:
  // IUnknown, IAPOCommon and the chain's own interface; anything else E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IAPOCommon) && !IsEqualIID(riid, ItfId))
      return E_INVALIDARG;
    *ppv = static_cast<Itf*>(this);
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return m_Ref.AddRef(); }

  // A Release from inside the destructor frees nothing.
  ULONG STDMETHODCALLTYPE Release() override {
    bool destroy = false;
    const ULONG n = m_Ref.Release(&destroy);
    if (destroy) delete static_cast<Derived*>(this);
    return n;
  }

  // E_PENDING: no opinion.
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(const WAVEFORMATEX*, const WAVEFORMATEX*,
                                                   WAVEFORMATEXTENSIBLE*) override {
    return E_PENDING;
  }

  // The empty list; E_POINTER when either out pointer is null (the other is still cleared).
  HRESULT STDMETHODCALLTYPE GetEffectList(GUID** effects, UINT* count, HANDLE) override {
    return EmptyEffectList(effects, count);
  }

 protected:
  ChainUnknown() = default;
  ~ChainUnknown() = default;
  ChainUnknown(const ChainUnknown&) = delete;
  ChainUnknown& operator=(const ChainUnknown&) = delete;

  static HRESULT EmptyEffectList(GUID** effects, UINT* count) {
    if (effects) *effects = nullptr;
    if (count) *count = 0;
    return effects && count ? S_OK : E_POINTER;
  }

 private:
  CNvRefCount m_Ref;
};

template <class Derived, class Itf, const IID& ItfId>
class RenderChainUnknown : public ChainUnknown<Derived, Itf, ItfId> {
 public:
  // E_PENDING: no opinion.
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(const WAVEFORMATEX*) override { return E_PENDING; }

 protected:
  RenderChainUnknown() = default;
  ~RenderChainUnknown() = default;
};

// The IAudioSessionEvents side of the capture chains: never registered with a
// client; every notification answers S_OK. The chain itself answers
// OnSessionDisconnected (it writes a debug line). Pass it as Extra to ChainUnknown.
class CaptureSessionEvents : public IAudioSessionEvents {
 public:
  HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }

 protected:
  CaptureSessionEvents() = default;
  ~CaptureSessionEvents() = default;
};
