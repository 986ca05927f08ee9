#include "modules/VirtualBassLib.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "modules/NVParamId.h"

namespace {

constexpr INT32 kOnceLen = 256;

}  // namespace

HRESULT CVirtualBassLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  const HRESULT hr = CPlaybackAppLib::Init(in, out, maxFrames, option);
  CNVDSPLock lock(&m_cs);
  m_nHighPassHz = option;
  // A corner at or above half the rate has no meaning for the filter: no high-pass.
  m_bHighPass = SUCCEEDED(hr) && option != 0 && 2.0 * option < m_nFs;
  if (m_bHighPass) {
    const double t = std::tan(std::numbers::pi * option / m_nFs);
    const double a1 = (t - 1.0) / (t + 1.0);
    for (HighPassRecord& r : m_HighPass) r = {0.0f, 0.0f, static_cast<float>(a1), static_cast<float>((1.0 - a1) / 2.0)};
  }
  return hr;
}

HRESULT CVirtualBassLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  CNVDSPLock lock(&m_cs);
  if (id == NVParamId_VirtualBass_Algorithm) {
    if (size != 1) return E_INVALIDARG;
    m_bUseFft = *static_cast<const BYTE*>(value) != 0;
    return S_OK;
  }
  if (id != NVParamId_VirtualBass_Level && id != NVParamId_VirtualBass_Freq) return E_INVALIDARG;
  if (!HasApps()) return E_UNEXPECTED;
  return ApplyParameter(id, size, value);
}

HRESULT CVirtualBassLib::ApplyParameter(BYTE id, BYTE size, const void* value) {
  if (id == NVParamId_VirtualBass_Level) {
    if (size != 1) return E_INVALIDARG;
    const BYTE v = *static_cast<const BYTE*>(value);
    if (v > 10) return E_INVALIDARG;
    m_pVirtualBass->SetLevel(static_cast<float>(v));
    m_pVirtualBassFft->SetLevel(static_cast<float>(v));
    return S_OK;
  }
  if (id != NVParamId_VirtualBass_Freq || size != 4) return E_INVALIDARG;
  UINT32 hz;
  std::memcpy(&hz, value, sizeof hz);
  if (hz == 250) hz = 300;
  if (hz == 350) hz = 400;
  if (hz != 100 && hz != 150 && hz != 200 && hz != 300 && hz != 400) return E_INVALIDARG;
  m_pVirtualBass->SetCutoff(hz);
  m_pVirtualBassFft->SetCutoff(hz);
  return S_OK;
}

HRESULT CVirtualBassLib::BuildApps(UINT32 rate, UINT32 channels, UINT32) {
  m_pVirtualBass = new (std::nothrow) CVirtualBassApp(rate, kOnceLen, channels, channels, 1.0f);
  m_pVirtualBassFft = new (std::nothrow) CVirtualBassApp1(rate, kOnceLen, channels, channels, 1.0f);
  if (HasApps()) {
    m_pVirtualBass->Reconfigure(rate, channels, channels, kOnceLen);
    m_pVirtualBassFft->Reconfigure(static_cast<INT32>(rate), channels, channels, kOnceLen);
    m_pVirtualBass->SetCutoff(200);
    m_pVirtualBassFft->SetCutoff(200);
    m_pVirtualBass->SetLevel(5.0f);
    m_pVirtualBassFft->SetLevel(5.0f);
    if (m_pVirtualBass->IsReady() && m_pVirtualBassFft->IsReady()) return S_OK;
  }
  ReleaseApps();
  return E_OUTOFMEMORY;
}

void CVirtualBassLib::ReleaseApps() {
  delete m_pVirtualBass;
  delete m_pVirtualBassFft;
  m_pVirtualBass = nullptr;
  m_pVirtualBassFft = nullptr;
}

void CVirtualBassLib::ResetApps() {
  // Same format: both apps clear their state in place.
  m_pVirtualBass->Reconfigure(m_nFs, m_nChannels, m_nChannels, kOnceLen);
  m_pVirtualBassFft->Reconfigure(static_cast<INT32>(m_nFs), m_nChannels, m_nChannels, kOnceLen);
}

void CVirtualBassLib::RunApps(float** io, UINT32 frames) {
  const auto n = static_cast<INT32>(frames);
  const auto** in = const_cast<const float**>(io);
  if (m_bUseFft) {
    m_pVirtualBassFft->Process(io, m_nChannels, in, m_nChannels, n);
  } else {
    m_pVirtualBass->Process(io, m_nChannels, in, m_nChannels, n);
  }
  if (!m_bHighPass) return;
  HighPass(&m_HighPass[0], io[0], io[0], frames);
  if (m_nChannels > 1) HighPass(&m_HighPass[1], io[1], io[1], frames);
}

void CVirtualBassLib::HighPass(HighPassRecord* r, const float* in, float* out, UINT32 frames) {
  for (UINT32 i = 0; i < frames; ++i) {
    const float x = in[i];
    const float y = r->b0 * (x - r->x1) - r->a1 * r->y1;
    r->x1 = x;
    r->y1 = y;
    out[i] = y;
  }
}
