/*
 * Runs captured audio through a fixed sequence of optional voice modules, in place on one bank of
 * per-channel float buffers, and keeps a mono copy of rendered audio as the echo-cancellation
 * reference. Init creates the modules, ValidateFormat sizes the buffers, initialises each module
 * and loads its stored settings, and only then does Process accept blocks. PropertyValueChanged
 * later forwards single settings and keeps conflicting switches apart. The enable words link these
 * paths: the control methods write them and Process reads them to choose what runs. The reference
 * buffers are shared with the loopback and guarded by m_csChain, which is why Process takes that
 * lock when it places the reference.
 */
#include "chains/RecordingMFXLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "chains/CaptureChainCommon.h"
#include "chains/CaptureKeys.h"
#include "chains/ConvertChannelsInterleaved.h"
#include "diagnostics/Diagnostics.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

using namespace nv_capture;

namespace {

// How a key's value is sent.
enum class Send { U32, F32Signed, F32Unsigned, Byte };

// The same 32 bits reach a module in different shapes. A stored 0xFFFFFFFB goes out as -5.0f under
// F32Signed, but as about 4.29e9 under F32Unsigned; Byte keeps the low eight bits, so 0x1FF
// becomes 0xFF. The size passed to SetParameter has to match the shape: 4 for the word and float
// forms, 1 for the byte.
HRESULT SendValue(INVDSP* dsp, BYTE id, Send how, DWORD v) {
  switch (how) {
    case Send::U32: return dsp->SetParameter(id, 4, &v);
    case Send::F32Signed: {
      float f = static_cast<float>(static_cast<INT32>(v));
      return dsp->SetParameter(id, 4, &f);
    }
    case Send::F32Unsigned: {
      float f = static_cast<float>(v);
      return dsp->SetParameter(id, 4, &f);
    }
    case Send::Byte: {
      BYTE b = static_cast<BYTE>(v & 0xFF);
      return dsp->SetParameter(id, 1, &b);
    }
  }
  return E_INVALIDARG;
}

// Reads a key and sends it; the result of the last step performed.
HRESULT ReadAndSend(INVDSP* dsp, IPropertyStore* store, const PROPERTYKEY& key, BYTE id, Send how) {
  DWORD v = 0;
  HRESULT hr = S_OK;
  // An unreadable key sends nothing, so the module keeps the value it already has.
  if (!ReadDword(store, key, &v, &hr)) return hr;
  return SendValue(dsp, id, how, v);
}

// Noise-reduction depth: clamped to 6..40 dB, sent as a byte.
HRESULT SendNRLevel(INVDSP* dsp, IPropertyStore* store) {
  DWORD v = 0;
  HRESULT hr = S_OK;
  if (!ReadDword(store, PKEY_CAPTURE_NR_LEVEL, &v, &hr)) return hr;
  // The clamp comes before the cut to a byte, so large values cannot wrap: 300 is sent as 40, not
  // as its low byte 44. A stored 3 is sent as 6.
  return SendValue(dsp, NVParamId_BeamForming_NRLevel, Send::Byte, std::clamp<DWORD>(v, 6, 40));
}

// Voice-changer preset: store values 0..3 become module presets 1..4; others are ignored.
HRESULT SendSylvethPreset(INVDSP* dsp, IPropertyStore* store) {
  DWORD v = 0;
  HRESULT hr = S_OK;
  if (!ReadDword(store, PKEY_CAPTURE_SYLVETH_PRESET, &v, &hr)) return hr;
  // The value is unsigned, so a stored negative number is also above 3 and dropped. The module
  // then keeps its current preset, and the caller gets the result of the read.
  if (v > 3) return hr;
  return SendValue(dsp, NVParamId_Sylveth_Preset, Send::Byte, v + 1);
}

// The parameter keys of the microphone-array family other than the enables and the dump switch.
struct KeyParam {
  const PROPERTYKEY* key;
  BYTE id;
  Send how;
};
// The order matters: ValidateFormat sends entries 0 to 2, then the dump switch and the
// noise-reduction level, then entries 3 and 4, using fixed indexes. A row added or moved here
// needs those two loops changed as well. PropertyValueChanged searches the whole table, so there
// the order has no effect.
const KeyParam kMicArrayParams[] = {
    {&PKEY_CAPTURE_MICARRAY_LEVEL, NVParamId_BeamForming_ArrayLevel, Send::F32Signed},
    {&PKEY_CAPTURE_MICARRAY_MICDISTANCE, NVParamId_BeamForming_MicDistance, Send::F32Signed},
    {&PKEY_CAPTURE_MICARRAY_BEAMWIDTH, NVParamId_BeamForming_BeamWidth, Send::F32Signed},
    {&PKEY_CAPTURE_AEC_LEVEL, NVParamId_BeamForming_AECLevel, Send::F32Signed},
    {&PKEY_CAPTURE_AEC_TAIL, NVParamId_BeamForming_AECTailLength, Send::U32},
};
// Vocal-DRC parameters, in the order ValidateFormat sends them (pids 1..6, 8..11).
const KeyParam kVocalDRCParams[] = {
    {&PKEY_CAPTURE_VOCALDRC_PEAKLEVELTHRESHOLD, NVParamId_VocalDRC_PeakLevelThreshold, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_COMPRESSORRATIO, NVParamId_VocalDRC_CompressorRatio, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_SOFTKNEEWIDTH, NVParamId_VocalDRC_SoftKneeWidth, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_COMPRESSORATTACKTIME, NVParamId_VocalDRC_CompressorAttackTime, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_COMPRESSORRELEASETIME, NVParamId_VocalDRC_CompressorReleaseTime, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, NVParamId_VocalDRC_MakeUpGain, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_NOISEGATETH, NVParamId_VocalDRC_NoiseGateTH, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_TARGETNOISEGATEDGAIN, NVParamId_VocalDRC_TargetNoiseGatedGain, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_NOISEGATEATTACKTIME, NVParamId_VocalDRC_NoiseGateAttackTime, Send::U32},
    {&PKEY_CAPTURE_VOCALDRC_NOISEGATERELEASETIME, NVParamId_VocalDRC_NoiseGateReleaseTime, Send::U32},
};
// AI parameters in the order ValidateFormat sends them (pids 10, 7, 4, 5, 6, 8, 9).
const KeyParam kAIParams[] = {
    {&PKEY_CAPTURE_AI_PARAM82, NVParamId_AI_Param82, Send::U32},
    {&PKEY_CAPTURE_AI_PARAM77, NVParamId_AI_Param77, Send::U32},
    {&PKEY_CAPTURE_AI_PARAM75, NVParamId_AI_Param75, Send::F32Unsigned},
    {&PKEY_CAPTURE_AI_PARAM76, NVParamId_AI_Param76, Send::F32Unsigned},
    {&PKEY_CAPTURE_AI_NR_LEVEL, NVParamId_AI_NRLevel, Send::U32},
    {&PKEY_CAPTURE_AI_PARAM80, NVParamId_AI_Param80, Send::F32Unsigned},
    {&PKEY_CAPTURE_AI_AEC_DELAY, NVParamId_AI_AECDelay, Send::F32Unsigned},
};

// A null result tells the caller that the key is not a plain forwarded parameter, so it goes on to
// the keys that have handling of their own. The returned pointer refers to the static table and is
// not to be freed.
const KeyParam* FindParam(const KeyParam* table, size_t n, const PROPERTYKEY& key) {
  for (size_t i = 0; i < n; ++i) {
    if (NvKeyEqual(*table[i].key, key)) return &table[i];
  }
  return nullptr;
}

}  // namespace

CRecordingMFXLib::CRecordingMFXLib() { InitializeCriticalSection(&m_csChain); }

CRecordingMFXLib::~CRecordingMFXLib() {
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::~CRecordingMFXLib[IN]");
  // The loopback thread ends before anything it uses goes.
  ReleaseRenderLoopBack();
  for (auto& dsp : m_pDSP) {
    if (dsp) dsp->Release();
    dsp = nullptr;
  }
  // FreeReference takes no lock, which is allowed here because the loopback has already been
  // released. The lock itself goes last, since ReleaseRenderLoopBack above still uses it.
  FreeReference();
  DeleteCriticalSection(&m_csChain);
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::~CRecordingMFXLib[OUT]");
}

// Takes no lock itself: the caller either holds m_csChain, as PrepareReference does, or has ended
// the loopback first. Setting the capacity to zero matters as much as the null pointers, because
// StoreReference then computes zero frames to store and never touches the missing buffers. The
// render channel count and rate are left as they were.
void CRecordingMFXLib::FreeReference() {
  delete[] m_pRefBuffer;
  delete[] m_pRefStaging;
  m_pRefBuffer = m_pRefStaging = nullptr;
  m_nRefCapacity = m_ulRefFrames = m_ulRefPacketFrames = 0;
}

HRESULT STDMETHODCALLTYPE CRecordingMFXLib::Init(IUnknown* endpointStore, IUnknown* fxStore) {
  if (endpointStore == nullptr) return E_POINTER;
  // Read once per Init, so a change to the switch takes effect at the next Init.
  m_bLog = NvReadSwitch(L"OutputDebugString_RecordingMFXLib");
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::Init[IN]");
  // Modules from an earlier Init are released first, so the factories below fill emptied slots.
  // Slots without a factory here, such as FXMicMFX_NR, FXMicMFX_AEC and FXMicMFX_HDNR, serve as
  // enable words for the array modules. The other methods test a module slot for null before using
  // it.
  NvReleaseModules(m_pDSP, m_bReady);
  CreateENCLib(&m_pDSP[FXMicMFX_ENC]);
  CreateBeamFormingLib(&m_pDSP[FXMicMFX_MICARRAY]);
  CreateSylvethLib(&m_pDSP[FXMicMFX_SYLVETH]);
  CreateVoclaEffectLib(&m_pDSP[FXMicMFX_VOCALEFFECT]);
  CreateVocalDRCLib(&m_pDSP[FXMicMFX_VOCALDRC]);
  CreateReverbLib(&m_pDSP[FXMicMFX_MICECHO]);
  CreateAIEffectLib(&m_pDSP[FXMicMFX_AI_MICARRAY]);
  HRESULT hr = CreateRVCLib(&m_pDSP[FXMicMFX_AI_RVC]);
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::Init[OUT] hr: 0x%X", static_cast<unsigned>(hr));
  return hr;
}

// Uses the slot without a null check, so the caller must have tested it. The option is the stored
// echo-cancellation value for the microphone array and 0 for the other modules initialised through
// here.
void CRecordingMFXLib::InitModule(UINT32 slot, const WAVEFORMATEX& in, const WAVEFORMATEX& out, UINT32 option,
                                  const char* name) {
  HRESULT hr = m_pDSP[slot]->Init(&in, &out, m_nMaxFrames, option);
  // Any success code makes the slot ready, S_FALSE included. The voice-conversion module therefore
  // still runs in Process when its Init reported that no server was connected.
  m_bReady[slot] = SUCCEEDED(hr);
  if (!m_bLog) return;
  if (slot == FXMicMFX_AI_RVC && hr == S_FALSE) {
    NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat-- m_pDSP[FXMicMFX_AI_RVC]->Init() returns 1 because RVC Server is NOT connected.");
  } else {
    NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat-- m_pDSP[%s]->Init() returns 0x%X", name, static_cast<unsigned>(hr));
  }
}

// Folds four enable words into one mode byte. The array alone gives 1, echo cancellation with
// noise reduction gives 2, and all three give 3. Echo cancellation without noise reduction adds
// nothing. Noise reduction without echo cancellation gives 4 and replaces the array bit;
// high-definition noise reduction gives 8 and replaces everything. Call it after all four words
// are settled, and keep the branches in Process in step with this table.
HRESULT CRecordingMFXLib::SetBeamFormingMode() {
  BYTE mode = 0;
  if (NvEnableRead(&m_lEnableDSP[FXMicMFX_MICARRAY]) == kNvEnableOn) mode = 1;
  const bool nr = NvEnableRead(&m_lEnableDSP[FXMicMFX_NR]) == kNvEnableOn;
  if (NvEnableRead(&m_lEnableDSP[FXMicMFX_AEC]) == kNvEnableOn) {
    if (nr) mode |= 2;
  } else if (nr) {
    mode = 4;
  }
  if (NvEnableRead(&m_lEnableDSP[FXMicMFX_HDNR]) == kNvEnableOn) mode = 8;
  INVDSP* bf = m_pDSP[FXMicMFX_MICARRAY];
  if (bf == nullptr) return S_OK;
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::SetBeamFormingMode NVParamId_BeamForming_Mode: 0X%X", mode);
  return bf->SetParameter(NVParamId_BeamForming_Mode, 1, &mode);
}

// One module holds both the compressor and the noise gate, so its single enable word is the OR of
// the two keys: compressor 0 and gate 1 still switch it on. Both keys are read on each call
// because a change to one cannot settle the word without the other. A key that cannot be read
// counts as off for the word, but nothing is sent to the module for it.
HRESULT CRecordingMFXLib::LoadVocalDRC(IPropertyStore* store) {
  INVDSP* drc = m_pDSP[FXMicMFX_VOCALDRC];
  if (drc == nullptr) return S_OK;
  DWORD comp = 0, gate = 0;
  HRESULT hr = S_OK;
  if (ReadDword(store, PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, &comp, &hr)) {
    hr = SendValue(drc, NVParamId_VocalDRC_EnableCompressor, Send::U32, comp);
  } else {
    comp = 0;
  }
  if (ReadDword(store, PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, &gate, &hr)) {
    hr = SendValue(drc, NVParamId_VocalDRC_EnableNoiseGate, Send::U32, gate);
  } else {
    gate = 0;
  }
  InterlockedExchange(&m_lEnableDSP[FXMicMFX_VOCALDRC], (comp || gate) ? kNvEnableOn : kNvEnableOff);
  return hr;
}

// Both the microphone-array and the AI echo canceller can ask for the loopback during one
// ValidateFormat. The first request starts it; a later one only checks the reference size. The
// buffers grow but do not shrink here: going from 480 to 960 frames reallocates them, going back
// to 480 does not.
void CRecordingMFXLib::InitRenderLoopBack() {
  if (m_LoopBack.IsStarted()) {
    // A later lock may bring longer blocks: the reference follows the channel buffers.
    if (m_nRenderChannels > 0 && m_nRefCapacity < m_Buf.Frames()) PrepareReference(m_nRenderChannels, m_nRenderRate);
    return;
  }
  m_LoopBack.Start(this, &m_csChain, m_bLog);
}

void CRecordingMFXLib::ReleaseRenderLoopBack() { m_LoopBack.Release(&m_csChain); }

// Replaces the mono reference and the interleaved staging buffer as one step under the lock, so
// StoreReference and PlaceReference never meet a half-built pair. With 480 frames and 6 channels
// that is 480 and 2880 floats, both zeroed. On failure, with zero channels, or before the channel
// buffers are sized, the old reference is gone and the capacity stays 0.
bool CRecordingMFXLib::PrepareReference(UINT32 channels, UINT32 rate) {
  EnterCriticalSection(&m_csChain);
  FreeReference();
  bool ok = false;
  if (channels > 0 && m_Buf.Frames() > 0) {
    // The non-throwing form matters because the lock is held: an exception would leave the
    // function without reaching LeaveCriticalSection.
    m_pRefBuffer = new (std::nothrow) float[m_Buf.Frames()]();
    m_pRefStaging = new (std::nothrow) float[static_cast<size_t>(m_Buf.Frames()) * channels]();
    ok = m_pRefBuffer != nullptr && m_pRefStaging != nullptr;
    if (ok) {
      m_nRefCapacity = m_Buf.Frames();
      m_nRenderChannels = channels;
      m_nRenderRate = rate;
    } else {
      FreeReference();
    }
  }
  LeaveCriticalSection(&m_csChain);
  return ok;
}

// Keeps just the latest render packet, folded to mono; each call overwrites the one before. Two
// counts are recorded, the packet's own length and the frames actually held. A 1000-frame packet
// against a capacity of 480 records 1000 and 480, and PlaceReference rejects it because the two
// cannot both equal its block size.
void CRecordingMFXLib::StoreReference(const float* data, UINT32 frames, bool silent) {
  EnterCriticalSection(&m_csChain);
  m_ulRefPacketFrames = frames;
  // A packet longer than the reference is cut to fit; the stored count says how much is held.
  const UINT32 n = std::min(frames, m_nRefCapacity);
  m_ulRefFrames = n;
  // Cannot be zero when n is above zero: PrepareReference sets the capacity and the channel count
  // together and refuses zero channels. The division by ch further down relies on this, and so
  // does the size of the staging buffer.
  const UINT32 ch = m_nRenderChannels;
  if (n > 0) {
    const size_t samples = static_cast<size_t>(n) * ch;
    if (silent || data == nullptr) {
      std::memset(m_pRefStaging, 0, samples * sizeof(float));
      std::memset(m_pRefBuffer, 0, n * sizeof(float));
    } else {
      // Samples are bounded one by one before the fold, so a bad value in one channel is dealt
      // with before it can enter the mono sum.
      for (size_t i = 0; i < samples; ++i) m_pRefStaging[i] = NvBoundSample(data[i]);
      if (ch == 1) {
        std::memcpy(m_pRefBuffer, m_pRefStaging, n * sizeof(float));
      } else if (ch == 2 || ch == 4 || ch == 6 || ch == 8) {
        ConvertChannelsInterleaved(m_pRefStaging, m_pRefBuffer, ch, 1, n, false);
      } else {
        // Layouts the fold has no rule for: the plain average of all channels.
        const float w = 1.0f / static_cast<float>(ch);
        // A three-channel frame of 0.5, 0.25 and 0.0 gives 0.75 / 3 = 0.25.
        for (UINT32 i = 0; i < n; ++i) {
          const float* frame = m_pRefStaging + static_cast<size_t>(i) * ch;
          float sum = 0.0f;
          for (UINT32 c = 0; c < ch; ++c) sum += frame[c];
          m_pRefBuffer[i] = sum * w;
        }
      }
    }
  }
  LeaveCriticalSection(&m_csChain);
}

// Overwrites buffer channel ch with the far-end signal, so Process must choose a channel that
// carries no microphone signal the module still needs. Packets are neither joined nor stretched: a
// 441-frame packet against a 480-frame block yields silence. The reference is not used up, so a
// second call before the next packet copies the same audio again. The lock keeps StoreReference
// from rewriting the buffer during the copy.
void CRecordingMFXLib::PlaceReference(UINT32 ch, UINT32 frames) {
  float* dst = m_Buf.Data()[ch];
  EnterCriticalSection(&m_csChain);
  // Used only when the last packet had exactly this call's frames and all of them were stored.
  if (m_pRefBuffer != nullptr && m_ulRefPacketFrames == frames && m_ulRefFrames == frames) {
    std::memcpy(dst, m_pRefBuffer, frames * sizeof(float));
  } else {
    std::memset(dst, 0, frames * sizeof(float));
  }
  LeaveCriticalSection(&m_csChain);
}

HRESULT STDMETHODCALLTYPE CRecordingMFXLib::ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out,
                                                           UINT32 maxFrames, IUnknown* fxStore) {
  if (in == nullptr || out == nullptr) return E_INVALIDARG;
  // Cleared before any state changes, so that an early return, for too many channels or a failed
  // allocation, leaves Process answering S_FALSE instead of running on half-updated settings.
  m_bLocked = false;
  for (auto& r : m_bReady) r = false;
  m_nInChannels = in->nChannels;
  m_nOutChannels = out->nChannels;
  // The chain does not resample: the input rate serves both sides of every module, and the output
  // format's rate is used for the log line alone.
  m_ulSamplingRate = m_ulSamplingRateForProcess = in->nSamplesPerSec;
  m_nMaxFrames = maxFrames;
  if (!NvChainChannelsSupported(m_nInChannels, m_nOutChannels)) {
    // The bank holds eight channels: the APO's pass-through serves such a stream.
    if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat-- %u -> %u channels: bypassed", m_nInChannels, m_nOutChannels);
    return S_OK;
  }
  // A maximum of 0 still sizes the bank for one frame, although Process then refuses every block
  // because its length exceeds m_nMaxFrames. This has to come before any InitRenderLoopBack call,
  // since the reference is sized from m_Buf.Frames().
  if (FAILED(m_Buf.Grow(maxFrames > 0 ? maxFrames : 1, 0))) return E_OUTOFMEMORY;
  if (m_bLog) {
    NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat-- [0x%X %d %d %d] -> [0x%X %d %d %d] %d (%d) %d", in->wFormatTag,
          static_cast<int>(in->nSamplesPerSec), in->nChannels, in->wBitsPerSample, out->wFormatTag,
          static_cast<int>(out->nSamplesPerSec), out->nChannels, out->wBitsPerSample, static_cast<int>(maxFrames),
          static_cast<int>(m_Buf.Frames()), static_cast<int>(maxFrames));
  }

  CNvPropStore propStore(fxStore);
  IPropertyStore* store = propStore.Get();
  if (m_bLog && fxStore == nullptr) NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat[Error] -- pEffectsPropertiesUnk == NULL");
  if (m_bLog && fxStore != nullptr && store == nullptr) NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat[Error] -- pProp == NULL");

  // Modules that keep the channel count are given inFmt for both sides. The two array modules and
  // voice conversion are given inFmt and outFmt.
  const WAVEFORMATEX inFmt = NvMakeFloatFormat(m_nInChannels, m_ulSamplingRateForProcess);
  const WAVEFORMATEX outFmt = NvMakeFloatFormat(m_nOutChannels, m_ulSamplingRateForProcess);
  DWORD v = 0;
  // An unreadable key leaves the enable word as it was, so a setting from an earlier lock or
  // property change carries over.
  auto readEnable = [&](const PROPERTYKEY& key, UINT32 slot) {
    if (ReadDword(store, key, &v)) NvEnableStore(&m_lEnableDSP[slot], v);
  };

  if (m_pDSP[FXMicMFX_ENC]) {
    InitModule(FXMicMFX_ENC, inFmt, inFmt, 0, "FXMicMFX_ENC");
    readEnable(PKEY_CAPTURE_ENC_ENABLE, FXMicMFX_ENC);
  }

  if (INVDSP* ve = m_pDSP[FXMicMFX_VOCALEFFECT]) {
    // Initialised on the input channels like its neighbours, before its level arrives.
    InitModule(FXMicMFX_VOCALEFFECT, inFmt, inFmt, 0, "FXMicMFX_VOCALEFFECT");
    readEnable(PKEY_CAPTURE_VOCALEFFECT_ENABLE, FXMicMFX_VOCALEFFECT);
    ReadAndSend(ve, store, PKEY_CAPTURE_VOCALEFFECT_LEVEL, NVParamId_VoclaEffect_Level, Send::Byte);
  }

  if (INVDSP* sy = m_pDSP[FXMicMFX_SYLVETH]) {
    InitModule(FXMicMFX_SYLVETH, inFmt, inFmt, 0, "FXMicMFX_SYLVETH");
    readEnable(PKEY_CAPTURE_SYLVETH_ENABLE, FXMicMFX_SYLVETH);
    // The stored preset is sent whether or not the effect is on, so a later switch-on plays it.
    SendSylvethPreset(sy, store);
  }

  if (INVDSP* echo = m_pDSP[FXMicMFX_MICECHO]) {
    HRESULT hr = echo->Init(&inFmt, &inFmt, m_nMaxFrames, 0);
    m_bReady[FXMicMFX_MICECHO] = SUCCEEDED(hr);
    if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat-- m_pDSP[FXMicMFX_MICECHO]->Init() returns 0x%X", static_cast<unsigned>(hr));
    // The preset needs exactly S_OK, a stricter test than the readiness flag above, which accepts
    // any success code. That is why this module does not go through InitModule, which keeps the
    // result to itself.
    if (hr == S_OK) {
      const BYTE preset[2] = {2, 27};
      echo->SetParameter(NVParamId_Reverb_Preset, sizeof(preset), preset);
    }
    readEnable(PKEY_CAPTURE_MICECHO_ENABLE, FXMicMFX_MICECHO);
    ReadAndSend(echo, store, PKEY_CAPTURE_MICECHO_LEVEL, NVParamId_Reverb_Level, Send::U32);
  }

  if (INVDSP* bf = m_pDSP[FXMicMFX_MICARRAY]) {
    // These words are loaded before the module's Init because echo cancellation is also an Init
    // option, and because SetBeamFormingMode needs all four settled to compute the mode.
    readEnable(PKEY_CAPTURE_HDNR_ENABLE, FXMicMFX_HDNR);
    readEnable(PKEY_CAPTURE_NR_ENABLE, FXMicMFX_NR);
    readEnable(PKEY_CAPTURE_MICARRAY_ENABLE, FXMicMFX_MICARRAY);
    DWORD aec = 0;
    if (ReadDword(store, PKEY_CAPTURE_AEC_ENABLE, &aec)) {
      NvEnableStore(&m_lEnableDSP[FXMicMFX_AEC], aec);
    } else {
      aec = 0;
    }
    InitModule(FXMicMFX_MICARRAY, inFmt, outFmt, aec, "FXMicMFX_MICARRAY");
    SetBeamFormingMode();
    for (UINT32 i = 0; i < 3; ++i) {
      ReadAndSend(bf, store, *kMicArrayParams[i].key, kMicArrayParams[i].id, kMicArrayParams[i].how);
    }
    if (ReadDword(store, PKEY_CAPTURE_AEC_DUMP_ENABLE, &v)) {
      m_bDumpMode = static_cast<BYTE>(v & 0xFF);
      if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat-- m_bDumpMode = %d", m_bDumpMode.load());
    }
    SendNRLevel(bf, store);
    for (UINT32 i = 3; i < 5; ++i) {
      ReadAndSend(bf, store, *kMicArrayParams[i].key, kMicArrayParams[i].id, kMicArrayParams[i].how);
    }
    // The loopback is started for echo cancellation, the one use of the reference; the other
    // microphone-array modes do without it.
    if (NvEnableRead(&m_lEnableDSP[FXMicMFX_AEC]) != kNvEnableOff) InitRenderLoopBack();
  }

  if (INVDSP* drc = m_pDSP[FXMicMFX_VOCALDRC]) {
    InitModule(FXMicMFX_VOCALDRC, inFmt, inFmt, 0, "FXMicMFX_VOCALDRC");
    LoadVocalDRC(store);
    for (const auto& p : kVocalDRCParams) ReadAndSend(drc, store, *p.key, p.id, p.how);
  }

  if (INVDSP* ai = m_pDSP[FXMicMFX_AI_MICARRAY]) {
    InitModule(FXMicMFX_AI_MICARRAY, inFmt, outFmt, 0, "FXMicMFX_AI_MICARRAY");
    readEnable(PKEY_CAPTURE_AI_NR_ENABLE, FXMicMFX_AI_NR);
    readEnable(PKEY_CAPTURE_AI_MICARRAY_ENABLE, FXMicMFX_AI_MICARRAY);
    readEnable(PKEY_CAPTURE_AI_AEC_ENABLE, FXMicMFX_AI_AEC);
    const bool aiArray = NvEnableRead(&m_lEnableDSP[FXMicMFX_AI_MICARRAY]) != kNvEnableOff;
    // Noise reduction wins and gives 4, whatever the other two words hold. Otherwise echo
    // cancellation gives 3 with the array and 2 without it, and the array alone gives 1. Mode 0 is
    // sent too when all three are off, so a mode from an earlier lock does not linger.
    BYTE mode = 0;
    if (NvEnableRead(&m_lEnableDSP[FXMicMFX_AI_NR]) != kNvEnableOff) {
      mode = 4;
    } else if (NvEnableRead(&m_lEnableDSP[FXMicMFX_AI_AEC]) != kNvEnableOff) {
      mode = aiArray ? 3 : 2;
    } else if (aiArray) {
      mode = 1;
    }
    ai->SetParameter(NVParamId_AI_Mode, 1, &mode);
    for (const auto& p : kAIParams) {
      // This extra read serves the log line alone; ReadAndSend reads the key again for the module.
      if (NvKeyEqual(*p.key, PKEY_CAPTURE_AI_AEC_DELAY) && m_bLog && ReadDword(store, *p.key, &v)) {
        NvLog(__LINE__, "CRecordingMFXLib::ValidateFormat Set Recording AI AEC Delay time: %lu", static_cast<unsigned long>(v));
      }
      ReadAndSend(ai, store, *p.key, p.id, p.how);
    }
    if (NvEnableRead(&m_lEnableDSP[FXMicMFX_AI_AEC]) != kNvEnableOff) InitRenderLoopBack();
  }

  if (INVDSP* rvc = m_pDSP[FXMicMFX_AI_RVC]) {
    InitModule(FXMicMFX_AI_RVC, inFmt, outFmt, 0, "FXMicMFX_AI_RVC");
    if (ReadDword(store, PKEY_CAPTURE_AI_SYLVETH_ENABLE, &v)) {
      SendValue(rvc, NVParamId_AI_Sylveth_Enable, Send::U32, v);
      NvEnableStore(&m_lEnableDSP[FXMicMFX_AI_RVC], v);
    }
    ReadAndSend(rvc, store, PKEY_CAPTURE_AI_SYLVETH_INFMODE, NVParamId_AI_Sylveth_InfMode, Send::U32);
    ReadAndSend(rvc, store, PKEY_CAPTURE_AI_SYLVETH_DEBUGMODE, NVParamId_AI_Sylveth_DebugMode, Send::U32);
    ReadAndSend(rvc, store, PKEY_CAPTURE_AI_SYLVETH_TARGET_INDEX, NVParamId_AI_Sylveth_TargetIndex, Send::U32);
    ReadAndSend(rvc, store, PKEY_CAPTURE_AI_SYLVETH_PITCH, NVParamId_AI_Sylveth_Pitch, Send::U32);
  }

  // Set last, after every module has its format and settings, because Process checks this flag
  // before it touches a buffer or a module.
  m_bLocked = true;
  // Missing keys and refused settings leave module defaults in place; they never fail the lock.
  return S_OK;
}

// Splits the interleaved input into channel buffers, lets each enabled module rework them in turn,
// and interleaves the result. As the modules share the same buffers, the order of the calls is the
// order of the effects: the voice effects hear the signal after noise and echo processing. With
// every module off the samples still pass through the buffers and the answer is S_OK, not S_FALSE.
HRESULT STDMETHODCALLTYPE CRecordingMFXLib::Process(const float* in, float* out, UINT32 frames) {
  // A block longer than the locked maximum would overrun the channel buffers and is refused here,
  // before anything is written to out.
  if (!m_bLocked || frames == 0 || frames > m_nMaxFrames || in == nullptr || out == nullptr) return S_FALSE;
  const UINT32 t = NvChainTimeMs();
  float** const buf = m_Buf.Data();
  NvDeinterleave(in, m_nInChannels, frames, m_Buf.Data(), 0.0f);
  // Spare channels a module may read (the reference slots 1 and 2, the output side) start silent.
  const UINT32 spareEnd = std::min(kMaxChannels, std::max(m_nOutChannels, 3u));
  // With mono in and out, channels 1 and 2 are cleared; with 2 in and 6 out, channels 2 to 5. With
  // eight input channels the loop does not run. Without this, samples of an earlier block could
  // reach a module or the output.
  for (UINT32 c = m_nInChannels; c < spareEnd; ++c) std::memset(buf[c], 0, frames * sizeof(float));

  // Each call loads the word afresh, so a switch made by PropertyValueChanged can take effect
  // between two tests in the same block.
  auto on = [this](UINT32 slot) { return NvEnableRead(&m_lEnableDSP[slot]) == kNvEnableOn; };
  // A slot that is empty, or whose Init failed at this lock, is skipped even when its word is on.
  // All modules in a block get the same time stamp t.
  auto run = [&](UINT32 slot) {
    if (m_pDSP[slot] && m_bReady[slot]) m_pDSP[slot]->Process(buf, buf, frames, t, nullptr);
  };

  if (on(FXMicMFX_ENC)) run(FXMicMFX_ENC);
  if (on(FXMicMFX_VOCALDRC)) run(FXMicMFX_VOCALDRC);

  // The microphone-array module runs at most once, in the row of the mode SetBeamFormingMode sent.
  bool refInRight = false;
  if (m_pDSP[FXMicMFX_MICARRAY]) {
    if (on(FXMicMFX_HDNR)) {
      run(FXMicMFX_MICARRAY);
    } else if (on(FXMicMFX_AEC) && on(FXMicMFX_NR)) {
      // With the array on, channels 0 and 1 carry microphones and the reference goes to channel 2.
      // Otherwise it goes to channel 1, over whatever was there. The two cases match modes 3 and 2
      // of SetBeamFormingMode.
      const UINT32 refCh = on(FXMicMFX_MICARRAY) ? 2 : 1;
      PlaceReference(refCh, frames);
      // In this dump mode the module is left out so that the unprocessed microphone signal and the
      // reference can be captured together. When the reference sits in channel 1, the flag stops
      // the mono-to-stereo copy below from overwriting it.
      if (m_bDumpMode == 1) {
        refInRight = refCh == 1;  // near end left, far end right
      } else {
        run(FXMicMFX_MICARRAY);
      }
    } else if (on(FXMicMFX_NR)) {
      run(FXMicMFX_MICARRAY);
    }
  }

  if (m_pDSP[FXMicMFX_AI_MICARRAY]) {
    if (on(FXMicMFX_AI_AEC)) {
      // The same placement rule as for the microphone-array module: channel 2 beside an active
      // array, channel 1 otherwise.
      PlaceReference(NvEnableRead(&m_lEnableDSP[FXMicMFX_AI_MICARRAY]) != kNvEnableOff ? 2 : 1, frames);
      run(FXMicMFX_AI_MICARRAY);
    } else if (on(FXMicMFX_AI_NR)) {
      run(FXMicMFX_AI_MICARRAY);
    }
  }

  if (on(FXMicMFX_AI_RVC)) run(FXMicMFX_AI_RVC);
  if (on(FXMicMFX_VOCALEFFECT)) run(FXMicMFX_VOCALEFFECT);
  if (on(FXMicMFX_SYLVETH)) run(FXMicMFX_SYLVETH);
  if (on(FXMicMFX_MICECHO)) run(FXMicMFX_MICECHO);

  // A mono microphone on a stereo output is copied to the right channel after all modules have
  // run, so both sides carry the finished signal. Other layouts get no copy: from 1 to 6 channels,
  // the spare ones stay silent unless a module wrote to them.
  if (m_nInChannels == 1 && m_nOutChannels == 2 && !refInRight) {
    std::memcpy(buf[1], buf[0], frames * sizeof(float));
  }
  NvInterleaveFinite(m_Buf.Data(), m_nOutChannels, frames, out);
  // The modules work in place and leave a block they refuse as it was: the buffers are the output.
  return S_OK;
}

// Applies one changed key without a new lock: the family picks the module, then the pid picks the
// setting. Unknown keys, and keys whose module does not exist, change nothing. Switches act on the
// enable words, so Process picks them up by itself, while parameters go straight to the module.
HRESULT STDMETHODCALLTYPE CRecordingMFXLib::PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) {
  if (fxStore == nullptr || key == nullptr) return S_OK;
  CNvPropStore propStore(fxStore);
  IPropertyStore* store = propStore.Get();
  HRESULT hr = store ? S_OK : E_POINTER;
  const GUID& fam = key->fmtid;
  const DWORD pid = key->pid;
  DWORD v = 0;

  // Switches one word by the value of its key when readable; true when it was read.
  auto switchKey = [&](const PROPERTYKEY& k, UINT32 slot) {
    // When the key cannot be read the word keeps its state, and the false result lets callers skip
    // the steps that depend on the new value.
    if (!ReadDword(store, k, &v, &hr)) return false;
    NvEnableExchange(&m_lEnableDSP[slot], v);
    return true;
  };
  auto turnOff = [&](UINT32 slot) { NvEnableExchange(&m_lEnableDSP[slot], 0); };

  if (IsEqualGUID(fam, nv_capture_keys::kFamilyHeadset)) {
    if (m_pDSP[FXMicMFX_ENC] && pid == PKEY_CAPTURE_ENC_ENABLE.pid) switchKey(*key, FXMicMFX_ENC);
  } else if (IsEqualGUID(fam, nv_capture_keys::kFamilyMicArray)) {
    if (INVDSP* bf = m_pDSP[FXMicMFX_MICARRAY]) {
      if (const KeyParam* p = FindParam(kMicArrayParams, std::size(kMicArrayParams), *key)) {
        hr = ReadAndSend(bf, store, *p->key, p->id, p->how);
      } else if (pid == PKEY_CAPTURE_NR_LEVEL.pid) {
        hr = SendNRLevel(bf, store);
      } else if (pid == PKEY_CAPTURE_AEC_DUMP_ENABLE.pid) {
        if (ReadDword(store, *key, &v, &hr)) {
          m_bDumpMode = static_cast<BYTE>(v & 0xFF);
          if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::PropertyValueChanged[PKEY_CAPTURE_AEC_DUMP_ENABLE] m_bDumpMode:%d", m_bDumpMode.load());
        }
      } else if (pid == PKEY_CAPTURE_HDNR_ENABLE.pid || pid == PKEY_CAPTURE_NR_ENABLE.pid ||
                 pid == PKEY_CAPTURE_MICARRAY_ENABLE.pid || pid == PKEY_CAPTURE_AEC_ENABLE.pid) {
        // The four words form three groups: the array alone, noise reduction with or
        // without echo cancellation, or high-definition noise reduction alone.
        struct Rule {
          DWORD pid;
          UINT32 slot;
          UINT32 others[3];
          const PROPERTYKEY* otherKeys[3];
        };
        // The slots and keys in a row run in parallel. Rows with two rivals end in a null key,
        // which stops the loop below before FXMicMFX_NUM could be used as an index. Noise
        // reduction and echo cancellation do not list each other, which is what lets them be on
        // together.
        static const Rule kRules[] = {
            {PKEY_CAPTURE_HDNR_ENABLE.pid, FXMicMFX_HDNR, {FXMicMFX_MICARRAY, FXMicMFX_AEC, FXMicMFX_NR},
             {&PKEY_CAPTURE_MICARRAY_ENABLE, &PKEY_CAPTURE_AEC_ENABLE, &PKEY_CAPTURE_NR_ENABLE}},
            {PKEY_CAPTURE_NR_ENABLE.pid, FXMicMFX_NR, {FXMicMFX_MICARRAY, FXMicMFX_HDNR, FXMicMFX_NUM},
             {&PKEY_CAPTURE_MICARRAY_ENABLE, &PKEY_CAPTURE_HDNR_ENABLE, nullptr}},
            {PKEY_CAPTURE_MICARRAY_ENABLE.pid, FXMicMFX_MICARRAY, {FXMicMFX_NR, FXMicMFX_AEC, FXMicMFX_HDNR},
             {&PKEY_CAPTURE_NR_ENABLE, &PKEY_CAPTURE_AEC_ENABLE, &PKEY_CAPTURE_HDNR_ENABLE}},
            {PKEY_CAPTURE_AEC_ENABLE.pid, FXMicMFX_AEC, {FXMicMFX_MICARRAY, FXMicMFX_HDNR, FXMicMFX_NUM},
             {&PKEY_CAPTURE_MICARRAY_ENABLE, &PKEY_CAPTURE_HDNR_ENABLE, nullptr}},
        };
        for (const Rule& r : kRules) {
          if (r.pid != pid) continue;
          switchKey(*key, r.slot);
          const bool nowOn = NvEnableRead(&m_lEnableDSP[r.slot]) == kNvEnableOn;
          for (UINT32 i = 0; i < 3 && r.otherKeys[i] != nullptr; ++i) {
            // Switching on clears the rivals' words but not their stored keys, so switching off
            // can read those keys again and bring the rivals back. If noise reduction is stored as
            // 1, turning high-definition noise reduction on clears its word, and turning that off
            // sets the word again.
            if (nowOn) {
              turnOff(r.others[i]);
            } else {
              switchKey(*r.otherKeys[i], r.others[i]);
            }
          }
        }
        // Sent once, after the loop has settled all four words; sending it earlier would give the
        // module a mode built from a mix of old and new switches.
        hr = SetBeamFormingMode();
      }
    }
  } else if (IsEqualGUID(fam, nv_capture_keys::kFamilyVocalDRC)) {
    if (INVDSP* drc = m_pDSP[FXMicMFX_VOCALDRC]) {
      if (pid == PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR.pid || pid == PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE.pid) {
        hr = LoadVocalDRC(store);
      } else if (const KeyParam* p = FindParam(kVocalDRCParams, std::size(kVocalDRCParams), *key)) {
        hr = ReadAndSend(drc, store, *p->key, p->id, p->how);
      }
    }
  } else if (IsEqualGUID(fam, nv_capture_keys::kFamilyAICapture)) {
    if (INVDSP* ai = m_pDSP[FXMicMFX_AI_MICARRAY]) {
      struct AIRule {
        DWORD pid;
        UINT32 slot;
        BYTE mode;
        UINT32 others[2];
      };
      // Each row carries the mode for its switch being on alone, since the code below clears the
      // other two words. Switching off changes just the word, which is enough for Process to stop
      // taking that branch.
      static const AIRule kAIRules[] = {
          {PKEY_CAPTURE_AI_NR_ENABLE.pid, FXMicMFX_AI_NR, 4, {FXMicMFX_AI_AEC, FXMicMFX_AI_MICARRAY}},
          {PKEY_CAPTURE_AI_MICARRAY_ENABLE.pid, FXMicMFX_AI_MICARRAY, 1, {FXMicMFX_AI_NR, FXMicMFX_AI_AEC}},
          {PKEY_CAPTURE_AI_AEC_ENABLE.pid, FXMicMFX_AI_AEC, 2, {FXMicMFX_AI_NR, FXMicMFX_AI_MICARRAY}},
      };
      for (const AIRule& r : kAIRules) {
        if (r.pid != pid || !switchKey(*key, r.slot)) continue;
        if (NvEnableRead(&m_lEnableDSP[r.slot]) == kNvEnableOn) {
          BYTE mode = r.mode;
          hr = ai->SetParameter(NVParamId_AI_Mode, 1, &mode);
          InterlockedExchange(&m_lEnableDSP[r.others[0]], kNvEnableOff);
          InterlockedExchange(&m_lEnableDSP[r.others[1]], kNvEnableOff);
        }
      }
      // Of the kAIParams entries, the noise-reduction level is the one forwarded while streaming;
      // the others are read in ValidateFormat and so take effect at the next lock.
      if (pid == PKEY_CAPTURE_AI_NR_LEVEL.pid) hr = ReadAndSend(ai, store, *key, NVParamId_AI_NRLevel, Send::U32);
    }
  } else if (IsEqualGUID(fam, nv_capture_keys::kFamilyVoiceConversion)) {
    if (INVDSP* rvc = m_pDSP[FXMicMFX_AI_RVC]) {
      if (pid == PKEY_CAPTURE_AI_SYLVETH_ENABLE.pid) {
        if (ReadDword(store, *key, &v, &hr)) {
          // The module is told first and the word changes after, so Process does not start calling
          // the module for this switch before the module has received it.
          hr = SendValue(rvc, NVParamId_AI_Sylveth_Enable, Send::U32, v);
          NvEnableExchange(&m_lEnableDSP[FXMicMFX_AI_RVC], v);
        }
      } else {
        struct { DWORD pid; BYTE id; const char* name; } static const kRVC[] = {
            {PKEY_CAPTURE_AI_SYLVETH_TARGET_INDEX.pid, NVParamId_AI_Sylveth_TargetIndex, "PKEY_CAPTURE_AI_SYLVETH_TARGET_INDEX"},
            {PKEY_CAPTURE_AI_SYLVETH_PITCH.pid, NVParamId_AI_Sylveth_Pitch, "PKEY_CAPTURE_AI_SYLVETH_PITCH"},
            {PKEY_CAPTURE_AI_SYLVETH_DEBUGMODE.pid, NVParamId_AI_Sylveth_DebugMode, "PKEY_CAPTURE_AI_SYLVETH_DEBUGMODE"},
        };
        // Read here instead of through ReadAndSend because the value also goes into the log line.
        for (const auto& r : kRVC) {
          if (r.pid != pid || !ReadDword(store, *key, &v, &hr)) continue;
          if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::PropertyValueChanged[%s]===> ulTemp: %lu", r.name, static_cast<unsigned long>(v));
          hr = SendValue(rvc, r.id, Send::U32, v);
        }
      }
    }
  } else if (IsEqualGUID(fam, nv_capture_keys::kFamilyMicEcho)) {
    // Two modules share this key family, so both blocks are tested in turn, and each reacts to its
    // own pids alone.
    if (INVDSP* sy = m_pDSP[FXMicMFX_SYLVETH]) {
      if (pid == PKEY_CAPTURE_SYLVETH_ENABLE.pid) {
        // Switching on plays the stored preset, not the module's default.
        if (switchKey(*key, FXMicMFX_SYLVETH) && NvEnableRead(&m_lEnableDSP[FXMicMFX_SYLVETH]) == kNvEnableOn) {
          hr = SendSylvethPreset(sy, store);
        }
      } else if (pid == PKEY_CAPTURE_SYLVETH_PRESET.pid) {
        hr = SendSylvethPreset(sy, store);
      }
    }
    if (INVDSP* echo = m_pDSP[FXMicMFX_MICECHO]) {
      if (pid == PKEY_CAPTURE_MICECHO_ENABLE.pid) {
        // The stored level is sent again on switching on, so the echo starts at the stored
        // strength if that key can be read.
        if (switchKey(*key, FXMicMFX_MICECHO) && NvEnableRead(&m_lEnableDSP[FXMicMFX_MICECHO]) == kNvEnableOn) {
          hr = ReadAndSend(echo, store, PKEY_CAPTURE_MICECHO_LEVEL, NVParamId_Reverb_Level, Send::U32);
        }
      } else if (pid == PKEY_CAPTURE_MICECHO_LEVEL.pid) {
        hr = ReadAndSend(echo, store, *key, NVParamId_Reverb_Level, Send::U32);
      }
    }
  } else if (IsEqualGUID(fam, nv_capture_keys::kFamilyVocalEffect)) {
    if (INVDSP* ve = m_pDSP[FXMicMFX_VOCALEFFECT]) {
      if (pid == PKEY_CAPTURE_VOCALEFFECT_ENABLE.pid) {
        switchKey(*key, FXMicMFX_VOCALEFFECT);
      } else if (pid == PKEY_CAPTURE_VOCALEFFECT_LEVEL.pid) {
        hr = ReadAndSend(ve, store, *key, NVParamId_VoclaEffect_Level, Send::Byte);
      }
    }
  }

  return hr;
}

HRESULT STDMETHODCALLTYPE CRecordingMFXLib::GetEffectList(GUID** effects, UINT* count, HANDLE) {
  // The lines are written outside the lock: Process takes it for the reference,
  // and a debug-line write can block for as long as a listener keeps it.
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::GetEffectList[IN]");
  EnterCriticalSection(&m_csChain);
  // The result is kept in a local so that it can be logged after the lock is released.
  const HRESULT hr = EmptyEffectList(effects, count);
  LeaveCriticalSection(&m_csChain);
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::GetEffectList[OUT] ===> return hr: 0x%X", static_cast<unsigned>(hr));
  return hr;
}

HRESULT STDMETHODCALLTYPE CRecordingMFXLib::OnSessionDisconnected(AudioSessionDisconnectReason reason) {
  if (m_bLog) {
    NvLog(__LINE__, "CRecordingMFXLib::OnSessionDisconnected Session Disconnected with reason 0x%X.",
          static_cast<unsigned>(reason));
  }
  return S_OK;
}
