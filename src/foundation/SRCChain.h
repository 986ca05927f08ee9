// CSRCChain: the staged resampler that bridges a stream rate to a working rate and back.
//
// Planned once for (input rate, output rate, largest block), it converts one channel buffer
// at a time in place: direction 0 runs up to three forward stages (input -> output rate),
// direction 1 the mirrored reverse stages (output -> input rate). Each direction keeps its
// own filter histories, so every block of a stream goes through the same chain, forward
// before and reverse after the user's processing. Only the rate pairs of the plan table are
// converted; any other pair plans no stage.
//
// Counts: a forward run reports what its stages made, which equals the count rule (rounded
// down, products in 64 bits) whenever every stage's input is a whole multiple of its down
// factor (2 for up 3:2, 3 for down 2:3, 147 for 44100 -> 48000 Hz, 160 for 48000 -> 44100
// Hz, L for down L). Otherwise the integer down stages carry the open group into the next
// block (one output more or fewer) and the 44100/48000 Hz stages their phase walk, so the
// converted stream does not depend on the block sizes. A reverse run hands back exactly the
// frames of the channel's last forward run (what its last stage made beyond them waits for
// the next block), so a forward-reverse round trip keeps every block's frame count and a
// constant delay. Setup reports the planned forward count (the rule, rounded up for the down
// stages); a 44100/48000 Hz stage may make one sample beyond it on a block that is not a
// whole multiple of its down factor. buf must hold the larger of the block and the result,
// plus one sample (that extra sample); the stages between run in the chain's own buffers.
// Blocks above the planned largest are refused (buf untouched, 0 reported).
//
// Threads: Setup and Process of one chain must not overlap (the users plan while nothing
// runs). Each stage locks itself, so channels may run on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/SRC.h"

class CSRCChain {
 public:
  static constexpr int kMaxStages = 3;

  CSRCChain();
  ~CSRCChain();
  CSRCChain(const CSRCChain&) = delete;
  CSRCChain& operator=(const CSRCChain&) = delete;

  // Plans the chain for blocks of at most maxFrames input frames and prepares every planned
  // stage for `channels` channel buffers (clamped to 8). Writes the largest output count to
  // outFrames when not null (maxFrames when no stage is planned). Returns the stage count.
  // Not real-time.
  std::uint8_t Setup(std::uint32_t inRate, std::uint32_t outRate, std::uint32_t maxFrames,
                     std::uint32_t* outFrames, std::uint8_t channels);

  // Converts `frames` samples at the front of buf in place for channel index `channel`
  // (below 8 and below the channels given to Setup; other channels are left unconverted).
  // Direction 0 forward, 1 reverse, anything else does nothing. Writes the count produced to
  // outFrames when not null. Real-time: allocates nothing.
  void Process(float* buf, std::uint8_t channel, std::uint32_t frames, std::uint8_t direction,
               std::uint32_t* outFrames);

  // Process for channels 0..7 at once (bufs[c] as channel c; outFrames gets channel 0's count):
  // a single up or down by 2 stage runs the eight channels a vector, anything else channel by
  // channel. The same samples and counts as eight Process calls. Real-time.
  void Process8(float* const* bufs, std::uint32_t frames, std::uint8_t direction, std::uint32_t* outFrames);

  // The plan (for tests and diagnostics).
  std::uint8_t StageCount() const { return m_nStages; }
  std::uint8_t Code(int i) const { return m_nCode[i]; }
  std::uint32_t Rate(int i) const { return m_nRate[i]; }
  std::uint32_t Count(int i) const { return m_nCount[i]; }

  // Count rule of a stage code applied to n (0 for code 0 or an unknown code).
  static std::uint32_t CountRule(std::uint8_t code, std::uint32_t n);
  // The largest count a stage of the code makes from n inputs (the count rule, rounded up for
  // the integer down stages).
  static std::uint32_t PlanRule(std::uint8_t code, std::uint32_t n);

 private:
  CSRC m_Stage[2 * kMaxStages];  // 0..2 forward in run order, 3..5 reverse in run order
  std::uint8_t m_nCode[2 * kMaxStages];
  std::uint32_t m_nRate[kMaxStages + 1];
  std::uint32_t m_nCount[kMaxStages + 1];
  std::uint8_t m_nStages;
  std::uint8_t m_bUseIpp;
  std::uint8_t m_nChannels;
  std::uint32_t m_nSlack;  // extra samples a 44100/48000 Hz stage may add to a planned count
  bool m_bReady;           // every planned stage was prepared

  static constexpr std::uint32_t kFifo = 64;
  void FreeScratch();
  std::uint32_t Deliver(float* buf, std::uint8_t ch, const float* made, std::uint32_t count);
  float* Scratch(int ch, int k) { return m_pScratch[ch] + (k & 1) * static_cast<std::size_t>(m_nScratch); }
  float* m_pScratch[CSRC::kMaxChannels];          // two stage outputs per channel
  std::uint32_t m_nScratch = 0;                   // floats in each
  float m_fFifo[CSRC::kMaxChannels][kFifo];        // reverse samples beyond the frames handed back
  std::uint32_t m_nFifo[CSRC::kMaxChannels];
  std::uint32_t m_nPending[CSRC::kMaxChannels];   // frames of the last forward run
  bool m_bPending[CSRC::kMaxChannels];            // a forward run awaits its reverse run
};
