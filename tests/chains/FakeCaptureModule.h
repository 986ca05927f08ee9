// Test doubles for the capture chain tests: an in-memory property store and a
// module that records what the chain gives it.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "modules/NVDSP.h"

namespace captest {

// An IPropertyStore holding VT_UI4 values (or other types, to test refusal).
class FakeStore final : public IPropertyStore {
 public:
  void Set(const PROPERTYKEY& key, DWORD v) { m_values[Id(key)] = {VT_UI4, v}; }
  void SetWrongType(const PROPERTYKEY& key, DWORD v) { m_values[Id(key)] = {VT_I4, v}; }
  void Erase(const PROPERTYKEY& key) { m_values.erase(Id(key)); }
  void Clear() { m_values.clear(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyStore)) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyStore*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* n) override {
    *n = static_cast<DWORD>(m_values.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    PropVariantInit(pv);
    auto it = m_values.find(Id(key));
    if (it == m_values.end()) return S_OK;  // absent: an empty variant, as the system store answers
    pv->vt = it->second.first;
    if (pv->vt == VT_UI4) {
      pv->ulVal = it->second.second;
    } else {
      pv->lVal = static_cast<LONG>(it->second.second);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

  ULONG Refs() const { return m_refs; }

 private:
  using KeyId = std::tuple<std::string, DWORD>;
  static KeyId Id(const PROPERTYKEY& k) {
    return {std::string(reinterpret_cast<const char*>(&k.fmtid), sizeof(GUID)), k.pid};
  }
  std::map<KeyId, std::pair<VARTYPE, DWORD>> m_values;
  ULONG m_refs = 1;
};

// An IUnknown that is not a property store.
class NotAStore final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

struct InitCall {
  WAVEFORMATEX in, out;
  UINT32 maxFrames, option;
};
struct ParamCall {
  BYTE id;
  std::vector<BYTE> value;
  DWORD AsU32() const {
    DWORD v = 0;
    std::memcpy(&v, value.data(), std::min<size_t>(4, value.size()));
    return v;
  }
  float AsF32() const {
    float f = 0;
    std::memcpy(&f, value.data(), std::min<size_t>(4, value.size()));
    return f;
  }
};

// Everything every recording module did, in call order, across modules.
struct Journal {
  std::vector<std::string> events;  // "<name>:Init", "<name>:Set:<id>", "<name>:Process"
};

// A module that records its calls, multiplies channel 0 by its gain (when it
// processes) and can be told to answer Init, SetParameter or Process with a code.
class RecordingModule final : public CNVDSP {
 public:
  RecordingModule(std::string name, Journal* journal) : m_name(std::move(name)), m_journal(journal) { AddRef(); }

  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override {
    inits.push_back({*in, *out, maxFrames, option});
    Log("Init");
    m_channels = in->nChannels;
    return initResult;
  }
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override {
    const BYTE* p = static_cast<const BYTE*>(value);
    params.push_back({id, std::vector<BYTE>(p, p + size)});
    Log("Set:" + std::to_string(id));
    return setResult;
  }
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32, float** scratch) override {
    ++processCalls;
    lastFrames = frames;
    scratchSeen = scratch != nullptr;
    seen.assign(3, {});
    for (UINT32 c = 0; c < 3; ++c) seen[c].assign(in[c], in[c] + frames);
    for (UINT32 c = 0; c < m_channels; ++c) {
      for (UINT32 i = 0; i < frames; ++i) out[c][i] = in[c][i] * gain;
    }
    Log("Process");
    return processResult;
  }

  // The parameters with this id, in order.
  std::vector<ParamCall> Params(BYTE id) const {
    std::vector<ParamCall> r;
    for (const auto& p : params) {
      if (p.id == id) r.push_back(p);
    }
    return r;
  }
  void Reset() {
    inits.clear();
    params.clear();
    processCalls = 0;
    seen.clear();
  }

  std::vector<InitCall> inits;
  std::vector<ParamCall> params;
  int processCalls = 0;
  UINT32 lastFrames = 0;
  bool scratchSeen = false;
  std::vector<std::vector<float>> seen;  // channels 0..2 as the module found them
  float gain = 2.0f;
  HRESULT initResult = S_OK;
  HRESULT setResult = S_OK;
  HRESULT processResult = S_OK;

 private:
  void Log(const std::string& what) {
    if (m_journal) m_journal->events.push_back(m_name + ":" + what);
  }
  std::string m_name;
  Journal* m_journal;
  UINT32 m_channels = 0;
};

inline WAVEFORMATEX Float32(WORD channels, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 32;
  f.nBlockAlign = static_cast<WORD>(channels * 4);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

}  // namespace captest
