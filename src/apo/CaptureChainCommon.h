// Small helpers shared by the two capture chains: key reads, enable words,
// module format records, channel buffers and the (de-)interleave loops.
#pragma once

#include <cmath>
#include <cstring>
#include <new>

#include "platform/wincompat.h"

namespace nv_capture {

inline constexpr LONG kWordOff = 0;
inline constexpr LONG kWordSwitchingOff = 1;
inline constexpr LONG kWordOn = 2;  // DSP_ENABLED

// The store's IPropertyStore, or null (the caller releases it).
inline IPropertyStore* QueryStore(IUnknown* store) {
  IPropertyStore* prop = nullptr;
  if (store == nullptr || FAILED(store->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&prop)))) {
    return nullptr;
  }
  return prop;
}

// Reads one VT_UI4 key: true with *value set when the store gives a VT_UI4
// value. *status (optional) receives the read's own result: E_POINTER without
// a store, else GetValue's (S_OK also for an absent key).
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

// The word a live change writes: non-zero gives on; zero gives switching-off
// from on, else off.
inline LONG SwitchedWord(LONG current, DWORD value) {
  if (value != 0) return kWordOn;
  return current == kWordOn ? kWordSwitchingOff : kWordOff;
}

// Applies a live enable change by atomic exchange; returns the new word.
inline LONG SwitchWord(volatile LONG* word, DWORD value) {
  LONG next = SwitchedWord(*word, value);
  InterlockedExchange(word, next);
  return next;
}

inline bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}

// A 32-bit IEEE-float record with c channels at the given rate.
inline WAVEFORMATEX FloatFormat(UINT32 channels, UINT32 rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<WORD>(4 * channels);
  f.nAvgBytesPerSec = 4 * channels * rate;
  f.wBitsPerSample = 32;
  f.cbSize = 0;
  return f;
}

// Grows every buffer of the bank to `frames` zeroed floats (contents dropped);
// a bank already that large is kept. False when an allocation failed (the
// bank is then empty and *capacity 0).
template <unsigned N>
inline bool GrowBank(float* (&bank)[N], UINT32* capacity, UINT32 frames) {
  if (frames <= *capacity && bank[0] != nullptr) return true;
  for (auto& b : bank) {
    delete[] b;
    b = nullptr;
  }
  *capacity = 0;
  for (auto& b : bank) {
    b = new (std::nothrow) float[frames]();
    if (b == nullptr) {
      for (auto& f : bank) {
        delete[] f;
        f = nullptr;
      }
      return false;
    }
  }
  *capacity = frames;
  return true;
}

// Real-time thread. Spreads interleaved input over the bank; a non-finite
// sample (NaN, infinity) becomes 0.
inline void Deinterleave(const float* in, float* const* bank, UINT32 channels, UINT32 frames) {
  for (UINT32 c = 0; c < channels; ++c) {
    float* dst = bank[c];
    const float* src = in + c;
    for (UINT32 i = 0; i < frames; ++i) {
      float v = src[static_cast<size_t>(i) * channels];
      dst[i] = std::isfinite(v) ? v : 0.0f;
    }
  }
}

// Real-time thread. Gathers the bank into interleaved output.
inline void Interleave(float* const* bank, float* out, UINT32 channels, UINT32 frames) {
  for (UINT32 c = 0; c < channels; ++c) {
    const float* src = bank[c];
    float* dst = out + c;
    for (UINT32 i = 0; i < frames; ++i) dst[static_cast<size_t>(i) * channels] = src[i];
  }
}

}  // namespace nv_capture
