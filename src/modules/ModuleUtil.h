// Small helpers shared by the module classes with algorithms of their own:
// the format check that opens every Init, the non-throwing buffer allocation
// and the linear fade-in from a dry copy. The pause detector (CResumeClock)
// comes with modules/ModuleCommon.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "modules/ModuleCommon.h"
#include "platform/wincompat.h"

namespace nvmod {

// The common Init check of every module (NvCheckModuleFormats).
inline HRESULT CheckFloatFormats(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 bool sameChannels) {
  return NvCheckModuleFormats(in, out, maxFrames, sameChannels);
}

// The Init check of the playback modules that wrap algorithm apps: the common
// check with equal channel counts, then 1..8 channels at 44100 or 48000 Hz.
inline HRESULT CheckPlaybackAppFormats(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames) {
  const HRESULT hr = NvCheckModuleFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  if (in->nChannels == 0 || in->nChannels > 8) return E_INVALIDARG;
  if (in->nSamplesPerSec != 44100 && in->nSamplesPerSec != 48000) return E_INVALIDARG;
  return S_OK;
}

// Allocates n default-initialised elements without throwing; null on failure.
template <class T>
std::unique_ptr<T[]> AllocArray(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// out[i] = (1 - t)·dry[i] + t·out[i] with t = i / (n - 1); a one-frame block keeps
// the processed sample. Real-time thread.
inline void FadeInFromDry(float* out, const float* dry, UINT32 n) {
  if (n <= 1) return;
  const float inv = 1.0f / static_cast<float>(n - 1);
  for (UINT32 i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) * inv;
    out[i] = (1.0f - t) * dry[i] + t * out[i];
  }
}

// 10^(dB / 20).
inline double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace nvmod
