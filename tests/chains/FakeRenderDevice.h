// Windows test doubles for the render loopback: an audio client in loopback
// whose capture service hands out packets the test plays, a render device and
// a device enumerator that can be registered as the process's MMDeviceEnumerator.
#pragma once

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace captest {

template <class I>
class ComObject : public I {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, __uuidof(I))) return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // objects live on the test's stack
  // Starts at 1 for the declaring owner, so balanced use brings it back to 1, not 0.
  std::atomic<ULONG> refs{1};
};

struct Packet {
  std::vector<float> samples;  // interleaved
  UINT32 frames;
  DWORD flags;
};

class FakeCaptureClient final : public ComObject<IAudioCaptureClient> {
 public:
  // Lends the front packet's own memory without removing it. The pointer stays good until
  // ReleaseBuffer pops the packet, since pushing at the back of a deque does not move existing
  // elements.
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*, UINT64*) override {
    std::lock_guard<std::mutex> g(m);
    if (queue.empty()) {
      *frames = 0;
      return AUDCLNT_S_BUFFER_EMPTY;
    }
    *data = reinterpret_cast<BYTE*>(queue.front().samples.data());
    *frames = queue.front().frames;
    *flags = queue.front().flags;
    return S_OK;
  }
  // Drops the whole front packet whatever frame count is passed, so a packet cannot be consumed in
  // parts. The call is counted even when the queue is empty.
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override {
    std::lock_guard<std::mutex> g(m);
    if (!queue.empty()) queue.pop_front();
    ++released;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    // Who reads: the loopback thread, its priority and its COM apartment.
    threadId = GetCurrentThreadId();
    priority = GetThreadPriority(GetCurrentThread());
    // S_FALSE means this thread had already joined the multithreaded apartment. A thread in a
    // single-threaded apartment gets a failure code instead, so the flag stays false. Each
    // success, S_FALSE included, needs its own CoUninitialize to leave the thread's COM count as
    // it was.
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comAlreadyInitialised = co == S_FALSE;
    if (SUCCEEDED(co)) CoUninitialize();
    // The exchange takes the handle out as it reads it, so one stored handle is closed once
    // however many calls follow.
    if (HANDLE h = closeOnNextSize.exchange(nullptr)) CloseHandle(h);
    std::lock_guard<std::mutex> g(m);
    ++sizeCalls;
    *frames = queue.empty() ? 0 : queue.front().frames;
    return S_OK;
  }
  size_t Pending() {
    std::lock_guard<std::mutex> g(m);
    return queue.size();
  }
  void Push(Packet p) {
    std::lock_guard<std::mutex> g(m);
    queue.push_back(std::move(p));
  }

  // Guards queue and the counting in ReleaseBuffer; the fields set from the reading thread outside
  // the lock are atomic.
  std::mutex m;
  std::deque<Packet> queue;
  int released = 0;
  std::atomic<int> sizeCalls{0};
  std::atomic<DWORD> threadId{0};
  std::atomic<int> priority{0};
  std::atomic<bool> comAlreadyInitialised{false};
  std::atomic<HANDLE> closeOnNextSize{nullptr};  // closed by the loopback thread on its next call
};

class FakeAudioClient final : public ComObject<IAudioClient> {
 public:
  explicit FakeAudioClient(FakeCaptureClient* cap) : capture(cap) {}

  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                       REFERENCE_TIME period, const WAVEFORMATEX* fmt, LPCGUID) override {
    ++initCalls;
    shareMode = mode;
    streamFlags = flags;
    bufferDuration = duration;
    periodicity = period;
    // A null format is recorded as 0 channels.
    formatChannels = fmt ? fmt->nChannels : 0;
    return S_OK;
  }
  // Reports 10 ms of the mix rate: 48000 / 100 = 480 frames. SetMix must come first, as the rate
  // is 0 until then.
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    *frames = mix.Format.nSamplesPerSec / 100;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  // The caller owns the copy and frees it with CoTaskMemFree. Format is the first member, so its
  // address is also that of the allocation.
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** out) override {
    auto* f = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    *f = mix;
    *out = &f->Format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Start() override {
    ++startCalls;
    // Only a client that has been through Initialize starts; the attempt is counted either way.
    return initCalls > 0 ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    ++stopCalls;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE h) override {
    // The handle is kept as given, not duplicated, so it must stay open while Play may signal it.
    event = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override {
    // With failService set, even the capture service is refused, which lets a test drive the
    // reader's failure path.
    if (!IsEqualIID(riid, __uuidof(IAudioCaptureClient)) || failService) return E_NOINTERFACE;
    return capture->QueryInterface(riid, ppv);
  }

  // The render mix: float (32-bit unless `bits` says otherwise), extensible, `channels` at `rate`.
  void SetMix(WORD channels, DWORD rate, bool isFloat = true, WORD bits = 32) {
    mix = {};
    mix.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    mix.Format.nChannels = channels;
    mix.Format.nSamplesPerSec = rate;
    mix.Format.wBitsPerSample = bits;
    // Bytes per frame: 32-bit stereo gives 32 / 8 * 2 = 8, and at 48000 Hz the next line makes
    // 384000 bytes per second.
    mix.Format.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
    mix.Format.nAvgBytesPerSec = rate * mix.Format.nBlockAlign;
    // The bytes that WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX.
    mix.Format.cbSize = 22;
    mix.Samples.wValidBitsPerSample = bits;
    mix.SubFormat = NV_SUBTYPE_IEEE_FLOAT;
    // The float and PCM subtype GUIDs differ only in Data1, so changing this one field is enough.
    if (!isFloat) mix.SubFormat.Data1 = 1;  // integer PCM
  }

  // Plays one packet: queues it and signals the client's event, then waits
  // until the loopback thread has consumed it (false after 2 s).
  bool Play(Packet p) {
    capture->Push(std::move(p));
    // Signalled after the push, so a reader woken by the event finds the packet queued.
    SetEvent(event);
    // Pending falls at ReleaseBuffer, not at GetBuffer, so the wait ends once the reader has given
    // the packet back.
    for (int i = 0; i < 10000 && capture->Pending() > 0; ++i) Sleep(1);  // generous under load
    return capture->Pending() == 0;
  }

  FakeCaptureClient* capture;
  WAVEFORMATEXTENSIBLE mix{};
  std::atomic<int> initCalls{0}, startCalls{0}, stopCalls{0};
  AUDCLNT_SHAREMODE shareMode = AUDCLNT_SHAREMODE_EXCLUSIVE;
  DWORD streamFlags = 0;
  // The -1 tells a period that was never set from one passed as 0.
  REFERENCE_TIME bufferDuration = 0, periodicity = -1;
  WORD formatChannels = 0;
  HANDLE event = nullptr;
  bool failService = false;
};

class FakeDevice final : public ComObject<IMMDevice> {
 public:
  explicit FakeDevice(FakeAudioClient* c) : client(c) {}
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT* params, void** ppv) override {
    ++activateCalls;
    // Keeps the pointer alone; what it points to belongs to the caller and may be gone once the
    // call returns.
    activateParams = params;
    if (!IsEqualIID(iid, __uuidof(IAudioClient))) return E_NOINTERFACE;
    return client->QueryInterface(iid, ppv);
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* s) override {
    *s = DEVICE_STATE_ACTIVE;
    return S_OK;
  }
  FakeAudioClient* client;
  std::atomic<int> activateCalls{0};
  PROPVARIANT* activateParams = nullptr;
};

class FakeEnumerator final : public ComObject<IMMDeviceEnumerator> {
 public:
  explicit FakeEnumerator(FakeDevice* d) : device(d) {}
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** out) override {
    dataFlow = flow;
    deviceRole = role;
    // Every flow and role gets the same device; the request is only recorded.
    return device->QueryInterface(__uuidof(IMMDevice), reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
  FakeDevice* device;
  EDataFlow dataFlow = eAll;
  ERole deviceRole = eCommunications;
};

// Registers the enumerator as the process's MMDeviceEnumerator for the life of the object.
class EnumeratorRegistration final : public ComObject<IClassFactory> {
 public:
  explicit EnumeratorRegistration(FakeEnumerator* e) : enumerator(e) {
    // COM must be initialised on this thread first. From here on, creating an MMDeviceEnumerator
    // in this process reaches CreateInstance below.
    ok = SUCCEEDED(CoRegisterClassObject(__uuidof(MMDeviceEnumerator), static_cast<IClassFactory*>(this),
                                         CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
  }
  ~EnumeratorRegistration() override {
    // Revoked only if registration succeeded, since otherwise the cookie names nothing.
    if (ok) CoRevokeClassObject(cookie);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // Creates nothing: each request gets another reference to the one enumerator, so its recorded
    // fields cover all callers.
    return enumerator->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  FakeEnumerator* enumerator;
  DWORD cookie = 0;
  bool ok = false;
};

// A render packet of `frames` frames of `channels` channels, channel c holding values[c].
inline Packet ConstantPacket(UINT32 frames, const std::vector<float>& values, DWORD flags = 0) {
  Packet p{std::vector<float>(frames * values.size()), frames, flags};
  for (UINT32 i = 0; i < frames; ++i) {
    // Interleaved order: 2 frames of {0.5, -0.5} become 0.5, -0.5, 0.5, -0.5.
    for (size_t c = 0; c < values.size(); ++c) p.samples[i * values.size() + c] = values[c];
  }
  return p;
}

}  // namespace captest
