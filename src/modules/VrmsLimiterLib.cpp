/*
 * Scales the playback input and hands it to a limiter object that Init creates and SetParameter
 * tunes. The three methods share m_pApp under one lock, and without an app both SetParameter and
 * Process return errors. The scale acts twice: on the samples in Process and as a factor of the
 * level in SetParameter.
 */
#include "modules/VrmsLimiterLib.h"

#include <cstring>
#include <new>

#include "foundation/VectorHelpers.h"
#include "modules/NVParamId.h"

HRESULT CVrmsLimiterLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32) {
  // Checked before the lock and before any member changes, so a refused format leaves the former
  // app in place.
  const HRESULT hr = nvmod::CheckPlaybackAppFormats(in, out, maxFrames);
  if (FAILED(hr)) return hr;
  CNVDSPLock lock(&m_cs);
  m_nChannels = static_cast<BYTE>(in->nChannels);
  m_nFs = in->nSamplesPerSec;
  // After a failed creation m_pApp is null, not dangling. Window and release times set on the old
  // app are not carried over.
  delete m_pApp;
  m_pApp = new (std::nothrow) CVrmsLimiterApp(m_nFs, 256, m_nChannels, m_nChannels, 1.0f);
  if (m_pApp && !m_pApp->IsReady()) {
    delete m_pApp;
    m_pApp = nullptr;
  }
  if (!m_pApp) return E_OUTOFMEMORY;
  m_pApp->SetLevel(0.7f);
  return S_OK;
}

HRESULT CVrmsLimiterLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  CNVDSPLock lock(&m_cs);
  if (!m_pApp) return E_INVALIDARG;
  switch (id) {
    case NVParamId_Vrms_Level:
    case NVParamId_Vrms_Scale: {
      if (size != 1) return E_INVALIDARG;
      const BYTE v = *static_cast<const BYTE*>(value);
      if (v > 100) return E_INVALIDARG;
      if (id == NVParamId_Vrms_Level) {
        // Level 80 at scale 0.91 gives 80 x 0.91 / 100 = 0.728.
        m_pApp->SetLevel(static_cast<float>(v) * m_fScale / 100.0f);
      } else {
        m_fScale = static_cast<float>(v) / 100.0f;  // the level follows at its next change
      }
      return S_OK;
    }
    case NVParamId_Vrms_WindowTime:
    case NVParamId_Vrms_ReleaseTime: {
      if (size != 4) return E_INVALIDARG;
      UINT32 v;
      // Copied bytewise because value need not be aligned for a UINT32.
      std::memcpy(&v, value, sizeof v);
      if (id == NVParamId_Vrms_WindowTime) {
        if (v < 50 || v > 200) return E_INVALIDARG;
        m_pApp->SetWindowTime(static_cast<INT32>(v));
      } else {
        if (v < 1000 || v > 8000) return E_INVALIDARG;
        m_pApp->SetReleaseTime(static_cast<INT32>(v));
      }
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

HRESULT CVrmsLimiterLib::Process(float** in, float** out, UINT32 frames, UINT32, float**) {
  if (!in || !out) return E_POINTER;
  CNVDSPLock lock(&m_cs);
  if (!m_pApp) return E_UNEXPECTED;
  const INT32 n = static_cast<INT32>(frames);
  // What is no signal would hold the level detector down for the release time.
  NvBoundChannels(in, m_nChannels, frames);
  for (UINT32 c = 0; c < m_nChannels; ++c) VecScaleInPlace(in[c], m_fScale, n);
  m_pApp->Process(in, out, frames);
  return S_OK;
}
