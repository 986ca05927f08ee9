// CVirtualBassApp: multirate virtual-bass enhancer.
//
// Frames of 256 samples at the internal rate (the stream rate, or 48000 Hz for
// 96000 and 192000 Hz with the band above 24 kHz kept aside, 44100 Hz for 11025
// and 22050 Hz, 32000 Hz for 8000 and 16000 Hz). Every channel passes through a
// dry delay equal to the core delay; core 0 (CVirtualBassCore) makes the bass of
// the mono, stereo or mixed-down input and adds it to outputs 0 and 1 (see
// CVirtualBassAppBase). Latency: one stream-rate frame plus the core
// delay (290 samples at 200 Hz). Cutoff 150 Hz and level 0.5 after
// construction; supported cutoffs 100, 150, 200, 300, 400 Hz.
//
// A failed allocation leaves the app not ready: Process passes the audio
// through. Reconfigure with the format it already has clears every state in
// place and allocates nothing (the restart after a pause); SetCutoff allocates
// nothing either. No lock: the owning module serialises every call.
#pragma once

#include <cstdint>

#include "spatial/VirtualBassAppBase.h"
#include "spatial/VirtualBassCore.h"

class CVirtualBassApp : public CVirtualBassAppBase<CVirtualBassApp, CVirtualBassCore> {
 public:
  CVirtualBassApp(std::uint32_t fs, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut, float scale);

  // Maps the rate and rebuilds framing, cores and delays; with an unchanged
  // format it clears them in place instead (real-time safe). Keeps cutoff and
  // level. Returns 1.
  std::int32_t Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut, std::int32_t onceLen);
  // Core intensity = level x 0.1 (level 0..10). Keeps all state.
  void SetLevel(float level);
  // Redesigns every core for hz, restarts the dry delays from zeros at the new
  // core delay; an unsupported cutoff changes nothing.
  void SetCutoff(std::uint32_t hz);
  // The core delay in internal-rate samples (0 without cores).
  std::uint32_t GetDelay() const;
  float GetLevel() const { return m_fLevel; }
  std::uint32_t GetCutoff() const { return m_nCutoff; }

  void InitAlgorithm() override;

 private:
  friend class CVirtualBassAppBase<CVirtualBassApp, CVirtualBassCore>;
  // Sets the rates, frame length, high-band handling; false when the block
  // lengths do not fit each other.
  bool MapRate(std::int32_t fs, std::int32_t onceLen, bool reconfigure);

  float m_fLevel = 0.5f;
  std::uint32_t m_nCutoff = 150;
};
