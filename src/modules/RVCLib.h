// CRVCLib: voice conversion by a local service, on the capture mode stage.
//
// Mixes the first two microphone channels to mono (channel 0 alone for a mono
// microphone), converts the mix to the service rate (16000 Hz, 14700 Hz for a
// 44100 Hz stream), exchanges it with the service in requests of at most 160
// samples and writes the converted voice, back at the stream rate, to every
// output channel. The output lags the input by the step's head start (f - 1
// samples at the stream rate) plus the resampler's round trip.
//
// The service is reached over one pipe (links/RvcLink.h). Each call's exchange
// must finish within half its block period; a miss, a short reply or a pipe
// error drops the connection and that block passes the microphone through
// unchanged. The link's keeper thread reconnects (at once after a connection
// that carried answers, else after a growing back-off of at most a quarter
// second) and the conversion comes back by itself; until then every block
// passes through. Rates without a service rate (16000 Hz among them) always pass
// through. Every converted sample is bounded to full scale.
//
// Threads: Init and SetParameter hold m_cs (SetParameter for a whole setting
// exchange); Process runs on the real-time thread, takes m_cs only with a try
// and passes through when it is busy. Nothing in Process allocates or logs.
#pragma once

#include <atomic>

#include "foundation/SRCChain.h"
#include "links/RvcLink.h"
#include "modules/NVDSP.h"

class CRVCLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 8;

  CRVCLib() = default;
  ~CRVCLib() override;

  // Checks the formats (float, equal rates, at most 8 channels), opens the
  // service pipe (a link already started is kept, connected or reconnecting) and prepares the buffers and the
  // resampler. S_FALSE when the service cannot be reached: the module then
  // answers E_FAIL from Process until an Init that reaches it.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 106 (enable, kept), 107 target voice, 108 pitch in tenths, 109 inference
  // mode, 110 debug mode: each sent to the service as a setting text when the
  // link is up, and again on each new connection the link makes (while it is
  // down, only then); S_OK whatever the service does. E_INVALIDARG for other ids.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread. E_POINTER, E_INVALIDARG for 0 frames, E_FAIL before a
  // successful Init; otherwise S_OK with the converted voice or the input.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // The setting text of a pitch value in tenths ("2.5", "-1.0"); buf of at least 16 bytes.
  static void FormatPitch(INT32 tenths, char* buf, size_t size);

 private:
  void FreeBuffers();

  // Channels a busy Process copies through (the fewer of the formats'); set by Init.
  std::atomic<UINT32> m_ulThrough{0};
  // Guarded by m_cs.
  CRvcLink m_Link;
  CSRCChain m_Src;
  BOOL m_bInitDone = FALSE;
  BOOL m_bEnable = FALSE;
  UINT32 m_ulInChannels = 0;
  UINT32 m_ulOutChannels = 0;
  UINT32 m_ulSampleRate = 0;
  UINT32 m_ulMaxFrames = 0;
  UINT32 m_ulStep = 0;        // stream samples per service sample; 0: pass through
  UINT32 m_ulBufLen = 0;      // floats in each buffer
  UINT32 m_ulPending = 0;     // input samples carried to the next call
  UINT32 m_ulFill = 0;        // samples waiting in the output queue
  float* m_pIn[2] = {};       // channel 0 (then the mix) and channel 1, pending samples first
  float* m_pCarry[2] = {};    // the pending samples while the block converts
  float* m_pReply = nullptr;  // the converted block at the service rate, then back at the stream rate
  float* m_pQueue = nullptr;  // output queue at the stream rate
};
