// CBassManagerLib: keeps low frequencies away from small speakers.
//
// Each channel is split at the crossover frequency by CBassManagerFilter into a
// high and a low band. Full-range channels keep their low band (times the bass
// gain); the low band of the others goes to the low-frequency channel (at
// -10 dB), or in a four-channel layout to the full-range channels (at -4.5 dB).
// The crossover glides toward its setting by 1 Hz per call. In place, no latency
// beyond the filters' phase.
// Threads: SetParameter (notification threads) and each whole block of Process
// (real-time thread) hold m_cs.
#pragma once

#include <memory>

#include "modules/ModuleUtil.h"
#include "platform/dsp/Cpu.h"
#include "modules/NVDSP.h"

// Two-branch all-pass crossover (polyphase half-band prototype moved to the
// crossover frequency): high = (A1 - A2) / 2, low = (A1 + A2) / 2, so the two
// squared magnitudes add to one. Double precision.
class CBassManagerFilter {
 public:
  // Designs for (fc, fs) and clears the histories.
  void Design(double fc, double fs);
  // Designs for (fc, fs) and keeps the histories.
  void Redesign(double fc, double fs);
  // Splits frames samples of in into high and low (high may be in: each
  // sample is read before it is written). A history that turns non-finite is
  // cleared at the end of the block. Real-time thread.
  void Process(const float* in, float* high, float* low, UINT32 frames);
  // Process on four filters at once through the kernel of isa (to the bit the
  // same as four Process calls). Real-time thread.
  static void ProcessFour(CBassManagerFilter* const f[4], const float* const in[4], float* const high[4],
                          float* const low[4], UINT32 frames, nvdsp::Isa isa);

 private:
  void Clear();

  double m_dAlpha = 0.0;
  double m_dA0 = 0.0, m_dA1 = 0.0;
  double m_dB0 = 0.0, m_dB1 = 0.0, m_dB2 = 0.0;
  double m_dX[3] = {};   // x[n-1], x[n-2], x[n-3]
  double m_dY1[2] = {};  // first branch y[n-1], y[n-2]
  double m_dY2[3] = {};  // second branch y[n-1], y[n-2], y[n-3]
};

class CBassManagerLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 8;

  CBassManagerLib() = default;

  // 1, 2, 4, 6 or 8 channels, equal formats. Settings survive; histories restart.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 17 (crossover Hz, clamped 40..1000), 18 (speaker mask), 19 (signed dB,
  // clamped -12..12); 4 bytes each.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; in place on in. Frames above the Init maximum are refused.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

 private:
  BYTE m_nChannels = 0;
  UINT32 m_nFs = 48000;
  UINT32 m_nMaxFrames = 0;
  CBassManagerFilter m_filter[kMaxChannels];
  nvdsp::Isa m_isa = nvdsp::ActiveIsa();  // the crossover kernel, chosen once
  std::unique_ptr<float[]> m_pBlock;  // the low band of each channel, then the bass sum
  float* m_pLow[kMaxChannels] = {};
  float* m_pSum = nullptr;
  // Guarded by m_cs.
  bool m_bFullRange[7] = {};
  UINT32 m_nCrossover = 100;
  UINT32 m_nCrossoverTarget = 100;
  float m_fBassGain = 1.0f;
};
