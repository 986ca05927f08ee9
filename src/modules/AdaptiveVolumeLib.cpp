/*
 * Creates the levelling app at its starting level, restarts it in place, and checks each one-byte
 * parameter before passing it on, so a wrong size, id or value changes nothing in the app.
 */
#include "modules/AdaptiveVolumeLib.h"

#include <new>

#include "modules/NVParamId.h"

CAdaptiveVolumeApp* CAdaptiveVolumeLib::NewApp(UINT32 rate, UINT32 channels, UINT32) {
  auto* app = new (std::nothrow)
      CAdaptiveVolumeApp(rate, CAdaptiveVolumeApp::kFrameLen, channels, channels, 1.0f);
  // The nothrow allocation gives null on failure, and that null is returned.
  if (app) app->SetLevel(70.0f);
  return app;
}

void CAdaptiveVolumeLib::ResetApps() {
  // Same format: the app clears its state where it lies, allocating nothing.
  m_pApp->Reconfigure(m_nFs, m_nChannels, m_nChannels, CAdaptiveVolumeApp::kFrameLen);
}

HRESULT CAdaptiveVolumeLib::ApplyParameter(BYTE id, BYTE size, const void* value) {
  if (size != 1) return E_INVALIDARG;
  const BYTE v = *static_cast<const BYTE*>(value);
  switch (id) {
    case NVParamId_AdaptiveVolume_Level:
      if (v > 100) return E_INVALIDARG;
      m_pApp->SetLevel(static_cast<float>(v));
      return S_OK;
    case NVParamId_AdaptiveVolume_Flag:
      if (v > 1) return E_INVALIDARG;
      m_pApp->SetMode(v);
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}
