#include "modules/ModuleCommon.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "platform/dsp/Cpu.h"

WAVEFORMATEX NvMakeFloatFormat(UINT32 channels, UINT32 rate) {
  WAVEFORMATEX f;
  std::memset(&f, 0, sizeof(f));
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<WORD>(4 * channels);
  f.nAvgBytesPerSec = 4 * channels * rate;
  f.wBitsPerSample = 32;
  f.cbSize = 0;
  return f;
}

bool NvIsFloatFormat(const WAVEFORMATEX* f) {
  if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  if (f->wFormatTag != WAVE_FORMAT_EXTENSIBLE || f->cbSize < 22) return false;
  const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
  return IsEqualGUID(x->SubFormat, NV_SUBTYPE_IEEE_FLOAT);
}

HRESULT NvCheckModuleFormats(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, bool sameChannels) {
  if (!in || !out) return E_POINTER;
  if (maxFrames == 0) return E_INVALIDARG;
  if (in->nSamplesPerSec != out->nSamplesPerSec) return E_INVALIDARG;
  if (sameChannels && in->nChannels != out->nChannels) return E_INVALIDARG;
  if (in->wBitsPerSample != 32 || out->wBitsPerSample != 32) return E_INVALIDARG;
  if (!NvIsFloatFormat(in) || !NvIsFloatFormat(out)) return E_INVALIDARG;
  if (in->nSamplesPerSec == 0 || in->nSamplesPerSec > kNvModuleMaxRate) return E_INVALIDARG;
  if (in->nChannels == 0 || in->nChannels > kNvModuleMaxChannels) return E_INVALIDARG;
  if (out->nChannels == 0 || out->nChannels > kNvModuleMaxChannels) return E_INVALIDARG;
  return S_OK;
}

void NvCopyChannels(float* const* in, float* const* out, UINT32 channels, UINT32 frames) {
  for (UINT32 c = 0; c < channels; ++c) {
    if (in[c] && out[c] && in[c] != out[c]) std::memcpy(out[c], in[c], frames * sizeof(float));
  }
}

namespace nvmod {
void BoundSamplesAvx2(float* b, UINT32 frames);
}  // namespace nvmod

namespace {
// The kernel is chosen once, when the library loads.
const bool g_boundAvx2 = nvdsp::ActiveIsa() == nvdsp::Isa::kAvx2;
}  // namespace

void NvBoundChannels(float* const* bufs, UINT32 channels, UINT32 frames) {
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    if (!b) continue;
    if (g_boundAvx2) {
      nvmod::BoundSamplesAvx2(b, frames);
      continue;
    }
    // NvBoundSample with one comparison: |x| <= limit holds exactly when
    // -limit <= x <= limit (both false for NaN), so the same samples pass.
    for (UINT32 i = 0; i < frames; ++i) {
      const float x = b[i];
      b[i] = std::fabs(x) <= kNvInputLimit ? x : 0.0f;
    }
  }
}

bool NvClearNonFinite(float* const* bufs, UINT32 channels, UINT32 frames) {
  // Branch-free so the compiler runs it a vector at a time: |x| <= FLT_MAX is
  // false exactly for the infinities and NaN.
  int bad = 0;
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    for (UINT32 i = 0; i < frames; ++i) {
      const float x = b[i];
      const bool finite = std::fabs(x) <= FLT_MAX;
      b[i] = finite ? x : 0.0f;
      bad |= !finite;
    }
  }
  return bad == 0;
}
