// CSWGCLib: anti-clipping gain of the capture endpoint stage.
//
// Lifts a quiet microphone by up to m_fDrcMaxGaindB and backs the lift off,
// by m_fDrcDecayRate per 10 ms frame, whenever the gained signal's peak
// envelope exceeds -1 dB of full scale; the gain never rises again until the
// settings are applied anew (Init or an accepted id), and never falls under
// -m_fDrcMaxGaindB. The gain computer is the first stage of CAgcBase with its
// raise switch off, stepped per 10 ms of samples however the engine cuts the
// stream (CAgcCore::ProcessSpan); a gain found on one frame applies from the
// next. What reaches the samples is that gain bounded so that no output
// sample exceeds -1 dB of full scale: while the gain still decays from its
// start value (every Init and accepted setting) the stage limits instead of
// clipping. With two channels the louder channel of the call (by the sum of
// magnitudes; channel 1 on a tie) drives the gain, both channels get the
// same gains and both count for the bound; with three or more channels the
// audio passes. No latency. Gain() reports the gain before the bound.
// Threads: Init runs while the stream is stopped and swaps the control under
// m_cs; SetParameter (notification threads) and Process (real-time thread)
// hold m_cs. Debug lines ("OutputDebugString_SWGCLib") come from Init and
// SetParameter only, never from Process.
#pragma once

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"
#include "voice/AgcBase.h"

class CSWGCLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 8;

  CSWGCLib() = default;
  ~CSWGCLib() override;

  // 1 to 8 channels, equal formats, 44100 or 48000 Hz. Builds a fresh control
  // (10 ms frames, scale 1) from the stored settings; E_OUTOFMEMORY leaves no
  // control (Process then refuses). Refused arguments change nothing.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 49 (1 byte), 70 and 71 (4 bytes, signed): store, then apply.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread. S_OK for a processed block; E_UNEXPECTED without a
  // control, E_INVALIDARG for more frames than Init allowed (audio untouched).
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // The gain reported by the last Process.
  float Gain() const { return m_fGain; }

 private:
  // The stored settings into the control (caller holds m_cs).
  void ApplySettings();

  bool m_bLog = false;
  BYTE m_nChannels = 0;
  UINT32 m_nFs = 48000;
  float m_fDrcDecayRate = 0.95f;  // guarded by m_cs
  float m_fDrcMaxGaindB = 24.0f;  // guarded by m_cs
  BYTE m_bAGCMode = 1;            // guarded by m_cs
  float m_fGain = 1.0f;           // real-time thread
  CAgcBase* m_pAgc = nullptr;     // guarded by m_cs
  UINT32 m_nMaxFrames = 0;
};
