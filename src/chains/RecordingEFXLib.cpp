/*
 * Applies an equaliser and a gain-control module in place to captured audio, at the stream's own
 * rate. Init creates the modules, ValidateFormat sizes the channel bank, initialises them and
 * loads their settings from the property store, and Process then de-interleaves a block, runs the
 * modules that are ready and on, and interleaves the result. Process declines blocks with S_FALSE
 * until a ValidateFormat has run to its end. PropertyValueChanged re-reads a changed setting while
 * audio may be running, so the enable words it shares with Process go through the NvEnable
 * helpers.
 */
#include "chains/RecordingEFXLib.h"

#include <cstring>

#include "chains/CaptureChainCommon.h"
#include "chains/CaptureKeys.h"
#include "diagnostics/Diagnostics.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

using namespace nv_capture;

namespace {

// One band of the NVParamId_EQ_Bands table (20 bytes).
struct MicEQBandRecord {
  BYTE enable;
  BYTE pad[3];
  UINT32 frequency;
  INT32 gain;
  float q;
  UINT32 kind;
};
// The records go to the module as raw bytes, so the layout must stay fixed: 1 + 3 padding + four
// 4-byte fields = 20.
static_assert(sizeof(MicEQBandRecord) == 20);

// Entry b pairs with the gain stored at the first band key's pid + b: entry 3, 250 Hz, takes its
// gain from pid + 3. Reordering entries would move stored gains to other frequencies.
constexpr UINT32 kMicEQBandHz[kMicEQBandCount] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Reads a key and sends it unchanged as 4 bytes; the result of the last step.
HRESULT SendDword(INVDSP* dsp, IPropertyStore* store, const PROPERTYKEY& key, BYTE id) {
  DWORD v = 0;
  HRESULT hr = S_OK;
  // When no value is read the module is not called and keeps its current setting; the caller gets
  // the status of the read.
  if (!ReadDword(store, key, &v, &hr)) return hr;
  return dsp->SetParameter(id, sizeof(v), &v);
}

}  // namespace

CRecordingEFXLib::CRecordingEFXLib() { InitializeCriticalSection(&m_csChain); }

CRecordingEFXLib::~CRecordingEFXLib() {
  if (m_bLog) NvLog(__LINE__, "CRecordingEFXLib::~CRecordingEFXLib[IN]");
  // Taken by reference, so that the null assignment clears the member slot and not a copy.
  for (auto& dsp : m_pDSP) {
    if (dsp) dsp->Release();
    dsp = nullptr;
  }
  DeleteCriticalSection(&m_csChain);
  if (m_bLog) NvLog(__LINE__, "CRecordingEFXLib::~CRecordingEFXLib[OUT]");
}

HRESULT STDMETHODCALLTYPE CRecordingEFXLib::Init(IUnknown* endpointStore, IUnknown* fxStore) {
  if (endpointStore == nullptr) return E_POINTER;
  m_bLog = NvReadSwitch(L"OutputDebugString_RecordingEFXLib");
  // The factories write straight into the slots, so modules from an earlier Init must be released
  // first or their references would leak.
  NvReleaseModules(m_pDSP, m_bReady);
  CreateEQ15BandLib_Recording(&m_pDSP[FXMicEFX_MICEQ]);
  // Only this factory's failure fails Init directly; the equaliser factory's result is ignored and
  // shows only as an empty slot.
  HRESULT hr = CreateSWGCLib(&m_pDSP[FXMicEFX_ANTICLIPPED]);
  if (FAILED(hr)) return hr;
  return (m_pDSP[FXMicEFX_MICEQ] || m_pDSP[FXMicEFX_ANTICLIPPED]) ? S_OK : E_NOINTERFACE;
}

// Rebuilds and sends the whole band table, even when one gain changed. An absent key counts as
// gain 0, so a band returns to flat instead of keeping its last value.
void CRecordingEFXLib::LoadMicEQBands(IPropertyStore* store) {
  INVDSP* eq = m_pDSP[FXMicEFX_MICEQ];
  if (eq == nullptr) return;
  MicEQBandRecord bands[kMicEQBandCount] = {};
  for (UINT32 b = 0; b < kMicEQBandCount; ++b) {
    PROPERTYKEY key = PKEY_CAPTURE_MICEQ_BANDS;
    key.pid += b;
    DWORD v = 0;
    if (!ReadDword(store, key, &v)) v = 0;
    bands[b].enable = 1;
    bands[b].frequency = kMicEQBandHz[b];
    // The stored DWORD carries a signed gain: 0xFFFFFFFA becomes -6.
    bands[b].gain = static_cast<INT32>(v);
    bands[b].q = 1.4f;
    bands[b].kind = 0;
  }
  eq->SetParameter(NVParamId_EQ_Bands, sizeof(bands), bands);
}

HRESULT STDMETHODCALLTYPE CRecordingEFXLib::ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out,
                                                           UINT32 maxFrames, IUnknown* fxStore) {
  if (in == nullptr || out == nullptr) return E_INVALIDARG;
  // Cleared before anything can return early, so a bypassed format or a failed allocation leaves
  // Process declining blocks.
  m_bLocked = false;
  m_bReady[FXMicEFX_MICEQ] = m_bReady[FXMicEFX_ANTICLIPPED] = false;
  m_nInChannels = in->nChannels;
  m_nOutChannels = out->nChannels;
  m_ulSamplingRate = m_ulSamplingRateForProcess = in->nSamplesPerSec;
  m_nMaxFrames = maxFrames;
  if (!NvChainChannelsSupported(m_nInChannels, m_nOutChannels)) {
    // The bank holds eight channels: the APO's pass-through serves such a stream.
    if (m_bLog) NvLog(__LINE__, "CRecordingEFXLib::ValidateFormat-- %u -> %u channels: bypassed", m_nInChannels, m_nOutChannels);
    return S_OK;
  }
  // Asks for at least one frame even when maxFrames is 0; Process still declines every block then,
  // because it checks against m_nMaxFrames.
  if (FAILED(m_Buf.Grow(maxFrames > 0 ? maxFrames : 1, 0))) return E_OUTOFMEMORY;
  if (m_bLog) {
    NvLog(__LINE__, "CRecordingEFXLib::ValidateFormat-- [0x%X %d %d %d] -> [0x%X %d %d %d] %d (%d) %d", in->wFormatTag,
          static_cast<int>(in->nSamplesPerSec), in->nChannels, in->wBitsPerSample, out->wFormatTag,
          static_cast<int>(out->nSamplesPerSec), out->nChannels, out->wBitsPerSample, static_cast<int>(maxFrames),
          static_cast<int>(m_Buf.Frames()), static_cast<int>(maxFrames));
  }

  CNvPropStore propStore(fxStore);
  IPropertyStore* store = propStore.Get();
  // Every module runs on the input channels; a 1 -> 2 stream gets its right channel from the copy in Process.
  const WAVEFORMATEX fmt = NvMakeFloatFormat(m_nInChannels, m_ulSamplingRateForProcess);
  DWORD v = 0;

  if (INVDSP* eq = m_pDSP[FXMicEFX_MICEQ]) {
    // An absent key leaves the word from the previous lock or property change in force.
    if (ReadDword(store, PKEY_CAPTURE_MICEQ_ENABLE, &v)) NvEnableStore(&m_lEnableDSP[FXMicEFX_MICEQ], v);
    HRESULT hr = eq->Init(&fmt, &fmt, m_nMaxFrames, 0);
    if (m_bLog) NvLog(__LINE__, "CRecordingEFXLib::ValidateFormat-- m_pDSP[FXMicEFX_MICEQ]->Init() returns 0x%X", static_cast<unsigned>(hr));
    // Settings follow a successful Init only; otherwise the slot stays not ready and Process skips
    // it, whatever its enable word says.
    if (SUCCEEDED(hr)) {
      m_bReady[FXMicEFX_MICEQ] = true;
      LoadMicEQBands(store);
      SendDword(eq, store, PKEY_CAPTURE_MICEQ_PREGAIN, NVParamId_RecEQ_PreGain);
      SendDword(eq, store, PKEY_CAPTURE_MICEQ_LPF_ENABLE, NVParamId_RecEQ_LPFEnable);
      SendDword(eq, store, PKEY_CAPTURE_MICEQ_LPF_FREQ, NVParamId_RecEQ_LPFFreq);
      SendDword(eq, store, PKEY_CAPTURE_MICEQ_HPF_ENABLE, NVParamId_RecEQ_HPFEnable);
      SendDword(eq, store, PKEY_CAPTURE_MICEQ_HPF_FREQ, NVParamId_RecEQ_HPFFreq);
    }
  }

  if (INVDSP* agc = m_pDSP[FXMicEFX_ANTICLIPPED]) {
    if (ReadDword(store, PKEY_CAPTURE_ANTICLIP_ENABLE, &v)) {
      NvEnableStore(&m_lEnableDSP[FXMicEFX_ANTICLIPPED], v);
    }
    HRESULT hr = agc->Init(&fmt, &fmt, m_nMaxFrames, 0);
    if (m_bLog) NvLog(__LINE__, "CRecordingEFXLib::ValidateFormat-- m_pDSP[FXMicEFX_ANTICLIPPED]->Init() returns 0x%X", static_cast<unsigned>(hr));
    // The two settings below are sent whether or not Init succeeded; the ready flag alone decides
    // if Process may run the module.
    m_bReady[FXMicEFX_ANTICLIPPED] = SUCCEEDED(hr);
    SendDword(agc, store, PKEY_CAPTURE_ANTICLIP_DECAYRATE, NVParamId_SWGC_DecayRate);
    SendDword(agc, store, PKEY_CAPTURE_ANTICLIP_MAXGAIN, NVParamId_SWGC_MaxGain);
  }

  m_bLocked = true;
  // A missing store or a refused setting leaves the module's default in place; it never fails the lock.
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingEFXLib::Process(const float* in, float* out, UINT32 frames) {
  // Frames above the locked maximum would overrun the bank. Nothing has been written to out when
  // this returns.
  if (!m_bLocked || frames == 0 || frames > m_nMaxFrames || in == nullptr || out == nullptr) return S_FALSE;
  const LONG eqWord = NvEnableRead(&m_lEnableDSP[FXMicEFX_MICEQ]);
  const LONG agcWord = NvEnableRead(&m_lEnableDSP[FXMicEFX_ANTICLIPPED]);
  // With both words off the block is declined before any copying.
  if (eqWord == kNvEnableOff && agcWord == kNvEnableOff) return S_FALSE;
  const UINT32 t = NvChainTimeMs();
  float** const buf = m_Buf.Data();

  NvDeinterleave(in, m_nInChannels, frames, m_Buf.Data(), 0.0f);
  // Output channels no input feeds carry silence, never what an earlier format left there.
  for (UINT32 c = m_nInChannels; c < m_nOutChannels; ++c) std::memset(buf[c], 0, frames * sizeof(float));

  bool ran = false;
  for (UINT32 s = 0; s < FXMicEFX_NUM; ++s) {
    // The word is read again here, so a change made since the check above already counts for this
    // block.
    if (m_pDSP[s] && m_bReady[s] && NvEnableRead(&m_lEnableDSP[s]) == kNvEnableOn) {
      // In place; a module that refuses the block leaves it as it was.
      m_pDSP[s]->Process(buf, buf, frames, t, nullptr);
      ran = true;
    }
  }
  // Done after the modules, so the right channel gets the processed signal. Only 1 -> 2 is widened
  // by copying: for 2 -> 4, channels 2 and 3 stay silent, and for 4 -> 2 the last two inputs are
  // processed but not written.
  if (m_nInChannels == 1 && m_nOutChannels == 2) std::memcpy(buf[1], buf[0], frames * sizeof(float));
  NvInterleaveFinite(m_Buf.Data(), m_nOutChannels, frames, out);
  // S_FALSE here means no module was both ready and on; out already holds the unprocessed samples
  // in the output layout.
  return ran ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CRecordingEFXLib::PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) {
  if (fxStore == nullptr || key == nullptr) return S_OK;
  // A key is matched by family first and by pid below. A family whose module does not exist is
  // ignored with S_OK.
  const bool eqKey = IsEqualGUID(key->fmtid, nv_capture_keys::kFamilyMicEQ) && m_pDSP[FXMicEFX_MICEQ] != nullptr;
  const bool agcKey =
      IsEqualGUID(key->fmtid, nv_capture_keys::kFamilyAntiClip) && m_pDSP[FXMicEFX_ANTICLIPPED] != nullptr;
  if (!eqKey && !agcKey) return S_OK;

  CNvPropStore propStore(fxStore);
  IPropertyStore* store = propStore.Get();
  // Starting from E_POINTER lets a pid that matches no case still report the missing store.
  HRESULT hr = store ? S_OK : E_POINTER;
  DWORD v = 0;
  if (eqKey) {
    INVDSP* eq = m_pDSP[FXMicEFX_MICEQ];
    switch (key->pid) {
      case 0:
        // Process may be reading this word at the same moment, hence the exchange instead of the
        // plain store used in ValidateFormat.
        if (ReadDword(store, *key, &v, &hr)) NvEnableExchange(&m_lEnableDSP[FXMicEFX_MICEQ], v);
        break;
      case 1: hr = SendDword(eq, store, *key, NVParamId_RecEQ_LPFEnable); break;
      case 2: hr = SendDword(eq, store, *key, NVParamId_RecEQ_LPFFreq); break;
      case 3: hr = SendDword(eq, store, *key, NVParamId_RecEQ_HPFEnable); break;
      case 4: hr = SendDword(eq, store, *key, NVParamId_RecEQ_HPFFreq); break;
      case 5: hr = SendDword(eq, store, *key, NVParamId_RecEQ_PreGain); break;
      default:
        if (key->pid >= PKEY_CAPTURE_MICEQ_BANDS.pid && key->pid < PKEY_CAPTURE_MICEQ_BANDS.pid + kMicEQBandCount) {
          // A single changed band resends the full table. The module's answer is not passed on, so
          // hr tells only whether a store was there.
          if (store) LoadMicEQBands(store);
          hr = store ? S_OK : E_POINTER;
        }
        break;
    }
  } else {
    INVDSP* agc = m_pDSP[FXMicEFX_ANTICLIPPED];
    switch (key->pid) {
      case 0:
        if (ReadDword(store, *key, &v, &hr)) NvEnableExchange(&m_lEnableDSP[FXMicEFX_ANTICLIPPED], v);
        break;
      case 1: hr = SendDword(agc, store, *key, NVParamId_SWGC_DecayRate); break;
      case 2: hr = SendDword(agc, store, *key, NVParamId_SWGC_MaxGain); break;
      default: break;
    }
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE CRecordingEFXLib::GetEffectList(GUID** effects, UINT* count, HANDLE) {
  // Guards only the building of the list; Process never enters this lock, so a caller here cannot
  // hold up the audio.
  EnterCriticalSection(&m_csChain);
  const HRESULT hr = EmptyEffectList(effects, count);
  LeaveCriticalSection(&m_csChain);
  return hr;
}

HRESULT STDMETHODCALLTYPE CRecordingEFXLib::OnSessionDisconnected(AudioSessionDisconnectReason reason) {
  // A disconnect is only logged: modules, enable words and the locked format stay as they are.
  if (m_bLog) {
    NvLog(__LINE__, "CRecordingEFXLib::OnSessionDisconnected Session Disconnected with reason 0x%X.",
          static_cast<unsigned>(reason));
  }
  return S_OK;
}
