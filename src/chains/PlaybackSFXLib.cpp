#include "chains/PlaybackSFXLib.h"

#include "chains/ConvertChannelsPlanar.h"
#include "chains/PlaybackKeys.h"
#include "diagnostics/Diagnostics.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

constexpr DWORD kDefaultEnhancerLevel = 7;  // sent when a level key is absent
// Silent stream frames that clear the bridge: several times its longest round-trip
// response (about 410 frames at 176400 Hz), remainders and queues included.
constexpr UINT32 kBridgeSettleFrames = 2048;

}  // namespace

CPlaybackSFXLib::CPlaybackSFXLib() : m_strDSPName{"Ambio Ostrel", "Ambio Glintra", "Ambio Rovane"} {}

CPlaybackSFXLib::~CPlaybackSFXLib() {
  if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::~CPlaybackSFXLib[IN]");
  NvReleaseModules(m_pDSP, m_bReady);
  if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::~CPlaybackSFXLib[OUT]");
}

// --- Set-up --------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CPlaybackSFXLib::Init(IUnknown* endpointStore, IUnknown*) {
  if (!endpointStore) return E_POINTER;
  m_bLog = NvReadSwitch(L"OutputDebugString_PlaybackSFXLib");
  if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::Init[IN]");
  NvReleaseModules(m_pDSP, m_bReady);
  CreateGlintraLib(&m_pDSP[FXSFX_GLINTRA]);
  CreateOstrelLib(&m_pDSP[FXSFX_OSTREL]);
  HRESULT hr = CreateVirtualBassLib(&m_pDSP[FXSFX_VIRTUALBASS]);
  if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::Init[OUT], return hr = %d", static_cast<int>(hr));
  return hr;
}

bool CPlaybackSFXLib::IsBridging() const { return m_Bridge.Active(); }

HRESULT CPlaybackSFXLib::SendByte(UINT32 slot, BYTE id, DWORD value) {
  BYTE b = static_cast<BYTE>(value & 0xFF);
  return m_pDSP[slot]->SetParameter(id, 1, &b);
}

// ValidateFormat's enable read: a present key stores the word plainly.
HRESULT CPlaybackSFXLib::ReadEnable(IPropertyStore* store, const PROPERTYKEY& key, UINT32 slot) {
  DWORD v = 0;
  if (PropReadDword(store, key, &v)) NvEnableStore(&m_lEnableDSP[slot], v);
  return S_OK;
}

// PropertyValueChanged's enable read: the word moves by interlocked exchange.
HRESULT CPlaybackSFXLib::ChangeEnable(IPropertyStore* store, const PROPERTYKEY& key, UINT32 slot) {
  DWORD v = 0;
  if (PropReadDword(store, key, &v)) NvEnableExchange(&m_lEnableDSP[slot], v);
  return S_OK;
}

HRESULT CPlaybackSFXLib::ReadAndSend(IPropertyStore* store, const PROPERTYKEY& key, UINT32 slot, BYTE id, BYTE size) {
  DWORD v = 0;
  if (!PropReadDword(store, key, &v)) return S_OK;  // an absent key is not a failure
  if (size == 1) return SendByte(slot, id, v);
  return m_pDSP[slot]->SetParameter(id, 4, &v);
}

HRESULT STDMETHODCALLTYPE CPlaybackSFXLib::ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out,
                                                          UINT32 maxFrames, IUnknown* fxStore) {
  if (!in || !out) return E_INVALIDARG;
  if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::ValidateFormat[IN]");
  for (bool& r : m_bReady) r = false;

  if (!NvChainChannelsSupported(in->nChannels, out->nChannels)) {
    // The banks hold 8 channels: the APO passes such streams through.
    m_bBypass = true;
    if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::ValidateFormat[OUT] bypassed: %u in, %u out channels", in->nChannels, out->nChannels);
    return S_OK;
  }
  m_bBypass = false;
  m_nInChannels = in->nChannels;
  m_nOutChannels = out->nChannels;
  m_nMaxFrames = maxFrames;
  m_nLockedFrames = maxFrames;
  m_ulSamplingRate = in->nSamplesPerSec;
  m_ulSamplingRateForProcess = NvWorkingRate(m_ulSamplingRate);
  if (m_ulSamplingRateForProcess != m_ulSamplingRate && m_bLog && !m_bProcessLogged)
    NvLog(__LINE__, "CPlaybackSFXLib::ValidateFormat===> m_ulSamplingRate is %d. m_ulSamplingRateForProcess is %d",
          static_cast<int>(m_ulSamplingRate), static_cast<int>(m_ulSamplingRateForProcess));
  const UINT32 bridgeChannels = m_nInChannels > m_nOutChannels ? m_nInChannels : m_nOutChannels;
  m_nMaxFrames = m_Bridge.Plan(m_Src, m_ulSamplingRate, m_ulSamplingRateForProcess, maxFrames, bridgeChannels);
  m_nStaleFrames = 0;  // a new plan starts clear
  m_bIdle = false;

  // The same 8-float margin as the other render chains: the resampler may write
  // one sample past the count it reports.
  UINT32 needed = maxFrames > m_nMaxFrames ? maxFrames : m_nMaxFrames;
  if (m_Bridge.BufferFrames() > needed) needed = m_Bridge.BufferFrames();
  if (FAILED(m_Buf.Grow(needed, 8))) {
    m_bBypass = true;
    if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::ValidateFormat[OUT] no memory for %u frames", needed);
    return E_OUTOFMEMORY;
  }

  CNvPropStore props(fxStore);
  IPropertyStore* store = props.Get();

  HRESULT hr = S_OK;
  const WAVEFORMATEX fin = NvMakeFloatFormat(m_nInChannels, m_ulSamplingRateForProcess);
  const WAVEFORMATEX fout = NvMakeFloatFormat(m_nOutChannels, m_ulSamplingRateForProcess);
  DWORD v = 0;

  if (INVDSP* m = m_pDSP[FXSFX_GLINTRA]) {
    hr = NvInitModule(m, &fin, &fin, m_nMaxFrames, 0, &m_bReady[FXSFX_GLINTRA]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::ValidateFormat===> m_pDSP[FXSFX_GLINTRA]->Init, hr: %x", static_cast<unsigned>(hr));
    if (store) {
      hr = ReadEnable(store, PKEY_RENDER_GLINTRA_ENABLE, FXSFX_GLINTRA);
      if (!PropReadDword(store, PKEY_RENDER_GLINTRA_LEVEL, &v)) v = kDefaultEnhancerLevel;
      hr = SendByte(FXSFX_GLINTRA, NVParamId_Glintra_Level, v);
    }
  }
  if (INVDSP* m = m_pDSP[FXSFX_OSTREL]) {
    hr = NvInitModule(m, &fin, &fin, m_nMaxFrames, 0, &m_bReady[FXSFX_OSTREL]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::ValidateFormat===> m_pDSP[FXSFX_OSTREL]->Init, hr: %x", static_cast<unsigned>(hr));
    if (store) {
      hr = ReadEnable(store, PKEY_RENDER_OSTREL_ENABLE, FXSFX_OSTREL);
      if (!PropReadDword(store, PKEY_RENDER_OSTREL_LEVEL, &v)) v = kDefaultEnhancerLevel;
      hr = SendByte(FXSFX_OSTREL, NVParamId_Ostrel_Level, v);
      hr = ReadAndSend(store, PKEY_RENDER_OSTREL_NRLEVEL, FXSFX_OSTREL, NVParamId_Ostrel_NrLevel, 1);
    }
  }
  if (INVDSP* m = m_pDSP[FXSFX_VIRTUALBASS]) {
    DWORD corner = 0;
    if (store && PropReadDword(store, PKEY_RENDER_VIRTUALBASS_CORNER, &v)) corner = v;
    hr = NvInitModule(m, &fout, &fout, m_nMaxFrames, corner, &m_bReady[FXSFX_VIRTUALBASS]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::ValidateFormat===> m_pDSP[FXSFX_VIRTUALBASS]->Init, hr: %x", static_cast<unsigned>(hr));
    if (store) {
      hr = ReadEnable(store, PKEY_RENDER_VIRTUALBASS_ENABLE, FXSFX_VIRTUALBASS);
      hr = ReadAndSend(store, PKEY_RENDER_VIRTUALBASS_EFFECT, FXSFX_VIRTUALBASS, NVParamId_VirtualBass_Algorithm, 1);
      hr = ReadAndSend(store, PKEY_RENDER_VIRTUALBASS_LEVEL, FXSFX_VIRTUALBASS, NVParamId_VirtualBass_Level, 1);
      hr = ReadAndSend(store, PKEY_RENDER_VIRTUALBASS_FREQ, FXSFX_VIRTUALBASS, NVParamId_VirtualBass_Freq, 4);
    }
  }

  if (m_bLog) NvLog(__LINE__, "CPlaybackSFXLib::ValidateFormat[OUT], return hr = %d", static_cast<int>(hr));
  return hr;
}

// --- Real time -------------------------------------------------------------------

HRESULT CPlaybackSFXLib::DoDSPProcess(UINT32 index, UINT32 channelsIn, UINT32 channelsOut, UINT32 frames,
                                      UINT32 timeMs) {
  if (index >= FXSFX_COUNT) return E_INVALIDARG;
  INVDSP* m = m_pDSP[index];
  const LONG w = NvEnableRead(&m_lEnableDSP[index]);
  if (!m || !m_bReady[index] || w == 0) return S_OK;
  float** work = m_Buf.Bank(0);
  float** dry = m_Buf.Bank(1);

  if (w == 2) {
    return m->Process(work, work, frames, timeMs, dry);
  }
  if (w != 1) return E_INVALIDARG;

  // Switching off: run once more and cross-fade from the processed block to the
  // dry copy, both at the working rate and in the layout the module produces.
  // A bridged call may carry no working frames: the fade waits for one that does
  // (without a plan for the rate pair no call does, and the switch-off goes now).
  if (frames == 0 && m_Bridge.Active()) return S_OK;
  // A switch-on that arrived since the word was read wins: the module runs on.
  if (NvEnableFinishSwitchOff(&m_lEnableDSP[index]) == kNvEnableOn) return m->Process(work, work, frames, timeMs, dry);
  NvCopyBank(dry, work, channelsIn, frames);
  if (channelsIn != channelsOut) ConvertChannelsPlanar(dry, channelsIn, channelsOut, frames, 1);
  HRESULT r = m->Process(work, work, frames, timeMs, nullptr);
  if (channelsOut == 0) return S_OK;
  if (FAILED(r)) {
    NvCopyBank(work, dry, channelsOut, frames);
    return S_OK;
  }
  NvCrossFadeRising(work, dry, channelsOut, frames);
  return S_OK;
}

void CPlaybackSFXLib::FlushBridge(UINT32 frames) {
  if (!m_Bridge.Active() || frames == 0) {
    m_nStaleFrames = 0;
    return;
  }
  if (frames > m_nStaleFrames) frames = m_nStaleFrames;
  float** work = m_Buf.Bank(0);
  NvClearBank(work, kNvMaxChainChannels, frames);
  const UINT32 n = m_Bridge.Forward(m_Src, work, m_nInChannels, frames);
  NvClearBank(work, kNvMaxChainChannels, n);
  m_Bridge.Back(m_Src, work, m_nOutChannels, n, frames);
  m_nStaleFrames -= frames;
}

HRESULT STDMETHODCALLTYPE CPlaybackSFXLib::Process(const float* in, float* out, UINT32 frames) {
  const DWORD t = timeGetTime();
  if (m_bBypass || !in || !out || !m_Buf.Valid()) return S_FALSE;
  if (frames > m_nLockedFrames) {
    m_bIdle = true;
    return S_FALSE;
  }
  bool any = false;
  for (UINT32 s = 0; s < FXSFX_COUNT; ++s) any = any || (m_pDSP[s] && m_bReady[s] && NvEnableRead(&m_lEnableDSP[s]) != kNvEnableOff);
  if (!any) {
    // One block of silence per declined call, at most a locked block's worth of work.
    if (m_nStaleFrames) FlushBridge(m_nLockedFrames);
    m_bIdle = true;
    return S_FALSE;
  }
  if (m_bIdle) {
    // Resuming: whatever the idle calls did not flush goes now, so no old audio comes back.
    while (m_nStaleFrames) FlushBridge(m_nLockedFrames);
    m_bIdle = false;
  }

  float** work = m_Buf.Bank(0);
  // The input channels are overwritten whole by the deinterleave, and the dry bank's by
  // whoever uses them (a module's scratch copy, the switch-off's copy) before they are
  // read: only the channels beyond the input start each call cleared.
  if (m_nInChannels < kNvMaxChainChannels) {
    NvClearBank(work + m_nInChannels, kNvMaxChainChannels - m_nInChannels, frames);
    NvClearBank(m_Buf.Bank(1) + m_nInChannels, kNvMaxChainChannels - m_nInChannels, frames);
  }
  NvDeinterleave(in, m_nInChannels, frames, work, kNvDeinterleaveOffset);

  const bool bridging = m_Bridge.Bridging();
  const UINT32 n = bridging ? m_Bridge.Forward(m_Src, work, m_nInChannels, frames) : frames;
  // Without a plan for the rate pair the modules get no frames and the bank keeps the stream-rate block.
  const UINT32 held = bridging && !m_Bridge.Active() ? frames : n;

  DoDSPProcess(FXSFX_OSTREL, m_nInChannels, m_nInChannels, n, t);
  DoDSPProcess(FXSFX_GLINTRA, m_nInChannels, m_nInChannels, n, t);

  // The output layout is made here whatever the virtual-bass word: surplus input
  // channels are folded in, missing ones filled (a mono stream is widened).
  UINT32 c = m_nInChannels;
  if (m_nInChannels != m_nOutChannels) {
    ConvertChannelsPlanar(work, m_nInChannels, m_nOutChannels, held, 1);
    c = m_nOutChannels;
  }
  // The modules work in place and leave a block they refuse as it was, so their
  // statuses are not the chain's: the processed buffers are the output.
  DoDSPProcess(FXSFX_VIRTUALBASS, c, c, n, t);

  if (m_Bridge.Active()) {
    m_Bridge.Back(m_Src, work, m_nOutChannels, n, frames);
    m_nStaleFrames = kBridgeSettleFrames;
  }
  // No output limiter follows: a sample near the float maximum that a module's
  // gain overflows leaves as 0, never as an infinity or NaN.
  NvInterleaveFinite(work, m_nOutChannels, frames, out);
  m_bProcessLogged = true;
  return S_OK;
}

// --- Property changes --------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CPlaybackSFXLib::PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) {
  if (!fxStore || !key) return S_OK;
  CNvPropStore props(fxStore);
  IPropertyStore* store = props.Get();
  if (!store) return S_OK;

  HRESULT hr = S_OK;
  const auto SameKey = NvKeyEqual;
  if (m_pDSP[FXSFX_GLINTRA]) {
    if (SameKey(*key, PKEY_RENDER_GLINTRA_ENABLE)) hr = ChangeEnable(store, *key, FXSFX_GLINTRA);
    else if (SameKey(*key, PKEY_RENDER_GLINTRA_LEVEL)) hr = ReadAndSend(store, *key, FXSFX_GLINTRA, NVParamId_Glintra_Level, 1);
  }
  if (m_pDSP[FXSFX_OSTREL]) {
    if (SameKey(*key, PKEY_RENDER_OSTREL_ENABLE)) hr = ChangeEnable(store, *key, FXSFX_OSTREL);
    else if (SameKey(*key, PKEY_RENDER_OSTREL_LEVEL)) hr = ReadAndSend(store, *key, FXSFX_OSTREL, NVParamId_Ostrel_Level, 1);
    else if (SameKey(*key, PKEY_RENDER_OSTREL_NRLEVEL)) hr = ReadAndSend(store, *key, FXSFX_OSTREL, NVParamId_Ostrel_NrLevel, 1);
  }
  if (m_pDSP[FXSFX_VIRTUALBASS]) {
    if (SameKey(*key, PKEY_RENDER_VIRTUALBASS_ENABLE)) hr = ChangeEnable(store, *key, FXSFX_VIRTUALBASS);
    else if (SameKey(*key, PKEY_RENDER_VIRTUALBASS_EFFECT))
      hr = ReadAndSend(store, *key, FXSFX_VIRTUALBASS, NVParamId_VirtualBass_Algorithm, 1);
    else if (SameKey(*key, PKEY_RENDER_VIRTUALBASS_LEVEL))
      hr = ReadAndSend(store, *key, FXSFX_VIRTUALBASS, NVParamId_VirtualBass_Level, 1);
    else if (SameKey(*key, PKEY_RENDER_VIRTUALBASS_FREQ))
      hr = ReadAndSend(store, *key, FXSFX_VIRTUALBASS, NVParamId_VirtualBass_Freq, 4);
  }
  m_bProcessLogged = false;
  return hr;
}
