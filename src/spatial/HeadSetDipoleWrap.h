// CHeadSetDipoleWrap: one headphone virtualiser with two parameter sets.
//
// The headphone set (room, angle, angle set) is active while crosstalk cancellation is off
// and the two outputs feed headphones; the speaker set (the same, plus the crosstalk angle)
// while it is on and they feed a loudspeaker pair. A setter of the active set re-selects the
// virtualiser's filters at once (room value and DipoleFilterIndex of the set); a setter of
// the other set only stores. Processing is in place on the channel array: rendered to ch[0]
// and ch[1] while enabled, else the stereo downmix halved (two channels pass unchanged).
//
// Threads: none of its own; the owning module calls everything under its lock. The setters
// and SetFormat are not real-time; Process is.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/wincompat.h"
#include "spatial/HeadphoneFIRApp.h"

// The filter index of an angle set (0..2) and angle (index 0..3, or 25, 30, 35, 40 degrees,
// or 31); -1 for anything else.
int DipoleFilterIndex(std::uint32_t angleSet, std::uint32_t angle);

class CHeadSetDipoleWrap {
 public:
  // Creates the virtualiser (none when memory runs out: every setter then only stores).
  CHeadSetDipoleWrap();
  virtual ~CHeadSetDipoleWrap();
  CHeadSetDipoleWrap(const CHeadSetDipoleWrap&) = delete;
  CHeadSetDipoleWrap& operator=(const CHeadSetDipoleWrap&) = delete;

  void SetEnable(std::uint32_t on) { m_nEnable = on; }
  // Makes the speaker set (on) or the headphone set (off) the target of later re-selections
  // and sets the crosstalk stage to the stored angle or to pass-through. The filters in use
  // stay until a setter of the now active set runs.
  void SetCTCEnable(std::uint32_t on);
  void SetTailEnable(std::uint32_t on);
  void SetHeadphoneRoom(std::uint32_t room);
  void SetHeadphoneAngle(std::uint32_t angle);
  void SetHeadphoneAngleSet(std::uint32_t set);
  void SetSpeakerRoom(std::uint32_t room);
  void SetSpeakerAngle(std::uint32_t angle);
  void SetSpeakerAngleSet(std::uint32_t set);
  // Index 0..4 becomes 5, 10, 15, 20, 30 degrees; any other value is kept as degrees.
  void SetCTCAngle(std::uint32_t index);

  // Takes the channel count and reconfigures the virtualiser for the rate, 8 input channels,
  // that channel count and a once-data length of 256. 1 on success; 0 when the virtualiser
  // cannot run (then Process downmixes); -1 without a virtualiser.
  int SetFormat(const WAVEFORMATEX* format);
  // The virtualiser's rate-bridging mode: 1, 0 for a mode above 2, -1 without a virtualiser.
  int SetSrcMode(std::uint32_t mode);
  // In place on ch[0 .. channel count - 1]. Nothing before the first SetFormat. Real-time.
  void Process(float** ch, std::uint32_t frames);
  // One 512-sample frame of the convolution alone (or the downmix), out of place.
  void ProcessSeparate(float** out, std::uint32_t outputs, float** in, std::uint32_t inputs, std::uint32_t frames);
  // The framed (and bridged) virtualiser, out of place (or the downmix).
  void ProcessSeparateTo(float** out, std::uint32_t outputs, float** in, std::uint32_t inputs,
                         std::uint32_t frames);
  // Zeroes the virtualiser's signal state.
  void Reset();

  std::uint32_t GetEnable() const { return m_nEnable; }
  std::uint32_t GetCTCEnable() const { return m_nCtcEnable; }
  std::uint32_t GetTailEnable() const;
  std::uint32_t GetHeadphoneRoom() const { return m_nHeadphoneRoom; }
  std::uint32_t GetHeadphoneAngle() const { return m_nHeadphoneAngle; }
  std::uint32_t GetHeadphoneAngleSet() const { return m_nHeadphoneAngleSet; }
  std::uint32_t GetSpeakerRoom() const { return m_nSpeakerRoom; }
  std::uint32_t GetSpeakerAngle() const { return m_nSpeakerAngle; }
  std::uint32_t GetSpeakerAngleSet() const { return m_nSpeakerAngleSet; }
  std::uint32_t GetCTCAngle() const { return m_nCtcAngle; }
  std::uint32_t GetSpeakerAngleCount() const { return 4; }
  std::uint32_t GetCTCAngleCount() const { return 5; }
  std::uint32_t GetChannelCount() const { return m_nChannels; }
  // The virtualiser, for inspection; null when it could not be created.
  const CHeadphoneFIRApp* App() const { return m_pApp.get(); }

 private:
  void Reselect();
  void ApplyCtcAngle();

  std::unique_ptr<CHeadphoneFIRApp> m_pApp;
  std::uint32_t m_nCtcEnable = 0;
  std::uint32_t m_nEnable = 0;
  std::uint32_t m_nSpeakerRoom = 1;
  std::uint32_t m_nHeadphoneRoom = 1;
  std::uint32_t m_nSpeakerAngle = 40;
  std::uint32_t m_nHeadphoneAngle = 40;
  std::uint32_t m_nCtcAngle = 20;
  std::uint32_t m_nSpeakerAngleSet = 0;
  std::uint32_t m_nHeadphoneAngleSet = 0;
  std::uint32_t m_nChannels = 0;
  bool m_bRunnable = false;
};
