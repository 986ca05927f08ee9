// The headphone virtualiser's filter data: binaural room responses and crosstalk-cancellation
// pairs, built from the diffuse-field equalised head-related responses of spatial/tables/KemarHrir.h.
//
// Head tables (39): one per room size 1..3 and filter index 24, 25, 27, 29, 30, 31, 32, 34,
// 35, 37, 39, 40, 42; ten filters of 1024 taps in the order virtual input 0 to the left ear,
// to the right ear, virtual input 1 to the left ear, ... virtual input 4 to the right ear. The
// virtual inputs stand at -F, +F, 0, -S and +S degrees (0 ahead, positive to the right): the
// filter index is the front angle F in degrees and its angle group gives the surround angle S
// (angle set 0: 110, set 1: 120, set 2: 135 degrees; index 31: 100 degrees). Each filter is the
// direct sound (the measured response, interpolated between the 5-degree measurements) at unit
// distance gain, then eight early reflections of the room from directions that turn with the
// source, each through the measured response of its direction.
// Tail tables (12): one per room size and angle group, left ear then right ear, of 3072 to
// 7168 taps: the late reverberation after the first 1024 samples, decaying noise made diffuse
// by twelve independent noise sources around the head, each through its measured responses,
// decaying faster above 3 kHz; larger rooms decay more slowly and louder.
// Crosstalk pairs (5): for loudspeakers at +-5, 10, 15, 20 and 30 degrees, 256 taps each of A
// (same side) and B (other side), the regularised inverse of the measured ipsilateral and
// contralateral paths, relative to the ipsilateral path, in 200 Hz .. 8 kHz, with a modelling
// delay of kCtcDelay samples.
// All taps carry the factor 0.5 that the convolution's output factor 2.0 undoes.
//
// Built once per process at the first call of HeadphoneFilterBank(), deterministically (fixed
// seeds, no clock), then read-only: any number of engines on any threads share it.
#pragma once

#include <cstdint>

namespace nvspatial {

inline constexpr int kHeadphoneHeadTaps = 1024;
inline constexpr int kHeadphoneHeadFilters = 10;
inline constexpr int kHeadphoneTailMaxTaps = 7168;
inline constexpr int kHeadphoneCtcTaps = 256;
inline constexpr int kHeadphoneCtcDelay = 128;
inline constexpr int kHeadphoneRooms = 3;
inline constexpr int kHeadphoneIndexCount = 13;
inline constexpr int kHeadphoneCtcCount = 5;

// The filter indices with a head table, ascending.
inline constexpr int kHeadphoneIndices[kHeadphoneIndexCount] = {24, 25, 27, 29, 30, 31, 32,
                                                                34, 35, 37, 39, 40, 42};
// The crosstalk-cancellation angles in degrees.
inline constexpr int kHeadphoneCtcAngles[kHeadphoneCtcCount] = {5, 10, 15, 20, 30};

// Angle group of a filter index: 0, 1 or 2 for the angle sets, 3 for index 31; -1 outside.
int HeadphoneIndexGroup(int index);
// Tail length of room size 1..3 and angle group 0..3; 0 outside.
int HeadphoneTailLength(int room, int group);

class CHeadphoneFilterBank {
 public:
  // Ten head filters of room size `room` (1..3) and filter `index`; nullptr outside the tables.
  const float* Head(int room, int index) const;
  // Left- then right-ear tail of that room and the index's group, *length taps each; nullptr
  // (and *length 0) outside the tables.
  const float* Tail(int room, int index, int* length) const;
  // The A and B filters of a crosstalk angle (5, 10, 15, 20, 30); false for another angle.
  bool Ctc(int angle, const float** a, const float** b) const;

  ~CHeadphoneFilterBank();

 private:
  friend const CHeadphoneFilterBank* HeadphoneFilterBank();
  CHeadphoneFilterBank() = default;
  bool Build();

  float* m_pHead = nullptr;  // 39 tables of 10 x 1024
  float* m_pTail = nullptr;  // 12 tables of 2 x length
  std::int32_t m_nTailOffset[kHeadphoneRooms][4] = {};
  float m_fCtc[kHeadphoneCtcCount][2][kHeadphoneCtcTaps] = {};
};

// The process-wide bank, built at the first call (not real-time: about 2 MiB and a few hundred
// FFTs); nullptr when memory runs out (a later call tries again). Thread-safe.
const CHeadphoneFilterBank* HeadphoneFilterBank();

}  // namespace nvspatial
