// An in-memory effects property store for chain tests.
#pragma once

#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <tuple>

#include "platform/wincompat.h"

// Keeps property values in a map and serves them to code that reads settings through
// IPropertyStore. A test fills the map with the Set methods, and GetValue turns a stored entry
// into a PROPVARIANT of the same type. Writing through the interface returns E_NOTIMPL, so
// contents change only through the test's own calls. Lookups and references are counted for the
// test to check.
class FakePropertyStore : public IPropertyStore {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyStore)) {
      *ppv = static_cast<IPropertyStore*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
  // The count starts at 0 and Release never deletes: whoever declared the store owns it, and
  // Refs() is back at 0 once every AddRef is matched.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_refs); }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* n) override {
    *n = static_cast<DWORD>(m_values.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    // Counts lookups of absent keys too.
    ++m_reads;
    std::memset(pv, 0, sizeof(*pv));
    auto it = m_values.find(K(key));
    if (it == m_values.end()) return S_OK;  // absent: VT_EMPTY
    const Value& v = it->second;
    pv->vt = v.vt;
    if (v.vt == VT_LPWSTR) {
      // One extra for the terminating null: "1;2" copies 4 characters. The caller frees the block,
      // for example with PropVariantClear.
      std::size_t n = v.text.size() + 1;
      pv->pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc(n * sizeof(wchar_t)));
      std::wmemcpy(pv->pwszVal, v.text.c_str(), n);
    } else if (v.vt == VT_UI8) {
      std::memcpy(&pv->uhVal, &v.number, sizeof(UINT64));
    } else {
      pv->ulVal = static_cast<ULONG>(v.number);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

  void SetDword(const PROPERTYKEY& k, DWORD v) { m_values[K(k)] = Value{VT_UI4, v, {}}; }
  void SetText(const PROPERTYKEY& k, const std::wstring& t) { m_values[K(k)] = Value{VT_LPWSTR, 0, t}; }
  void SetUI8(const PROPERTYKEY& k, UINT64 v) { m_values[K(k)] = Value{VT_UI8, v, {}}; }
  void Erase(const PROPERTYKEY& k) { m_values.erase(K(k)); }
  void Clear() { m_values.clear(); }
  long Refs() const { return m_refs; }
  int Reads() const { return m_reads; }

 private:
  using Key = std::tuple<std::string, DWORD>;
  static Key K(const PROPERTYKEY& k) {
    // PROPERTYKEY has no ordering of its own, so the GUID's raw bytes and the pid form the map
    // key.
    return Key(std::string(reinterpret_cast<const char*>(&k.fmtid), sizeof(GUID)), k.pid);
  }
  struct Value {
    VARTYPE vt;
    UINT64 number;
    std::wstring text;
  };
  std::map<Key, Value> m_values;
  long m_refs = 0;
  int m_reads = 0;
};
