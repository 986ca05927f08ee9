/*
 * Runs the render mode stage: a set of optional effect modules applied in place to planar float
 * audio, followed by a limiter. Init creates the modules, ValidateFormat sizes the buffers, plans
 * the rate bridge and loads the stored settings, and Process then handles each block. Process
 * deinterleaves, converts to the working rate if needed, runs the modules, converts back, fades
 * changes, maps the channels, limits and interleaves. PropertyValueChanged forwards later setting
 * changes and shares one enable word per slot with Process, which uses it to finish a switch-off
 * with a fade.
 */
#include "chains/PlaybackMFXLib.h"

#include <climits>
#include <cstring>
#include <cwctype>

#include "chains/ConvertChannelsPlanar.h"
#include "chains/PlaybackMFXKeys.h"
#include "diagnostics/Diagnostics.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

// Array order is processing order. The AI effect and the channel swap are absent because Process
// handles them itself after this list; a new slot does not run until it is added here or given a
// step of its own there.
constexpr UINT32 kRunOrder[] = {CPlaybackMFXLib::FXMFX_VOCALCANCELLATION, CPlaybackMFXLib::FXMFX_KEYSHIFTER,
                                CPlaybackMFXLib::FXMFX_REVERB,            CPlaybackMFXLib::FXMFX_EQ,
                                CPlaybackMFXLib::FXMFX_CHANNELEQ,         CPlaybackMFXLib::FXMFX_BASSMANAGER,
                                CPlaybackMFXLib::FXMFX_ADAPTIVEVOLUME};

PROPERTYKEY Pid(const GUID& family, DWORD pid) { return PROPERTYKEY{family, pid}; }

// Serves both equalisers: it is the number of parametric bands, the row length of the channel
// table and the most fields a channel list may have.
constexpr UINT32 kBands = 10;
// Starting frequencies in Hz, one per band, replaced band by band where the store holds a
// frequency key.
constexpr DWORD kBandFreq[kBands] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr UINT32 kChannelEqRecords = 7;
// Silent stream frames that clear the rate bridge of old audio: several times its
// longest round-trip response, remainders and queues included.
constexpr UINT32 kBridgeSettleFrames = 2048;

}  // namespace

// The channel pointer table is taken once and used for the object's whole life, so m_Buf must keep
// that table in place when ValidateFormat grows the buffers.
CPlaybackMFXLib::CPlaybackMFXLib() : m_pChannelBuf(m_Buf.Data()) {
  m_Limiter.Allocate();
  m_Limiter.SetCeiling(1.0f);
  m_Limiter.Reset(1.0f);
}

CPlaybackMFXLib::~CPlaybackMFXLib() {
  for (INVDSP*& p : m_pDSP) NvReleaseModule(&p);
}

// --- Init ------------------------------------------------------------------------

HRESULT CPlaybackMFXLib::Init(IUnknown* endpointStore, IUnknown*) {
  // The endpoint store is only tested for null here. The settings come from the store given to
  // ValidateFormat.
  if (!endpointStore) return E_POINTER;
  m_bLog = RegReadDword(HKEY_LOCAL_MACHINE, kNvApoLogKey, L"OutputDebugString_PlaybackMFXLib") != 0;
  // Modules of an earlier Init are let go first, because the creators below write into the same
  // slots.
  NvReleaseModules(m_pDSP, m_bReady);
  CreateEQ15BandLib_Playback(&m_pDSP[FXMFX_EQ]);
  CreateEQ15BandLib_ChannelEQ(&m_pDSP[FXMFX_CHANNELEQ]);
  CreateKeyShifterLib(&m_pDSP[FXMFX_KEYSHIFTER]);
  CreateVocalCancellationLib(&m_pDSP[FXMFX_VOCALCANCELLATION]);
  CreateReverbLib(&m_pDSP[FXMFX_REVERB]);
  CreateBassManagerLib(&m_pDSP[FXMFX_BASSMANAGER]);
  CreateAdaptiveVolumeLib(&m_pDSP[FXMFX_ADAPTIVEVOLUME]);
  // Only this creator's result can fail Init directly. The others may leave their slot null, which
  // the rest of the class treats as an absent effect.
  HRESULT hr = CreateAIEffectLib(&m_pDSP[FXMFX_AI_EFFECT]);
  if (FAILED(hr)) return hr;
  // One module is enough for the stage to be useful; E_NOINTERFACE is returned only when every
  // slot is null.
  for (INVDSP* p : m_pDSP)
    if (p) return S_OK;
  return E_NOINTERFACE;
}

// --- Settings ----------------------------------------------------------------------

HRESULT CPlaybackMFXLib::SetParam(UINT32 slot, BYTE id, BYTE size, const void* value) {
  // An absent module accepts any setting silently, so callers need no test of their own. The slot
  // is used as an index unchecked and must be below FXMFX_COUNT.
  if (!m_pDSP[slot]) return S_OK;
  return m_pDSP[slot]->SetParameter(id, size, value);
}

HRESULT CPlaybackMFXLib::SendReverbPreset(DWORD family, DWORD preset) {
  // The module takes family and preset as one two-byte message, family first. Each is cut to its
  // low byte, so 0x101 arrives as 1.
  BYTE v[2] = {static_cast<BYTE>(family & 0xFF), static_cast<BYTE>(preset & 0xFF)};
  return SetParam(FXMFX_REVERB, NVParamId_Reverb_Preset, 2, v);
}

// Rebuilds all ten bands from defaults plus stored keys and sends them as one block, since the
// module takes the whole set in one parameter. A band without keys ends up flat at its default
// frequency.
void CPlaybackMFXLib::LoadEQBands(IPropertyStore* store) {
  if (!m_pDSP[FXMFX_EQ]) return;
  DWORD freq[kBands], kind[kBands];
  INT32 gain[kBands];
  float q[kBands];
  for (UINT32 b = 0; b < kBands; ++b) {
    freq[b] = kBandFreq[b];
    kind[b] = 0;
    gain[b] = 0;
    q[b] = 1.4f;
  }
  using nv_mfxkeys::kFamilyParametricEq;
  // Here b counts from 0 while the keys count bands from 1, hence the offsets 1, 11, 21 and 31.
  // For b = 2 the gain is pid 3, the frequency pid 13, the Q pid 23 and the kind pid 33. A stored
  // Q of 14 becomes 1.4.
  DWORD v;
  for (UINT32 b = 0; b < kBands; ++b)
    if (PropReadDword(store, Pid(kFamilyParametricEq, 31 + b), &v)) kind[b] = v;
  for (UINT32 b = 0; b < kBands; ++b)
    if (PropReadDword(store, Pid(kFamilyParametricEq, 1 + b), &v)) gain[b] = static_cast<INT32>(v);
  for (UINT32 b = 0; b < kBands; ++b)
    if (PropReadDword(store, Pid(kFamilyParametricEq, 11 + b), &v)) freq[b] = v;
  for (UINT32 b = 0; b < kBands; ++b)
    if (PropReadDword(store, Pid(kFamilyParametricEq, 21 + b), &v))
      q[b] = static_cast<float>(static_cast<double>(v) / 10.0);

  BYTE block[200];
  std::memset(block, 0, sizeof(block));
  for (UINT32 b = 0; b < kBands; ++b) {
    // Each record is 20 bytes: enable, frequency, gain, Q and kind, 4 bytes each. Band b = 3
    // starts at byte 60, and ten records fill the 200 bytes exactly.
    BYTE* r = block + 20 * b;
    const DWORD enable = 1;
    std::memcpy(r + 0, &enable, 4);
    std::memcpy(r + 4, &freq[b], 4);
    std::memcpy(r + 8, &gain[b], 4);
    std::memcpy(r + 12, &q[b], 4);
    std::memcpy(r + 16, &kind[b], 4);
  }
  m_pDSP[FXMFX_EQ]->SetParameter(NVParamId_EQ_Bands, 200, block);
}

// Reloads all seven lists even when one changed, because the table is sent whole. A missing, empty
// or non-string value leaves its row at zero gain.
void CPlaybackMFXLib::LoadChannelEQ(IPropertyStore* store) {
  if (!m_pDSP[FXMFX_CHANNELEQ]) return;
  INT32 table[kChannelEqRecords * kBands];
  std::memset(table, 0, sizeof(table));
  for (UINT32 k = 0; k < kChannelEqRecords; ++k) {
    const wchar_t* text = L"";
    PROPVARIANT var;
    std::memset(&var, 0, sizeof(var));
    if (store && SUCCEEDED(store->GetValue(Pid(nv_mfxkeys::kFamilyChannelEq, 1 + k), &var)) &&
        var.vt == VT_LPWSTR && var.pwszVal)
      text = var.pwszVal;
    // The parsed text still belongs to var, so the conversion has to come before PropVariantClear.
    ConvertChannelEqValueToParam10(text, table + k * kBands);
    PropVariantClear(&var);
  }
  // 280 bytes; the size byte carries 280 modulo 256.
  m_pDSP[FXMFX_CHANNELEQ]->SetParameter(NVParamId_ChannelEQ_Gains, static_cast<BYTE>(sizeof(table) & 0xFF), table);
}

// Parses a list such as "3;-2;+5" into gains[0..2] and leaves the remaining entries untouched, so
// the caller must preset all ten. Empty text or more than ten fields returns true with nothing
// written. A field without digits or out of range returns false, but fields before it stay
// written: "3;;5" stores 3 and then fails.
bool CPlaybackMFXLib::ConvertChannelEqValueToParam10(const wchar_t* text, INT32* gains) {
  if (!text || !*text) return true;
  // Count the fields first: a ";" at the very end adds none.
  UINT32 fields = 1;
  for (const wchar_t* p = text; *p; ++p)
    if (*p == L';' && p[1] != L'\0') ++fields;
  if (fields > kBands) return true;

  const wchar_t* p = text;
  for (UINT32 i = 0; i < fields; ++i) {
    const wchar_t* s = p;
    while (*s && *s != L';' && std::iswspace(static_cast<wint_t>(*s))) ++s;
    bool negative = false;
    if (*s == L'+' || *s == L'-') negative = *s++ == L'-';
    long long value = 0;
    bool digits = false, overflow = false;
    while (*s >= L'0' && *s <= L'9') {
      digits = true;
      value = value * 10 + (*s - L'0');
      // Capping at INT_MAX + 1 keeps the accumulator from overflowing on long digit runs. That
      // limit itself is let through because it is valid once negated: "-2147483648" passes, while
      // "2147483648" is rejected by the range test below.
      if (value > static_cast<long long>(INT_MAX) + 1) overflow = true, value = static_cast<long long>(INT_MAX) + 1;
      ++s;
    }
    if (negative) value = -value;
    if (!digits || overflow || value > INT_MAX || value < INT_MIN) {
      NvLog(__LINE__, "CPlaybackMFXLib::ConvertChannelEqValueToParam10 Error: Caught unknown exception.");
      return false;
    }
    gains[i] = static_cast<INT32>(value);
    while (*p && *p != L';') ++p;  // the rest of the field is not read
    // Steps over the separator to the next field. Text after the digits was skipped, so "12abc;4"
    // reads as 12 and 4.
    if (*p == L';') ++p;
  }
  return true;
}

// --- ValidateFormat -------------------------------------------------------------------

HRESULT CPlaybackMFXLib::ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                        IUnknown* fxStore) {
  if (!in || !out) return E_INVALIDARG;
  if (m_bLog) NvLog(__LINE__, "CPlaybackMFXLib::ValidateFormat[IN]");
  // Readiness belongs to one format. It is cleared before any early return so that no module
  // counts as initialised for the previous one.
  for (bool& r : m_bReady) r = false;
  m_nInChannels = in->nChannels;
  m_nOutChannels = out->nChannels;
  m_nMaxFrames = maxFrames;
  m_nStreamMaxFrames = maxFrames;
  m_ulSamplingRate = m_ulSamplingRateForProcess = in->nSamplesPerSec;
  m_bProcessLogged = false;
  // Unsupported channel pairs are not an error: the call succeeds and Process declines every block
  // with S_FALSE.
  m_bBypass = !NvChainChannelsSupported(m_nInChannels, m_nOutChannels);
  if (m_bBypass) {
    if (m_bLog) NvLog(__LINE__, "CPlaybackMFXLib::ValidateFormat[OUT] bypassed: %u -> %u channels", m_nInChannels,
                      m_nOutChannels);
    return S_OK;
  }

  // Rate bridging; the resampler is prepared for both directions' channels.
  m_ulSamplingRateForProcess = NvWorkingRate(m_ulSamplingRate);
  const UINT32 bridgeChannels = m_nInChannels > m_nOutChannels ? m_nInChannels : m_nOutChannels;
  // From here m_nMaxFrames is the block limit at the working rate, which the modules are
  // initialised with. m_nStreamMaxFrames keeps the caller's limit, which Process checks.
  m_nMaxFrames = m_Bridge.Plan(m_Src, m_ulSamplingRate, m_ulSamplingRateForProcess, maxFrames, bridgeChannels);
  m_nStaleFrames = 0;  // a new plan starts clear
  m_bIdle = false;

  // The limiter gets the output channel count and the stream rate because it runs after the bridge
  // back and the channel conversion.
  const WAVEFORMATEX limiterFormat = NvMakeFloatFormat(m_nOutChannels, m_ulSamplingRate);
  m_Limiter.SetFormat(&limiterFormat);

  // The same buffers hold stream-rate blocks, working-rate blocks and the bridge's own needs, so
  // they are sized for the largest of the three.
  UINT32 needed = maxFrames > m_nMaxFrames ? maxFrames : m_nMaxFrames;
  if (m_Bridge.BufferFrames() > needed) needed = m_Bridge.BufferFrames();
  if (FAILED(m_Buf.Grow(needed, 8))) {
    if (m_bLog) NvLog(__LINE__, "CPlaybackMFXLib::ValidateFormat[OUT] no memory for the buffers");
    return E_OUTOFMEMORY;
  }

  CNvPropStore propStore(fxStore);
  IPropertyStore* store = propStore.Get();
  HRESULT hr = S_OK;
  DWORD v = 0;
  // Modules see the input channel count on both sides; the change to the output count happens
  // after them in Process.
  const WAVEFORMATEX fmt = NvMakeFloatFormat(m_nInChannels, m_ulSamplingRateForProcess);

  if (m_nOutChannels > 4 && PropReadDword(store, PKEY_RENDER_SWAP_CHANNELS, &v))
    NvEnableStore(&m_lEnableDSP[FXMFX_CHANNELSWAP], v);

  // Enable key, Init, then the slot's parameters only when Init succeeded.
  auto initSlot = [&](UINT32 slot, const PROPERTYKEY& enableKey, UINT32 option) -> bool {
    // The switch is stored before Init and whatever Init returns. A slot that fails can thus be
    // enabled yet not ready, a case DoDSPProcess handles.
    if (PropReadDword(store, enableKey, &v)) NvEnableStore(&m_lEnableDSP[slot], v);
    hr = NvInitModule(m_pDSP[slot], &fmt, &fmt, m_nMaxFrames, option, &m_bReady[slot]);
    if (m_bLog) NvLog(__LINE__, "CPlaybackMFXLib::ValidateFormat===> m_pDSP[%u]->Init, hr: %x", slot,
                      static_cast<unsigned>(hr));
    return SUCCEEDED(hr);
  };

  if (m_pDSP[FXMFX_EQ] && initSlot(FXMFX_EQ, PKEY_RENDER_EQ_ENABLE, 0)) LoadEQBands(store);
  if (m_pDSP[FXMFX_CHANNELEQ] && initSlot(FXMFX_CHANNELEQ, PKEY_RENDER_CHANNELEQ_ENABLE, 0)) LoadChannelEQ(store);
  if (m_pDSP[FXMFX_KEYSHIFTER] && initSlot(FXMFX_KEYSHIFTER, PKEY_RENDER_KEYSHIFT_ENABLE, 0)) {
    if (PropReadDword(store, PKEY_RENDER_KEYSHIFT_KEY, &v)) SendDword(FXMFX_KEYSHIFTER, NVParamId_KeyShifter_Key, v);
  }
  if (m_pDSP[FXMFX_VOCALCANCELLATION] && initSlot(FXMFX_VOCALCANCELLATION, PKEY_RENDER_VOCALCANCEL_ENABLE, 0)) {
    if (PropReadDword(store, PKEY_RENDER_VOCALCANCEL_LEVEL, &v))
      SendByte(FXMFX_VOCALCANCELLATION, NVParamId_VocalCancellation_Level, v);
  }
  if (m_pDSP[FXMFX_REVERB] && initSlot(FXMFX_REVERB, PKEY_RENDER_REVERB_ENABLE, 1)) {
    DWORD preset = 1, family = 0;
    PropReadDword(store, PKEY_RENDER_REVERB_PRESET, &preset);
    PropReadDword(store, PKEY_RENDER_REVERB_FAMILY, &family);
    // Sent even when neither key is stored, so the module gets an explicit preset at each
    // successful initialisation.
    SendReverbPreset(family, preset);
  }
  if (m_pDSP[FXMFX_BASSMANAGER] && initSlot(FXMFX_BASSMANAGER, PKEY_RENDER_BASSMANAGER_ENABLE, 0)) {
    DWORD crossover = 100, flags = 0;
    PropReadDword(store, PKEY_RENDER_BASSMANAGER_CROSSOVER, &crossover);
    SendDword(FXMFX_BASSMANAGER, NVParamId_BassManager_Crossover, crossover);
    DWORD gain = 0;
    // The stored gain is offset by 12 to stay unsigned: 12 means 0, and 6 gives 6 - 12, which
    // wraps to the bit pattern of -6. PropertyValueChanged applies the same offset.
    if (PropReadDword(store, PKEY_RENDER_BASSMANAGER_GAIN, &v)) gain = v - 12;
    SendDword(FXMFX_BASSMANAGER, NVParamId_BassManager_Gain, gain);
    PropReadDword(store, PKEY_RENDER_BASSMANAGER_SPEAKERFLAGS, &flags);
    SendDword(FXMFX_BASSMANAGER, NVParamId_BassManager_SpeakerFlags, flags);
  }
  if (m_pDSP[FXMFX_ADAPTIVEVOLUME] && initSlot(FXMFX_ADAPTIVEVOLUME, PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 0)) {
    if (PropReadDword(store, PKEY_RENDER_ADAPTIVEVOLUME_LEVEL, &v))
      SendByte(FXMFX_ADAPTIVEVOLUME, NVParamId_AdaptiveVolume_Level, v);
    if (PropReadDword(store, PKEY_RENDER_ADAPTIVEVOLUME_FLAG, &v))
      SendByte(FXMFX_ADAPTIVEVOLUME, NVParamId_AdaptiveVolume_Flag, v);
  }
  if (m_pDSP[FXMFX_AI_EFFECT]) {
    // Unlike the slots that go through initSlot, this one receives its parameters whether or not
    // Init succeeded.
    hr = NvInitModule(m_pDSP[FXMFX_AI_EFFECT], &fmt, &fmt, m_nMaxFrames, 0, &m_bReady[FXMFX_AI_EFFECT]);
    if (PropReadDword(store, PKEY_RENDER_AI_EFFECT_ENABLE, &v)) NvEnableStore(&m_lEnableDSP[FXMFX_AI_EFFECT], v);
    SendByte(FXMFX_AI_EFFECT, NVParamId_AI_Mode, 4);
    if (PropReadDword(store, PKEY_RENDER_AI_DUMP_ENABLE, &v)) {
      SendDword(FXMFX_AI_EFFECT, NVParamId_AI_RenderDumpEnable, v);
      if (m_bLog) NvLog(__LINE__, "CPlaybackMFXLib::ValidateFormat-- Set AI Render Dump enable: %lu",
                        static_cast<unsigned long>(v));
    }
    if (PropReadDword(store, PKEY_RENDER_AI_NR_LEVEL, &v)) {
      SendDword(FXMFX_AI_EFFECT, NVParamId_AI_NRLevel, v);
      if (m_bLog) NvLog(__LINE__, "CPlaybackMFXLib::ValidateFormat-- Set AI NR Level: %lu", static_cast<unsigned long>(v));
    }
  }
  if (m_bLog) NvLog(__LINE__, "CPlaybackMFXLib::ValidateFormat[OUT] hr: %x", static_cast<unsigned>(hr));
  return hr;
}

// --- PropertyValueChanged ----------------------------------------------------------------

HRESULT CPlaybackMFXLib::PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) {
  // A missing store is a quiet no-op and is tested before the key, so a null key is an error only
  // when a store was passed.
  if (!fxStore) return S_OK;
  if (!key) return E_POINTER;
  CNvPropStore propStore(fxStore);
  IPropertyStore* store = propStore.Get();
  if (!store) return S_OK;
  using namespace nv_mfxkeys;
  const GUID& fam = key->fmtid;
  const DWORD pid = key->pid;
  DWORD v = 0;
  // These helpers read the new value from the store under the changed key, since the notification
  // carries only the key. An unreadable value leaves the setting as it was.
  auto enable = [&](UINT32 slot, bool hold) -> HRESULT {
    if (PropReadDword(store, *key, &v)) NvEnableExchange(&m_lEnableDSP[slot], v, hold);
    return S_OK;
  };
  auto sendDword = [&](UINT32 slot, BYTE id, DWORD delta) -> HRESULT {
    return PropReadDword(store, *key, &v) ? SendDword(slot, id, v - delta) : S_OK;
  };
  auto sendByte = [&](UINT32 slot, BYTE id) -> HRESULT {
    return PropReadDword(store, *key, &v) ? SendByte(slot, id, v) : S_OK;
  };

  if (m_pDSP[FXMFX_EQ] && IsEqualGUID(fam, kFamilyParametricEq)) {
    if (pid == 0) return enable(FXMFX_EQ, true);
    // Any pid other than the switch reloads the complete band set, because single bands cannot be
    // sent.
    LoadEQBands(store);
    return S_OK;
  }
  if (m_pDSP[FXMFX_CHANNELEQ] && IsEqualGUID(fam, kFamilyChannelEq)) {
    if (pid == 0) return enable(FXMFX_CHANNELEQ, false);
    if (pid >= 1 && pid <= kChannelEqRecords) LoadChannelEQ(store);
    return S_OK;
  }
  if (m_pDSP[FXMFX_KEYSHIFTER] && NvKeyEqual(*key, PKEY_RENDER_KEYSHIFT_ENABLE)) return enable(FXMFX_KEYSHIFTER, false);
  if (m_pDSP[FXMFX_KEYSHIFTER] && NvKeyEqual(*key, PKEY_RENDER_KEYSHIFT_KEY))
    return sendDword(FXMFX_KEYSHIFTER, NVParamId_KeyShifter_Key, 0);
  if (m_pDSP[FXMFX_VOCALCANCELLATION] && NvKeyEqual(*key, PKEY_RENDER_VOCALCANCEL_ENABLE))
    return enable(FXMFX_VOCALCANCELLATION, false);
  if (m_pDSP[FXMFX_VOCALCANCELLATION] && NvKeyEqual(*key, PKEY_RENDER_VOCALCANCEL_LEVEL))
    return sendByte(FXMFX_VOCALCANCELLATION, NVParamId_VocalCancellation_Level);
  if (m_pDSP[FXMFX_REVERB] && NvKeyEqual(*key, PKEY_RENDER_REVERB_ENABLE)) return enable(FXMFX_REVERB, false);
  if (m_pDSP[FXMFX_REVERB] &&
      (NvKeyEqual(*key, PKEY_RENDER_REVERB_PRESET) || NvKeyEqual(*key, PKEY_RENDER_REVERB_FAMILY))) {
    DWORD preset = 0, family = 0;
    PropReadDword(store, PKEY_RENDER_REVERB_PRESET, &preset);
    PropReadDword(store, PKEY_RENDER_REVERB_FAMILY, &family);
    // A change of either key sends both values, as they travel in one message.
    return SendReverbPreset(family, preset);
  }
  if (m_pDSP[FXMFX_BASSMANAGER] && IsEqualGUID(fam, kFamilyBassManagement)) {
    if (pid == 0) return enable(FXMFX_BASSMANAGER, false);
    if (pid == 1) return sendDword(FXMFX_BASSMANAGER, NVParamId_BassManager_Crossover, 0);
    if (pid == 6) return sendDword(FXMFX_BASSMANAGER, NVParamId_BassManager_Gain, 12);
    if (pid == 2) return sendDword(FXMFX_BASSMANAGER, NVParamId_BassManager_SpeakerFlags, 0);
  }
  // The family is shared with the render stream stage. Its other pids match nothing here and fall
  // through to S_OK.
  if (m_pDSP[FXMFX_ADAPTIVEVOLUME] && IsEqualGUID(fam, kFamilyEnhancement)) {
    if (pid == 9) return enable(FXMFX_ADAPTIVEVOLUME, false);
    if (pid == 10) return sendByte(FXMFX_ADAPTIVEVOLUME, NVParamId_AdaptiveVolume_Level);
    if (pid == 11) return sendByte(FXMFX_ADAPTIVEVOLUME, NVParamId_AdaptiveVolume_Flag);
  }
  if (m_pDSP[FXMFX_AI_EFFECT] && IsEqualGUID(fam, kFamilyAiEffect)) {
    if (pid == 0) return enable(FXMFX_AI_EFFECT, false);
    if (pid == 1) return sendDword(FXMFX_AI_EFFECT, NVParamId_AI_NRLevel, 0);
    if (pid == 3) return sendDword(FXMFX_AI_EFFECT, NVParamId_AI_RenderDumpEnable, 0);
    if (pid == 2 && PropReadDword(store, *key, &v)) {
      // This parameter is sent as a 4-byte float, so the stored integer is converted by value: 50
      // becomes 50.0f.
      float f = static_cast<float>(v);
      return SetParam(FXMFX_AI_EFFECT, NVParamId_AI_Param80, 4, &f);
    }
  }
  if (NvKeyEqual(*key, PKEY_RENDER_SWAP_CHANNELS)) {
    if (PropReadDword(store, *key, &v)) InterlockedExchange(&m_lEnableDSP[FXMFX_CHANNELSWAP], static_cast<LONG>(v));
    return S_OK;
  }
  return S_OK;
}

// --- Process ---------------------------------------------------------------------------

HRESULT CPlaybackMFXLib::DoDSPProcess(UINT32 k, UINT32 ch, UINT32 n, DWORD timeMs) {
  if (k >= FXMFX_COUNT) return E_INVALIDARG;
  INVDSP* dsp = m_pDSP[k];
  const LONG word = NvEnableRead(&m_lEnableDSP[k]);
  if (!dsp || word == kNvEnableOff) return S_OK;
  float** work = m_pChannelBuf;
  float** dry = m_Buf.Bank(1);
  if (!m_bReady[k]) {
    // Not initialised for this format: never run; a pending switch-off completes.
    if (word == kNvEnableSwitchingOff) NvEnableFinishSwitchOff(&m_lEnableDSP[k]);
    return S_OK;
  }
  if (word == kNvEnableOn) return dsp->Process(work, work, n, timeMs, dry);
  if (word != kNvEnableSwitchingOff) return E_INVALIDARG;
  // A bridged call may carry no working frames: the switch-off and its fade wait for
  // one that does (without a plan for the rate pair no call does, and it goes now).
  if (n == 0 && m_Bridge.Active()) return dsp->Process(work, work, n, timeMs, nullptr);
  // A switch-on that arrived since the word was read wins: the module runs on.
  if (NvEnableFinishSwitchOff(&m_lEnableDSP[k]) == kNvEnableOn) return dsp->Process(work, work, n, timeMs, dry);
  // The module works in place, so its input is saved first for the restore and the fade below.
  // Bank 1 is then occupied, which is why the module gets no dry buffer in the next call.
  NvCopyBank(dry, work, ch, n);
  HRESULT r = dsp->Process(work, work, n, timeMs, nullptr);
  if (ch == 0) return S_OK;
  if (FAILED(r)) {
    // After a failure the buffers may be half processed. Putting the input back lets the
    // switch-off take effect without a fade.
    NvCopyBank(work, dry, ch, n);
    return S_OK;
  }
  // The fade has to end on the dry input, because the next block runs without this module.
  NvCrossFadeRising(work, dry, ch, n);
  return S_OK;
}

// Pushes silence through both directions of the bridge to drive out old audio. It overwrites the
// working buffers, so Process calls it only before the deinterleave or when it declines the block.
void CPlaybackMFXLib::FlushBridge(UINT32 frames) {
  // Dropping the count for a zero block size matters: the loop in Process repeats until the count
  // is 0 and would otherwise never end.
  if (!m_Bridge.Active() || frames == 0) {
    m_nStaleFrames = 0;
    return;
  }
  // Limits the last step so the unsigned count cannot go below zero. With 2048 stale frames and
  // 480-frame blocks, four calls flush 480 each and the fifth flushes 128.
  if (frames > m_nStaleFrames) frames = m_nStaleFrames;
  float** work = m_pChannelBuf;
  NvClearBank(work, kNvMaxChainChannels, frames);
  const UINT32 n = m_Bridge.Forward(m_Src, work, m_nInChannels, frames);
  // The forward pass has just put leftover old audio into the buffers. It is wiped so the way back
  // also receives silence.
  NvClearBank(work, kNvMaxChainChannels, n);
  m_Bridge.Back(m_Src, work, m_nInChannels, n, frames);
  m_nStaleFrames -= frames;
}

// Returns S_OK when out was written and S_FALSE when the block was declined and out left
// untouched. The input is read completely before any output is written.
HRESULT CPlaybackMFXLib::Process(const float* in, float* out, UINT32 frames) {
  if (m_bBypass || !m_Buf.Valid() || !in || !out) return S_FALSE;
  if (frames > m_nStreamMaxFrames) {
    // A declined block breaks the stream's continuity, so the next accepted call flushes the
    // bridge first.
    m_bIdle = true;
    return S_FALSE;
  }
  BYTE map[kNvMaxChainChannels] = {0, 1, 2, 3, 4, 5, 6, 7};
  const DWORD t = NvChainTimeMs();

  // A module that is switching off still counts, so it gets its final fading block. The channel
  // swap does not keep the chain running on its own.
  bool anything = false;
  for (UINT32 k = 0; k < FXMFX_COUNT; ++k)
    if (k != FXMFX_CHANNELSWAP && Runnable(k) && NvEnableRead(&m_lEnableDSP[k]) != kNvEnableOff) anything = true;
  // With the count reset to 0, the first later block with a counted module on is a rise and gets
  // faded in.
  if (!anything) {
    m_nPrevEnabledCount = 0;  // the APO passes this block through: nothing runs
    // The bridge still holds the audio of the last processed call: run one block
    // of silence through it per declined call.
    if (m_nStaleFrames) FlushBridge(m_nStreamMaxFrames);
    m_bIdle = true;
    return S_FALSE;
  }
  if (m_bIdle) {
    // Resuming after blocks passed through: what the idle calls did not flush goes now.
    while (m_nStaleFrames) FlushBridge(m_nStreamMaxFrames);
    m_bIdle = false;
  }

  float** work = m_pChannelBuf;
  const UINT32 nIn = m_nInChannels;
  // The input channels are overwritten whole by the deinterleave: only the rest is cleared.
  if (nIn < kNvMaxChainChannels) NvClearBank(work + nIn, kNvMaxChainChannels - nIn, frames);
  NvDeinterleave(in, nIn, frames, work, kNvDeinterleaveOffset);

  // Counts modules that are fully on. Going from 1 to 2 is a rise and starts a fade-in of the
  // chain; an unchanged count does not.
  INT32 count = 0;
  for (UINT32 k = 0; k <= FXMFX_ADAPTIVEVOLUME; ++k)
    if (Runnable(k) && NvEnableRead(&m_lEnableDSP[k]) == kNvEnableOn) ++count;
  const bool rising = count > m_nPrevEnabledCount;
  // Only an equaliser that ran at this lock has a switch-off to fade out.
  const bool eqOff = (Runnable(FXMFX_EQ) && NvEnableRead(&m_lEnableDSP[FXMFX_EQ]) == kNvEnableSwitchingOff) ||
                     (Runnable(FXMFX_CHANNELEQ) && NvEnableRead(&m_lEnableDSP[FXMFX_CHANNELEQ]) == kNvEnableSwitchingOff);
  m_nPrevEnabledCount = count;

  // The chain fades use a stream-rate copy: the dry bank itself when the rate is
  // not bridged (a switching-off module leaves its input there), else bank 2.
  const bool bridging = m_Bridge.Bridging();
  float** fadeDry = bridging ? m_Buf.Bank(2) : m_Buf.Bank(1);
  // The copy has to be taken before the bridge and the modules change the working buffers in
  // place.
  if (rising || eqOff) NvCopyBank(fadeDry, work, nIn, frames);

  UINT32 n = frames;
  // From here n is the frame count at the working rate. It can differ from frames and may be 0.
  if (bridging) n = m_Bridge.Forward(m_Src, work, nIn, frames);

  // The modules work in place and leave a block they refuse as it was, so their
  // statuses are not the chain's: the processed buffers are the output.
  for (UINT32 k : kRunOrder) DoDSPProcess(k, nIn, n, t);
  if (NvEnableRead(&m_lEnableDSP[FXMFX_CHANNELSWAP]) != 0 && m_nOutChannels > 4) {
    // The map exchanges output channels 2 and 3, counted from 0, when the block is interleaved.
    // The modules and the limiter still see the unswapped order.
    map[2] = 3;
    map[3] = 2;
  }
  if (NvEnableRead(&m_lEnableDSP[FXMFX_AI_EFFECT]) == kNvEnableOn && Runnable(FXMFX_AI_EFFECT)) {
    m_pDSP[FXMFX_AI_EFFECT]->Process(work, work, n, t, nullptr);
  }
  if (bridging) m_Bridge.Back(m_Src, work, nIn, n, frames);
  // Each processed block refills the full settling count, since fresh audio has entered the
  // bridge.
  if (m_Bridge.Active()) m_nStaleFrames = kBridgeSettleFrames;

  float w = 0.0f;
  if (frames > 0 && (rising || eqOff)) {
    // The frames > 0 test above protects this division.
    const float step = 1.0f / static_cast<float>(frames);
    if (rising) {
      for (UINT32 i = 0; i < frames; ++i) {
        // The weight is raised before use, so four frames get 0.25, 0.5, 0.75 and 1.0 and the
        // block ends fully processed. The cap stops rounding from pushing it past 1.
        w = w + step < 1.0f ? w + step : 1.0f;
        for (UINT32 c = 0; c < nIn; ++c) work[c][i] = (1.0f - w) * fadeDry[c][i] + w * work[c][i];
      }
    }
    // Bridged, the switching-off equaliser's input exists only at the working
    // rate; the fade to the chain's input would drop every other module for this
    // call, so it runs only when nothing stays on (the pass-through follows).
    const bool othersStay = count > 0 || (Runnable(FXMFX_AI_EFFECT) && NvEnableRead(&m_lEnableDSP[FXMFX_AI_EFFECT]) == kNvEnableOn);
    if (eqOff && !(bridging && othersStay) && !(n == 0 && m_Bridge.Active())) {
      for (UINT32 i = 0; i < frames; ++i) {
        w = w + step < 1.0f ? w + step : 1.0f;
        // The reverse mix: the dry share grows to 1, so the block ends on the unprocessed signal.
        for (UINT32 c = 0; c < nIn; ++c) work[c][i] = w * fadeDry[c][i] + (1.0f - w) * work[c][i];
      }
    }
  }

  // The conversion comes before the limiter so that peaks created by mixing channels are limited
  // too.
  if (nIn != m_nOutChannels) ConvertChannelsPlanar(work, nIn, m_nOutChannels, frames, 1);
  m_Limiter.Process(work, frames);
  NvInterleave(work, m_nOutChannels, frames, out, map);
  m_bProcessLogged = true;
  return S_OK;
}
