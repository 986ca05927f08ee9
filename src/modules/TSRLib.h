// CTSRLib: AI render processing by a local service, on the render endpoint stage.
//
// Each call of 10 ms (480 frames at 48000 Hz, or a rate the resampler brings
// to 48000 Hz, 441 frames at 44100 Hz) sends the first two channels as one
// interleaved stereo block to the service and plays the service's reply to the
// block of kDelayBlocks calls before: the output lags the input by that many
// blocks, always, so a service that keeps up on average is heard whole though
// some answers take longer than one block period. Replies wait in the link's
// queue until their turn; one that comes after its turn is dropped. When a
// block's reply has not arrived in time (a slow or mute service, a dropped
// exchange), that block's own input is played instead, so the listener hears
// the dry stream at the same delay rather than silence. Once the link is down
// the input passes through undelayed; calls that are not one block, more
// frames than Init allowed and rates without a bridge to 48000 Hz pass through
// too.
//
// The pipes and workers are in links/TsrLink.h; settings go out in order
// through its command worker. Dump files ("DumpInput_TSRLib",
// "DumpOutput_TSRLib") are raw interleaved floats of the first two channels.
//
// Threads: Init and SetParameter hold m_cs; Process runs on the real-time
// thread, takes m_cs only with a try (passing through when busy) and neither
// allocates, logs nor waits; the link's workers report on their own threads.
#pragma once

#include <atomic>

#include <cstdio>

#include "foundation/SRCChain.h"
#include "links/TsrLink.h"
#include "modules/NVDSP.h"

class CTSRLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 4;
  // Blocks between a block's call and the call that plays it (30 ms): room for
  // the service's answer times to vary by two block periods. The link sends a
  // block only while at least one block period is left before its turn.
  static constexpr UINT32 kDelayBlocks = CTsrLink::kQueueBlocks + 1;
  // Blocks of the dry ring, indexed by block number: a power of two (the
  // numbers wrap cleanly) above kDelayBlocks.
  static constexpr UINT32 kDryBlocks = 4;
  static_assert(kDryBlocks > kDelayBlocks && (kDryBlocks & (kDryBlocks - 1)) == 0);

  CTSRLib() = default;
  ~CTSRLib() override;

  // Checks the formats (float, equal rates; more than four channels are
  // refused), reads the switches, keeps a healthy link or opens it again, and
  // prepares the buffers and the bridge to 48000 Hz. S_FALSE when the service
  // cannot be reached: Process then answers E_FAIL until an Init that reaches it.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 111 to 115 within their ranges, queued for the service; S_OK whether or
  // not they can be sent. E_INVALIDARG for other ids and values out of range.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread. E_POINTER, E_INVALIDARG for 0 frames, E_FAIL before a
  // successful Init; otherwise S_OK.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

 private:
  static void OnLinkEvent(void* context, NvTsrEvent event, const char* text);
  void FreeBuffers();
  void CloseDumps();
  void Dump(FILE* fp, float* const* ch, UINT32 channels, UINT32 frames);

  // Channels a busy Process copies through (the fewer of the formats'); set by Init.
  std::atomic<UINT32> m_ulThrough{0};
  // Guarded by m_cs.
  CTsrLink m_Link;
  CSRCChain m_Src;
  BOOL m_bInitDone = FALSE;
  std::atomic<bool> m_bDebug{false};  // read by the link's workers too
  bool m_bResample = false;
  UINT32 m_ulInChannels = 0;
  UINT32 m_ulOutChannels = 0;
  UINT32 m_ulSampleRate = 0;
  UINT32 m_ulMaxFrames = 0;
  UINT32 m_ulBufLen = 0;     // floats in each channel buffer
  bool m_bBridge = false;    // the rate is 48000 Hz or bridged to it
  float* m_pCh[2] = {};      // the two channels at 48000 Hz, then back at the stream rate
  float* m_pBlock = nullptr;   // this call's interleaved block
  float* m_pDry = nullptr;     // the last kDryBlocks blocks, by number (the dry stream at the delay)
  float* m_pReply = nullptr;   // the reply that is played
  float* m_pDumpLine = nullptr;  // interleaved samples of one dump write
  UINT32 m_ulSeq = 0;        // number of this call's block
  FILE* m_fpDumpIn = nullptr;
  FILE* m_fpDumpOut = nullptr;
  std::atomic<bool> m_bTsrEnable{false}, m_bTseEnable{false};
};
