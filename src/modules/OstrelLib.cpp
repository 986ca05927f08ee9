/*
 * Builds the speech app with its starting level and forwards range-checked one-byte settings to
 * it.
 */
#include "modules/OstrelLib.h"

#include <new>

#include "modules/NVParamId.h"

COstrelApp* COstrelLib::NewApp(UINT32 rate, UINT32 channels, UINT32) {
  auto* app = new (std::nothrow) COstrelApp(rate, 256, channels, channels, 1.0f);
  // An app that is not valid is still returned; BuildApps tests IsReady and deletes it if that
  // fails.
  if (app && app->m_bValid) app->SetLevel(7);
  return app;
}

HRESULT COstrelLib::ApplyParameter(BYTE id, BYTE size, const void* value) {
  if (size != 1) return E_INVALIDARG;
  const BYTE v = *static_cast<const BYTE*>(value);
  switch (id) {
    case NVParamId_Ostrel_Level:
      if (v > 10) return E_INVALIDARG;
      m_pApp->SetLevel(v);
      return S_OK;
    case NVParamId_Ostrel_NrLevel:
      if (v > 20) return E_INVALIDARG;
      m_pApp->SetNrLevel(v);
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}
