// Declarations of the Windows audio-processing-object binary interface (x86-64).
//
// MinGW-w64 lacks these: interfaces, records, enumerations, constants, HRESULTs,
// processing-mode GUIDs, the logging service id and the effect property keys.
// Every size and offset is checked below. Interfaces have no virtual destructor
// (it would take two vtable slots). audioapotypes.h must not be included beside
// this header: its records are declared here.
#pragma once

#if !defined(_WIN32)
#error "platform/win is Windows only"
#endif

#include <cstddef>

#include "platform/wincompat.h"

#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <propsys.h>
#include <servprov.h>

// --- Basic types -------------------------------------------------------------
typedef LONGLONG HNSTIME;  // 100 ns units
// Fixed-width names for IEEE single and double: on x86-64 Windows float is 4 bytes and double is
// 8.
typedef float FLOAT32;
typedef double FLOAT64;

// --- Enumerations --------------------------------------------------------------
typedef enum APO_BUFFER_FLAGS { BUFFER_INVALID = 0, BUFFER_VALID = 1, BUFFER_SILENT = 2 } APO_BUFFER_FLAGS;

// Stored as 4 bytes at offset 0 of APO_CONNECTION_DESCRIPTOR. The pointer-sized field after it
// needs 8-byte alignment, so 4 bytes of padding follow.
typedef enum APO_CONNECTION_BUFFER_TYPE {
  APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0,
  APO_CONNECTION_BUFFER_TYPE_EXTERNAL = 1,
  APO_CONNECTION_BUFFER_TYPE_DEPENDANT = 2,
} APO_CONNECTION_BUFFER_TYPE;

// Single-bit values meant to be combined. In C++ the | of two of them is an int, so the result
// needs a static_cast back to APO_FLAG before it can be stored in APO_REG_PROPERTIES::Flags.
typedef enum APO_FLAG {
  APO_FLAG_NONE = 0x00000000,
  APO_FLAG_INPLACE = 0x00000001,
  APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x00000002,
  APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x00000004,
  APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x00000008,  // valid bits and container size
  APO_FLAG_MIXER = 0x00000010,
  // The three MUST_MATCH bits together: 0x2 | 0x4 | 0x8 = 0xE. INPLACE (0x1) and MIXER (0x10) are
  // not part of it and have to be added explicitly.
  APO_FLAG_DEFAULT = 0x0000000E,
} APO_FLAG;

// The tag of the unions in APO_NOTIFICATION_DESCRIPTOR and APO_NOTIFICATION. Values 1, 2 and 3
// have a union member there; for 0 and for 4 to 7 these records declare none, so code must not
// read the union for those values.
typedef enum APO_NOTIFICATION_TYPE {
  APO_NOTIFICATION_TYPE_NONE = 0,
  APO_NOTIFICATION_TYPE_ENDPOINT_VOLUME = 1,
  APO_NOTIFICATION_TYPE_ENDPOINT_PROPERTY_CHANGE = 2,
  APO_NOTIFICATION_TYPE_SYSTEM_EFFECTS_PROPERTY_CHANGE = 3,
  APO_NOTIFICATION_TYPE_ENDPOINT_VOLUME2 = 4,
  APO_NOTIFICATION_TYPE_DEVICE_ORIENTATION = 5,
  APO_NOTIFICATION_TYPE_MICROPHONE_BOOST = 6,
  APO_NOTIFICATION_TYPE_AUDIO_ENVIRONMENT_STATE_CHANGE = 7,
} APO_NOTIFICATION_TYPE;
// The name the APO classes use for type 3.
constexpr APO_NOTIFICATION_TYPE APO_NOTIFICATION_TYPE_AUDIO_SYSTEM_EFFECTS_PROPERTY_CHANGE =
    APO_NOTIFICATION_TYPE_SYSTEM_EFFECTS_PROPERTY_CHANGE;

// Smaller numbers are more severe, so a threshold filter keeps a message when level <= threshold;
// ALWAYS, being 0, passes such a test at any threshold.
typedef enum APO_LOG_LEVEL {
  APO_LOG_LEVEL_ALWAYS = 0,
  APO_LOG_LEVEL_CRITICAL = 1,
  APO_LOG_LEVEL_ERROR = 2,
  APO_LOG_LEVEL_WARNING = 3,
  APO_LOG_LEVEL_INFO = 4,
  APO_LOG_LEVEL_VERBOSE = 5,
} APO_LOG_LEVEL;

typedef enum AUDIO_SYSTEMEFFECT_STATE { AUDIO_SYSTEMEFFECT_STATE_OFF = 0, AUDIO_SYSTEMEFFECT_STATE_ON = 1 } AUDIO_SYSTEMEFFECT_STATE;

// The three kinds match the three Open methods of IAudioSystemEffectsPropertyStore. A change
// notification carries this value so that a handler can tell which store was written.
typedef enum AUDIO_SYSTEMEFFECTS_PROPERTYSTORE_TYPE {
  AUDIO_SYSTEMEFFECTS_PROPERTYSTORE_TYPE_DEFAULT = 0,
  AUDIO_SYSTEMEFFECTS_PROPERTYSTORE_TYPE_USER = 1,
  AUDIO_SYSTEMEFFECTS_PROPERTYSTORE_TYPE_VOLATILE = 2,
} AUDIO_SYSTEMEFFECTS_PROPERTYSTORE_TYPE;

// --- Constants -----------------------------------------------------------------
constexpr UINT32 APO_CONNECTION_DESCRIPTOR_SIGNATURE = 0x41434453u;   // "ACDS"
// The characters read from the most significant byte down: 0x41 'A', 0x43 'C', 0x50 'P', 0x53 'S'.
// x86-64 is little-endian, so a memory dump shows them reversed, as "SPCA".
constexpr UINT32 APO_CONNECTION_PROPERTY_SIGNATURE = 0x41435053u;     // "ACPS"
// Differs from the plain signature in its lowest byte only (0x32 '2' against 0x53 'S'). The time
// stamp lies past the 24 bytes of APO_CONNECTION_PROPERTY, so compare the whole signature before
// reading beyond that record.
constexpr UINT32 APO_CONNECTION_PROPERTY_V2_SIGNATURE = 0x41435032u;  // "ACP2": followed by a 64-bit time stamp

// Separate bits that IAudioMediaType::IsEqual reports through pdwFlags. Test them with &, since
// several can be set at once; all three together give 0xE.
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES = 0x00000002;
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_DATA = 0x00000004;
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x00000008;

// Inclusive limits for the channel count and the frame rate. Both float limits are whole numbers
// far below 2^24, so single precision holds them exactly and comparing against them has no
// rounding error at the edge.
constexpr UINT32 AUDIO_MIN_CHANNELS = 1;
constexpr UINT32 AUDIO_MAX_CHANNELS = 4096;
constexpr float AUDIO_MIN_FRAMERATE = 10.0f;
constexpr float AUDIO_MAX_FRAMERATE = 384000.0f;

// --- HRESULTs (facility 0x87D) ----------------------------------------------------
constexpr HRESULT APOERR_ALREADY_INITIALIZED = static_cast<HRESULT>(0x887D0001u);
// The top bit marks a failure and the low 16 bits hold the code. The unsigned literal does not fit
// a signed 32-bit HRESULT, hence the cast; the result is negative, which is what FAILED() tests
// for.
constexpr HRESULT APOERR_NOT_INITIALIZED = static_cast<HRESULT>(0x887D0002u);
constexpr HRESULT APOERR_FORMAT_NOT_SUPPORTED = static_cast<HRESULT>(0x887D0003u);
constexpr HRESULT APOERR_INVALID_APO_CLSID = static_cast<HRESULT>(0x887D0004u);
constexpr HRESULT APOERR_BUFFERS_OVERLAP = static_cast<HRESULT>(0x887D0005u);
constexpr HRESULT APOERR_ALREADY_UNLOCKED = static_cast<HRESULT>(0x887D0006u);
constexpr HRESULT APOERR_NUM_CONNECTIONS_INVALID = static_cast<HRESULT>(0x887D0007u);
constexpr HRESULT APOERR_INVALID_OUTPUT_MAXFRAMECOUNT = static_cast<HRESULT>(0x887D0008u);
constexpr HRESULT APOERR_INVALID_CONNECTION_FORMAT = static_cast<HRESULT>(0x887D0009u);
constexpr HRESULT APOERR_APO_LOCKED = static_cast<HRESULT>(0x887D000Au);
constexpr HRESULT APOERR_INVALID_COEFFCOUNT = static_cast<HRESULT>(0x887D000Bu);
constexpr HRESULT APOERR_INVALID_COEFFICIENT = static_cast<HRESULT>(0x887D000Cu);
constexpr HRESULT APOERR_INVALID_CURVE_PARAM = static_cast<HRESULT>(0x887D000Du);
constexpr HRESULT APOERR_INVALID_INPUTID = static_cast<HRESULT>(0x887D000Eu);

// --- GUIDs ---------------------------------------------------------------------
inline constexpr GUID SID_AudioProcessingObjectLoggingService = {0x8B8008AF, 0x09F9, 0x456E, {0xA1, 0x73, 0xBD, 0xB5, 0x84, 0x99, 0xBC, 0xE7}};
// Processing-mode ids, compared with the AudioProcessingMode field of the initialisation records.
// Being inline constexpr, they are defined by this header itself: including it from several source
// files gives one shared object and needs no GUID library.
inline constexpr GUID AUDIO_SIGNALPROCESSINGMODE_RAW = {0x9E90EA20, 0xB493, 0x4FD1, {0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9, 0x56, 0xCF}};
inline constexpr GUID AUDIO_SIGNALPROCESSINGMODE_DEFAULT = {0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}};
inline constexpr GUID AUDIO_SIGNALPROCESSINGMODE_SPEECH = {0xFC1CFC9B, 0xB9D6, 0x4CFA, {0xB5, 0xE0, 0x4B, 0xB2, 0x16, 0x68, 0x78, 0xB2}};
inline constexpr GUID AUDIO_SIGNALPROCESSINGMODE_COMMUNICATIONS = {0x98951333, 0xB9CD, 0x48B1, {0xA0, 0xA3, 0xFF, 0x40, 0x68, 0x2D, 0x73, 0xF7}};
inline constexpr GUID AUDIO_SIGNALPROCESSINGMODE_MEDIA = {0x4780004E, 0x7133, 0x41D8, {0x8C, 0x74, 0x66, 0x0D, 0xAD, 0xD2, 0xC0, 0xEE}};
inline constexpr GUID AUDIO_SIGNALPROCESSINGMODE_MOVIE = {0xB26FEB0D, 0xEC94, 0x477C, {0x94, 0x94, 0xD1, 0xAB, 0x8E, 0x75, 0x3F, 0x6E}};
// The PCM sub-format (KSDATAFORMAT_SUBTYPE_PCM); NV_SUBTYPE_IEEE_FLOAT is in wincompat.h.
inline constexpr GUID NV_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// --- Property keys ---------------------------------------------------------------
// Named NV_PKEY_* where mmdeviceapi.h may declare the same name without a definition.
inline constexpr PROPERTYKEY NV_PKEY_AudioEndpoint_PhysicalSpeakers = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 3};
// Shares its format id with the physical-speakers key above; only the property id (5 against 3)
// separates the two.
inline constexpr PROPERTYKEY NV_PKEY_AudioEndpoint_Disable_SysFx = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 5};
// The format id common to the association key and the effect CLSID keys below, which therefore
// differ only in their property ids.
inline constexpr GUID NV_FMTID_FX = {0xD04E05A6, 0x594B, 0x4FB6, {0xA8, 0x0D, 0x01, 0xAF, 0x5E, 0xED, 0x7D, 0x1D}};
// A second format id for the processing-mode lists. Its property ids 5, 6 and 7 reuse numbers
// already taken under NV_FMTID_FX, so a property id alone does not identify a key.
inline constexpr GUID NV_FMTID_FX_PROCESSING_MODES = {0xD3993A3F, 0x99C2, 0x4402, {0xB5, 0xEC, 0xA9, 0x2A, 0x03, 0x67, 0x66, 0x4B}};
inline constexpr PROPERTYKEY PKEY_FX_Association = {NV_FMTID_FX, 0};
// Stream, mode and endpoint effects take property ids 5, 6 and 7 in that order; the
// processing-mode lists below follow the same numbering.
inline constexpr PROPERTYKEY PKEY_FX_StreamEffectClsid = {NV_FMTID_FX, 5};
inline constexpr PROPERTYKEY PKEY_FX_ModeEffectClsid = {NV_FMTID_FX, 6};
inline constexpr PROPERTYKEY PKEY_FX_EndpointEffectClsid = {NV_FMTID_FX, 7};
// The composite keys are the single-effect ids plus 8: 5 becomes 13, 6 becomes 14 and 7 becomes
// 15.
inline constexpr PROPERTYKEY PKEY_CompositeFX_StreamEffectClsid = {NV_FMTID_FX, 13};
inline constexpr PROPERTYKEY PKEY_CompositeFX_ModeEffectClsid = {NV_FMTID_FX, 14};
inline constexpr PROPERTYKEY PKEY_CompositeFX_EndpointEffectClsid = {NV_FMTID_FX, 15};
inline constexpr PROPERTYKEY PKEY_SFX_ProcessingModes_Supported_For_Streaming = {NV_FMTID_FX_PROCESSING_MODES, 5};
inline constexpr PROPERTYKEY PKEY_MFX_ProcessingModes_Supported_For_Streaming = {NV_FMTID_FX_PROCESSING_MODES, 6};
inline constexpr PROPERTYKEY PKEY_EFX_ProcessingModes_Supported_For_Streaming = {NV_FMTID_FX_PROCESSING_MODES, 7};

// True when both keys have the same format id and property id.
inline bool NvIsEqualPropertyKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  // Both halves count: PKEY_FX_StreamEffectClsid and
  // PKEY_SFX_ProcessingModes_Supported_For_Streaming have property id 5 and differ in the format
  // id alone. The integer is compared first, so a different id skips the 16-byte GUID comparison.
  return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

// --- Records ---------------------------------------------------------------------
typedef struct UNCOMPRESSEDAUDIOFORMAT {
  // The sample encoding as a sub-format GUID, for example NV_SUBTYPE_PCM for integer samples.
  GUID guidFormatType;
  DWORD dwSamplesPerFrame;
  // Bytes one sample occupies, which may exceed its valid bits: 24-bit audio in 32-bit containers
  // has 4 here and 24 in dwValidBitsPerSample. Compute buffer strides from the container: a stereo
  // frame of that format takes 2 * 4 = 8 bytes.
  DWORD dwBytesPerSampleContainer;
  DWORD dwValidBitsPerSample;
  // A float, while WAVEFORMATEX::nSamplesPerSec is an integer, so comparing the two needs a
  // conversion. Usual rates such as 44100 and 48000 are exact in single precision.
  FLOAT fFramesPerSecond;
  DWORD dwChannelMask;
} UNCOMPRESSEDAUDIOFORMAT;

// Declared ahead because the connection descriptor holds a pointer to it before the interface
// itself is defined.
struct IAudioMediaType;

// Describes one connection when it is set up, as passed to LockForProcess. The per-block
// counterpart passed to APOProcess is APO_CONNECTION_PROPERTY, which carries no format, so what
// processing needs to know about the format has to be kept from here.
typedef struct APO_CONNECTION_DESCRIPTOR {
  APO_CONNECTION_BUFFER_TYPE Type;
  // An address held as an integer; cast it to a sample pointer before use. The same holds for
  // pBuffer in APO_CONNECTION_PROPERTY.
  UINT_PTR pBuffer;
  // An upper limit in frames, not bytes or single samples. Work buffers can be sized from it at
  // lock time, so that processing a block needs no allocation.
  UINT32 u32MaxFrameCount;
  IAudioMediaType* pFormat;
  // Holds APO_CONNECTION_DESCRIPTOR_SIGNATURE. Four bytes of tail padding follow it and bring the
  // record to 40 bytes.
  UINT32 u32Signature;
} APO_CONNECTION_DESCRIPTOR;

// The state of one connection for a single processing call: where the samples are, how many frames
// count and whether they carry sound.
typedef struct APO_CONNECTION_PROPERTY {
  UINT_PTR pBuffer;
  // Counted in frames: 480 frames of stereo float are 480 * 2 = 960 samples, or 3840 bytes.
  UINT32 u32ValidFrameCount;
  // An enumeration despite the u32 prefix, 4 bytes wide. With BUFFER_SILENT a reader treats the
  // frames as zeros and does not depend on what the memory holds.
  APO_BUFFER_FLAGS u32BufferFlags;
  // Tells the two record forms apart: the "ACP2" value announces the time stamp after this record,
  // the "ACPS" value does not.
  UINT32 u32Signature;
} APO_CONNECTION_PROPERTY;

// One APO interface; a record with more ids continues with further IIDs directly after it.
typedef struct APO_REG_PROPERTIES {
  CLSID clsid;
  APO_FLAG Flags;
  // 256 UTF-16 units including the terminator, so at most 255 characters of text. The array takes
  // 512 bytes, which puts szCopyrightInfo at 20 + 512 = 532.
  WCHAR szFriendlyName[256];
  WCHAR szCopyrightInfo[256];
  UINT32 u32MajorVersion;
  UINT32 u32MinorVersion;
  UINT32 u32MinInputConnections;
  UINT32 u32MaxInputConnections;
  UINT32 u32MinOutputConnections;
  UINT32 u32MaxOutputConnections;
  UINT32 u32MaxInstances;
  // The number of ids that really follow, which may exceed the declared array length of 1. The
  // record then needs sizeof(APO_REG_PROPERTIES) + (count - 1) * sizeof(IID) bytes: for three
  // interfaces 1092 + 2 * 16 = 1124.
  UINT32 u32NumAPOInterfaces;
  IID iidAPOInterfaceList[1];
} APO_REG_PROPERTIES;

// The common head of the initialisation records below. Initialize receives untyped bytes, so this
// head is read first and its size decides which full record the bytes may be cast to.
typedef struct APOInitBaseStruct {
  UINT32 cbSize;  // size of the whole enclosing record
  CLSID clsid;
} APOInitBaseStruct;

// The first form, 56 bytes. The 20-byte head is followed by 4 bytes of padding, because the
// pointers start on an 8-byte boundary at offset 24.
typedef struct APOInitSystemEffects {
  APOInitBaseStruct APOInit;
  IPropertyStore* pAPOEndpointProperties;
  IPropertyStore* pAPOSystemEffectsProperties;
  void* pReserved;
  IMMDeviceCollection* pDeviceCollection;
} APOInitSystemEffects;

// Begins with the same fields at the same offsets as APOInitSystemEffects and adds 32 bytes, so
// code that knows only the first form can read this one through it.
typedef struct APOInitSystemEffects2 {
  APOInitBaseStruct APOInit;
  IPropertyStore* pAPOEndpointProperties;
  IPropertyStore* pAPOSystemEffectsProperties;
  void* pReserved;
  IMMDeviceCollection* pDeviceCollection;
  UINT nSoftwareIoDeviceInCollection;
  UINT nSoftwareIoConnectorIndex;
  // A GUID is aligned to 4 bytes, so it follows the two indexes directly at offset 64 without
  // padding.
  GUID AudioProcessingMode;
  // Nonzero when the object is created only to be asked about its effects and not to process
  // audio.
  BOOL InitializeForDiscoveryOnly;
} APOInitSystemEffects2;

// Not an extension of the second form: offset 32 holds pServiceProvider where the second form has
// pAPOSystemEffectsProperties. It is also smaller, 80 bytes against 88, so a test such as cbSize
// >= sizeof(APOInitSystemEffects3) accepts the second form too and would take a property store for
// a service provider. Compare sizes for equality.
typedef struct APOInitSystemEffects3 {
  APOInitBaseStruct APOInit;
  IPropertyStore* pAPOEndpointProperties;
  // The way to host services: QueryService with SID_AudioProcessingObjectLoggingService, for
  // instance, asks for the logging interface declared below.
  IServiceProvider* pServiceProvider;
  IMMDeviceCollection* pDeviceCollection;
  UINT nSoftwareIoDeviceInCollection;
  UINT nSoftwareIoConnectorIndex;
  GUID AudioProcessingMode;
  BOOL InitializeForDiscoveryOnly;
} APOInitSystemEffects3;

// One entry of the list from GetControllableSystemEffectsList: 16 bytes of id and two 4-byte
// values, 24 bytes without padding.
typedef struct AUDIO_SYSTEMEFFECT {
  GUID id;
  // Says whether the state of this effect may be changed through SetAudioSystemEffectState; the
  // state field is its present value either way.
  BOOL canSetState;
  AUDIO_SYSTEMEFFECT_STATE state;
} AUDIO_SYSTEMEFFECT;

typedef struct AUDIO_ENDPOINT_VOLUME_APO_NOTIFICATION_DESCRIPTOR {
  IMMDevice* device;
} AUDIO_ENDPOINT_VOLUME_APO_NOTIFICATION_DESCRIPTOR;
typedef struct AUDIO_ENDPOINT_PROPERTY_CHANGE_APO_NOTIFICATION_DESCRIPTOR {
  IMMDevice* device;
} AUDIO_ENDPOINT_PROPERTY_CHANGE_APO_NOTIFICATION_DESCRIPTOR;
// Besides the device, this request names a property store context, so it is the largest union
// member and sets the size of APO_NOTIFICATION_DESCRIPTOR.
typedef struct AUDIO_SYSTEMEFFECTS_PROPERTY_CHANGE_APO_NOTIFICATION_DESCRIPTOR {
  IMMDevice* device;
  GUID propertyStoreContext;
} AUDIO_SYSTEMEFFECTS_PROPERTY_CHANGE_APO_NOTIFICATION_DESCRIPTOR;

// One request for notifications. Set type together with the union member that belongs to it:
// ENDPOINT_VOLUME with audioEndpointVolume, ENDPOINT_PROPERTY_CHANGE with
// audioEndpointPropertyChange, SYSTEM_EFFECTS_PROPERTY_CHANGE with
// audioSystemEffectsPropertyChange.
typedef struct APO_NOTIFICATION_DESCRIPTOR {
  APO_NOTIFICATION_TYPE type;
  // Its members contain pointers, so the union starts at offset 8, after 4 bytes of padding. The
  // largest member has 8 + 16 = 24 bytes, giving 32 for the record.
  union {
    AUDIO_ENDPOINT_VOLUME_APO_NOTIFICATION_DESCRIPTOR audioEndpointVolume;
    AUDIO_ENDPOINT_PROPERTY_CHANGE_APO_NOTIFICATION_DESCRIPTOR audioEndpointPropertyChange;
    AUDIO_SYSTEMEFFECTS_PROPERTY_CHANGE_APO_NOTIFICATION_DESCRIPTOR audioSystemEffectsPropertyChange;
  };
} APO_NOTIFICATION_DESCRIPTOR;

typedef struct AUDIO_ENDPOINT_VOLUME_CHANGE_NOTIFICATION {
  IMMDevice* endpoint;
  AUDIO_VOLUME_NOTIFICATION_DATA* volume;
} AUDIO_ENDPOINT_VOLUME_CHANGE_NOTIFICATION;
// The key says which property changed and the store is where its new value can be read; compare
// the key with NvIsEqualPropertyKey.
typedef struct AUDIO_ENDPOINT_PROPERTY_CHANGE_NOTIFICATION {
  IMMDevice* endpoint;
  IPropertyStore* propertyStore;
  PROPERTYKEY propertyKey;
} AUDIO_ENDPOINT_PROPERTY_CHANGE_NOTIFICATION;
// Within this member the store type ends at 28 and the pointer after it starts at 32. The 20-byte
// key then ends at 60, rounded up to 64.
typedef struct AUDIO_SYSTEMEFFECTS_PROPERTY_CHANGE_NOTIFICATION {
  IMMDevice* endpoint;
  GUID propertyStoreContext;
  AUDIO_SYSTEMEFFECTS_PROPERTYSTORE_TYPE propertyStoreType;
  IPropertyStore* propertyStore;
  PROPERTYKEY propertyKey;
} AUDIO_SYSTEMEFFECTS_PROPERTY_CHANGE_NOTIFICATION;

// A delivered event, the counterpart of APO_NOTIFICATION_DESCRIPTOR. Check type before touching
// the union: the members place different fields at the same offset, and at 16 one has a volume
// pointer, another a property store and the third a GUID.
typedef struct APO_NOTIFICATION {
  APO_NOTIFICATION_TYPE type;
  union {
    AUDIO_ENDPOINT_VOLUME_CHANGE_NOTIFICATION audioEndpointVolumeChange;
    AUDIO_ENDPOINT_PROPERTY_CHANGE_NOTIFICATION audioEndpointPropertyChange;
    AUDIO_SYSTEMEFFECTS_PROPERTY_CHANGE_NOTIFICATION audioSystemEffectsPropertyChange;
  };
} APO_NOTIFICATION;

// --- Interfaces ------------------------------------------------------------------
struct IAudioMediaType : IUnknown {
  // Declaration order is the binary contract. IUnknown fills vtable slots 0 to 2, so this method
  // is slot 3 and the following ones are 4, 5 and 6. Moving, inserting or overloading a method
  // makes callers land in the wrong function. The same rule holds for the interfaces below.
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
  // Types that differ still give a success code, S_FALSE, which SUCCEEDED() accepts. Compare the
  // result with S_OK for full equality, or look at the flags to see which parts agree.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) = 0;
  // Points into the media type; the caller does not free it.
  virtual const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() = 0;
  // Fills a record owned by the caller, unlike GetAudioFormat, which hands out a pointer into the
  // object.
  virtual HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) = 0;
};

// The setup side of an audio processing object. The real-time and configuration interfaces derive
// from IUnknown separately, so a class implementing them has several vtable pointers and its
// QueryInterface must return the pointer cast to the interface asked for.
struct IAudioProcessingObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // In 100 ns units: a delay of 480 frames at 48000 Hz is 480 * 10000000 / 48000 = 100000, which
  // is 10 ms.
  virtual HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) = 0;
  // The record is allocated by the object with CoTaskMemAlloc and freed by the caller, so an
  // implementation must return a fresh copy and not the address of a static one.
  virtual HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) = 0;
  // The bytes form one of the APOInit records. Check that cbDataSize covers APOInitBaseStruct
  // before reading cbSize, and that both sizes suit the full record before casting to it.
  virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) = 0;
  // pOppositeFormat is the format on the output side. S_FALSE means that the requested format was
  // not taken and ppSupportedInputFormat holds a suggestion instead, so a plain SUCCEEDED() test
  // is not enough. The returned interface carries a reference which the caller releases.
  virtual HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                                           IAudioMediaType** ppSupportedInputFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                                            IAudioMediaType** ppSupportedOutputFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* pu32ChannelCount) = 0;
};

// Called from the audio engine's real-time thread, so implementations must not block, allocate
// memory or touch paged memory.
struct IAudioProcessingObjectRT : IUnknown {
  // Returns nothing, so a failure cannot be reported from here; formats and counts have to be
  // settled in LockForProcess. The arguments are arrays of pointers to records: the first input's
  // samples are at ppInputConnections[0]->pBuffer.
  virtual void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                                            UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) = 0;
  // Converts a frame count from the output side to the input side, and CalcOutputFrames does the
  // reverse. Without a rate change both return their argument; going from 44100 to 48000 Hz, 480
  // output frames correspond to 441 input frames.
  virtual UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) = 0;
  virtual UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) = 0;
};

struct IAudioProcessingObjectConfiguration : IUnknown {
  // Comes before the first APOProcess call and fixes the connections and formats until
  // UnlockForProcess. It does not run on the real-time thread, so it is the place to allocate what
  // processing needs.
  virtual HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                                   UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockForProcess() = 0;
};

// A marker: adds no method.
struct IAudioSystemEffects : IUnknown {};

// The base adds no method, so GetEffectsList takes slot 3, directly after IUnknown.
struct IAudioSystemEffects2 : IAudioSystemEffects {
  // The object allocates the id array with CoTaskMemAlloc and the caller frees it. The event is
  // signalled when the list changes, telling the caller to ask again.
  virtual HRESULT STDMETHODCALLTYPE GetEffectsList(LPGUID* ppEffectsIds, UINT* pcEffects, HANDLE Event) = 0;
};

// Continues the vtable of IAudioSystemEffects2 with slots 4 and 5, so one pointer serves callers
// of either interface.
struct IAudioSystemEffects3 : IAudioSystemEffects2 {
  virtual HRESULT STDMETHODCALLTYPE GetControllableSystemEffectsList(AUDIO_SYSTEMEFFECT** effects, UINT* numEffects, HANDLE event) = 0;
  // The GUID is passed by value. The Windows x64 convention passes a 16-byte structure as a hidden
  // pointer to a copy, so changing the parameter to another form must be checked against that
  // binary contract.
  virtual HRESULT STDMETHODCALLTYPE SetAudioSystemEffectState(GUID effectId, AUDIO_SYSTEMEFFECT_STATE state) = 0;
};

struct IAudioSystemEffectsCustomFormats : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFormatCount(UINT* pcFormats) = 0;
  // nFormat is a zero-based index below the count from GetFormatCount. The interface returned
  // carries a reference for the caller to release.
  virtual HRESULT STDMETHODCALLTYPE GetFormat(UINT nFormat, IAudioMediaType** ppFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormatRepresentation(UINT nFormat, LPWSTR* ppwstrFormatRep) = 0;
};

struct IAudioProcessingObjectNotifications : IUnknown {
  // Returns an array of whole descriptors together with its length; consecutive entries lie 32
  // bytes apart, the size checked below.
  virtual HRESULT STDMETHODCALLTYPE GetApoNotificationRegistrationInfo(APO_NOTIFICATION_DESCRIPTOR** apoNotifications,
                                                                        DWORD* count) = 0;
  virtual void STDMETHODCALLTYPE HandleNotification(APO_NOTIFICATION* apoNotification) = 0;
};

// Not for the real-time thread.
struct IAudioProcessingObjectLoggingService : IUnknown {
  // Variadic, so the compiler does not convert arguments to what the format expects: a float
  // arrives as a double, and the format and its string literals must be wide.
  virtual void STDMETHODCALLTYPE ApoLog(APO_LOG_LEVEL level, LPCWSTR format, ...) = 0;
};

// Only pointers to this type are used here, so the declaration alone is enough.
struct IAudioSystemEffectsPropertyChangeNotificationClient;

struct IAudioSystemEffectsPropertyStore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OpenDefaultPropertyStore(DWORD stgmAccess, IPropertyStore** propStore) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenUserPropertyStore(DWORD stgmAccess, IPropertyStore** propStore) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenVolatilePropertyStore(DWORD stgmAccess, IPropertyStore** propStore) = 0;
  // Only the user and volatile stores have a reset; the interface offers none for the default
  // store.
  virtual HRESULT STDMETHODCALLTYPE ResetUserPropertyStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE ResetVolatilePropertyStore() = 0;
  // Unregister with the same callback pointer that was registered, and keep the callback alive
  // until then.
  virtual HRESULT STDMETHODCALLTYPE RegisterPropertyChangeNotification(IAudioSystemEffectsPropertyChangeNotificationClient* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterPropertyChangeNotification(IAudioSystemEffectsPropertyChangeNotificationClient* callback) = 0;
};

// Interface ids for QueryInterface. Each is written a second time in the __CRT_UUID_DECL list
// below; the two spellings must agree, or the IID_ constant and __uuidof of the same interface
// would name different interfaces.
inline constexpr IID IID_IAudioMediaType = {0x4E997F73, 0xB71F, 0x4798, {0x87, 0x3B, 0xED, 0x7D, 0xFC, 0xF1, 0x5B, 0x4D}};
inline constexpr IID IID_IAudioProcessingObject = {0xFD7F2B29, 0x24D0, 0x4B5C, {0xB1, 0x77, 0x59, 0x2C, 0x39, 0xF9, 0xCA, 0x10}};
inline constexpr IID IID_IAudioProcessingObjectRT = {0x9E1D6A6D, 0xDDBC, 0x4E95, {0xA4, 0xC7, 0xAD, 0x64, 0xBA, 0x37, 0x84, 0x6C}};
inline constexpr IID IID_IAudioProcessingObjectConfiguration = {0x0E5ED805, 0xABA6, 0x49C3, {0x8F, 0x9A, 0x2B, 0x8C, 0x88, 0x9C, 0x4F, 0xA8}};
inline constexpr IID IID_IAudioSystemEffects = {0x5FA00F27, 0xADD6, 0x499A, {0x8A, 0x9D, 0x6B, 0x98, 0x52, 0x1F, 0xA7, 0x5B}};
inline constexpr IID IID_IAudioSystemEffects2 = {0xBAFE99D2, 0x7436, 0x44CE, {0x9E, 0x0E, 0x4D, 0x89, 0xAF, 0xBF, 0xFF, 0x56}};
inline constexpr IID IID_IAudioSystemEffects3 = {0xC58B31CD, 0xFC6A, 0x4255, {0xBC, 0x1F, 0xAD, 0x29, 0xBB, 0x0A, 0x4A, 0x17}};
inline constexpr IID IID_IAudioSystemEffectsCustomFormats = {0xB1176E34, 0xBB7F, 0x4F05, {0xBE, 0xBD, 0x1B, 0x18, 0xA5, 0x34, 0xE0, 0x97}};
inline constexpr IID IID_IAudioProcessingObjectNotifications = {0x56B0C76F, 0x02FD, 0x4B21, {0xA5, 0x2E, 0x9F, 0x82, 0x19, 0xFC, 0x86, 0xE4}};
inline constexpr IID IID_IAudioProcessingObjectLoggingService = {0x698F0107, 0x1745, 0x4708, {0x95, 0xA5, 0xD8, 0x44, 0x78, 0xA6, 0x2A, 0x65}};
inline constexpr IID IID_IAudioSystemEffectsPropertyStore = {0x302AE7F9, 0xD7E0, 0x43E4, {0x97, 0x1B, 0x1F, 0x82, 0x93, 0x61, 0x3D, 0x2A}};

// Attaches the id to the type for MinGW-w64, so that __uuidof and macros built on it, such as
// IID_PPV_ARGS, work with these interfaces. The macro specialises a global template, which is why
// the list stands outside any namespace.
__CRT_UUID_DECL(IAudioMediaType, 0x4E997F73, 0xB71F, 0x4798, 0x87, 0x3B, 0xED, 0x7D, 0xFC, 0xF1, 0x5B, 0x4D)
__CRT_UUID_DECL(IAudioProcessingObject, 0xFD7F2B29, 0x24D0, 0x4B5C, 0xB1, 0x77, 0x59, 0x2C, 0x39, 0xF9, 0xCA, 0x10)
__CRT_UUID_DECL(IAudioProcessingObjectRT, 0x9E1D6A6D, 0xDDBC, 0x4E95, 0xA4, 0xC7, 0xAD, 0x64, 0xBA, 0x37, 0x84, 0x6C)
__CRT_UUID_DECL(IAudioProcessingObjectConfiguration, 0x0E5ED805, 0xABA6, 0x49C3, 0x8F, 0x9A, 0x2B, 0x8C, 0x88, 0x9C, 0x4F, 0xA8)
__CRT_UUID_DECL(IAudioSystemEffects, 0x5FA00F27, 0xADD6, 0x499A, 0x8A, 0x9D, 0x6B, 0x98, 0x52, 0x1F, 0xA7, 0x5B)
__CRT_UUID_DECL(IAudioSystemEffects2, 0xBAFE99D2, 0x7436, 0x44CE, 0x9E, 0x0E, 0x4D, 0x89, 0xAF, 0xBF, 0xFF, 0x56)
__CRT_UUID_DECL(IAudioSystemEffects3, 0xC58B31CD, 0xFC6A, 0x4255, 0xBC, 0x1F, 0xAD, 0x29, 0xBB, 0x0A, 0x4A, 0x17)
__CRT_UUID_DECL(IAudioSystemEffectsCustomFormats, 0xB1176E34, 0xBB7F, 0x4F05, 0xBE, 0xBD, 0x1B, 0x18, 0xA5, 0x34, 0xE0, 0x97)
__CRT_UUID_DECL(IAudioProcessingObjectNotifications, 0x56B0C76F, 0x02FD, 0x4B21, 0xA5, 0x2E, 0x9F, 0x82, 0x19, 0xFC, 0x86, 0xE4)
__CRT_UUID_DECL(IAudioProcessingObjectLoggingService, 0x698F0107, 0x1745, 0x4708, 0x95, 0xA5, 0xD8, 0x44, 0x78, 0xA6, 0x2A, 0x65)
__CRT_UUID_DECL(IAudioSystemEffectsPropertyStore, 0x302AE7F9, 0xD7E0, 0x43E4, 0x97, 0x1B, 0x1F, 0x82, 0x93, 0x61, 0x3D, 0x2A)

// --- Layout checks -----------------------------------------------------------------
static_assert(sizeof(GUID) == 16 && alignof(GUID) == 4);
// 16 bytes of format id plus a 4-byte property id; with 4-byte alignment there is no padding, and
// the notification records below rely on that.
static_assert(sizeof(PROPERTYKEY) == 20);
// The enumerations must stay 4 bytes wide. A build option that shrinks enumerations to their
// smallest type would shift the fields after them, and this check would stop the build.
static_assert(sizeof(HNSTIME) == 8 && sizeof(BOOL) == 4 && sizeof(APO_FLAG) == 4 && sizeof(APO_BUFFER_FLAGS) == 4);
// 18 is possible only because the Windows headers pack WAVEFORMATEX; natural alignment would round
// it to 20. The extensible form is 18 + 2 + 4 + 16 = 40.
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40);

static_assert(sizeof(UNCOMPRESSEDAUDIOFORMAT) == 36);
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, guidFormatType) == 0);
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, dwSamplesPerFrame) == 16);
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, dwBytesPerSampleContainer) == 20);
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, dwValidBitsPerSample) == 24);
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, fFramesPerSecond) == 28);
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, dwChannelMask) == 32);

// Field sizes add up to 4 + 8 + 4 + 8 + 4 = 28; the other 12 bytes are padding after Type, after
// u32MaxFrameCount and at the end.
static_assert(sizeof(APO_CONNECTION_DESCRIPTOR) == 40);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, Type) == 0);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, pBuffer) == 8);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, u32MaxFrameCount) == 16);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, pFormat) == 24);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, u32Signature) == 32);

static_assert(sizeof(APO_CONNECTION_PROPERTY) == 24);
static_assert(offsetof(APO_CONNECTION_PROPERTY, pBuffer) == 0);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32ValidFrameCount) == 8);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32BufferFlags) == 12);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32Signature) == 16);

// The id list starts at 1076 and one id adds 16 bytes, giving 1092. No field needs more than
// 4-byte alignment, so there is no tail padding and further ids can follow directly.
static_assert(sizeof(APO_REG_PROPERTIES) == 1092);
static_assert(offsetof(APO_REG_PROPERTIES, clsid) == 0);
static_assert(offsetof(APO_REG_PROPERTIES, Flags) == 16);
static_assert(offsetof(APO_REG_PROPERTIES, szFriendlyName) == 20);
static_assert(offsetof(APO_REG_PROPERTIES, szCopyrightInfo) == 532);
static_assert(offsetof(APO_REG_PROPERTIES, u32MajorVersion) == 1044);
static_assert(offsetof(APO_REG_PROPERTIES, u32MinorVersion) == 1048);
static_assert(offsetof(APO_REG_PROPERTIES, u32MinInputConnections) == 1052);
static_assert(offsetof(APO_REG_PROPERTIES, u32MaxInputConnections) == 1056);
static_assert(offsetof(APO_REG_PROPERTIES, u32MinOutputConnections) == 1060);
static_assert(offsetof(APO_REG_PROPERTIES, u32MaxOutputConnections) == 1064);
static_assert(offsetof(APO_REG_PROPERTIES, u32MaxInstances) == 1068);
static_assert(offsetof(APO_REG_PROPERTIES, u32NumAPOInterfaces) == 1072);
static_assert(offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList) == 1076);

static_assert(sizeof(APOInitBaseStruct) == 20);
static_assert(offsetof(APOInitBaseStruct, clsid) == 4);
static_assert(sizeof(APOInitSystemEffects) == 56);
static_assert(offsetof(APOInitSystemEffects, pAPOEndpointProperties) == 24);
static_assert(offsetof(APOInitSystemEffects, pAPOSystemEffectsProperties) == 32);
static_assert(offsetof(APOInitSystemEffects, pReserved) == 40);
static_assert(offsetof(APOInitSystemEffects, pDeviceCollection) == 48);
// The last field ends at 80 + 4 = 84, and the pointers' 8-byte alignment rounds the record up to
// 88. The third form ends at 76 and rounds up to 80 in the same way.
static_assert(sizeof(APOInitSystemEffects2) == 88);
static_assert(offsetof(APOInitSystemEffects2, pAPOEndpointProperties) == 24);
static_assert(offsetof(APOInitSystemEffects2, pAPOSystemEffectsProperties) == 32);
static_assert(offsetof(APOInitSystemEffects2, pReserved) == 40);
static_assert(offsetof(APOInitSystemEffects2, pDeviceCollection) == 48);
static_assert(offsetof(APOInitSystemEffects2, nSoftwareIoDeviceInCollection) == 56);
static_assert(offsetof(APOInitSystemEffects2, nSoftwareIoConnectorIndex) == 60);
static_assert(offsetof(APOInitSystemEffects2, AudioProcessingMode) == 64);
static_assert(offsetof(APOInitSystemEffects2, InitializeForDiscoveryOnly) == 80);
static_assert(sizeof(APOInitSystemEffects3) == 80);
static_assert(offsetof(APOInitSystemEffects3, pAPOEndpointProperties) == 24);
static_assert(offsetof(APOInitSystemEffects3, pServiceProvider) == 32);
static_assert(offsetof(APOInitSystemEffects3, pDeviceCollection) == 40);
static_assert(offsetof(APOInitSystemEffects3, nSoftwareIoDeviceInCollection) == 48);
static_assert(offsetof(APOInitSystemEffects3, nSoftwareIoConnectorIndex) == 52);
static_assert(offsetof(APOInitSystemEffects3, AudioProcessingMode) == 56);
static_assert(offsetof(APOInitSystemEffects3, InitializeForDiscoveryOnly) == 72);

static_assert(sizeof(AUDIO_SYSTEMEFFECT) == 24);
static_assert(offsetof(AUDIO_SYSTEMEFFECT, canSetState) == 16);
static_assert(offsetof(AUDIO_SYSTEMEFFECT, state) == 20);

static_assert(sizeof(APO_NOTIFICATION_DESCRIPTOR) == 32);
static_assert(offsetof(APO_NOTIFICATION_DESCRIPTOR, audioEndpointVolume.device) == 8);
static_assert(offsetof(APO_NOTIFICATION_DESCRIPTOR, audioEndpointPropertyChange.device) == 8);
static_assert(offsetof(APO_NOTIFICATION_DESCRIPTOR, audioSystemEffectsPropertyChange.device) == 8);
static_assert(offsetof(APO_NOTIFICATION_DESCRIPTOR, audioSystemEffectsPropertyChange.propertyStoreContext) == 16);

// The union starts at 8 and its largest member, the system effects change, has 64 bytes: 8 + 64 =
// 72.
static_assert(sizeof(APO_NOTIFICATION) == 72);
static_assert(offsetof(APO_NOTIFICATION, audioEndpointVolumeChange.endpoint) == 8);
static_assert(offsetof(APO_NOTIFICATION, audioEndpointVolumeChange.volume) == 16);
static_assert(offsetof(APO_NOTIFICATION, audioEndpointPropertyChange.endpoint) == 8);
static_assert(offsetof(APO_NOTIFICATION, audioEndpointPropertyChange.propertyStore) == 16);
static_assert(offsetof(APO_NOTIFICATION, audioEndpointPropertyChange.propertyKey) == 24);
static_assert(offsetof(APO_NOTIFICATION, audioSystemEffectsPropertyChange.endpoint) == 8);
static_assert(offsetof(APO_NOTIFICATION, audioSystemEffectsPropertyChange.propertyStoreContext) == 16);
// The store type ends at 36, so 4 bytes of padding precede the store pointer at 40; the key at 48
// then ends at 68, inside the 72 bytes.
static_assert(offsetof(APO_NOTIFICATION, audioSystemEffectsPropertyChange.propertyStoreType) == 32);
static_assert(offsetof(APO_NOTIFICATION, audioSystemEffectsPropertyChange.propertyStore) == 40);
static_assert(offsetof(APO_NOTIFICATION, audioSystemEffectsPropertyChange.propertyKey) == 48);
