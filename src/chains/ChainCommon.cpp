/*
 * Prepares effect chains for a stream and moves each block of samples through their per-channel
 * buffers. At set-up it picks a working rate, reads property keys, initialises modules and sizes
 * the buffers; per block it splits interleaved samples by channel, applies gains or fades in place
 * and joins them again. The sample loops keep no state between calls, so a gain that must carry on
 * travels through argument and return value. They write through the given pointers unchecked, so
 * the buffers must have been grown to the block's length first.
 */
#include "chains/ChainCommon.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>

#include "platform/dsp/Cpu.h"

UINT32 NvWorkingRate(UINT32 streamRate) {
  if (streamRate == 44100 || streamRate == 48000) return streamRate;
  // For example 96000 and 32000 give 48000, while 88200 (remainder 200) and 22050 give 44100.
  return streamRate % 1000 == 0 ? 48000u : 44100u;
}

// --- Property store ----------------------------------------------------------

CNvPropStore::CNvPropStore(IUnknown* fxStore) {
  if (!fxStore) return;
  void* p = nullptr;
  // The reference QueryInterface adds is the one the destructor releases; fxStore's own reference
  // stays with the caller.
  if (SUCCEEDED(fxStore->QueryInterface(IID_IPropertyStore, &p)) && p) m_pStore = static_cast<IPropertyStore*>(p);
}

CNvPropStore::~CNvPropStore() {
  if (m_pStore) m_pStore->Release();
}

bool PropReadDword(IPropertyStore* store, REFPROPERTYKEY key, DWORD* value) {
  if (!store) return false;
  PROPVARIANT var;
  // A zeroed variant is VT_EMPTY, so PropVariantClear has nothing to free if GetValue fails
  // without filling it.
  std::memset(&var, 0, sizeof(var));
  HRESULT hr = store->GetValue(key, &var);
  // A key that is absent can still read successfully as VT_EMPTY, so the type decides as well as
  // the HRESULT.
  bool ok = SUCCEEDED(hr) && var.vt == VT_UI4;
  if (ok) *value = var.ulVal;
  PropVariantClear(&var);
  return ok;
}

// --- Modules -----------------------------------------------------------------

HRESULT NvInitModule(INVDSP* dsp, const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option,
                     bool* ready) {
  *ready = false;
  if (!dsp) return S_OK;
  // Any success code counts as ready, S_FALSE included; a failure code also goes back to the
  // caller unchanged.
  HRESULT hr = dsp->Init(in, out, maxFrames, option);
  *ready = SUCCEEDED(hr);
  return hr;
}

// --- Work buffers ------------------------------------------------------------

namespace {
// Memory from the aligned new must go back through the aligned delete with the same value, so Grow
// and FreeAll share this constant.
constexpr std::align_val_t kAlign{32};
}

// A larger count is cut to the number of slots in m_pChannelBuf, which keeps Grow's loop inside
// the array.
CNvChannelBuffers::CNvChannelBuffers(UINT32 count) : m_nCount(count < kMaxBuffers ? count : kMaxBuffers) {}

CNvChannelBuffers::~CNvChannelBuffers() { FreeAll(); }

void CNvChannelBuffers::FreeAll() {
  // Walks every slot and skips null ones, so it works after an allocation that stopped half way
  // and when called twice.
  for (UINT32 i = 0; i < kMaxBuffers; ++i) {
    if (m_pChannelBuf[i]) ::operator delete[](m_pChannelBuf[i], kAlign);
    m_pChannelBuf[i] = nullptr;
  }
  m_nBufferFrames = 0;
  m_bValid = false;
}

HRESULT CNvChannelBuffers::Grow(UINT32 frames, UINT32 margin) {
  // Only frames is compared, not the margin. After Grow(480, 8) each buffer has 488 floats;
  // Grow(400, 8) then keeps buffers and contents, while Grow(512, 8) replaces them, and pointers
  // read from Data() or Bank() entries before that are dead.
  if (m_bValid && m_nBufferFrames >= frames) return S_OK;
  FreeAll();
  const std::size_t n = static_cast<std::size_t>(frames) + margin;
  for (UINT32 i = 0; i < m_nCount; ++i) {
    // The nothrow form reports failure as null, which becomes an HRESULT here instead of an
    // exception.
    void* p = ::operator new[](n * sizeof(float), kAlign, std::nothrow);
    if (!p) {
      FreeAll();
      return E_OUTOFMEMORY;
    }
    std::memset(p, 0, n * sizeof(float));
    m_pChannelBuf[i] = static_cast<float*>(p);
  }
  // Set only once all allocations have succeeded, so a valid object has its full count of buffers.
  m_nBufferFrames = frames;
  m_bValid = true;
  return S_OK;
}

// --- Sample loops ------------------------------------------------------------

void NvClearBank(float* const* bufs, UINT32 channels, UINT32 frames) {
  for (UINT32 c = 0; c < channels; ++c) std::memset(bufs[c], 0, sizeof(float) * frames);
}

namespace {

// The eight-channel AVX2 steps where the CPU has them.
bool ChainAvx2() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2); }

// NvBoundSample for four samples: x within the input limit, else 0 (NaN too).
inline __m128 Bound4(__m128 x) {
  // Clearing the sign bit gives |x|. The compare yields all ones or all zeros per sample, so the
  // AND keeps x to the bit or gives 0.
  const __m128 a = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  return _mm_and_ps(x, _mm_cmple_ps(a, _mm_set1_ps(kNvInputLimit)));
}

}  // namespace

// With a channel count that is a multiple of 4, frames go in groups of four through
// 4 x 4 transposes; every sample gets the same arithmetic as in the plain loop.
void NvDeinterleave(const float* in, UINT32 channels, UINT32 frames, float* const* bufs, float offset) {
  // Counts the frames finished so far, and each stage resumes there. With 8 channels, 21 frames
  // and AVX2, the helper does 16, the four-frame loop 4 and the plain loop the last one.
  UINT32 done = 0;
  if (channels == 8 && ChainAvx2()) done = NvDeinterleave8Avx2(in, frames, bufs, offset);
  if (channels == 2 && ChainAvx2()) done = NvDeinterleave2Avx2(in, frames, bufs, offset);
  if (channels != 0 && channels % 4 == 0) {
    const __m128 off = _mm_set1_ps(offset);
    for (; done + 4 <= frames; done += 4) {
      const float* row = in + static_cast<size_t>(done) * channels;
      for (UINT32 c = 0; c < channels; c += 4) {
        __m128 r0 = _mm_loadu_ps(row + c), r1 = _mm_loadu_ps(row + channels + c),
               r2 = _mm_loadu_ps(row + 2 * channels + c), r3 = _mm_loadu_ps(row + 3 * channels + c);
        // Before this r0 to r3 hold one frame each, channels c to c+3; afterwards each holds one
        // channel over four successive frames.
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(bufs[c] + done, _mm_add_ps(Bound4(r0), off));
        _mm_storeu_ps(bufs[c + 1] + done, _mm_add_ps(Bound4(r1), off));
        _mm_storeu_ps(bufs[c + 2] + done, _mm_add_ps(Bound4(r2), off));
        _mm_storeu_ps(bufs[c + 3] + done, _mm_add_ps(Bound4(r3), off));
      }
    }
  } else if (channels == 2) {
    const __m128 off = _mm_set1_ps(offset);
    for (; done + 4 <= frames; done += 4) {
      const __m128 a = _mm_loadu_ps(in + 2 * done), b = _mm_loadu_ps(in + 2 * done + 4);
      // From a = L0 R0 L1 R1 and b = L2 R2 L3 R3 this picks the even places, L0 L1 L2 L3; the next
      // line picks the odd ones.
      _mm_storeu_ps(bufs[0] + done, _mm_add_ps(Bound4(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), off));
      _mm_storeu_ps(bufs[1] + done, _mm_add_ps(Bound4(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), off));
    }
  }
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    const float* s = in + static_cast<size_t>(done) * channels + c;
    for (UINT32 i = done; i < frames; ++i, s += channels) {
      // The bound comes before the offset, so a rejected sample ends as the offset itself. Counts
      // such as 1 or 6 run wholly through this loop.
      b[i] = NvBoundSample(*s) + offset;
    }
  }
}

void NvInterleave(float* const* bufs, UINT32 channels, UINT32 frames, float* out, const BYTE* map) {
  UINT32 done = 0;
  if (channels != 0 && channels % 4 == 0 && channels <= 64) {
    const float* b[64];
    // Resolving the map once lets the loops below and the AVX2 helper index by output channel. Two
    // entries may name the same buffer, since the buffers are only read. The bound of 64 above is
    // this array's size.
    for (UINT32 c = 0; c < channels; ++c) b[c] = bufs[map ? map[c] : c];
    if (channels == 8 && ChainAvx2()) done = NvInterleave8Avx2(b, frames, out, false);
    for (; done + 4 <= frames; done += 4) {
      float* row = out + static_cast<size_t>(done) * channels;
      for (UINT32 c = 0; c < channels; c += 4) {
        __m128 r0 = _mm_loadu_ps(b[c] + done), r1 = _mm_loadu_ps(b[c + 1] + done), r2 = _mm_loadu_ps(b[c + 2] + done),
               r3 = _mm_loadu_ps(b[c + 3] + done);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(row + c, r0);
        _mm_storeu_ps(row + channels + c, r1);
        _mm_storeu_ps(row + 2 * channels + c, r2);
        _mm_storeu_ps(row + 3 * channels + c, r3);
      }
    }
  } else if (channels == 2 && ChainAvx2()) {
    const float* b[2] = {bufs[map ? map[0] : 0], bufs[map ? map[1] : 1]};
    done = NvInterleave2Avx2(b, frames, out, false);
  }
  for (UINT32 c = 0; c < channels; ++c) {
    const float* b = bufs[map ? map[c] : c];
    float* d = out + static_cast<size_t>(done) * channels + c;
    for (UINT32 i = done; i < frames; ++i, d += channels) *d = b[i];
  }
}

namespace {

// Four samples kept where finite (the magnitude's bits lie below the infinity's), else 0.
inline __m128 Finite4(__m128 x) {
  // With the sign cleared, the signed integer compare orders magnitudes: the largest finite value,
  // 0x7f7fffff, passes, while infinity and the NaNs above it fail.
  const __m128i bits = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
  return _mm_and_ps(x, _mm_castsi128_ps(_mm_cmplt_epi32(bits, _mm_set1_epi32(0x7f800000))));
}

}  // namespace

// With a channel count that is a multiple of 4, frames go in groups of four through 4 x 4
// transposes; every sample is kept to the bit or set to 0, as in the plain loop.
void NvInterleaveFinite(float* const* bufs, UINT32 channels, UINT32 frames, float* out) {
  UINT32 done = 0;
  if (channels == 8 && ChainAvx2()) done = NvInterleave8Avx2(bufs, frames, out, true);
  if (channels == 2 && ChainAvx2()) done = NvInterleave2Avx2(bufs, frames, out, true);
  if (channels != 0 && channels % 4 == 0) {
    for (; done + 4 <= frames; done += 4) {
      float* row = out + static_cast<size_t>(done) * channels;
      for (UINT32 c = 0; c < channels; c += 4) {
        __m128 r0 = Finite4(_mm_loadu_ps(bufs[c] + done)), r1 = Finite4(_mm_loadu_ps(bufs[c + 1] + done)),
               r2 = Finite4(_mm_loadu_ps(bufs[c + 2] + done)), r3 = Finite4(_mm_loadu_ps(bufs[c + 3] + done));
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(row + c, r0);
        _mm_storeu_ps(row + channels + c, r1);
        _mm_storeu_ps(row + 2 * channels + c, r2);
        _mm_storeu_ps(row + 3 * channels + c, r3);
      }
    }
  } else if (channels == 2) {
    for (; done + 4 <= frames; done += 4) {
      const __m128 l = Finite4(_mm_loadu_ps(bufs[0] + done)), r = Finite4(_mm_loadu_ps(bufs[1] + done));
      // The low unpack gives L0 R0 L1 R1, the high one L2 R2 L3 R3.
      _mm_storeu_ps(out + 2 * done, _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(out + 2 * done + 4, _mm_unpackhi_ps(l, r));
    }
  }
  for (UINT32 c = 0; c < channels; ++c) {
    const float* b = bufs[c];
    float* d = out + static_cast<size_t>(done) * channels + c;
    for (UINT32 i = done; i < frames; ++i, d += channels) *d = std::isfinite(b[i]) ? b[i] : 0.0f;
  }
}

void NvCopyBank(float* const* dst, float* const* src, UINT32 channels, UINT32 frames) {
  // memcpy needs dst[c] and src[c] not to overlap.
  for (UINT32 c = 0; c < channels; ++c) std::memcpy(dst[c], src[c], sizeof(float) * frames);
}

namespace {

// The ramp's gains a piece at a time, applied channel by channel.
template <class Gain>
void ApplyRamp(float* const* bufs, UINT32 channels, UINT32 n, Gain gain) {
  constexpr UINT32 kPiece = 256;
  float g[kPiece];
  // Gains are worked out once per piece and reused for each channel, in a fixed stack array. A
  // ramp of 600 frames runs as 256, 256 and 88.
  for (UINT32 at = 0; at < n; at += kPiece) {
    const UINT32 len = n - at < kPiece ? n - at : kPiece;
    // The gain takes the position in the whole ramp, so piece borders leave no step.
    for (UINT32 i = 0; i < len; ++i) g[i] = gain(at + i, n);
    for (UINT32 c = 0; c < channels; ++c) {
      float* x = bufs[c] + at;
      for (UINT32 i = 0; i < len; ++i) x[i] *= g[i];
    }
  }
}

}  // namespace

void NvApplyRisingRamp(float* const* bufs, UINT32 channels, UINT32 n) { ApplyRamp(bufs, channels, n, NvRisingGain); }

void NvApplyFallingRamp(float* const* bufs, UINT32 channels, UINT32 n) { ApplyRamp(bufs, channels, n, NvFallingGain); }

float NvApplySteppedGain(float* const* bufs, UINT32 channels, UINT32 n, float gain, float direction) {
  // Also keeps the division below from a zero n.
  if (n == 0) return gain;
  const float step = direction / static_cast<float>(n);
  for (UINT32 i = 0; i < n; ++i) {
    // The step comes before the multiply, so the first frame already has the moved gain. From 0.5
    // with n = 4 and direction 1 the frames get 0.75, 1, 1 and 1.
    gain += step;
    gain = gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);
    for (UINT32 c = 0; c < channels; ++c) bufs[c][i] *= gain;
  }
  return gain;
}

void NvCrossFadeRising(float* const* work, float* const* incoming, UINT32 channels, UINT32 n) {
  for (UINT32 i = 0; i < n; ++i) {
    // For n = 3 the weights are 0, 0.5 and 1, so the last frame is wholly incoming; with n = 1 the
    // switch is immediate.
    const float w = NvRisingGain(i, n);
    for (UINT32 c = 0; c < channels; ++c) work[c][i] = (1.0f - w) * work[c][i] + w * incoming[c][i];
  }
}

