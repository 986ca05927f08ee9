/*
 * Chooses the internal rate for a stream, builds one bass core and one dry delay per input
 * channel, and passes level and cutoff changes on to them. The constructor and Reconfigure hand
 * the work to the base class, for which MapRate and InitAlgorithm supply the rate choice and the
 * objects. Level and cutoff are kept in members, so newly built cores start with the current
 * settings. Core 0's delay stands for all channels, and the dry delays are set from it. Two free
 * functions check block lengths and mix channels to mono.
 */
#include "spatial/VirtualBassApp.h"

#include <emmintrin.h>

#include <new>

#include "foundation/NvAssert.h"
#include "platform/dsp/Cpu.h"

namespace {

constexpr std::int32_t kFrameLen = 256;
// The longest core delay of any configuration: the dry delays are built this
// long once, so a cutoff change only shortens them.
constexpr std::int32_t kMaxCoreDelay = 290;

}  // namespace

bool nvspatial::VirtualBassBlockRelation(std::int32_t dataLen, std::int32_t onceLen) {
  // The onceLen > 0 test comes first because it also guards the remainder by onceLen. With dataLen
  // 256, blocks of 64 or 512 pass, while 480 fails: 256 % 480 is 256 and 480 % 256 is 224.
  return NV_CHECK_TEXT(onceLen > 0 && (dataLen % onceLen == 0 || onceLen % dataLen == 0),
                       "(m_nDataLen%m_nOnceDataLen==0)||(m_nOnceDataLen%m_nDataLen==0)");
}

void nvspatial::VirtualBassDownmix(const float* const* in, std::int32_t n, std::int32_t len, float* mix) {
  std::int32_t k = 0;
  const __m128 half = _mm_set1_ps(0.5f);
  const float* ch[8] = {};
  const std::int32_t m = n < 8 ? n : 8;
  for (std::int32_t c = 0; c < m; ++c) ch[c] = in[c];
  // ch holds only eight pointers, so more channels skip this block and are summed from in by the
  // loops below.
  if (n <= 8) {
    if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) k = VirtualBassDownmixAvx2(ch, m, len, mix);
    for (; k + 8 <= len; k += 8) {
      __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
      for (std::int32_t c = 0; c < m; ++c) {
        a = _mm_add_ps(a, _mm_loadu_ps(ch[c] + k));
        b = _mm_add_ps(b, _mm_loadu_ps(ch[c] + k + 4));
      }
      _mm_storeu_ps(mix + k, _mm_mul_ps(half, a));
      _mm_storeu_ps(mix + k + 4, _mm_mul_ps(half, b));
    }
  }
  for (; k + 4 <= len; k += 4) {
    __m128 sum = _mm_setzero_ps();
    for (std::int32_t c = 0; c < n; ++c) sum = _mm_add_ps(sum, _mm_loadu_ps(in[c] + k));
    _mm_storeu_ps(mix + k, _mm_mul_ps(half, sum));
  }
  for (; k < len; ++k) {
    float sum = 0.0f;
    for (std::int32_t c = 0; c < n; ++c) sum += in[c][k];
    mix[k] = 0.5f * sum;
  }
}

CVirtualBassApp::CVirtualBassApp(std::uint32_t fs, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut,
                                 float scale)
    : CVirtualBassAppBase(fs, static_cast<std::int32_t>(onceLen), static_cast<std::int32_t>(nIn),
                          static_cast<std::int32_t>(nOut), scale) {
  Build(static_cast<std::int32_t>(fs), static_cast<std::int32_t>(onceLen));
}

bool CVirtualBassApp::MapRate(std::int32_t fs, std::int32_t onceLen, bool reconfigure) {
  m_nStreamRate = fs;
  m_nOnceDataLen = onceLen;
  m_nDataLen = kFrameLen;
  m_bKeepHighBand = 0;
  switch (fs) {
    case 96000:
    case 192000:
      m_nInternalRate = 48000;
      m_bKeepHighBand = 1;
      m_nExtraDelay = (reconfigure && m_pCore[0]) ? m_pCore[0]->GetDelay() : 0;
      break;
    case 11025:
    case 22050:
      m_nInternalRate = 44100;
      break;
    case 8000:
    case 16000:
      m_nInternalRate = 32000;
      break;
    default:
      m_nInternalRate = m_nStreamRate;
      break;
  }
  return nvspatial::VirtualBassBlockRelation(m_nDataLen, m_nOnceDataLen);
}

std::int32_t CVirtualBassApp::Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut,
                                          std::int32_t onceLen) {
  return Rebuild(static_cast<std::int32_t>(fs), static_cast<std::int32_t>(nIn), static_cast<std::int32_t>(nOut),
                 onceLen);
}

void CVirtualBassApp::InitAlgorithm() {
  FreeCores();
  bool ok = true;
  for (std::int32_t c = 0; c < m_nInChannels && ok; ++c) {
    m_pCore[c] = new (std::nothrow)
        CVirtualBassCore(static_cast<std::uint32_t>(m_nInternalRate), static_cast<std::uint32_t>(m_nInChannels),
                         static_cast<std::uint32_t>(m_nOutChannels), m_fDcGuard);
    ok = m_pCore[c] && m_pCore[c]->IsValid();
    if (!ok) break;
    m_pCore[c]->SetCutoff(m_nCutoff);
    m_pCore[c]->SetIntensity(m_fLevel);
    m_pDelay[c] = new (std::nothrow) CSimpleSampleDelay(kMaxCoreDelay, m_nDataLen);
    ok = m_pDelay[c] && m_pDelay[c]->IsValid();
    // The delay depends on the cutoff, so this must follow SetCutoff; core 0 already exists, as
    // channel 0 is built first.
    if (ok) m_pDelay[c]->SetDelay(m_pCore[0]->GetDelay(), m_nDataLen);
  }
  FinishBuild(ok);
}

void CVirtualBassApp::SetLevel(float level) {
  m_fLevel = level;
  for (CVirtualBassCore* core : m_pCore)
    if (core) core->SetIntensity(level);
}

void CVirtualBassApp::SetCutoff(std::uint32_t hz) {
  // Rejecting here keeps m_nCutoff valid for the cores InitAlgorithm builds later.
  if (!CVirtualBassCore::IsSupportedCutoff(hz)) return;
  m_nCutoff = hz;
  for (CVirtualBassCore* core : m_pCore)
    if (core) core->SetCutoff(hz);
  // Read only after the cores have the new cutoff, otherwise the dry path would keep the old delay
  // and drift out of line with the bass.
  const std::int32_t delay = static_cast<std::int32_t>(GetDelay());
  for (CSimpleSampleDelay* d : m_pDelay)
    if (d) d->SetDelay(delay, m_nDataLen);
  SetExtraDelay(delay);
}

std::uint32_t CVirtualBassApp::GetDelay() const {
  return m_pCore[0] ? static_cast<std::uint32_t>(m_pCore[0]->GetDelay()) : 0u;
}
