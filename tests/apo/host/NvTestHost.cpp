/*
 * Loads the effect DLL and drives one of its audio processing objects through its whole life.
 * Module resolves the exports once, and the Engine singleton starts COM, owns two default devices
 * and registers the class object that creates enumerators. Apo then goes through Create,
 * Initialize, Lock, Process or Run, and Unlock, in that order. Property changes reach the object
 * by one of two routes, chosen by the size of the init record. The output buffer is filled with a
 * NaN pattern before each block, which reveals samples left unwritten and writes past the expected
 * end.
 */
#include "NvTestHost.h"

#include <propvarutil.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>

#include "HostObjects.h"

namespace nvhost {

// --- Classes ----------------------------------------------------------------------------
namespace {
constexpr GUID kEndpointContext = {0x0F2DE682, 0x1E73, 0x42C5, {0x91, 0x89, 0x0E, 0x10, 0xC7, 0xB4, 0xD7, 0x3B}};
constexpr GUID kModeContext = {0xBA5E58F0, 0x1148, 0x4AFA, {0x87, 0x6D, 0x5B, 0x8F, 0x73, 0x08, 0xBD, 0x73}};
constexpr GUID kStreamContext = {0xA78776B2, 0xB357, 0x49EF, {0x90, 0x61, 0x7B, 0x6F, 0xE0, 0x27, 0x11, 0x5A}};

// Info indexes this table by the enum value, so the entries must stay in the order of ApoClass.
const ClassInfo kInfo[] = {
    {ApoClass::PlaybackEFX, "PlaybackEFX", L"CNVEffectPlaybackEFX",
     {0x5747A5FD, 0x2106, 0x4A88, {0x97, 0x72, 0x7D, 0xA3, 0xFC, 0xF0, 0x7A, 0xDE}}, kEndpointContext, true,
     "C:\\Temp\\EFXDump"},
    {ApoClass::PlaybackMFX, "PlaybackMFX", L"CNVEffectPlaybackMFX",
     {0xD4798165, 0xD417, 0x43FA, {0x8D, 0x9D, 0xA6, 0x30, 0x7B, 0x07, 0x12, 0x24}}, kModeContext, true,
     "C:\\Temp\\MFXDump"},
    {ApoClass::PlaybackSFX, "PlaybackSFX", L"CNVEffectPlaybackSFX",
     {0xA304576D, 0x155A, 0x4DFE, {0xAE, 0x6A, 0x3B, 0x69, 0x1F, 0xEB, 0xA8, 0xF0}}, kStreamContext, true,
     "C:\\Temp\\SFXDump"},
    {ApoClass::RecordingEFX, "RecordingEFX", L"CNVEffectRecordingEFX",
     {0x3A723FE6, 0x0626, 0x4143, {0x96, 0x2F, 0xA2, 0x64, 0x2B, 0x98, 0xCE, 0xF4}}, kEndpointContext, false,
     "C:\\Temp\\EFXDump"},
    {ApoClass::RecordingMFX, "RecordingMFX", L"CNVEffectRecordingMFX",
     {0x3760FB5A, 0x9B70, 0x4B01, {0xBC, 0x08, 0x23, 0x41, 0x83, 0xE4, 0xF6, 0x39}}, kModeContext, false,
     "C:\\Temp\\MFXDump"},
};

// The casts matter: tolower is undefined for negative values, which a signed char gives for bytes
// above 0x7F.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

const ClassInfo& Info(ApoClass cls) { return kInfo[static_cast<int>(cls)]; }

// Takes the short or the full name in any case: "playbackmfx" and "CNVEffectPlaybackMFX" both
// select PlaybackMFX. On failure cls is left untouched.
bool ParseClass(std::string_view name, ApoClass* cls) {
  for (const ClassInfo& i : kInfo) {
    const std::string full = std::string("CNVEffect") + i.name;
    if (EqualNoCase(name, i.name) || EqualNoCase(name, full)) {
      *cls = i.cls;
      return true;
    }
  }
  return false;
}

float NaNPattern() {
  float v;
  std::memcpy(&v, &kNvHostNaNBits, 4);
  return v;
}
// Compares bits because a NaN is unequal even to itself. A NaN with other bits, such as one the
// effect computed, is not taken for the marker.
bool IsNaNPattern(float v) {
  UINT32 bits;
  std::memcpy(&bits, &v, 4);
  return bits == kNvHostNaNBits;
}

// --- Formats --------------------------------------------------------------------------------
WAVEFORMATEXTENSIBLE Format::ToWave() const {
  WAVEFORMATEXTENSIBLE w{};
  // extensible takes precedence over isFloat for the tag; whether the data is float then shows in
  // SubFormat instead.
  w.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : (isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
  w.Format.nChannels = static_cast<WORD>(channels);
  w.Format.nSamplesPerSec = rate;
  w.Format.wBitsPerSample = static_cast<WORD>(containerBits);
  // Two channels of 32 bits give 2 * 32 / 8 = 8 bytes per frame, and at 48000 frames a second
  // 384000 bytes per second.
  w.Format.nBlockAlign = static_cast<WORD>(channels * containerBits / 8);
  w.Format.nAvgBytesPerSec = w.Format.nBlockAlign * rate;
  // 22 is the size of the fields after the header. With 0, HostMediaType copies the header alone.
  w.Format.cbSize = extensible ? 22 : 0;
  if (extensible) {
    w.Samples.wValidBitsPerSample = static_cast<WORD>(validBits);
    w.dwChannelMask = channelMask;
    w.SubFormat = isFloat ? NV_SUBTYPE_IEEE_FLOAT : NV_SUBTYPE_PCM;
  }
  return w;
}

IAudioMediaType* NewMediaType(const Format& f) {
  // A local is enough, since HostMediaType copies the bytes in its constructor.
  const WAVEFORMATEXTENSIBLE w = f.ToWave();
  return new HostMediaType(&w.Format);
}
IAudioMediaType* NewMediaType(const WAVEFORMATEX* wfx) { return wfx ? new HostMediaType(wfx) : nullptr; }

// Reverses ToWave. The result is built in a local, so f changes only on success.
bool ReadMediaType(IAudioMediaType* type, Format* f) {
  if (!type || !f) return false;
  const WAVEFORMATEX* w = type->GetAudioFormat();
  if (!w) return false;
  Format r;
  r.channels = w->nChannels;
  r.rate = w->nSamplesPerSec;
  r.containerBits = w->wBitsPerSample;
  // Plain formats have no separate count of valid bits, so the container size is assumed. An
  // extensible one replaces it below, for example 24 valid bits in a 32-bit container.
  r.validBits = w->wBitsPerSample;
  r.extensible = w->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  r.isFloat = w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (r.extensible && w->cbSize >= 22) {
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w);
    r.validBits = x->Samples.wValidBitsPerSample;
    r.channelMask = x->dwChannelMask;
    r.isFloat = IsEqualGUID(x->SubFormat, NV_SUBTYPE_IEEE_FLOAT);
  }
  *f = r;
  return true;
}

// --- Property stores ----------------------------------------------------------------------------
IPropertyStore* NewStore() {
  IPropertyStore* store = nullptr;
  if (FAILED(PSCreateMemoryPropertyStore(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) return nullptr;
  return store;
}
HRESULT SetVariant(IPropertyStore* store, const PROPERTYKEY& key, const PROPVARIANT& value) {
  if (!store) return E_POINTER;
  return store->SetValue(key, value);
}
HRESULT SetUInt(IPropertyStore* store, const PROPERTYKEY& key, UINT32 value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return SetVariant(store, key, v);
}
HRESULT SetString(IPropertyStore* store, const PROPERTYKEY& key, const wchar_t* value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_LPWSTR;
  v.pwszVal = const_cast<wchar_t*>(value);  // the store copies it
  // v only borrows the string, so PropVariantClear must not run on it: that would free memory
  // belonging to the caller.
  return SetVariant(store, key, v);
}
// Writes an empty variant (VT_EMPTY) under the key.
HRESULT ClearValue(IPropertyStore* store, const PROPERTYKEY& key) {
  PROPVARIANT v;
  PropVariantInit(&v);
  return SetVariant(store, key, v);
}

// --- The DLL --------------------------------------------------------------------------------------
std::wstring DistDir() {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(L"NV_DIST_DIR", buf, 1024);
  // On success n is the length without the terminator, at most 1023. It is 0 when the variable is
  // unset or empty, and the needed size when the buffer is too small; both cases fall back to
  // "dist".
  std::wstring dir = (n > 0 && n < 1024) ? std::wstring(buf, n) : std::wstring(L"dist");
  // Must run before the slashes are replaced, since it tests for a leading '/'. "/opt/dist"
  // becomes "Z:\opt\dist".
  if (!dir.empty() && dir[0] == L'/') dir = L"Z:" + dir;
  std::replace(dir.begin(), dir.end(), L'/', L'\\');
  return dir;
}

Module& Module::Get() {
  // Constructed on the first call and kept for the process, so changing NV_DIST_DIR after that has
  // no effect.
  static Module module;
  return module;
}

Module::Module() {
  m_path = DistDir() + L"\\NVAPO_Effect.dll";
  m_module = LoadLibraryW(m_path.c_str());
  if (!m_module) return;
  // GetProcAddress gives null for a missing export, and the wrappers below turn that into
  // E_UNEXPECTED instead of calling it.
  auto get = [this](const char* name) { return reinterpret_cast<void*>(GetProcAddress(m_module, name)); };
  m_getClassObject = reinterpret_cast<decltype(m_getClassObject)>(get("DllGetClassObject"));
  m_canUnloadNow = reinterpret_cast<decltype(m_canUnloadNow)>(get("DllCanUnloadNow"));
  m_registerServer = reinterpret_cast<decltype(m_registerServer)>(get("DllRegisterServer"));
  m_unregisterServer = reinterpret_cast<decltype(m_unregisterServer)>(get("DllUnregisterServer"));
}

HRESULT Module::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return m_getClassObject ? m_getClassObject(clsid, iid, out) : E_UNEXPECTED;
}
HRESULT Module::CanUnloadNow() { return m_canUnloadNow ? m_canUnloadNow() : E_UNEXPECTED; }
HRESULT Module::RegisterServer() { return m_registerServer ? m_registerServer() : E_UNEXPECTED; }
HRESULT Module::UnregisterServer() { return m_unregisterServer ? m_unregisterServer() : E_UNEXPECTED; }

// --- The engine ---------------------------------------------------------------------------------------
struct Engine::State {
  // Guards the client list and the hook. The two devices are set once in the constructor and read
  // without it.
  std::mutex mutex;
  // Plain pointers without a reference: a client has to unregister before it is destroyed.
  std::vector<IMMNotificationClient*> clients;
  ActivateHook hook;
  DWORD cookie = 0;
  int enumerators = 0;
  IMMDevice* render = nullptr;
  IMMDevice* capture = nullptr;
};

Engine& Engine::Get() {
  static Engine engine;
  return engine;
}

Engine::Engine() : m_state(new State) {
  // COM has to be running before the class object can be registered below.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IPropertyStore* renderStore = NewStore();
  IPropertyStore* captureStore = NewStore();
  // Built without a user store or a log: an effects-store service activated on a default device
  // refuses to open, and the activation is not recorded.
  m_state->render = new HostDevice(eRender, L"{0.0.0.00000000}.{6e1f3a52-0d1c-4f3e-9b7a-2f55c0a1d001}", renderStore,
                                   nullptr, nullptr);
  m_state->capture = new HostDevice(eCapture, L"{0.0.1.00000000}.{6e1f3a52-0d1c-4f3e-9b7a-2f55c0a1d002}",
                                    captureStore, nullptr, nullptr);
  // The devices took their own references, so the local ones are dropped.
  if (renderStore) renderStore->Release();
  if (captureStore) captureStore->Release();
  IClassFactory* factory = new HostEnumeratorFactory();
  // From here on, creating an MMDeviceEnumerator in this process reaches the host's factory.
  // REGCLS_MULTIPLEUSE lets one registration serve repeated creations.
  CoRegisterClassObject(__uuidof(MMDeviceEnumerator), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                        &m_state->cookie);
  // COM keeps its own reference while the class is registered.
  factory->Release();
}

// Returns a copy, so callers can walk the list without the lock. A client that registers or
// unregisters from inside its callback then neither deadlocks nor breaks the loop.
std::vector<IMMNotificationClient*> Engine::Clients() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->clients;
}
bool Engine::IsRegistered(IMMNotificationClient* client) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return std::find(m_state->clients.begin(), m_state->clients.end(), client) != m_state->clients.end();
}
// Duplicates are kept: a client added twice is called twice per broadcast and must be removed
// twice.
void Engine::AddClient(IMMNotificationClient* c) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->clients.push_back(c);
}
bool Engine::RemoveClient(IMMNotificationClient* c) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  auto it = std::find(m_state->clients.begin(), m_state->clients.end(), c);
  if (it == m_state->clients.end()) return false;
  m_state->clients.erase(it);
  return true;
}
// Gives one result per registered client, in order of registration.
std::vector<HRESULT> Engine::BroadcastPropertyChange(const PROPERTYKEY& key) {
  std::vector<HRESULT> results;
  for (IMMNotificationClient* c : Clients())
    results.push_back(c->OnPropertyValueChanged(L"{0.0.0.00000000}.{6e1f3a52-0d1c-4f3e-9b7a-2f55c0a1d001}", key));
  return results;
}
void Engine::SetActivateHook(ActivateHook hook) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->hook = std::move(hook);
}
// The hook is copied under the lock and called outside it, because it may call back into the
// Engine and std::mutex is not recursive. Without a hook the answer is E_NOINTERFACE, and
// HostDevice::Activate goes on to its built-in service.
HRESULT Engine::RunActivateHook(const DeviceDesc& d, REFIID iid, DWORD ctx, PROPVARIANT* params, void** out) {
  ActivateHook hook;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    hook = m_state->hook;
  }
  return hook ? hook(d, iid, ctx, params, out) : E_NOINTERFACE;
}
// Any flow other than eCapture gives the render device, so callers have to reject other values
// first. The caller owns the added reference.
IMMDevice* Engine::DefaultDevice(EDataFlow flow) {
  IMMDevice* d = flow == eCapture ? m_state->capture : m_state->render;
  d->AddRef();
  return d;
}
int Engine::EnumeratorsCreated() const { return m_state->enumerators; }
void Engine::CountEnumerator() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  ++m_state->enumerators;
}

// --- One APO object ----------------------------------------------------------------------------------------
struct Apo::Shared {
  // Each device and service provider made by Initialize shares this log, so entries add up over
  // repeated calls.
  std::shared_ptr<DeviceLog> device = std::make_shared<DeviceLog>();
};

namespace {
// Nulls the pointer as well, which makes a second release harmless and lets the teardown methods
// run repeatedly.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}
}  // namespace

Apo::Apo() : m_shared(new Shared) {
  // Brings up COM and the enumerator registration before the DLL creates anything that might look
  // for devices.
  Engine::Get();
  m_endpointStore = NewStore();
  m_fxStore = NewStore();
}

Apo::~Apo() {
  // The object goes first, while the buffers, device and stores it was given still exist.
  ReleaseAll();
  ReleaseBuffers();
  SafeRelease(m_device);
  SafeRelease(m_collection);
  SafeRelease(m_services);
  SafeRelease(m_endpointStore);
  SafeRelease(m_fxStore);
}

HRESULT Apo::Create(ApoClass cls) {
  // Drops the interfaces of an earlier object, whose pointers would otherwise be overwritten and
  // leaked.
  ReleaseAll();
  m_cls = cls;
  Module& module = Module::Get();
  if (!module.Loaded()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  IClassFactory* factory = nullptr;
  HRESULT hr = module.GetClassObject(Info(cls).clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&m_unk));
  factory->Release();
  if (FAILED(hr)) return hr;
  // Results are ignored here: an interface the object lacks leaves its pointer null, and the
  // methods using it test for that.
  auto query = [this](REFIID iid, auto** out) { m_unk->QueryInterface(iid, reinterpret_cast<void**>(out)); };
  query(IID_IAudioProcessingObject, &m_apo);
  query(IID_IAudioProcessingObjectRT, &m_rt);
  query(IID_IAudioProcessingObjectConfiguration, &m_config);
  query(IID_IAudioSystemEffects2, &m_fx2);
  query(IID_IAudioSystemEffects3, &m_fx3);
  query(IID_IAudioProcessingObjectNotifications, &m_notif);
  query(__uuidof(IMMNotificationClient), &m_client);
  query(IID_IAudioSystemEffectsCustomFormats, &m_custom);
  // Only these three are required. On this failure the pointers already obtained are kept until
  // the next ReleaseAll.
  if (!m_apo || !m_rt || !m_config) return E_NOINTERFACE;
  return S_OK;
}

HRESULT Apo::Initialize(const InitOptions& options) {
  if (!m_apo) return E_UNEXPECTED;
  // Kept because NotifyProperty later picks its route from recordSize.
  m_options = options;
  Shared& shared = *m_shared;
  const ClassInfo& info = Info(m_cls);

  // Rebuilt on each call, so new options take full effect. An object that added its own references
  // can keep using the old ones.
  SafeRelease(m_device);
  SafeRelease(m_collection);
  SafeRelease(m_services);
  m_device = new HostDevice(info.render ? eRender : eCapture,
                            info.render ? L"{0.0.0.00000000}.{6e1f3a52-0d1c-4f3e-9b7a-2f55c0a1d001}"
                                        : L"{0.0.1.00000000}.{6e1f3a52-0d1c-4f3e-9b7a-2f55c0a1d002}",
                            m_endpointStore, options.fxStore ? m_fxStore : nullptr, shared.device);
  std::vector<IMMDevice*> devices;
  // The collection takes over one reference, so another is added to keep m_device valid. An empty
  // collection is a different case from deviceCollection being false, which passes a null pointer.
  if (!options.emptyCollection) {
    m_device->AddRef();
    devices.push_back(m_device);
  }
  m_collection = new HostCollection(std::move(devices));
  m_services = new HostServices(options.loggingService, shared.device);

  IPropertyStore* endpoint = options.endpointStore ? m_endpointStore : nullptr;
  IMMDeviceCollection* collection = options.deviceCollection ? m_collection : nullptr;
  // The record size selects the layout, and cbSize must agree with the size passed to Initialize.
  // Any other size is refused here without reaching the object; InitializeRaw can pass one
  // through.
  switch (options.recordSize) {
    case sizeof(APOInitSystemEffects): {
      // The record lives on the stack, so the object must copy what it needs and add references
      // before Initialize returns.
      APOInitSystemEffects r{};
      r.APOInit.cbSize = sizeof(r);
      r.APOInit.clsid = info.clsid;
      r.pAPOEndpointProperties = endpoint;
      r.pAPOSystemEffectsProperties = options.fxStore ? m_fxStore : nullptr;
      r.pDeviceCollection = collection;
      return m_apo->Initialize(sizeof(r), reinterpret_cast<BYTE*>(&r));
    }
    case sizeof(APOInitSystemEffects2): {
      APOInitSystemEffects2 r{};
      r.APOInit.cbSize = sizeof(r);
      r.APOInit.clsid = info.clsid;
      r.pAPOEndpointProperties = endpoint;
      r.pAPOSystemEffectsProperties = options.fxStore ? m_fxStore : nullptr;
      r.pDeviceCollection = collection;
      r.AudioProcessingMode = options.mode;
      return m_apo->Initialize(sizeof(r), reinterpret_cast<BYTE*>(&r));
    }
    // This record has no field for the effects store. The object gets a service provider instead
    // and reaches the store by activating IAudioSystemEffectsPropertyStore on the device, which is
    // what fills ActivationContexts.
    case sizeof(APOInitSystemEffects3): {
      APOInitSystemEffects3 r{};
      r.APOInit.cbSize = sizeof(r);
      r.APOInit.clsid = info.clsid;
      r.pAPOEndpointProperties = endpoint;
      r.pServiceProvider = m_services;
      r.pDeviceCollection = collection;
      r.AudioProcessingMode = options.mode;
      return m_apo->Initialize(sizeof(r), reinterpret_cast<BYTE*>(&r));
    }
    default:
      return E_INVALIDARG;
  }
}

// Passes the bytes through unchecked, so malformed records can be tried. m_options stays as it
// was, so NotifyProperty keeps the route of the last Initialize.
HRESULT Apo::InitializeRaw(UINT32 size, BYTE* data) { return m_apo ? m_apo->Initialize(size, data) : E_UNEXPECTED; }

namespace {
HRESULT AskFormat(IAudioProcessingObject* apo, bool input, const Format* opposite, const Format& requested,
                  Format* supported) {
  if (!apo) return E_UNEXPECTED;
  IAudioMediaType* opp = opposite ? NewMediaType(*opposite) : nullptr;
  IAudioMediaType* req = NewMediaType(requested);
  IAudioMediaType* out = nullptr;
  HRESULT hr = input ? apo->IsInputFormatSupported(opp, req, &out) : apo->IsOutputFormatSupported(opp, req, &out);
  // Tests the pointer and not hr, because a counter-proposal comes with S_FALSE. It is released
  // even when the caller did not ask to see it.
  if (out) {
    if (supported) ReadMediaType(out, supported);
    out->Release();
  }
  if (req) req->Release();
  if (opp) opp->Release();
  return hr;
}
}  // namespace

HRESULT Apo::IsInputFormatSupported(const Format* opposite, const Format& requested, Format* supported) {
  return AskFormat(m_apo, true, opposite, requested, supported);
}
HRESULT Apo::IsOutputFormatSupported(const Format* opposite, const Format& requested, Format* supported) {
  return AskFormat(m_apo, false, opposite, requested, supported);
}

// Works before any Lock, since deleting null does nothing. The object learned these addresses in
// LockForProcess, so it must not process after this until the next Lock.
void Apo::ReleaseBuffers() {
  delete[] m_inBuf;
  delete[] m_outBuf;
  m_inBuf = m_outBuf = nullptr;
  SafeRelease(m_inType);
  SafeRelease(m_outType);
}

namespace {
// Extra samples behind each buffer. In the output they hold the NaN pattern, so a write past the
// end shows up there.
constexpr size_t kGuardSamples = 64;
}

HRESULT Apo::Lock(const Format& in, const Format& out, UINT32 maxFrames) {
  if (!m_config) return E_UNEXPECTED;
  ReleaseBuffers();
  m_in = in;
  m_out = out;
  m_maxFrames = maxFrames;
  // Widened before multiplying, so the product can't wrap at 32 bits. 480 stereo frames give 960
  // samples, and 1024 floats are allocated with the guard.
  const size_t inSamples = static_cast<size_t>(maxFrames) * in.channels;
  m_outSamples = static_cast<size_t>(maxFrames) * out.channels;
  // The parentheses zero the buffer, so the input is silence until Process copies something in.
  m_inBuf = new float[inSamples + kGuardSamples]();
  m_outBuf = new float[m_outSamples + kGuardSamples];
  std::fill(m_outBuf, m_outBuf + m_outSamples + kGuardSamples, NaNPattern());
  m_inType = NewMediaType(in);
  m_outType = NewMediaType(out);

  APO_CONNECTION_DESCRIPTOR inDesc{};
  inDesc.Type = APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
  inDesc.pBuffer = reinterpret_cast<UINT_PTR>(m_inBuf);
  inDesc.u32MaxFrameCount = maxFrames;
  inDesc.pFormat = m_inType;
  inDesc.u32Signature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
  // Starts as a copy of the input side, sharing type, frame limit and signature; just the buffer
  // and format differ.
  APO_CONNECTION_DESCRIPTOR outDesc = inDesc;
  outDesc.pBuffer = reinterpret_cast<UINT_PTR>(m_outBuf);
  outDesc.pFormat = m_outType;
  APO_CONNECTION_DESCRIPTOR* ins[] = {&inDesc};
  APO_CONNECTION_DESCRIPTOR* outs[] = {&outDesc};
  return m_config->LockForProcess(1, ins, 1, outs);
}

HRESULT Apo::Unlock() { return m_config ? m_config->UnlockForProcess() : E_UNEXPECTED; }

Block Apo::Process(const std::vector<float>& in, UINT32 flags) {
  // Samples that don't fill a frame are dropped: 5 stereo samples give 2 frames. Before a Lock
  // there may be no channels, hence the zero test.
  const UINT32 frames = m_in.channels ? static_cast<UINT32>(in.size() / m_in.channels) : 0;
  return Process(in.data(), frames, flags);
}

Block Apo::Process(const float* in, UINT32 frames, UINT32 flags) {
  Block b;
  // Without a created object or a Lock there is nothing to run, and a default Block is returned.
  if (!m_rt || !m_inBuf) return b;
  // The host's buffers hold maxFrames; a longer call (to test refusal) still reads from them only.
  const UINT32 copyFrames = std::min(frames, m_maxFrames);
  // A null input leaves the previous contents in place, so the last block is sent again.
  if (in) std::memcpy(m_inBuf, in, static_cast<size_t>(copyFrames) * m_in.channels * sizeof(float));
  // Refilled for each call; otherwise output from the previous block would pass for freshly
  // written samples.
  std::fill(m_outBuf, m_outBuf + m_outSamples + kGuardSamples, NaNPattern());

  APO_CONNECTION_PROPERTY inProp{};
  inProp.pBuffer = reinterpret_cast<UINT_PTR>(m_inBuf);
  // The full count is passed, even above maxFrames, so the object itself has to refuse it.
  inProp.u32ValidFrameCount = frames;
  inProp.u32BufferFlags = static_cast<APO_BUFFER_FLAGS>(flags);
  inProp.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
  APO_CONNECTION_PROPERTY outProp{};
  outProp.pBuffer = reinterpret_cast<UINT_PTR>(m_outBuf);
  // Zero frames and BUFFER_INVALID are the starting state, so other values afterwards were set by
  // the object.
  outProp.u32ValidFrameCount = 0;
  outProp.u32BufferFlags = BUFFER_INVALID;
  outProp.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
  APO_CONNECTION_PROPERTY* ins[] = {&inProp};
  APO_CONNECTION_PROPERTY* outs[] = {&outProp};
  m_rt->APOProcess(1, ins, 1, outs);

  // Follows the frames copied in, not the count the object reports, so missing output stays
  // visible.
  const size_t n = static_cast<size_t>(copyFrames) * m_out.channels;
  b.out.assign(m_outBuf, m_outBuf + n);
  b.frames = outProp.u32ValidFrameCount;
  b.flags = outProp.u32BufferFlags;
  // With 480 frames locked, 100 processed and stereo output, n is 200. This loop checks the 64
  // guard samples from 960 on, the next one samples 200 to 959. A changed sample in either range
  // clears guardIntact.
  for (size_t i = m_outSamples; i < m_outSamples + kGuardSamples; ++i) b.guardIntact = b.guardIntact && IsNaNPattern(m_outBuf[i]);
  for (size_t i = n; i < m_outSamples; ++i) b.guardIntact = b.guardIntact && IsNaNPattern(m_outBuf[i]);
  // Counts samples the object should have produced but left at the marker.
  for (float v : b.out) b.unwritten += IsNaNPattern(v) ? 1 : 0;
  return b;
}

std::vector<float> Apo::Run(const std::vector<float>& in, UINT32 blockFrames) {
  std::vector<float> out;
  if (!m_in.channels || !blockFrames) return out;
  const size_t frames = in.size() / m_in.channels;
  // Process would cut a longer block to maxFrames and lose the rest of its input.
  blockFrames = std::min(blockFrames, m_maxFrames);
  for (size_t pos = 0; pos < frames; pos += blockFrames) {
    // The last block takes what remains: 1000 frames in blocks of 480 run as 480, 480 and 40.
    const UINT32 n = static_cast<UINT32>(std::min<size_t>(blockFrames, frames - pos));
    Block b = Process(in.data() + pos * m_in.channels, n);
    // Adds as many frames as went in, whatever the object reported, so output stays aligned with
    // input.
    out.insert(out.end(), b.out.begin(), b.out.end());
  }
  return out;
}

// The store is written before the notification, because the object may read the new value from
// inside its handler. If the write fails, no notification is sent.
HRESULT Apo::ChangePropertyVariant(const PROPERTYKEY& key, const PROPVARIANT& value) {
  HRESULT hr = SetVariant(RoutedStore(), key, value);
  if (FAILED(hr)) return hr;
  return NotifyProperty(key);
}
HRESULT Apo::ChangeProperty(const PROPERTYKEY& key, UINT32 value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return ChangePropertyVariant(key, v);
}
HRESULT Apo::ChangePropertyString(const PROPERTYKEY& key, const wchar_t* value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_LPWSTR;
  v.pwszVal = const_cast<wchar_t*>(value);
  return ChangePropertyVariant(key, v);
}

// An object set up with APOInitSystemEffects3 is notified through HandleNotification, and S_OK
// comes back even if it lacks that interface. With the other records the device client callback is
// used, and E_UNEXPECTED means the object has no such interface or is not registered with the
// Engine.
HRESULT Apo::NotifyProperty(const PROPERTYKEY& key) {
  if (m_options.recordSize == sizeof(APOInitSystemEffects3)) {
    HandleNotification(key);
    return S_OK;
  }
  if (!m_client || !Engine::Get().IsRegistered(m_client)) return E_UNEXPECTED;
  return m_client->OnPropertyValueChanged(L"{0.0.0.00000000}.{6e1f3a52-0d1c-4f3e-9b7a-2f55c0a1d001}", key);
}

void Apo::HandleNotification(const PROPERTYKEY& key, APO_NOTIFICATION_TYPE type) {
  if (!m_notif) return;
  // Zeroed, so a type matching neither branch is delivered with nothing but its type set.
  APO_NOTIFICATION n{};
  n.type = type;
  if (type == APO_NOTIFICATION_TYPE_SYSTEM_EFFECTS_PROPERTY_CHANGE) {
    // The pointers are lent for the duration of the call; an object that keeps them must add its
    // own references.
    n.audioSystemEffectsPropertyChange.endpoint = m_device;
    n.audioSystemEffectsPropertyChange.propertyStoreContext = Info(m_cls).context;
    n.audioSystemEffectsPropertyChange.propertyStoreType = AUDIO_SYSTEMEFFECTS_PROPERTYSTORE_TYPE_USER;
    n.audioSystemEffectsPropertyChange.propertyStore = m_fxStore;
    n.audioSystemEffectsPropertyChange.propertyKey = key;
  } else if (type == APO_NOTIFICATION_TYPE_ENDPOINT_PROPERTY_CHANGE) {
    n.audioEndpointPropertyChange.endpoint = m_device;
    n.audioEndpointPropertyChange.propertyStore = m_endpointStore;
    n.audioEndpointPropertyChange.propertyKey = key;
  }
  m_notif->HandleNotification(&n);
}

std::vector<std::wstring> Apo::LogMessages() const {
  // Objects still held by the DLL may log from other threads, so the list is copied under the
  // lock.
  std::lock_guard<std::mutex> lock(m_shared->device->mutex);
  return m_shared->device->messages;
}
std::vector<GUID> Apo::ActivationContexts() const {
  std::lock_guard<std::mutex> lock(m_shared->device->mutex);
  return m_shared->device->contexts;
}

// Releases m_unk last, so the returned count shows what others still hold: 0 means the object is
// gone, or that none had been created.
ULONG Apo::ReleaseAll() {
  SafeRelease(m_apo);
  SafeRelease(m_rt);
  SafeRelease(m_config);
  SafeRelease(m_fx2);
  SafeRelease(m_fx3);
  SafeRelease(m_notif);
  SafeRelease(m_client);
  SafeRelease(m_custom);
  ULONG left = 0;
  if (m_unk) left = m_unk->Release();
  m_unk = nullptr;
  return left;
}

}  // namespace nvhost
