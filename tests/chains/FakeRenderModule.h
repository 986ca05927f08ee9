// A test module that records what a chain gives it and applies a known gain,
// and a factory override that puts it into chosen slots.
#pragma once

#include <cstring>
#include <vector>

#include "modules/ModuleFactories.h"
#include "modules/NVDSP.h"

struct ModuleCall {
  enum Kind { kInit, kSetParameter, kProcess };
  ModuleCall(Kind k, NVModuleFactory m) : kind(k), module(m) {}
  Kind kind;
  NVModuleFactory module;
  // Init
  UINT32 inChannels = 0, outChannels = 0, rate = 0, maxFrames = 0, option = 0;
  // SetParameter
  BYTE id = 0, size = 0;
  std::vector<BYTE> value;
  // Process
  UINT32 frames = 0, timeMs = 0;
  float** bufs = nullptr;
  bool scratch = false;
  float first = 0.0f;  // sample 0 of channel 0 before processing

  DWORD Dword() const {
    DWORD v = 0;
    std::memcpy(&v, value.data(), value.size() < 4 ? value.size() : 4);
    return v;
  }
  float Float(std::size_t offset) const {
    float f = 0;
    std::memcpy(&f, value.data() + offset, 4);
    return f;
  }
};

class CallLog {
 public:
  static CallLog& Get() {
    static CallLog log;
    return log;
  }
  void Clear() { calls.clear(); }
  std::vector<ModuleCall> Of(ModuleCall::Kind kind) const {
    std::vector<ModuleCall> r;
    for (const ModuleCall& c : calls)
      if (c.kind == kind) r.push_back(c);
    return r;
  }
  std::vector<ModuleCall> Of(ModuleCall::Kind kind, NVModuleFactory m) const {
    std::vector<ModuleCall> r;
    for (const ModuleCall& c : calls)
      if (c.kind == kind && c.module == m) r.push_back(c);
    return r;
  }
  std::vector<ModuleCall> calls;
};

// Behaviour of the recording module of one factory.
struct ModuleBehaviour {
  float gain = 1.0f;
  HRESULT initResult = S_OK;
  HRESULT processResult = S_OK;
  // Renders two channels: out[0] = out[1] = gain * sum of the input channels,
  // and writes 5.0 into the other channels (what it leaves there is not output).
  bool renderTwo = false;
};

class CRecordingModule final : public CNVDSP {
 public:
  CRecordingModule(NVModuleFactory which, const ModuleBehaviour& b) : m_which(which), m_b(b) {}

  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override {
    ModuleCall c(ModuleCall::kInit, m_which);
    c.inChannels = in->nChannels;
    c.outChannels = out->nChannels;
    c.rate = in->nSamplesPerSec;
    c.maxFrames = maxFrames;
    c.option = option;
    CallLog::Get().calls.push_back(c);
    if (SUCCEEDED(m_b.initResult)) {
      m_nChannels = in->nChannels;
      m_nMaxFrames = maxFrames;
    }
    return m_b.initResult;
  }
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override {
    ModuleCall c(ModuleCall::kSetParameter, m_which);
    c.id = id;
    c.size = size;
    c.value.assign(static_cast<const BYTE*>(value), static_cast<const BYTE*>(value) + size);
    CallLog::Get().calls.push_back(c);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) override {
    ModuleCall c(ModuleCall::kProcess, m_which);
    c.frames = frames;
    c.timeMs = timeMs;
    c.bufs = in;
    c.scratch = scratch != nullptr;
    c.first = frames ? in[0][0] : 0.0f;
    CallLog::Get().calls.push_back(c);
    if (frames > m_nMaxFrames) ++tooLong;
    if (m_b.renderTwo) {
      for (UINT32 i = 0; i < frames; ++i) {
        float s = 0;
        for (UINT32 ch = 0; ch < m_nChannels; ++ch) s += in[ch][i];
        out[0][i] = out[1][i] = m_b.gain * s;
        for (UINT32 ch = 2; ch < m_nChannels; ++ch) out[ch][i] = 5.0f;
      }
    } else {
      for (UINT32 ch = 0; ch < m_nChannels; ++ch)
        for (UINT32 i = 0; i < frames; ++i) out[ch][i] = m_b.gain * in[ch][i];
    }
    return m_b.processResult;
  }

  static inline int tooLong = 0;  // Process calls with more frames than Init named

 private:
  NVModuleFactory m_which;
  ModuleBehaviour m_b;
  UINT32 m_nChannels = 0;
  UINT32 m_nMaxFrames = 0;
};

// While alive, the listed factories make recording modules; every other factory
// makes nothing (S_FALSE), so only the chosen slots hold a module.
class ScopedModules {
 public:
  struct Entry {
    NVModuleFactory which;
    ModuleBehaviour behaviour;
  };
  explicit ScopedModules(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    CallLog::Get().Clear();
    CRecordingModule::tooLong = 0;
    NvSetModuleFactoryOverride(&ScopedModules::Make, this);
  }
  ~ScopedModules() { NvSetModuleFactoryOverride(nullptr, nullptr); }
  ScopedModules(const ScopedModules&) = delete;
  ScopedModules& operator=(const ScopedModules&) = delete;

 private:
  static HRESULT Make(NVModuleFactory which, INVDSP** pp, void* ctx) {
    auto* self = static_cast<ScopedModules*>(ctx);
    for (const Entry& e : self->m_entries) {
      if (e.which != which) continue;
      auto* m = new CRecordingModule(which, e.behaviour);
      m->AddRef();
      *pp = m;
      return S_OK;
    }
    return S_FALSE;
  }
  std::vector<Entry> m_entries;
};
