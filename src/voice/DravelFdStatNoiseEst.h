// CDravelFdStatNoiseEst: stationary noise power per band by minimum statistics.
//
// Each frame's band powers x are smoothed recursively (P) with a factor that
// falls when P departs from the noise estimate (so speech onsets pass through
// quickly) and a global correction that follows the whole frame's power
// change. Twice P's minimum is tracked in eight sub-windows of
// trunc(192 / hopMs) frames (1.536 s in all with a 16 ms hop); the noise
// estimate N is the smallest sub-window minimum, never above P. A new minimum
// found inside a sub-window that lies within 20 % above N lets N rise at
// once at the sub-window's end; otherwise N rises only as older minima leave
// the span. Bands below m_nStartBand are written by the first frame only.
//
// The owner reads m_pPow (P), m_pPostSnr (P / N in [0.01, 100]) and m_pNoise
// (N) after each Update. No locks; Update and Reset allocate nothing and may
// run on the real-time thread.
#pragma once

#include <memory>

#include "platform/dsp/Cpu.h"
#include "platform/wincompat.h"

class CDravelFdStatNoiseEst {
 public:
  static constexpr INT32 kSubWinNum = 8;

  // nBands >= 1; ShfLenInMs > 8 (else m_bValid stays 0); noiseFloor: the
  // amplitude scale of the input (the power floor is noiseFloor^2 x 1e-5).
  CDravelFdStatNoiseEst(INT32 nBands, float ShfLenInMs, float noiseFloor);
  CDravelFdStatNoiseEst(const CDravelFdStatNoiseEst&) = delete;
  CDravelFdStatNoiseEst& operator=(const CDravelFdStatNoiseEst&) = delete;

  // Restarts tracking: the next Update takes its input as P and N.
  void Reset();
  // One frame of band powers bandPow[m_nBandNum] (the band loops in SSE2).
  void Update(const float* bandPow);
  // The same in plain loops: the bits Update gives, the reference it is tested against.
  void UpdatePlain(const float* bandPow);
  // The same through the kernels of an instruction set (an unavailable one runs SSE2).
  void UpdateWith(nvdsp::Isa isa, const float* bandPow);

  INT32 m_bValid = 0;
  INT32 m_bStarted = 0;
  INT32 m_nBandNum = 0;
  INT32 m_nStartBand = 3;
  float m_fShfLenInMs = 0.0f;
  float* m_pPow = nullptr;      // smoothed band power P
  float* m_pPostSnr = nullptr;  // P / max(N, floor), in [0.01, 100]
  float m_fAlphaMax = 0.98f;
  float m_fAlphaC = 0.98f;
  INT32 m_nSubWinNum = kSubWinNum;
  INT32 m_nSubWinLen = 0;
  INT32 m_nSubWinCount = 0;
  INT32 m_nSubWinIdx = 0;
  float m_fPowFloor2 = 0.0f;
  float* m_ppSubWinMin[kSubWinNum] = {};  // running minimum of 2 P per sub-window; 1e32 when empty
  float* m_pNoise = nullptr;              // noise estimate N
  INT32* m_pLocalMin = nullptr;           // this frame lowered the current sub-window minimum
  INT32* m_pMinFound = nullptr;           // a new minimum inside the current sub-window

 protected:
  // startBand: the first tracked band; longHop: refuse hops of 8 ms or less.
  CDravelFdStatNoiseEst(INT32 nBands, float ShfLenInMs, float noiseFloor, INT32 startBand, bool longHop);

 private:
  void ClearMinima();

  std::unique_ptr<float[]> m_pBlock;
  std::unique_ptr<INT32[]> m_pFlags;
};

// CDravelFdStatNoiseEst2: the estimator of the speech enhancer's noise mode:
// tracking starts at band 2 and any hop up to 192 ms is taken (its 5.33 and
// 5.80 ms hops give sub-windows of 36 and 33 frames). Its owner never resets
// it, so it runs on across a reset of the filter around it.
class CDravelFdStatNoiseEst2 : public CDravelFdStatNoiseEst {
 public:
  CDravelFdStatNoiseEst2(INT32 nBands, float ShfLenInMs, float noiseFloor)
      : CDravelFdStatNoiseEst(nBands, ShfLenInMs, noiseFloor, 2, false) {}
};
