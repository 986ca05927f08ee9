// CSpeakerShifterLib: moves each channel of a 7.1 stream to a new direction and
// gain on the playback endpoint stage.
//
// A speaker set to an azimuth between two reference positions is panned over
// those two with constant power (gain A² + gain B² = 1, times its gain); the
// low-frequency channel takes a gain only. The block runs in chunks of 128
// samples; a change cross-fades over one chunk. Every output sample is scaled
// by the fixed gain 2.8. After a pause, with a scratch bank given, the block
// fades in from the dry input. No latency.
// Threads: SetParameter (notification threads) and the mixing of each chunk
// (real-time thread) share the pairs and gains under m_cs.
#pragma once

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"

class CSpeakerShifterLib : public CNVDSP {
 public:
  static constexpr UINT32 kChunk = 128;
  static constexpr UINT32 kSpeakers = 7;  // positioned speakers; index 7 is the low-frequency channel

  CSpeakerShifterLib();

  // Exactly 8 channels, equal formats.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Id 20, 12 bytes {u32 speaker 0..7, f32 azimuth in degrees, f32 gain <= 2.37}.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; 8 channels.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

 private:
  // Mixes samples pos .. pos + n - 1 (n <= 128) of the 8 channels from in to out,
  // output gain included.
  void MixChunk(float** in, float** out, UINT32 pos, UINT32 n);

  float m_fRefAngle[kSpeakers];
  // Guarded by m_cs.
  float m_fAzimuth[kSpeakers];
  alignas(16) float m_pMix[kSpeakers][kChunk];
  INT32 m_nPairA[kSpeakers];
  INT32 m_nPairB[kSpeakers];
  INT32 m_nPairANew[kSpeakers];
  INT32 m_nPairBNew[kSpeakers];
  float m_fGainA[kSpeakers];
  float m_fGainB[kSpeakers];
  float m_fGainANew[kSpeakers];
  float m_fGainBNew[kSpeakers];
  float m_fLfeGain = 1.0f;
  float m_fLfeGainOld = 1.0f;
  bool m_bChanged = false;
  UINT32 m_nFs = 48000;
  bool m_bReady = false;
  nvmod::CResumeClock m_clock;
  bool m_bAvx2 = false;  // the steady chunks' mix with AVX2 (chosen once by CPUID)
};
