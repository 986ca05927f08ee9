// CVocalDRCLib: vocal compressor and noise gate of the capture mode stage.
//
// Compressor: soft-knee feed-forward, per sample and channel. The level
// L = 20·log10(|x| + 1e-4) maps to G (linear below the knee, T + (L - T)/R
// above it, a quadratic blend inside); the reduction d = L - (M + G) is smoothed
// per channel with one-pole attack and release coefficients, and the sample is
// scaled by 10^(-e/20) and clamped to -1..1. M is the make-up gain as set.
// All channels run at once through a vector kernel (modules/VocalDRCKernel.h)
// chosen at construction, within 0.001 dB of the per-sample formula.
// Noise gate: block-wise on the signed peak of each channel; one gain for the
// whole module moves toward its target (attack) or toward 1 (release) one step
// per sample and channel. No latency.
// Threads: SetParameter (notification threads) and Process (real-time thread)
// hold m_cs; Init runs while the stream is stopped. Debug lines (behind the
// "OutputDebugString_VocalDRCLib" switch) are written from Init and
// SetParameter only, never from Process.
#pragma once

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"
#include "modules/VocalDRCKernel.h"
#include "platform/dsp/Cpu.h"

class CVocalDRCLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 8;

  CVocalDRCLib() = default;

  // At most 8 channels, 44100 or 48000 Hz, equal formats. Sets the Init defaults
  // with both stages off; the gate gain is kept.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 83..94, each a 4-byte unsigned value within its range.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; compressor then gate on every channel.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // Stores the compressor settings, resets the envelopes and recomputes.
  void SetCompressorParam(float thresholdDb, UINT32 ratio, UINT32 kneeDb, UINT32 attackMs, UINT32 releaseMs,
                          float makeUpDb);
  // Stores the gate settings and recomputes its factors.
  void SetNoiseGateParam(float threshold, UINT32 attackMs, UINT32 releaseMs, float target);
  // The compressor loop of one channel. Real-time thread (caller holds m_cs).
  void SoftKneeDRC(const float* in, float* out, UINT32 frames, UINT32 channel);

 private:
  void UpdateParam();
  // The compressor's settings as the kernels take them.
  nvmod::DrcCurve Curve() const;
  void NoiseGateProcess(const float* in, float* out, UINT32 frames);

  // Guarded by m_cs.
  float m_fPeakLevelThreshold = -12.0f;
  UINT32 m_nCompressorRatio = 4;
  UINT32 m_nSoftKneeWidth = 5;
  UINT32 m_nCompressorAttackTime = 2;
  UINT32 m_nCompressorReleaseTime = 100;
  float m_fKneeUpper = -9.5f;
  float m_fKneeLower = -14.5f;
  float m_fKneeCoef = -0.075f;
  float m_fAttackCoef = 0.0f;
  float m_fAttackCoefRest = 0.0f;
  float m_fReleaseCoef = 0.0f;
  float m_fReleaseCoefRest = 0.0f;
  float m_fMakeUpGain = 0.0f;
  float m_fEnvelope[kMaxChannels] = {};
  UINT32 m_nCompressorEnable = 1;
  UINT32 m_nNoiseGateEnable = 1;
  UINT32 m_nNoiseGateAttackTime = 50;
  UINT32 m_nNoiseGateReleaseTime = 50;
  float m_fGateAttackCoef = 0.0f;
  float m_fGateReleaseCoef = 0.0f;
  float m_fGateGain = 0.0f;
  float m_f_NoiseGateTH = 0.03f;
  float m_fTargetNoiseGatedGain = 0.1f;
  bool m_bLog = false;
  bool m_bLogged = false;
  BYTE m_nChannels = 0;
  UINT32 m_nFs = 48000;
  // The compressor kernel, chosen once (the best this CPU runs).
  nvdsp::Isa m_isa = nvdsp::ActiveIsa();
};
