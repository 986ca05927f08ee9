// The DSP module interface and the base of every module class.
//
// A module is a reference-counted object behind INVDSP. Chains create it through
// its factory, call Init at every format lock, send settings with SetParameter
// and run Process once per block, in place (input and output are one array).
// Lock discipline: SetParameter holds m_cs while it changes what Process reads;
// Process holds it while it reads that state; Init holds it while it replaces
// filters or buffers. Process runs on the real-time thread: it allocates nothing.
#pragma once

#include "modules/NvRefCount.h"
#include "platform/wincompat.h"

// {F5400561-B42D-425F-9F93-311AC1BA783C}
inline constexpr IID IID_INVDSP = {0xf5400561, 0xb42d, 0x425f, {0x9f, 0x93, 0x31, 0x1a, 0xc1, 0xba, 0x78, 0x3c}};

struct INVDSP : IUnknown {
  // Formats are 32-bit float; maxFrames bounds every later Process call; option is module-specific.
  virtual HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                         UINT32 option) = 0;
  // id is an NVParamId; each module takes only its own ids, sizes and ranges (E_INVALIDARG otherwise).
  virtual HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) = 0;
  // Real-time thread. scratch is a bank of chain-owned buffers (at least frames long) or null.
  virtual HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                            float** scratch) = 0;
  virtual ~INVDSP() = default;
};

// Reference count and lock shared by every module class.
class CNVDSP : public INVDSP {
 public:
  CNVDSP() { InitializeCriticalSection(&m_cs); }
  ~CNVDSP() override { DeleteCriticalSection(&m_cs); }
  CNVDSP(const CNVDSP&) = delete;
  CNVDSP& operator=(const CNVDSP&) = delete;

  // Answers IUnknown and IID_INVDSP; every other id gets E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_INVDSP)) return E_INVALIDARG;
    *ppv = static_cast<INVDSP*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Ref.AddRef(); }
  // A Release from inside the destructor frees nothing.
  ULONG STDMETHODCALLTYPE Release() override {
    bool destroy = false;
    const ULONG n = m_Ref.Release(&destroy);
    if (destroy) delete this;
    return n;
  }

 protected:
  CRITICAL_SECTION m_cs;

 private:
  CNvRefCount m_Ref;
};

// RAII holder of a module's lock.
class CNVDSPLock {
 public:
  explicit CNVDSPLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
  ~CNVDSPLock() { LeaveCriticalSection(m_cs); }
  CNVDSPLock(const CNVDSPLock&) = delete;
  CNVDSPLock& operator=(const CNVDSPLock&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

// RAII holder of a module's lock taken only if it is free: the real-time
// thread's form, which never waits for SetParameter or Init.
class CNVDSPTryLock {
 public:
  explicit CNVDSPTryLock(CRITICAL_SECTION* cs) : m_cs(TryEnterCriticalSection(cs) ? cs : nullptr) {}
  ~CNVDSPTryLock() {
    if (m_cs) LeaveCriticalSection(m_cs);
  }
  CNVDSPTryLock(const CNVDSPTryLock&) = delete;
  CNVDSPTryLock& operator=(const CNVDSPTryLock&) = delete;
  bool Owns() const { return m_cs != nullptr; }

 private:
  CRITICAL_SECTION* m_cs;
};
