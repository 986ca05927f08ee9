// The capture mode-stage effect chain: headset noise cancellation, vocal
// compressor, the microphone-array module (array, echo cancellation, noise
// reduction), the AI slot, voice conversion, vocal effect, voice changer and
// microphone echo, all at the stream rate, in place on one bank of eight
// channel buffers. For echo cancellation a far-end reference, captured from the
// default render endpoint in loopback (CRenderLoopBack), goes into a spare
// channel before the module runs.
//
// Threads: Init, ValidateFormat, PropertyValueChanged, GetEffectList and the
// destructor run on the engine's ordinary threads, Process on its real-time
// thread, StoreReference on the loopback thread. Enable words cross by atomic
// exchange (PropertyValueChanged) and plain loads (Process); m_csChain guards
// the effect list, the loopback objects and the reference, and Process holds it
// only for one copy of the reference.
#pragma once

#include <atomic>

#include "chains/ChainCommon.h"
#include "chains/ChainUnknown.h"
#include "chains/IAPOCommon.h"
#include "chains/RenderLoopback.h"
#include "modules/NVDSP.h"

class CRecordingMFXLib final
    : public ChainUnknown<CRecordingMFXLib, IRecordingMFXLib, IID_IRecordingMFXLib, CaptureSessionEvents>,
      public IReferenceSink {
 public:
  enum : UINT32 {
    FXMicMFX_ENC = 0,
    FXMicMFX_VOCALDRC = 1,
    FXMicMFX_NR = 2,
    FXMicMFX_HDNR = 3,
    FXMicMFX_MICARRAY = 4,
    FXMicMFX_AEC = 5,
    FXMicMFX_AI_NR = 6,
    FXMicMFX_AI_MICARRAY = 7,
    FXMicMFX_AI_AEC = 8,
    FXMicMFX_AI_RVC = 9,
    FXMicMFX_VOCALEFFECT = 10,
    FXMicMFX_SYLVETH = 11,
    FXMicMFX_MICECHO = 12,
    FXMicMFX_NUM = 13
  };
  static constexpr UINT32 kMaxChannels = 8;

  CRecordingMFXLib();
  CRecordingMFXLib(const CRecordingMFXLib&) = delete;
  CRecordingMFXLib& operator=(const CRecordingMFXLib&) = delete;

  // IAPOCommon.
  HRESULT STDMETHODCALLTYPE Init(IUnknown* endpointStore, IUnknown* fxStore) override;
  // Reads every key, initialises the modules and starts the loopback when echo
  // cancellation is on. S_OK unless a format is null (E_INVALIDARG) or a buffer
  // cannot be had (E_OUTOFMEMORY); more than 8 channels bypasses the chain.
  HRESULT STDMETHODCALLTYPE ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                           IUnknown* fxStore) override;
  // Real-time thread: no allocation, no logging; m_csChain only around the
  // reference copy. S_OK once the modules ran in place; S_FALSE (the APO passes
  // the block through) when the chain is not locked or bypassed.
  HRESULT STDMETHODCALLTYPE Process(const float* in, float* out, UINT32 frames) override;
  HRESULT STDMETHODCALLTYPE PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) override;
  // The empty list, under the chain lock.
  HRESULT STDMETHODCALLTYPE GetEffectList(GUID** effects, UINT* count, HANDLE event) override;

  // Writes a debug line; S_OK. The other session notifications: CaptureSessionEvents.
  HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override;

  // Composes the microphone-array mode byte from the four enable words and
  // sends it to slot 4; the SetParameter result (S_OK with an empty slot).
  HRESULT SetBeamFormingMode();
  // Reads both compressor/gate enable keys, sends the readable ones and sets
  // the vocal-DRC word by exchange: off when both are 0 (an unreadable key counts as 0).
  HRESULT LoadVocalDRC(IPropertyStore* store);
  // Starts the render loopback once (a failed start is retried by the next call);
  // once it runs, sizes the reference for the current channel buffers.
  void InitRenderLoopBack();
  // Stops the loopback and joins its thread.
  void ReleaseRenderLoopBack();

  // Loopback side (called with m_csChain held by CRenderLoopBack::Start): sizes
  // the reference for the chain's buffer capacity of a render mix with `channels`
  // channels and clears it. False when the buffers cannot be had.
  bool PrepareReference(UINT32 channels, UINT32 rate) override;
  // Loopback thread: stores one packet of interleaved render samples as the
  // mono reference (cut to the reference capacity; silent packets as zeros).
  void StoreReference(const float* data, UINT32 frames, bool silent) override;
  // Frames every channel buffer holds (the reference capacity of a loopback started now).
  UINT32 BufferFrames() const override { return m_Buf.Frames(); }

 private:
  friend class ChainUnknown<CRecordingMFXLib, IRecordingMFXLib, IID_IRecordingMFXLib, CaptureSessionEvents>;
  ~CRecordingMFXLib();
  // Real-time thread: copies the reference into channel `ch` when it matches
  // `frames`, else zeros it.
  void PlaceReference(UINT32 ch, UINT32 frames);
  void InitModule(UINT32 slot, const WAVEFORMATEX& in, const WAVEFORMATEX& out, UINT32 option, const char* name);
  void FreeReference();

  CNvChannelBuffers m_Buf{kMaxChannels};  // one bank of eight, grown by ValidateFormat
  UINT32 m_ulSamplingRate = 0;
  UINT32 m_ulSamplingRateForProcess = 0;
  UINT32 m_nMaxFrames = 0;
  UINT32 m_nInChannels = 0;
  UINT32 m_nOutChannels = 0;
  INVDSP* m_pDSP[FXMicMFX_NUM] = {};
  volatile LONG m_lEnableDSP[FXMicMFX_NUM] = {};
  // Set by a module Init that succeeded at the current lock; Process calls only ready slots.
  bool m_bReady[FXMicMFX_NUM] = {};

  // Loopback objects and the far-end reference (guarded by m_csChain).
  CRenderLoopBack m_LoopBack;
  float* m_pRefBuffer = nullptr;   // mono reference, m_nRefCapacity frames
  float* m_pRefStaging = nullptr;  // the last packet, interleaved, m_nRefCapacity x m_nRenderChannels
  UINT32 m_nRefCapacity = 0;
  UINT32 m_ulRefFrames = 0;        // frames stored from the last packet
  UINT32 m_ulRefPacketFrames = 0;  // frames the last packet had
  UINT32 m_nRenderChannels = 0;
  UINT32 m_nRenderRate = 0;

  // Written by PropertyValueChanged while Process reads it.
  std::atomic<BYTE> m_bDumpMode{0};
  // Set by a ValidateFormat that sized the buffers for formats of at most 8 channels.
  bool m_bLocked = false;
  bool m_bLog = false;
  CRITICAL_SECTION m_csChain;
};
