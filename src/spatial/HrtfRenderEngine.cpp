/*
 * Renders up to eight loudspeaker channels to two ears. LookupHrir picks a stored response pair
 * for a speaker, SetSource turns it into float taps and delays, and Process filters and mixes in
 * pieces of at most 64 frames. All sample and tap buffers live in one block that Init carves up
 * and zeroes, so Init must come before SetSource. Each piece ends by moving the newest samples
 * into the histories, which joins it to the next.
 */
#include "spatial/HrtfRenderEngine.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/NvAssert.h"
#include "platform/dsp/Primitives.h"
#include "spatial/tables/HrtfRecords.h"

namespace {

// Floats per source: three streams of 40 + 64, an input of 25 + 64, two tap sets.
constexpr std::uint32_t kStreamSlot = CHrtfRenderEngine::kMaxDelay + CHrtfRenderEngine::kMaxFrames;
constexpr std::uint32_t kInputSlot = CHrtfRenderEngine::kTaps + CHrtfRenderEngine::kMaxFrames;
// Per source 3 * 104 + 89 + 50 = 451 floats. Init carves exactly this much, so a new buffer there
// needs its share added here.
constexpr std::uint32_t kFloatsPerSource = 3 * kStreamSlot + kInputSlot + 2 * CHrtfRenderEngine::kTaps;
constexpr std::uint32_t kRingFloats = 4 * 256;
static_assert(kFloatsPerSource * 4 == 1804);

constexpr float kOutputScale = 1.1875f;
constexpr float kGainBias = 1e-10f;

// dst[0 .. n) = src[0 .. n), front to back: also right where dst lies before src in
// the same buffer (the history moves). Short copies inline, four floats at a time.
inline void CopyForward(float* dst, const float* src, std::uint32_t n) {
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(dst + i, _mm_loadu_ps(src + i));
  for (; i < n; ++i) dst[i] = src[i];
}

std::int16_t ToFixed(float gain) {
  // Clamped before the cast, since converting an out-of-range float to an integer is undefined.
  // 0.7 gives 716.8 and so 716; 40 gives 40960 and is held at 32767, just under a gain of 32.
  const float v = std::clamp(gain * 1024.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::trunc(v));
}

}  // namespace

void CHrtfRenderEngine::FreeFloats::operator()(float* p) const { nvdsp::Free(p); }

CHrtfRenderEngine::~CHrtfRenderEngine() = default;

bool CHrtfRenderEngine::Init(std::uint32_t nSources) {
  // Whatever happens below, nothing of the previous set-up stays live.
  m_nSources = 0;
  for (std::uint32_t i = 0; i < kMaxSources; ++i) {
    m_pLeft[i] = m_pRight[i] = m_pDry[i] = m_pInput[i] = m_pLeftTaps[i] = m_pRightTaps[i] = nullptr;
    m_ucLeftItd[i] = m_ucRightItd[i] = 0;
  }
  if (!NV_CHECK(nSources >= 1 && nSources <= kMaxSources)) return false;
  const std::uint32_t bytes = nSources * kFloatsPerSource * 4 + kRingFloats * 4;
  if (!m_pBlock || bytes > m_nAllocatedBytes) {
    // A larger count than the block was made for needs a larger block.
    m_pBlock.reset();
    m_nAllocatedBytes = 0;
    float* p = nvdsp::AllocFloats(static_cast<std::int32_t>(bytes / 4));
    if (!p) return false;
    m_pBlock.reset(p);
    m_nAllocatedBytes = bytes;
  }
  m_ucLfeLeft = 1;
  m_ucLfeRight = 1;
  m_nSources = nSources;
  m_nLastSource = nSources - 1;
  m_nBlockBytes = bytes;
  float* base = m_pBlock.get();
  std::memset(base, 0, m_nAllocatedBytes);

  // Buffers lie grouped by kind, not by source. Stream and input pointers are set past their
  // history, so index 0 is the first new sample and negative indices reach older ones.
  float* p = base + kRingFloats;
  for (std::uint32_t i = 0; i < nSources; ++i, p += kStreamSlot) m_pLeft[i] = p + kMaxDelay;
  for (std::uint32_t i = 0; i < nSources; ++i, p += kStreamSlot) m_pRight[i] = p + kMaxDelay;
  for (std::uint32_t i = 0; i < nSources; ++i, p += kStreamSlot) m_pDry[i] = p + kMaxDelay;
  for (std::uint32_t i = 0; i < nSources; ++i, p += kInputSlot) m_pInput[i] = p + kTaps;
  for (std::uint32_t i = 0; i < nSources; ++i, p += kTaps) m_pLeftTaps[i] = p;
  for (std::uint32_t i = 0; i < nSources; ++i, p += kTaps) m_pRightTaps[i] = p;
  return true;
}

void CHrtfRenderEngine::SetSource(int index, float azimuth, float elevation, float gain, const HRIR* left,
                                  const HRIR* right) {
  if (!NV_CHECK(index >= 0 && index < static_cast<int>(kMaxSources))) return;
  const auto i = static_cast<std::uint32_t>(index);
  // Without both responses, or for a source that is not live, taps and delays stay as they are,
  // while the angles and gain below are still stored.
  if (i != kLfeSource && i < m_nSources && m_pLeftTaps[i] && left && right) {
    for (std::uint32_t k = 0; k < kTaps; ++k) {
      m_pLeftTaps[i][k] = static_cast<float>(left->taps[k]) / 32768.0f;
      m_pRightTaps[i][k] = static_cast<float>(right->taps[k]) / 32768.0f;
    }
    // The streams keep 40 samples of history: a longer delay would read before them.
    const std::uint8_t dl = static_cast<std::uint8_t>(left->delay & 0xff);
    const std::uint8_t dr = static_cast<std::uint8_t>(right->delay & 0xff);
    m_ucLeftItd[i] = NV_CHECK(dl <= kMaxDelay) ? dl : static_cast<std::uint8_t>(kMaxDelay);
    m_ucRightItd[i] = NV_CHECK(dr <= kMaxDelay) ? dr : static_cast<std::uint8_t>(kMaxDelay);
  }
  m_fAzimuth[i] = azimuth;
  m_fElevation[i] = elevation;
  // std::clamp lets a NaN through, and ToFixed would then cast it to an integer.
  m_fGain[i] = std::isfinite(gain) ? gain : 0.0f;
  UpdateGains(index);
}

void CHrtfRenderEngine::UpdateGains(int index) {
  if (index < 0 || index >= static_cast<int>(kMaxSources)) return;
  if (static_cast<std::uint32_t>(index) == kLfeSource) {
    m_sLfeGain = ToFixed(m_fGain[index]);
  } else {
    m_sFrontGain[index] = ToFixed(m_fGain[index]);
    m_sBackGain[index] = 0;
  }
}

// Init turns both flags on, so a change must come after it. The mix tests for exactly 1: any other
// value leaves the source out of that ear.
void CHrtfRenderEngine::SetLfeMix(int output, std::uint8_t flag) {
  if (output == 0) m_ucLfeLeft = flag;
  if (output == 1) m_ucLfeRight = flag;
}

void CHrtfRenderEngine::Process(float* const* in, float* const* out, std::uint32_t n) {
  if (!m_pBlock || m_nSources == 0 || !in || !out || n == 0) return;
  if (m_nMode != 2) {
    for (std::uint32_t i = 0; i < kMaxSources; ++i) UpdateGains(static_cast<int>(i));
  }
  m_nMode = 2;
  // The buffers hold 64 new samples, so 150 frames run as 64, 64 and 22 at offsets 0, 64 and 128.
  for (std::uint32_t off = 0; off < n; off += kMaxFrames) ProcessPiece(in, out, std::min(kMaxFrames, n - off), off);
}

void CHrtfRenderEngine::ProcessPiece(float* const* in, float* const* out, std::uint32_t n, std::uint32_t offset) {
  const std::uint32_t count = m_nSources;
  const int frames = static_cast<int>(n);
  const float* left[kMaxSources];
  const float* right[kMaxSources];
  float g[kMaxSources];
  int mixed = 0;
  // Filtering first: every input is read before any output is written.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i == kLfeSource || !in[i]) continue;
    float* x = m_pInput[i];
    // The copy puts the new samples right behind the history that fir2 reads, and lets out share
    // the buffers of in.
    CopyForward(x, in[i] + offset, n);
    m_pKernels->fir2(x, m_pLeftTaps[i], m_pRightTaps[i], m_pLeft[i], m_pRight[i], frames);
    // Must follow fir2, whose history it overwrites. With n = 10, x[-15..9] moves to x[-25..-1],
    // so 15 older samples survive a short block.
    CopyForward(x - kTaps, x + n - kTaps, kTaps);
    // The mix reads each stream behind its delay (into the 40-sample history).
    left[mixed] = m_pLeft[i] - m_ucLeftItd[i];
    right[mixed] = m_pRight[i] - m_ucRightItd[i];
    g[mixed] = static_cast<float>(m_sFrontGain[i]) / 1024.0f + kGainBias;
    ++mixed;
  }

  const float lfeGain = static_cast<float>(m_sLfeGain) / 1024.0f * 0.5f;
  // Read straight from the caller's buffer during the mix, which works in place because out[3] is
  // not written.
  const float* lfeIn = (count > kLfeSource && in[kLfeSource]) ? in[kLfeSource] + offset : nullptr;
  if (out[0]) m_pKernels->mix(left, g, mixed, lfeIn, lfeGain, m_ucLfeLeft == 1, kOutputScale, out[0] + offset, frames);
  if (out[1]) m_pKernels->mix(right, g, mixed, lfeIn, lfeGain, m_ucLfeRight == 1, kOutputScale, out[1] + offset, frames);
  for (std::uint32_t c = 2; c < kMaxSources; ++c) {
    if (c != kLfeSource && out[c]) std::memset(out[c] + offset, 0, n * sizeof(float));
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i == kLfeSource) continue;
    // Must follow the mix, which still reads the old history. With n = 64, samples 24..63 become
    // -40..-1.
    CopyForward(m_pLeft[i] - kMaxDelay, m_pLeft[i] - kMaxDelay + n, kMaxDelay);
    CopyForward(m_pRight[i] - kMaxDelay, m_pRight[i] - kMaxDelay + n, kMaxDelay);
  }
}

int QuantizeDirection(float azimuth, float elevation, int* azimuthOut, int* elevationOut) {
  if (!std::isfinite(azimuth)) azimuth = 0.0f;
  if (!std::isfinite(elevation)) elevation = 0.0f;
  azimuth = std::clamp(azimuth, -1.0e6f, 1.0e6f);
  elevation = std::clamp(elevation, -1.0e6f, 1.0e6f);
  const float eh = elevation >= 0.0f ? 3.0f : -3.0f;
  // The 3 carries the sign, so both sides round alike: 45 gives 48 and -45 gives -48, while 44.9
  // truncates to 47 and 47 / 6 * 6 = 42.
  const int e = static_cast<int>(std::trunc(elevation + eh)) / 6 * 6;
  int step = 3;
  const int ae = std::abs(e);
  // The step follows the quantised elevation: 32.9 becomes 30 and keeps step 3, 33 becomes 36 and
  // takes step 6.
  if (e == -90 || e == 90) step = 0;
  else if (ae > 60) step = 12;
  else if (ae > 30) step = 6;
  int a = 0;
  if (step != 0) {
    const float half = static_cast<float>(step) / 2.0f;
    a = static_cast<int>(std::trunc(azimuth + (azimuth >= 0.0f ? half : -half))) / step * step;
  }
  // -180 becomes 180, so LookupHrir counts straight behind as right.
  if (a < -177) a += 360;
  if (azimuthOut) *azimuthOut = a;
  if (elevationOut) *elevationOut = e;
  return a;
}

bool LookupHrir(std::uint32_t speaker, int rate, float azimuth, float elevation, HRIR* left, HRIR* right) {
  if (rate <= 0 || rate < 44100 || rate > 48000 || speaker >= CHrtfRenderEngine::kMaxSources) return false;
  int table;
  if (rate == 48000) table = 1;
  else if (rate == 44100) table = 0;
  else return false;
  if (!left || !right) return false;
  // Only the sign of a matters here: at elevation 0, -1.4 rounds to 0 and counts as right, -1.5
  // rounds to -3 and counts as left.
  const int a = QuantizeDirection(azimuth, elevation, nullptr, nullptr);
  // Records of one rate lie together, ordered by speaker. The direction does not enter the index;
  // it only decides which ear gets which response.
  const nvspatial::SHrtfRecord& rec = nvspatial::kHrtfRecords[table * nvspatial::kHrtfRecordsPerRate + speaker];
  HRIR far{};
  HRIR near{};
  std::memcpy(far.taps, rec.a, sizeof(far.taps));
  std::memcpy(near.taps, rec.b, sizeof(near.taps));
  far.delay = rec.delayA;
  near.delay = rec.delayB;
  if (a >= 0) {
    *left = far;
    *right = near;
  } else {
    *left = near;
    *right = far;
  }
  return true;
}
