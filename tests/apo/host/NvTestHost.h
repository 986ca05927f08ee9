// Engine emulation for tests and tools: loads the built DLL and drives its APO
// objects the way the Windows audio engine does, only through the DLL's exports
// and COM interfaces.
//
// What the host provides:
//  - Module: the DLL (LoadLibrary from %NV_DIST_DIR%\NVAPO_Effect.dll) and its four
//    exports.
//  - Engine: one per process. Initialises COM (multi-threaded), registers a class
//    object for MMDeviceEnumerator (CoRegisterClassObject) that hands out a fake
//    enumerator with one render and one capture endpoint device, and keeps the
//    endpoint-notification clients the APO objects register (without a reference,
//    as the platform does).
//  - Apo: one APO object with its own endpoint store and effects store (Wine's
//    in-memory property stores), its endpoint device and device collection, the
//    logging service and the effects-property-store service of the 80-byte record.
//    It builds the 56-, 80- and 88-byte records, locks with connection descriptors,
//    runs APOProcess with connection properties and routes property changes the
//    way the record size implies (IMMNotificationClient::OnPropertyValueChanged for
//    56/88, HandleNotification of type 3 for 80).
//
// Output buffers are filled with kNvHostNaN before every APOProcess call and are
// followed by a guard of the same pattern, so an unwritten sample shows up as that
// NaN and a write past the block as a damaged guard.
//
// Extension point: Engine::SetActivateHook lets a test supply what
// IMMDevice::Activate returns for an interface the fake device does not know (for
// example IID_IAudioClient on the render endpoint, for a loopback capture).
//
// Threads: everything runs on the calling thread; notifications are delivered
// synchronously.
#pragma once

#include "platform/win/ApoAbi.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nvhost {

// --- Classes --------------------------------------------------------------------
enum class ApoClass { PlaybackEFX, PlaybackMFX, PlaybackSFX, RecordingEFX, RecordingMFX };
inline constexpr ApoClass kAllClasses[] = {ApoClass::PlaybackEFX, ApoClass::PlaybackMFX, ApoClass::PlaybackSFX,
                                           ApoClass::RecordingEFX, ApoClass::RecordingMFX};

struct ClassInfo {
  ApoClass cls;
  const char* name;          // "PlaybackEFX" ...
  const wchar_t* className;  // L"CNVEffectPlaybackEFX" ...
  CLSID clsid;               // published class id
  GUID context;              // effects property-store context
  bool render;
  const char* dumpPrefix;    // "C:\\Temp\\EFXDump" ...
};
const ClassInfo& Info(ApoClass cls);
// Accepts "PlaybackEFX", "CNVEffectPlaybackEFX" and the like (case-insensitive).
bool ParseClass(std::string_view name, ApoClass* cls);

// The NaN pattern written into output buffers before each call.
inline constexpr UINT32 kNvHostNaNBits = 0x7FC0DEADu;
float NaNPattern();
bool IsNaNPattern(float v);

// --- Formats ----------------------------------------------------------------------
struct Format {
  UINT32 channels = 2;
  UINT32 rate = 48000;
  UINT32 containerBits = 32;
  UINT32 validBits = 32;
  bool isFloat = true;
  bool extensible = true;  // WAVEFORMATEXTENSIBLE (else a plain WAVEFORMATEX)
  DWORD channelMask = 0;

  static Format Float(UINT32 channels, UINT32 rate) {
    Format f;
    f.channels = channels;
    f.rate = rate;
    return f;
  }
  WAVEFORMATEXTENSIBLE ToWave() const;
};
// A media type of the host's own (one reference for the caller).
IAudioMediaType* NewMediaType(const Format& f);
IAudioMediaType* NewMediaType(const WAVEFORMATEX* wfx);  // copies cbSize extra bytes
// Reads a media type back (false for null).
bool ReadMediaType(IAudioMediaType* type, Format* f);

// --- Property stores ----------------------------------------------------------------
// A new in-memory store (PSCreateMemoryPropertyStore), one reference for the caller.
IPropertyStore* NewStore();
HRESULT SetUInt(IPropertyStore* store, const PROPERTYKEY& key, UINT32 value);
HRESULT SetString(IPropertyStore* store, const PROPERTYKEY& key, const wchar_t* value);
HRESULT SetVariant(IPropertyStore* store, const PROPERTYKEY& key, const PROPVARIANT& value);
// Empties the value (VT_EMPTY).
HRESULT ClearValue(IPropertyStore* store, const PROPERTYKEY& key);

// --- The DLL -------------------------------------------------------------------------
class Module {
 public:
  // Loads the DLL once per process; later calls return the same module.
  static Module& Get();
  bool Loaded() const { return m_module != nullptr; }
  const std::wstring& Path() const { return m_path; }
  HMODULE Handle() const { return m_module; }

  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
  HRESULT CanUnloadNow();
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

 private:
  Module();
  HMODULE m_module = nullptr;
  std::wstring m_path;
  HRESULT(STDAPICALLTYPE* m_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* m_canUnloadNow)() = nullptr;
  HRESULT(STDAPICALLTYPE* m_registerServer)() = nullptr;
  HRESULT(STDAPICALLTYPE* m_unregisterServer)() = nullptr;
};
// The directory of the DLL as a Windows path (%NV_DIST_DIR%, a Unix path gets "Z:").
std::wstring DistDir();

// --- The engine ------------------------------------------------------------------------
struct DeviceDesc {
  EDataFlow flow;
  const wchar_t* id;
};
// Called by the fake devices' Activate before their own answers. Return S_OK with
// *out set to take the call, or any failure to let the device answer itself
// (E_NOINTERFACE for interfaces it does not know).
using ActivateHook = std::function<HRESULT(const DeviceDesc& device, REFIID iid, DWORD clsctx, PROPVARIANT* params,
                                           void** out)>;

class Engine {
 public:
  static Engine& Get();
  // Endpoint-notification clients registered through the fake enumerator right now.
  std::vector<IMMNotificationClient*> Clients();
  bool IsRegistered(IMMNotificationClient* client);
  // Sends OnPropertyValueChanged to every registered client; returns their results.
  std::vector<HRESULT> BroadcastPropertyChange(const PROPERTYKEY& key);
  void SetActivateHook(ActivateHook hook);
  // Fake endpoint devices of the default enumerator (one reference for the caller).
  IMMDevice* DefaultDevice(EDataFlow flow);
  // Enumerators handed out through CoCreateInstance so far.
  int EnumeratorsCreated() const;

  // Internal: used by the fake objects.
  void AddClient(IMMNotificationClient* c);
  bool RemoveClient(IMMNotificationClient* c);
  HRESULT RunActivateHook(const DeviceDesc& d, REFIID iid, DWORD ctx, PROPVARIANT* params, void** out);
  void CountEnumerator();

 private:
  Engine();
  struct State;
  State* m_state;
};

// Live instances of the host's service objects, for leak checks.
int LiveEffectsStoreServices();
int LiveLoggingServices();

// --- One APO object ------------------------------------------------------------------------
struct InitOptions {
  UINT32 recordSize = 56;  // 56, 80 or 88
  GUID mode = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;  // the record's mode (80 and 88)
  bool endpointStore = true;     // pAPOEndpointProperties present
  bool fxStore = true;           // 56/88: pAPOSystemEffectsProperties; 80: the device's user store opens
  bool deviceCollection = true;  // pDeviceCollection present
  bool emptyCollection = false;  // the collection holds no device
  bool loggingService = true;    // 80: the service provider answers the logging service
};

// The result of one APOProcess call.
struct Block {
  std::vector<float> out;  // frames x output channels samples as the APO left them
  UINT32 frames = 0;       // output connection's valid frame count afterwards
  UINT32 flags = 0;        // output connection's buffer flags afterwards
  bool guardIntact = true; // nothing was written past frames x output channels
  size_t unwritten = 0;    // samples of out still holding the NaN pattern
};

class Apo {
 public:
  Apo();
  ~Apo();
  Apo(const Apo&) = delete;
  Apo& operator=(const Apo&) = delete;

  // DllGetClassObject, IClassFactory::CreateInstance and the interface queries.
  HRESULT Create(ApoClass cls);
  ApoClass Class() const { return m_cls; }

  // Values the APO will find in its stores (set before or after Initialize).
  IPropertyStore* EndpointStore() const { return m_endpointStore; }
  IPropertyStore* FxStore() const { return m_fxStore; }
  HRESULT SetEndpointValue(const PROPERTYKEY& key, UINT32 value) { return SetUInt(m_endpointStore, key, value); }
  HRESULT SetFxValue(const PROPERTYKEY& key, UINT32 value) { return SetUInt(m_fxStore, key, value); }
  HRESULT SetFxString(const PROPERTYKEY& key, const wchar_t* value) { return SetString(m_fxStore, key, value); }

  // Builds the record of the given size from the host's objects and calls Initialize.
  HRESULT Initialize(const InitOptions& options = {});
  HRESULT InitializeRaw(UINT32 size, BYTE* data);
  const InitOptions& Options() const { return m_options; }

  // The format questions (out is released into *supported when given).
  HRESULT IsInputFormatSupported(const Format* opposite, const Format& requested, Format* supported = nullptr);
  HRESULT IsOutputFormatSupported(const Format* opposite, const Format& requested, Format* supported = nullptr);

  // LockForProcess with one input and one output descriptor over host buffers of maxFrames frames.
  HRESULT Lock(const Format& in, const Format& out, UINT32 maxFrames);
  HRESULT Unlock();
  const Format& InputFormat() const { return m_in; }
  const Format& OutputFormat() const { return m_out; }
  UINT32 MaxFrames() const { return m_maxFrames; }

  // One APOProcess call; frames = in.size() / input channels (at most the locked maximum
  // unless frames is given explicitly).
  Block Process(const std::vector<float>& in, UINT32 flags = BUFFER_VALID);
  Block Process(const float* in, UINT32 frames, UINT32 flags = BUFFER_VALID);
  // A whole interleaved signal in blocks of blockFrames (the last may be shorter).
  std::vector<float> Run(const std::vector<float>& in, UINT32 blockFrames);

  // Writes the value into the effects store the APO reads (the user store for 80) and
  // notifies the APO by its record's route. Returns OnPropertyValueChanged's result
  // (56/88; E_UNEXPECTED when the APO is not registered) or S_OK (80).
  HRESULT ChangeProperty(const PROPERTYKEY& key, UINT32 value);
  HRESULT ChangePropertyString(const PROPERTYKEY& key, const wchar_t* value);
  HRESULT ChangePropertyVariant(const PROPERTYKEY& key, const PROPVARIANT& value);
  // Notifies without writing.
  HRESULT NotifyProperty(const PROPERTYKEY& key);
  // The 80-byte route by hand (type 3 unless given).
  void HandleNotification(const PROPERTYKEY& key, APO_NOTIFICATION_TYPE type = APO_NOTIFICATION_TYPE_SYSTEM_EFFECTS_PROPERTY_CHANGE);

  // Messages the APO gave the logging service (80-byte form).
  std::vector<std::wstring> LogMessages() const;
  // Context GUIDs the APO passed when it activated the effects store service.
  std::vector<GUID> ActivationContexts() const;

  // Interfaces (borrowed; valid while the object lives).
  IUnknown* Unknown() const { return m_unk; }
  IAudioProcessingObject* Object() const { return m_apo; }
  IAudioProcessingObjectRT* RT() const { return m_rt; }
  IAudioProcessingObjectConfiguration* Config() const { return m_config; }
  IAudioSystemEffects2* Effects2() const { return m_fx2; }
  IAudioSystemEffects3* Effects3() const { return m_fx3; }
  IAudioProcessingObjectNotifications* Notifications() const { return m_notif; }
  IMMNotificationClient* NotificationClient() const { return m_client; }
  IAudioSystemEffectsCustomFormats* CustomFormats() const { return m_custom; }  // null on capture classes

  // Releases every interface; returns the count left by the last Release (0: destroyed).
  ULONG ReleaseAll();

 private:
  void ReleaseBuffers();
  IPropertyStore* RoutedStore() const { return m_fxStore; }

  ApoClass m_cls = ApoClass::PlaybackEFX;
  InitOptions m_options;
  IUnknown* m_unk = nullptr;
  IAudioProcessingObject* m_apo = nullptr;
  IAudioProcessingObjectRT* m_rt = nullptr;
  IAudioProcessingObjectConfiguration* m_config = nullptr;
  IAudioSystemEffects2* m_fx2 = nullptr;
  IAudioSystemEffects3* m_fx3 = nullptr;
  IAudioProcessingObjectNotifications* m_notif = nullptr;
  IMMNotificationClient* m_client = nullptr;
  IAudioSystemEffectsCustomFormats* m_custom = nullptr;

  IPropertyStore* m_endpointStore = nullptr;
  IPropertyStore* m_fxStore = nullptr;
  IMMDevice* m_device = nullptr;
  IMMDeviceCollection* m_collection = nullptr;
  IServiceProvider* m_services = nullptr;

  Format m_in, m_out;
  UINT32 m_maxFrames = 0;
  float* m_inBuf = nullptr;
  float* m_outBuf = nullptr;
  size_t m_outSamples = 0;  // locked block (max frames x output channels)
  IAudioMediaType* m_inType = nullptr;
  IAudioMediaType* m_outType = nullptr;
  struct Shared;
  std::unique_ptr<Shared> m_shared;  // records the host's service objects fill
};

}  // namespace nvhost
