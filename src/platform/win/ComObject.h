// COM objects without ATL: reference counting, interface tables, plain and
// aggregated objects and the creator the object map points to.
//
// A class T derives from CNvComObjectRoot and its interfaces and declares
//   static const NvInterfaceEntry* GetInterfaceEntries();
// returning a table terminated by NV_INTERFACE_END (a function-local static is
// fine). Offsets in the table are taken relative to the class the entries name,
// which must be T itself or a base of T at offset 0. QueryInterface answers the
// table in its order; IID_IUnknown gives the first entry (the object's identity).
// Several ids may map to one implementation (NV_INTERFACE_ENTRY_IID). T may
// define FinalConstruct() (after construction, refusal fails the creation) and
// FinalRelease() (before destruction). The creator builds T with its default
// constructor; CNvComObject<T> also forwards constructor arguments for direct use.
//
// CNvComObject<T> is the plain object, CNvComAggObject<T> the aggregated one
// (its own IUnknown is the non-delegating inner unknown; T's interfaces delegate
// to the outer unknown). Both hold one module lock while they live.
// Reference counts are interlocked: AddRef/Release/QueryInterface may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/win/ComModule.h"

struct NvInterfaceEntry {
  const IID* piid;     // null ends the table
  ptrdiff_t offset;    // of the interface within the object
};

template <class C, class I>
inline ptrdiff_t NvOffsetOfInterface() {
  // A dummy non-null address: the offset of a base does not depend on it.
  C* p = reinterpret_cast<C*>(static_cast<uintptr_t>(0x10000));
  return reinterpret_cast<char*>(static_cast<I*>(p)) - reinterpret_cast<char*>(p);
}

#define NV_INTERFACE_ENTRY(Class, Itf) NvInterfaceEntry{&__uuidof(Itf), NvOffsetOfInterface<Class, Itf>()}
#define NV_INTERFACE_ENTRY_IID(iid, Class, Itf) NvInterfaceEntry{&(iid), NvOffsetOfInterface<Class, Itf>()}
#define NV_INTERFACE_END NvInterfaceEntry{nullptr, 0}

class CNvComObjectRoot {
 public:
  CNvComObjectRoot() = default;
  CNvComObjectRoot(const CNvComObjectRoot&) = delete;
  CNvComObjectRoot& operator=(const CNvComObjectRoot&) = delete;

  ULONG InternalAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_dwRef)); }
  ULONG InternalRelease() { return static_cast<ULONG>(InterlockedDecrement(&m_dwRef)); }
  // Looks riid up in the table; S_OK with an AddRef'd pointer, else E_NOINTERFACE
  // (E_POINTER for a null ppv). The pointer is AddRef'd through its own vtable.
  static HRESULT InternalQueryInterface(void* pThis, const NvInterfaceEntry* entries, REFIID riid, void** ppv);

  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  // The outer unknown when aggregated, else null.
  IUnknown* GetOuterUnknown() const { return m_pOuterUnknown; }

 protected:
  ~CNvComObjectRoot() = default;
  volatile LONG m_dwRef = 0;
  IUnknown* m_pOuterUnknown = nullptr;
};

// The plain object.
template <class Base>
class CNvComObject final : public Base {
 public:
  template <class... Args>
  explicit CNvComObject(Args&&... args) : Base(static_cast<Args&&>(args)...) {
    NvModuleLock();
  }
  ~CNvComObject() {
    this->FinalRelease();
    NvModuleUnlock();
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = this->InternalRelease();
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return CNvComObjectRoot::InternalQueryInterface(static_cast<Base*>(this), Base::GetInterfaceEntries(), riid, ppv);
  }

  // A new object with a reference count of 0 and FinalConstruct done; null on failure.
  static HRESULT CreateInstance(CNvComObject** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) CNvComObject();
    if (!p) return E_OUTOFMEMORY;
    p->InternalAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalRelease();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }
};

// T inside an aggregate: its IUnknown methods delegate to the outer unknown.
template <class Base>
class CNvComContainedObject final : public Base {
 public:
  explicit CNvComContainedObject(IUnknown* outer) { this->m_pOuterUnknown = outer; }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->m_pOuterUnknown->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->m_pOuterUnknown->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return this->m_pOuterUnknown->QueryInterface(riid, ppv);
  }
};

// The aggregated object: this IUnknown is the non-delegating inner unknown the outer object keeps.
template <class Base>
class CNvComAggObject final : public IUnknown {
 public:
  explicit CNvComAggObject(IUnknown* outer) : m_contained(outer) { NvModuleLock(); }
  ~CNvComAggObject() {
    m_contained.FinalRelease();
    NvModuleUnlock();
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_dwRef)); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = static_cast<ULONG>(InterlockedDecrement(&m_dwRef));
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return CNvComObjectRoot::InternalQueryInterface(static_cast<Base*>(&m_contained), Base::GetInterfaceEntries(), riid,
                                                    ppv);
  }

  static HRESULT CreateInstance(IUnknown* outer, CNvComAggObject** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!outer) return E_INVALIDARG;
    auto* p = new (std::nothrow) CNvComAggObject(outer);
    if (!p) return E_OUTOFMEMORY;
    p->AddRef();
    HRESULT hr = p->m_contained.FinalConstruct();
    p->m_dwRef = 0;
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }

  Base* GetContained() { return &m_contained; }

 private:
  volatile LONG m_dwRef = 0;
  CNvComContainedObject<Base> m_contained;
};

// The creator of an object-map entry: plain without outer, aggregated with one.
template <class T>
struct CNvComCreator {
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr;
    if (outer) {
      if (!IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
      CNvComAggObject<T>* p = nullptr;
      hr = CNvComAggObject<T>::CreateInstance(outer, &p);
      if (FAILED(hr)) return hr;
      p->AddRef();
      hr = p->QueryInterface(riid, ppv);
      p->Release();
    } else {
      CNvComObject<T>* p = nullptr;
      hr = CNvComObject<T>::CreateInstance(&p);
      if (FAILED(hr)) return hr;
      p->AddRef();
      hr = p->QueryInterface(riid, ppv);
      p->Release();
    }
    return hr;
  }
};
