// Small helpers shared by the module classes with algorithms of their own:
// the format check that opens every Init, the pause detector that follows the
// chain's time stamps, the non-throwing buffer allocation and the linear
// fade-in from a dry copy.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "modules/ModuleCommon.h"
#include "platform/wincompat.h"

namespace nvmod {

// The common Init check of every module (NvCheckModuleFormats).
inline HRESULT CheckFloatFormats(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 bool sameChannels) {
  return NvCheckModuleFormats(in, out, maxFrames, sameChannels);
}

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

// Allocates n default-initialised elements without throwing; null on failure.
template <class T>
std::unique_ptr<T[]> AllocArray(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// out[i] = (1 - t)·dry[i] + t·out[i] with t = i / (n - 1); a one-frame block keeps
// the processed sample. Real-time thread.
inline void FadeInFromDry(float* out, const float* dry, UINT32 n) {
  if (n <= 1) return;
  const float inv = 1.0f / static_cast<float>(n - 1);
  for (UINT32 i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) * inv;
    out[i] = (1.0f - t) * dry[i] + t * out[i];
  }
}

// 10^(dB / 20).
inline double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace nvmod
