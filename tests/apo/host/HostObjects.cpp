/*
 * Serves audio endpoint COM calls from memory. The enumerator hands out devices owned by the
 * Engine singleton. A device answers an activation through the Engine's hook first and then with
 * its own effects-store service, while the service provider creates logging objects on request.
 * Activation contexts and log messages go into a DeviceLog held by shared_ptr and guarded by its
 * mutex, so they can be read after the objects that wrote them are gone.
 */
#include "HostObjects.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>

namespace nvhost {

namespace {
// Raised in the constructor and lowered in the destructor, so a count above zero after teardown
// means some reference is still held. Atomic because the last Release can come from another
// thread.
std::atomic<int> g_liveEffectsStores{0};
std::atomic<int> g_liveLogging{0};

// Format type reported for plain WAVE_FORMAT_PCM, whose header has no SubFormat to copy.
const GUID kPcmSubtype = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Turns the creation reference into the caller's. A new object has count 1; a successful query
// makes it 2 and Release brings it back to 1. If the interface is refused, the count drops from 1
// to 0 and the object deletes itself, so a failed request leaks nothing.
HRESULT Hand(IUnknown* obj, REFIID iid, void** out) {
  HRESULT hr = obj->QueryInterface(iid, out);
  obj->Release();
  return hr;
}
}  // namespace

int LiveEffectsStoreServices() { return g_liveEffectsStores.load(); }
int LiveLoggingServices() { return g_liveLogging.load(); }

// --- Media type ---------------------------------------------------------------------
HostMediaType::HostMediaType(const WAVEFORMATEX* wfx) {
  // cbSize has no meaning for plain PCM, so just the 18 header bytes are copied. An extensible
  // format with cbSize 22 gives 18 + 22 = 40 bytes.
  const size_t extra = wfx->wFormatTag == WAVE_FORMAT_PCM ? 0 : wfx->cbSize;
  m_bytes.assign(reinterpret_cast<const BYTE*>(wfx), reinterpret_cast<const BYTE*>(wfx) + sizeof(WAVEFORMATEX) + extra);
}

HRESULT HostMediaType::IsCompressedFormat(BOOL* compressed) {
  if (!compressed) return E_POINTER;
  // A format counts as compressed when it can't be described below: its tag is neither PCM nor
  // float, nor extensible with at least 22 extra bytes.
  UNCOMPRESSEDAUDIOFORMAT f;
  *compressed = FAILED(GetUncompressedAudioFormat(&f)) ? TRUE : FALSE;
  return S_OK;
}

HRESULT HostMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (!other || !flags) return E_POINTER;
  const WAVEFORMATEX* a = GetAudioFormat();
  const WAVEFORMATEX* b = other->GetAudioFormat();
  if (!b) return E_INVALIDARG;
  *flags = 0;
  if (a->wFormatTag == b->wFormatTag) *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
  if (std::memcmp(a, b, sizeof(WAVEFORMATEX)) == 0) {
    *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
    // The headers matched, so both cbSize values are equal and one length serves both sides; a + 1
    // points just past the header.
    if (a->cbSize == 0 || std::memcmp(a + 1, b + 1, a->cbSize) == 0) *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  }
  // A partial match returns S_FALSE, which still passes SUCCEEDED, so callers must compare with
  // S_OK or read the flags. Two PCM formats that differ in rate alone give just the FORMAT_TYPES
  // flag.
  const DWORD all = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  return *flags == all ? S_OK : S_FALSE;
}

HRESULT HostMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* f) {
  if (!f) return E_POINTER;
  const WAVEFORMATEX* w = GetAudioFormat();
  // Clearing first leaves dwChannelMask at 0 for plain formats, which carry no mask.
  std::memset(f, 0, sizeof(*f));
  // 22 bytes is what WAVEFORMATEXTENSIBLE adds to the header. An extensible tag with less than
  // that matches no branch and ends in E_FAIL.
  if (w->wFormatTag == WAVE_FORMAT_EXTENSIBLE && w->cbSize >= 22) {
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w);
    f->guidFormatType = x->SubFormat;
    f->dwValidBitsPerSample = x->Samples.wValidBitsPerSample;
    f->dwChannelMask = x->dwChannelMask;
  } else if (w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT || w->wFormatTag == WAVE_FORMAT_PCM) {
    f->guidFormatType = w->wFormatTag == WAVE_FORMAT_PCM ? kPcmSubtype : NV_SUBTYPE_IEEE_FLOAT;
    f->dwValidBitsPerSample = w->wBitsPerSample;
  } else {
    return E_FAIL;
  }
  f->dwSamplesPerFrame = w->nChannels;
  // Stereo with 32-bit containers has nBlockAlign 8, so 8 / 2 = 4 bytes. The test avoids dividing
  // by zero channels.
  f->dwBytesPerSampleContainer = w->nChannels ? w->nBlockAlign / w->nChannels : 0;
  f->fFramesPerSecond = static_cast<float>(w->nSamplesPerSec);
  return S_OK;
}

// --- Effects-property-store service ---------------------------------------------------
HostEffectsStoreService::HostEffectsStoreService(IPropertyStore* user) : m_user(user) {
  if (m_user) m_user->AddRef();
  ++g_liveEffectsStores;
}
HostEffectsStoreService::~HostEffectsStoreService() {
  if (m_user) m_user->Release();
  --g_liveEffectsStores;
}
// Serves all three kinds of store with the same object; each successful call adds a reference that
// the caller must release.
HRESULT HostEffectsStoreService::Open(IPropertyStore** store) {
  if (!store) return E_POINTER;
  *store = nullptr;
  if (!m_user) return E_FAIL;
  m_user->AddRef();
  *store = m_user;
  return S_OK;
}

// --- Device ------------------------------------------------------------------------------
HostDevice::HostDevice(EDataFlow flow, const wchar_t* id, IPropertyStore* endpointStore, IPropertyStore* userStore,
                       std::shared_ptr<DeviceLog> log)
    : m_desc{flow, nullptr}, m_id(id), m_endpointStore(endpointStore), m_userStore(userStore), m_log(std::move(log)) {
  // m_desc is declared before m_id and so is initialized first; its pointer can be set only here,
  // once the string exists.
  m_desc.id = m_id.c_str();
  if (m_endpointStore) m_endpointStore->AddRef();
  if (m_userStore) m_userStore->AddRef();
}
HostDevice::~HostDevice() {
  if (m_endpointStore) m_endpointStore->Release();
  if (m_userStore) m_userStore->Release();
}

HRESULT HostDevice::Activate(REFIID iid, DWORD clsctx, PROPVARIANT* params, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The hook runs first, so it can replace any interface, even the effects store. Success with a
  // null result counts as unhandled and falls through to the built-in service.
  HRESULT hr = Engine::Get().RunActivateHook(m_desc, iid, clsctx, params, out);
  if (SUCCEEDED(hr) && *out) return hr;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IAudioSystemEffectsPropertyStore)) {
    // Activations served by the hook return earlier and leave no entry. One without a class id is
    // logged as GUID_NULL, so the number of entries still equals the number of built-in
    // activations.
    if (m_log) {
      std::lock_guard<std::mutex> lock(m_log->mutex);
      m_log->contexts.push_back(params && params->vt == VT_CLSID && params->puuid ? *params->puuid : GUID_NULL);
    }
    return Hand(new HostEffectsStoreService(m_userStore), iid, out);
  }
  return E_NOINTERFACE;
}

HRESULT HostDevice::OpenPropertyStore(DWORD, IPropertyStore** store) {
  if (!store) return E_POINTER;
  *store = m_endpointStore;
  if (!m_endpointStore) return E_FAIL;
  m_endpointStore->AddRef();
  return S_OK;
}

HRESULT HostDevice::GetId(LPWSTR* id) {
  if (!id) return E_POINTER;
  // Counts the terminator too. The block comes from CoTaskMemAlloc because the caller frees it
  // with CoTaskMemFree.
  const size_t bytes = (m_id.size() + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, m_id.c_str(), bytes);
  return S_OK;
}

HRESULT HostDevice::GetState(DWORD* state) {
  if (!state) return E_POINTER;
  *state = DEVICE_STATE_ACTIVE;
  return S_OK;
}

// --- Collection ----------------------------------------------------------------------------
HostCollection::HostCollection(std::vector<IMMDevice*> devices) : m_devices(std::move(devices)) {}
// Item gives callers their own reference, so a device fetched earlier outlives the collection.
HostCollection::~HostCollection() {
  for (IMMDevice* d : m_devices) d->Release();
}
HRESULT HostCollection::GetCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = static_cast<UINT>(m_devices.size());
  return S_OK;
}
HRESULT HostCollection::Item(UINT index, IMMDevice** device) {
  if (!device) return E_POINTER;
  *device = nullptr;
  if (index >= m_devices.size()) return E_INVALIDARG;
  *device = m_devices[index];
  (*device)->AddRef();
  return S_OK;
}

// --- Logging service and service provider ------------------------------------------------------
HostLogging::HostLogging(std::shared_ptr<DeviceLog> sink) : m_sink(std::move(sink)) { ++g_liveLogging; }
HostLogging::~HostLogging() { --g_liveLogging; }

void HostLogging::ApoLog(APO_LOG_LEVEL, LPCWSTR format, ...) {
  wchar_t text[1024] = {};
  va_list args;
  va_start(args, format);
  if (format) std::vswprintf(text, 1024, format, args);
  va_end(args);
  // Keeps the text terminated whatever vswprintf left behind for a message that did not fit.
  text[1023] = 0;
  if (!m_sink) return;
  // Taken after formatting, so the lock covers just the append.
  std::lock_guard<std::mutex> lock(m_sink->mutex);
  m_sink->messages.push_back(text);
}

HostServices::HostServices(bool logging, std::shared_ptr<DeviceLog> sink)
    : m_logging(logging), m_sink(std::move(sink)) {}

// Each successful call creates a new logger, all writing to the same sink. With logging switched
// off the answer is the same as for an unknown service.
HRESULT HostServices::QueryService(REFGUID service, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (m_logging && IsEqualGUID(service, SID_AudioProcessingObjectLoggingService))
    return Hand(new HostLogging(m_sink), iid, out);
  return E_NOINTERFACE;
}

// --- Enumerator ------------------------------------------------------------------------------------
HRESULT HostEnumerator::EnumAudioEndpoints(EDataFlow flow, DWORD, IMMDeviceCollection** devices) {
  if (!devices) return E_POINTER;
  std::vector<IMMDevice*> list;
  // DefaultDevice returns an added reference, which the collection takes over. eAll lists render
  // before capture, and the state mask is ignored.
  if (flow == eRender || flow == eAll) list.push_back(Engine::Get().DefaultDevice(eRender));
  if (flow == eCapture || flow == eAll) list.push_back(Engine::Get().DefaultDevice(eCapture));
  *devices = new HostCollection(std::move(list));
  return S_OK;
}
HRESULT HostEnumerator::GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) {
  if (!device) return E_POINTER;
  *device = nullptr;
  if (flow != eRender && flow != eCapture) return E_INVALIDARG;
  *device = Engine::Get().DefaultDevice(flow);
  return S_OK;
}
HRESULT HostEnumerator::GetDevice(LPCWSTR id, IMMDevice** device) {
  if (!device || !id) return E_POINTER;
  *device = nullptr;
  // Each candidate arrives with a reference: a match passes it to the caller, a mismatch releases
  // it.
  for (EDataFlow flow : {eRender, eCapture}) {
    IMMDevice* d = Engine::Get().DefaultDevice(flow);
    LPWSTR did = nullptr;
    if (SUCCEEDED(d->GetId(&did)) && std::wcscmp(did, id) == 0) {
      CoTaskMemFree(did);
      *device = d;
      return S_OK;
    }
    // CoTaskMemFree accepts null, so this also covers a failed GetId.
    CoTaskMemFree(did);
    d->Release();
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}
HRESULT HostEnumerator::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
  if (!client) return E_POINTER;
  Engine::Get().AddClient(client);
  return S_OK;
}
HRESULT HostEnumerator::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
  if (!client) return E_POINTER;
  return Engine::Get().RemoveClient(client) ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT HostEnumeratorFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Counted before the interface query, so a request for an unsupported interface is included.
  Engine::Get().CountEnumerator();
  return Hand(new HostEnumerator(), iid, out);
}

}  // namespace nvhost
