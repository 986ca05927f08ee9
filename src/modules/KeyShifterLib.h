// CKeyShifterLib: shifts the pitch of every channel by whole semitones (-12..12)
// without changing the duration.
//
// Works on 16-bit samples in two stages: a linear-interpolation resampler with a
// 16.16 phase changes pitch and length by r = 2^(k/12); a period-synchronous
// time stretch splices whole pitch periods (500..750 samples, found on channel 0)
// in or out to restore the length. The output queue starts with
// 2·maxFrames + 1500 samples of silence and the resampler starts on its zero
// history sample, so the output is the input delayed by 2·maxFrames + 1501
// samples. The key moves one semitone per call toward its
// target. After a pause (scratch given) the queued output is dropped, the input
// passes through for as long as the queue held, then the shifted signal fades in.
// Non-finite input samples count as 0. Blocks are processed in sub-blocks short
// enough for the resampler's 16-bit sample index.
// Threads: only the target key crosses threads (m_cs); everything else belongs
// to the real-time thread between Init calls.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"

class CKeyShifterLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 8;
  static constexpr UINT32 kWindow = 1500;  // samples the period search reads
  static constexpr UINT32 kSubBlock = 16384;

  CKeyShifterLib() = default;

  // At most 8 channels, equal formats, any rate. Keys survive; queues restart.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Id 11, 4 bytes, signed semitones clamped to -12..12. May come before Init.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread. Frames above the Init maximum are refused.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // The 16.16 resampler step of a key -12..12: round(65536·2^(k/12)).
  static UINT32 StepOfKey(INT32 key);
  // The lag in 500..750 (even) with the least mean squared difference over b[0..1499].
  static UINT32 FindPeriod(const std::int16_t* b);

 private:
  void ProcessChunk(float** in, float** out, UINT32 n, float** scratch, UINT32 offset);
  void Resample(UINT32 n);
  void Stretch();

  BYTE m_nChannels = 0;
  UINT32 m_nMaxFrames = 0;
  UINT32 m_nOutCap = 0;
  UINT32 m_nResCap = 0;
  UINT32 m_nResFill = 0;
  UINT32 m_nCopyCount = 0;
  UINT32 m_nOutPos = 0;
  UINT32 m_nPhase = 0;
  INT32 m_nKey = 0;
  INT32 m_nTargetKey = 0;  // guarded by m_cs
  UINT32 m_nStep = 65536;
  UINT32 m_nAlpha = 32768;
  UINT32 m_nFs = 48000;
  nvmod::CResumeClock m_clock;
  INT32 m_nHold = 0;
  bool m_bFadeIn = false;
  std::unique_ptr<std::int16_t[]> m_pBlock;
  std::int16_t* m_pIn[kMaxChannels] = {};   // 2 history samples, then the block
  std::int16_t* m_pRes[kMaxChannels] = {};  // resampled queue
  std::int16_t* m_pOut[kMaxChannels] = {};  // output queue
};
