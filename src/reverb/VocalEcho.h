// CVocalEcho: the feedback echo of the vocal effect. One ring of 200 ms holds
// the dry voice plus its echo; each sample reads the ring one delay back,
// scales it by the feedback and (with damping) low-passes it, adds it to the
// output with the wet gain and writes voice + echo back. The echo therefore
// repeats every delay with the feedback gain per repeat (0.1 .. 0.9, so it
// always dies away) and loses treble at each pass when damped.
//
// Latency: none; gain of the direct path 1. Before a usable rate (a ring of at
// least one sample) or when the delay rounds to no sample, the input passes
// through unchanged.
//
// Threads: no lock inside; the owner keeps the setters and Process apart.
// Process is real-time safe; only SetSampleRate allocates.
#pragma once

#include "platform/wincompat.h"

// A one-pole filter's state and coefficients.
struct OnePoleFilter {
  float x1 = 0.0f;  // previous input
  float y1 = 0.0f;  // previous output
  float a1 = 0.0f;
  float b0 = 0.0f;
};

// First-order low-pass (y = (x + x1)·b0 - a1·y1, unity at 0 Hz, zero at fs/2)
// and high-pass (y = (x - x1)·b0 - a1·y1) with the bilinear design at fc. A
// cutoff at or above fs / 2 (or a rate of 0) is refused: 0, filter unchanged;
// else 1 with the state cleared.
int OnePoleLowPassDesign(OnePoleFilter* f, UINT32 fs, UINT32 fc);
int OnePoleHighPassDesign(OnePoleFilter* f, UINT32 fs, UINT32 fc);
// n samples; out may be in. Real-time safe.
void OnePoleLowPassProcess(OnePoleFilter* f, const float* in, float* out, INT32 n);
void OnePoleHighPassProcess(OnePoleFilter* f, const float* in, float* out, INT32 n);

class CVocalEcho {
 public:
  static constexpr UINT32 kMaxDelayMs = 200;
  static constexpr UINT32 kMinDelayMs = 20;

  CVocalEcho() = default;
  ~CVocalEcho();
  CVocalEcho(const CVocalEcho&) = delete;
  CVocalEcho& operator=(const CVocalEcho&) = delete;

  // Makes an empty ring of 200 ms at the rate and redesigns the damping. A rate
  // whose ring has no sample, or a failed allocation, leaves no ring (pass-through).
  // Keeps the ring when its length is unchanged (cleared in place).
  void SetSampleRate(UINT32 rate);
  // Stores the damping cutoff and redesigns the low-pass for the current rate.
  void SetCutoff(UINT32 hz);
  // Clamped to 20 .. 200 ms.
  void SetDelayMs(INT32 ms);
  // Clamped to 0.1 .. 0.9.
  void SetFeedback(float feedback);
  // Stored only within 0.0 .. 2.0.
  void SetWet(float wet);
  void SetDampingEnable(UINT32 on) { m_bDamping = on; }
  // Adds the echo to the output (the ring records it either way).
  void SetEnable(UINT32 on) { m_bEnable = on; }
  float GetWet() const { return m_fWet; }
  UINT32 GetDelayMs() const { return m_nDelayMs; }
  float GetFeedback() const { return m_fFeedback; }
  INT32 GetCapacity() const { return m_pRing ? m_nCapacity : 0; }
  const OnePoleFilter& GetFilter() const { return m_Filter; }
  bool HasRing() const { return m_pRing != nullptr; }
  // Empties the ring and the damping state in place. Real-time safe.
  void Clear();

  // Real-time thread. out may be in. Returns the ring position reached.
  INT32 Process(const float* in, float* out, INT32 n);

 private:
  OnePoleFilter m_Filter;
  UINT32 m_nSampleRate = 16000;
  UINT32 m_nCutoff = 4000;
  UINT32 m_nDelayMs = 170;
  INT32 m_nCapacity = 0;
  INT32 m_nPos = 0;
  float m_fWet = 1.0f;
  float m_fFeedback = 0.6f;
  float* m_pRing = nullptr;
  UINT32 m_bEnable = 1;
  UINT32 m_bDamping = 1;
};
