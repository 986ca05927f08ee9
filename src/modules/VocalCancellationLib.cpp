/*
 * Weakens what left and right have in common by mixing each into the other, with the mixing kernel
 * picked once at load. SetParameter turns the level into three coefficients, and Process applies
 * them pair by pair under m_cs, so a block never mixes two depths. Init has to run first, because
 * until then the channel count is zero and Process finds nothing to mix.
 */
#include "modules/VocalCancellationLib.h"

#include <cstring>

#include "modules/NVParamId.h"
#include "platform/dsp/Cpu.h"

namespace nvvocal {

void PairMixScalar(const float* l, const float* r, float* ol, float* orr, std::int32_t n, float a, float b, float c) {
  for (std::int32_t i = 0; i < n; ++i) {
    const float L = l[i];
    const float R = r[i];
    ol[i] = a * L + b * R;
    orr[i] = R + c * L;
  }
}

namespace {

// The kernel choice, made once when the module is loaded (never on the audio thread).
const bool g_avx2 = nvdsp::ActiveIsa() == nvdsp::Isa::kAvx2;

}  // namespace

void PairMix(const float* l, const float* r, float* ol, float* orr, std::int32_t n, float a, float b, float c) {
  if (g_avx2)
    PairMixAvx2(l, r, ol, orr, n, a, b, c);
  else
    PairMixScalar(l, r, ol, orr, n, a, b, c);
}

}  // namespace nvvocal

HRESULT CVocalCancellationLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                    UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  CNVDSPLock lock(&m_cs);
  m_nChannels = in->nChannels;
  m_nFs = in->nSamplesPerSec;
  return S_OK;
}

HRESULT CVocalCancellationLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (id != NVParamId_VocalCancellation_Level || size != 1) return E_INVALIDARG;
  const BYTE level = *static_cast<const BYTE*>(value);
  if (level > 100) return E_INVALIDARG;
  const float k = static_cast<float>(level) / 100.0f;
  CNVDSPLock lock(&m_cs);
  // A sound x equal in both channels leaves as (1 - 2k)x + kx = (1 - k)x on the left and x - kx on
  // the right. Level 100 gives -1, 1, -1 and cancels it; level 0 leaves the pair as it is.
  m_fA = 1.0f - 2.0f * k;
  m_fB = k;
  m_fC = -k;
  return S_OK;
}

void CVocalCancellationLib::MixPair(float** in, float** out, UINT32 l, UINT32 r, UINT32 frames) const {
  nvvocal::PairMix(in[l], in[r], out[l], out[r], static_cast<std::int32_t>(frames), m_fA, m_fB, m_fC);
}

HRESULT CVocalCancellationLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                       float** scratch) {
  if (!in || !out) return E_POINTER;
  if (frames == 0) return S_OK;
  const UINT32 n = m_nChannels;
  for (UINT32 c = 0; c < n; ++c)
    if (!in[c] || !out[c]) return E_POINTER;
  NvBoundChannels(in, n, frames);
  const bool resume = m_clock.Tick(frames, m_nFs, timeMs);
  if (resume && scratch) m_bResume = true;
  const bool fade = m_bResume && scratch;
  if (fade) {
    // The dry copy must precede the mix, which overwrites the input when run in place. This loop
    // and the fade below stop at the same null scratch channel, so no channel fades from a copy
    // that was not made.
    for (UINT32 c = 0; c < n; ++c) {
      if (!scratch[c]) break;
      std::memcpy(scratch[c], in[c], frames * sizeof(float));
    }
  }
  {
    CNVDSPLock lock(&m_cs);
    if (n == 8) MixPair(in, out, 6, 7, frames);
    if (n == 6 || n == 8) MixPair(in, out, 4, 5, frames);
    if (n == 4) {
      MixPair(in, out, 2, 3, frames);
    } else if (n > 4) {
      // m_fB is k, so the centre channel drops by the same 1 - k as a centred sound in a pair.
      const float g = 1.0f - m_fB;
      for (UINT32 i = 0; i < frames; ++i) out[2][i] = in[2][i] * g;
    }
    // A mono stream has no pair: it passes unchanged.
    if (n >= 2) MixPair(in, out, 0, 1, frames);
  }
  if (fade) {
    for (UINT32 c = 0; c < n; ++c) {
      if (!scratch[c]) break;
      nvmod::FadeInFromDry(out[c], scratch[c], frames);
    }
    m_bResume = false;
  }
  return S_OK;
}
