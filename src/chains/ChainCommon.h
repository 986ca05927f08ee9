// Mechanics every effect chain shares: reading keys, enable words, module
// format records and Init, work buffers in banks of eight, de-interleave and
// interleave, switch ramps, rate bridging and the channel-count bound.
//
// Threads: functions marked "real-time" run inside a chain's Process and
// allocate, lock and log nothing; everything else runs on the engine's
// configuration or notification threads.
//
// Typical chain use:
//   ValidateFormat:  if (!NvChainChannelsSupported(in, out)) { m_bBypass = true; return S_OK; }
//                    m_nMaxFrames = m_Bridge.Plan(m_Src, rate, NvWorkingRate(rate), maxFrames, max(in, out));
//                    m_Buf.Grow(max(maxFrames, m_nMaxFrames, m_Bridge.BufferFrames()), 8);
//                    CNvPropStore store(fxStore); ... NvInitModule(..., &m_bReady[slot]); PropReadDword(store.Get(), ...)
//   Process:         NvClearBank; NvDeinterleave(in, nIn, frames, bank0, kNvDeinterleaveOffset);
//                    n = m_Bridge.Active() ? m_Bridge.Forward(m_Src, bank0, nIn, frames) : frames;
//                    modules on n frames (only slots whose m_bReady is set);
//                    m_Bridge.Back(m_Src, bank0, nCh, n, frames); ... NvInterleave(bank0, nOut, frames, out);
#pragma once

#include <cstring>
#include <new>

#include "modules/ModuleCommon.h"
#include "modules/NVDSP.h"
#include "platform/wincompat.h"

// --- Limits and constants ----------------------------------------------------

// The work banks, the channel map and the limiter hold this many channels.
inline constexpr UINT32 kNvMaxChainChannels = 8;
// Added to every sample the render chains de-interleave (single precision 9.99999996e-13).
inline constexpr float kNvDeinterleaveOffset = 1e-12f;

// A chain runs only formats of 1 to 8 channels on both sides; any other count
// marks it bypassed at ValidateFormat (S_OK) and its Process answers S_FALSE.
inline bool NvChainChannelsSupported(UINT32 inChannels, UINT32 outChannels) {
  return inChannels >= 1 && inChannels <= kNvMaxChainChannels && outChannels >= 1 &&
         outChannels <= kNvMaxChainChannels;
}

// Working rate of the render chains: 44100 and 48000 stay; other multiples of
// 1000 become 48000, everything else 44100.
UINT32 NvWorkingRate(UINT32 streamRate);

// Time stamp of one chain Process call (multimedia timer, ms). Real-time.
inline DWORD NvChainTimeMs() { return timeGetTime(); }

// --- Enable words ------------------------------------------------------------

inline constexpr LONG kNvEnableOff = 0;
inline constexpr LONG kNvEnableSwitchingOff = 1;
inline constexpr LONG kNvEnableOn = 2;

// The word a PropertyValueChanged value gives: non-zero -> 2; zero on 2 -> 1;
// zero on 0 -> 0; zero on 1 -> 0, or 1 where the slot holds a switching-off word.
inline LONG NvEnableNext(LONG current, DWORD value, bool holdSwitchingOff = false) {
  if (value != 0) return kNvEnableOn;
  if (current == kNvEnableOn) return kNvEnableSwitchingOff;
  if (current == kNvEnableSwitchingOff && holdSwitchingOff) return kNvEnableSwitchingOff;
  return kNvEnableOff;
}
// ValidateFormat: plain store of 2 or 0.
inline void NvEnableStore(volatile LONG* word, DWORD value) { *word = value ? kNvEnableOn : kNvEnableOff; }
// PropertyValueChanged: the word of NvEnableNext, written by interlocked exchange.
// Returns the word written.
inline LONG NvEnableExchange(volatile LONG* word, DWORD value, bool holdSwitchingOff = false) {
  LONG next = NvEnableNext(*word, value, holdSwitchingOff);
  InterlockedExchange(word, next);
  return next;
}

// --- Property store ----------------------------------------------------------

// The IPropertyStore of an effects store, asked for once per call site
// (ValidateFormat, PropertyValueChanged) and released when this goes out of scope.
// Get() is null when the store is null or does not give the interface.
class CNvPropStore {
 public:
  explicit CNvPropStore(IUnknown* fxStore);
  ~CNvPropStore();
  CNvPropStore(const CNvPropStore&) = delete;
  CNvPropStore& operator=(const CNvPropStore&) = delete;
  IPropertyStore* Get() const { return m_pStore; }

 private:
  IPropertyStore* m_pStore = nullptr;
};

// Reads one key: true and *value when GetValue succeeds with a VT_UI4; false
// (value untouched) for a null store, a failed read or any other type. The
// variant is always cleared.
bool PropReadDword(IPropertyStore* store, REFPROPERTYKEY key, DWORD* value);
// Whole-key comparison (family GUID and pid).
inline bool NvKeyEqual(REFPROPERTYKEY a, REFPROPERTYKEY b) { return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid); }

// --- Modules -----------------------------------------------------------------

// Initialises one module at this lock and sets *ready to whether Init succeeded.
// A chain clears every ready flag at the start of ValidateFormat and runs a slot
// only while its flag is set, so a module never runs on a format it was not
// initialised for. A null module gives S_OK and ready false.
HRESULT NvInitModule(INVDSP* dsp, const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option,
                     bool* ready);

// Releases a slot's module and clears the pointer.
inline void NvReleaseModule(INVDSP** slot) {
  if (*slot) {
    (*slot)->Release();
    *slot = nullptr;
  }
}

// Releases every slot's module and clears the pointers and the ready flags.
template <UINT32 N>
void NvReleaseModules(INVDSP* (&slots)[N], bool (&ready)[N]) {
  for (UINT32 i = 0; i < N; ++i) {
    NvReleaseModule(&slots[i]);
    ready[i] = false;
  }
}

// --- Work buffers ------------------------------------------------------------

// Per-channel work buffers in banks of eight: bank 0 (buffers 0..7) carries the
// audio, further banks are scratch or dry copies. All buffers have one capacity,
// are 32-byte aligned and zero-filled when allocated, and only grow.
class CNvChannelBuffers {
 public:
  static constexpr UINT32 kMaxBuffers = 32;
  // count buffers (a multiple of 8, at most kMaxBuffers); nothing is allocated yet.
  explicit CNvChannelBuffers(UINT32 count);
  ~CNvChannelBuffers();
  CNvChannelBuffers(const CNvChannelBuffers&) = delete;
  CNvChannelBuffers& operator=(const CNvChannelBuffers&) = delete;

  // Ensures a capacity of at least frames: when below it, every buffer is freed
  // and allocated again with frames + margin zeroed floats. On failure all are
  // freed, Valid() is false and E_OUTOFMEMORY is returned.
  HRESULT Grow(UINT32 frames, UINT32 margin);
  bool Valid() const { return m_bValid; }
  // Capacity in frames without the margin (m_nBufferFrames); 0 before the first Grow.
  UINT32 Frames() const { return m_nBufferFrames; }
  float** Data() { return m_pChannelBuf; }
  float** Bank(UINT32 bank) { return m_pChannelBuf + 8 * bank; }

 private:
  void FreeAll();
  float* m_pChannelBuf[kMaxBuffers] = {};
  UINT32 m_nCount;
  UINT32 m_nBufferFrames = 0;
  bool m_bValid = false;
};

// --- Sample loops (all real-time) --------------------------------------------

// Zeroes frames samples of each of the first channels buffers.
void NvClearBank(float* const* bufs, UINT32 channels, UINT32 frames);
// Spreads interleaved input into the first channels buffers, adding offset.
// NaN and infinities become 0 (plus the offset) so nothing non-finite reaches a module.
void NvDeinterleave(const float* in, UINT32 channels, UINT32 frames, float* const* bufs, float offset);
// Gathers the first channels buffers into interleaved output; output channel c
// takes buffer map[c] when a map is given, else buffer c.
void NvInterleave(float* const* bufs, UINT32 channels, UINT32 frames, float* out, const BYTE* map = nullptr);
// As NvInterleave, with non-finite samples written as 0 (chains without an output
// limiter: a finite input near the float maximum can overflow in a module's gain).
// Real-time safe.
void NvInterleaveFinite(float* const* bufs, UINT32 channels, UINT32 frames, float* out);
// Copies frames samples of channels buffers.
void NvCopyBank(float* const* dst, float* const* src, UINT32 channels, UINT32 frames);

// Ramp shapes over a buffer of n frames, frame i.
// Rising i/(n-1): 0 on the first frame, 1 on the last; a one-frame buffer gets the end weight 1.
inline float NvRisingGain(UINT32 i, UINT32 n) {
  return n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 1.0f;
}
// Falling (n-i)/n: 1 on the first frame, 1/n on the last.
inline float NvFallingGain(UINT32 i, UINT32 n) { return static_cast<float>(n - i) / static_cast<float>(n); }
// Scales the first channels buffers by the rising or falling ramp.
void NvApplyRisingRamp(float* const* bufs, UINT32 channels, UINT32 n);
void NvApplyFallingRamp(float* const* bufs, UINT32 channels, UINT32 n);
// Stepped gain: per frame, gain += direction / n clamped to [0, 1], then applied.
// Returns the gain after the last frame (kept by the caller for the next call).
float NvApplySteppedGain(float* const* bufs, UINT32 channels, UINT32 n, float gain, float direction);
// Cross-fade with the rising ramp from the buffers' own signal to incoming:
// work[c][i] = (1 - w) * work[c][i] + w * incoming[c][i], w = NvRisingGain(i, n).
void NvCrossFadeRising(float* const* work, float* const* incoming, UINT32 channels, UINT32 n);

// --- Rate bridging -------------------------------------------------------------

// Smallest block of stream frames that every stage of the plan from streamRate
// to workRate converts exactly (1 where no plan exists or every stage is exact).
UINT32 NvBridgeFactor(UINT32 streamRate, UINT32 workRate);

// Bridges stream-rate blocks of any length through a staged resampler (TSrc with
// CSRCChain's Setup/Process) without losing a sample. With D = NvBridgeFactor:
// each input channel keeps a pending remainder of fewer than D samples, only the
// largest multiple of D is converted, and each output channel keeps a stream-rate
// queue primed with D - 1 zeros from which exactly the call's frames are taken.
// The path therefore delays the stream by D - 1 frames (besides the resampler's
// own filter delay). The resampler is planned for ((maxFrames + D - 1) / D) * D
// frames, so modules never see more working frames than Plan returns.
// Owned by one chain; Plan on the configuration thread, Forward/Back on the
// real-time thread, exactly one Back per Forward with the same frames.
class CNvRateBridge {
 public:
  CNvRateBridge() = default;
  ~CNvRateBridge();
  CNvRateBridge(const CNvRateBridge&) = delete;
  CNvRateBridge& operator=(const CNvRateBridge&) = delete;

  // Plans src for streamRate -> workRate (channels: the largest count either
  // direction runs, at most 8) and resets the remainders and queues. Returns the
  // largest working-rate frame count the modules may get (maxFrames when the
  // rates are equal or the pair has no plan).
  template <class TSrc>
  UINT32 Plan(TSrc& src, UINT32 streamRate, UINT32 workRate, UINT32 maxFrames, UINT32 channels);

  // Rates differ (the chain bridges, whether or not a plan exists).
  bool Bridging() const { return m_ulStreamRate != m_ulWorkRate; }
  // Rates differ and the resampler has stages: Forward/Back convert.
  bool Active() const { return m_bActive; }
  UINT32 Factor() const { return m_nFactor; }
  // Frames every channel buffer that Forward/Back touch must hold.
  UINT32 BufferFrames() const { return m_nBufferFrames; }

  // Real-time. bufs[0..channels) hold frames new stream samples; converts in
  // place and returns the working frame count (0 without a plan, buffers untouched).
  template <class TSrc>
  UINT32 Forward(TSrc& src, float* const* bufs, UINT32 channels, UINT32 frames);
  // Real-time. bufs[0..channels) hold work working samples; afterwards each holds
  // exactly frames stream samples. Without a plan nothing changes.
  template <class TSrc>
  void Back(TSrc& src, float* const* bufs, UINT32 channels, UINT32 work, UINT32 frames);

 private:
  void Release();
  UINT32 m_ulStreamRate = 0;
  UINT32 m_ulWorkRate = 0;
  UINT32 m_nFactor = 1;
  UINT32 m_nBufferFrames = 0;
  bool m_bActive = false;
  UINT32 m_nPending = 0;    // stream samples held back per input channel (< D)
  UINT32 m_nQueued = 0;     // stream samples waiting per output channel (< D)
  UINT32 m_nLastBlock = 0;  // stream samples the last Forward converted
  float* m_pPending = nullptr;  // kNvMaxChainChannels x D
  float* m_pQueue = nullptr;    // kNvMaxChainChannels x D
};

template <class TSrc>
UINT32 CNvRateBridge::Plan(TSrc& src, UINT32 streamRate, UINT32 workRate, UINT32 maxFrames, UINT32 channels) {
  Release();
  m_ulStreamRate = streamRate;
  m_ulWorkRate = workRate;
  m_nFactor = 1;
  m_bActive = false;
  m_nPending = m_nQueued = m_nLastBlock = 0;
  m_nBufferFrames = maxFrames;
  if (streamRate == workRate) return maxFrames;
  const UINT32 d = NvBridgeFactor(streamRate, workRate);
  const UINT32 planned = (maxFrames + d - 1) / d * d;
  UINT32 workMax = planned;
  if (channels > kNvMaxChainChannels) channels = kNvMaxChainChannels;
  BYTE stages = src.Setup(streamRate, workRate, planned, &workMax, static_cast<BYTE>(channels));
  if (stages == 0) return maxFrames;
  if (d > 1) {
    m_pPending = new (std::nothrow) float[kNvMaxChainChannels * d]();
    m_pQueue = new (std::nothrow) float[kNvMaxChainChannels * d]();
    if (!m_pPending || !m_pQueue) {
      Release();
      return maxFrames;
    }
  }
  m_nFactor = d;
  m_nQueued = d - 1;
  // The largest rate any stage reaches is the stream rate or 48000 Hz.
  const UINT64 top = streamRate > 48000u ? streamRate : 48000u;
  const UINT64 inter = (static_cast<UINT64>(planned) * top + streamRate - 1) / streamRate;
  UINT64 need = planned + d;
  if (inter > need) need = inter;
  if (workMax > need) need = workMax;
  m_nBufferFrames = static_cast<UINT32>(need + 1);
  m_bActive = true;
  return workMax;
}

template <class TSrc>
UINT32 CNvRateBridge::Forward(TSrc& src, float* const* bufs, UINT32 channels, UINT32 frames) {
  if (!m_bActive) return 0;
  const UINT32 d = m_nFactor;
  const UINT32 p = m_nPending;
  const UINT32 total = p + frames;
  const UINT32 block = total - total % d;
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    if (p) {
      std::memmove(b + p, b, sizeof(float) * frames);
      std::memcpy(b, m_pPending + c * d, sizeof(float) * p);
    }
    if (total > block) std::memcpy(m_pPending + c * d, b + block, sizeof(float) * (total - block));
  }
  m_nPending = total - block;
  m_nLastBlock = block;
  UINT32 work = 0;
  if (block == 0) return 0;
  for (UINT32 c = 0; c < channels; ++c) {
    UINT32 n = 0;
    src.Process(bufs[c], static_cast<BYTE>(c), block, 0, &n);
    if (c == 0) work = n;
  }
  return work;
}

template <class TSrc>
void CNvRateBridge::Back(TSrc& src, float* const* bufs, UINT32 channels, UINT32 work, UINT32 frames) {
  if (!m_bActive) return;
  const UINT32 d = m_nFactor;
  const UINT32 q = m_nQueued;
  const UINT32 block = m_nLastBlock;
  const UINT32 total = q + block;
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    if (block) src.Process(b, static_cast<BYTE>(c), work, 1, nullptr);
    if (q) {
      std::memmove(b + q, b, sizeof(float) * block);
      std::memcpy(b, m_pQueue + c * d, sizeof(float) * q);
    }
    if (total > frames) {
      std::memcpy(m_pQueue + c * d, b + frames, sizeof(float) * (total - frames));
    } else if (total < frames) {
      std::memset(b + total, 0, sizeof(float) * (frames - total));  // never with the invariant below
    }
  }
  // pending + queued stays D - 1, so total >= frames on every call.
  m_nQueued = total > frames ? total - frames : 0;
  m_nLastBlock = 0;
}
