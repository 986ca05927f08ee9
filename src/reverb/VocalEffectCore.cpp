/*
 * Chains the echo and the room on one voice and keeps its own copy of the echo settings. The
 * setters store a value and pass it to the echo if there is one; SetFormat hands the stored values
 * over again after setting the rate. Process then runs echo, channel copy and room in that order,
 * skipping whatever is disabled or absent.
 */
#include "reverb/VocalEffectCore.h"

#include <algorithm>
#include <cstring>
#include <new>

SReverbVariant VocalEffect::ReverbVariant() {
  SReverbVariant v;
  // The pointer stays valid because the row has static storage.
  v.pExtraRows = &kKtvRoom;
  v.nExtraRows = 1;
  v.nInitialRow = 0;
  v.fWetLevel = 0.5f;
  v.bFullDelayLines = true;
  v.bStereoOutput = true;
  v.bSixChannelMean = true;
  v.bEightChannels = false;
  v.bSinglePrecisionGains = true;
  v.nMinRate = 8000;
  v.nMaxRate = 192000;
  return v;
}

CVocalEffectCore::CVocalEffectCore() {
  m_pReverb = new (std::nothrow) CReverbWrap2();
  // A wrapper without its unit is dropped, so elsewhere a null test of m_pReverb is enough.
  if (m_pReverb && !m_pReverb->HasUnit()) {
    delete m_pReverb;
    m_pReverb = nullptr;
  }
  m_pEcho = new (std::nothrow) CVocalEcho();
}

CVocalEffectCore::~CVocalEffectCore() {
  delete m_pReverb;
  delete m_pEcho;
}

INT32 CVocalEffectCore::SetFormat(const WAVEFORMATEX* format) {
  if (!format) return -1;
  if (m_pEcho) {
    m_pEcho->SetSampleRate(format->nSamplesPerSec);
    // The echo's own defaults differ (wet 1.0, feedback 0.6, 170 ms), so the stored values must be
    // handed over before it is used.
    m_pEcho->SetWet(m_fEchoWet);
    m_pEcho->SetFeedback(m_fEchoFeedback);
    // Capped before the cast: a value above 0x7FFFFFFF would turn negative and clamp to 20 ms
    // instead of 200.
    m_pEcho->SetDelayMs(static_cast<INT32>(std::min<UINT32>(m_nEchoDelayMs, 0x7FFFFFFFu)));
    m_pEcho->SetDampingEnable(m_bEchoDamping);
    m_pEcho->SetCutoff(m_nEchoCutoff);
  }
  if (m_pReverb) {
    // The classic header and, when the record has them, the two bytes after it;
    // the rest stays zero.
    WAVEFORMATEXTENSIBLE f{};
    std::memcpy(&f.Format, format, sizeof(WAVEFORMATEX));
    const std::size_t extra = std::min<std::size_t>(format->cbSize, 2);
    if (extra > 0) std::memcpy(&f.Samples, reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX), extra);
    // States only what was copied: a source cbSize of 22 becomes 2.
    f.Format.cbSize = static_cast<WORD>(extra);
    // Process hands the room two channels, equal after the echo.
    f.Format.nChannels = static_cast<WORD>(std::clamp<WORD>(f.Format.nChannels, 1, 2));
    // A rate the room refuses leaves it out of the path (no lag, no stale frames).
    m_bReverbFormat = m_pReverb->SetFormat(&f) == 0;
    // Runs at every SetFormat, so a row chosen earlier through SetEnvironment has to be chosen
    // again afterwards.
    m_pReverb->SetEnvironment(VocalEffect::kKtvRow);
  }
  // A format the room refused still answers 0; only m_bReverbFormat records it.
  return m_pEcho && m_pReverb ? 0 : -1;
}

INT32 CVocalEffectCore::SetEchoEnable(UINT32 on) {
  m_bEchoEnable = on;
  return m_pEcho ? 0 : -1;
}

INT32 CVocalEffectCore::SetReverbEnable(UINT32 on) {
  m_bReverbEnable = on;
  return m_pReverb ? 0 : -1;
}

INT32 CVocalEffectCore::SetEchoDamping(UINT32 on) {
  m_bEchoDamping = on;
  if (!m_pEcho) return -1;
  m_pEcho->SetDampingEnable(on);
  return 0;
}

INT32 CVocalEffectCore::SetEchoFeedback(float feedback) {
  m_fEchoFeedback = feedback;
  if (!m_pEcho) return 1;
  m_pEcho->SetFeedback(feedback);
  return 0;
}

INT32 CVocalEffectCore::SetEchoDelay(UINT32 ms) {
  // Kept as given: after 500, GetEchoDelay reports 500 while the echo runs at its limit of 200 ms.
  m_nEchoDelayMs = ms;
  if (!m_pEcho) return 1;
  m_pEcho->SetDelayMs(static_cast<INT32>(std::min<UINT32>(ms, 0x7FFFFFFFu)));
  return 0;
}

INT32 CVocalEffectCore::SetEchoWet(float wet) {
  // The negated test also refuses NaN. The range lies inside the echo's own 0 to 2, so an accepted
  // value is never ignored there.
  if (!(wet >= 0.0f && wet <= 1.6f)) return 2;
  m_fEchoWet = wet;
  if (!m_pEcho) return 1;
  m_pEcho->SetWet(wet);
  return 0;
}

INT32 CVocalEffectCore::SetEchoCutoff(UINT32 hz) {
  m_nEchoCutoff = hz;
  if (!m_pEcho) return 1;
  m_pEcho->SetCutoff(hz);
  return 0;
}

INT32 CVocalEffectCore::SetEnvironment(UINT32 row) {
  if (m_pReverb) m_pReverb->SetEnvironment(row);
  return 0;
}

INT32 CVocalEffectCore::SetI3DL2(const I3DL2ListenerParams* p) {
  if (!m_pReverb) return 1;
  // A null block changes nothing and still answers 0.
  if (!p) return 0;
  m_pReverb->SetRoom(p->Room);
  m_pReverb->SetRoomHF(p->RoomHF);
  m_pReverb->SetRoomRolloffFactor(p->RoomRolloffFactor);
  m_pReverb->SetDecayTime(p->DecayTime);
  m_pReverb->SetDecayHFRatio(p->DecayHFRatio);
  m_pReverb->SetReflections(p->Reflections);
  m_pReverb->SetReflectionsDelay(p->ReflectionsDelay);
  m_pReverb->SetReverb(p->Reverb);
  m_pReverb->SetReverbDelay(p->ReverbDelay);
  m_pReverb->SetDiffusion(p->Diffusion);
  m_pReverb->SetDensity(p->Density);
  m_pReverb->SetHFReference(p->HFReference);
  return 0;
}

INT32 CVocalEffectCore::Process(float** ch, INT32 n) {
  if (!ch || !ch[0] || !ch[1] || n <= 0) return 0;
  // A disabled echo is not run at all, so its ring stands still and resumes with the old contents.
  if (m_bEchoEnable && m_pEcho) m_pEcho->Process(ch[0], ch[0], n);
  // Whatever the caller had in channel 1 is replaced by the voice. The test allows both entries to
  // be the same buffer, which memcpy would not.
  if (ch[1] != ch[0]) std::memcpy(ch[1], ch[0], sizeof(float) * static_cast<std::size_t>(n));
  if (m_bReverbEnable && m_pReverb && m_bReverbFormat) m_pReverb->ProcessMultiInPlace(ch, n);
  return 0;
}
