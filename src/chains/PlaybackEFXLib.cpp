#include "chains/PlaybackEFXLib.h"

#include <cstring>
#include <new>

#include "chains/ConvertChannelsPlanar.h"
#include "chains/PlaybackKeys.h"
#include "diagnostics/Diagnostics.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

// Slots whose pending switch-off (word 1) Process clears at its start; slot 5 keeps its 1.
constexpr UINT32 kClearedAtStart[] = {0, 2, 3, 4, 1, 6};
// Order in which Process runs the slots.
constexpr UINT32 kRunOrder[] = {6, 0, 2, 3, 4, 1, 5};
// Order in which Init creates the modules.
constexpr UINT32 kCreateOrder[] = {0, 2, 3, 4, 1, 5, 6};

// Speaker records: azimuth key pid (0: none), default azimuth, distance key pid.
struct SpeakerKeys {
  DWORD azimuthPid;
  float defaultAzimuth;
  DWORD distancePid;
};
constexpr SpeakerKeys kSpeakers[8] = {
    {1, -45.0f, 8}, {3, 45.0f, 10}, {6, -135.0f, 13}, {5, 135.0f, 12},
    {2, 0.0f, 9},   {7, -90.0f, 14}, {4, 90.0f, 11},  {0, 0.0f, 15},
};

// The 12-byte value of the speaker-position parameter.
#pragma pack(push, 4)
struct SpeakerRecord {
  UINT32 index;
  float azimuth;
  float gain;
};
#pragma pack(pop)
static_assert(sizeof(SpeakerRecord) == 12);

// Head-tracking keys that carry a plain parameter, in the order ValidateFormat sends them.
struct HeadTrackingParam {
  DWORD pid;
  BYTE id;
  const char* line;  // ValidateFormat's debug line, or null
};
constexpr HeadTrackingParam kHeadTrackingParams[] = {
    {1, NVParamId_HTE_Param96, nullptr},
    {8, NVParamId_HTE_Param103, nullptr},
    {2, NVParamId_HTE_SetPosition_Front, "CPlaybackEFXLib::ValidateFormat NVParamId_HTE_SetPosition_Front is set to %d "},
    {3, NVParamId_HTE_SetPosition_Right, "CPlaybackEFXLib::ValidateFormat NVParamId_HTE_SetPosition_Right is set to %d "},
    {4, NVParamId_HTE_SetPosition_Top, "CPlaybackEFXLib::ValidateFormat NVParamId_HTE_SetPosition_Top is set to %d "},
    {9, NVParamId_HTE_SetReverbEnable, "CPlaybackEFXLib::ValidateFormat NVParamId_HTE_SetReverbEnable is set to %d "},
    {10, NVParamId_HTE_SetReverbConfig, "CPlaybackEFXLib::ValidateFormat NVParamId_HTE_SetReverbConfig is set to %d "},
};

// Headphone-surround parameter keys after the enable key, in ValidateFormat's order.
struct HalvoraParam {
  DWORD pid;
  BYTE id;
};
constexpr HalvoraParam kHalvoraParams[] = {
    {1, NVParamId_AmbioSurr_CTCDisable},   {2, NVParamId_AmbioSurr_Room}, {3, NVParamId_AmbioSurr_SpeakerAngle},
    {4, NVParamId_AmbioSurr_CTCAngle},     {5, NVParamId_AmbioSurr_Mode}, {6, NVParamId_AmbioSurr_Gain},
};
constexpr DWORD kCtcAngleLimit = 5;  // CTC angle values of 5 or more are not sent

PROPERTYKEY Key(const GUID& family, DWORD pid) { return PROPERTYKEY{family, pid}; }

}  // namespace

CPlaybackEFXLib::CPlaybackEFXLib()
    : m_strDSPName{"Ambio Kumora", "Ambio Halvora", "Speaker Shifter", "HRTF", "Head Tracking", "Vrms Limiter",
                   "Tonalux TSR"} {
  InitializeCriticalSection(&m_csHeadTracking);
  m_Limiter.Allocate();
  m_Limiter.SetCeiling(1.0f);
  m_Limiter.Reset(1.0f);
}

CPlaybackEFXLib::~CPlaybackEFXLib() {
  if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::~CPlaybackEFXLib[IN]");
  EnterCriticalSection(&m_csHeadTracking);
  delete m_pHeadTracking;
  m_pHeadTracking = nullptr;
  LeaveCriticalSection(&m_csHeadTracking);
  NvReleaseModules(m_pDSP, m_bReady);
  if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::~CPlaybackEFXLib[OUT]");
  DeleteCriticalSection(&m_csHeadTracking);
}

// --- Set-up --------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CPlaybackEFXLib::Init(IUnknown* endpointStore, IUnknown*) {
  if (!endpointStore) return E_POINTER;
  m_bLog = NvReadSwitch(L"OutputDebugString_PlaybackEFXLib");
  if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::Init[IN]");
  // The head-tracker object drives the slot-4 module: it goes before the modules do.
  EnterCriticalSection(&m_csHeadTracking);
  delete m_pHeadTracking;
  m_pHeadTracking = nullptr;
  LeaveCriticalSection(&m_csHeadTracking);
  NvReleaseModules(m_pDSP, m_bReady);
  HRESULT hr = S_OK;
  for (UINT32 slot : kCreateOrder) {
    switch (slot) {
      case FXEFX_AMBIOKUMORA: hr = CreateAmbioKumoraLib(&m_pDSP[slot]); break;
      case FXEFX_AMBIOSURR: hr = CreateAmbioSurrLib(&m_pDSP[slot]); break;
      case FXEFX_SPEAKERSHIFTER: hr = CreateSpeakerShifterLib(&m_pDSP[slot]); break;
      case FXEFX_HRTF: hr = CreateHRTFLib(&m_pDSP[slot]); break;
      case FXEFX_HEADTRACKING: hr = CreateHeadTrackingLib(&m_pDSP[slot]); break;
      case FXEFX_VRMSLIMITER: hr = CreateVrmsLimiterLib(&m_pDSP[slot]); break;
      case FXEFX_AI_TSR: hr = CreateTSRLib(&m_pDSP[slot]); break;
      default: break;
    }
    if (hr != S_OK && m_pDSP[slot]) {  // a factory that did not succeed leaves the slot empty
      m_pDSP[slot]->Release();
      m_pDSP[slot] = nullptr;
    }
  }
  if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::Init[OUT], return hr = %d", static_cast<int>(hr));
  return hr;
}

HRESULT CPlaybackEFXLib::SendDword(UINT32 slot, BYTE id, DWORD value) {
  if (!m_pDSP[slot]) return S_OK;
  return m_pDSP[slot]->SetParameter(id, 4, &value);
}

HRESULT CPlaybackEFXLib::SendByte(UINT32 slot, BYTE id, DWORD value) {
  if (!m_pDSP[slot]) return S_OK;
  BYTE b = static_cast<BYTE>(value & 0xFF);
  return m_pDSP[slot]->SetParameter(id, 1, &b);
}

// Reads one key and, when present, sends it unchanged (size 4) or as its low byte (size 1).
// Returns the status of the last call: the read, or the SetParameter.
HRESULT CPlaybackEFXLib::ReadAndSend(IPropertyStore* store, const PROPERTYKEY& key, UINT32 slot, BYTE id, BYTE size) {
  DWORD v = 0;
  if (!PropReadDword(store, key, &v)) return S_OK;  // an absent key is not a failure
  return size == 1 ? SendByte(slot, id, v) : SendDword(slot, id, v);
}

void CPlaybackEFXLib::ResetSwitchState() {
  m_bModeSwitch = false;
  m_bMuteFadeIn = false;
  m_nModeSwitchCount = 0;
  m_nMuteCount = 0;
  m_fFadeInGain = 0.0f;
  m_fModeSwitchGain = 1.0f;
}

bool CPlaybackEFXLib::IsBridging() const { return m_bSrcActive && m_Bridge.Active(); }

HRESULT CPlaybackEFXLib::LoadSpeakerShifterParams(IPropertyStore* store, UINT32 speaker,
                                                  const PROPERTYKEY* azimuthKey, const PROPERTYKEY* distanceKey) {
  if (!store || !m_pDSP[FXEFX_SPEAKERSHIFTER] || speaker >= 8) return E_FAIL;
  // Without a distance (no key, or 0) the speaker stands at the reference distance 30: gain 1.
  SpeakerRecord rec{speaker, kSpeakers[speaker].defaultAzimuth, 1.0f};
  DWORD v = 0;
  if (azimuthKey && PropReadDword(store, *azimuthKey, &v))
    rec.azimuth = static_cast<float>(static_cast<INT32>(v - 180u));
  if (distanceKey && PropReadDword(store, *distanceKey, &v) && v != 0) {
    const float g = 30.0f / static_cast<float>(v);
    rec.gain = g * g;
  }
  return m_pDSP[FXEFX_SPEAKERSHIFTER]->SetParameter(NVParamId_SpeakerShifter_Position, sizeof(rec), &rec);
}

HRESULT CPlaybackEFXLib::LoadHalvoraParams(IPropertyStore* store) {
  INVDSP* m = m_pDSP[FXEFX_AMBIOSURR];
  if (!store || !m) return E_FAIL;
  ResetSwitchState();
  const WAVEFORMATEX f8 = NvMakeFloatFormat(8, m_ulSamplingRateForProcess);
  HRESULT hr = NvInitModule(m, &f8, &f8, m_nMaxFrames, 0, &m_bReady[FXEFX_AMBIOSURR]);
  if (FAILED(hr)) return hr;

  DWORD v = 0;
  if (PropReadDword(store, PKEY_RENDER_HALVORA_ENABLE, &v)) {
    m_lEnableDSP[FXEFX_AMBIOSURR] = v ? 2 : 0;
    if (m_pDSP[FXEFX_AMBIOKUMORA]) hr = SendDword(FXEFX_AMBIOKUMORA, NVParamId_AmbioKumora_GainMode, v ? 1 : 0);
  }
  for (const HalvoraParam& p : kHalvoraParams) {
    if (p.id == NVParamId_AmbioSurr_CTCAngle) {
      if (PropReadDword(store, Key(nv_keys::kFamilyHeadphoneSurround, p.pid), &v) && v < kCtcAngleLimit) hr = SendDword(FXEFX_AMBIOSURR, p.id, v);
      continue;
    }
    hr = ReadAndSend(store, Key(nv_keys::kFamilyHeadphoneSurround, p.pid), FXEFX_AMBIOSURR, p.id, 4);
  }
  return hr;
}

HRESULT CPlaybackEFXLib::HeadTrackingBlock(IPropertyStore* store) {
  INVDSP* m = m_pDSP[FXEFX_HEADTRACKING];
  const WAVEFORMATEX f8 = NvMakeFloatFormat(8, m_ulSamplingRateForProcess);
  HRESULT hr = NvInitModule(m, &f8, &f8, m_nMaxFrames, 0, &m_bReady[FXEFX_HEADTRACKING]);
  if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> m_pDSP[FXEFX_HEADTRACKING]->Init, hr: %x", static_cast<unsigned>(hr));
  if (FAILED(hr)) {
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat m_pDSP[FXEFX_HEADTRACKING]->Init() Failed");
    return hr;
  }

  DWORD option = 15;
  DWORD v = 0;
  if (store && PropReadDword(store, PKEY_RENDER_HEADTRACKING_FUSION_OPTION, &v)) option = v;
  EnterCriticalSection(&m_csHeadTracking);
  delete m_pHeadTracking;
  m_HeadTrackingTarget.Attach(m);
  m_pHeadTracking = new (std::nothrow) HeadTrackingSensorFusion(kNvHeadTrackerVendorId, kNvHeadTrackerProductId,
                                                                kNvHeadTrackerDeviceName, &m_HeadTrackingTarget,
                                                                static_cast<INT32>(option));
  if (!m_pHeadTracking) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat Error: Failed to create HeadTrackingSensorFusion().");
  if (store) {
    if (PropReadDword(store, PKEY_RENDER_HEADTRACKING_TRACKING, &v) && m_pHeadTracking) m_pHeadTracking->SetTrackingEnabled(v == 1);
  }
  LeaveCriticalSection(&m_csHeadTracking);
  if (!store) return hr;

  if (PropReadDword(store, PKEY_RENDER_HEADTRACKING_ENABLE, &v)) m_lEnableDSP[FXEFX_HEADTRACKING] = v ? 2 : 0;
  for (const HeadTrackingParam& p : kHeadTrackingParams) {
    if (!PropReadDword(store, Key(nv_keys::kFamilyHeadTracking, p.pid), &v)) continue;
    if (p.line && m_bLog) NvLog(__LINE__, p.line, static_cast<int>(v));
    hr = SendDword(FXEFX_HEADTRACKING, p.id, v);
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE CPlaybackEFXLib::ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out,
                                                          UINT32 maxFrames, IUnknown* fxStore) {
  if (!in || !out) return E_INVALIDARG;
  if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat[IN]");
  for (bool& r : m_bReady) r = false;

  if (!NvChainChannelsSupported(in->nChannels, out->nChannels)) {
    // The banks and the limiter hold 8 channels: the APO passes such streams through.
    m_bBypass = true;
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat[OUT] bypassed: %u in, %u out channels", in->nChannels, out->nChannels);
    return S_OK;
  }
  m_bBypass = false;
  m_nInChannels = in->nChannels;
  m_nOutChannels = out->nChannels;
  m_nMaxFrames = maxFrames;
  m_nLockedFrames = maxFrames;
  m_ulSamplingRate = in->nSamplesPerSec;
  m_ulSamplingRateForProcess = in->nSamplesPerSec;

  // Bridging is decided for the whole lock: the modules are initialised at the
  // working rate, so every block they see is at that rate, whichever slots are on.
  // It runs when the rates differ and some module was initialised (end of the slot blocks).
  m_ulSamplingRateForProcess = NvWorkingRate(m_ulSamplingRate);
  const UINT32 bridgeChannels = m_nInChannels > m_nOutChannels ? m_nInChannels : m_nOutChannels;
  m_nMaxFrames = m_Bridge.Plan(m_Src, m_ulSamplingRate, m_ulSamplingRateForProcess, maxFrames, bridgeChannels);
  m_bSrcActive = false;
  m_bFillerBridged = false;

  const WAVEFORMATEX lim = NvMakeFloatFormat(m_nOutChannels, m_ulSamplingRate);
  m_Limiter.SetFormat(&lim);

  UINT32 needed = maxFrames > m_nMaxFrames ? maxFrames : m_nMaxFrames;
  if (m_Bridge.BufferFrames() > needed) needed = m_Bridge.BufferFrames();
  if (FAILED(m_Buf.Grow(needed, 8))) {
    m_bBypass = true;
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat[OUT] no memory for %u frames", needed);
    return E_OUTOFMEMORY;
  }

  HRESULT hr = S_OK;
  CNvPropStore props(fxStore);
  IPropertyStore* store = props.Get();

  const bool eight = m_nInChannels == 8;
  const UINT32 rate = m_ulSamplingRateForProcess;
  const WAVEFORMATEX f2 = NvMakeFloatFormat(2, rate);
  const WAVEFORMATEX f6 = NvMakeFloatFormat(6, rate);
  const WAVEFORMATEX f8 = NvMakeFloatFormat(8, rate);
  const WAVEFORMATEX fn = NvMakeFloatFormat(m_nInChannels, rate);
  DWORD v = 0;

  // Slot 0: surround upmix.
  if (m_pDSP[FXEFX_AMBIOKUMORA] && eight) {
    hr = NvInitModule(m_pDSP[FXEFX_AMBIOKUMORA], &f2, &f6, m_nMaxFrames, 0, &m_bReady[FXEFX_AMBIOKUMORA]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> m_pDSP[FXEFX_AMBIOKUMORA]->Init, hr: %x", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr)) {
      if (store) {
        if (PropReadDword(store, PKEY_RENDER_KUMORA_ENABLE, &v)) m_lEnableDSP[FXEFX_AMBIOKUMORA] = v ? 2 : 0;
      }
    }
  }
  // Slot 1: headphone surround.
  if (m_pDSP[FXEFX_AMBIOSURR] && eight) {
    hr = LoadHalvoraParams(store);
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> m_pDSP[FXEFX_AMBIOSURR]->Init, hr: %x", static_cast<unsigned>(hr));
  }
  // Slot 2: speaker shifter; its word also drives the HRTF slot.
  if (m_pDSP[FXEFX_SPEAKERSHIFTER] && eight) {
    if (store) {
      if (PropReadDword(store, PKEY_RENDER_SPEAKERSHIFTER_ENABLE, &v)) m_lEnableDSP[FXEFX_SPEAKERSHIFTER] = v ? 2 : 0;
    }
    m_lEnableDSP[FXEFX_HRTF] = NvEnableRead(&m_lEnableDSP[FXEFX_SPEAKERSHIFTER]);
    hr = NvInitModule(m_pDSP[FXEFX_SPEAKERSHIFTER], &f8, &f8, m_nMaxFrames, 0, &m_bReady[FXEFX_SPEAKERSHIFTER]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> m_pDSP[FXEFX_SPEAKERSHIFTER]->Init, hr: %x", static_cast<unsigned>(hr));
    if (store) {
      for (UINT32 s = 0; s < 8; ++s) {
        PROPERTYKEY az = Key(nv_keys::kFamilySpeakerShifter, kSpeakers[s].azimuthPid);
        PROPERTYKEY dist = Key(nv_keys::kFamilySpeakerShifter, kSpeakers[s].distancePid);
        hr = LoadSpeakerShifterParams(store, s, kSpeakers[s].azimuthPid ? &az : nullptr, &dist);
      }
    }
  }
  // Slot 3: HRTF, no key of its own.
  if (m_pDSP[FXEFX_HRTF] && eight) {
    hr = NvInitModule(m_pDSP[FXEFX_HRTF], &f8, &f2, m_nMaxFrames, 0, &m_bReady[FXEFX_HRTF]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> m_pDSP[FXEFX_HRTF]->Init, hr: %x", static_cast<unsigned>(hr));
  }
  // Slot 4: head tracking.
  if (m_pDSP[FXEFX_HEADTRACKING] && eight) hr = HeadTrackingBlock(store);
  // Slot 5: RMS limiter, any channel count.
  if (m_pDSP[FXEFX_VRMSLIMITER]) {
    hr = NvInitModule(m_pDSP[FXEFX_VRMSLIMITER], &fn, &fn, m_nMaxFrames, 0, &m_bReady[FXEFX_VRMSLIMITER]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> m_pDSP[FXEFX_VRMSLIMITER]->Init, hr: %x", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr)) {
      if (store) {
        if (PropReadDword(store, PKEY_RENDER_VRMSLIMITER_ENABLE, &v)) m_lEnableDSP[FXEFX_VRMSLIMITER] = v ? 2 : 0;
        hr = ReadAndSend(store, PKEY_RENDER_VRMSLIMITER_LEVEL, FXEFX_VRMSLIMITER, NVParamId_Vrms_Level, 1);
        hr = ReadAndSend(store, PKEY_RENDER_VRMSLIMITER_WINDOWTIME, FXEFX_VRMSLIMITER, NVParamId_Vrms_WindowTime, 4);
        hr = ReadAndSend(store, PKEY_RENDER_VRMSLIMITER_RELEASETIME, FXEFX_VRMSLIMITER, NVParamId_Vrms_ReleaseTime, 4);
        hr = ReadAndSend(store, PKEY_RENDER_VRMSLIMITER_SCALE, FXEFX_VRMSLIMITER, NVParamId_Vrms_Scale, 1);
      }
    }
  }
  // Slot 6: AI render client, always on two channels.
  if (m_pDSP[FXEFX_AI_TSR]) {
    hr = NvInitModule(m_pDSP[FXEFX_AI_TSR], &f2, &f2, m_nMaxFrames, 0, &m_bReady[FXEFX_AI_TSR]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> m_pDSP[FXEFX_AI_TSR]->Init, hr: %x", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr)) {  // S_FALSE: no service, the module passes audio through
      if (store) {
        DWORD a = 0, b = 0;
        const bool okA = PropReadDword(store, PKEY_RENDER_AI_TSR_ENABLE, &a);
        if (okA) hr = SendDword(FXEFX_AI_TSR, NVParamId_AI_TSR_Enable, a);
        if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> TSR enable: %d, bOK: %d", static_cast<int>(a), okA ? 1 : 0);
        const bool okB = PropReadDword(store, PKEY_RENDER_AI_TSE_ENABLE, &b);
        if (okB) hr = SendDword(FXEFX_AI_TSR, NVParamId_AI_TSE_Enable, b);
        if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat===> TSE enable: %d, bOK: %d", static_cast<int>(b), okB ? 1 : 0);
        if (okB) m_lEnableDSP[FXEFX_AI_TSR] = (a || b) ? 2 : 0;
        hr = ReadAndSend(store, PKEY_RENDER_AI_TSR_NR_LEVEL, FXEFX_AI_TSR, NVParamId_AI_TSR_NRLevel, 4);
        hr = ReadAndSend(store, PKEY_RENDER_AI_TSR_MUTE_LEVEL, FXEFX_AI_TSR, NVParamId_AI_TSR_MuteLevel, 4);
        hr = ReadAndSend(store, PKEY_RENDER_AI_TSE_TDE_ENABLE, FXEFX_AI_TSR, NVParamId_AI_TSE_TDEEnable, 4);
      }
    }
  }

  bool anyReady = false;
  for (bool r : m_bReady) anyReady = anyReady || r;
  m_bSrcActive = m_Bridge.Bridging() && anyReady;

  if (m_bLog) NvLog(__LINE__, "CPlaybackEFXLib::ValidateFormat[OUT], return hr = %d", static_cast<int>(hr));
  return hr;
}

// --- Real time -------------------------------------------------------------------

namespace {
// Frames of gain the fades compute before applying them.
constexpr UINT32 kRampPiece = 256;
}  // namespace

void CPlaybackEFXLib::FadeOut(float** bank, UINT32 frames, UINT32 channels) {
  if (++m_nModeSwitchCount >= 10) {
    m_nModeSwitchCount = 0;
    m_fModeSwitchGain = 1.0f;
    m_bModeSwitch = false;
    m_bMuteFadeIn = true;
    return;
  }
  if (frames == 0) return;
  const float step = 1.0f / static_cast<float>(frames);
  // The gain walk frame by frame, applied a piece at a time channel by channel.
  float g[kRampPiece];
  for (UINT32 at = 0; at < frames; at += kRampPiece) {
    const UINT32 len = frames - at < kRampPiece ? frames - at : kRampPiece;
    for (UINT32 i = 0; i < len; ++i) {
      m_fModeSwitchGain -= step;
      if (m_fModeSwitchGain < 0.0f) m_fModeSwitchGain = 0.0f;
      g[i] = m_fModeSwitchGain;
    }
    for (UINT32 c = 0; c < channels; ++c) {
      float* x = bank[c] + at;
      for (UINT32 i = 0; i < len; ++i) x[i] *= g[i];
    }
  }
}

void CPlaybackEFXLib::MuteAndFadeIn(float** bank, UINT32 frames, UINT32 channels) {
  ++m_nMuteCount;
  if (m_nMuteCount <= 8) {
    for (UINT32 c = 0; c < channels; ++c) std::memset(bank[c], 0, frames * sizeof(float));
  } else if (m_nMuteCount == 9) {
    if (frames == 0) return;
    const float step = 1.0f / static_cast<float>(frames);
    float g[kRampPiece];
    for (UINT32 at = 0; at < frames; at += kRampPiece) {
      const UINT32 len = frames - at < kRampPiece ? frames - at : kRampPiece;
      for (UINT32 i = 0; i < len; ++i) {
        m_fFadeInGain += step;
        if (m_fFadeInGain > 1.0f) m_fFadeInGain = 1.0f;
        g[i] = m_fFadeInGain;
      }
      for (UINT32 c = 0; c < channels; ++c) {
        float* x = bank[c] + at;
        for (UINT32 i = 0; i < len; ++i) x[i] *= g[i];
      }
    }
  } else {
    m_nMuteCount = 0;
    m_fFadeInGain = 0.0f;
    m_bMuteFadeIn = false;
  }
}

HRESULT CPlaybackEFXLib::DoDSPProcess(UINT32 index, UINT32 channels, UINT32 frames, UINT32 timeMs) {
  if (index >= FXEFX_COUNT) return E_INVALIDARG;
  INVDSP* m = m_pDSP[index];
  if (!m || !m_bReady[index]) return S_OK;  // a module not initialised for this lock never runs
  float** bank1 = m_Buf.Bank(0);
  float** bank2 = m_Buf.Bank(1);
  float** bank3 = m_Buf.Bank(2);
  const LONG w = NvEnableRead(&m_lEnableDSP[index]);
  // PropertyValueChanged clears slot 6's previous state with an atomic store.
  const LONG p = NvEnableRead(&m_lPrevEnableDSP[index]);

  if (w == 2) {
    if (p != 0) {
      m->Process(bank1, bank1, frames, timeMs, bank2);
      if (index == FXEFX_HRTF && frames) m_bSlot3RanThisCall = true;
    } else if (m_bModeSwitch && m_nModeSwitchCount < 5) {
      // Warm the module up on silence while the input fades; its output is discarded.
      NvClearBank(bank3, kNvMaxChainChannels, frames);
      m->Process(bank3, bank3, frames, timeMs, bank2);
    } else if (frames == 0 && m_Bridge.Active()) {
      // A bridged call may carry no working frames: the start and its ramp wait for one
      // that does (without a plan for the rate pair no call does, and the start goes now).
      m->Process(bank1, bank1, frames, timeMs, bank2);
    } else {
      __atomic_store_n(&m_lPrevEnableDSP[index], 2, __ATOMIC_RELAXED);
      m->Process(bank1, bank1, frames, timeMs, bank2);
      if (index == FXEFX_HRTF && frames) m_bSlot3RanThisCall = true;
      NvApplyRisingRamp(bank1, channels, frames);
    }
    return S_OK;
  }
  if (p == 2) {
    m->Process(bank1, bank1, frames, timeMs, bank2);
    if (index == FXEFX_HRTF && frames) m_bSlot3RanThisCall = true;
    if (!m_bModeSwitch) {
      __atomic_store_n(&m_lPrevEnableDSP[index], 0, __ATOMIC_RELAXED);
    } else if (m_nModeSwitchCount == 5) {
      __atomic_store_n(&m_lPrevEnableDSP[index], 0, __ATOMIC_RELAXED);
      NvApplyFallingRamp(bank1, channels, frames);
    }
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CPlaybackEFXLib::Process(const float* in, float* out, UINT32 frames) {
  const DWORD t = timeGetTime();
  if (m_bBypass || !in || !out || !m_Buf.Valid() || frames > m_nLockedFrames) return S_FALSE;
  bool any = false;
  for (INVDSP* m : m_pDSP) any = any || m;
  if (!any) return S_FALSE;

  float** bank1 = m_Buf.Bank(0);
  // The input channels are overwritten whole by the deinterleave: only the rest is cleared.
  if (m_nInChannels < kNvMaxChainChannels) NvClearBank(bank1 + m_nInChannels, kNvMaxChainChannels - m_nInChannels, frames);
  // Bank 2 is the warm-up's silence, cleared where it is used.
  NvDeinterleave(in, m_nInChannels, frames, bank1, kNvDeinterleaveOffset);

  for (UINT32 s : kClearedAtStart) NvEnableFinishSwitchOff(&m_lEnableDSP[s]);

  // A surround-mode switch starts when a slot of 1 to 3 changes state. Only slots
  // that can run count: an empty slot's word never reaches its previous state, and
  // would restart the switch (and its mute) in every call.
  for (UINT32 s = FXEFX_AMBIOSURR; s <= FXEFX_HRTF; ++s)
    if (m_pDSP[s] && m_bReady[s] && NvEnableRead(&m_lEnableDSP[s]) != NvEnableRead(&m_lPrevEnableDSP[s])) m_bModeSwitch = true;
  if (m_bModeSwitch) FadeOut(bank1, frames, m_nInChannels);
  if (m_bMuteFadeIn) MuteAndFadeIn(bank1, frames, m_nInChannels);

  // Bridging runs for the whole lock or not at all (decided by ValidateFormat).
  const bool bridging = m_bSrcActive;
  const UINT32 n = bridging ? m_Bridge.Forward(m_Src, bank1, m_nInChannels, frames) : frames;

  m_bSlot3RanThisCall = false;
  HRESULT hr = S_OK;
  for (UINT32 s : kRunOrder) hr = DoDSPProcess(s, m_nInChannels, n, t);

  // What the modules produced goes to the output layout before the limiter: the
  // HRTF renders two channels, every other slot keeps the input layout. Without a
  // plan for the rate pair the bank still holds the stream-rate block.
  const UINT32 produced = m_bSlot3RanThisCall ? 2 : m_nInChannels;
  const UINT32 held = bridging && !m_Bridge.Active() ? frames : n;
  const bool back = bridging && m_Bridge.Active();
  // Up by a whole factor, the way back keeps no phase per channel: the filler channels
  // need not run through it once their history is the filler.
  const bool wholeUp = m_ulSamplingRate > m_ulSamplingRateForProcess && m_ulSamplingRateForProcess != 0 &&
                       m_ulSamplingRate % m_ulSamplingRateForProcess == 0;
  if (back && wholeUp && produced == 2 && m_nOutChannels > 2 && m_bFillerBridged) {
    // The HRTF's two channels go back to the stream rate alone and the filler channels are
    // made after it: the resampler's filler channels already hold the filler's history
    // (bridged in full on the HRTF's first call), so they would give the filler again.
    m_Bridge.Back(m_Src, bank1, 2, n, frames);
    ConvertChannelsPlanar(bank1, 2, m_nOutChannels, frames, 1);
  } else {
    if (produced != m_nOutChannels) ConvertChannelsPlanar(bank1, produced, m_nOutChannels, held, 1);
    if (back) m_Bridge.Back(m_Src, bank1, m_nOutChannels, n, frames);
    // The filler has a whole working block of history in the resampler once it went through.
    m_bFillerBridged = back && produced == 2 && n >= kFillerHistoryFrames;
  }
  m_Limiter.Process(bank1, frames);
  NvInterleave(bank1, m_nOutChannels, frames, out);
  m_bProcessLogged = true;
  return hr;
}

// --- Property changes --------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CPlaybackEFXLib::PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) {
  if (!fxStore || !key) return S_OK;
  CNvPropStore props(fxStore);
  IPropertyStore* store = props.Get();
  if (!store) return S_OK;

  HRESULT hr = S_OK;
  const bool eight = m_nInChannels == 8;
  DWORD v = 0;
  const DWORD pid = key->pid;

  if (m_pDSP[FXEFX_AMBIOSURR] && nv_keys::InFamily(*key, nv_keys::kFamilyHeadphoneSurround)) {
    if (pid == 0) {
      if (eight) {
        if (PropReadDword(store, *key, &v)) {
          LONG cur = NvEnableRead(&m_lEnableDSP[FXEFX_AMBIOSURR]);
          LONG next = v ? 2 : (cur == 2 || cur == 1 ? 1 : 0);
          InterlockedExchange(&m_lEnableDSP[FXEFX_AMBIOSURR], next);
          if (m_pDSP[FXEFX_AMBIOKUMORA])
            hr = SendDword(FXEFX_AMBIOKUMORA, NVParamId_AmbioKumora_GainMode, next == 2 ? 1 : 0);
        }
      } else if (m_bLog) {
        NvLog(__LINE__, "CPlaybackEFXLib::PropertyValueChanged Channel Count is Not 8. Unable to enable or disable Ambio Halvora effect.");
      }
    } else {
      for (const HalvoraParam& p : kHalvoraParams) {
        if (p.pid != pid) continue;
        if (PropReadDword(store, *key, &v) && (p.id != NVParamId_AmbioSurr_CTCAngle || v < kCtcAngleLimit))
          hr = SendDword(FXEFX_AMBIOSURR, p.id, v);
      }
    }
  } else if (m_pDSP[FXEFX_AMBIOKUMORA] && nv_keys::SameKey(*key, PKEY_RENDER_KUMORA_ENABLE)) {
    if (eight) {
      if (PropReadDword(store, *key, &v)) InterlockedExchange(&m_lEnableDSP[FXEFX_AMBIOKUMORA], NvEnableNext(NvEnableRead(&m_lEnableDSP[FXEFX_AMBIOKUMORA]), v));
    }
  } else if (m_pDSP[FXEFX_VRMSLIMITER] && nv_keys::InFamily(*key, nv_keys::kFamilyRmsLimiter)) {
    switch (pid) {
      case 0:
        if (PropReadDword(store, *key, &v)) InterlockedExchange(&m_lEnableDSP[FXEFX_VRMSLIMITER], NvEnableNext(NvEnableRead(&m_lEnableDSP[FXEFX_VRMSLIMITER]), v));
        break;
      case 1: hr = ReadAndSend(store, *key, FXEFX_VRMSLIMITER, NVParamId_Vrms_Level, 1); break;
      case 2: hr = ReadAndSend(store, *key, FXEFX_VRMSLIMITER, NVParamId_Vrms_WindowTime, 4); break;
      case 3: hr = ReadAndSend(store, *key, FXEFX_VRMSLIMITER, NVParamId_Vrms_ReleaseTime, 4); break;
      case 4: hr = ReadAndSend(store, *key, FXEFX_VRMSLIMITER, NVParamId_Vrms_Scale, 1); break;
      default: break;
    }
  } else if (m_pDSP[FXEFX_HEADTRACKING] && nv_keys::InFamily(*key, nv_keys::kFamilyHeadTracking)) {
    if (pid == 0) {
      if (eight) {
        if (PropReadDword(store, *key, &v)) InterlockedExchange(&m_lEnableDSP[FXEFX_HEADTRACKING], NvEnableNext(NvEnableRead(&m_lEnableDSP[FXEFX_HEADTRACKING]), v));
      }
    } else if (pid == 12 || pid == 13) {
      if (PropReadDword(store, *key, &v)) {
        EnterCriticalSection(&m_csHeadTracking);
        if (m_pHeadTracking) {
          if (pid == 12 && v == 1) m_pHeadTracking->RequestRecentre();
          if (pid == 13) m_pHeadTracking->SetTrackingEnabled(v == 1);
        }
        LeaveCriticalSection(&m_csHeadTracking);
      }
    } else {
      for (const HeadTrackingParam& p : kHeadTrackingParams)
        if (p.pid == pid) hr = ReadAndSend(store, *key, FXEFX_HEADTRACKING, p.id, 4);
    }
  } else if (m_pDSP[FXEFX_SPEAKERSHIFTER] && nv_keys::InFamily(*key, nv_keys::kFamilySpeakerShifter)) {
    if (pid == 0) {
      if (eight) {
        if (PropReadDword(store, *key, &v)) {
          InterlockedExchange(&m_lEnableDSP[FXEFX_SPEAKERSHIFTER], NvEnableNext(NvEnableRead(&m_lEnableDSP[FXEFX_SPEAKERSHIFTER]), v));
          InterlockedExchange(&m_lEnableDSP[FXEFX_HRTF], NvEnableRead(&m_lEnableDSP[FXEFX_SPEAKERSHIFTER]));
        }
      }
    } else if (pid <= kSpeakerShifterLfeDistancePid2) {
      for (UINT32 s = 0; s < 8; ++s) {
        const SpeakerKeys& sk = kSpeakers[s];
        bool mine = pid == sk.azimuthPid || pid == sk.distancePid || (s == 7 && pid == kSpeakerShifterLfeDistancePid2);
        if (!mine) continue;
        PROPERTYKEY az = Key(nv_keys::kFamilySpeakerShifter, sk.azimuthPid);
        PROPERTYKEY dist = Key(nv_keys::kFamilySpeakerShifter, sk.distancePid);
        hr = LoadSpeakerShifterParams(store, s, sk.azimuthPid ? &az : nullptr, &dist);
        break;
      }
    }
  } else if (m_pDSP[FXEFX_AI_TSR] && nv_keys::InFamily(*key, nv_keys::kFamilyAiRender)) {
    switch (pid) {
      case 0:
      case 1: {
        const bool tsr = pid == 0;
        if (PropReadDword(store, *key, &v)) {
          hr = SendDword(FXEFX_AI_TSR, tsr ? NVParamId_AI_TSR_Enable : NVParamId_AI_TSE_Enable, v);
          DWORD other = 0;
          const bool okOther = PropReadDword(store, tsr ? PKEY_RENDER_AI_TSE_ENABLE : PKEY_RENDER_AI_TSR_ENABLE, &other);
          if (okOther) {
            __atomic_store_n(&m_lPrevEnableDSP[FXEFX_AI_TSR], 0, __ATOMIC_SEQ_CST);
            LONG cur = NvEnableRead(&m_lEnableDSP[FXEFX_AI_TSR]);
            LONG next = (v || other) ? 2 : (cur == 2 ? 1 : 0);
            InterlockedExchange(&m_lEnableDSP[FXEFX_AI_TSR], next);
          }
          if (m_bLog)
            NvLog(__LINE__, "CPlaybackEFXLib::PropertyValueChanged PKEY_RENDER_AI_TSR_ENABLE, ulTemp %u, bOK %d, m_lEnableDSP[FXEFX_AI_TSR] %d",
                  static_cast<unsigned>(v), okOther ? 1 : 0, static_cast<int>(NvEnableRead(&m_lEnableDSP[FXEFX_AI_TSR])));
        }
        break;
      }
      case 2: hr = ReadAndSend(store, *key, FXEFX_AI_TSR, NVParamId_AI_TSR_NRLevel, 4); break;
      case 3: hr = ReadAndSend(store, *key, FXEFX_AI_TSR, NVParamId_AI_TSR_MuteLevel, 4); break;
      case 4: hr = ReadAndSend(store, *key, FXEFX_AI_TSR, NVParamId_AI_TSE_TDEEnable, 4); break;
      default: break;
    }
  }

  if (pid == 0 && (nv_keys::InFamily(*key, nv_keys::kFamilyHeadphoneSurround) ||
                   nv_keys::InFamily(*key, nv_keys::kFamilySurroundUpmix) ||
                   nv_keys::InFamily(*key, nv_keys::kFamilyRmsLimiter) ||
                   nv_keys::InFamily(*key, nv_keys::kFamilyHeadTracking) ||
                   nv_keys::InFamily(*key, nv_keys::kFamilySpeakerShifter)))
    m_bProcessLogged = false;
  return hr;
}
