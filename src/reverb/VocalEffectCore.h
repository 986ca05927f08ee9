// The vocal effect: a damped feedback echo on the voice followed by a stereo
// I3DL2 room.
//
// CReverbWrap2 is the I3DL2 reverb configured for the voice (VocalEffect::
// ReverbVariant): the 24 standard rows plus row 24 "KTV" in each instance's own
// table, half wet level, two output channels whatever the input, a six-channel
// send taken as the plain mean, no eight-channel layout, single-precision
// millibel gains, and delay lines read at their full delay (the early
// reflections lag the send by their whole tap delays and one frame more).
//
// CVocalEffectCore runs the echo on channel 0, copies channel 0 to channel 1
// and runs the room on both. Latency: none for blocks that are multiples of 128
// samples, else 127 (the room's frame adapter).
//
// Threads: no lock inside; the owner serialises the setters and Process.
// Process is real-time safe; SetFormat allocates (the echo ring, the room's
// lines) unless the rate is unchanged.
#pragma once

#include "reverb/I3DL2Params.h"
#include "reverb/ReverbConfig.h"
#include "reverb/VocalEcho.h"

namespace VocalEffect {

inline constexpr UINT32 kKtvRow = 24;
inline constexpr UINT32 kRows = 25;

// Row 24 "KTV": a bright medium room of 1.8 s.
inline constexpr I3DL2ListenerParams kKtvRoom = {-2350, -300, 0.0f, 1.8f, 0.6f, 250, 0.05f,
                                                 500,   0.05f, 100.0f, 100.0f, 6000.0f};

// The configuration of the vocal effect's room.
SReverbVariant ReverbVariant();

}  // namespace VocalEffect

// The vocal room behind the unit-wrapper slots.
class CReverbWrap2 : public CReverbWrap {
 public:
  CReverbWrap2() : CReverbWrap(VocalEffect::ReverbVariant()) {}

  void SetWetLevel(float level) { if (m_pUnit) Config()->SetWetLevel(level); }
};

class CVocalEffectCore {
 public:
  CVocalEffectCore();
  ~CVocalEffectCore();
  CVocalEffectCore(const CVocalEffectCore&) = delete;
  CVocalEffectCore& operator=(const CVocalEffectCore&) = delete;

  // Rates the echo and hands the stored echo settings to it, then gives the
  // room the format's header (one or two channels: the core hands it two) and
  // selects row 24. 0 when both the echo and the room exist, else -1 (also for
  // a null format). A rate the room refuses (below 8 or above 192 kHz) leaves
  // the room out of Process until a format it takes.
  INT32 SetFormat(const WAVEFORMATEX* format);
  // 0, or -1 without the part.
  INT32 SetEchoEnable(UINT32 on);
  INT32 SetReverbEnable(UINT32 on);
  INT32 SetEchoDamping(UINT32 on);
  // Stored, then handed to the echo: 0, or 1 without an echo.
  INT32 SetEchoFeedback(float feedback);
  INT32 SetEchoDelay(UINT32 ms);
  INT32 SetEchoCutoff(UINT32 hz);
  // 0 .. 1.6: 0, or 1 without an echo; outside: 2, nothing stored.
  INT32 SetEchoWet(float wet);
  // Loads a row of the room's table (rows past it are ignored). 0.
  INT32 SetEnvironment(UINT32 row);
  // The twelve listener fields into the room's current row: 0, or 1 without a room.
  INT32 SetI3DL2(const I3DL2ListenerParams* p);

  // Real-time thread: ch[0] and ch[1], n samples each, in place. 0.
  INT32 Process(float** ch, INT32 n);

  // For inspection.
  CVocalEcho* Echo() { return m_pEcho; }
  CReverbWrap2* Reverb() { return m_pReverb; }
  float GetEchoWet() const { return m_fEchoWet; }
  UINT32 GetEchoDelay() const { return m_nEchoDelayMs; }

 private:
  CReverbWrap2* m_pReverb = nullptr;
  CVocalEcho* m_pEcho = nullptr;
  UINT32 m_bReverbEnable = 0;
  UINT32 m_bEchoEnable = 0;
  UINT32 m_bEchoDamping = 1;
  float m_fEchoWet = 0.5f;
  float m_fEchoFeedback = 0.5f;
  UINT32 m_nEchoDelayMs = 160;
  UINT32 m_nEchoCutoff = 4000;
  bool m_bReverbFormat = false;  // the room accepted the last format
};
