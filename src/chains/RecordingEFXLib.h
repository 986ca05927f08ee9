// The capture endpoint-stage effect chain: microphone equaliser, then
// anti-clipping gain control, both at the stream rate, in place on one bank of
// eight channel buffers.
//
// Threads: Init, ValidateFormat, PropertyValueChanged and the destructor run on
// the engine's ordinary threads, Process on its real-time thread. Enable words
// cross by atomic exchange (PropertyValueChanged) and plain loads (Process);
// module settings are serialised by each module's own lock. m_csChain guards
// only the effect list.
#pragma once

#include "chains/ChainCommon.h"
#include "chains/ChainUnknown.h"
#include "chains/IAPOCommon.h"
#include "modules/NVDSP.h"

class CRecordingEFXLib final
    : public ChainUnknown<CRecordingEFXLib, IRecordingEFXLib, IID_IRecordingEFXLib, CaptureSessionEvents> {
 public:
  enum : UINT32 { FXMicEFX_MICEQ = 0, FXMicEFX_ANTICLIPPED = 1, FXMicEFX_NUM = 2 };
  static constexpr UINT32 kMaxChannels = 8;

  CRecordingEFXLib();
  CRecordingEFXLib(const CRecordingEFXLib&) = delete;
  CRecordingEFXLib& operator=(const CRecordingEFXLib&) = delete;

  // IAPOCommon.
  HRESULT STDMETHODCALLTYPE Init(IUnknown* endpointStore, IUnknown* fxStore) override;
  // S_OK unless a format is null (E_INVALIDARG) or a buffer cannot be had
  // (E_OUTOFMEMORY); more than 8 channels on either side bypasses the chain.
  HRESULT STDMETHODCALLTYPE ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                           IUnknown* fxStore) override;
  // Real-time thread: no allocation, no lock, no logging. S_FALSE (the APO
  // passes the block through) when nothing runs or the chain is not ready.
  HRESULT STDMETHODCALLTYPE Process(const float* in, float* out, UINT32 frames) override;
  HRESULT STDMETHODCALLTYPE PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) override;
  // The empty list, under the chain lock.
  HRESULT STDMETHODCALLTYPE GetEffectList(GUID** effects, UINT* count, HANDLE event) override;

  // Writes a debug line; S_OK. The other session notifications: CaptureSessionEvents.
  HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override;

  // Reads the ten band keys (a missing one gives 0 dB) and sends the band table to slot 0.
  void LoadMicEQBands(IPropertyStore* store);

 private:
  friend class ChainUnknown<CRecordingEFXLib, IRecordingEFXLib, IID_IRecordingEFXLib, CaptureSessionEvents>;
  ~CRecordingEFXLib();

  CNvChannelBuffers m_Buf{kMaxChannels};  // one bank of eight, grown by ValidateFormat
  UINT32 m_ulSamplingRate = 0;
  UINT32 m_ulSamplingRateForProcess = 0;
  UINT32 m_nMaxFrames = 0;
  UINT32 m_nInChannels = 0;
  UINT32 m_nOutChannels = 0;
  INVDSP* m_pDSP[FXMicEFX_NUM] = {};
  volatile LONG m_lEnableDSP[FXMicEFX_NUM] = {};
  // Set by a module Init that succeeded at the current lock; Process runs only ready slots.
  bool m_bReady[FXMicEFX_NUM] = {};
  // Set by a ValidateFormat that sized the buffers for formats of at most 8 channels.
  bool m_bLocked = false;
  bool m_bLog = false;
  CRITICAL_SECTION m_csChain;
};
