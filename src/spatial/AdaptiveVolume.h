// CAdaptiveVolumeApp: loudness levelling of the playback mode stage.
//
// Measures the loudness of a mono sum of the channels, K-weighted as loudness
// meters do (10·log10 of the mean square, no offset), in blocks of 10 ms:
// momentary (400 ms), short-term (3 s) and a gated integrated loudness over an
// adaptive window of up to 10 s that restarts after level jumps and moves on
// after quiet stretches. A fixed input-to-output loudness curve, shifted by the
// target (level x 0.2 - 37 dB), gives the gain; it moves in rate-limited ramps
// (6 dB/s, 3 dB/s back to 0 dB for continuous content, per-block limits after a
// jump). The audio runs through a delay line of 3 blocks so the gain of each
// block is decided with two later blocks measured. A four-band low-energy ratio
// tells content with pauses (speech) from continuous content, which is not
// boosted. The averages take only the blocks measured since the last reset, so
// the stream's start and the restart after a pause are not level jumps. All
// channels get one gain, within -23..+30 dB.
// Latency: 3 blocks plus one frame of 256 samples (1696 samples at 48 kHz,
// 1579 at 44.1 kHz).
//
// InitLoudness allocates; ProcessFrame and a Reconfigure with an unchanged
// format allocate nothing (real-time thread). The owner serialises every call.
#pragma once

#include <cstdint>

#include "foundation/AudioApp.h"
#include "spatial/AdaptiveVolumeKernels.h"

class CAdaptiveVolumeApp : public CAudioApp {
 public:
  static constexpr std::int32_t kFrameLen = 256;
  static constexpr float kEps = 2.220446e-16f;

  // Rates from 8000 Hz on; 1 to 8 channels.
  CAdaptiveVolumeApp(std::uint32_t fs, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut, float dcGuard);
  ~CAdaptiveVolumeApp() override;

  // Rebuilds the filters, rings and tables for the rate and resets all state. Returns 1.
  std::int32_t InitLoudness(std::uint32_t fs);
  // Restart after a pause: the framing and all state start again (gain 1.0,
  // silence in the delay line); mode and target stay. With the rate, channel
  // counts and once length unchanged the state is reset in place without
  // allocating (real-time); otherwise everything is rebuilt. Returns 1.
  std::int32_t Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut, std::uint32_t onceLen);
  // Target loudness = clamp(level, 0, 100) x 0.2 - 37 dB.
  void SetLevel(float level);
  // 0: the normal loudness curve, 1: the steeper one.
  void SetMode(std::uint32_t mode) { m_nMode = mode; }

  void ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len) override;
  // The sample and block processing: in and out may be the same arrays. Returns 1.
  std::int32_t ProcessLoudness(float** in, float** out, std::int32_t len, std::int32_t nCh);
  // The gain in dB (-23..30) that the curve asks for at the input loudness L.
  float TargetGain(float loudness) const;

  float GetTarget() const { return m_fTarget; }
  std::uint32_t GetMode() const { return m_nMode; }
  std::int32_t GetHopSize() const { return m_nHop; }
  // The momentary loudness of the newest block, the integrated loudness of the
  // analysed block, the current gain in dB, blocks measured since the reset.
  float MomentaryLoudness() const;
  float IntegratedLoudness() const;
  float GainDb() const { return m_fGainDb; }
  std::int32_t BlockCount() const { return m_nBlockCount; }

 private:
  struct Biquad {
    float b0, b1, b2, a0, a1, a2;
  };
  enum BlockRing { kE, kB, kP, kEm, kM, kMs, kMp, kS, kSs, kI, kW, kBand1, kBand2, kBand3, kBand4, kRingCount };
  static constexpr std::int32_t kFilterCount = nvloud::kFilters;

  void FreeBuffers();
  void InitBandFilters(std::uint32_t fs);
  void ResetState();
  void AdvanceBlock();
  void CompleteBlock();
  void LimitIndices();
  nvloud::BlockEnergies AnalyseBlock(std::int32_t pos);
  float* Ring(BlockRing r) { return m_pBlock + static_cast<std::ptrdiff_t>(r) * m_nCbSize; }
  const float* Ring(BlockRing r) const { return m_pBlock + static_cast<std::ptrdiff_t>(r) * m_nCbSize; }
  std::int32_t Wrap(std::int32_t i) const;
  float RingMax(BlockRing r, std::int32_t from, std::int32_t to) const;
  float RingMin(BlockRing r, std::int32_t from, std::int32_t to) const;
  float RingMean(BlockRing r, std::int32_t from, std::int32_t to) const;
  float GatedLoudness(std::int32_t from, std::int32_t to) const;
  float LowEnergyRatio(const float* ring, std::int32_t index, std::int32_t count, float fraction,
                       float* weight) const;
  float Slope(const float* ring, std::int32_t centre) const;
  // Calls f(a, b) for the stretches [a, b) of the block rings that hold the
  // blocks from .. from + count - 1 in that order.
  template <class F>
  void Walk(std::int32_t from, std::int32_t count, F&& f) const;
  // The same backwards: index, index - 1, .., index - count + 1; f(a, b) walks [a, b) down.
  template <class F>
  void WalkBack(std::int32_t index, std::int32_t count, F&& f) const;
  // Multiplies the block at m_nGainRows of every written plane by gain[0 .. hop).
  void ScaleRows(const float* gain);
  // n samples from in[c] + i into the delay line and the mono sum, and n
  // delayed samples out to out[c] + i.
  void PushPop(float** in, float** out, std::int32_t i, std::int32_t n, std::int32_t nCh);
  float RampUp(float current, float target, const float* table);
  float RampDown(float current, float target, const float* table);
  float RampByLog(float current, float target);
  void ApplyGain(float current, const float* table);
  void ApplyNormalRule(float g, float lin);
  void ApplyJumpRule(float g);

  Biquad m_Biquad[kFilterCount] = {};
  std::int32_t m_nD = 2;
  std::int32_t m_nHop = 480;
  std::int32_t m_nMomentaryLen = 40;
  std::int32_t m_nShortLen = 300;
  std::int32_t m_nBandLen = 100;
  float m_fPeakDecay = -0.12f;
  float m_fSlopePeakDecay = -0.12f;
  float* m_pRows = nullptr;  // the delay line: 8 channel planes of the ring length
  float* m_pMono = nullptr;
  float* m_pGain = nullptr;  // one block of per-sample gains
  std::int32_t m_nPlanes = 0;  // planes written since the reset (the others hold zeros)
  std::int32_t m_nRingLen = 0;
  std::int32_t m_nCbDelayN = 0;
  std::int32_t m_nCbDelayND = 0;
  std::int32_t m_nWritePos = 0;
  std::int32_t m_nReadPos = 0;
  std::int32_t m_nGainRows = 0;  // first row of the block the next ramp multiplies
  float* m_pBlock = nullptr;  // kRingCount rings of m_nCbSize
  std::int32_t m_nCbSize = 1002;
  std::int32_t m_nWindowStart = 0;
  std::int32_t m_nPrevAnalysis = 0;
  std::int32_t m_nCbN = 0;
  std::int32_t m_nPrevCurrent = 0;
  std::int32_t m_nCbND = 0;
  std::int32_t m_nWindowLimit = 1000;
  std::int32_t m_nGlbN0 = 0;
  std::int32_t m_nGlbN00 = 0;
  std::int32_t m_nLastPeakBlock = 0;
  std::int32_t m_nGlbN = 0;
  float* m_pRamp = nullptr;  // up 6, down 6, (up 6), up 3, down 3 dB/s; m_nHop each
  std::int32_t m_nBlockCount = 0;
  std::int32_t m_nNoRise = 0;
  std::int32_t m_nJump = 0;
  std::int32_t m_nQuietCount = 0;
  float m_fQuietSum = 0.0f;
  std::int32_t m_nQuietMinIndex = -1;
  float m_fQuietMin = 0.0f;
  float m_fGain = 1.0f;
  float m_fGainDb = 0.0f;
  std::int32_t m_nContinuous = 0;
  float m_fPreJump = 0.0f;
  std::int32_t m_bCrossed = 0;
  std::uint32_t m_nMode = 0;
  float m_fTarget = -23.0f;
  nvloud::AnalysisFilters m_filters{};
  bool m_bLoudnessReady = false;
};
