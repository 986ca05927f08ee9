#include "modules/SpeakerShifterLib.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "modules/NVParamId.h"
#include "modules/SpeakerShifterKernels.h"
#include "platform/dsp/Cpu.h"

namespace {

// Speaker index → 7.1 channel.
constexpr UINT32 kChannelOf[8] = {0, 1, 4, 5, 2, 6, 7, 3};
constexpr float kRefAngles[CSpeakerShifterLib::kSpeakers] = {-45.0f, 45.0f, -135.0f, 135.0f, 0.0f, -90.0f, 90.0f};
constexpr float kMaxGain = 2.37f;
constexpr float kOutputGain = 2.8f;
constexpr float kFloor = 1e-12f;

// x taken into 0..360.
double Wrap360(double x) {
  double r = std::fmod(x, 360.0);
  if (r < 0.0) r += 360.0;
  return r;
}

float NonZero(float g) { return g == 0.0f ? kFloor : g; }

#pragma pack(push, 1)
struct SpeakerRecord {
  UINT32 speaker;
  float azimuth;
  float gain;
};
#pragma pack(pop)
static_assert(sizeof(SpeakerRecord) == 12);

}  // namespace

CSpeakerShifterLib::CSpeakerShifterLib() : m_bAvx2(nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {
  for (UINT32 s = 0; s < kSpeakers; ++s) {
    m_fRefAngle[s] = kRefAngles[s];
    m_fAzimuth[s] = kRefAngles[s];
    m_nPairA[s] = m_nPairB[s] = m_nPairANew[s] = m_nPairBNew[s] = static_cast<INT32>(s);
    m_fGainA[s] = m_fGainANew[s] = 1.0f;
    m_fGainB[s] = m_fGainBNew[s] = kFloor;
  }
  std::memset(m_pMix, 0, sizeof(m_pMix));
}

HRESULT CSpeakerShifterLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  if (in->nChannels != 8) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  m_nFs = in->nSamplesPerSec;
  m_bReady = true;
  return S_OK;
}

HRESULT CSpeakerShifterLib::SetParameter(BYTE id, BYTE size, const void* value) {
  CNVDSPLock lock(&m_cs);
  // Every call, refused or not, asks for a cross-fade at the next chunk.
  m_bChanged = true;
  if (!value) return E_POINTER;
  if (id != NVParamId_SpeakerShifter_Position || size != sizeof(SpeakerRecord)) return E_INVALIDARG;
  SpeakerRecord rec;
  std::memcpy(&rec, value, sizeof(rec));
  if (rec.speaker > 7) return E_INVALIDARG;
  // A non-finite azimuth or gain has no direction or level to take.
  if (!std::isfinite(rec.azimuth) || !std::isfinite(rec.gain)) return E_INVALIDARG;

  // At most 2.37 either way: a negative gain turns the speaker's polarity, and a
  // larger one would only overload the mix.
  const float g = rec.gain > kMaxGain ? kMaxGain : (rec.gain < -kMaxGain ? -kMaxGain : rec.gain);
  m_fLfeGainOld = m_fLfeGain;
  if (rec.speaker == 7) {
    m_fLfeGain = g;
    return S_OK;
  }
  const UINT32 s = rec.speaker;
  // remainder() brings any finite angle into -180..180 in one step.
  const double a = std::remainder(static_cast<double>(rec.azimuth), 360.0);
  m_fAzimuth[s] = static_cast<float>(a);

  INT32 pa = 0, pb = 0;
  double bestA = 1e9, bestB = 1e9;
  for (UINT32 r = 0; r < kSpeakers; ++r) {
    const double below = Wrap360(a - m_fRefAngle[r]);
    const double above = Wrap360(m_fRefAngle[r] - a);
    if (below < bestA) { bestA = below; pa = static_cast<INT32>(r); }
    if (above < bestB) { bestB = above; pb = static_cast<INT32>(r); }
  }
  const double dA = Wrap360(a - m_fRefAngle[pa]);
  const double span = Wrap360(dA + m_fRefAngle[pb] - a);
  double gA = 1.0, gB = kFloor;
  if (span > 1.1920929e-7) {
    gB = std::sqrt(dA / span);
    gA = std::sqrt(1.0 - dA / span);
  }
  m_nPairANew[s] = pa;
  m_nPairBNew[s] = pb;
  m_fGainANew[s] = NonZero(static_cast<float>(gA * g));
  m_fGainBNew[s] = NonZero(static_cast<float>(gB * g));
  return S_OK;
}

void CSpeakerShifterLib::MixChunk(float** in, float** out, UINT32 pos, UINT32 n) {
  CNVDSPLock lock(&m_cs);
  const float* lfeIn = in[kChannelOf[7]] + pos;
  float* lfeOut = out[kChannelOf[7]] + pos;
  // The chunk's inputs are read where they lie; every output is written after the
  // mix, so in place is safe. The low-frequency channel is the only reader of its input.
  if (!m_bChanged) {
    // Position by position: its sum takes the speakers that feed it in the order of
    // the speaker loop (speaker s, pair A then pair B), from 0, in registers; then the
    // offset of the first sample and the output gain.
    for (UINT32 r = 0; r < kSpeakers; ++r) {
      const float* src[2 * kSpeakers];
      float gain[2 * kSpeakers];
      int terms = 0;
      for (UINT32 s = 0; s < kSpeakers; ++s) {
        const float* w = in[kChannelOf[s]] + pos;
        if (m_nPairA[s] == static_cast<INT32>(r)) { src[terms] = w; gain[terms++] = m_fGainA[s]; }
        if (m_nPairB[s] == static_cast<INT32>(r)) { src[terms] = w; gain[terms++] = m_fGainB[s]; }
      }
      float* m = m_pMix[r];
      float first = 0.0f;
      for (int t = 0; t < terms; ++t) first += src[t][0] * gain[t];
      m[0] = (first + kFloor) * kOutputGain;
      if (m_bAvx2) {
        nvmod::SpeakerMixAvx2(src, gain, terms, kOutputGain, m, 1, n);
        continue;
      }
      UINT32 i = 1;
      const __m128 og = _mm_set1_ps(kOutputGain);
      __m128 g4[2 * kSpeakers];
      for (int t = 0; t < terms; ++t) g4[t] = _mm_set1_ps(gain[t]);
      for (; i + 8 <= n; i += 8) {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
        for (int t = 0; t < terms; ++t) {
          a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(src[t] + i), g4[t]));
          a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(src[t] + i + 4), g4[t]));
        }
        _mm_storeu_ps(m + i, _mm_mul_ps(a0, og));
        _mm_storeu_ps(m + i + 4, _mm_mul_ps(a1, og));
      }
      for (; i + 4 <= n; i += 4) {
        __m128 acc = _mm_setzero_ps();
        for (int t = 0; t < terms; ++t) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(src[t] + i), g4[t]));
        _mm_storeu_ps(m + i, _mm_mul_ps(acc, og));
      }
      for (; i < n; ++i) {
        float acc = 0.0f;
        for (int t = 0; t < terms; ++t) acc += src[t][i] * gain[t];
        m[i] = acc * kOutputGain;
      }
    }
    const float g = m_fLfeGain;
    lfeOut[0] = (lfeIn[0] * g + kFloor) * kOutputGain;
    UINT32 i = 1;
    const __m128 g4 = _mm_set1_ps(g), og = _mm_set1_ps(kOutputGain);
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(lfeOut + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(lfeIn + i), g4), og));
    for (; i < n; ++i) lfeOut[i] = lfeIn[i] * g * kOutputGain;
    for (UINT32 r = 0; r < kSpeakers; ++r) std::memcpy(out[kChannelOf[r]] + pos, m_pMix[r], n * sizeof(float));
    return;
  } else {
    for (UINT32 s = 0; s < kSpeakers; ++s) std::memset(m_pMix[s], 0, n * sizeof(float));
    const float inv = 1.0f / static_cast<float>(n);
    for (UINT32 s = 0; s < kSpeakers; ++s) {
      float* ma = m_pMix[m_nPairA[s]];
      float* mb = m_pMix[m_nPairB[s]];
      float* na = m_pMix[m_nPairANew[s]];
      float* nb = m_pMix[m_nPairBNew[s]];
      const float ga = m_fGainA[s], gb = m_fGainB[s], gna = m_fGainANew[s], gnb = m_fGainBNew[s];
      const float* w = in[kChannelOf[s]] + pos;
      for (UINT32 i = 0; i < n; ++i) {
        const float up = static_cast<float>(i) * inv;
        const float down = 1.0f - up;
        ma[i] += w[i] * ga * down;
        mb[i] += w[i] * gb * down;
        na[i] += w[i] * gna * up;
        nb[i] += w[i] * gnb * up;
      }
    }
    for (UINT32 i = 0; i < n; ++i) {
      const float up = static_cast<float>(i) * inv;
      float v = lfeIn[i] * ((1.0f - up) * m_fLfeGainOld + up * m_fLfeGain);
      if (i == 0) v += kFloor;
      lfeOut[i] = v * kOutputGain;
    }
    for (UINT32 s = 0; s < kSpeakers; ++s) {
      m_nPairA[s] = m_nPairANew[s];
      m_nPairB[s] = m_nPairBNew[s];
      m_fGainA[s] = m_fGainANew[s];
      m_fGainB[s] = m_fGainBNew[s];
    }
    m_bChanged = false;
  }
  for (UINT32 s = 0; s < kSpeakers; ++s) {
    const float* m = m_pMix[s];
    float* o = out[kChannelOf[s]] + pos;
    o[0] = (m[0] + kFloor) * kOutputGain;
    for (UINT32 i = 1; i < n; ++i) o[i] = m[i] * kOutputGain;
  }
}

HRESULT CSpeakerShifterLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) {
  if (!m_bReady) return E_UNEXPECTED;
  if (!in || !out) return E_POINTER;
  if (frames == 0) return S_OK;
  for (UINT32 c = 0; c < 8; ++c)
    if (!in[c] || !out[c]) return E_POINTER;
  NvBoundChannels(in, 8, frames);
  bool fade = m_clock.Tick(frames, m_nFs, timeMs) && scratch;
  if (fade) {
    for (UINT32 c = 0; c < 8; ++c) {
      if (!scratch[c]) { fade = false; break; }
    }
  }
  if (fade) {
    for (UINT32 c = 0; c < 8; ++c) std::memcpy(scratch[c], in[c], frames * sizeof(float));
  }
  // Each chunk is mixed, offset by 1e-12 in its first sample and scaled by the
  // output gain in one pass.
  for (UINT32 pos = 0; pos < frames; pos += kChunk) MixChunk(in, out, pos, frames - pos < kChunk ? frames - pos : kChunk);
  if (fade) {
    for (UINT32 c = 0; c < 8; ++c) nvmod::FadeInFromDry(out[c], scratch[c], frames);
  }
  return S_OK;
}
