/*
 * Keeps two virtualisers configured and renders through the one the mode selects, in place over
 * the input. Init brings both to the same defaults apart from channel count and angle set;
 * SetParameter changes settings and the wanted mode; Process notices when that mode differs from
 * the one last rendered and then runs both for a while, blending the old into the new. All three
 * hold m_cs, so a setting lands between blocks, never within one.
 */
#include "modules/AmbioSurrLib.h"

#include <cmath>
#include <cstring>

#include "modules/ModuleUtil.h"
#include "modules/NVParamId.h"
#include "platform/dsp/Primitives.h"

namespace {

constexpr float kSwitchGain = 1.85f;
constexpr UINT32 kSrcModeBridge = 2;
constexpr UINT32 kDefaultRoom = 1;
constexpr UINT32 kDefaultAngle = 3;
constexpr UINT32 kDefaultCtcAngle = 4;

}  // namespace

HRESULT CAmbioSurrLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  if (!in || !out) return E_POINTER;
  if (maxFrames == 0) return E_INVALIDARG;
  const UINT32 ch = in->nChannels;
  if ((ch != 2 && ch != 6 && ch != 8) || out->nChannels != 8) return E_INVALIDARG;
  if (in->nSamplesPerSec != out->nSamplesPerSec) return E_INVALIDARG;
  if (in->nSamplesPerSec != 44100 && in->nSamplesPerSec != 48000) return E_INVALIDARG;
  const HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, false);
  if (FAILED(hr)) return hr;

  CNVDSPLock lock(&m_cs);
  m_bReady = false;
  m_nInChannels = ch;
  m_Format[0] = NvMakeFloatFormat(ch, in->nSamplesPerSec);
  m_Format[1] = NvMakeFloatFormat(8, in->nSamplesPerSec);
  bool ok = true;
  for (int w = 0; w < 2; ++w) {
    CHeadSetDipoleWrap& wrap = m_Wrap[w];
    wrap.SetSrcMode(kSrcModeBridge);
    // SetFormat is left of && so that the second wrapper is still set up when the first has
    // failed.
    ok = wrap.SetFormat(&m_Format[w]) == 1 && ok;
    wrap.SetEnable(1);
    wrap.SetCTCEnable(0);
    wrap.SetSpeakerRoom(kDefaultRoom);
    wrap.SetHeadphoneRoom(kDefaultRoom);
    wrap.SetSpeakerAngle(kDefaultAngle);
    wrap.SetHeadphoneAngle(kDefaultAngle);
    wrap.SetCTCAngle(kDefaultCtcAngle);
    wrap.SetTailEnable(1);
  }
  m_Wrap[0].SetSpeakerAngleSet(0);
  m_Wrap[0].SetHeadphoneAngleSet(0);
  m_Wrap[1].SetSpeakerAngleSet(1);
  m_Wrap[1].SetHeadphoneAngleSet(1);
  if (!ok) return E_OUTOFMEMORY;
  m_bReady = true;
  return S_OK;
}

HRESULT CAmbioSurrLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (size != 4) return E_INVALIDARG;
  UINT32 v = 0;
  std::memcpy(&v, value, sizeof(v));
  CNVDSPLock lock(&m_cs);
  switch (id) {
    case NVParamId_AmbioSurr_CTCDisable:
      // The key disables crosstalk cancellation: 0 switches it on.
      for (CHeadSetDipoleWrap& w : m_Wrap) w.SetCTCEnable(v == 0 ? 1 : 0);
      return S_OK;
    case NVParamId_AmbioSurr_Mode:
      // A mode above 1 is ignored but still answered with S_OK. Each accepted mode, even the
      // current one, also resets the gain to 1.85, so a gain meant to last must be set after the
      // mode.
      if (v <= 1) {
        m_nMode = v;
        m_fGain = kSwitchGain;
      }
      return S_OK;
    case NVParamId_AmbioSurr_Room:
      if (v > 2) return E_INVALIDARG;
      for (CHeadSetDipoleWrap& w : m_Wrap) {
        // The room goes to the speaker side with crosstalk cancellation on and to the headphone
        // side with it off. Only a real change puts the angle back to 3; repeating the room keeps
        // the angle.
        if (w.GetCTCEnable()) {
          if (w.GetSpeakerRoom() != v) {
            w.SetSpeakerAngle(kDefaultAngle);
            w.SetSpeakerRoom(v);
          }
        } else if (w.GetHeadphoneRoom() != v) {
          w.SetHeadphoneAngle(kDefaultAngle);
          w.SetHeadphoneRoom(v);
        }
      }
      return S_OK;
    case NVParamId_AmbioSurr_SpeakerAngle:
      // Wrapper 0 answers for both, which are set alike; repeating its current angle is refused
      // with E_INVALIDARG.
      if (v > 3 || v == m_Wrap[0].GetSpeakerAngle()) return E_INVALIDARG;
      for (CHeadSetDipoleWrap& w : m_Wrap) w.SetSpeakerAngle(v);
      return S_OK;
    case NVParamId_AmbioSurr_CTCAngle:
      if (v > 4) return E_INVALIDARG;
      for (CHeadSetDipoleWrap& w : m_Wrap) w.SetCTCAngle(v);
      return S_OK;
    case NVParamId_AmbioSurr_Param9:
      return S_OK;
    case NVParamId_AmbioSurr_Gain:
      if (v >= 10) return E_INVALIDARG;
      m_fGain = static_cast<float>(nvmod::DbToGain(static_cast<double>(v)));
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HRESULT CAmbioSurrLib::Process(float** in, float** /*out*/, UINT32 frames, UINT32 /*timeMs*/, float** scratch) {
  if (!in) return E_POINTER;
  if (frames == 0) return S_OK;
  CNVDSPLock lock(&m_cs);
  if (!m_bReady) return S_OK;
  for (UINT32 c = 0; c < m_nInChannels; ++c)
    if (!in[c]) return E_POINTER;
  NvBoundChannels(in, m_nInChannels, frames);
  bool haveScratch = scratch != nullptr;
  for (UINT32 c = 0; haveScratch && c < m_nInChannels; ++c) haveScratch = scratch[c] != nullptr;

  const auto n = static_cast<std::int32_t>(frames);
  // A change during a running fade starts a new one from 0. With 480 frames the step is 1 / 4800,
  // so each such block moves the blend by 0.1 and ten complete it.
  if (m_nMode != m_nRenderedMode) {
    m_fFadePos = 0.0f;
    m_nFadeLeft = static_cast<INT32>(kFadeBlocks);
    m_fFadeStep = 1.0f / (static_cast<float>(kFadeBlocks) * static_cast<float>(frames));
    m_nRenderedMode = m_nMode;
  }
  // Without a scratch bank the other wrapper has nowhere to render: the switch is immediate.
  if (!haveScratch) m_nFadeLeft = 0;
  const bool fading = m_nFadeLeft >= 1;
  if (fading) {
    // The copy must come before Active().Process, which renders over the same buffers the other
    // wrapper needs as input.
    for (UINT32 c = 0; c < m_nInChannels; ++c) std::memcpy(scratch[c], in[c], sizeof(float) * frames);
    Active().Process(in, frames);
    m_Wrap[1 - m_nMode].Process(scratch, frames);
  } else {
    Active().Process(in, frames);
  }
  for (UINT32 c = 2; c < m_nInChannels; ++c) std::memset(in[c], 0, sizeof(float) * frames);

  if (!fading) {
    if (m_fGain != 1.0f) {
      nvdsp::MulCInPlace(m_fGain, in[0], n);
      nvdsp::MulCInPlace(m_fGain, in[1], n);
    }
    return S_OK;
  }
  float pos = m_fFadePos;
  for (int c = 0; c < 2; ++c) {
    // Both channels start from the same position, so left and right get the same ramp.
    pos = m_fFadePos;
    float* o = in[c];
    const float* old = scratch[c];
    for (UINT32 i = 0; i < frames; ++i) {
      // The clamp holds the blend at the new rendering when later blocks are longer than the
      // first.
      pos = std::fmin(pos + m_fFadeStep, 1.0f);
      o[i] = (1.0f - pos) * old[i] + pos * o[i];
    }
  }
  m_fFadePos = pos;
  --m_nFadeLeft;
  return S_OK;
}
