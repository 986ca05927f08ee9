// The render-loopback capture behind the capture mode chain's echo cancellation.
//
// Opens the default render endpoint in shared-mode loopback with an event per
// packet and runs one time-critical thread that hands every packet to its
// reference sink (the capture mode chain), which folds it to the mono far-end
// reference under its critical section. Started once per chain, stopped and
// joined when the chain is destroyed.
//
// Threads: Start and Release run on the engine's ordinary threads (the chain's
// ValidateFormat and destructor); the loopback thread only waits, reads packets
// and calls the chain. Built on Windows only: the native form never starts.
#pragma once

#include "platform/wincompat.h"

struct IAudioClient;
struct IAudioCaptureClient;

// What the loopback hands its packets to: the owner of the far-end reference.
class IReferenceSink {
 public:
  // Called by Start with the owner's critical section held: sizes the reference
  // for a render mix with `channels` channels at `rate` and clears it. False
  // when the buffers cannot be had (the loopback then does not start).
  virtual bool PrepareReference(UINT32 channels, UINT32 rate) = 0;
  // Loopback thread: stores one packet of interleaved render samples (silent
  // packets as zeros).
  virtual void StoreReference(const float* data, UINT32 frames, bool silent) = 0;
  // Frames the reference holds once prepared (for the debug lines).
  virtual UINT32 BufferFrames() const = 0;

 protected:
  ~IReferenceSink() = default;
};

class CRenderLoopBack {
 public:
  enum : UINT32 { REFSIGNAL_CAPTURE = 1, EVENT_KILL = 0, EVENT_RENDER = 1 };

  CRenderLoopBack() = default;
  ~CRenderLoopBack();
  CRenderLoopBack(const CRenderLoopBack&) = delete;
  CRenderLoopBack& operator=(const CRenderLoopBack&) = delete;

  // True once the capture service and the thread exist: the loopback runs until Release.
  bool IsStarted() const { return m_pCaptureClient != nullptr && m_hThread != nullptr; }
  // Opens the loopback stream and starts the thread unless already started; a
  // start that fails part-way (the thread included) leaves it not started, and
  // the next call retries in full.
  // Holds *cs from the first COM call to the thread's creation.
  void Start(IReferenceSink* sink, CRITICAL_SECTION* cs, bool log);
  // Signals the kill event, joins the thread, then stops and releases the
  // client, the capture service and the handles (also those of a failed start).
  void Release(CRITICAL_SECTION* cs);

 private:
  static DWORD WINAPI ThreadStart(LPVOID self);
  // The loopback thread's body.
  void m_ThreadProc();

  IReferenceSink* m_pSink = nullptr;
  bool m_bLog = false;
  IAudioClient* m_pRefSignalClient[2] = {};
  IAudioCaptureClient* m_pCaptureClient = nullptr;
  HANDLE m_hThread = nullptr;
  HANDLE m_hEvents[2] = {};
};
