#include "modules/VoclaEffectLib.h"

#include <emmintrin.h>

#include <cstring>

#include "modules/NVParamId.h"

namespace {

// One range of the level law: values at its start and at its end (25 steps on).
struct SLevelRange {
  INT32 roomStart, roomStep;  // mB, mB per step
  float decayStart, decayEnd;
  float wetStart, wetEnd;
};

constexpr SLevelRange kRanges[4] = {
    {-4300, 72, 0.6f, 1.6f, 0.0f, 0.05f},
    {-2500, 6, 1.6f, 1.8f, 0.05f, 0.4f},
    {-2350, 4, 1.8f, 2.4f, 0.4f, 0.5f},
    {-2250, 2, 2.4f, 2.8f, 0.5f, 0.65f},
};

}  // namespace

HRESULT CVoclaEffectLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  (void)option;
  if (!in || !out) return E_POINTER;
  const HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  if (in->nChannels < 1 || in->nChannels > 8) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  m_bReady = false;
  m_nChannels = in->nChannels;
  INT32 failed = m_Core.SetFormat(in);
  failed |= m_Core.SetEchoEnable(1);
  failed |= m_Core.SetReverbEnable(1);
  failed |= m_Core.SetEchoFeedback(0.45f);
  failed |= m_Core.SetEchoWet(0.4f);
  failed |= m_Core.SetEchoDelay(160);
  failed |= m_Core.SetEchoDamping(1);
  failed |= m_Core.SetEchoCutoff(4000);
  failed |= m_Core.SetEnvironment(static_cast<UINT32>(m_nEnvironment));
  if (failed != 0) {
    // Nothing of a half-made core runs.
    m_Core.SetEchoEnable(0);
    m_Core.SetReverbEnable(0);
    return E_FAIL;
  }
  m_bReady = true;
  return S_OK;
}

bool CVoclaEffectLib::SetLevel(UINT32 level) {
  const UINT32 v = level > 100 ? 100 : level;
  const UINT32 range = v >= 75 ? 3 : v / 25;
  const SLevelRange& r = kRanges[range];
  const INT32 d = static_cast<INT32>(v - 25 * range);
  const float t = static_cast<float>(d) / 25.0f;
  m_KtvRoom.Room = r.roomStart + r.roomStep * d;
  m_KtvRoom.DecayTime = (r.decayEnd - r.decayStart) * t + r.decayStart;
  const float wet = (r.wetEnd - r.wetStart) * t + r.wetStart;
  // Below 50 the delay follows the level; above it 10 ms per range.
  const UINT32 delay = range < 2 ? v + 110 : 160 + 10 * (range - 2) + 10 * static_cast<UINT32>(d) / 25;
  const bool room = m_Core.SetI3DL2(&m_KtvRoom) == 0;
  const bool echoWet = m_Core.SetEchoWet(wet) == 0;
  const bool echoDelay = m_Core.SetEchoDelay(delay) == 0;
  return room && echoWet && echoDelay;
}

HRESULT CVoclaEffectLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (id != NVParamId_VoclaEffect_Level || size != 1) return E_INVALIDARG;
  const BYTE level = *static_cast<const BYTE*>(value);
  if (level > 100) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  // A core that refuses part of it keeps what it accepted.
  SetLevel(level);
  return S_OK;
}

HRESULT CVoclaEffectLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  (void)timeMs;
  (void)scratch;
  if (!in || !out) return E_POINTER;
  if (frames == 0) return S_OK;
  if (frames > 0x7FFFFFFFu || !in[0] || !in[1] || !out[0] || !out[1]) return E_POINTER;
  CNVDSPLock lock(&m_cs);
  if (!m_bReady) return E_UNEXPECTED;
  float* l = out[0];
  float* r = out[1];
  const float* il = in[0];
  const float* ir = in[1];
  // The voice is formed on channel 0 only: the core copies channel 0 (after the
  // echo) onto channel 1 before the room, so nothing of channel 1 is heard.
  if (m_nChannels >= 2) {
    // A stereo microphone becomes one voice on both channels.
    const __m128 h = _mm_set1_ps(0.5f);
    UINT32 i = 0;
    for (; i + 4 <= frames; i += 4)
      _mm_storeu_ps(l + i, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(il + i), _mm_loadu_ps(ir + i)), h));
    for (; i < frames; ++i) l[i] = (il[i] + ir[i]) * 0.5f;
  } else if (l != il) {
    // A mono microphone: channel 1 is a spare channel of the chain, not a voice.
    std::memcpy(l, il, sizeof(float) * frames);
  }
  float* ch[2] = {l, r};
  // What is no signal never reaches the echo and room lines, which would hold it for seconds.
  NvBoundChannels(ch, 1, frames);
  m_Core.Process(ch, static_cast<INT32>(frames));
  NvClearNonFinite(ch, 2, frames);
  return S_OK;
}
