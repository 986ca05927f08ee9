/*
 * Builds and checks the float formats a module is set up with, and copies or cleans blocks of
 * channel buffers. The guards work in place on the first channels buffers: one zeroes samples
 * beyond kNvInputLimit, the other only NaN and infinities, and reports whether it found none.
 * Their public entry points pick the AVX2 or SSE2 form on each call, while the scalar forms give
 * the reference result. Nothing here keeps state between calls.
 */
#include "modules/ModuleCommon.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "platform/dsp/Cpu.h"

// Does no range check, and channels is cut to 16 bits. Two channels at 48000 give a block of 8
// bytes and 384000 bytes a second.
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
  // The extensible record carries 22 bytes beyond WAVEFORMATEX, so cbSize must be tested before
  // the cast, or SubFormat could be read past the end of a shorter record.
  if (f->wFormatTag != WAVE_FORMAT_EXTENSIBLE || f->cbSize < 22) return false;
  const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
  return IsEqualGUID(x->SubFormat, NV_SUBTYPE_IEEE_FLOAT);
}

HRESULT NvCheckModuleFormats(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, bool sameChannels) {
  if (!in || !out) return E_POINTER;
  if (maxFrames == 0) return E_INVALIDARG;
  if (in->nSamplesPerSec != out->nSamplesPerSec) return E_INVALIDARG;
  if (sameChannels && in->nChannels != out->nChannels) return E_INVALIDARG;
  // NvIsFloatFormat does not look at the sample size, so it is tested separately.
  if (in->wBitsPerSample != 32 || out->wBitsPerSample != 32) return E_INVALIDARG;
  if (!NvIsFloatFormat(in) || !NvIsFloatFormat(out)) return E_INVALIDARG;
  // The rates are already known to be equal, so testing the input's covers both sides.
  if (in->nSamplesPerSec == 0 || in->nSamplesPerSec > kNvModuleMaxRate) return E_INVALIDARG;
  if (in->nChannels == 0 || in->nChannels > kNvModuleMaxChannels) return E_INVALIDARG;
  if (out->nChannels == 0 || out->nChannels > kNvModuleMaxChannels) return E_INVALIDARG;
  return S_OK;
}

void NvCopyChannels(float* const* in, float* const* out, UINT32 channels, UINT32 frames) {
  for (UINT32 c = 0; c < channels; ++c) {
    // Equal pointers are skipped because memcpy must not be given overlapping ranges; buffers that
    // overlap only in part are not allowed either.
    if (in[c] && out[c] && in[c] != out[c]) std::memcpy(out[c], in[c], frames * sizeof(float));
  }
}

void NvBoundChannelsScalar(float* const* bufs, UINT32 channels, UINT32 frames) {
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    if (!b) continue;
    for (UINT32 i = 0; i < frames; ++i) b[i] = NvBoundSample(b[i]);
  }
}

bool NvClearNonFiniteScalar(float* const* bufs, UINT32 channels, UINT32 frames) {
  bool finite = true;
  for (UINT32 c = 0; c < channels; ++c) {
    // There is no null skip here, unlike in NvBoundChannelsScalar: with frames above 0, each of
    // the first channels pointers must be valid.
    float* b = bufs[c];
    for (UINT32 i = 0; i < frames; ++i)
      if (!std::isfinite(b[i])) {
        b[i] = 0.0f;
        finite = false;
      }
  }
  return finite;
}

namespace {

// The AVX2 forms where the CPU has them (the CPU's answer is read at load).
bool Avx2Guards() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2); }

}  // namespace

void NvBoundChannels(float* const* bufs, UINT32 channels, UINT32 frames) {
  if (Avx2Guards()) return NvBoundChannelsAvx2(bufs, channels, frames);
  NvBoundChannelsSse2(bufs, channels, frames);
}

bool NvClearNonFinite(float* const* bufs, UINT32 channels, UINT32 frames) {
  return Avx2Guards() ? NvClearNonFiniteAvx2(bufs, channels, frames) : NvClearNonFiniteSse2(bufs, channels, frames);
}

// Four samples a step (SSE2, the x86-64 baseline), the plain loop for the rest:
// each sample is either kept to the bit or set to 0, as in the scalar forms.
void NvBoundChannelsSse2(float* const* bufs, UINT32 channels, UINT32 frames) {
  // Clearing the sign bit gives |x|, so one compare covers both ends of the range; exactly 10000
  // or -10000 is kept.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 limit = _mm_set1_ps(kNvInputLimit);
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    if (!b) continue;
    UINT32 i = 0;
    for (; i + 8 <= frames; i += 8) {
      const __m128 x0 = _mm_loadu_ps(b + i), x1 = _mm_loadu_ps(b + i + 4);
      // |x| <= limit is false for NaN: those go to 0 with everything past the limit.
      _mm_storeu_ps(b + i, _mm_and_ps(x0, _mm_cmple_ps(_mm_and_ps(x0, magnitude), limit)));
      _mm_storeu_ps(b + i + 4, _mm_and_ps(x1, _mm_cmple_ps(_mm_and_ps(x1, magnitude), limit)));
    }
    // Takes the up to 7 samples left over: with 19 frames the steps start at 0 and 8, and this
    // loop does 16 to 18.
    for (; i < frames; ++i) b[i] = NvBoundSample(b[i]);
  }
}

bool NvClearNonFiniteSse2(float* const* bufs, UINT32 channels, UINT32 frames) {
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  // With the sign bit cleared both sides are non-negative, so a signed compare orders them
  // correctly: the largest finite value, 0x7f7fffff, lies below, while infinity and a NaN such as
  // 0x7fc00000 do not.
  const __m128i infinity = _mm_set1_epi32(0x7f800000);
  __m128i bad = _mm_setzero_si128();
  bool finite = true;
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    UINT32 i = 0;
    for (; i + 4 <= frames; i += 4) {
      const __m128 x = _mm_loadu_ps(b + i);
      // Finite: the magnitude's bits lie below the infinity's (as integers).
      const __m128i keep = _mm_cmplt_epi32(_mm_and_si128(_mm_castps_si128(x), magnitude), infinity);
      // keep is all ones for a finite sample, so its inverse marks the cleared ones; bad gathers
      // them over all channels.
      bad = _mm_or_si128(bad, _mm_xor_si128(keep, _mm_set1_epi32(-1)));
      _mm_storeu_ps(b + i, _mm_and_ps(x, _mm_castsi128_ps(keep)));
    }
    for (; i < frames; ++i)
      if (!std::isfinite(b[i])) {
        b[i] = 0.0f;
        finite = false;
      }
  }
  // The tail loops report through finite and the four-sample steps through bad, so both must be
  // clear.
  return finite && _mm_movemask_epi8(bad) == 0;
}
