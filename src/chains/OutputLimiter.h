// Block peak limiter: the last stage of the render endpoint and mode chains.
//
// Works in blocks of at most 128 frames. Each block's per-channel peak goes into
// a 200-entry ring; the largest of the newest 20 entries (this block's included)
// sets a target gain that brings that peak down to the ceiling, and all channels
// share the smallest target. The gain falls to a lower target within the block
// and recovers towards a higher one by 1/10240 of the distance per sample (within
// the block right after SetFormat, SetCeiling or Reset). Never amplifies beyond
// the base gain. Non-finite samples are replaced by 0, so gains, window and
// output stay finite. At most 8 channels; more are clamped to 8.
//
// Threads: SetFormat from the chain's ValidateFormat, Process on the real-time
// thread; no lock of its own.
#pragma once

#include "platform/wincompat.h"

class COutputLimiter {
 public:
  static constexpr UINT32 kMaxChannels = 8;
  static constexpr UINT32 kBlock = 128;
  static constexpr UINT32 kRing = 200;
  static constexpr UINT32 kWindow = 20;
  static constexpr float kRecoverySamples = 10240.0f;

  COutputLimiter();
  ~COutputLimiter();
  COutputLimiter(const COutputLimiter&) = delete;
  COutputLimiter& operator=(const COutputLimiter&) = delete;

  // Allocates the per-channel storage; 1 on success (also when already allocated), 0 on failure.
  UINT32 Allocate();
  // Stores the ceiling and makes the next block reach a higher target at once.
  void SetCeiling(float ceiling);
  // Sets every channel's base gain (the gain wanted when nothing needs limiting).
  void Reset(float gain);
  // ClearState, then keeps the format head; its channel count (at most 8) is C from then on.
  void SetFormat(const WAVEFORMATEX* format);
  // Only once allocated: clears the rings, window peaks and ring index; gains stay.
  void ClearState();
  // Real-time. Limits the first C buffers in place, frames samples each.
  // Does nothing with 0 frames or when Allocate has not succeeded.
  void Process(float* const* channels, UINT32 frames);

  UINT32 Channels() const { return m_nChannels; }
  float CurrentGain(UINT32 channel) const { return m_fCurGain[channel]; }

 private:
  void ProcessBlock(float* const* channels, UINT32 offset, UINT32 n);

  WAVEFORMATEX m_Format{};
  UINT32 m_nChannels = 0;
  float m_fBaseGain[kMaxChannels];
  float m_fCurGain[kMaxChannels];
  float m_fTargetGain[kMaxChannels];
  float m_fWindowPeak[kMaxChannels];
  float* m_pPeakRing[kMaxChannels] = {};
  float m_fCeiling = 1.0f;
  UINT32 m_nRingIndex = 0;
  UINT32 m_bFirstBlock[kMaxChannels];
  UINT32 m_bAllocated = 0;
  bool m_bAvx2 = false;  // the AVX2 peak pass and eight-lane ramp (chosen at construction)

 public:
  // Tests: the SSE2 peak pass and ramps even on an AVX2 machine.
  void UseSse2() { m_bAvx2 = false; }
};
