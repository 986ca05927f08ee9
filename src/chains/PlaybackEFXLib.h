// CPlaybackEFXLib: the effect chain of the render endpoint stage.
//
// Seven module slots: the surround stage (upmix, headphone surround, speaker
// shifter, HRTF, head tracking; 8-channel input only), an RMS limiter and the AI
// render client. The chain de-interleaves, bridges the stream rate to its working
// rate, runs the slots with the mode-switch mute and fades, converts what the
// modules produced to the output layout, limits and interleaves.
//
// Threads: Init, ValidateFormat and the destructor on the engine's configuration
// threads; Process on the real-time thread; PropertyValueChanged on notification
// threads, concurrently with Process. Enable words cross threads by interlocked
// exchange; module settings are serialised by each module's own lock. The
// switch state (previous states, counters, gains) belongs to Process, except the
// resets of ValidateFormat (no Process runs then) and the one atomic store of
// slot 6's previous state by PropertyValueChanged.
#pragma once

#include <atomic>

#include "chains/ChainCommon.h"
#include "chains/ChainUnknown.h"
#include "chains/IAPOCommon.h"
#include "chains/OutputLimiter.h"
#include "foundation/SRCChain.h"
#include "links/HeadTrackingSensorFusion.h"
#include "modules/NVDSP.h"

// Hands the head tracker's angles to the head-tracking slot's module.
class CHeadTrackingModuleTarget final : public IHeadTrackingTarget {
 public:
  void Attach(INVDSP* module) { m_pModule = module; }
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override {
    return m_pModule ? m_pModule->SetParameter(id, size, value) : E_UNEXPECTED;
  }

 private:
  INVDSP* m_pModule = nullptr;  // the chain's slot-4 module, outlived by the head-tracker object
};

class CPlaybackEFXLib final : public RenderChainUnknown<CPlaybackEFXLib, IPlaybackEFXLib, IID_IPlaybackEFXLib> {
 public:
  enum : UINT32 {
    FXEFX_AMBIOKUMORA = 0,
    FXEFX_AMBIOSURR = 1,
    FXEFX_SPEAKERSHIFTER = 2,
    FXEFX_HRTF = 3,
    FXEFX_HEADTRACKING = 4,
    FXEFX_VRMSLIMITER = 5,
    FXEFX_AI_TSR = 6,
    FXEFX_COUNT = 7,
  };
  static constexpr UINT32 kBuffers = 24;  // bank 1 working, bank 2 module scratch, bank 3 warm-up

  CPlaybackEFXLib();
  CPlaybackEFXLib(const CPlaybackEFXLib&) = delete;
  CPlaybackEFXLib& operator=(const CPlaybackEFXLib&) = delete;

  // E_POINTER without an endpoint store; creates the modules; result of the last factory.
  HRESULT STDMETHODCALLTYPE Init(IUnknown* endpointStore, IUnknown* fxStore) override;
  // Plans bridging, sizes the buffers, initialises the modules and reads every key.
  // More than 8 channels on either side: bypassed, S_OK.
  HRESULT STDMETHODCALLTYPE ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                           IUnknown* fxStore) override;
  // Real-time thread. S_FALSE when all slots are empty, when bypassed or when the
  // call does not fit the locked buffers (the APO then passes the block through).
  HRESULT STDMETHODCALLTYPE Process(const float* in, float* out, UINT32 frames) override;
  // Re-reads one key and applies it (enable word or parameter).
  HRESULT STDMETHODCALLTYPE PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) override;

  // Real-time thread. Runs one slot with the switch handling; E_INVALIDARG for an index of 7 or more.
  HRESULT DoDSPProcess(UINT32 index, UINT32 channels, UINT32 frames, UINT32 timeMs);
  // Real-time thread. The stepped fade to silence at the start of a surround-mode switch.
  void FadeOut(float** bank, UINT32 frames, UINT32 channels);
  // Real-time thread. The mute and the fade back in that follow the fade-out.
  void MuteAndFadeIn(float** bank, UINT32 frames, UINT32 channels);
  // Builds and sends one speaker record to the speaker shifter (no azimuth key for speaker 7).
  HRESULT LoadSpeakerShifterParams(IPropertyStore* store, UINT32 speaker, const PROPERTYKEY* azimuthKey,
                                   const PROPERTYKEY* distanceKey);
  // The headphone-surround block of ValidateFormat: switch-state reset, Init, keys.
  HRESULT LoadHalvoraParams(IPropertyStore* store);

  // Read-only views for diagnostics and tests.
  LONG EnableWord(UINT32 slot) const { return slot < FXEFX_COUNT ? m_lEnableDSP[slot] : 0; }
  LONG PrevEnableWord(UINT32 slot) const { return slot < FXEFX_COUNT ? m_lPrevEnableDSP[slot] : 0; }
  bool IsSlotReady(UINT32 slot) const { return slot < FXEFX_COUNT && m_bReady[slot]; }
  bool IsBridging() const;
  bool IsBypassed() const { return m_bBypass; }
  UINT32 WorkingRate() const { return m_ulSamplingRateForProcess; }
  UINT32 ModuleMaxFrames() const { return m_nMaxFrames; }
  bool IsModeSwitching() const { return m_bModeSwitch; }
  bool IsMuteFadeIn() const { return m_bMuteFadeIn; }
  bool ProcessLogged() const { return m_bProcessLogged; }

 private:
  friend class ChainUnknown<CPlaybackEFXLib, IPlaybackEFXLib, IID_IPlaybackEFXLib>;
  ~CPlaybackEFXLib();

  HRESULT SendDword(UINT32 slot, BYTE id, DWORD value);
  HRESULT SendByte(UINT32 slot, BYTE id, DWORD value);
  HRESULT ReadAndSend(IPropertyStore* store, const PROPERTYKEY& key, UINT32 slot, BYTE id, BYTE size);
  void ResetSwitchState();
  HRESULT HeadTrackingBlock(IPropertyStore* store);

  INVDSP* m_pDSP[FXEFX_COUNT] = {};
  volatile LONG m_lEnableDSP[FXEFX_COUNT] = {};
  volatile LONG m_lPrevEnableDSP[FXEFX_COUNT] = {};
  bool m_bReady[FXEFX_COUNT] = {};  // set only by an Init that succeeded at the current lock
  const char* m_strDSPName[FXEFX_COUNT];

  bool m_bLog = false;
  // Set by Process, cleared by PropertyValueChanged (which thread logs next).
  std::atomic<bool> m_bProcessLogged{false};
  bool m_bBypass = false;  // more than 8 channels on a side: Process declines every block

  UINT32 m_nInChannels = 0;
  UINT32 m_nOutChannels = 0;
  UINT32 m_ulSamplingRate = 0;
  UINT32 m_ulSamplingRateForProcess = 0;
  UINT32 m_nMaxFrames = 0;     // largest working-rate block the modules see
  UINT32 m_nLockedFrames = 0;  // largest stream-rate block of the current lock

  bool m_bModeSwitch = false;
  INT32 m_nModeSwitchCount = 0;
  float m_fModeSwitchGain = 1.0f;
  bool m_bMuteFadeIn = false;
  INT32 m_nMuteCount = 0;
  float m_fFadeInGain = 0.0f;
  bool m_bSrcActive = false;  // this lock bridges: rates differ and a module was initialised
  bool m_bSlot3RanThisCall = false;  // the HRTF output (2 channels) is in bank 1
  // The last call bridged the HRTF's filler channels back in full, over at least
  // kFillerHistoryFrames working frames (longer than any back-stage filter history).
  bool m_bFillerBridged = false;
  static constexpr UINT32 kFillerHistoryFrames = 256;

  CNvChannelBuffers m_Buf{kBuffers};
  CSRCChain m_Src;
  CNvRateBridge m_Bridge;
  COutputLimiter m_Limiter;

  // Replaced by ValidateFormat, used by PropertyValueChanged, deleted by the destructor.
  HeadTrackingSensorFusion* m_pHeadTracking = nullptr;
  CHeadTrackingModuleTarget m_HeadTrackingTarget;  // what m_pHeadTracking sends to
  CRITICAL_SECTION m_csHeadTracking;
};
