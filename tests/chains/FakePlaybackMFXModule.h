// A test module that records what a chain gives it and applies a known gain,
// plus a factory override that puts one into chosen slots.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modules/ModuleFactories.h"
#include "modules/NVDSP.h"

struct ModuleEvent {
  std::string module;  // the factory name given to the module
  char kind = 0;         // 'I' Init, 'S' SetParameter, 'P' Process
  WAVEFORMATEX in{}, out{};
  UINT32 maxFrames = 0, option = 0;
  BYTE id = 0, size = 0;
  std::vector<BYTE> value;
  UINT32 frames = 0;
  bool scratch = false;
  float first = 0.0f;  // sample 0 of channel 0 as the module got it
};

class CMFXRecordingModule : public CNVDSP {
 public:
  CMFXRecordingModule(std::string name, std::vector<ModuleEvent>* log) : m_name(std::move(name)), m_log(log) {}
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override {
    ModuleEvent e = Event('I');
    e.in = *in;
    e.out = *out;
    e.maxFrames = maxFrames;
    e.option = option;
    m_log->push_back(e);
    m_nMaxFrames = maxFrames;
    m_nChannels = in->nChannels;
    return initResult;
  }
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override {
    ModuleEvent e = Event('S');
    e.id = id;
    e.size = size;
    std::size_t n = id == 38 ? 280 : size;
    e.value.assign(static_cast<const BYTE*>(value), static_cast<const BYTE*>(value) + n);
    m_log->push_back(e);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32, float** scratch) override {
    ModuleEvent e = Event('P');
    e.frames = frames;
    e.scratch = scratch != nullptr;
    e.first = frames ? in[0][0] : 0.0f;
    m_log->push_back(e);
    if (frames > m_nMaxFrames) tooLong = true;
    if (in != out) notInPlace = true;
    for (UINT32 c = 0; c < m_nChannels; ++c)
      for (UINT32 i = 0; i < frames; ++i) out[c][i] = in[c][i] * gain;
    if (scratch && scribble)
      for (UINT32 c = 0; c < m_nChannels; ++c) std::memset(scratch[c], 0, sizeof(float) * frames);
    return processResult;
  }
  float gain = 1.0f;
  bool scribble = false;
  HRESULT initResult = S_OK;
  HRESULT processResult = S_OK;
  bool tooLong = false;
  bool notInPlace = false;

 private:
  ModuleEvent Event(char kind) const {
    ModuleEvent e;
    e.module = m_name;
    e.kind = kind;
    return e;
  }
  std::string m_name;
  std::vector<ModuleEvent>* m_log;
  UINT32 m_nMaxFrames = 0;
  UINT32 m_nChannels = 0;
};

// While alive, the named factories create recording modules (one reference for
// the chain); the fixture keeps a second reference so tests can reach them.
class MFXModuleInjector {
 public:
  explicit MFXModuleInjector(std::vector<NVModuleFactory> which) : m_which(std::move(which)) {
    NvSetModuleFactoryOverride(&MFXModuleInjector::Create, this);
  }
  ~MFXModuleInjector() {
    NvSetModuleFactoryOverride(nullptr, nullptr);
    for (auto& [k, m] : modules) m->Release();
  }
  CMFXRecordingModule* operator[](NVModuleFactory f) { return modules.count(f) ? modules[f] : nullptr; }
  std::vector<ModuleEvent> log;
  std::map<NVModuleFactory, CMFXRecordingModule*> modules;

 private:
  static HRESULT Create(NVModuleFactory f, INVDSP** pp, void* ctx) {
    auto* self = static_cast<MFXModuleInjector*>(ctx);
    bool wanted = false;
    for (NVModuleFactory w : self->m_which) wanted |= w == f;
    if (!wanted) return S_FALSE;  // every other slot stays empty
    if (self->modules.count(f)) self->modules[f]->Release();
    auto* m = new CMFXRecordingModule(std::to_string(static_cast<int>(f)), &self->log);
    m->AddRef();
    m->AddRef();
    self->modules[f] = m;
    *pp = m;
    return S_OK;
  }
  std::vector<NVModuleFactory> m_which;
};
