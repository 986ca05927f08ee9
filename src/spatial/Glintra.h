// CGlintraApp: high-frequency enhancer of the playback stream stage.
//
// On channels 0 and 1 the output is the sum of three time-aligned paths:
//   dry        the input delayed by D = 128 samples;
//   shelf      a first-order high shelf run forward and backward (zero phase,
//              gain 1 at high and 0.0625 at low frequencies, corner
//              12000 - 400 x level Hz), scaled by 10^(1.2 level / 20);
//   harmonics  |band-pass 3.6..13 kHz| (rectification makes the even harmonics)
//              through a zero-phase 12 kHz high-pass, scaled by
//              10^((2 level - 8) / 20).
// Level 0 leaves the dry path alone; channels 2 and up are only delayed by D.
// Latency: one frame of the once length (at most 1024) plus D, on every channel.
// Working rates below 32000 Hz copy the frames unchanged (no filter delay).
//
// A level change marks the gains and the shelf for recomputation at the next
// frame, where the shelf taps are replaced in place (no allocation). The owner
// serialises every call (its lock); ProcessFrame runs on the real-time thread.
#pragma once

#include <cstdint>

#include "foundation/AudioApp.h"
#include "foundation/LinearPhaseIIR.h"

class CGlintraApp : public CAudioApp {
 public:
  static constexpr std::int32_t kTail = 64;
  static constexpr std::int32_t kPathDelay = 2 * kTail;

  // onceLen is the frame length (1..1024); level 5 until SetLevel.
  CGlintraApp(std::uint32_t fs, std::int32_t onceLen, std::uint32_t nIn, std::uint32_t nOut, float dcGuard);
  ~CGlintraApp() override;

  // Level 0..10; a change takes effect at the next frame, 0 switches the
  // enhancement off.
  void SetLevel(std::int32_t level);
  // Real-time. Clears the framing, filter and delay memories; settings stay.
  void Reset();
  // The constructor's settings again for a new format, then a rebuild. Returns 1.
  std::int32_t Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut, std::uint32_t onceLen);

  void ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len) override;
  void InitAlgorithm() override;

  std::int32_t GetLevel() const { return m_nLevel; }
  float GetHarmonicGain() const { return m_fHarmonicGain; }
  float GetShelfGain() const { return m_fShelfGain; }
  float GetShelfCorner() const { return m_fShelfOmega; }
  // b0, b1, a0 = 1, a1 of one shelf pass.
  const float* GetShelfTaps() const { return m_fShelfTaps; }
  // The filter row (0..4 for 32, 44.1, 48, 96, 192 kHz) of a working rate of 32000 Hz or more.
  static std::int32_t RowOfRate(std::int32_t rate);
  static const float* BandPassTaps(std::int32_t row);
  static const float* HighPassTaps(std::int32_t row);

 private:
  void FreeChannels();
  void UpdateLevel();
  void ComputeShelfTaps(std::int32_t level);
  void ResetFilters();
  void ProcessChannel(float* out, const float* x, std::int32_t c);
  // ProcessChannel on channels 0 and 1 (outputs not the other channel's input),
  // the filters of both channels side by side: the same bits.
  void ProcessPair(float* const* out, float* const* x);
  // The part of ProcessChannel after the filters: shelf gain, delays, the mix into out.
  void Mix(float* out, const float* x, std::int32_t c);

  float m_fHarmonicGain = 0.0f;
  float* m_pWorkA[kMaxChannels] = {};
  float* m_pWorkB[kMaxChannels] = {};
  CLinearPhaseIIR* m_pBandPass[kMaxChannels] = {};
  CLinearPhaseIIR* m_pHighPass[kMaxChannels] = {};
  CLinearPhaseIIR* m_pShelf[kMaxChannels] = {};
  CSimpleSampleDelay* m_pOutDelay[kMaxChannels] = {};
  CSimpleSampleDelay* m_pDryDelay[kMaxChannels] = {};
  float m_fShelfOmega = 0.0f;
  float m_fShelfLowGain = 0.25f;
  float m_fShelfTaps[4] = {};
  float m_fShelfGain = 0.0f;
  std::int32_t m_nLevel = -1;
  std::int32_t m_bEnabled = 0;
  std::int32_t m_bDirty = 0;
  bool m_bFiltered = false;  // built for a working rate of 32000 Hz or more
};
