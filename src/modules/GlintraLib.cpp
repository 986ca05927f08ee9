/*
 * Creates the enhancer with its starting level and forwards level changes to it once they are
 * checked.
 */
#include "modules/GlintraLib.h"

#include <algorithm>
#include <new>

#include "foundation/LinearPhaseIIR.h"
#include "modules/NVParamId.h"

CGlintraApp* CGlintraLib::NewApp(UINT32 rate, UINT32 channels, UINT32 maxFrames) {
  // The zero-phase filters take at most 1024 samples per frame.
  const INT32 once = static_cast<INT32>(std::min<UINT32>(maxFrames, EachChannelSampleCntMax));
  auto* app = new (std::nothrow) CGlintraApp(rate, once, channels, channels, 1.0f);
  // A failed allocation gives null, which is returned as it is.
  if (app) app->SetLevel(7);
  return app;
}

HRESULT CGlintraLib::ApplyParameter(BYTE id, BYTE size, const void* value) {
  if (id != NVParamId_Glintra_Level || size != 1) return E_INVALIDARG;
  const BYTE v = *static_cast<const BYTE*>(value);
  // Levels 11 to 255 are refused and the current level stays.
  if (v > 10) return E_INVALIDARG;
  m_pApp->SetLevel(v);
  return S_OK;
}
