// CBeamFormingLib: microphone-array, echo-cancellation and noise-reduction
// module of the capture mode stage.
//
// The mode (id 21) picks one configuration: 2 echo cancellation with noise
// reduction (microphone in channel 0, the far-end reference the chain writes
// into channel 1), 4 single-channel noise reduction (a CAecApp fed a silent
// reference; a two-channel microphone is averaged first), 8 the 32 kHz noise
// reducer run at the stream rate, 1 and 3 the two-microphone array (with
// echo cancellation of each microphone against the reference in channel 2 in
// mode 3). The algorithm objects work at 16000 Hz: a stream at 32, 48, 96 or
// 192 kHz is carried there (and 44.1 kHz to 14.7 kHz) by the staged resampler
// through CNvRateBridge, which adds r - 1 samples of delay (r the rate ratio)
// to the objects' own 32 ms. At 16 kHz the objects run directly; at 14.7 kHz
// the audio passes untouched. A mode whose objects are missing or invalid
// passes the first microphone on, through the same conversion. The array is
// steered by the beam width (id 22) and the microphone distance (id 24, held
// to 1 .. 50 cm by the array). The result goes to every output channel.
// Threads: SetParameter (notification threads) and Process (real-time thread)
// serialise on m_cs; algorithm objects are built outside the lock and installed
// under it; Init replans and reallocates under m_cs while the stream is
// stopped. Process allocates, logs and waits on nothing but m_cs.
#pragma once

#include "foundation/RateBridge.h"
#include "foundation/SRCChain.h"
#include "modules/NVDSP.h"
#include "voice/AecApp.h"
#include "voice/FdFFMicArrApp.h"

class CBeamFormingLib : public CNVDSP {
 public:
  enum : UINT32 { APP_FFMA = 1, APP_AEC = 2, APP_AEC_FFMA = 3, APP_MONOSE = 4, APP_NR48K = 8 };
  static constexpr UINT32 kBuffers = 4;
  static constexpr UINT32 idx_ChannelOut = 3;

  CBeamFormingLib() = default;
  ~CBeamFormingLib() override;

  // 32-bit float, equal rates of 14700, 16000, 32000, 44100, 48000, 96000 or
  // 192000 Hz. Plans the rate and allocates the work buffers; keeps the mode
  // and the algorithm objects. A nonzero option is the acoustic delay (ms) of
  // the mode-3 debug line. A failed allocation returns E_OUTOFMEMORY and leaves
  // the module uninitialised (Process then answers E_FAIL).
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 21 (1 byte), 22, 24, 25, 48, 63 (4 bytes), 64 (1 byte) and the stored
  // switches and tunings. The current mode again is refused (E_INVALIDARG)
  // while its objects exist; any other value is set up.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread. E_POINTER for null channel arrays (or a channel the mode
  // reads), E_INVALIDARG for 0 frames or more than Init allowed, E_FAIL before a
  // successful Init; S_OK otherwise, also when nothing could be processed.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // The state the tests look at.
  UINT32 CurrentMode() const { return m_CurrentMode; }
  const CAecApp* Aec() const { return m_pAec; }
  const CAecApp* MonoNR() const { return m_pMonoNR; }
  const CAecApp* MonoNR48k() const { return m_pMonoNR48k; }
  const CAecApp* AecL() const { return m_pAecLFFMA; }
  const CAecApp* AecR() const { return m_pAecRFFMA; }
  const CFdFFMicArrApp* FFMicArr() const { return m_pFFMicArr; }
  float AecLevel() const { return m_fAecLevel; }
  float NrLevel() const { return m_fNrLevel; }
  UINT32 RefDelay() const { return m_nRefDelay; }

 private:
  // Sets up mode v (caller holds no lock).
  HRESULT SetMode(BYTE v);
  // A valid echo canceller at fs, or null.
  static CAecApp* NewAec(UINT32 fs);
  // Installs *fresh into *slot under m_cs when the slot is empty; deletes what is left over.
  template <class T>
  static void Install(T** slot, T* fresh);
  // A valid array (16000 Hz, 32 ms frames, 16 ms blocks), or null.
  static CFdFFMicArrApp* NewArray();
  // Steers the array from the stored angle, width and distance (caller holds m_cs).
  void SteerArray();
  // The mode's objects exist and are valid (caller holds m_cs).
  bool ModeReady(UINT32 mode) const;
  void FreeBuffers();
  // Runs the current mode on n samples of buf[0..2] into result (caller holds m_cs).
  void RunMode(float* const* buf, float* result, INT32 n, bool twoMics);

  bool m_bLog = false;
  bool m_bInitialized = false;
  BYTE m_nInChannels = 0;
  BYTE m_nOutChannels = 0;
  UINT32 m_nFs = 0;
  UINT32 m_nMaxFrames = 0;
  CAecApp* m_pAec = nullptr;
  CAecApp* m_pMonoNR = nullptr;
  CAecApp* m_pMonoNR48k = nullptr;
  CFdFFMicArrApp* m_pFFMicArr = nullptr;
  CAecApp* m_pAecLFFMA = nullptr;
  CAecApp* m_pAecRFFMA = nullptr;
  float m_fAecLevel = 15.0f;
  float m_fNrLevel = 15.0f;
  float m_fAcousticDelay = 32.0f;
  UINT32 m_CurrentMode = 0;
  float m_fBeamAngle = 0.0f;
  float m_fBeamWidth = 20.0f;
  float m_fMicDistance = 8.0f;
  bool m_bSwitch[4] = {true, true, true, true};  // ids 23, 53, 58, 61: stored, no effect
  float m_fTuning[9] = {};                        // ids 50-52, 54-57, 59, 60: stored, no effect
  CSRCChain m_Src;
  CNvRateBridge m_Bridge;
  float* m_fBuffer_In[kBuffers] = {};
  float* m_fBuffer_SRC[kBuffers] = {};
  float* m_fBuffer_Out[kBuffers] = {};
  UINT32 m_nBufferFrames = 0;
  UINT32 m_nRefDelay = 320;
};
