// The render-loopback capture behind the capture mode chain's echo cancellation.
//
// Opens the default render endpoint in shared-mode loopback with an event per
// packet and runs one time-critical thread that hands every packet to the
// chain (CRecordingMFXLib::StoreReference), which folds it to the mono far-end
// reference under its critical section. Started once per chain, stopped and
// joined when the chain is destroyed.
//
// Threads: Start and Release run on the engine's ordinary threads (the chain's
// ValidateFormat and destructor); the loopback thread only waits, reads packets
// and calls the chain. Built on Windows only: the native form never starts.
#pragma once

#include "platform/wincompat.h"

class CRecordingMFXLib;
struct IAudioClient;
struct IAudioCaptureClient;

class CRenderLoopBack {
 public:
  enum : UINT32 { REFSIGNAL_CAPTURE = 1, EVENT_KILL = 0, EVENT_RENDER = 1 };

  CRenderLoopBack() = default;
  ~CRenderLoopBack();
  CRenderLoopBack(const CRenderLoopBack&) = delete;
  CRenderLoopBack& operator=(const CRenderLoopBack&) = delete;

  // True once the capture service exists: the loopback has started and runs until Release.
  bool IsStarted() const { return m_pCaptureClient != nullptr; }
  // Opens the loopback stream and starts the thread unless already started; a
  // start that fails part-way leaves it not started (the next call retries).
  // Holds *cs from the first COM call to the thread's creation.
  void Start(CRecordingMFXLib* chain, CRITICAL_SECTION* cs, bool log);
  // Signals the kill event, joins the thread, then stops and releases the
  // client, the capture service and the handles (also those of a failed start).
  void Release(CRITICAL_SECTION* cs);

 private:
  static DWORD WINAPI ThreadStart(LPVOID self);
  // The loopback thread's body.
  void m_ThreadProc();

  CRecordingMFXLib* m_pChain = nullptr;
  bool m_bLog = false;
  IAudioClient* m_pRefSignalClient[2] = {};
  IAudioCaptureClient* m_pCaptureClient = nullptr;
  HANDLE m_hThread = nullptr;
  HANDLE m_hEvents[2] = {};
};
