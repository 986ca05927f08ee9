#include "modules/SylvethLib.h"

#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {
constexpr INT32 kPresetShift[5] = {0, -6, 10, -3, 5};
}

INT32 CSylvethLib::ShiftOfPreset(BYTE preset) { return preset < 5 ? kPresetShift[preset] : 0; }

CSylvethLib::~CSylvethLib() {
  if (m_pKeyShifter) m_pKeyShifter->Release();
}

HRESULT CSylvethLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  m_nMaxFrames = 0;
  if (!in || !out) return E_POINTER;
  m_nChannels = static_cast<BYTE>(in->nChannels);
  if (!m_pKeyShifter) {
    HRESULT hr = CreateKeyShifterLib(&m_pKeyShifter);
    if (FAILED(hr) || !m_pKeyShifter) {
      m_pKeyShifter = nullptr;
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
  }
  HRESULT hr = m_pKeyShifter->Init(in, out, maxFrames, 0);
  if (FAILED(hr)) {
    m_pKeyShifter->Release();
    m_pKeyShifter = nullptr;
    return hr;
  }
  const INT32 shift = kPresetShift[1];
  hr = m_pKeyShifter->SetParameter(NVParamId_KeyShifter_Key, 4, &shift);
  if (FAILED(hr)) return hr;
  m_nShift.store(shift, std::memory_order_relaxed);
  m_nMaxFrames = maxFrames;
  return S_OK;
}

HRESULT CSylvethLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (id != NVParamId_Sylveth_Preset || size != 1) return E_INVALIDARG;
  const BYTE preset = *static_cast<const BYTE*>(value);
  if (preset > 4) return E_INVALIDARG;
  if (!m_pKeyShifter) return S_OK;
  const INT32 shift = kPresetShift[preset];
  HRESULT hr = m_pKeyShifter->SetParameter(NVParamId_KeyShifter_Key, 4, &shift);
  if (FAILED(hr)) return hr;
  m_nShift.store(shift, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CSylvethLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (m_nMaxFrames == 0) return E_UNEXPECTED;
  if (frames > m_nMaxFrames) return E_INVALIDARG;
  if (!m_pKeyShifter || m_nShift.load(std::memory_order_relaxed) == 0) return S_OK;
  return m_pKeyShifter->Process(in, in, frames, 0, nullptr);
}
