/*
 * Carries microphone blocks through the selected echo canceller, noise reducer or two-microphone
 * array and writes one mono result to the output channels. Init fixes the rate path and the work
 * buffers, SetMode builds the algorithm objects a mode needs, and Process copies the input, bounds
 * it, converts the rate where needed and hands the block to RunMode. Stream set-up and objects
 * have separate lifetimes: a new Init replaces buffers and resampling plan but keeps mode, levels
 * and objects. Parameters and audio meet under m_cs, so a block runs with one consistent mode from
 * start to end.
 */
#include "modules/BeamFormingLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "diagnostics/Diagnostics.h"
#include "foundation/VectorHelpers.h"
#include "modules/ModuleUtil.h"
#include "modules/NVParamId.h"

// The arguments are evaluated only while m_bLog is set. Init reads that switch, so calls made
// before the first Init log nothing.
#define BF_LOG(...)                           \
  do {                                        \
    if (m_bLog) NvLog(__LINE__, __VA_ARGS__); \
  } while (0)

namespace {

// Accepts null, so callers can test a slot whose object was not built yet or could not be built.
template <class T>
bool Usable(const T* a) {
  return a != nullptr && a->m_bValid;
}

// memmove tolerates overlapping ranges, and the pointer test skips the copy when source and
// destination are the same buffer.
void CopySamples(float* dst, const float* src, UINT32 n) {
  if (dst != src) std::memmove(dst, src, sizeof(float) * n);
}

// Mean of the two microphones into the first.
void AverageInto(float* a, const float* b, INT32 n) { VecWeightedSum(a, b, 0.5f, 0.5f, a, n); }

// Copies the bytes because a caller's void pointer need not be aligned for a float.
float ReadF32(const void* value) {
  float v;
  std::memcpy(&v, value, sizeof(v));
  return v;
}

}  // namespace

CBeamFormingLib::~CBeamFormingLib() {
  FreeBuffers();
  delete m_pAec;
  delete m_pMonoNR;
  delete m_pMonoNR48k;
  delete m_pFFMicArr;
  delete m_pAecLFFMA;
  delete m_pAecRFFMA;
}

// Nulls the slots as well as deleting them: Process takes a null m_fBuffer_In[0] as the sign for
// pass-through, and a second call must find nothing left to delete.
void CBeamFormingLib::FreeBuffers() {
  for (UINT32 b = 0; b < kBuffers; ++b) {
    delete[] m_fBuffer_In[b];
    delete[] m_fBuffer_SRC[b];
    delete[] m_fBuffer_Out[b];
    m_fBuffer_In[b] = m_fBuffer_SRC[b] = m_fBuffer_Out[b] = nullptr;
  }
  m_nBufferFrames = 0;
}

// Formats are checked before the lock is taken, so a refused format leaves the running set-up
// untouched. Past that point the old set-up is gone, and a failure leaves the module uninitialised
// until an Init succeeds.
HRESULT CBeamFormingLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  m_bLog = NvReadSwitch(L"OutputDebugString_BeamFormingLib");
  BF_LOG("CBeamFormingLib::Init[IN]");
  const HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, false);
  if (FAILED(hr)) return hr;
  const UINT32 rate = in->nSamplesPerSec;
  if (rate != 14700 && rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000 && rate != 96000 &&
      rate != 192000)
    return E_INVALIDARG;

  CNVDSPLock lock(&m_cs);
  // Nothing of the previous format stays live while the new one is prepared.
  m_bInitialized = false;
  FreeBuffers();
  m_nInChannels = static_cast<BYTE>(in->nChannels & 0xFF);
  m_nOutChannels = static_cast<BYTE>(out->nChannels & 0xFF);
  m_nFs = rate;
  m_nMaxFrames = maxFrames;
  // At 14700 Hz no buffers are allocated. Those of an earlier format were freed above, which lets
  // Process recognise this rate by the missing buffer.
  if (rate != 14700) {
    UINT32 frames = maxFrames;
    if (rate != 16000) {
      // 44100 Hz goes to 14700 Hz and the other rates to 16000 Hz, which keeps the ratio whole:
      // 44100 / 14700 = 3, 48000 / 16000 = 3, 192000 / 16000 = 12. Three channels are planned
      // because mode 3 converts two microphones and a reference.
      m_Bridge.Plan(m_Src, rate, rate == 44100 ? 14700u : 16000u, maxFrames, 3);
      if (!m_Bridge.Active()) return E_OUTOFMEMORY;
      // The buffers must hold a whole block at the stream rate as well as what the bridge needs,
      // since mode 8 uses them without the bridge.
      frames = std::max(frames, m_Bridge.BufferFrames());
    } else {
      m_Bridge.Plan(m_Src, rate, rate, maxFrames, 3);
    }
    for (UINT32 b = 0; b < kBuffers; ++b) {
      m_fBuffer_In[b] = new (std::nothrow) float[frames]();
      m_fBuffer_SRC[b] = new (std::nothrow) float[frames]();
      m_fBuffer_Out[b] = new (std::nothrow) float[frames]();
      // One failed allocation releases the whole set, so buffers exist either completely or not at
      // all.
      if (!m_fBuffer_In[b] || !m_fBuffer_SRC[b] || !m_fBuffer_Out[b]) {
        FreeBuffers();
        return E_OUTOFMEMORY;
      }
    }
    m_nBufferFrames = frames;
  }
  // An option of 0 keeps the delay from before.
  if (option != 0) m_fAcousticDelay = static_cast<float>(option);
  m_bInitialized = true;
  BF_LOG("CBeamFormingLib::Init[OUT]");
  return S_OK;
}

// A constructor cannot return an error, so the object reports failure through m_bValid. Dropping
// an invalid one here leaves the slot empty, and a later SetMode tries again.
CAecApp* CBeamFormingLib::NewAec(UINT32 fs) {
  CAecApp* a = new (std::nothrow) CAecApp(fs, 16.0f, 32.0f, 16.0f, 1.0f);
  if (a && !a->m_bValid) {
    delete a;
    a = nullptr;
  }
  return a;
}

CFdFFMicArrApp* CBeamFormingLib::NewArray() {
  CFdFFMicArrApp* a = new (std::nothrow) CFdFFMicArrApp(16000, 32.0f, 16.0f, 1.0f);
  if (a && !a->m_bValid) {
    delete a;
    a = nullptr;
  }
  return a;
}

// Does nothing without an array. Width and distance stay stored, so a width sent before mode 1 or
// 3 takes effect when SetMode installs the array and calls this.
void CBeamFormingLib::SteerArray() {
  if (Usable(m_pFFMicArr)) m_pFFMicArr->SetBeam(m_fBeamAngle, m_fBeamWidth, m_fMicDistance);
}

// Takes ownership of fresh. The slot is tested again here because it may have been filled between
// the construction outside the lock and this call; the object already there wins and keeps its
// adapted state. A null fresh is fine in both branches.
template <class T>
void CBeamFormingLib::Install(T** slot, T* fresh) {
  if (*slot == nullptr) {
    *slot = fresh;
  } else {
    delete fresh;
  }
}

// Mode 3 counts as ready only with all three objects, so it never runs with just one microphone
// cancelled.
bool CBeamFormingLib::ModeReady(UINT32 mode) const {
  switch (mode) {
    case APP_AEC: return Usable(m_pAec);
    case APP_MONOSE: return Usable(m_pMonoNR);
    case APP_NR48K: return Usable(m_pMonoNR48k);
    case APP_FFMA: return Usable(m_pFFMicArr);
    case APP_AEC_FFMA: return Usable(m_pFFMicArr) && Usable(m_pAecLFFMA) && Usable(m_pAecRFFMA);
    default: return false;
  }
}

// Each case builds what is missing first, then takes the lock to switch the mode and configure the
// objects in one step. A failed construction still returns S_OK: the mode is selected, its slot
// stays empty and RunMode passes the first microphone.
HRESULT CBeamFormingLib::SetMode(BYTE v) {
  {
    CNVDSPLock lock(&m_cs);
    // The same mode again is a no-op only when it is really running.
    if (v == m_CurrentMode && ModeReady(v)) return E_INVALIDARG;
  }
  // Objects are built outside the lock: the real-time thread never waits for a construction.
  auto build = [](CAecApp* existing, UINT32 fs) { return existing ? nullptr : NewAec(fs); };
  switch (v) {
    case APP_FFMA: {
      BF_LOG("CBeamFormingLib::SetParameter Set to APP_FFMA");
      CFdFFMicArrApp* fresh = m_pFFMicArr ? nullptr : NewArray();
      CNVDSPLock lock(&m_cs);
      m_CurrentMode = v;
      Install(&m_pFFMicArr, fresh);
      SteerArray();
      // Selecting the mode puts the array back to 15, whatever level was sent to it earlier.
      if (Usable(m_pFFMicArr)) m_pFFMicArr->SetNrLevel(15.0f);
      break;
    }
    case APP_AEC: {
      BF_LOG("CBeamFormingLib::SetParameter m_CurrentMode is AEC");
      CAecApp* fresh = build(m_pAec, 16000);
      CNVDSPLock lock(&m_cs);
      m_CurrentMode = v;
      Install(&m_pAec, fresh);
      if (Usable(m_pAec)) {
        // An existing canceller is reused, so the state left from its last use is cleared before
        // the stored level and delay are applied.
        m_pAec->Reset();
        m_pAec->SetNrLevel(m_fAecLevel);
        m_pAec->SetMaxRefDelay(1024);
        m_pAec->SetRefDelay(static_cast<INT32>(m_nRefDelay));
        m_pAec->m_bResidual = 1;
        m_pAec->m_bGate = 1;
        // The threshold is a hundredth of the object's noise floor at this moment; a floor of 100
        // would give 1.
        m_pAec->m_fGateThr = 0.01f * m_pAec->m_fNoiseFloor;
      }
      break;
    }
    case APP_AEC_FFMA: {
      BF_LOG("CBeamFormingLib::SetParameter Set to APP_AEC_FFMA with acoustic delay %f ms", m_fAcousticDelay);
      CAecApp* freshL = build(m_pAecLFFMA, 16000);
      CAecApp* freshR = build(m_pAecRFFMA, 16000);
      CFdFFMicArrApp* freshArray = m_pFFMicArr ? nullptr : NewArray();
      CNVDSPLock lock(&m_cs);
      m_CurrentMode = v;
      Install(&m_pAecLFFMA, freshL);
      Install(&m_pAecRFFMA, freshR);
      // Only newly built cancellers get the starting level, while the array below is set at each
      // switch to this mode.
      if (freshL && Usable(m_pAecLFFMA)) m_pAecLFFMA->SetNrLevel(15.0f);
      if (freshR && Usable(m_pAecRFFMA)) m_pAecRFFMA->SetNrLevel(15.0f);
      Install(&m_pFFMicArr, freshArray);
      SteerArray();
      if (Usable(m_pFFMicArr)) m_pFFMicArr->SetNrLevel(15.0f);
      break;
    }
    case APP_MONOSE:
    case APP_NR48K: {
      BF_LOG(v == APP_MONOSE ? "CBeamFormingLib::SetParameter m_CurrentMode is NR"
                             : "CBeamFormingLib::SetParameter m_CurrentMode is 48k NR");
      CAecApp** slot = v == APP_MONOSE ? &m_pMonoNR : &m_pMonoNR48k;
      CAecApp* fresh = build(*slot, v == APP_MONOSE ? 16000 : 32000);
      CNVDSPLock lock(&m_cs);
      m_CurrentMode = v;
      Install(slot, fresh);
      if (Usable(*slot)) {
        (*slot)->Reset();
        (*slot)->SetPostFilterMode(1);
        (*slot)->SetNrLevel(m_fNrLevel);
      }
      break;
    }
    // Other values, such as 0 or 5, select mode 4 without building anything. If no earlier mode 4
    // left a reducer, the first microphone passes; a later explicit 4 is then not refused as a
    // repeat, because ModeReady is false, and builds it.
    default: {
      BF_LOG("CBeamFormingLib::SetParameter Default mode is set to APP_MONOSE");
      CNVDSPLock lock(&m_cs);
      m_CurrentMode = APP_MONOSE;
      break;
    }
  }
  return S_OK;
}

HRESULT CBeamFormingLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  HRESULT hr = S_OK;
  switch (id) {
    case NVParamId_BeamForming_Mode:
      if (size != 1) return E_INVALIDARG;
      hr = SetMode(*static_cast<const BYTE*>(value));
      break;
    case NVParamId_BeamForming_BeamWidth:
    case NVParamId_BeamForming_MicDistance:
    case NVParamId_BeamForming_ArrayLevel: {
      if (size != 4) return E_INVALIDARG;
      const float v = ReadF32(value);
      CNVDSPLock lock(&m_cs);
      // The array level is not stored: without an array it is dropped, still with S_OK.
      if (id == NVParamId_BeamForming_ArrayLevel) {
        if (Usable(m_pFFMicArr)) m_pFFMicArr->SetNrLevel(v);
        break;
      }
      if (id == NVParamId_BeamForming_BeamWidth) m_fBeamWidth = v;
      if (id == NVParamId_BeamForming_MicDistance) m_fMicDistance = v;
      SteerArray();
      break;
    }
    case NVParamId_BeamForming_AECLevel: {
      if (size != 4) return E_INVALIDARG;
      const float v = ReadF32(value);
      // NaN has to stop here, since it compares unequal to the stored level and std::clamp would
      // return it unchanged.
      if (!std::isfinite(v)) break;
      CNVDSPLock lock(&m_cs);
      // The level is stored only once the canceller exists. The stored value is the clamped one:
      // 50 is kept as 40.
      if (v != m_fAecLevel && m_pAec) {
        m_fAecLevel = std::clamp(v, 6.0f, 40.0f);
        m_pAec->SetNrLevel(m_fAecLevel);
      }
      break;
    }
    case NVParamId_BeamForming_AECTailLength: {
      if (size != 4) return E_INVALIDARG;
      UINT32 v;
      std::memcpy(&v, value, sizeof(v));
      // Out-of-range lengths are ignored with S_OK. A length of 20 gives 20 * 16 = 320 samples,
      // the initial m_nRefDelay, and a maximum of 640.
      if (v < 1 || v > 1023) break;
      const INT32 d = static_cast<INT32>(v * 16);
      CNVDSPLock lock(&m_cs);
      // The mode 3 cancellers are changed together or not at all, so both microphones keep the
      // same reference delay.
      const bool pair = m_pAecLFFMA && m_pAecRFFMA;
      if (!m_pAec && !pair) break;
      m_nRefDelay = static_cast<UINT32>(d);
      for (CAecApp* a : {m_pAec, pair ? m_pAecLFFMA : nullptr, pair ? m_pAecRFFMA : nullptr}) {
        if (!a) continue;
        a->SetMaxRefDelay(2 * d);
        a->SetRefDelay(d);
      }
      break;
    }
    case NVParamId_BeamForming_NRLevel: {
      if (size != 1) return E_INVALIDARG;
      CNVDSPLock lock(&m_cs);
      // Clamped and stored even without a reducer: 3 becomes 6 and 30 becomes 20. SetMode applies
      // the stored level when it selects mode 4 or 8.
      m_fNrLevel = static_cast<float>(std::clamp<int>(*static_cast<const BYTE*>(value), 6, 20));
      if (m_pMonoNR) m_pMonoNR->SetNrLevel(m_fNrLevel);
      if (m_pMonoNR48k) m_pMonoNR48k->SetNrLevel(m_fNrLevel);
      break;
    }
    case NVParamId_BeamForming_Switch23:
    case NVParamId_BeamForming_Switch53:
    case NVParamId_BeamForming_Switch58:
    case NVParamId_BeamForming_Switch61: {
      if (size != 1) return E_INVALIDARG;
      const int k = id == NVParamId_BeamForming_Switch23 ? 0 : id == NVParamId_BeamForming_Switch53 ? 1
                    : id == NVParamId_BeamForming_Switch58 ? 2 : 3;
      m_bSwitch[k] = *static_cast<const BYTE*>(value) != 0;
      break;
    }
    case NVParamId_BeamForming_Tuning50:
    case NVParamId_BeamForming_Tuning51:
    case NVParamId_BeamForming_Tuning52:
    case NVParamId_BeamForming_Tuning54:
    case NVParamId_BeamForming_Tuning55:
    case NVParamId_BeamForming_Tuning56:
    case NVParamId_BeamForming_Tuning57:
    case NVParamId_BeamForming_Tuning59:
    case NVParamId_BeamForming_Tuning60: {
      if (size != 4) return E_INVALIDARG;
      // The position in this table is the index into m_fTuning, so id 54 lands at 3 and id 59 at
      // 7. The table must list the same ids as the case labels: one not found would give 9, past
      // the end of the array.
      static constexpr BYTE kIds[9] = {50, 51, 52, 54, 55, 56, 57, 59, 60};
      const int k = static_cast<int>(std::find(kIds, kIds + 9, id) - kIds);
      CNVDSPLock lock(&m_cs);
      m_fTuning[k] = ReadF32(value);
      break;
    }
    default:
      return E_INVALIDARG;
  }
  BF_LOG("CBeamFormingLib::SetParameter[OUT]:0x%x", static_cast<unsigned>(hr));
  return hr;
}

// Uses buf as work space and may overwrite it, so callers pass copies. A case returns once its
// object has run; a break leads to the pass-through at the end.
void CBeamFormingLib::RunMode(float* const* buf, float* result, INT32 n, bool twoMics) {
  switch (m_CurrentMode) {
    case APP_AEC:
      if (Usable(m_pAec)) {
        m_pAec->Process(n, result, buf[0], buf[1], nullptr);
        return;
      }
      break;
    case APP_FFMA:
      if (Usable(m_pFFMicArr)) {
        m_pFFMicArr->Process(n, result, buf[0], buf[1], nullptr);
        return;
      }
      break;
    case APP_AEC_FFMA:
      if (ModeReady(APP_AEC_FFMA)) {
        // Each microphone loses the echo of the reference in channel 2, in place, then the beam.
        m_pAecLFFMA->Process(n, buf[0], buf[0], buf[2], nullptr);
        m_pAecRFFMA->Process(n, buf[1], buf[1], buf[2], nullptr);
        m_pFFMicArr->Process(n, result, buf[0], buf[1], nullptr);
        return;
      }
      break;
    case APP_MONOSE:
      if (Usable(m_pMonoNR)) {
        if (twoMics) AverageInto(buf[0], buf[1], n);
        // The second channel is the reference input of the reducer and must be silent. It holds
        // the second microphone or samples of an earlier block, so it is cleared, but only after
        // the average has used it.
        std::memset(buf[1], 0, sizeof(float) * static_cast<std::size_t>(n));
        m_pMonoNR->Process(n, result, buf[0], buf[1], nullptr);
        return;
      }
      break;
    default:
      break;
  }
  // No object for the mode: the first microphone goes on.
  CopySamples(result, buf[0], static_cast<UINT32>(n));
}

HRESULT CBeamFormingLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (!in || !out) return E_POINTER;
  if (frames == 0) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  if (!m_bInitialized) return E_FAIL;
  if (frames > m_nMaxFrames) return E_INVALIDARG;
  const UINT32 mode = m_CurrentMode;
  const bool twoMics = m_nInChannels == 2;
  // Channels the mode reads: the microphones it uses and the reference the chain wrote.
  UINT32 read = 1;
  // A mode whose objects are missing needs only channel 0, so a null reference channel is no error
  // then.
  if (mode == APP_AEC && Usable(m_pAec)) read = 2;
  if (mode == APP_FFMA && Usable(m_pFFMicArr)) read = 2;
  if (mode == APP_AEC_FFMA && ModeReady(APP_AEC_FFMA)) read = 3;
  if ((mode == APP_MONOSE || mode == APP_NR48K) && twoMics) read = 2;
  for (UINT32 c = 0; c < read; ++c)
    if (!in[c]) return E_POINTER;
  for (UINT32 c = 0; c < m_nOutChannels; ++c)
    if (!out[c]) return E_POINTER;
  if (!m_fBuffer_In[0]) {
    // 14700 Hz: the audio passes untouched.
    CopyChannelBuffers(out, m_nOutChannels, in, m_nInChannels, static_cast<INT32>(frames));
    return S_OK;
  }
  const std::size_t bytes = sizeof(float) * frames;
  // The result has its own buffer, apart from m_fBuffer_Out[0] and [1], which mode 8 uses as its
  // inputs below.
  float* result = m_fBuffer_Out[idx_ChannelOut];
  // What is no signal (NvBoundSample) enters no canceller, array or noise
  // estimate: their recursive state would hold it until the next Init.

  if (m_nFs == 16000) {
    for (UINT32 c = 0; c < read; ++c) std::memcpy(m_fBuffer_In[c], in[c], bytes);
    NvBoundChannels(m_fBuffer_In, read, frames);
    RunMode(m_fBuffer_In, result, static_cast<INT32>(frames), twoMics);
  } else if (mode == APP_NR48K) {
    // The 32 kHz noise reducer runs at the stream rate.
    for (UINT32 c = 0; c < read; ++c) std::memcpy(m_fBuffer_Out[c], in[c], bytes);
    NvBoundChannels(m_fBuffer_Out, read, frames);
    if (Usable(m_pMonoNR48k)) {
      if (twoMics) AverageInto(m_fBuffer_Out[0], m_fBuffer_Out[1], static_cast<INT32>(frames));
      std::memset(m_fBuffer_Out[1], 0, bytes);
      m_pMonoNR48k->Process(static_cast<INT32>(frames), result, m_fBuffer_Out[0], m_fBuffer_Out[1], nullptr);
    } else {
      std::memcpy(result, m_fBuffer_Out[0], bytes);
    }
  } else {
    for (UINT32 c = 0; c < read; ++c) std::memcpy(m_fBuffer_SRC[c], in[c], bytes);
    NvBoundChannels(m_fBuffer_SRC, read, frames);
    // From here the block has k samples at the low rate: 480 frames at 48000 Hz correspond to 160
    // at 16000 Hz. With k = 0 no object runs, but Back is still called for the full frame count.
    const UINT32 k = m_Bridge.Forward(m_Src, m_fBuffer_SRC, read, frames);
    if (k > 0) RunMode(m_fBuffer_SRC, result, static_cast<INT32>(k), twoMics);
    float* back[1] = {result};
    m_Bridge.Back(m_Src, back, 1, k, frames);
  }
  // The outputs are written last, after the inputs were copied, so out may share buffers with in.
  for (UINT32 c = 0; c < m_nOutChannels; ++c) CopySamples(out[c], result, frames);
  return S_OK;
}
