#include "chains/RenderLoopback.h"

#include "diagnostics/Diagnostics.h"

#if defined(_WIN32)

#include <audioclient.h>
#include <mmdeviceapi.h>

namespace {

// 10 ms in 100-ns units: the loopback buffer's duration.
constexpr REFERENCE_TIME kBufferDuration = 100000;

// A mix of 32-bit float samples, packed: the fold reads 4 bytes per sample, so a
// mix of other sample widths (or a block align that disagrees) is not used.
bool IsFloatFormat(const WAVEFORMATEX* f) {
  if (f->wBitsPerSample != 32 || f->nBlockAlign != 4u * f->nChannels) return false;
  if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  if (f->wFormatTag != WAVE_FORMAT_EXTENSIBLE || f->cbSize < 22) return false;
  const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
  return IsEqualGUID(x->SubFormat, NV_SUBTYPE_IEEE_FLOAT);
}

template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

void SafeClose(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

}  // namespace

CRenderLoopBack::~CRenderLoopBack() {
  // The chain releases first; this only catches what is left.
  SafeRelease(m_pCaptureClient);
  SafeRelease(m_pRefSignalClient[REFSIGNAL_CAPTURE]);
  SafeClose(m_hThread);
  SafeClose(m_hEvents[EVENT_KILL]);
  SafeClose(m_hEvents[EVENT_RENDER]);
}

void CRenderLoopBack::Start(IReferenceSink* sink, CRITICAL_SECTION* cs, bool log) {
  if (IsStarted()) return;  // started once, runs until Release
  m_pSink = sink;
  m_bLog = log;
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack[IN]");

  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* device = nullptr;
  WAVEFORMATEX* mix = nullptr;
  IAudioClient*& client = m_pRefSignalClient[REFSIGNAL_CAPTURE];

  EnterCriticalSection(cs);
  do {
    // A retried start replaces the client and capture service an earlier, failed start left behind.
    SafeRelease(m_pCaptureClient);
    if (client) {
      client->Stop();
      SafeRelease(client);
    }
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator)))) {
      if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack CoCreateInstance() FAILED.");
      break;
    }
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) break;
    if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)))) {
      client = nullptr;
      break;
    }
    if (FAILED(client->GetMixFormat(&mix)) || mix == nullptr) break;
    if (!IsFloatFormat(mix) || mix->nChannels == 0) break;
    if (m_bLog) {
      NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack GetMixFormat(Render):[0x%X %d %d %d %d]", mix->wFormatTag,
            mix->nChannels, static_cast<int>(mix->nSamplesPerSec), mix->nBlockAlign, mix->wBitsPerSample);
    }
    if (!m_pSink->PrepareReference(mix->nChannels, mix->nSamplesPerSec)) break;
    if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                  kBufferDuration, 0, mix, nullptr))) {
      if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack Initialize() FAILED.");
      break;
    }
    UINT32 bufferFrames = 0;
    if (SUCCEEDED(client->GetBufferSize(&bufferFrames)) && m_bLog) {
      NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack NumFrames: %d (SampleCount: %d BufferDuration: %llu) this: %p",
            static_cast<int>(bufferFrames), static_cast<int>(m_pSink->BufferFrames()), static_cast<unsigned long long>(kBufferDuration),
            static_cast<void*>(m_pSink));
    }
    if (m_hEvents[EVENT_KILL] == nullptr) m_hEvents[EVENT_KILL] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hEvents[EVENT_RENDER] == nullptr) m_hEvents[EVENT_RENDER] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hEvents[EVENT_KILL] == nullptr || m_hEvents[EVENT_RENDER] == nullptr) break;
    if (FAILED(client->SetEventHandle(m_hEvents[EVENT_RENDER]))) {
      if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack SetEventHandle(m_hEvents[EVENT_RENDER]) FAILED.");
      break;
    }
    if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack SetEventHandle(m_hEvents[EVENT_RENDER]) SUCCEED.");
    if (FAILED(client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&m_pCaptureClient)))) {
      m_pCaptureClient = nullptr;
      if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack GetService() FAILED.");
      break;
    }
    if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack GetService() SUCCEED.");
    if (m_hThread == nullptr) {
      m_hThread = CreateThread(nullptr, 0, &CRenderLoopBack::ThreadStart, this, 0, nullptr);
      if (m_hThread) SetThreadPriority(m_hThread, THREAD_PRIORITY_TIME_CRITICAL);
      if (m_bLog) {
        NvLog(__LINE__, m_hThread ? "CRecordingMFXLib::InitRenderLoopBack CreateThread() SUCCEED."
                                  : "CRecordingMFXLib::InitRenderLoopBack CreateThread() FAILED.");
      }
    }
  } while (false);
  LeaveCriticalSection(cs);

  if (client) {
    // Started also after a failed set-up; its failure is only logged.
    const HRESULT hr = client->Start();
    if (m_bLog) {
      NvLog(__LINE__, FAILED(hr) ? "CRecordingMFXLib::InitRenderLoopBack CreateThread() m_pRefSignalClient[REFSIGNAL_CAPTURE]->Start() FAILED."
                                 : "CRecordingMFXLib::InitRenderLoopBack CreateThread() m_pRefSignalClient[REFSIGNAL_CAPTURE]->Start() SUCCEED.");
    }
  }
  if (mix) CoTaskMemFree(mix);
  SafeRelease(device);
  SafeRelease(enumerator);
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::InitRenderLoopBack[OUT]");
}

void CRenderLoopBack::Release(CRITICAL_SECTION* cs) {
  const bool started = m_pCaptureClient != nullptr;
  if (started && m_bLog) NvLog(__LINE__, "CRecordingMFXLib::ReleaseRenderLoopBack[IN]");
  if (m_hEvents[EVENT_KILL] && m_hThread) {
    SetEvent(m_hEvents[EVENT_KILL]);
    WaitForSingleObject(m_hThread, INFINITE);
  }
  EnterCriticalSection(cs);
  if (IAudioClient* client = m_pRefSignalClient[REFSIGNAL_CAPTURE]) {
    if (client->Stop() != S_OK && started && m_bLog) {
      NvLog(__LINE__, "CRecordingMFXLib::ReleaseRenderLoopBack[Error]==> Stop() FAILED.");
    }
  }
  SafeRelease(m_pRefSignalClient[REFSIGNAL_CAPTURE]);
  m_pRefSignalClient[0] = nullptr;
  SafeRelease(m_pCaptureClient);
  LeaveCriticalSection(cs);
  SafeClose(m_hThread);
  SafeClose(m_hEvents[EVENT_KILL]);
  SafeClose(m_hEvents[EVENT_RENDER]);
  if (started && m_bLog) NvLog(__LINE__, "CRecordingMFXLib::ReleaseRenderLoopBack[OUT]");
}

DWORD WINAPI CRenderLoopBack::ThreadStart(LPVOID self) {
  if (self) static_cast<CRenderLoopBack*>(self)->m_ThreadProc();
  return 0;
}

void CRenderLoopBack::m_ThreadProc() {
  // The thread is ours: it joins a COM apartment of its own.
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::m_ThreadProc[IN]");
  bool logPackets = m_bLog;
  bool killed = false;
  for (;;) {
    const DWORD w = WaitForMultipleObjects(2, m_hEvents, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + EVENT_KILL) {
      killed = true;
      break;
    }
    if (w != WAIT_OBJECT_0 + EVENT_RENDER) {
      // A wait that fails would fail again at once: end instead of spinning.
      if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::m_ThreadProc===> wait failed (0x%lX)", static_cast<unsigned long>(w));
      break;
    }
    UINT32 frames = 0;
    if (FAILED(m_pCaptureClient->GetNextPacketSize(&frames))) {
      if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::m_ThreadProc===> EVENT_RENDER: GetNextPacketSize failed!");
      continue;
    }
    while (frames > 0) {
      BYTE* data = nullptr;
      DWORD flags = 0;
      if (FAILED(m_pCaptureClient->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) {
        if (m_bLog) NvLog(__LINE__, "CRecordingMFXLib::m_ThreadProc===> GetBuffer failed!");
        break;
      }
      if (frames == 0) break;  // nothing after all (AUDCLNT_S_BUFFER_EMPTY): keep the last reference
      const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
      if (logPackets) {
        NvLog(__LINE__, "CRecordingMFXLib::m_ThreadProc GetBuffer:: FramesAvailable: %d", static_cast<int>(frames));
        NvLog(__LINE__, silent ? "CRecordingMFXLib::m_ThreadProc EVENT_RENDER:ZeroMemory()."
                               : "CRecordingMFXLib::m_ThreadProc EVENT_RENDER:CopyMemory().");
        if (!silent) logPackets = false;
      }
      m_pSink->StoreReference(reinterpret_cast<const float*>(data), frames, silent);
      if (FAILED(m_pCaptureClient->ReleaseBuffer(frames))) break;
      if (FAILED(m_pCaptureClient->GetNextPacketSize(&frames))) break;
    }
  }
  if (m_bLog) {
    if (killed) NvLog(__LINE__, "CRecordingMFXLib::m_ThreadProc===> KILL EVENT");
    NvLog(__LINE__, "CRecordingMFXLib::m_ThreadProc[OUT]");
  }
  if (SUCCEEDED(hrCom)) CoUninitialize();
}

#else  // native build: there is no audio client, so the loopback never starts.

CRenderLoopBack::~CRenderLoopBack() = default;
void CRenderLoopBack::Start(IReferenceSink* sink, CRITICAL_SECTION*, bool log) {
  m_pSink = sink;
  m_bLog = log;
}
void CRenderLoopBack::Release(CRITICAL_SECTION*) {}
DWORD WINAPI CRenderLoopBack::ThreadStart(LPVOID) { return 0; }
void CRenderLoopBack::m_ThreadProc() {}

#endif
