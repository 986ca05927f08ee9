// CPlaybackSFXLib: the effect chain of the render stream stage.
//
// Three module slots in a fixed order: speech enhancer, high-frequency enhancer
// and virtual bass. The chain de-interleaves, bridges the stream rate to its
// working rate, runs the two enhancers on the input layout, converts the layout
// to the output channel count, runs virtual bass, bridges back and interleaves.
// A module switched off is cross-faded from its last output to the dry input.
// No output limiter.
//
// Threads: Init, ValidateFormat and the destructor on the engine's configuration
// threads; Process on the real-time thread; PropertyValueChanged on notification
// threads, concurrently with Process. Enable words cross threads by interlocked
// exchange; module settings are serialised by each module's own lock.
#pragma once

#include <atomic>

#include "chains/ChainCommon.h"
#include "chains/ChainUnknown.h"
#include "chains/IAPOCommon.h"
#include "foundation/SRCChain.h"
#include "modules/NVDSP.h"

class CPlaybackSFXLib final : public RenderChainUnknown<CPlaybackSFXLib, IPlaybackSFXLib, IID_IPlaybackSFXLib> {
 public:
  enum : UINT32 {
    FXSFX_OSTREL = 0,
    FXSFX_GLINTRA = 1,
    FXSFX_VIRTUALBASS = 2,
    FXSFX_COUNT = 3,
  };
  static constexpr UINT32 kBuffers = 16;  // working bank, dry bank (buffer 8 + c belongs to channel c)

  CPlaybackSFXLib();
  CPlaybackSFXLib(const CPlaybackSFXLib&) = delete;
  CPlaybackSFXLib& operator=(const CPlaybackSFXLib&) = delete;

  // E_POINTER without an endpoint store; creates the modules; the virtual-bass factory's result.
  HRESULT STDMETHODCALLTYPE Init(IUnknown* endpointStore, IUnknown* fxStore) override;
  // Plans bridging, sizes the buffers, initialises the modules and reads every key.
  // More than 8 channels on either side: bypassed, S_OK.
  HRESULT STDMETHODCALLTYPE ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                           IUnknown* fxStore) override;
  // Real-time thread. S_FALSE when no initialised module is on or switching off,
  // when bypassed or when the call does not fit the locked buffers; S_OK for a
  // processed block, whatever a module answered.
  HRESULT STDMETHODCALLTYPE Process(const float* in, float* out, UINT32 frames) override;
  // Re-reads one key and applies it (enable word or parameter).
  HRESULT STDMETHODCALLTYPE PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) override;

  // Real-time thread. Runs one slot: on, it processes with the dry bank as scratch;
  // switching off, it runs once more and cross-fades to the dry copy.
  HRESULT DoDSPProcess(UINT32 index, UINT32 channelsIn, UINT32 channelsOut, UINT32 frames, UINT32 timeMs);

  // Read-only views for diagnostics and tests.
  LONG EnableWord(UINT32 slot) const { return slot < FXSFX_COUNT ? m_lEnableDSP[slot] : 0; }
  bool IsSlotReady(UINT32 slot) const { return slot < FXSFX_COUNT && m_bReady[slot]; }
  bool IsBridging() const;
  bool IsBypassed() const { return m_bBypass; }
  UINT32 WorkingRate() const { return m_ulSamplingRateForProcess; }
  UINT32 ModuleMaxFrames() const { return m_nMaxFrames; }
  bool ProcessLogged() const { return m_bProcessLogged; }

 private:
  friend class ChainUnknown<CPlaybackSFXLib, IPlaybackSFXLib, IID_IPlaybackSFXLib>;
  ~CPlaybackSFXLib();

  HRESULT SendByte(UINT32 slot, BYTE id, DWORD value);
  HRESULT ReadEnable(IPropertyStore* store, const PROPERTYKEY& key, UINT32 slot);
  HRESULT ReadAndSend(IPropertyStore* store, const PROPERTYKEY& key, UINT32 slot, BYTE id, BYTE size);
  HRESULT ChangeEnable(IPropertyStore* store, const PROPERTYKEY& key, UINT32 slot);
  // Real-time thread. Runs frames of silence through the bridge, forward and back,
  // and discards them; counts them off m_nStaleFrames.
  void FlushBridge(UINT32 frames);

  INVDSP* m_pDSP[FXSFX_COUNT] = {};
  volatile LONG m_lEnableDSP[FXSFX_COUNT] = {};
  bool m_bReady[FXSFX_COUNT] = {};  // set only by an Init that succeeded at the current lock
  const char* m_strDSPName[FXSFX_COUNT];

  bool m_bLog = false;
  // Set by Process, cleared by PropertyValueChanged (which thread logs next).
  std::atomic<bool> m_bProcessLogged{false};
  bool m_bBypass = false;

  UINT32 m_nInChannels = 0;
  UINT32 m_nOutChannels = 0;
  UINT32 m_ulSamplingRate = 0;
  UINT32 m_ulSamplingRateForProcess = 0;
  UINT32 m_nMaxFrames = 0;     // largest working-rate block the modules see
  UINT32 m_nLockedFrames = 0;  // largest stream-rate block of the current lock
  // While the chain declines blocks the APO passes them through, so what the bridge
  // holds (remainders, queues, filter histories) is old audio. Silence run through
  // it during those calls, and before the next processed block, clears it.
  UINT32 m_nStaleFrames = 0;  // silent frames still to flush before the bridge is clear
  bool m_bIdle = false;       // the last call declined its block

  CNvChannelBuffers m_Buf{kBuffers};
  CSRCChain m_Src;
  CNvRateBridge m_Bridge;
};
