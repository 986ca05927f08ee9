// The host's small COM objects: media type, endpoint device, device collection,
// device enumerator and its class object, effects-property-store service, logging
// service and service provider.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NvTestHost.h"

namespace nvhost {

// Reference counting and QueryInterface for an object with one interface chain.
template <class Iface>
class HostUnknown : public Iface {
 public:
  // COM interfaces declare no virtual destructor. This one makes the delete in Release run the
  // derived destructor.
  virtual ~HostUnknown() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_ref); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because m_ref must not be read once the object has been
    // deleted.
    const LONG n = --m_ref;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  // Answers IUnknown and each id in ids with this object.
  HRESULT Answer(REFIID riid, void** ppv, std::initializer_list<IID> ids) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    bool ok = IsEqualIID(riid, IID_IUnknown);
    for (const IID& id : ids) ok = ok || IsEqualIID(riid, id);
    // On refusal the output is already null and the count is unchanged, which Hand relies on to
    // destroy the object.
    if (!ok) return E_NOINTERFACE;
    *ppv = static_cast<Iface*>(this);
    // The caller owns this reference. IUnknown and the listed ids give the same pointer, as COM
    // identity requires.
    AddRef();
    return S_OK;
  }
  // Starts at 1: whoever calls new owns that reference and must release it or pass it on.
  std::atomic<LONG> m_ref{1};
};

// Keeps a private copy of a format of variable length. The pointer from GetAudioFormat leads into
// that copy and is valid only while the object lives.
class HostMediaType final : public HostUnknown<IAudioMediaType> {
 public:
  explicit HostMediaType(const WAVEFORMATEX* wfx);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {IID_IAudioMediaType});
  }
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
  HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override;
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return reinterpret_cast<WAVEFORMATEX*>(m_bytes.data()); }
  HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* f) override;

 private:
  // The header plus any extra bytes, filled once in the constructor, so pointers into it stay
  // stable.
  std::vector<BYTE> m_bytes;
};

// What the 80-byte path activates on the endpoint device.
class HostEffectsStoreService final : public HostUnknown<IAudioSystemEffectsPropertyStore> {
 public:
  explicit HostEffectsStoreService(IPropertyStore* user);  // user may be null: opening fails
  ~HostEffectsStoreService() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {IID_IAudioSystemEffectsPropertyStore});
  }
  // Default, user and volatile stores are one and the same object here, so a value written through
  // one is seen through the others. The access mode is ignored.
  HRESULT STDMETHODCALLTYPE OpenDefaultPropertyStore(DWORD, IPropertyStore** store) override { return Open(store); }
  HRESULT STDMETHODCALLTYPE OpenUserPropertyStore(DWORD, IPropertyStore** store) override { return Open(store); }
  HRESULT STDMETHODCALLTYPE OpenVolatilePropertyStore(DWORD, IPropertyStore** store) override { return Open(store); }
  // Both resets report success and leave the stored values as they are.
  HRESULT STDMETHODCALLTYPE ResetUserPropertyStore() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetVolatilePropertyStore() override { return S_OK; }
  // Accepts the client but neither keeps nor calls it; Apo::HandleNotification is what delivers
  // property changes.
  HRESULT STDMETHODCALLTYPE RegisterPropertyChangeNotification(IAudioSystemEffectsPropertyChangeNotificationClient*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterPropertyChangeNotification(IAudioSystemEffectsPropertyChangeNotificationClient*) override {
    return S_OK;
  }

 private:
  HRESULT Open(IPropertyStore** store);
  // Owned reference, or null.
  IPropertyStore* m_user;
};

// Shared record of what the host's objects saw (activation contexts, logging-service
// messages), readable after those objects are gone.
struct DeviceLog {
  // Guards both vectors; readers must hold it as well as writers.
  std::mutex mutex;
  // In order of activation, with GUID_NULL where the caller gave no class id.
  std::vector<GUID> contexts;
  std::vector<std::wstring> messages;
};

// An endpoint with a fixed id that always reports itself active. It holds its own references to
// both stores, so the creator may release its own at once.
class HostDevice final : public HostUnknown<IMMDevice> {
 public:
  HostDevice(EDataFlow flow, const wchar_t* id, IPropertyStore* endpointStore, IPropertyStore* userStore,
             std::shared_ptr<DeviceLog> log);
  ~HostDevice() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {__uuidof(IMMDevice)});
  }
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD clsctx, PROPVARIANT* params, void** out) override;
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override;
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override;

 private:
  // Its id points into m_id, so m_id must not change while the device is in use.
  DeviceDesc m_desc;
  std::wstring m_id;
  IPropertyStore* m_endpointStore;
  IPropertyStore* m_userStore;
  // May be null, as for the Engine's two default devices; activations then go unrecorded.
  std::shared_ptr<DeviceLog> m_log;
};

// The list is fixed at construction, so indexes stay valid for the collection's whole life.
class HostCollection final : public HostUnknown<IMMDeviceCollection> {
 public:
  explicit HostCollection(std::vector<IMMDevice*> devices);  // takes the references
  ~HostCollection() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {__uuidof(IMMDeviceCollection)});
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override;

 private:
  // One owned reference per entry. Entries must not be null, since the destructor releases them
  // without a check.
  std::vector<IMMDevice*> m_devices;
};

// Expands printf-style messages to plain text and appends them to the shared log without their
// level.
class HostLogging final : public HostUnknown<IAudioProcessingObjectLoggingService> {
 public:
  explicit HostLogging(std::shared_ptr<DeviceLog> sink);
  ~HostLogging() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {IID_IAudioProcessingObjectLoggingService});
  }
  void STDMETHODCALLTYPE ApoLog(APO_LOG_LEVEL level, LPCWSTR format, ...) override;

 private:
  // Messages are dropped when this is null.
  std::shared_ptr<DeviceLog> m_sink;
};

class HostServices final : public HostUnknown<IServiceProvider> {
 public:
  HostServices(bool logging, std::shared_ptr<DeviceLog> sink);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {__uuidof(IServiceProvider)});
  }
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override;

 private:
  // When false, QueryService refuses the logging service.
  bool m_logging;
  std::shared_ptr<DeviceLog> m_sink;
};

// Holds no state of its own. Devices and registered clients live in the Engine, so separate
// enumerators all show the same ones, and a client registered through one can be removed through
// another.
class HostEnumerator final : public HostUnknown<IMMDeviceEnumerator> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {__uuidof(IMMDeviceEnumerator)});
  }
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override;
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override;
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override;
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override;
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override;
};

// Class object registered for MMDeviceEnumerator.
class HostEnumeratorFactory final : public HostUnknown<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {IID_IClassFactory});
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  // Does nothing, because reference counts alone decide how long the factory lives.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace nvhost
