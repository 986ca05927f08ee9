/*
 * Converts blocks of float samples from one rate to another by a fixed set of ratios, keeping
 * separate streaming state for each channel. Init must come first: it classifies the rate pair,
 * sizes the work buffers, clears the histories and builds the filter for that ratio. ProcessTo
 * classifies the rates of the call again and passes the block to the polyphase, FIR, 160:147 or
 * plain ring-buffer routine. ProcessTo8 tries all eight channels in one pass and otherwise runs
 * them singly. History, phase and carry survive between calls, so a channel's blocks have to
 * arrive in stream order.
 */
#include "foundation/SRC.h"

#include <cstdio>
#include <cstring>

#include "foundation/Src44_48.h"
#include "foundation/tables/SRCTables.h"
#include "platform/dsp/Cpu.h"
#include "platform/dsp/Primitives.h"

namespace {

constexpr float kOffset = 1e-12f;  // keeps silent blocks away from exact zero
constexpr std::int32_t kNoOutputCap = 1 << 30;  // the 44.1/48 kHz kernels write every output

// The output rate is the input rate times L / M. The gain equals L in every entry, because raising
// the rate by L spreads the same energy over L times as many samples.
struct RatioInfo {
  const float* table;
  int taps;
  std::uint32_t L, M;
  float gain;     // folded into the filter taps
  bool up;        // work buffer sized from the output count
};

// Table, factors and gain of each filter ratio; 160:147 kernels have their own tables.
bool InfoOf(int kind, RatioInfo* info) {
  using namespace nvsrc;
  // The labels are CSRC::Kind values written as numbers, so the enum and this switch must be
  // renumbered together. A false result means the kind has no tap table here, which callers take
  // as the 160:147 case or as no conversion.
  switch (kind) {
    case 1: *info = {kHalfBand, kHalfBandTaps, 2, 1, 2.0f, true}; return true;       // up 2
    case 2: *info = {kHalfBand, kHalfBandTaps, 1, 2, 1.0f, false}; return true;      // down 2
    case 3: *info = {kThirdBand, kThirdBandTaps, 3, 1, 3.0f, true}; return true;     // up 3
    case 4: *info = {kThirdBand, kThirdBandTaps, 1, 3, 1.0f, false}; return true;    // down 3
    case 5: *info = {kQuarterBand, kQuarterBandTaps, 1, 4, 1.0f, false}; return true;  // down 4
    case 6: *info = {kQuarterBand, kQuarterBandTaps, 4, 1, 4.0f, true}; return true;   // up 4
    case 7: *info = {kSixthBand, kSixthBandTaps, 6, 1, 6.0f, true}; return true;     // up 6
    case 8: *info = {kSixthBand, kSixthBandTaps, 1, 6, 1.0f, false}; return true;    // down 6
    case 9: *info = {kTwelfthBand, kTwelfthBandTaps, 12, 1, 12.0f, true}; return true;  // up 12
    case 10: *info = {kTwelfthBand, kTwelfthBandTaps, 1, 12, 1.0f, false}; return true;  // down 12
    // 3:2 and 2:3 filter with the third-band table times the up factor (unity pass band),
    // followed by one zero tap.
    case 11: *info = {kThirdBand, kThirdBandTaps + 1, 3, 2, 3.0f, true}; return true;   // up 3:2
    case 12: *info = {kThirdBand, kThirdBandTaps + 1, 2, 3, 2.0f, false}; return true;  // down 2:3
    default: return false;
  }
}

std::uint32_t Max32(std::uint32_t a, std::uint32_t b) { return a > b ? a : b; }

}  // namespace

// Nothing is allocated here. With a channel count of 0, ProcessTo returns 0 until Init has run.
CSRC::CSRC()
    : m_pWork{}, m_nWorkLen(0), m_nPhase{}, m_nCarry{}, m_nInFrames(0), m_nOutFrames(0),
      m_nChannels(0), m_eKind(kNone), m_nL(0), m_nM(0), m_fRing{}, m_nRingPos{},
      m_pFirState{}, m_pFirMem(nullptr), m_fTaps{}, m_nTaps(0), m_Bank{}, m_fPoly{}, m_nHist(0),
      m_nStride(0), m_pKernels(&nvsrc::ActiveKernels()), m_bAvx2Groups(nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {}

// Switching on has no effect on a CPU without AVX2. The check belongs here because the 160:147
// routines call the AVX2 code on this flag alone.
void CSRC::UseAvx2Groups(bool on) { m_bAvx2Groups = on && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2); }

CSRC::~CSRC() {
  std::lock_guard<std::mutex> guard(m_Lock);
  for (auto& w : m_pWork) {
    nvdsp::Free(w);
    w = nullptr;
  }
  nvdsp::Free(m_pLanes);
  m_pLanes = nullptr;
  for (auto& p : m_nPhase) p = 0;
  ReleaseFilters();
}

// Works in 64 bits so that products such as in * 48000 cannot overflow. The remainder tests reject
// pairs that match only through integer division: 11025 to 5512 is not down by 2. With ownPath the
// two ratios of 4 are refused.
CSRC::Kind CSRC::KindOf(std::uint32_t inRate, std::uint32_t outRate, bool ownPath) {
  const std::uint64_t in = inRate, out = outRate;
  if (in == 0 || out == 0 || in == out) return kNone;
  if (out == in * 2) return kUp2;
  if (out == in / 2 && in % 2 == 0) return kDown2;
  if (out == in * 3) return kUp3;
  if (out == in / 3 && in % 3 == 0) return kDown3;
  if (out == in / 4 && in % 4 == 0) return ownPath ? kNone : kDown4;
  if (out == in * 4) return ownPath ? kNone : kUp4;
  if (out == in * 6) return kUp6;
  if (out == in / 6 && in % 6 == 0) return kDown6;
  if (out == in * 12) return kUp12;
  if (out == in / 12 && in % 12 == 0) return kDown12;
  if (out * 2 == in * 3) return kUp3_2;
  if (out * 3 == in * 2) return kDown2_3;
  // Only the quotient matters, not the absolute rates: 22050 to 24000 also gives 22050 * 48000 /
  // 44100 = 24000 and uses the same kernel as 44100 to 48000.
  if (out == in * 48000 / 44100) return k44To48;
  if (out == in * 44100 / 48000) return k48To44;
  return kNone;
}

// The caller holds m_Lock, which is not recursive, so this must not take it. The states lie inside
// m_pFirMem and therefore go before the block that contains them.
void CSRC::ReleaseFilters() {
  for (auto& s : m_pFirState) {
    nvdsp::FirFree(s);  // built in m_pFirMem: releases nothing of its own
    s = nullptr;
  }
  nvdsp::Free(m_pFirMem);
  m_pFirMem = nullptr;
}

// Resets the ring buffers, phases and carries. The history at the front of each m_pWork buffer is
// not touched here; Init zeroes it separately.
void CSRC::ClearHistories() {
  for (int c = 0; c < kMaxChannels; ++c) {
    std::memset(m_fRing[c], 0, sizeof(m_fRing[c]));
    m_nRingPos[c] = 0;
    m_nPhase[c] = 0;
    m_nCarry[c] = 0;
  }
}

// Builds the filter for m_eKind, so the kind and the channel count must be set beforehand and the
// lock held. The outcome is either a polyphase bank for integer ratios or one FIR state per
// channel for 3:2 and 2:3. False means the filter memory could not be set up.
bool CSRC::PrepareFilters() {
  ReleaseFilters();
  RatioInfo info;
  if (!InfoOf(m_eKind, &info)) {
    m_nTaps = 0;
    return true;  // the 160:147 kernels need no filter state
  }
  m_nTaps = info.taps;
  for (int k = 0; k < info.taps; ++k) {
    // the 3:2 and 2:3 tables end in one zero tap beyond the third-band table
    const float t = (info.taps == nvsrc::kThirdBandTaps + 1 && k == nvsrc::kThirdBandTaps)
                        ? 0.0f : info.table[k];
    // The polyphase and FIR routines do not scale their output, so the gain has to be in these
    // taps. RunOwn reads the unscaled table and multiplies by L itself.
    m_fTaps[k] = t * info.gain;
  }
  m_nL = info.L;
  m_nM = info.M;
  if (info.L == 1 || info.M == 1) {
    // Polyphase branches: up by L, branch q holds taps q, q + L, ...; down by M, branch r
    // holds taps r, r + M, ... (applied to the input phase that lags by r).
    const int F = static_cast<int>(info.L == 1 ? info.M : info.L);
    m_Bank.count = F;
    for (int b = 0; b < F; ++b) {
      int len = 0;
      // With F = 3, branch 1 collects taps 1, 4, 7 and so on. Branch lengths can differ by one
      // when the tap count is not a multiple of F, hence the separate lens entry.
      for (int k = b; k < info.taps; k += F) m_fPoly[b][len++] = m_fTaps[k];
      m_Bank.lens[b] = len;
      // The bank points into this object's own m_fPoly, so a bytewise copy of the object would
      // still refer to the original's coefficients.
      m_Bank.coefs[b] = m_fPoly[b];
    }
    return true;
  }
  // Only 3:2 and 2:3 get here. A count of 0 marks that there are no branches and keeps the
  // eight-channel path, which needs exactly two, from being chosen.
  m_Bank.count = 0;
  const std::int32_t size = nvdsp::FirMrStateSize(info.taps, static_cast<std::int32_t>(info.L),
                                                  static_cast<std::int32_t>(info.M));
  // Without channels there is nothing to allocate, and the result just tells whether the state
  // size was valid.
  if (size <= 0 || m_nChannels == 0) return size > 0;
  // One block serves all channels; channel c owns the size bytes starting at size * c.
  m_pFirMem = nvdsp::AllocBytes(size * m_nChannels);
  if (m_pFirMem == nullptr) return false;
  for (int c = 0; c < m_nChannels; ++c) {
    void* slice = static_cast<char*>(m_pFirMem) + static_cast<std::size_t>(size) * c;
    m_pFirState[c] = nvdsp::FirMrInit(slice, m_fTaps, info.taps, static_cast<std::int32_t>(info.L),
                                      0, static_cast<std::int32_t>(info.M), 0, nullptr);
  }
  return true;
}

// Prepares the object for one rate pair and for blocks of at most inFrames samples; ProcessTo
// refuses longer ones. An unsupported pair returns false before buffers, histories or filters
// change. If a single work buffer cannot be allocated the result is also false, yet the remaining
// channels are usable.
bool CSRC::Init(std::uint32_t inRate, std::uint32_t outRate, std::uint32_t inFrames,
                std::uint32_t outFrames, std::uint8_t channels) {
  if (channels > kMaxChannels) channels = kMaxChannels;
  m_nInFrames = inFrames;
  m_nOutFrames = outFrames;
  m_nChannels = channels;
  std::lock_guard<std::mutex> guard(m_Lock);

  const Kind kind = KindOf(inRate, outRate, false);
  if (kind == kNone) {
    std::fputs("SRCInternal()::CSRC::Init(.):: Encountered an unsupported sampling rate when "
               "allocating SRC buffers !!!!!!!!!!!!!!\n", stdout);
    return false;
  }

  RatioInfo info;
  std::uint64_t need;
  std::uint32_t hist = m_nHist, stride = m_nStride;  // the layout changes only when it fits
  if (InfoOf(kind, &info)) {
    // Up ratios are sized from the output count, down ratios from the input count. The polyphase
    // layout may need more, since a down stage stores a history for each of its M phases, so the
    // larger figure wins.
    need = static_cast<std::uint64_t>(info.up ? outFrames : inFrames) + info.taps;
    std::uint64_t poly = 0;
    PolyLayout(kind, inFrames, &hist, &stride, &poly);
    if (poly > need) need = poly;
  } else {
    // The 160:147 routines put 20 or 24 samples of history in front of the block, which the extra
    // 66 covers.
    need = static_cast<std::uint64_t>(Max32(inFrames, outFrames)) + 66;
  }
  // Process also requires room for inFrames + 66.
  if (need < static_cast<std::uint64_t>(inFrames) + 66) need = static_cast<std::uint64_t>(inFrames) + 66;
  // The length is later cast to a signed 32-bit count for the allocator and for Zero.
  if (need > 0x7FFFFFFFu) return false;
  // Buffers grow but do not shrink. One length describes all channels, so when it rises every
  // buffer is dropped, including those of channels this call does not use.
  if (m_nWorkLen < need) {
    m_nWorkLen = static_cast<std::uint32_t>(need);
    for (auto& w : m_pWork) {
      nvdsp::Free(w);
      w = nullptr;
    }
  }
  bool ok = true;
  for (int c = 0; c < channels; ++c) {
    if (m_pWork[c] == nullptr) m_pWork[c] = nvdsp::AllocFloats(static_cast<std::int32_t>(m_nWorkLen));
    if (m_pWork[c] == nullptr) {
      ok = false;
      continue;
    }
    // A re-prepared buffer starts clean like a new one: no history of the previous stream.
    nvdsp::Zero(m_pWork[c], static_cast<std::int32_t>(m_nWorkLen));
    m_pWork[c][0] = kOffset;
  }
  m_nHist = hist;
  m_nStride = stride;
  m_eKind = kind;
  ClearHistories();
  // Channels whose buffer could not be allocated are skipped; the others run with the new
  // ratio's filters.
  const bool filters = PrepareFilters();
  // The eight-channel lanes kernels' scratch, for the up and down by 2 stages.
  nvdsp::Free(m_pLanes);
  m_pLanes = nullptr;
  m_nLanesFloats = 0;
  if (filters && m_Bank.count == 2 && channels == kMaxChannels && m_pKernels->sumLanes != nullptr &&
      inFrames <= 0x100000u) {
    const int floats = nvsrc::LanesScratchFloats(m_Bank, static_cast<int>(inFrames));
    m_pLanes = nvdsp::AllocFloats(floats);
    // A missing scratch buffer is not reported as a failure: RunLanes8 declines without it and
    // ProcessTo8 goes channel by channel.
    if (m_pLanes != nullptr) m_nLanesFloats = floats;
  }
  return ok && filters;
}

// Restarts the stream with the ratio and sizes of the last Init, replacing the buffers and
// rebuilding the filters. A buffer that cannot be allocated stays null, and ProcessTo then returns
// 0 for that channel.
void CSRC::InitMultirate() {
  std::lock_guard<std::mutex> guard(m_Lock);
  for (int c = 0; c < m_nChannels; ++c) {
    nvdsp::Free(m_pWork[c]);
    m_pWork[c] = m_nWorkLen > 0 ? nvdsp::AllocFloats(static_cast<std::int32_t>(m_nWorkLen)) : nullptr;
    if (m_pWork[c] != nullptr) m_pWork[c][0] = kOffset;
  }
  ClearHistories();
  if (m_eKind == kNone || !PrepareFilters()) ReleaseFilters();
}

// Works in place, so buf needs room for the larger of the two counts: 480 samples going up by 2
// need space for 960.
std::uint32_t CSRC::Process(float* buf, std::uint8_t channel, std::uint32_t inFrames,
                            std::uint32_t outFrames, std::uint32_t inRate, std::uint32_t outRate,
                            std::uint8_t useIpp) {
  return ProcessTo(buf, buf, channel, inFrames, outFrames, inRate, outRate, useIpp);
}

// Returns the number of samples written to out, or 0 when the block is refused. outFrames limits
// the output of the polyphase down stages alone; on the other paths out must have room for
// whatever inFrames produces.
std::uint32_t CSRC::ProcessTo(const float* in, float* out, std::uint8_t channel,
                              std::uint32_t inFrames, std::uint32_t outFrames, std::uint32_t inRate,
                              std::uint32_t outRate, std::uint8_t useIpp) {
  if (inRate == outRate || inFrames == 0 || in == nullptr || out == nullptr ||
      channel >= kMaxChannels || channel >= m_nChannels || inFrames > m_nInFrames ||
      static_cast<std::uint64_t>(inFrames) + 66 > m_nWorkLen || m_pWork[channel] == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(m_Lock);
  // useIpp 0 selects the ring-buffer path, for which KindOf refuses the ratios of 4.
  const Kind kind = KindOf(inRate, outRate, useIpp == 0);
  if (kind == kNone) return 0;
  const bool poly = useIpp != 0 && kind != k44To48 && kind != k48To44 && kind != kUp3_2 &&
                    kind != kDown2_3;
  // The bank, history length and stride were built for Init's ratio, so another ratio would read
  // the wrong taps. RunOwn looks its table up on each call and has no such tie.
  if (poly) return kind == m_eKind ? RunPoly(in, out, channel, inFrames, outFrames) : 0;
  if ((kind == kUp3_2 || kind == kDown2_3) && kind != m_eKind) return 0;
  switch (kind) {
    case k44To48:
      return Run44To48(in, out, channel, inFrames);
    case k48To44:
      return Run48To44(in, out, channel, inFrames);
    case kUp3_2:
    case kDown2_3:
      return RunFir(in, out, channel, inFrames);
    default:
      return RunOwn(in, out, channel, inFrames, kind);
  }
}

// Computes the work buffer layout without changing the object, so Init can reject a size that is
// too large and keep the old layout. Ratios without a polyphase bank get zeros.
void CSRC::PolyLayout(int kind, std::uint32_t inFrames, std::uint32_t* hist, std::uint32_t* stride,
                      std::uint64_t* need) {
  RatioInfo info;
  *hist = *stride = 0;
  *need = 0;
  if (!InfoOf(kind, &info) || (info.L > 1 && info.M > 1)) return;
  if (info.M == 1) {
    // K is the length of the longest branch, rounded up. With 48 taps and L = 2 it is 24, so a
    // block of 480 needs 504 floats.
    const std::uint32_t K = (static_cast<std::uint32_t>(info.taps) + info.L - 1) / info.L;
    *hist = K;
    *need = static_cast<std::uint64_t>(K) + inFrames;
  } else {
    // With 48 taps and M = 2, K is 24 and the history 25. A block of 480 then gives a stride of 25
    // + 240 + 1 = 266 and a need of 532 floats for both phases.
    const std::uint32_t K = (static_cast<std::uint32_t>(info.taps) + info.M - 1) / info.M;
    *hist = K + 1;  // the lagging phases reach one sample further back
    const std::uint64_t s = *hist + (static_cast<std::uint64_t>(inFrames) + info.M - 1) / info.M + 1;
    *stride = s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
    *need = s * info.M;
  }
}

// Places the block behind m_nHist older samples and returns the address of its first sample, from
// which the kernel can reach back into the history. As the input is copied first, out may be the
// same array as in.
const float* CSRC::PolyUpTake(const float* in, int ch, std::uint32_t inFrames) {
  float* work = m_pWork[ch];
  const std::uint32_t H = m_nHist;
  std::memcpy(work + H, in, static_cast<std::size_t>(inFrames) * sizeof(float));
  work[H] += kOffset;
  return work + H;
}

// Runs after the kernel, which still needs the old history. A block shorter than the history makes
// source and target overlap, hence memmove: with a history of 24 and 10 new samples, positions 10
// to 33 move to 0 to 23.
void CSRC::PolyUpKeep(int ch, std::uint32_t inFrames) {
  float* work = m_pWork[ch];
  std::memmove(work, work + inFrames, static_cast<std::size_t>(m_nHist) * sizeof(float));
}

// Repeats the stride formula of PolyLayout for the actual block. It has to pass before
// PolyDownTake, which writes without checking bounds.
bool CSRC::PolyDownFits(std::uint32_t inFrames) const {
  // Each phase stream holds the history and one sample per group of the block.
  const std::uint32_t M = m_nM;
  return static_cast<std::uint64_t>(m_nHist) + (inFrames + std::uint64_t{M} - 1) / M + 1 <= m_nStride;
}

// Down by M: output g filters up to input g * M of the whole stream (the first sample of
// each group). The input is split into its M phases, one stream each; a group that a block
// leaves unfinished is completed by the next block, so any split of the stream gives the
// same outputs.
std::uint32_t CSRC::PolyDownTake(const float* in, int ch, std::uint32_t inFrames, std::uint32_t outFrames,
                                 const float** src) {
  float* work = m_pWork[ch];
  const std::uint32_t H = m_nHist;
  const std::uint32_t M = m_nM;
  const auto stream = [&](std::uint32_t r) { return work + static_cast<std::size_t>(r) * m_nStride; };
  std::uint32_t phase = m_nPhase[ch];
  // Remembers where the block's first sample will land, either in the group left open or at the
  // start of a new one, so the offset can be added once the copies are done.
  float* const firstAt = phase != 0 ? stream(phase) + H - 1 : stream(0) + H;
  std::uint32_t i = 0;
  for (; phase != 0 && i < inFrames; ++i) {
    // PolyDownKeep leaves the newest group at index H - 1. With M = 3, a stream that stopped after
    // 8 samples has phase 2 open, and the next sample fills that slot of stream 2.
    stream(phase)[H - 1] = in[i];
    if (++phase == M) phase = 0;
  }
  std::uint32_t rest = inFrames - i;
  // An output depends on the first sample of its group and older ones, so a group that has merely
  // begun counts: 7 samples with M = 3 give 3 outputs.
  std::uint32_t J = (rest + M - 1) / M;
  if (J > outFrames) {
    J = outFrames;  // the samples after the last group asked for are left out of the stream
    // Keeps the input up to the first sample of the last group wanted. With M = 2, 8 samples and 3
    // outputs allowed, rest becomes 5, that is 2 full groups and a tail of 1.
    rest = J == 0 ? 0 : (J - 1) * M + 1;
  }
  const std::uint32_t groups = rest / M, tail = rest % M;
  if (M == 2) {
    // Down by 2: split even and odd samples four groups a step (plain copies).
    float* d0 = stream(0) + H;
    float* d1 = stream(1) + H;
    const float* x = in + i;
    nvdsp::SplitPairs(x, d0, d1, static_cast<std::int32_t>(groups));
    if (tail > 0) d0[groups] = x[2 * groups];
  } else {
    for (std::uint32_t r = 0; r < M; ++r) {
      float* d = stream(r) + H;
      const float* x = in + i + r;
      for (std::uint32_t g = 0; g < groups; ++g) d[g] = x[static_cast<std::size_t>(g) * M];
      if (r < tail) d[groups] = x[static_cast<std::size_t>(groups) * M];
    }
  }
  if (inFrames > 0) *firstAt += kOffset;
  // The tail is the phase the next block starts with. If the whole block went into the open group,
  // the loop above has already set the phase.
  if (i < inFrames) phase = tail;
  m_nPhase[ch] = phase;
  // Branch b needs the input b samples before the group start. For M = 3 and b = 1 that is phase 2
  // of the previous group, so the pointer goes to stream 2, one position earlier.
  for (std::uint32_t b = 0; b < M; ++b) src[b] = stream((M - b) % M) + H - (b > 0 ? 1 : 0);
  return J;
}

// Shifts each phase stream by the J groups just used, which puts the newest group, possibly
// unfinished, at index H - 1 where PolyDownTake continues it.
void CSRC::PolyDownKeep(int ch, std::uint32_t J) {
  float* work = m_pWork[ch];
  for (std::uint32_t r = 0; r < m_nM; ++r) {
    float* d = work + static_cast<std::size_t>(r) * m_nStride;
    std::memmove(d, d + J, static_cast<std::size_t>(m_nHist) * sizeof(float));
  }
}

// The order is fixed: take the block into the work buffer, run the kernel, then shift the history.
// Needs the bank of the current kind and the lock held by the caller.
std::uint32_t CSRC::RunPoly(const float* in, float* out, int ch, std::uint32_t inFrames,
                            std::uint32_t outFrames) {
  if (m_nM == 1) {
    const float* src = PolyUpTake(in, ch, inFrames);
    m_pKernels->up(m_Bank, src, out, static_cast<int>(inFrames));
    PolyUpKeep(ch, inFrames);
    return inFrames * m_nL;
  }
  if (!PolyDownFits(inFrames)) return 0;
  const float* src[nvsrc::kMaxBranches] = {};
  const std::uint32_t J = PolyDownTake(in, ch, inFrames, outFrames, src);
  // No new group began, so the samples only filled the open one at H - 1. Shifting the history
  // here would move that group out of place.
  if (J == 0) return 0;
  m_pKernels->sum(m_Bank, src, out, static_cast<int>(J));
  PolyDownKeep(ch, J);
  return J;
}

// made must have eight entries. The lock is not taken here because both routines below take it
// themselves.
void CSRC::ProcessTo8(const float* const* in, float* const* out, std::uint32_t inFrames, std::uint32_t outFrames,
                      std::uint32_t inRate, std::uint32_t outRate, std::uint8_t useIpp, std::uint32_t* made) {
  if (RunLanes8(in, out, inFrames, outFrames, inRate, outRate, useIpp, made)) return;
  for (int c = 0; c < kMaxChannels; ++c)
    made[c] = ProcessTo(in[c], out[c], static_cast<std::uint8_t>(c), inFrames, outFrames, inRate, outRate, useIpp);
}

// The up and down by 2 stages for all eight channels through the lanes kernels: each channel's
// history, phase and offset are kept exactly as RunPoly keeps them, only the sums run eight
// channels a vector. False, with nothing done, where they do not apply.
bool CSRC::RunLanes8(const float* const* in, float* const* out, std::uint32_t inFrames, std::uint32_t outFrames,
                     std::uint32_t inRate, std::uint32_t outRate, std::uint8_t useIpp, std::uint32_t* made) {
  // Every refusal comes before any channel's history changes, so ProcessTo8 can still process the
  // same block through ProcessTo.
  if (m_pKernels->sumLanes == nullptr || m_pKernels->upLanes == nullptr || m_pLanes == nullptr ||
      m_nChannels < kMaxChannels || m_Bank.count != 2 || useIpp == 0 || inRate == outRate || inFrames == 0 ||
      inFrames > m_nInFrames || static_cast<std::uint64_t>(inFrames) + 66 > m_nWorkLen) {
    return false;
  }
  for (int c = 0; c < kMaxChannels; ++c)
    if (in[c] == nullptr || out[c] == nullptr || m_pWork[c] == nullptr) return false;
  std::lock_guard<std::mutex> guard(m_Lock);
  const Kind kind = KindOf(inRate, outRate, false);
  if (kind != m_eKind || (kind != kUp2 && kind != kDown2)) return false;
  if (m_nM == 1) {
    if (nvsrc::LanesScratchFloats(m_Bank, static_cast<int>(inFrames)) > m_nLanesFloats) return false;
    const float* src[kMaxChannels];
    // All eight inputs are copied before the kernel writes anything, so the output arrays may be
    // the input arrays.
    for (int c = 0; c < kMaxChannels; ++c) src[c] = PolyUpTake(in[c], c, inFrames);
    m_pKernels->upLanes(m_Bank, src, m_pLanes, out, static_cast<int>(inFrames));
    for (int c = 0; c < kMaxChannels; ++c) {
      PolyUpKeep(c, inFrames);
      made[c] = inFrames * m_nL;
    }
    return true;
  }
  if (!PolyDownFits(inFrames)) return false;
  const float* src[kMaxChannels][nvsrc::kMaxBranches] = {};
  std::uint32_t J[kMaxChannels];
  bool same = true;
  for (int c = 0; c < kMaxChannels; ++c) {
    // From here on the phases have advanced, so the function has to finish the block itself;
    // returning false would feed the same samples in twice.
    J[c] = PolyDownTake(in[c], c, inFrames, outFrames, src[c]);
    same = same && J[c] == J[0];
  }
  // The lanes kernel takes one output count for all channels. When every J is 0, the other branch
  // has nothing to sum and each made entry becomes 0.
  if (same && J[0] > 0 && nvsrc::LanesScratchFloats(m_Bank, static_cast<int>(J[0])) <= m_nLanesFloats) {
    m_pKernels->sumLanes(m_Bank, src, m_pLanes, out, static_cast<int>(J[0]));
  } else {
    // Channels whose phases differ (blocks that skipped some) each take their own sums.
    for (int c = 0; c < kMaxChannels; ++c)
      if (J[c] > 0) m_pKernels->sum(m_Bank, src[c], out[c], static_cast<int>(J[c]));
  }
  for (int c = 0; c < kMaxChannels; ++c) {
    if (J[c] > 0) PolyDownKeep(c, J[c]);
    made[c] = J[c];
  }
  return true;
}

// Converts complete groups of M inputs into L outputs each: at 3:2, 480 samples make 240 groups
// and 720 outputs. Blocks should be multiples of M, since a remainder is neither converted nor
// stored.
std::uint32_t CSRC::RunFir(const float* in, float* out, int ch, std::uint32_t inFrames) {
  nvdsp::FirState* state = m_pFirState[ch];
  if (state == nullptr) return 0;
  const std::uint32_t L = m_nL, M = m_nM;
  const std::uint32_t iters = inFrames / M;
  if (iters == 0) return 0;
  if (L > M && in == out) {
    // In place with an output that outgrows the input: filter from a copy.
    float* work = m_pWork[ch];
    std::memcpy(work, in, static_cast<std::size_t>(iters) * M * sizeof(float));
    nvdsp::Fir(work, out, static_cast<std::int32_t>(iters), state);
  } else {
    nvdsp::Fir(in, out, static_cast<std::int32_t>(iters), state);
  }
  return iters * L;
}

// The phase counts 1/160ths of an input sample and picks the row of taps. Each output advances it
// by 147, so starting from 0 it goes to 147, then 294 - 160 = 134 with one input step, and 147
// inputs yield 160 outputs. The phase stays below 160 between blocks.
std::uint32_t CSRC::Run44To48(const float* in, float* buf, int ch, std::uint32_t inFrames) {
  constexpr int H = nvsrc::kPoly160Taps;  // 20
  float* work = m_pWork[ch];
  std::memcpy(work + H, in, static_cast<std::size_t>(inFrames) * sizeof(float));
  std::uint32_t p = m_nPhase[ch];
  std::uint32_t o = 0;
  std::uint32_t i = 0;
  if (m_bAvx2Groups) {
    // Whole groups of eight outputs, then the rest one at a time.
    const float* x = work + H;
    std::int32_t pos = 0, phase = static_cast<std::int32_t>(p);
    o = static_cast<std::uint32_t>(Src44_48UpGroupsAvx2(kSrc44_48Up.rows, kSrc44_48Up.groups, &x, 1,
                                                        static_cast<std::int32_t>(inFrames), kNoOutputCap, &pos,
                                                        &phase, 0, &buf));
    // The vector code hands back its position and phase, and the loop below continues from there
    // until the block is used up.
    i = static_cast<std::uint32_t>(pos);
    p = static_cast<std::uint32_t>(phase);
  }
  while (i < inFrames) {
    const float* x = work + H + i;
    const float* row = nvsrc::kPoly160[p];
    float acc = 0.0f;
    for (int t = 0; t < H; ++t) acc += x[-t] * row[t];
    buf[o++] = acc;
    p += 147;
    if (p >= 160) {
      p -= 160;
      ++i;
    }
  }
  m_nPhase[ch] = p;
  std::memmove(work, work + inFrames, H * sizeof(float));
  return o;
}

// An output advances by 160/147 inputs, which is one whole sample plus 13/147. The phase therefore
// adds 13 and takes one more input when it reaches 147, so 160 inputs yield 147 outputs.
std::uint32_t CSRC::Run48To44(const float* in, float* buf, int ch, std::uint32_t inFrames) {
  constexpr int H = nvsrc::kPoly147Taps;  // 24
  float* work = m_pWork[ch];
  std::memcpy(work + H, in, static_cast<std::size_t>(inFrames) * sizeof(float));
  std::uint32_t p = m_nPhase[ch];
  std::uint32_t used = m_nCarry[ch];  // the previous block's last output may have used ours
  std::uint32_t o = 0;
  if (m_bAvx2Groups && used < inFrames) {
    const float* x = work + H;
    std::int32_t pos = static_cast<std::int32_t>(used), phase = static_cast<std::int32_t>(p);
    o = static_cast<std::uint32_t>(Src44_48DownGroupsAvx2(kSrc44_48Down.rows, kSrc44_48Down.groups, &x, 1,
                                                          static_cast<std::int32_t>(inFrames), kNoOutputCap, &pos,
                                                          &phase, 0, &buf));
    used = static_cast<std::uint32_t>(pos);
    p = static_cast<std::uint32_t>(phase);
  }
  while (used < inFrames) {
    const float* x = work + H + used;
    const float* row = nvsrc::kPoly147[p];
    float acc = 0.0f;
    for (int t = 0; t < H; ++t) acc += x[-t] * row[t];
    buf[o++] = acc;
    ++used;
    p += 13;
    if (p >= 147) {
      p -= 147;
      ++used;
    }
  }
  m_nPhase[ch] = p;
  // The last step can pass the end of the block by one. If used reaches 481 in a block of 480, the
  // carry of 1 makes the next block skip its first sample.
  m_nCarry[ch] = used - inFrames;
  std::memmove(work, work + inFrames, H * sizeof(float));
  return o;
}

// Filters straight from the unscaled table with a per-channel ring as history. The input is copied
// first because in place an up ratio would overwrite samples not yet read.
std::uint32_t CSRC::RunOwn(const float* in, float* buf, int ch, std::uint32_t inFrames, int kind) {
  RatioInfo info;
  if (!InfoOf(kind, &info)) return 0;
  float* work = m_pWork[ch];
  std::memcpy(work, in, static_cast<std::size_t>(inFrames) * sizeof(float));
  float* ring = m_fRing[ch];
  std::uint32_t pos = m_nRingPos[ch];
  const float* tab = info.table;
  const int taps = info.taps;
  std::uint32_t o = 0;
  if (info.L > 1) {
    const std::uint32_t L = info.L;
    const int K = (taps + static_cast<int>(L) - 1) / static_cast<int>(L);
    for (std::uint32_t i = 0; i < inFrames; ++i) {
      // Masking replaces a modulo, which requires kRingSize to be a power of two; the ring must
      // also hold at least as many samples as the longest filter has taps.
      pos = (pos + 1) & (kRingSize - 1);
      ring[pos] = work[i];
      for (std::uint32_t q = 0; q < L; ++q) {
        float acc = 0.0f;
        for (int k = 0; k < K; ++k) {
          const int t = static_cast<int>(L) * k + static_cast<int>(q);
          // K is rounded up, so for a tap count that is not a multiple of L the later branches
          // would otherwise read past the table.
          if (t < taps) acc += ring[(pos - k) & (kRingSize - 1)] * tab[t];
        }
        buf[o++] = acc * static_cast<float>(L);
      }
    }
  } else {
    const std::uint32_t M = info.M;
    for (std::uint32_t i = 0; i < inFrames;) {
      // A group cut short by the end of the block still gives an output, and the next block begins
      // a new group: 7 samples at M = 3 give 3 outputs. Even spacing across blocks therefore needs
      // multiples of M.
      for (std::uint32_t j = 0; j < M && i < inFrames; ++j, ++i) {
        pos = (pos + 1) & (kRingSize - 1);
        ring[pos] = work[i];
      }
      float acc = 0.0f;
      for (int k = 0; k < taps; ++k) acc += ring[(pos - k) & (kRingSize - 1)] * tab[k];
      buf[o++] = acc;
    }
  }
  m_nRingPos[ch] = pos;
  return o;
}
