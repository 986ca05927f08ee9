// CENCLib: headset noise cancellation of the capture mode stage.
//
// Two microphones in (channel 0 near the mouth, channel 1 farther away), the
// cleaned voice out on every output channel (1 or 2). The canceller
// (CHeadsetApp) works at 16000 Hz: a 16000 Hz stream reaches it directly,
// 48000 Hz through one resampler chain (48000 -> 16000 Hz) and 44100 Hz
// through two (44100 -> 48000 -> 16000 Hz), and the result returns the same
// way. The rate bridge keeps every call's output length equal to its input
// length. Both microphones are scaled by their calibration gains after the
// conversion. 14700 Hz streams pass unchanged. Latency at 16000 Hz: 544
// samples (one block, the primary delay and the post filter's overlap);
// the resamplers and the bridge's queue add theirs at the other rates.
//
// Threads: Init runs while the stream is stopped; it builds a fresh canceller,
// chains and buffers and swaps them in under m_cs, so a failed Init leaves
// nothing live (Process then refuses with E_UNEXPECTED). SetParameter
// (notification threads) and Process (real-time thread) hold m_cs. No debug
// lines, no diagnostics switch.
#pragma once

#include "foundation/RateBridge.h"
#include "foundation/SRCChain.h"
#include "modules/NVDSP.h"
#include "voice/HeadsetApp.h"

class CENCLib : public CNVDSP {
 public:
  CENCLib() = default;
  ~CENCLib() override;

  // Input exactly 2 channels, output 1 or 2, 32-bit float at equal rates of
  // 16000, 14700, 48000 or 44100 Hz; the option is ignored. E_OUTOFMEMORY
  // when a part cannot be built (nothing stays live). Resets the canceller's
  // settings (25 dB noise reduction, ratio mode 0, gain control off); the
  // microphone gains survive.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 0 (noise reduction 6..25 dB, after an Init), 1 (microphone 1 gain
  // +3..+6 dB) and 2 (microphone 2 attenuation 3..6 dB), one byte each.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread. E_UNEXPECTED before a successful Init, E_POINTER for a
  // missing channel, E_INVALIDARG for 0 frames or more than Init allowed
  // (audio untouched); S_OK otherwise.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  float Mic1Gain() const { return m_fMic1Gain; }
  float Mic2Gain() const { return m_fMic2Gain; }
  const CHeadsetApp* Headset() const { return m_pHeadset; }

 private:
  // The one or two resampler chains as one staged converter for the bridge.
  struct CRateChain {
    CSRCChain* first = nullptr;   // stream -> 16000 Hz, or 44100 -> 48000 Hz
    CSRCChain* second = nullptr;  // 48000 -> 16000 Hz at 44100 Hz only
    BYTE Setup(UINT32 inRate, UINT32 outRate, UINT32 maxFrames, UINT32* outFrames, BYTE channels);
    void Process(float* buf, BYTE channel, UINT32 frames, BYTE direction, UINT32* outFrames);
  };

  // Frees every part (caller has detached them from Process).
  void ReleaseParts();

  BYTE m_nInChannels = 0;
  BYTE m_nOutChannels = 0;
  UINT32 m_nFs = 0;
  UINT32 m_nMaxFrames = 0;
  CSRCChain* m_pSrc = nullptr;   // guarded by m_cs
  CSRCChain* m_pSrc2 = nullptr;  // guarded by m_cs
  CNvRateBridge* m_pBridge = nullptr;  // guarded by m_cs
  CRateChain m_Chain;                  // guarded by m_cs
  CHeadsetApp* m_pHeadset = nullptr;   // guarded by m_cs
  float* m_fMicBuf[2] = {};            // guarded by m_cs
  float* m_fOutBuf = nullptr;          // guarded by m_cs
  bool m_bTwoStage = false;
  UINT32 m_nWorkFs = 16000;
  float m_fMic1Gain = 1.0f;  // guarded by m_cs
  float m_fMic2Gain = 1.0f;  // guarded by m_cs
};
