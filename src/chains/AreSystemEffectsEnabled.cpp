#include "chains/AreSystemEffectsEnabled.h"

namespace {
// PKEY_AudioEndpoint_Disable_SysFx and AUDIO_SIGNALPROCESSINGMODE_RAW (also in platform/win/ApoAbi.h,
// which the portable build does not see).
constexpr PROPERTYKEY kDisableSysFx = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 5};
constexpr GUID kModeRaw = {0x9E90EA20, 0xB493, 0x4FD1, {0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9, 0x56, 0xCF}};
}  // namespace

bool AreSystemEffectsEnabled(IPropertyStore* store, REFGUID mode) {
  if (!store) return false;
  PROPVARIANT v;
  PropVariantInit(&v);
  const HRESULT hr = store->GetValue(kDisableSysFx, &v);
  const bool disabled = FAILED(hr) || (v.vt == VT_UI4 && v.ulVal != 0);
  PropVariantClear(&v);
  return !disabled && !IsEqualGUID(mode, kModeRaw);
}
