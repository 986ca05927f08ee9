// What the capture chains add to the shared chain mechanics (apo/ChainCommon.h).
#pragma once

#include "chains/ChainCommon.h"

namespace nv_capture {

// Reads one VT_UI4 key like PropReadDword, and also gives the read's own
// result for PropertyValueChanged's answer: E_POINTER without a store, else
// GetValue's (S_OK also for an absent key).
inline bool ReadDword(IPropertyStore* store, const PROPERTYKEY& key, DWORD* value, HRESULT* status = nullptr) {
  if (store == nullptr) {
    if (status) *status = E_POINTER;
    return false;
  }
  PROPVARIANT var;
  PropVariantInit(&var);
  const HRESULT hr = store->GetValue(key, &var);
  const bool ok = SUCCEEDED(hr) && var.vt == VT_UI4;
  if (ok) *value = var.ulVal;
  PropVariantClear(&var);
  if (status) *status = hr;
  return ok;
}

}  // namespace nv_capture
