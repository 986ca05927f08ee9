#include "spatial/HrtfSpeakerSet.h"

#include <algorithm>
#include <new>

#include "spatial/tables/HrtfRecords.h"

namespace {
// Every loudspeaker is looked up half a degree above the horizontal plane,
// which quantises to 0: the response side follows the sign of the azimuth.
constexpr float kLookupElevation = 0.5f;
constexpr float kLayoutDistance = 30.0f;
}  // namespace

CHrtfSpeakerSet::~CHrtfSpeakerSet() = default;

bool CHrtfSpeakerSet::Init() {
  if (!m_pEngine) {
    m_pEngine.reset(new (std::nothrow) CHrtfRenderEngine());
    if (!m_pEngine) return false;
  }
  return m_pEngine->Init(8);
}

float CHrtfSpeakerSet::WrapAzimuth(float azimuth) {
  if (!(azimuth > -1.0e6f && azimuth < 1.0e6f)) return 0.0f;
  while (azimuth > 180.0f) azimuth -= 360.0f;
  while (azimuth < -180.0f) azimuth += 360.0f;
  return azimuth;
}

bool CHrtfSpeakerSet::SetDistance(float d) {
  if (!(d > 0.0f)) return false;
  m_fDistance = d;
  return true;
}

float CHrtfSpeakerSet::DistanceGain(float d) const {
  if (!(d > 0.0f)) return kMaxDistanceGain;
  return std::min(kMaxDistanceGain, m_fDistance / d);
}

void CHrtfSpeakerSet::SetSampleRate(std::uint32_t rate) {
  m_nRate = rate;
  const float gain = DistanceGain(kLayoutDistance);
  for (std::uint32_t i = 0; i < 8; ++i) {
    const float azimuth = WrapAzimuth(static_cast<float>(m_nAzimuth[i]));
    HRIR left{};
    HRIR right{};
    LookupHrir(i, static_cast<int>(rate), azimuth, kLookupElevation, &left, &right);
    // The low-frequency channel reaches the ears without a response, so its level is set here.
    const float g = i == CHrtfRenderEngine::kLfeSource ? gain * nvspatial::kHrtfLfeSourceGain : gain;
    if (m_pEngine) m_pEngine->SetSource(static_cast<int>(i), azimuth, kLookupElevation, g, &left, &right);
  }
}

void CHrtfSpeakerSet::Process(float* const* ch, float* const* /*out*/, std::uint32_t frames) {
  if (!m_pEngine || frames == 0 || !ch) return;
  float* piece[8];
  for (std::uint32_t off = 0; off < frames; off += CHrtfRenderEngine::kMaxFrames) {
    for (std::uint32_t c = 0; c < 8; ++c) piece[c] = ch[c] ? ch[c] + off : nullptr;
    m_pEngine->Process(piece, piece, std::min(CHrtfRenderEngine::kMaxFrames, frames - off));
  }
}
