// CReverbNet: the late reverberation, a feedback delay network of four mono
// lines. Each line is followed by a one-pole damping low-pass that carries the
// line's decay gain (60 dB over the decay time; the high band decays faster by
// the high-frequency ratio), and the four outputs return to all lines through
// the orthogonal matrix 0.5·J - I. The network is fed with the mean of two
// input channels; optional taps are added to the outputs and the feedback.
//
// Line lengths follow a room size and the diffusion with a +-5 % random spread
// drawn from a per-instance generator with a fixed seed, so results repeat.
// No latency beyond the line delays; no allocation after Init.
// Not thread-safe; processing is real-time safe.
#pragma once

#include <cstdint>

#include "foundation/DelayBuffer.h"
#include "reverb/ReverbKernels.h"

class CReverbNet : public CProUnitBase2 {
 public:
  static constexpr int kLines = 4;

  CReverbNet() = default;
  ~CReverbNet() override;

  INT32 Update() override { return 0; }
  INT32 Prepare() override { return 0; }
  INT32 Process(const float*, float*, INT32) override { return 0; }
  INT32 ProcessInPlace(float*, INT32) override { return 0; }
  // The network without taps: mono input (in0 + in1) / 1.414, four outputs. Returns n.
  INT32 ProcessMulti(float** in, float** out, INT32 n) override;
  INT32 ProcessMultiInPlace(float** io, INT32 n) override { return ProcessMulti(io, io, n); }

  // in: two channels, taps: four, out: four; out may be in. n at most the frame
  // length of Init (0 is returned otherwise, and before Init). Returns n.
  virtual INT32 Step(const float* const* in, const float* const* taps, float* const* out, INT32 n);
  // Step, with gain * out added into the four mix channels instead of written out.
  INT32 StepInto(const float* const* in, const float* const* taps, float* const* mix, float gain, INT32 n);
  // Step(io, taps, io, n): io carries two input and four output channels.
  virtual INT32 ProcessWithTaps(float** io, float** taps, INT32 n) { return Step(io, taps, io, n); }
  // Format (its rate) and frame length: makes the work block once and four 1.2 s
  // lines. 0 or -1. Not for the real-time thread.
  virtual INT32 Init(const WAVEFORMATEXTENSIBLE* format, UINT32 frameLen);

  // Size (1 .. 60), diffusion (0 .. 1), decay time (s), high-frequency reference
  // (Hz) and high-frequency decay ratio: redraws the spreads, sets lengths, gains
  // and damping and empties the lines. Real-time safe.
  void SetParams(float size, float diffusion, float decayTime, float hfReference, float hfRatio);
  // Empties the lines and the damping states. Real-time safe.
  void Clear();

  // One block of the network's arithmetic, between reading the lines (x, the
  // four lines' outputs) and writing them (li, the four lines' new input):
  // mono = (in0 + in1) * inScale, o[i] = the damped line i (+ taps[i] / 2 when
  // taps is given), li[i] = mono + (o0 + .. + o3) / 2 - o[i]; o[i] goes to
  // out[i], or with mix given, mix[i] += mixGain * o[i] instead (out unused).
  // state holds the four damping states (b = k, pole a), updated as the plain
  // recursion leaves them (not checked for finiteness). out may be in and taps;
  // x, li and mix are none of the others.
  using Block = nvreverb::NetBlock;
  // Network runs the best form for this CPU (AVX2, eight frames a step, else
  // SSE2, four; the four lines in the lanes); NetworkSse2 and NetworkAvx2
  // (false without AVX2) run one form; the plain loops are what they are
  // checked against: the same bits. Real-time.
  static void Network(const Block& b, INT32 n);
  static void NetworkSse2(const Block& b, INT32 n);
  static bool NetworkAvx2(const Block& b, INT32 n);
  static void NetworkScalar(const Block& b, INT32 n);

  INT32 GetMinDelay() const { return tMin; }
  const INT32* GetDelays() const { return tM; }
  const float* GetFeedbackCoefs() const { return lp_B; }
  const float* GetInputGains() const { return lp_K; }

 protected:
  // The spread factor of one line, uniform on 0.95 .. 1.05.
  virtual float DrawSpread();

  INT32 tMin = 44100;
  CDelayBuffer* m_pLine[kLines] = {};
  float* m_LineIn[kLines] = {};
  float* m_LineOut[kLines] = {};
  float lp_State[kLines] = {};
  float lp_B[kLines] = {};
  float lp_K[kLines] = {};
  INT32 tM[kLines] = {};

 private:
  INT32 Run(Block& b, INT32 n);
  float* m_pBlock = nullptr;
  INT32 m_nBlockLen = 0;
  INT32 m_bReady = 0;
  std::uint32_t m_nRand = 1;  // generator state
};
