// The effect chain of the render mode stage.
//
// Runs up to seven modules in place on per-channel buffers, in the order vocal
// cancellation, key shifter, reverb, parametric equaliser, per-channel
// equaliser, bass management, loudness levelling, then an AI slot (no module
// in this system). Streams other than 44100/48000 Hz are bridged to 48000 Hz
// (multiples of 1000) or 44100 Hz. Modules run over the input channels; the
// result is converted to the output layout with the pass-through's weights,
// optionally swaps output channels 2 and 3 (more than four outputs), is limited
// and interleaved. A module that switches off fades into its own input; when
// the number of running modules rises, or an equaliser switches off, the whole
// call's output is cross-faded with a dry copy taken at the stream rate.
//
// Threads: Init/ValidateFormat on configuration threads, Process on the
// real-time thread, PropertyValueChanged on notification threads. No lock of
// its own: enable words change by interlocked exchange, module settings under
// each module's lock.
#pragma once

#include <atomic>

#include "chains/ChainCommon.h"
#include "chains/ChainUnknown.h"
#include "chains/IAPOCommon.h"
#include "chains/OutputLimiter.h"
#include "foundation/SRCChain.h"
#include "modules/NVDSP.h"

class CPlaybackMFXLib final : public RenderChainUnknown<CPlaybackMFXLib, IPlaybackMFXLib, IID_IPlaybackMFXLib> {
 public:
  enum : UINT32 {
    FXMFX_EQ = 0,
    FXMFX_CHANNELEQ = 1,
    FXMFX_KEYSHIFTER = 2,
    FXMFX_VOCALCANCELLATION = 3,
    FXMFX_REVERB = 4,
    FXMFX_BASSMANAGER = 5,
    FXMFX_ADAPTIVEVOLUME = 6,
    FXMFX_CHANNELSWAP = 7,  // never a module: its word is the channel-swap flag
    FXMFX_AI_EFFECT = 8,
    FXMFX_COUNT = 9,
  };

  CPlaybackMFXLib();

  // IAPOCommon
  HRESULT STDMETHODCALLTYPE Init(IUnknown* endpointStore, IUnknown* fxStore) override;
  HRESULT STDMETHODCALLTYPE ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                           IUnknown* fxStore) override;
  // Real-time thread. S_FALSE when nothing runs (the APO passes the block
  // through); S_OK for a processed block, whatever a module answered.
  HRESULT STDMETHODCALLTYPE Process(const float* in, float* out, UINT32 frames) override;
  HRESULT STDMETHODCALLTYPE PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) override;

  // Real-time thread. Runs slot k over ch channels and n working frames with the
  // switch-off cross-fade. E_INVALIDARG for k >= FXMFX_COUNT.
  HRESULT DoDSPProcess(UINT32 k, UINT32 ch, UINT32 n, DWORD timeMs);
  // Reads the forty band keys and sends the 200-byte band table (id 37).
  void LoadEQBands(IPropertyStore* store);
  // Reads the seven list keys and sends the 7 x 10 gain table (id 38, size byte 24).
  void LoadChannelEQ(IPropertyStore* store);
  // Parses one ";"-separated list into at most ten gains. More than ten fields:
  // nothing is written. A field without digits or outside the signed 32-bit
  // range stops the parse (an error line is written) and returns false; entries
  // from that field on keep their values.
  static bool ConvertChannelEqValueToParam10(const wchar_t* text, INT32* gains);

  // State for tests.
  LONG EnableWord(UINT32 slot) const { return slot < FXMFX_COUNT ? m_lEnableDSP[slot] : -1; }
  bool Bypassed() const { return m_bBypass; }
  UINT32 WorkingRate() const { return m_ulSamplingRateForProcess; }
  UINT32 MaxFrames() const { return m_nMaxFrames; }
  UINT32 Latency() const { return m_Bridge.Active() ? m_Bridge.Factor() - 1 : 0; }

 private:
  friend class ChainUnknown<CPlaybackMFXLib, IPlaybackMFXLib, IID_IPlaybackMFXLib>;
  ~CPlaybackMFXLib();
  HRESULT SetParam(UINT32 slot, BYTE id, BYTE size, const void* value);
  HRESULT SendDword(UINT32 slot, BYTE id, DWORD value) { return SetParam(slot, id, 4, &value); }
  HRESULT SendByte(UINT32 slot, BYTE id, DWORD value) {
    BYTE b = static_cast<BYTE>(value & 0xFF);
    return SetParam(slot, id, 1, &b);
  }
  HRESULT SendReverbPreset(DWORD family, DWORD preset);
  bool Runnable(UINT32 slot) const { return m_pDSP[slot] && m_bReady[slot]; }
  // Real-time. Runs up to frames of silence through the rate bridge in both
  // directions and discards them; counts them off m_nStaleFrames.
  void FlushBridge(UINT32 frames);

  INVDSP* m_pDSP[FXMFX_COUNT] = {};
  volatile LONG m_lEnableDSP[FXMFX_COUNT] = {};
  bool m_bReady[FXMFX_COUNT] = {};  // Init succeeded at the current lock
  bool m_bLog = false;
  // Set by Process, cleared by PropertyValueChanged (which thread logs next).
  std::atomic<bool> m_bProcessLogged{false};
  bool m_bBypass = false;  // format outside 1..8 channels: Process answers S_FALSE
  UINT32 m_nInChannels = 0;
  UINT32 m_nOutChannels = 0;
  UINT32 m_ulSamplingRate = 0;
  UINT32 m_ulSamplingRateForProcess = 0;
  UINT32 m_nMaxFrames = 0;
  UINT32 m_nStreamMaxFrames = 0;  // the maxFrames of the last ValidateFormat
  INT32 m_nPrevEnabledCount = 0;
  UINT32 m_nStaleFrames = 0;  // silent frames still to flush before the bridge is clear
  bool m_bIdle = false;       // the last call passed its block through
  // Bank 0 working, bank 1 dry copy and module scratch (working rate), bank 2
  // the stream-rate dry copy of the chain fades while the rate is bridged.
  CNvChannelBuffers m_Buf{24};
  float** m_pChannelBuf;
  CSRCChain m_Src;
  CNvRateBridge m_Bridge;
  COutputLimiter m_Limiter;
};
