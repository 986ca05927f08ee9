// CHrtfSpeakerSet: eight virtual loudspeakers around the listener, rendered to
// two ears with the HRTF render engine it owns.
//
// The channels of a 7.1 stream (front left, front right, centre, low
// frequency, back left, back right, side left, side right) stand at -30, 30,
// 0, 0, -150, 150, -100 and 100 degrees (0 ahead, positive to the right), all
// at the reference distance (unit gain). Rendering is in place on the eight
// channel buffers: the left ear in ch[0], the right ear in ch[1], ch[3] keeps
// its input and the other channels are zeroed.
//
// Threads: Init and SetSampleRate run while the owner is set up; Process runs
// on the real-time thread and allocates nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "spatial/HrtfRenderEngine.h"

class CHrtfSpeakerSet {
 public:
  static constexpr float kMaxDistanceGain = 6.31f;

  CHrtfSpeakerSet() = default;
  ~CHrtfSpeakerSet();
  CHrtfSpeakerSet(const CHrtfSpeakerSet&) = delete;
  CHrtfSpeakerSet& operator=(const CHrtfSpeakerSet&) = delete;

  // Creates the engine when there is none, then sets it up for 8 sources.
  // False when the engine cannot be created or set up. Not real-time.
  bool Init();
  // Stores the rate and loads the eight loudspeakers' responses for it (44100
  // or 48000 Hz; at another rate the loudspeakers other than the low-frequency
  // one stay silent). Not real-time.
  void SetSampleRate(std::uint32_t rate);
  // Renders `frames` frames in place on ch[0..7] in pieces of at most 64; `out`
  // is not used. Without an engine the channels are left as they are. Real-time.
  void Process(float* const* ch, float* const* out, std::uint32_t frames);

  // d > 0 becomes the reference distance (true); otherwise false.
  bool SetDistance(float d);
  // reference distance / d, at most 6.31 (also for d = 0).
  float DistanceGain(float d) const;

  std::uint32_t SampleRate() const { return m_nRate; }
  const CHrtfRenderEngine* Engine() const { return m_pEngine.get(); }

 private:
  static float WrapAzimuth(float azimuth);

  float m_fDistance = 30.0f;
  std::uint8_t m_ucFlag = 0;
  std::uint32_t m_nRate = 48000;
  std::unique_ptr<CHrtfRenderEngine> m_pEngine;
  std::int32_t m_nAzimuth[8] = {-30, 30, 0, 0, -150, 150, -100, 100};
};
