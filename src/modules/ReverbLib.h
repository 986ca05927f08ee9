// CReverbLib: an I3DL2 room reverb from a bank of preset rooms (three sizes of
// 28 rooms), for one to eight channels.
//
// The render mode stage runs it with the reverb's own dry path on (option 1):
// the room is added to every channel. The capture mode stage runs it as the
// microphone echo with the dry path off (option 0): the module adds the wet
// signal, scaled by the level setting, to its own copy of the dry input, so the
// output equals the input until a level arrives.
//
// Latency: none for blocks that are multiples of 128 frames, 127 frames
// otherwise. After a pause in the time stamps (with the chain's scratch bank)
// the reverb restarts with empty lines, the dry input is held for 128 frames
// and the next block cross-fades into the reverb.
//
// Threads: SetParameter (notification threads) and the reverb's processing
// (real-time thread) hold m_cs; Init holds it while it replaces the buffers.
// Process allocates nothing, also after a pause or a preset change.
#pragma once

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"
#include "reverb/ReverbConfig.h"

class CReverbLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 8;
  static constexpr INT32 kDryHold = 128;

  CReverbLib() = default;
  ~CReverbLib() override;

  // Equal 32-bit float formats of 1 to 8 channels at 8 to 192 kHz. option: the
  // reverb's dry path (1 on, 0 off). Reloads the current preset and resets the
  // wet level (0.25 with the dry path on, silent with it off).
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Id 12: two bytes {family 0..2, row 0..27}. Id 14: four bytes, i32 decibels
  // (limited to -100 .. 23 dB; a null value is ignored).
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; in place (out may be in). E_UNEXPECTED (audio untouched)
  // before a successful Init, E_FAIL when the reverb processed a different count.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // The wet factor for a level in decibels (16.16 fixed point internally):
  // 0.25 at 0 dB, 0 at -100 dB and below, about 3.531 at 23 dB and above.
  static float DecibelToLinear(INT32 db);
  // The same for a level in 16.16 fixed-point decibels (interpolated between
  // whole decibels).
  static float DecibelQ16ToLinear(INT32 x);

  // For inspection.
  float GetWetLevel() const { return m_fWetLevel; }
  CReverbWrap& Reverb() { return m_Reverb; }

 private:
  bool LoadPreset(BYTE family, BYTE row);
  void FreeDry();

  CReverbWrap m_Reverb;
  BYTE m_nChannels = 2;
  UINT32 m_nFs = 48000;
  BYTE m_nFamily = 0;
  BYTE m_nPreset = 0;
  nvmod::CResumeClock m_Clock;
  INT32 m_nDryHold = 0;
  BYTE m_bFadeIn = 0;
  float m_fWetLevel = 0.0f;  // guarded by m_cs
  float* m_pDry[kMaxChannels] = {};
  BYTE m_bMixDry = 0;
  UINT32 m_nMaxFrames = 0;
  bool m_bReady = false;
};
