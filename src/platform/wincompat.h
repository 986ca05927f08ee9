// Windows types for the portable code (chains, modules, foundation).
//
// On Windows this pulls in the real SDK headers. On Linux it declares the few
// types, constants and calls the portable code needs, with the same layouts and
// semantics, so that code builds natively for unit tests and benchmarks.
// Interfaces declared here follow the COM slot order and have no virtual
// destructor.
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <mmreg.h>
#include <mmsystem.h>
#include <propidl.h>
#include <propsys.h>
#include <audiopolicy.h>

#else  // native build

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using UINT16 = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using UINT32 = std::uint32_t;
using INT32 = std::int32_t;
using UINT64 = std::uint64_t;
using INT64 = std::int64_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = int;
using BOOLEAN = std::uint8_t;
using HRESULT = std::int32_t;
using FLOAT = float;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using HANDLE = void*;
using VARTYPE = std::uint16_t;
using UINT_PTR = std::uintptr_t;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define STDMETHODCALLTYPE
#define WINAPI
#define __stdcall

// The top bit marks failure, so S_FALSE counts as success; compare with S_OK where the difference
// matters.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// Keeps the low 16 bits: E_INVALIDARG, 0x80070057, gives 0x57, which is 87.
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// Written as unsigned and then cast, because the value does not fit a positive 32-bit HRESULT; the
// result is negative, as FAILED expects.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// The fields add up to 16 bytes (4 + 2 + 2 + 8) with no padding, which is what lets IsEqualGUID
// compare raw memory.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;
using LPCGUID = const GUID*;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUID(a, b); }

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// These methods take vtable slots 0 to 2 and those of derived interfaces start at slot 3, so their
// order must not change.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

// Interlocked operations on 32-bit words: full barriers, return the new value
// (Increment/Decrement) or the previous one (Exchange/CompareExchange).
inline LONG InterlockedIncrement(volatile LONG* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// On a mismatch the builtin stores the current value in cmp; on a match cmp already equals it.
// Either way the old value is returned: with *p = 5 and v = 9, cmp = 5 returns 5 and stores 9,
// while cmp = 4 returns 5 and stores nothing.
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG v, LONG cmp) {
  __atomic_compare_exchange_n(p, &cmp, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return cmp;
}
// Returns the value before the addition, unlike InterlockedIncrement: adding 2 to 3 returns 3 and
// leaves 5.
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
template <class T>
inline T* InterlockedExchangePointer(T* volatile* p, T* v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Lets nullptr be passed for a void* slot, where the template could not deduce T.
inline void* InterlockedExchangePointer(void* volatile* p, void* v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }

// A critical section is recursive, as on Windows.
struct CRITICAL_SECTION {
  std::recursive_mutex m;
};
// The mutex is built and destroyed with the struct, so this call and DeleteCriticalSection have
// nothing to do. Portable code must still make both calls, because Windows needs them.
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION*, DWORD) { return TRUE; }
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
// Each successful enter needs its own leave on the same thread; the lock is free only after the
// last one.
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->m.lock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->m.try_lock() ? TRUE : FALSE; }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->m.unlock(); }

// Backed by malloc and paired with CoTaskMemFree, so memory from new must not be passed to that
// function.
inline void* CoTaskMemAlloc(std::size_t n) { return std::malloc(n); }
inline void CoTaskMemFree(void* p) { std::free(p); }

// Milliseconds since an arbitrary start, wrapping at 2^32 like the multimedia timer.
inline DWORD timeGetTime() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, which wrap after about 49.7 days. Unsigned differences stay
  // right across the wrap: from 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
inline void OutputDebugStringW(LPCWSTR) {}
inline void OutputDebugStringA(LPCSTR) {}

// --- Property system ---------------------------------------------------------
struct PROPERTYKEY {
  // The set the property belongs to; pid is unique only within it, so comparing keys means
  // comparing both fields.
  GUID fmtid;
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_BOOL = 11,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_BLOB = 65,
  VT_CLSID = 72,
  // A flag combined with an element type: VT_VECTOR | VT_UI4 is 0x1013.
  VT_VECTOR = 0x1000,
};

struct BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
};

// A tagged union: vt says which member is valid, and reading another one gives meaningless data.
// The reserved words place the union at offset 8, as in the Windows layout.
struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    std::int8_t cVal;
    BYTE bVal;
    LONG lVal;
    ULONG ulVal;
    std::int64_t hVal;
    std::uint64_t uhVal;
    float fltVal;
    double dblVal;
    LPSTR pszVal;
    LPWSTR pwszVal;
    CLSID* puuid;
    BLOB blob;
    IUnknown* punkVal;
  };
};
using REFPROPVARIANT = const PROPVARIANT&;

// All zero means VT_EMPTY. Old contents are overwritten without being freed, so a variant in use
// needs PropVariantClear instead.
inline void PropVariantInit(PROPVARIANT* pv) { std::memset(pv, 0, sizeof(*pv)); }
// Frees what the variant owns (strings, CLSIDs, blobs: CoTaskMemAlloc memory) and empties it.
inline HRESULT PropVariantClear(PROPVARIANT* pv) {
  if (!pv) return E_POINTER;
  switch (pv->vt) {
    case VT_LPSTR: CoTaskMemFree(pv->pszVal); break;
    case VT_LPWSTR: CoTaskMemFree(pv->pwszVal); break;
    case VT_CLSID: CoTaskMemFree(pv->puuid); break;
    case VT_BLOB: CoTaskMemFree(pv->blob.pBlobData); break;
    // Plain numbers own no memory and need only the reset below.
    default: break;
  }
  // Drops the freed pointer, so clearing the same variant twice does not free it twice.
  PropVariantInit(pv);
  return S_OK;
}

inline constexpr IID IID_IPropertyStore = {0x886d8eeb, 0x8cf2, 0x4446, {0x8d, 0x02, 0xcd, 0xba, 0x1d, 0xbd, 0xcf, 0x99}};

struct IPropertyStore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
  // The caller owns what is returned in value and releases it with PropVariantClear.
  virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};

// --- Audio formats (byte-packed, as in mmreg.h) -------------------------------
#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  // Bytes per frame across all channels: stereo 32-bit float gives 8, and at 48000 Hz
  // nAvgBytesPerSec is 384000.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Number of extra bytes after this struct; WAVEFORMATEXTENSIBLE needs 22, its 40 bytes less
  // these 18.
  WORD cbSize;
};
struct WAVEFORMATEXTENSIBLE {
  // Must stay first: code holding a WAVEFORMATEX pointer casts it to the larger struct once the
  // tag is WAVE_FORMAT_EXTENSIBLE and cbSize is large enough.
  WAVEFORMATEX Format;
  union {
    // May be less than the container size in wBitsPerSample, as with 24 valid bits in 32.
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  // One bit per speaker position; front left and front right together are 0x3.
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
// Without the packing this struct would be padded to 20 bytes and no longer match format data laid
// out for Windows.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

using PWAVEFORMATEX = WAVEFORMATEX*;
constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
// Says that the real format is given by SubFormat, so code must look there before it decides
// between PCM and float.
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// --- Audio session callbacks (the capture chains implement them) -------------
enum AudioSessionState { AudioSessionStateInactive = 0, AudioSessionStateActive = 1, AudioSessionStateExpired = 2 };
// The values follow from position, 0 to 5, so reordering would change the meaning of a reason.
enum AudioSessionDisconnectReason {
  DisconnectReasonDeviceRemoval = 0,
  DisconnectReasonServerShutdown,
  DisconnectReasonFormatChanged,
  DisconnectReasonSessionLogoff,
  DisconnectReasonSessionDisconnected,
  DisconnectReasonExclusiveModeOverride,
};

inline constexpr IID IID_IAudioSessionEvents = {0x24918acc, 0x64b3, 0x37c1, {0x8c, 0xa9, 0x74, 0xa6, 0x6e, 0x99, 0x57, 0xa8}};

// The methods fill slots 3 to 9 in this order. The context is the GUID passed by whoever made the
// change, which lets a client recognize its own changes.
struct IAudioSessionEvents : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR name, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR path, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID context) = 0;
  // The array holds count volumes; changed is the index of the channel that changed, or (DWORD)-1
  // when more than one may have.
  virtual HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD count, float volumes[], DWORD changed,
                                                           LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID param, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) = 0;
};

#endif  // native build

// The IEEE-float sub-format of WAVEFORMATEXTENSIBLE, for both builds (MinGW keeps
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT in a library of its own).
inline constexpr GUID NV_SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
