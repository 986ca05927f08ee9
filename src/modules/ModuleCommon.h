// Habits every module shares: the format check at the start of Init and the
// resume-after-pause rule of the modules that follow the time stamp.
#pragma once

#include <cstdint>

#include "platform/wincompat.h"

// Format record of a module Init (also the chains' limiter): tag 3, 32-bit float, no extra bytes.
WAVEFORMATEX NvMakeFloatFormat(UINT32 channels, UINT32 rate);

// True for 32-bit IEEE float: tag 3, or the extensible tag with the float sub-format.
bool NvIsFloatFormat(const WAVEFORMATEX* format);

// Every per-channel table of a module has this many entries; the chains run at
// most this many channels.
inline constexpr UINT32 kNvModuleMaxChannels = 8;
// The highest rate the audio engine runs (the APO's format range ends there);
// far above it the filter designs lose their precision in single-precision floats.
inline constexpr UINT32 kNvModuleMaxRate = 384000;

// The check at the start of every module Init, in this order: E_POINTER for a
// null format; E_INVALIDARG for maxFrames 0, rates that differ (and channel
// counts that differ when sameChannels), a sample size other than 32 bits, a
// format that is not IEEE float, a rate of 0 or above kNvModuleMaxRate (nothing
// can be designed for it) or a channel count of 0 or above kNvModuleMaxChannels
// on either side (beyond every module's tables). S_OK otherwise. The module then records the input's
// channel count and rate and adds its own channel and rate rules.
HRESULT NvCheckModuleFormats(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, bool sameChannels);

// A sample beyond this magnitude (+80 dB above full scale) is no signal: the
// hottest float material an engine delivers stays well under +20 dBFS, and from
// within this bound no module's designed gain (at most +89 dB, the microphone
// equaliser) comes near the single-precision range, so no recursive state can
// overflow. The chains take such a sample, like NaN and infinities, as 0, and so
// do the modules whose recursive state would otherwise hold it for long.
inline constexpr float kNvInputLimit = 1e4f;
// x when it lies within ±kNvInputLimit, else 0 (also for NaN and infinities). Real-time.
inline float NvBoundSample(float x) { return x >= -kNvInputLimit && x <= kNvInputLimit ? x : 0.0f; }
// NvBoundSample on frames samples of each of the first channels buffers (null
// ones skipped), in place. Every module with state applies it to the block it
// works on, so one stray value cannot hold its state for long. Real-time.
void NvBoundChannels(float* const* bufs, UINT32 channels, UINT32 frames);
// Sets every non-finite sample of the first channels buffers to 0; returns
// whether all were finite (false: a module's state overflowed and it restarts). Real-time.
bool NvClearNonFinite(float* const* bufs, UINT32 channels, UINT32 frames);
// The plain loops the two above are checked against, and their SSE2 and AVX2
// forms (the best the CPU has is chosen once; the AVX2 ones need a CPU with
// it): all give the same results to the bit.
void NvBoundChannelsScalar(float* const* bufs, UINT32 channels, UINT32 frames);
bool NvClearNonFiniteScalar(float* const* bufs, UINT32 channels, UINT32 frames);
void NvBoundChannelsSse2(float* const* bufs, UINT32 channels, UINT32 frames);
bool NvClearNonFiniteSse2(float* const* bufs, UINT32 channels, UINT32 frames);
void NvBoundChannelsAvx2(float* const* bufs, UINT32 channels, UINT32 frames);
bool NvClearNonFiniteAvx2(float* const* bufs, UINT32 channels, UINT32 frames);

// Copies the first `channels` input channels to the outputs of the same index,
// skipping null pointers and channels processed in place. Real-time thread.
void NvCopyChannels(float* const* in, float* const* out, UINT32 channels, UINT32 frames);

namespace nvmod {

// Detects a resume after a pause from the chain's millisecond time stamps.
// A call is a resume when its time stamp lies more than five block durations
// beyond the mark left by the previous call (the mark itself lies five block
// durations after that call's stamp): more than ten block durations passed.
// The span is at least 1 ms, so blocks shorter than a millisecond's worth of
// five block durations do not count every tick of the timer as a pause.
// Real-time thread.
class CResumeClock {
 public:
  // Returns true for a resume and moves the mark to timeMs + span.
  bool Tick(UINT32 frames, UINT32 rate, UINT32 timeMs) {
    UINT32 span = rate ? static_cast<UINT32>(static_cast<std::uint64_t>(frames) * 5000u / rate) : 0u;
    if (span < 1u) span = 1u;
    const bool resume = timeMs > m_nNext && timeMs - m_nNext > span;
    m_nNext = timeMs + span;
    return resume;
  }
  UINT32 Next() const { return m_nNext; }

 private:
  UINT32 m_nNext = 0;
};

}  // namespace nvmod

// Resume after a pause, for a module that keeps the rate of its Init: the rule
// of nvmod::CResumeClock (span = frames x 5000 / rate, at least 1 ms; a resume
// when timeMs exceeds the previous call's timeMs + span by more than span; an
// earlier time stamp never is). Owned by the module; call Step under the
// module's lock.
class CNVResumeDetector {
 public:
  // Init: the rate of the module's format; forgets the previous call.
  void Reset(UINT32 rate) {
    m_ulRate = rate;
    m_Clock = {};
  }
  // Real-time thread. Returns true when this call is a resume; then remembers it.
  bool Step(UINT32 timeMs, UINT32 frames) { return m_Clock.Tick(frames, m_ulRate, timeMs); }

 private:
  UINT32 m_ulRate = 0;
  nvmod::CResumeClock m_Clock;
};
