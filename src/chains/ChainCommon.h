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

#include "foundation/RateBridge.h"
#include "modules/ModuleCommon.h"
#include "modules/NVDSP.h"
#include "platform/wincompat.h"

// --- Limits and constants ----------------------------------------------------

// The work banks, the channel map and the limiter hold this many channels.
inline constexpr UINT32 kNvMaxChainChannels = 8;
static_assert(kNvMaxChainChannels == CNvRateBridge::kMaxChannels, "the bridge holds every chain channel");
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
// PropertyValueChanged: the word of NvEnableNext, written by compare-and-swap
// (Process may end a switch-off, 1 to 0, between the read and the write, and the
// word written must follow from the word it replaces). Returns the word written.
inline LONG NvEnableExchange(volatile LONG* word, DWORD value, bool holdSwitchingOff = false) {
  for (;;) {
    const LONG current = __atomic_load_n(word, __ATOMIC_RELAXED);
    const LONG next = NvEnableNext(current, value, holdSwitchingOff);
    if (InterlockedCompareExchange(word, next, current) == current) return next;
  }
}

// Process: ends a switch-off by moving the word from 1 to 0 with a compare-and-swap,
// so a switch-on (2) that a notification wrote meanwhile stays. Returns the word
// found: 1 when the switch-off ended here, else what the notification left.
// Real-time (lock-free).
inline LONG NvEnableFinishSwitchOff(volatile LONG* word) {
  return InterlockedCompareExchange(word, kNvEnableOff, kNvEnableSwitchingOff);
}
// Reads an enable word that notifications exchange while Process runs. Interlocked
// writes read plainly are intended (an aligned 32-bit load is atomic on x86-64);
// the relaxed atomic load is that same plain load, and tells the race detector so.
inline LONG NvEnableRead(const volatile LONG* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }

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
// NaN, infinities and samples beyond kNvInputLimit (NvBoundSample) become 0 (plus the offset),
// so nothing a module cannot take reaches it.
void NvDeinterleave(const float* in, UINT32 channels, UINT32 frames, float* const* bufs, float offset);
// Gathers the first channels buffers into interleaved output; output channel c
// takes buffer map[c] when a map is given, else buffer c.
void NvInterleave(float* const* bufs, UINT32 channels, UINT32 frames, float* out, const BYTE* map = nullptr);
// As NvInterleave, with non-finite samples written as 0 (chains without an output
// limiter: a finite input near the float maximum can overflow in a module's gain).
// Real-time safe.
void NvInterleaveFinite(float* const* bufs, UINT32 channels, UINT32 frames, float* out);
// The eight-channel steps of NvDeinterleave and NvInterleave/NvInterleaveFinite (finite
// set) in AVX2, for CPUs that have it: whole groups of eight frames, the same value for
// every sample; they return the frames done (the rest is the caller's).
UINT32 NvDeinterleave8Avx2(const float* in, UINT32 frames, float* const* bufs, float offset);
UINT32 NvInterleave8Avx2(const float* const* bufs, UINT32 frames, float* out, bool finite);
// The same for two channels, eight frames a step.
UINT32 NvDeinterleave2Avx2(const float* in, UINT32 frames, float* const* bufs, float offset);
UINT32 NvInterleave2Avx2(const float* const* bufs, UINT32 frames, float* out, bool finite);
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

