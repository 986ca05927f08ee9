// Block automatic gain control: CAgcCore (one stage) and CAgcBase (two).
//
// A stage multiplies each frame by its gain, follows the peak envelope of the
// result (attack 1 ms, release 10 ms) and then steps the gain once per frame:
// by the decay factor when the frame's envelope peak exceeds the high
// threshold (the target level, -1 dB of the scale), by the up step
// (+0.16 dB) when it stays under the low threshold (6 dB lower) and raising
// is allowed, always clamped to [min gain, max gain]. The gain found on one
// frame applies from the next. With its mode off a stage lets a gain above 1
// relax by the decay factor per frame and leaves the frame alone at 1.
// With raising off a stage starts at its largest gain and can only decay
// until SetParams or Reset: the anti-clipping use. That use runs the stage
// through ProcessSpan, which keeps the frame span across calls of any length
// and bounds each sample's gain so the output never passes the high
// threshold while the gain is still above what the signal allows.
//
// CAgcBase holds two such stages built alike: the first for an input block,
// the second (speech-weighted) for an output block. No locks, no allocation
// after construction; Process and ProcessWeighted may run on the real-time
// thread. The owner serialises all calls.
#pragma once

#include "platform/wincompat.h"

class CAgcCore {
 public:
  static constexpr float kUpStep = 1.01859f;  // +0.16 dB per frame

  // frame length: round(fs x frameMs / 1000); the stage is off (gain 1) until SetParams.
  CAgcCore(UINT32 fs, INT32 nCh, float frameMs, float scale);

  // mode 1 controls, 0 relaxes to 1. Thresholds from targetDb and scale, gain
  // limits from the dB values; the gain restarts at the largest gain (mode
  // on) or at 1.
  void SetParams(INT32 mode, float targetDb, float decayRate, float minGainDb, float maxGainDb, float scale);
  // Envelope, peak and weight to 0, gain to its start value, up step and
  // decay factor to their defaults (a decay set by SetParams is lost).
  void Reset();
  // One frame of m_nFrameLen samples in place. Real-time.
  void Process(float* frame);
  // Any number of samples in place, the gain stepped once per m_nFrameLen
  // samples however the stream is cut into calls (the span position, the
  // frame's peak and the follower carry over). The step rule is Process's,
  // taken on the signal at the stage's gain; what is applied to each sample
  // is that gain bounded so the output stays at the high threshold: the
  // bound follows the largest input magnitude since the start of the
  // previous frame (no look-ahead, no latency). With mode on only. `linked`,
  // when given, is a second channel that gets the same gains and whose
  // magnitudes count for the bound; both hold n samples. Real-time.
  void ProcessSpan(float* x, float* linked, INT32 n);
  float GetGain() const { return m_fGain; }
  // Speech weight, clamped to [0, 1]; the gain rule does not use it.
  void SetWeight(float w);
  void SetGainSteps(float up, float down);
  void SetFrameLen(INT32 n) { m_nFrameLen = n; }

  INT32 m_bValid = 0;
  INT32 m_bRaise = 0;  // the owner writes it directly
  INT32 m_nCh = 1;
  INT32 m_nFrameLen = 0;
  INT32 m_nMode = 0;
  float m_fScale = 1.0f;
  float m_fFrameMs = 10.0f;
  float m_fMinGain = 1.0f;
  float m_fMaxGain = 1.0f;
  float m_fUpStep = kUpStep;
  float m_fDecayRate = 0.95f;
  float m_fGain = 1.0f;
  float m_fTargetDb = -1.0f;
  float m_fThrGapDb = 6.0f;
  float m_fHighThr = 0.0f;
  float m_fLowThr = 0.0f;
  float m_fEnv = 0.0f;
  float m_fPeak = 0.0f;
  float m_fRelease = 0.0f;
  float m_fAttack = 0.0f;
  float m_fSpeechWeight = 0.0f;
  // ProcessSpan's frame in progress: samples taken, envelope peak so far,
  // largest input magnitude of this frame and of the previous one.
  INT32 m_nSpanPos = 0;
  float m_fSpanPeak = 0.0f;
  float m_fSpanInPeak = 0.0f;
  float m_fPrevInPeak = 0.0f;
};

class CAgcBase {
 public:
  // Both stages as CAgcCore(fs, 1, frameMs, scale); a stage that cannot be
  // built clears m_bValid.
  CAgcBase(UINT32 fs, float frameMs, float scale);
  ~CAgcBase();
  CAgcBase(const CAgcBase&) = delete;
  CAgcBase& operator=(const CAgcBase&) = delete;

  // Target -1 dB of the scale for both stages, each with its own mode.
  void SetParams(INT32 modeFirst, INT32 modeSecond, float decayRate, float minGainDb, float maxGainDb);
  // Frame length of the first stage only. Allocates nothing: real-time.
  void SetFrameLen(INT32 n);
  // First stage on one frame in place; returns its gain after the frame. Real-time.
  float Process(float* frame);
  // First stage on n samples in place (CAgcCore::ProcessSpan); returns its gain afterwards. Real-time.
  float ProcessSpan(float* x, float* linked, INT32 n);
  // Second stage on one frame in place; returns its gain after the frame. Real-time.
  float ProcessWeighted(float* frame);
  float GetWeightedGain() const;
  // Both stages reset, the SNR ramp points restored.
  void Reset();
  // m_fSpeechWeight = ramp(snrA; 3..9 dB) x g x ramp(snrB; 6..10 dB).
  void SetSpeechWeight(float g, float snrA, float snrB);

  INT32 m_bValid = 0;
  float m_fScale = 1.0f;
  float m_fSpeechWeight = 0.0f;
  float m_fGain2 = 1.0f;
  float m_fGain1 = 1.0f;
  CAgcCore* m_pCore1 = nullptr;
  CAgcCore* m_pCore2 = nullptr;
  float m_fSnrThr[4] = {9.0f, 3.0f, 10.0f, 6.0f};
};
