#include "modules/SWGCLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "diagnostics/Diagnostics.h"
#include "foundation/VectorHelpers.h"
#include "modules/NVParamId.h"

#define SWGC_LOG(...)                         \
  do {                                        \
    if (m_bLog) NvLog(__LINE__, __VA_ARGS__); \
  } while (0)

CSWGCLib::~CSWGCLib() { delete m_pAgc; }

void CSWGCLib::ApplySettings() {
  if (!m_pAgc) return;
  m_pAgc->SetParams(m_bAGCMode, 0, m_fDrcDecayRate, -m_fDrcMaxGaindB, m_fDrcMaxGaindB);
  m_pAgc->m_pCore1->m_bRaise = 0;
  m_pAgc->m_pCore2->m_bRaise = 0;
}

HRESULT CSWGCLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  if (in->nChannels == 0 || in->nChannels > kMaxChannels) return E_INVALIDARG;
  if (in->nSamplesPerSec != 44100 && in->nSamplesPerSec != 48000) return E_INVALIDARG;

  m_bLog = NvReadSwitch(L"OutputDebugString_SWGCLib");
  CAgcBase* old = nullptr;
  {
    // Nothing of the previous control stays live while the new one is built.
    CNVDSPLock lock(&m_cs);
    old = m_pAgc;
    m_pAgc = nullptr;
    m_nChannels = static_cast<BYTE>(in->nChannels);
    m_nFs = in->nSamplesPerSec;
    m_nMaxFrames = maxFrames;
  }
  delete old;
  SWGC_LOG("CSWGCLib::Init...");
  CAgcBase* agc = new (std::nothrow) CAgcBase(m_nFs, 10.0f, 1.0f);
  if (!agc || !agc->m_bValid) {
    delete agc;
    SWGC_LOG("CSWGCLib::Init...new CAgcBase FAILED!!");
    return E_OUTOFMEMORY;
  }
  CNVDSPLock lock(&m_cs);
  m_pAgc = agc;
  ApplySettings();
  m_fGain = 1.0f;
  return S_OK;
}

HRESULT CSWGCLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  switch (id) {
    case NVParamId_SWGC_AGCMode: {
      if (size != 1) return E_INVALIDARG;
      CNVDSPLock lock(&m_cs);
      m_bAGCMode = *static_cast<const BYTE*>(value);
      if (m_pAgc) {
        ApplySettings();
        SWGC_LOG("CSWGCLib::SetParameter===> Set AGC Mode = %d", m_bAGCMode);
      }
      return S_OK;
    }
    case NVParamId_SWGC_DecayRate: {
      if (size != 4) return E_INVALIDARG;
      INT32 v;
      std::memcpy(&v, value, 4);
      CNVDSPLock lock(&m_cs);
      m_fDrcDecayRate = std::clamp(static_cast<float>(v) / 100.0f, 0.8f, 1.0f);
      if (m_pAgc) {
        ApplySettings();
        SWGC_LOG("CSWGCLib::SetParameter===> Set AEC AGC DecayRate = %1.2f, m_bAGCMode = %d, m_fDrcMaxGaindB=%1.0f",
                 m_fDrcDecayRate, m_bAGCMode, m_fDrcMaxGaindB);
      }
      return S_OK;
    }
    case NVParamId_SWGC_MaxGain: {
      if (size != 4) return E_INVALIDARG;
      INT32 v;
      std::memcpy(&v, value, 4);
      CNVDSPLock lock(&m_cs);
      m_fDrcMaxGaindB = static_cast<float>(std::clamp(v, 3, 24));
      if (m_pAgc) {
        ApplySettings();
        SWGC_LOG("CSWGCLib::SetParameter===> Set AEC AGC MaxGain = %1.0f dB, m_fDrcDecayRate = %1.2f, m_bAGCMode = %d",
                 m_fDrcMaxGaindB, m_fDrcDecayRate, m_bAGCMode);
      }
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

HRESULT CSWGCLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  CNVDSPLock lock(&m_cs);
  if (!m_pAgc) return E_UNEXPECTED;
  if (!in || !out) return E_POINTER;
  if (frames > m_nMaxFrames) return E_INVALIDARG;
  if (frames == 0) return S_FALSE;
  for (UINT32 c = 0; c < m_nChannels; ++c)
    if (!in[c] || !out[c]) return E_POINTER;
  NvBoundChannels(in, m_nChannels, frames);
  const INT32 n = static_cast<INT32>(frames);
  // The control steps its gain once per 10 ms of samples whatever the call
  // length, and touches only this call's samples.
  if (m_nChannels == 1) {
    m_fGain = m_pAgc->ProcessSpan(in[0], nullptr, n);
  } else if (m_nChannels == 2) {
    float sum[2] = {0.0f, 0.0f};
    for (int c = 0; c < 2; ++c)
      for (INT32 i = 0; i < n; ++i) sum[c] += std::fabs(in[c][i]);
    const int drive = sum[0] > sum[1] ? 0 : 1;
    m_fGain = m_pAgc->ProcessSpan(in[drive], in[1 - drive], n);
  }
  CopyChannelBuffers(out, m_nChannels, in, m_nChannels, n);
  return S_OK;
}
