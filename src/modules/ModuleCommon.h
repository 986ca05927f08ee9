// Habits every module shares: the format check at the start of Init and the
// resume-after-pause rule of the modules that follow the time stamp.
#pragma once

#include "platform/wincompat.h"

// True for 32-bit IEEE float: tag 3, or the extensible tag with the float sub-format.
bool NvIsFloatFormat(const WAVEFORMATEX* format);

// The check at the start of every module Init, in this order: E_POINTER for a
// null format; E_INVALIDARG for maxFrames 0, rates that differ (and channel
// counts that differ when sameChannels), a sample size other than 32 bits, or a
// format that is not IEEE float. S_OK otherwise. The module then records the
// input's channel count and rate and adds its own channel and rate rules.
HRESULT NvCheckModuleFormats(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, bool sameChannels);

// Resume after a pause. Each Process call computes span = frames x 5000 / rate
// (five block durations in ms, u32 arithmetic, the rate of Init). A call whose
// timeMs exceeds the previous call's timeMs + span by more than span (more than
// ten block durations since the previous call began) is a resume; an earlier
// time stamp never is. Owned by the module; call Step under the module's lock.
class CNVResumeDetector {
 public:
  // Init: the rate of the module's format; forgets the previous call.
  void Reset(UINT32 rate) {
    m_ulRate = rate;
    m_ulNext = 0;
  }
  // Real-time thread. Returns true when this call is a resume; then remembers it.
  bool Step(UINT32 timeMs, UINT32 frames) {
    UINT32 span = m_ulRate ? static_cast<UINT32>(static_cast<UINT64>(frames) * 5000u / m_ulRate) : 0;
    bool resume = timeMs > m_ulNext && timeMs - m_ulNext > span;
    m_ulNext = timeMs + span;
    return resume;
  }

 private:
  UINT32 m_ulRate = 0;
  UINT32 m_ulNext = 0;
};
