// CSrc44_48: streaming 48000 <-> 44100 Hz converter of up to 8 channels (fixed-ratio family).
//
// Polyphase kernels on the resampler stage's 147-phase (48000 -> 44100 Hz, 24 taps) and
// 160-phase (44100 -> 48000 Hz, 20 taps) tables; history 24 samples. Phase and position carry
// across blocks, so consecutive blocks join without a seam. With len 138, direction 0 takes
// blocks of up to 152 frames (128 at 48000 Hz give at most 118), direction 1 up to 128
// (118 at 44100 Hz give at most 129).
// The channels run side by side in SSE2 lanes (each lane sums its taps in the scalar order, so
// the result is the scalar kernel's to the bit); with more than four channels and AVX2 all eight
// lanes go in one vector (also to the bit); up to 48 kHz with at most four channels and AVX2,
// eight outputs of a channel go in one vector instead (also to the bit). The scalar kernel
// serves when the lane buffer is missing.
#pragma once

#include "foundation/SrcPolyphase.h"

// Eight consecutive outputs that start at a given phase: where each reads its newest frame
// (relative to the first output's), how far the next group starts and at which phase, and
// where the first phase stands in the phase sequence of the rows table (below).
struct Src44_48Group {
  std::uint8_t offset[8];
  std::uint8_t advance;
  std::uint8_t next;
  std::uint8_t seq;
};

// The rows table of the AVX2 kernels: the phases in the order consecutive outputs take them
// (down phase 13 i mod 147, up 147 i mod 160: each a single cycle through every phase), tap
// by tap, with the first seven repeated at the end of each tap's run. The eight outputs of a
// group starting at sequence place j read tap t at rows[t * stride + j .. j + 7]: one table
// of the phase rows' own size (some 14 KB), not one copy per place in a group.
inline constexpr std::int32_t kSrc44_48DownStride = 147 + 7;
inline constexpr std::int32_t kSrc44_48UpStride = 160 + 7;

// One direction's rows table and, for every first phase, where its group of eight outputs
// reads (down, output k + 1 has phase p + 13 mod 147 and reads one frame on, two on a wrap;
// up, phase p + 147 mod 160 and one frame on only on a wrap). Made at compile time and
// shared by every converter of either family.
template <int kPhases, int kTaps>
struct Src44_48Tables {
  static constexpr int kStride = kPhases + 7;
  float rows[kTaps * kStride];
  Src44_48Group groups[kPhases];
};
using Src44_48DownTables = Src44_48Tables<147, 24>;
using Src44_48UpTables = Src44_48Tables<160, 20>;
extern const Src44_48DownTables kSrc44_48Down;
extern const Src44_48UpTables kSrc44_48Up;

// The AVX2 kernel of the eight-lane path: as many whole groups of eight outputs as the block
// and the output length allow, all eight channels per vector (each lane summing its taps in
// the scalar order). rows: the phase-sequence table above; at is frame 0 of the interleaved
// lanes; outs[c] may be null (channel skipped). Updates pos
// and phase, returns the new output count.
std::int32_t Src44_48Groups8Avx2(bool down, const float* rows, const Src44_48Group* plan, const float* at,
                                 std::int32_t n, std::int32_t len, std::int32_t* pos, std::int32_t* phase,
                                 std::int32_t o, float* const* outs);
// The same for the 44.1 -> 48 kHz direction with eight outputs of a channel per vector:
// x[c] is channel c's frame 0 (history before it), outs[c] its output; none null.
std::int32_t Src44_48UpGroupsAvx2(const float* rows, const Src44_48Group* plan, const float* const* x, int channels,
                                  std::int32_t n, std::int32_t len, std::int32_t* pos, std::int32_t* phase,
                                  std::int32_t o, float* const* outs);
// The same for the 48 -> 44.1 kHz direction. x[c] is channel c's frame 0 with 24 frames of
// history before it; outs[c] its output; none null. Both read each tap's eight inputs from two
// loads a frame apart, blended by the group's offsets.
std::int32_t Src44_48DownGroupsAvx2(const float* rows, const Src44_48Group* plan, const float* const* x, int channels,
                                    std::int32_t n, std::int32_t len, std::int32_t* pos, std::int32_t* phase,
                                    std::int32_t o, float* const* outs);
// Frames [0, f) of eight channels side by side, lanes[f * 8 + c] = src[c][f], eight frames at a
// time; returns f (span rounded down to a multiple of 8).
std::int32_t Src44_48Interleave8Avx2(const float* const* src, std::int32_t span, float* lanes);

class CSrc44_48 : public CSrcPolyphase {
 public:
  static constexpr std::int32_t kHistory = 24;

  CSrc44_48();
  ~CSrc44_48() override;
  // The base set-up, then the lane buffer (history and input area of all 8 channels
  // interleaved). Not real-time.
  bool Init(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]) override;
  // Real-time.
  std::int32_t Process(std::int32_t n) override;
  // The scalar reference kernel, one channel after the other. Real-time.
  std::int32_t ProcessScalar(std::int32_t n);
  // Lets the tests run the SSE2 lanes on a CPU with AVX2 (on by default where AVX2 is). Not
  // real-time.
  void UseAvx2Lanes(bool on);

 private:
  std::int32_t ProcessLanes(std::int32_t n);
  // 44.1 -> 48 kHz for up to four channels with AVX2: eight outputs of a channel per
  // vector (to the bit as the scalar kernel).
  std::int32_t ProcessUpByOutputs(std::int32_t n);

  float* m_pLanes = nullptr;
  bool m_bAvx2Lanes = false;
  // The shared rows table and group plan of the direction, set at Init where AVX2 is.
  const float* m_pGroupRows = nullptr;
  const Src44_48Group* m_groups = nullptr;
};
