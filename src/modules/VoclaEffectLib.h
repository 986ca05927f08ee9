// CVoclaEffectLib: the karaoke voice of the capture mode stage. The microphone
// (the mean of the first two channels, or channel 0 alone for a mono
// microphone) passes a damped feedback echo and the "KTV" room
// (CVocalEffectCore); both channels 0 and 1 carry the result.
//
// One setting, the effect level 0..100, moves the room level (-4300 .. -2200
// mB), its decay time (0.6 .. 2.8 s), the echo's wet gain (0 .. 0.65) and its
// delay (110 .. 180 ms) in four linear ranges. Until a level arrives after Init
// the core runs with its Init settings: feedback 0.45, wet 0.4, delay 160 ms,
// damping at 4000 Hz, row 24.
//
// Latency: none for blocks that are multiples of 128 frames, 127 frames
// otherwise (the room's frame adapter).
//
// Threads: Init, SetParameter (notification threads) and Process (real-time
// thread) hold m_cs for their whole work. Process allocates nothing.
#pragma once

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"
#include "reverb/VocalEffectCore.h"

class CVoclaEffectLib : public CNVDSP {
 public:
  CVoclaEffectLib() = default;

  // Equal 32-bit float formats of 1 to 8 channels. Rates the core's echo or
  // room refuse pass through that part. E_FAIL when a part of the core is
  // missing (Process then leaves the audio alone).
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Id 65, one byte 0..100: the effect level.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; needs channels 0 and 1 (channel 1 is written also for a
  // mono microphone). E_UNEXPECTED (audio untouched) before a successful Init.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // Maps a level 0..100 onto the room record and the echo; true when the core
  // took all three. Caller holds m_cs.
  bool SetLevel(UINT32 level);

  // For inspection.
  const I3DL2ListenerParams& KtvRoom() const { return m_KtvRoom; }
  CVocalEffectCore& Core() { return m_Core; }

 private:
  CVocalEffectCore m_Core;
  INT32 m_nEnvironment = static_cast<INT32>(VocalEffect::kKtvRow);
  I3DL2ListenerParams m_KtvRoom = VocalEffect::kKtvRoom;
  UINT32 m_nChannels = 2;
  bool m_bReady = false;
};
