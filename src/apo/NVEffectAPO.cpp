#include "apo/NVEffectAPO.h"

#include <propvarutil.h>
#include <xmmintrin.h>

#include <cstring>

#include "chains/ConvertChannelsInterleaved.h"
#include "diagnostics/Diagnostics.h"
#include "platform/win/AudioMediaType.h"

#define APO_LOG(...)                                  \
  do {                                                \
    if (m_bOutputDebugString) NvLog(__LINE__, __VA_ARGS__); \
  } while (0)

namespace {
// Flush-to-zero and denormals-are-zero for the guard's lifetime; the caller's mode comes back.
class CNvDenormalGuard {
 public:
  CNvDenormalGuard() : m_csr(_mm_getcsr()) { _mm_setcsr(m_csr | 0x8040u); }
  ~CNvDenormalGuard() { _mm_setcsr(m_csr); }
  CNvDenormalGuard(const CNvDenormalGuard&) = delete;
  CNvDenormalGuard& operator=(const CNvDenormalGuard&) = delete;

 private:
  unsigned int m_csr;
};

template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Replaces an owned interface pointer with another (reference added).
template <class T>
void Assign(T*& member, T* value) {
  if (value) value->AddRef();
  if (member) member->Release();
  member = value;
}

IUnknown* UnknownOf(IPropertyStore* store) {
  if (!store) return nullptr;
  IUnknown* unk = nullptr;
  if (FAILED(store->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)))) return nullptr;
  return unk;
}

bool IsMappedToPassThrough(HRESULT hr) {
  return hr == E_NOINTERFACE || hr == REGDB_E_CLASSNOTREG || HRESULT_CODE(hr) == ERROR_MOD_NOT_FOUND;
}
}  // namespace

CNVEffectAPO::CNVEffectAPO(const APO_REG_PROPERTIES* reg, const NvApoClassTraits& traits)
    : CBaseAudioProcessingObject(reg), m_traits(traits) {}

CNVEffectAPO::~CNVEffectAPO() {
  APO_LOG("%s::~%s[IN]", m_traits.className, m_traits.className);
  UnregisterNotification();
  if (IAPOCommon* chain = m_pChain.exchange(nullptr)) chain->Release();
  if (m_pCustomFormats) CoTaskMemFree(m_pCustomFormats);
  m_pCustomFormats = nullptr;
  CloseDumpFiles();
  APO_LOG("%s::~%s[OUT]", m_traits.className, m_traits.className);
  SafeRelease(m_pLoggingService);
  SafeRelease(m_pAudioEndpoint);
  SafeRelease(m_pEnumerator);
  ReleaseStores();
}

void CNVEffectAPO::ReleaseStores() {
  SafeRelease(m_pAPOEndpointProperties);
  SafeRelease(m_pAPOSystemEffectsProperties);
}

void CNVEffectAPO::UnregisterNotification() {
  if (m_bRegisteredNotification && m_pEnumerator)
    m_pEnumerator->UnregisterEndpointNotificationCallback(static_cast<IMMNotificationClient*>(this));
  m_bRegisteredNotification = 0;
}

void CNVEffectAPO::SetMode(const GUID& mode) {
  m_CurrentAPOMode = mode;
  m_bRawMode.store(IsEqualGUID(mode, AUDIO_SIGNALPROCESSINGMODE_RAW), std::memory_order_release);
}

void CNVEffectAPO::CloseDumpFiles() {
  if (m_fpDumpInput) fclose(m_fpDumpInput);
  if (m_fpDumpOutput) fclose(m_fpDumpOutput);
  m_fpDumpInput = m_fpDumpOutput = nullptr;
}

void CNVEffectAPO::OpenDumpFile(FILE** fp, const char* side, const UNCOMPRESSEDAUDIOFORMAT& format) {
  if (*fp) fclose(*fp);
  *fp = nullptr;
  char name[260];
  snprintf(name, sizeof(name), "%s%s_%p_%d_%d.pcm", m_traits.dumpPrefix, side, static_cast<void*>(this),
           static_cast<int>(format.fFramesPerSecond), static_cast<int>(format.dwSamplesPerFrame));
  if (fopen_s(fp, name, "wb") != 0) *fp = nullptr;
}

// --- Initialize -------------------------------------------------------------------------------------
HRESULT CNVEffectAPO::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  if (!pbyData) return E_INVALIDARG;
  if (cbDataSize == 0) return E_POINTER;
  if (cbDataSize != sizeof(APOInitSystemEffects) && cbDataSize != sizeof(APOInitSystemEffects2) &&
      cbDataSize != sizeof(APOInitSystemEffects3))
    return E_INVALIDARG;

  m_bOutputDebugString = NvReadSwitch(m_traits.switchLog);
  m_bDumpInput = NvReadSwitch(m_traits.switchDumpIn);
  m_bDumpOutput = NvReadSwitch(m_traits.switchDumpOut);
  if (m_traits.kind == NvApoKind::PlaybackEFX)
    APO_LOG("%s::Initialize===> Build date: %s time: %s", m_traits.className, __DATE__, __TIME__);
  CloseDumpFiles();

  HRESULT hr = S_OK;
  bool registerEndpointCallback = false;
  if (cbDataSize == sizeof(APOInitSystemEffects3)) {
    const auto* init = reinterpret_cast<const APOInitSystemEffects3*>(pbyData);
    SafeRelease(m_pLoggingService);
    hr = init->pServiceProvider ? init->pServiceProvider->QueryService(SID_AudioProcessingObjectLoggingService,
                                                                       IID_IAudioProcessingObjectLoggingService,
                                                                       reinterpret_cast<void**>(&m_pLoggingService))
                                : E_POINTER;
    if (FAILED(hr)) {
      m_pLoggingService = nullptr;
      APO_LOG("%s::Initialize returns 0x%X", m_traits.className, static_cast<unsigned>(hr));
      return hr;
    }
    m_pLoggingService->ApoLog(APO_LOG_LEVEL_INFO, m_traits.loggingText);
    if (!init->pDeviceCollection) {
      hr = E_INVALIDARG;
      APO_LOG("%s::Initialize returns 0x%X", m_traits.className, static_cast<unsigned>(hr));
      return hr;
    }
    IPropertyStore* userStore = nullptr;
    UINT count = 0;
    if (SUCCEEDED(init->pDeviceCollection->GetCount(&count)) && count > 0) {
      SafeRelease(m_pAudioEndpoint);
      if (SUCCEEDED(init->pDeviceCollection->Item(count - 1, &m_pAudioEndpoint)) && m_pAudioEndpoint) {
        PROPVARIANT context;
        PropVariantInit(&context);
        hr = InitPropVariantFromCLSID(*m_traits.context, &context);
        if (FAILED(hr)) {
          APO_LOG("%s::Initialize returns 0x%X", m_traits.className, static_cast<unsigned>(hr));
          return hr;
        }
        IAudioSystemEffectsPropertyStore* effectsStore = nullptr;
        m_pAudioEndpoint->Activate(IID_IAudioSystemEffectsPropertyStore, CLSCTX_ALL, &context,
                                   reinterpret_cast<void**>(&effectsStore));
        if (effectsStore) {
          if (FAILED(effectsStore->OpenUserPropertyStore(STGM_READWRITE, &userStore))) {
            userStore = nullptr;
            APO_LOG("%s::Initialize===> effectsPropertyStore->OpenUserPropertyStore FAILED", m_traits.className);
          }
        }
        SafeRelease(effectsStore);
        PropVariantClear(&context);
      } else {
        m_pAudioEndpoint = nullptr;
      }
    }
    Assign(m_pAPOEndpointProperties, init->pAPOEndpointProperties);
    SafeRelease(m_pAPOSystemEffectsProperties);
    m_pAPOSystemEffectsProperties = userStore;  // takes the reference (null when none was opened)
    SetMode(init->AudioProcessingMode);
    hr = S_OK;
  } else {
    const auto* init = reinterpret_cast<const APOInitSystemEffects*>(pbyData);
    Assign(m_pAPOEndpointProperties, init->pAPOEndpointProperties);
    Assign(m_pAPOSystemEffectsProperties, init->pAPOSystemEffectsProperties);
    if (cbDataSize == sizeof(APOInitSystemEffects2))
      SetMode(reinterpret_cast<const APOInitSystemEffects2*>(pbyData)->AudioProcessingMode);
    else
      SetMode(AUDIO_SIGNALPROCESSINGMODE_DEFAULT);
    registerEndpointCallback = true;
  }

  // The chain is built and initialised in a local and published only when ready, so a
  // notification never sees a half-made chain.
  IAPOCommon* chain = nullptr;
  hr = CreateEffectLib(*m_traits.chainIid, &chain);
  if (SUCCEEDED(hr) && chain) {
    IUnknown* endpointUnk = UnknownOf(m_pAPOEndpointProperties);
    if (m_traits.render && m_pAPOEndpointProperties) {
      PROPVARIANT v;
      PropVariantInit(&v);
      HRESULT hrRead = m_pAPOEndpointProperties->GetValue(NV_PKEY_AudioEndpoint_PhysicalSpeakers, &v);
      if (SUCCEEDED(hrRead) && v.vt == VT_UI4 && v.ulVal != 0) m_ulPhysicalSpeakers = v.ulVal;
      APO_LOG("%s::Initialize===> Current Physical Speakers = 0x%X (0x%X)", m_traits.className,
              static_cast<unsigned>(m_ulPhysicalSpeakers), static_cast<unsigned>(hrRead));
      PropVariantClear(&v);
    }
    IUnknown* fxUnk = UnknownOf(m_pAPOSystemEffectsProperties);
    hr = chain->Init(endpointUnk, fxUnk);
    if (endpointUnk) endpointUnk->Release();
    if (fxUnk) fxUnk->Release();
    if (FAILED(hr)) {
      APO_LOG("%s::Initialize[Error] returns 0x%X", m_traits.className, static_cast<unsigned>(hr));
      chain->Release();
      chain = nullptr;
    }
  } else {
    chain = nullptr;
  }
  m_bChainReady.store(false);
  if (IAPOCommon* old = m_pChain.exchange(chain)) old->Release();

  // Endpoint notifications (56 and 88 bytes), registered once the chain is in place; a
  // second Initialize drops the first registration before making another.
  if (registerEndpointCallback) {
    UnregisterNotification();
    if (!m_pEnumerator)
      CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                       reinterpret_cast<void**>(&m_pEnumerator));
    if (m_pEnumerator &&
        SUCCEEDED(m_pEnumerator->RegisterEndpointNotificationCallback(static_cast<IMMNotificationClient*>(this))))
      m_bRegisteredNotification = 1;
  }

  if (IsMappedToPassThrough(hr)) hr = S_OK;
  if (!m_traits.render && SUCCEEDED(hr)) SetInitialized(true);
  APO_LOG("%s::Initialize returns 0x%X", m_traits.className, static_cast<unsigned>(hr));
  return hr;
}

// --- Notifications ---------------------------------------------------------------------------------------
HRESULT CNVEffectAPO::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
  IUnknown* fxUnk = UnknownOf(m_pAPOSystemEffectsProperties);
  HRESULT hr = S_OK;
  if (IAPOCommon* chain = m_pChain.load()) hr = chain->PropertyValueChanged(&key, fxUnk);
  if (NvIsEqualPropertyKey(key, NV_PKEY_AudioEndpoint_Disable_SysFx) && fxUnk) {
    IPropertyStore* store = nullptr;
    ULONG value = 0;
    if (SUCCEEDED(fxUnk->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store))) && store) {
      PROPVARIANT v;
      PropVariantInit(&v);
      hr = store->GetValue(key, &v);
      if (SUCCEEDED(hr) && v.vt == VT_UI4) value = v.ulVal;
      PropVariantClear(&v);
      store->Release();
    } else {
      hr = E_POINTER;
    }
    if (m_traits.kind == NvApoKind::PlaybackMFX)
      APO_LOG("%s::OnPropertyValueChanged[PKEY_AudioEndpoint_Disable_SysFx]===> Value: %lu (0: Enable audio "
              "enhancement, 1: disable effects)",
              m_traits.className, static_cast<unsigned long>(value));
    SetMode(value != 0 ? AUDIO_SIGNALPROCESSINGMODE_RAW : AUDIO_SIGNALPROCESSINGMODE_DEFAULT);
  }
  if (fxUnk) fxUnk->Release();
  return hr;
}

HRESULT CNVEffectAPO::GetApoNotificationRegistrationInfo(APO_NOTIFICATION_DESCRIPTOR** apoNotifications, DWORD* count) {
  if (!apoNotifications || !count) {
    if (apoNotifications) *apoNotifications = nullptr;
    if (count) *count = 0;
    return E_POINTER;
  }
  *apoNotifications = nullptr;
  *count = 0;
  if (!m_pAudioEndpoint) return E_FAIL;
  auto* d = static_cast<APO_NOTIFICATION_DESCRIPTOR*>(CoTaskMemAlloc(sizeof(APO_NOTIFICATION_DESCRIPTOR)));
  if (!d) return E_OUTOFMEMORY;
  std::memset(d, 0, sizeof(*d));
  d->type = APO_NOTIFICATION_TYPE_AUDIO_SYSTEM_EFFECTS_PROPERTY_CHANGE;
  d->audioSystemEffectsPropertyChange.device = m_pAudioEndpoint;
  m_pAudioEndpoint->AddRef();
  d->audioSystemEffectsPropertyChange.propertyStoreContext = *m_traits.context;
  *apoNotifications = d;
  *count = 1;
  APO_LOG("%s::GetApoNotificationRegistrationInfo===> return S_OK, count = %d", m_traits.className, 1);
  return S_OK;
}

void CNVEffectAPO::HandleNotification(APO_NOTIFICATION* n) {
  if (!n) return;
  if (n->type == APO_NOTIFICATION_TYPE_AUDIO_SYSTEM_EFFECTS_PROPERTY_CHANGE) {
    APO_LOG("%s::HandleNotification===> APO_NOTIFICATION_TYPE_SYSTEM_EFFECTS_PROPERTY_CHANGE", m_traits.className);
    if (IAPOCommon* chain = m_pChain.load()) {
      IUnknown* fxUnk = UnknownOf(m_pAPOSystemEffectsProperties);
      const PROPERTYKEY key = n->audioSystemEffectsPropertyChange.propertyKey;
      chain->PropertyValueChanged(&key, fxUnk);
      if (fxUnk) fxUnk->Release();
    }
  } else if (n->type == APO_NOTIFICATION_TYPE_ENDPOINT_PROPERTY_CHANGE) {
    APO_LOG("%s::HandleNotification===> APO_NOTIFICATION_TYPE_ENDPOINT_PROPERTY_CHANGE", m_traits.className);
  } else if (n->type == APO_NOTIFICATION_TYPE_ENDPOINT_VOLUME && m_traits.kind == NvApoKind::PlaybackMFX) {
    APO_LOG("%s::HandleNotification===> APO_NOTIFICATION_TYPE_ENDPOINT_VOLUME", m_traits.className);
  }
}

// --- Effect lists ------------------------------------------------------------------------------------------
HRESULT CNVEffectAPO::GetEffectsList(LPGUID* ppEffectsIds, UINT* pcEffects, HANDLE Event) {
  IAPOCommon* chain = m_pChain.load();
  if (!chain || m_bRawMode.load(std::memory_order_acquire)) {
    if (ppEffectsIds) *ppEffectsIds = nullptr;
    if (pcEffects) *pcEffects = 0;
    return ppEffectsIds && pcEffects ? S_OK : E_POINTER;
  }
  return chain->GetEffectList(ppEffectsIds, pcEffects, Event);
}

HRESULT CNVEffectAPO::GetControllableSystemEffectsList(AUDIO_SYSTEMEFFECT** effects, UINT* numEffects, HANDLE) {
  if (effects) *effects = nullptr;
  if (numEffects) *numEffects = 0;
  return effects && numEffects ? S_OK : E_POINTER;
}

HRESULT CNVEffectAPO::SetAudioSystemEffectState(GUID, AUDIO_SYSTEMEFFECT_STATE) { return S_OK; }

// --- Custom formats ------------------------------------------------------------------------------------------
HRESULT CNVEffectAPO::GetFormatCount(UINT* pcFormats) {
  if (!pcFormats) return E_POINTER;
  *pcFormats = 0;
  APO_LOG("%s::GetFormatCount returns %d", m_traits.className, 0);
  return S_OK;
}

HRESULT CNVEffectAPO::GetFormat(UINT nFormat, IAudioMediaType** ppFormat) {
  APO_LOG("%s::GetFormat[IN] nFormat: %d, ppFormat: %p", m_traits.className, static_cast<int>(nFormat),
          static_cast<void*>(ppFormat));
  if (!ppFormat) return E_POINTER;
  *ppFormat = nullptr;
  return E_INVALIDARG;
}

HRESULT CNVEffectAPO::GetFormatRepresentation(UINT nFormat, LPWSTR* ppwstrFormatRep) {
  if (!ppwstrFormatRep) return E_POINTER;
  *ppwstrFormatRep = nullptr;
  const HRESULT hr = E_INVALIDARG;
  APO_LOG("%s::GetFormatRepresentation nFormat: %d, return 0x%x", m_traits.className, static_cast<int>(nFormat),
          static_cast<unsigned>(hr));
  return hr;
}

// --- Format questions ------------------------------------------------------------------------------------------
HRESULT CNVEffectAPO::ChainIsOutputFormatSupported(IAPOCommon* chain, const WAVEFORMATEX* requested) {
  switch (m_traits.kind) {
    case NvApoKind::PlaybackEFX: return static_cast<IPlaybackEFXLib*>(chain)->IsOutputFormatSupported(requested);
    case NvApoKind::PlaybackMFX: return static_cast<IPlaybackMFXLib*>(chain)->IsOutputFormatSupported(requested);
    case NvApoKind::PlaybackSFX: return static_cast<IPlaybackSFXLib*>(chain)->IsOutputFormatSupported(requested);
    default: return E_PENDING;
  }
}

HRESULT CNVEffectAPO::IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                             IAudioMediaType** ppSupportedInputFormat) {
  if (!pRequestedInputFormat) return E_POINTER;
  HRESULT hr = E_PENDING;
  bool decided = false;
  const WAVEFORMATEX* requested = pRequestedInputFormat->GetAudioFormat();
  const WAVEFORMATEX* opposite = pOppositeFormat ? pOppositeFormat->GetAudioFormat() : nullptr;
  if (IAPOCommon* chain = m_pChain.load()) {
    WAVEFORMATEXTENSIBLE suggestion;
    std::memset(&suggestion, 0, sizeof(suggestion));
    hr = chain->IsInputFormatSupported(requested, opposite, &suggestion);
    if (hr == S_FALSE && suggestion.Format.wFormatTag != 0) {
      decided = true;
      if (!ppSupportedInputFormat) {
        hr = E_POINTER;
      } else {
        HRESULT hrCreate = CreateAudioMediaType(&suggestion.Format, sizeof(suggestion), ppSupportedInputFormat);
        hr = FAILED(hrCreate) ? hrCreate : S_FALSE;
      }
    } else if (m_traits.render && hr == S_OK && ppSupportedInputFormat) {
      decided = true;
      pRequestedInputFormat->AddRef();
      *ppSupportedInputFormat = pRequestedInputFormat;
    }
  }
  if (!decided)
    hr = CBaseAudioProcessingObject::IsInputFormatSupported(pOppositeFormat, pRequestedInputFormat, ppSupportedInputFormat);

  if (m_traits.kind == NvApoKind::RecordingMFX) {
    if (m_bOutputDebugString && requested) {
      auto mask = [](const WAVEFORMATEX* w) -> unsigned {
        return w->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w)->dwChannelMask
                                                       : 0u;
      };
      IAudioMediaType* supported = ppSupportedInputFormat ? *ppSupportedInputFormat : nullptr;
      NvLog(__LINE__,
            "%s::IsInputFormatSupported===>IsInputFormatSupported([0x%X %d %d %d (%d) 0x%X]) returns 0x%X "
            "(pSupportedFormat=%p)",
            m_traits.className, requested->wFormatTag, static_cast<int>(requested->nSamplesPerSec), requested->nChannels,
            requested->wBitsPerSample, requested->cbSize, mask(requested), static_cast<unsigned>(hr),
            static_cast<void*>(supported));
      if (hr == S_FALSE && supported) {
        const WAVEFORMATEX* s = supported->GetAudioFormat();
        if (s)
          NvLog(__LINE__, "%s::IsInputFormatSupported===>Supoorted format: [0x%X %d %d %d (%d) 0x%X]", m_traits.className,
                s->wFormatTag, static_cast<int>(s->nSamplesPerSec), s->nChannels, s->wBitsPerSample, s->cbSize, mask(s));
      }
    }
  } else {
    APO_LOG("%s::IsInputFormatSupported returns 0x%X", m_traits.className, static_cast<unsigned>(hr));
  }
  return hr;
}

HRESULT CNVEffectAPO::IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                              IAudioMediaType** ppSupportedOutputFormat) {
  if (!m_traits.render)
    return CBaseAudioProcessingObject::IsOutputFormatSupported(pOppositeFormat, pRequestedOutputFormat,
                                                               ppSupportedOutputFormat);
  HRESULT hr;
  IAPOCommon* chain = m_pChain.load();
  if (chain && pRequestedOutputFormat &&
      ChainIsOutputFormatSupported(chain, pRequestedOutputFormat->GetAudioFormat()) == S_OK && ppSupportedOutputFormat) {
    pRequestedOutputFormat->AddRef();
    *ppSupportedOutputFormat = pRequestedOutputFormat;
    hr = S_OK;
  } else {
    hr = CBaseAudioProcessingObject::IsOutputFormatSupported(pOppositeFormat, pRequestedOutputFormat,
                                                             ppSupportedOutputFormat);
  }
  APO_LOG("%s::IsOutputFormatSupported returns 0x%X", m_traits.className, static_cast<unsigned>(hr));
  return hr;
}

// --- Locking ------------------------------------------------------------------------------------------------------
HRESULT CNVEffectAPO::ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR** ppInputConnections, UINT32,
                                                     APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
  IAudioMediaType* inType = ppInputConnections[0]->pFormat;
  IAudioMediaType* outType = ppOutputConnections[0]->pFormat;
  const WAVEFORMATEX* inWfx = inType->GetAudioFormat();
  const WAVEFORMATEX* outWfx = outType->GetAudioFormat();
  inType->GetUncompressedAudioFormat(&m_InputFormat);
  outType->GetUncompressedAudioFormat(&m_OutputFormat);

  if (m_traits.kind == NvApoKind::RecordingMFX)
    APO_LOG("%s::ValidateAndCacheConnectionInfo===> SamplingRate:%d Channels:[%d -> %d] (0x%X)", m_traits.className,
            static_cast<int>(inWfx->nSamplesPerSec), inWfx->nChannels, outWfx->nChannels, inWfx->wFormatTag);
  else
    APO_LOG("%s::ValidateAndCacheConnectionInfo===> SamplingRate: %d, Channels: [%d -> %d] (0x%X)", m_traits.className,
            static_cast<int>(inWfx->nSamplesPerSec), inWfx->nChannels, outWfx->nChannels, inWfx->wFormatTag);
  APO_LOG("%s::ValidateAndCacheConnectionInfo===> Input: [%d %d %d 0x%X] Output: [%d %d %d 0x%X]", m_traits.className,
          static_cast<int>(m_InputFormat.fFramesPerSecond), static_cast<int>(m_InputFormat.dwSamplesPerFrame),
          static_cast<int>(m_InputFormat.dwBytesPerSampleContainer), static_cast<unsigned>(m_InputFormat.dwChannelMask),
          static_cast<int>(m_OutputFormat.fFramesPerSecond), static_cast<int>(m_OutputFormat.dwSamplesPerFrame),
          static_cast<int>(m_OutputFormat.dwBytesPerSampleContainer),
          static_cast<unsigned>(m_OutputFormat.dwChannelMask));

  const UINT32 outMax = ppOutputConnections[0]->u32MaxFrameCount;
  const UINT32 calc = CalcInputFrames(outMax);
  const UINT32 maxFrames = outMax > calc ? outMax : calc;
  // The engine's buffers: the input holds at most its own maximum, which the lock keeps at or below the output's.
  const UINT32 inMax = ppInputConnections[0]->u32MaxFrameCount;
  m_u32LockedFrames = inMax < outMax ? inMax : outMax;

  HRESULT hrChain = S_OK;
  m_bChainReady.store(false);
  if (IAPOCommon* chain = m_pChain.load()) {
    IUnknown* fxUnk = UnknownOf(m_pAPOSystemEffectsProperties);
    hrChain = chain->ValidateFormat(inWfx, outWfx, maxFrames, fxUnk);
    if (fxUnk) fxUnk->Release();
    // A render chain that refused some of its settings still runs: it keeps
    // every module that took its formats and passes a block it cannot serve.
    // A capture object's lock fails instead, and nothing runs.
    m_bChainReady.store(m_traits.render || SUCCEEDED(hrChain));
  } else if (m_traits.kind != NvApoKind::RecordingMFX) {
    APO_LOG("%s::ValidateAndCacheConnectionInfo[Error]===> %s = NULL!!!", m_traits.className,
            m_traits.kind == NvApoKind::PlaybackMFX || m_traits.kind == NvApoKind::RecordingMFX ? "m_pMFX"
            : m_traits.kind == NvApoKind::PlaybackSFX                                         ? "m_pSFX"
                                                                                              : "m_pEFX");
  }

  if (m_bDumpInput) OpenDumpFile(&m_fpDumpInput, "Input", m_InputFormat);
  if (m_bDumpOutput) OpenDumpFile(&m_fpDumpOutput, "Output", m_OutputFormat);

  if (m_traits.render) return hrChain == S_FALSE ? S_FALSE : S_OK;
  return FAILED(hrChain) ? hrChain : S_OK;
}

// --- Real-time processing -------------------------------------------------------------------------------------------
// The real-time code is grouped in a section of its own, beside the registration records' data.
#define NV_RT_CODE __attribute__((section(".text$rt")))

NV_RT_CODE void CNVEffectAPO::PassThrough(const float* in, float* out, UINT32 frames) {
  const UINT32 ic = m_InputFormat.dwSamplesPerFrame;
  const UINT32 oc = m_OutputFormat.dwSamplesPerFrame;
  if (in == out || frames == 0) return;
  if (ic == oc) {
    std::memcpy(out, in, static_cast<size_t>(frames) * m_InputFormat.dwBytesPerSampleContainer * ic);
    return;
  }
  if (m_traits.render) {
    const UINT32 width = ConvertChannelsInterleavedWidth(ic, oc);
    ConvertChannelsInterleaved(in, out, ic, oc, frames, m_bDownmix);
    CompleteChannelsInterleaved(in, out, ic, oc, frames, width, kNvChannelFill);
    return;
  }
  if (ic == 2 && oc == 1) {
    for (UINT32 n = 0; n < frames; ++n) out[n] = in[2 * static_cast<size_t>(n)];
  } else if (ic == 1 && oc == 2) {
    for (UINT32 n = 0; n < frames; ++n) out[2 * static_cast<size_t>(n)] = out[2 * static_cast<size_t>(n) + 1] = in[n];
  } else {
    CompleteChannelsInterleaved(in, out, ic, oc, frames, 0, 0.0f);
  }
}

NV_RT_CODE void CNVEffectAPO::APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                              UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) {
  CNvDenormalGuard denormals;
  if (!m_bIsLocked || u32NumInputConnections < 1 || u32NumOutputConnections < 1 || !ppInputConnections ||
      !ppOutputConnections)
    return;
  APO_CONNECTION_PROPERTY* inConn = ppInputConnections[0];
  APO_CONNECTION_PROPERTY* outConn = ppOutputConnections[0];
  if (!inConn || !outConn) return;

  if (inConn->u32BufferFlags == BUFFER_SILENT) {
    outConn->u32ValidFrameCount = inConn->u32ValidFrameCount;
    outConn->u32BufferFlags = inConn->u32BufferFlags;
    if (!m_traits.render && outConn->pBuffer) {
      UINT32 frames = outConn->u32ValidFrameCount;
      if (frames > m_u32LockedFrames) frames = m_u32LockedFrames;
      std::memset(reinterpret_cast<void*>(outConn->pBuffer), 0,
                  static_cast<size_t>(frames) * m_OutputFormat.dwBytesPerSampleContainer * m_OutputFormat.dwSamplesPerFrame);
    }
    return;
  }
  if (inConn->u32BufferFlags != BUFFER_VALID) return;

  const float* in = reinterpret_cast<const float*>(inConn->pBuffer);
  float* out = reinterpret_cast<float*>(outConn->pBuffer);
  if (!in || !out) return;
  UINT32 frames = inConn->u32ValidFrameCount;
  // A block longer than the buffers of the lock is cut to them and never reaches the chain.
  const bool overlong = frames > m_u32LockedFrames;
  if (overlong) frames = m_u32LockedFrames;

  if (m_fpDumpInput) fwrite(in, sizeof(float), static_cast<size_t>(frames) * m_InputFormat.dwSamplesPerFrame, m_fpDumpInput);

  bool processed = false;
  IAPOCommon* chain = m_pChain.load(std::memory_order_acquire);
  if (chain && !overlong && m_bChainReady.load(std::memory_order_relaxed) &&
      !m_bRawMode.load(std::memory_order_acquire))
    processed = chain->Process(in, out, frames) == S_OK;
  if (!processed) PassThrough(in, out, frames);

  outConn->u32ValidFrameCount = frames;
  outConn->u32BufferFlags = inConn->u32BufferFlags;

  if (m_fpDumpOutput)
    fwrite(out, sizeof(float), static_cast<size_t>(frames) * m_OutputFormat.dwSamplesPerFrame, m_fpDumpOutput);
}
