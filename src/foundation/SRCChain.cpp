#include "foundation/SRCChain.h"

#include <limits>

namespace {

struct Plan {
  std::uint32_t outRate;
  std::uint32_t inRate;
  std::uint8_t codes[3];
};

// Forward stage codes per (output rate, input rate); the reverse plan is the mirror.
constexpr Plan kPlans[] = {
    {48000, 8000, {1, 8, 0}},     {48000, 11025, {1, 1, 5}},  {48000, 14700, {8, 5, 0}},
    {48000, 16000, {8, 0, 0}},    {48000, 22050, {1, 5, 0}},  {48000, 24000, {1, 0, 0}},
    {48000, 44100, {5, 0, 0}},    {48000, 88200, {2, 5, 0}},  {48000, 96000, {2, 0, 0}},
    {48000, 176400, {2, 2, 5}},   {48000, 192000, {9, 0, 0}},
    {44100, 8000, {1, 8, 6}},     {44100, 11025, {1, 1, 0}},  {44100, 14700, {8, 0, 0}},
    {44100, 16000, {8, 6, 0}},    {44100, 22050, {1, 0, 0}},  {44100, 24000, {1, 6, 0}},
    {44100, 48000, {6, 0, 0}},    {44100, 88200, {2, 0, 0}},  {44100, 96000, {2, 6, 0}},
    {44100, 176400, {2, 2, 0}},   {44100, 192000, {2, 2, 6}},
    {32000, 44100, {4, 0, 0}},    {32000, 48000, {4, 0, 0}},
    {29400, 44100, {4, 0, 0}},    {29400, 48000, {4, 0, 0}},
    {16000, 8000, {1, 0, 0}},     {16000, 24000, {4, 0, 0}},  {16000, 32000, {2, 0, 0}},
    {16000, 48000, {7, 0, 0}},    {16000, 96000, {11, 0, 0}}, {16000, 192000, {13, 0, 0}},
    {14700, 22050, {4, 0, 0}},    {14700, 44100, {7, 0, 0}},  {14700, 88200, {2, 7, 0}},
    {14700, 176400, {2, 2, 7}},
};

// Output rates that plan nothing for an input rate the table does not list.
bool IsListedTarget(std::uint32_t rate) {
  return rate == 14700 || rate == 16000 || rate == 29400 || rate == 32000 || rate == 44100 ||
         rate == 48000;
}

std::uint8_t Inverse(std::uint8_t code) {
  if (code == 0) return 0;
  return (code & 1) ? static_cast<std::uint8_t>(code + 1) : static_cast<std::uint8_t>(code - 1);
}

}  // namespace

std::uint32_t CSRCChain::CountRule(std::uint8_t code, std::uint32_t n) {
  const std::uint64_t v = n;
  std::uint64_t r;
  switch (code) {
    case 1: r = 2 * v; break;
    case 2: r = v / 2; break;
    case 3: r = 3 * v / 2; break;
    case 4: r = 2 * v / 3; break;
    case 5: r = v * 48000 / 44100; break;
    case 6: r = v * 44100 / 48000; break;
    case 7: r = v / 3; break;
    case 8: r = 3 * v; break;
    case 9: r = v / 4; break;
    case 10: r = 4 * v; break;
    case 11: r = v / 6; break;
    case 12: r = 6 * v; break;
    case 13: r = v / 12; break;
    case 14: r = 12 * v; break;
    default: return 0;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r > kMax ? kMax : r);
}

CSRCChain::CSRCChain()
    : m_nCode{}, m_nRate{}, m_nCount{}, m_nStages(0), m_bUseIpp(0), m_nChannels(0), m_nSlack(0),
      m_bReady(false) {}

std::uint8_t CSRCChain::Setup(std::uint32_t inRate, std::uint32_t outRate, std::uint32_t maxFrames,
                              std::uint32_t* outFrames, std::uint8_t channels) {
  for (auto& c : m_nCode) c = 0;
  for (auto& r : m_nRate) r = 0;
  for (auto& n : m_nCount) n = 0;
  m_nStages = 0;
  m_nSlack = 0;
  m_bReady = false;
  m_nChannels = channels > CSRC::kMaxChannels ? CSRC::kMaxChannels : channels;
  if (outFrames != nullptr) *outFrames = maxFrames;
  if (inRate == outRate) return 0;
  m_bUseIpp = 1;

  const Plan* plan = nullptr;
  for (const Plan& p : kPlans) {
    if (p.outRate == outRate && p.inRate == inRate) {
      plan = &p;
      break;
    }
  }
  if (plan == nullptr && IsListedTarget(outRate)) return 0;

  m_nRate[0] = inRate;
  m_nCount[0] = maxFrames;
  std::uint8_t s = 0;
  if (plan != nullptr) {
    while (s < kMaxStages && plan->codes[s] != 0) {
      const std::uint8_t code = plan->codes[s];
      m_nCode[s] = code;
      m_nRate[s + 1] = CountRule(code, m_nRate[s]);
      m_nCount[s + 1] = CountRule(code, m_nCount[s]);
      if (code == 5 || code == 6) m_nSlack = 2;
      ++s;
    }
    for (std::uint8_t j = 0; j < s; ++j) m_nCode[kMaxStages + j] = Inverse(m_nCode[s - 1 - j]);
  }
  m_nStages = s;
  if (outFrames != nullptr) *outFrames = m_nCount[s];

  bool ready = true;
  for (int k = 0; k < s; ++k) {
    const auto grow = [this](std::uint32_t n) {
      return n > std::numeric_limits<std::uint32_t>::max() - m_nSlack ? n : n + m_nSlack;
    };
    ready &= m_Stage[k].Init(m_nRate[k], m_nRate[k + 1], grow(m_nCount[k]), grow(m_nCount[k + 1]),
                             m_nChannels);
    ready &= m_Stage[kMaxStages + k].Init(m_nRate[s - k], m_nRate[s - k - 1], grow(m_nCount[s - k]),
                                          grow(m_nCount[s - k - 1]), m_nChannels);
  }
  m_bReady = ready;
  return s;
}

void CSRCChain::Process(float* buf, std::uint8_t channel, std::uint32_t frames,
                        std::uint8_t direction, std::uint32_t* outFrames) {
  const int s = m_nStages;
  if (direction == 0) {
    if (s == 0) {
      if (outFrames != nullptr) *outFrames = frames == m_nCount[0] ? frames : 0;
      return;
    }
    std::uint32_t n = 0;
    if (m_bReady && buf != nullptr && channel < m_nChannels && frames <= m_nCount[0]) {
      const bool planned = frames == m_nCount[0];
      n = frames;
      for (int k = 0; k < s && n > 0; ++k) {
        const std::uint32_t want = planned ? m_nCount[k + 1] : CountRule(m_nCode[k], n);
        n = m_Stage[k].Process(buf, channel, n, want, m_nRate[k], m_nRate[k + 1], m_bUseIpp);
      }
    }
    if (outFrames != nullptr) *outFrames = n;
  } else if (direction == 1) {
    if (s == 0) {
      if (frames == m_nCount[0] && outFrames != nullptr) *outFrames = frames;
      return;
    }
    std::uint32_t n = 0;
    if (m_bReady && buf != nullptr && channel < m_nChannels && frames <= m_nCount[s] + m_nSlack) {
      const bool planned = frames == m_nCount[s];
      n = frames;
      for (int j = 0; j < s && n > 0; ++j) {
        const int k = s - j;
        const std::uint32_t want = planned ? m_nCount[k - 1] : CountRule(m_nCode[kMaxStages + j], n);
        n = m_Stage[kMaxStages + j].Process(buf, channel, n, want, m_nRate[k], m_nRate[k - 1],
                                            m_bUseIpp);
      }
    }
    if (outFrames != nullptr) *outFrames = n;
  }
}
