/*
 * Keeps two stored filter selections, one for headphones and one for loudspeakers, and turns the
 * one picked by m_nCtcEnable into calls on a single CHeadphoneFIRApp. A successful SetFormat sets
 * m_bRunnable, which Process and ProcessSeparateTo need for rendering; without it they go through
 * ConvertChannelCount, and Process does nothing until a channel count is stored. ProcessSeparate
 * asks only whether the virtualiser is valid. Each use of m_pApp is preceded by a null test, so
 * settings and the downmix still work without one.
 */
#include "spatial/HeadSetDipoleWrap.h"

#include <new>

#include "foundation/ChannelCount.h"

namespace {

constexpr float kDownmixDivisor = 2.0f;
constexpr std::uint32_t kCtcDegrees[5] = {5, 10, 15, 20, 30};

}  // namespace

// Angles in degrees are first folded to an index 0..3, and each step of that index moves five
// filters up from the base of the set. Set 1 at 35 degrees gives a = (35 - 25) / 5 = 2 and 25 + 5
// * 2 = 35; set 2 at index 3 gives 27 + 15 = 42.
int DipoleFilterIndex(std::uint32_t angleSet, std::uint32_t angle) {
  static constexpr int kBase[3] = {24, 25, 27};
  if (angleSet > 2) return -1;
  // 31 maps to itself in all three sets. It has to be caught here because the range check below
  // would reject it.
  if (angle == 31) return 31;
  std::uint32_t a = angle;
  if (angle >= 25 && angle <= 40 && angle % 5 == 0) a = (angle - 25) / 5;
  if (a > 3) return -1;
  return kBase[angleSet] + 5 * static_cast<int>(a);
}

CHeadSetDipoleWrap::CHeadSetDipoleWrap() : m_pApp(new (std::nothrow) CHeadphoneFIRApp()) {}

CHeadSetDipoleWrap::~CHeadSetDipoleWrap() = default;

void CHeadSetDipoleWrap::Reselect() {
  if (!m_pApp) return;
  if (m_nCtcEnable) {
    m_pApp->SetRoomAngle(m_nSpeakerRoom, DipoleFilterIndex(m_nSpeakerAngleSet, m_nSpeakerAngle));
  } else {
    m_pApp->SetRoomAngle(m_nHeadphoneRoom, DipoleFilterIndex(m_nHeadphoneAngleSet, m_nHeadphoneAngle));
  }
}

void CHeadSetDipoleWrap::ApplyCtcAngle() {
  // While cancellation is off the stage receives 0 and the stored angle is left alone, so
  // switching on again brings it back.
  if (m_pApp) m_pApp->SetCTCAngle(m_nCtcEnable ? static_cast<int>(m_nCtcAngle) : 0);
}

void CHeadSetDipoleWrap::SetCTCEnable(std::uint32_t on) {
  m_nCtcEnable = on;
  ApplyCtcAngle();
}

void CHeadSetDipoleWrap::SetTailEnable(std::uint32_t on) {
  if (m_pApp) m_pApp->m_nTailEnable = static_cast<std::int32_t>(on);
}

std::uint32_t CHeadSetDipoleWrap::GetTailEnable() const {
  return m_pApp ? static_cast<std::uint32_t>(m_pApp->m_nTailEnable) : 0u;
}

void CHeadSetDipoleWrap::SetHeadphoneRoom(std::uint32_t room) {
  m_nHeadphoneRoom = room;
  if (!m_nCtcEnable) Reselect();
}
void CHeadSetDipoleWrap::SetHeadphoneAngle(std::uint32_t angle) {
  m_nHeadphoneAngle = angle;
  if (!m_nCtcEnable) Reselect();
}
void CHeadSetDipoleWrap::SetHeadphoneAngleSet(std::uint32_t set) {
  m_nHeadphoneAngleSet = set;
  if (!m_nCtcEnable) Reselect();
}
void CHeadSetDipoleWrap::SetSpeakerRoom(std::uint32_t room) {
  m_nSpeakerRoom = room;
  if (m_nCtcEnable) Reselect();
}
void CHeadSetDipoleWrap::SetSpeakerAngle(std::uint32_t angle) {
  m_nSpeakerAngle = angle;
  if (m_nCtcEnable) Reselect();
}
void CHeadSetDipoleWrap::SetSpeakerAngleSet(std::uint32_t set) {
  m_nSpeakerAngleSet = set;
  if (m_nCtcEnable) Reselect();
}

void CHeadSetDipoleWrap::SetCTCAngle(std::uint32_t index) {
  // The member holds degrees, so GetCTCAngle does not return the index passed in: index 2 reads
  // back as 15.
  m_nCtcAngle = index < 5 ? kCtcDegrees[index] : index;
  ApplyCtcAngle();
}

int CHeadSetDipoleWrap::SetFormat(const WAVEFORMATEX* format) {
  // Cleared first so that an early return leaves the processing methods on the downmix.
  m_bRunnable = false;
  if (!format) return -1;
  // Stored before the virtualiser is checked because the downmix in Process needs the count even
  // when there is none.
  m_nChannels = format->nChannels;
  if (!m_pApp) return -1;
  const std::uint32_t ok = m_pApp->Reconfigure(format->nSamplesPerSec, 8, m_nChannels, 256);
  m_bRunnable = ok == 1;
  return static_cast<int>(ok);
}

int CHeadSetDipoleWrap::SetSrcMode(std::uint32_t mode) {
  if (!m_pApp) return -1;
  return static_cast<int>(m_pApp->SetSrcMode(mode));
}

void CHeadSetDipoleWrap::Process(float** ch, std::uint32_t frames) {
  if (!ch || frames == 0 || m_nChannels == 0) return;
  const auto n = static_cast<std::int32_t>(frames);
  const auto channels = static_cast<std::int32_t>(m_nChannels);
  if (m_nEnable && m_pApp && m_bRunnable) {
    m_pApp->Process(ch, 2, ch, channels, n);
  } else {
    ConvertChannelCount(ch, 2, const_cast<const float**>(ch), channels, n, kDownmixDivisor);
  }
}

void CHeadSetDipoleWrap::ProcessSeparate(float** out, std::uint32_t outputs, float** in, std::uint32_t inputs,
                                         std::uint32_t frames) {
  if (!out || !in || frames == 0) return;
  if (m_nEnable && m_pApp && m_pApp->IsValid()) {
    // This goes straight to the convolution, which accepts only 2 outputs, 2, 6 or 8 inputs and
    // 512 frames; for other shapes it writes nothing to out.
    m_pApp->ProcessFrame(out, static_cast<std::int32_t>(outputs), in, static_cast<std::int32_t>(inputs),
                         static_cast<std::int32_t>(frames));
  } else {
    ConvertChannelCount(out, static_cast<std::int32_t>(outputs), const_cast<const float**>(in),
                        static_cast<std::int32_t>(inputs), static_cast<std::int32_t>(frames), kDownmixDivisor);
  }
}

void CHeadSetDipoleWrap::ProcessSeparateTo(float** out, std::uint32_t outputs, float** in, std::uint32_t inputs,
                                           std::uint32_t frames) {
  if (!out || !in || frames == 0) return;
  if (m_nEnable && m_pApp && m_bRunnable) {
    m_pApp->Process(out, static_cast<std::int32_t>(outputs), in, static_cast<std::int32_t>(inputs),
                    static_cast<std::int32_t>(frames));
  } else {
    ConvertChannelCount(out, static_cast<std::int32_t>(outputs), const_cast<const float**>(in),
                        static_cast<std::int32_t>(inputs), static_cast<std::int32_t>(frames), kDownmixDivisor);
  }
}

void CHeadSetDipoleWrap::Reset() {
  if (m_pApp) m_pApp->InitAlgorithm();
}
