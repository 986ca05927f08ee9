// CVrmsLimiterApp: windowed-RMS limiter of the playback endpoint stage.
//
// Measures every channel's RMS over fixed windows (50..200 ms) and, at the end
// of each window, the gain T that brings the loudest channel down to the level
// (0..1 of full scale). Attack: the applied gain ramps linearly from where it is
// to T over the next window, in 1 ms steps. Release: it climbs towards 1.0 by
// (1 - g0)/R per window (R = release time / window time), stopping at T. One
// gain for all channels; sample-synchronous, no latency, no allocation.
//
// It stands on CAudioApp only for the rate and channel fields: the owner calls
// Process directly on every block. At most 8 channels, rates of 1000 Hz or more.
// No locks of its own: the owning module serialises every call.
#pragma once

#include <cstdint>

#include "foundation/AudioApp.h"
#include "platform/dsp/Cpu.h"

class CVrmsLimiterApp : public CAudioApp {
 public:
  CVrmsLimiterApp(std::uint32_t fs, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut, float dcGuard);

  // Real-time. Limits n samples of every input channel from in into out; in and
  // out may be the same arrays. Returns 1.
  std::int32_t Process(float** in, float** out, std::uint32_t n);
  // Threshold, clamped to [0, 1].
  void SetLevel(float level);
  float GetLevel() const { return m_fLevel; }
  // Window time, clamped to [50, 200] ms; the window length and the release count
  // follow at once, the running window count does not restart.
  void SetWindowTime(std::int32_t ms);
  // Release time in ms; the release count is release / window time.
  void SetReleaseTime(std::int32_t ms);
  // Takes a new rate, channel counts and once length; recomputes the state only
  // when one of rate, output channels and once length changed. Returns 1.
  std::int32_t Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut, std::uint32_t onceLen);

  std::int32_t GetWindowLength() const { return m_nWindowLen; }
  std::int32_t GetReleaseCount() const { return m_nReleaseCount; }
  std::int32_t GetWindowTime() const { return m_nWindowMs; }
  // The gain the ramp applies at the current sample position.
  float CurrentGain() const;
  // Eight channels run side by side in one AVX2 vector (on by default where the CPU has it;
  // the same samples to the bit as the four-channel SSE2 path). Not real-time.
  void UseAvx2(bool on);

 private:
  void Prepare();
  void ClearState();
  void EndWindow(float* largestRms);

  std::uint8_t m_bPrepared = 0;
  std::uint8_t m_bChanged = 0;
  std::int32_t m_nWindowMs = 100;
  std::int32_t m_nWindowMsCopy = 100;
  std::int32_t m_nReleaseMs = 4000;
  float m_fBaseGain = 1.0f;
  float m_fSpare = 1.0f;
  float m_fTarget = 1.0f;
  float m_fLevel = 0.7f;
  float m_fInEnergy[kMaxChannels] = {};
  float m_fOutEnergy[kMaxChannels] = {};
  std::int32_t m_nCount = 0;
  std::int32_t m_nWindowLen = 0;
  std::int32_t m_nReleaseCount = 40;
  std::int32_t m_nReleaseDone = 0;
  float m_fStep = 0.0f;
  std::int32_t m_bReleasing = 0;
  bool m_bAvx2 = nvdsp::IsaAvailable(nvdsp::Isa::kAvx2);
};
