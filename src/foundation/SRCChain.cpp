/*
 * Converts a channel between two sample rates through up to three fixed-ratio stages, and back
 * through their mirror images. Setup finds the rate pair in a table, derives each stage's rates
 * and block sizes from its codes and prepares both directions; it has to succeed before blocks can
 * be converted. A forward run records how many frames it took, and the next reverse run of that
 * channel uses the record in Deliver to return as many, queueing the surplus. Calls on a channel
 * therefore alternate, forward then reverse.
 */
#include "foundation/SRCChain.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/dsp/Primitives.h"

namespace {

struct Plan {
  std::uint32_t outRate;
  std::uint32_t inRate;
  // A zero ends the list early. For 8000 to 48000 Hz the codes 1 and 8 double and then triple the
  // rate: 8000, 16000, 48000.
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

// Codes pair an odd number with the next even one, and the two undo each other: 1 (double) gives 2
// (halve), 8 (triple) gives 7 (a third). New ratios must keep this pairing.
std::uint8_t Inverse(std::uint8_t code) {
  if (code == 0) return 0;
  return (code & 1) ? static_cast<std::uint8_t>(code + 1) : static_cast<std::uint8_t>(code - 1);
}

}  // namespace

// Setup applies this to rates as well as to frame counts. The division comes last and rounds down:
// code 5 turns 441 into 480, and 100 into 108.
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
  // Clamps instead of wrapping, so an overflowing count cannot come out as a small, plausible one.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r > kMax ? kMax : r);
}

// Largest count a stage can make from n inputs: the integer down stages may make one more
// than the rule when a block ends inside a group.
std::uint32_t CSRCChain::PlanRule(std::uint8_t code, std::uint32_t n) {
  std::uint32_t m;
  switch (code) {
    case 2: m = 2; break;
    case 7: m = 3; break;
    case 9: m = 4; break;
    case 11: m = 6; break;
    case 13: m = 12; break;
    default: return CountRule(code, n);
  }
  // Rounds up: 481 inputs at code 2 plan 241 outputs where CountRule gives 240. The sum needs 64
  // bits because n + m - 1 can pass the 32-bit range.
  return static_cast<std::uint32_t>((std::uint64_t{n} + m - 1) / m);
}

CSRCChain::CSRCChain()
    : m_nCode{}, m_nRate{}, m_nCount{}, m_nStages(0), m_bUseIpp(0), m_nChannels(0), m_nSlack(0),
      m_bReady(false), m_pScratch{}, m_fFifo{}, m_nFifo{}, m_nPending{}, m_bPending{} {}

CSRCChain::~CSRCChain() { FreeScratch(); }

void CSRCChain::FreeScratch() {
  // Nulling each pointer lets Setup and the destructor both run this without releasing a buffer
  // twice.
  for (auto& p : m_pScratch) {
    nvdsp::Free(p);
    p = nullptr;
  }
}

std::uint8_t CSRCChain::Setup(std::uint32_t inRate, std::uint32_t outRate, std::uint32_t maxFrames,
                              std::uint32_t* outFrames, std::uint8_t channels) {
  for (auto& c : m_nCode) c = 0;
  for (auto& r : m_nRate) r = 0;
  for (auto& n : m_nCount) n = 0;
  m_nStages = 0;
  m_nSlack = 0;
  m_bReady = false;
  FreeScratch();
  for (int c = 0; c < CSRC::kMaxChannels; ++c) {
    m_nFifo[c] = 0;
    m_nPending[c] = 0;
    m_bPending[c] = false;
  }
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
  // A listed target without a row leaves here with its counts still zero. An unlisted one goes on
  // with no stages but records maxFrames, so Process then reports a block of exactly that size as
  // passed through unchanged.
  if (plan == nullptr && IsListedTarget(outRate)) return 0;

  m_nRate[0] = inRate;
  m_nCount[0] = maxFrames;
  std::uint8_t s = 0;
  if (plan != nullptr) {
    while (s < kMaxStages && plan->codes[s] != 0) {
      const std::uint8_t code = plan->codes[s];
      m_nCode[s] = code;
      m_nRate[s + 1] = CountRule(code, m_nRate[s]);
      m_nCount[s + 1] = PlanRule(code, m_nCount[s]);
      // The slack only widens what the stages and scratch buffers are prepared for; m_nCount and
      // the count written to outFrames leave it out.
      if (code == 5 || code == 6) m_nSlack = 2;
      ++s;
    }
    // The last forward stage is undone first: forward codes 1, 8 give reverse codes 7, 2.
    for (std::uint8_t j = 0; j < s; ++j) m_nCode[kMaxStages + j] = Inverse(m_nCode[s - 1 - j]);
  }
  m_nStages = s;
  if (outFrames != nullptr) *outFrames = m_nCount[s];

  bool ready = true;
  const auto grow = [this](std::uint32_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() - m_nSlack ? n : n + m_nSlack;
  };
  // Reverse stages take what the stage before them can make, which for the up stages is up
  // to L - 1 more than the forward counts.
  std::uint64_t largest = 0;
  std::uint32_t rin = grow(m_nCount[s]);
  for (int k = 0; k < s; ++k) {
    ready &= m_Stage[k].Init(m_nRate[k], m_nRate[k + 1], grow(m_nCount[k]), grow(m_nCount[k + 1]),
                             m_nChannels);
    // Sized from what the previous reverse stage can make, not from m_nCount: 481 frames at code 7
    // plan 161, and tripling those gives 483, two more than went in.
    const std::uint32_t rout = grow(PlanRule(m_nCode[kMaxStages + k], rin));
    ready &= m_Stage[kMaxStages + k].Init(m_nRate[s - k], m_nRate[s - k - 1], rin, rout, m_nChannels);
    largest = std::max<std::uint64_t>({largest, rin, rout});
    rin = rout;
  }
  // Stages between the first and the last run through two scratch buffers per channel, so
  // the caller's buffer holds only the block and the result; the last reverse stage writes
  // to scratch too: whole frames go back to the caller's buffer, what a stage made beyond
  // them waits in a small queue.
  for (int k = 0; k <= s; ++k) largest = std::max<std::uint64_t>(largest, m_nCount[k]);
  largest += m_nSlack + kFifo + 8;
  // Both halves are allocated together, so twice this length must fit a signed 32-bit count. A
  // larger need becomes 0, which leaves the pointers null and the chain not ready.
  m_nScratch = static_cast<std::uint32_t>(largest < 0x3FFFFFFF ? largest : 0);
  for (int c = 0; c < m_nChannels && s > 0; ++c) {
    m_pScratch[c] = m_nScratch > 0 ? nvdsp::AllocFloats(static_cast<std::int32_t>(2 * m_nScratch)) : nullptr;
    ready &= m_pScratch[c] != nullptr;
  }
  // The stage count is returned even when preparation failed; Process then refuses blocks because
  // this flag is false.
  m_bReady = ready;
  return s;
}

void CSRCChain::Process(float* buf, std::uint8_t channel, std::uint32_t frames,
                        std::uint8_t direction, std::uint32_t* outFrames) {
  constexpr std::uint32_t kAll = std::numeric_limits<std::uint32_t>::max();
  const int s = m_nStages;
  if (direction == 0) {
    if (s == 0) {
      if (outFrames != nullptr) *outFrames = frames == m_nCount[0] ? frames : 0;
      return;
    }
    std::uint32_t n = 0;
    const bool accepted = m_bReady && buf != nullptr && channel < m_nChannels && frames <= m_nCount[0];
    if (accepted) {
      n = frames;
      const float* from = buf;
      for (int k = 0; k < s && n > 0; ++k) {
        // Stage k writes scratch half k & 1, so a stage never reads the half it writes. The last
        // one writes to buf, which makes a single-stage chain run in place.
        float* to = k == s - 1 ? buf : Scratch(channel, k);
        n = m_Stage[k].ProcessTo(from, to, channel, n, kAll, m_nRate[k], m_nRate[k + 1], m_bUseIpp);
        from = to;
      }
    }
    if (channel < m_nChannels) {
      // The reverse run hands back as many frames as this run took (none when refused).
      m_nPending[channel] = accepted ? frames : 0;
      m_bPending[channel] = true;
    }
    if (outFrames != nullptr) *outFrames = n;
  } else if (direction == 1) {
    if (s == 0) {
      if (frames == m_nCount[0] && outFrames != nullptr) *outFrames = frames;
      return;
    }
    std::uint32_t n = 0;
    if (m_bReady && buf != nullptr && channel < m_nChannels && frames <= m_Stage[kMaxStages].PreparedInFrames()) {
      n = frames;
      const float* from = buf;
      // Set before the loop because zero frames skip it. Deliver still runs then, so queued
      // samples can go out and the pending record is used up.
      float* scratch = Scratch(channel, 0);
      for (int j = 0; j < s && n > 0; ++j) {
        scratch = Scratch(channel, j);
        n = m_Stage[kMaxStages + j].ProcessTo(from, scratch, channel, n, kAll, m_nRate[s - j],
                                              m_nRate[s - j - 1], m_bUseIpp);
        from = scratch;
      }
      n = Deliver(buf, channel, scratch, n);
    }
    if (outFrames != nullptr) *outFrames = n;
  }
}

void CSRCChain::Process8(float* const* bufs, std::uint32_t frames, std::uint8_t direction, std::uint32_t* outFrames) {
  constexpr std::uint32_t kAll = std::numeric_limits<std::uint32_t>::max();
  constexpr int kLanes = CSRC::kMaxChannels;
  // The eight-channel route needs one stage and all eight channels accepted together; otherwise
  // each channel goes through Process, which checks and refuses on its own.
  bool lanes = m_nStages == 1 && m_nChannels == kLanes && m_bReady && frames > 0 && (direction == 0 || direction == 1);
  for (int c = 0; c < kLanes && lanes; ++c) lanes = bufs[c] != nullptr;
  if (lanes) lanes = direction == 0 ? frames <= m_nCount[0] : frames <= m_Stage[kMaxStages].PreparedInFrames();
  if (!lanes) {
    for (int c = 0; c < kLanes; ++c)
      Process(bufs[c], static_cast<std::uint8_t>(c), frames, direction, c == 0 ? outFrames : nullptr);
    return;
  }
  std::uint32_t made[kLanes];
  if (direction == 0) {
    m_Stage[0].ProcessTo8(bufs, bufs, frames, kAll, m_nRate[0], m_nRate[1], m_bUseIpp, made);
    for (int c = 0; c < kLanes; ++c) {
      m_nPending[c] = frames;
      m_bPending[c] = true;
    }
    if (outFrames != nullptr) *outFrames = made[0];
    return;
  }
  float* scratch[kLanes];
  for (int c = 0; c < kLanes; ++c) scratch[c] = Scratch(static_cast<std::uint8_t>(c), 0);
  m_Stage[kMaxStages].ProcessTo8(bufs, scratch, frames, kAll, m_nRate[1], m_nRate[0], m_bUseIpp, made);
  for (int c = 0; c < kLanes; ++c) {
    const std::uint32_t n = Deliver(bufs[c], static_cast<std::uint8_t>(c), scratch[c], made[c]);
    if (c == 0 && outFrames != nullptr) *outFrames = n;
  }
}

// Hands the frames of the forward run back: the queued samples, then the new ones, as many as
// the forward run took (all of them when no forward run is pending); the rest is queued.
std::uint32_t CSRCChain::Deliver(float* buf, std::uint8_t ch, const float* made, std::uint32_t count) {
  const std::uint32_t queued = m_nFifo[ch];
  const std::uint32_t avail = queued + count;
  // For 48000 to 16000 Hz in blocks of 481, the reverse stage makes 483, 480 and 480 samples. Each
  // call returns 481, and the queue holds 2, then 1, then 0.
  std::uint32_t want = m_bPending[ch] ? m_nPending[ch] : avail;
  m_nPending[ch] = 0;
  m_bPending[ch] = false;
  if (want > avail) want = avail;
  float* fifo = m_fFifo[ch];
  // The queue alone covers the request, for instance when a refused forward run asks for 0 frames.
  // The new samples go behind what is left, up to the room in the queue.
  if (want <= queued) {
    std::memcpy(buf, fifo, want * sizeof(float));
    std::memmove(fifo, fifo + want, (queued - want) * sizeof(float));
    std::uint32_t left = queued - want;
    const std::uint32_t take = count < kFifo - left ? count : kFifo - left;
    std::memcpy(fifo + left, made, take * sizeof(float));
    m_nFifo[ch] = left + take;
    return want;
  }
  const std::uint32_t fresh = want - queued;
  // Queued samples are older and go first. This overwrites the front of buf before made is read,
  // so made must not lie in buf.
  std::memcpy(buf, fifo, queued * sizeof(float));
  std::memcpy(buf + queued, made, fresh * sizeof(float));
  const std::uint32_t surplus = count - fresh;
  // At most kFifo samples wait; a surplus beyond that is dropped.
  const std::uint32_t keep = surplus < kFifo ? surplus : kFifo;
  std::memcpy(fifo, made + fresh, keep * sizeof(float));
  m_nFifo[ch] = keep;
  return want;
}
