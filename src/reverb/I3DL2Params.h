// The I3DL2 listener and source parameter records and the millibel-to-gain rule
// shared by the reverb units.
#pragma once

#include <cmath>

#include "platform/wincompat.h"

// One room: twelve 4-byte fields in this order (a preset row).
struct I3DL2ListenerParams {
  INT32 Room;               // mB, -10000 .. 0
  INT32 RoomHF;             // mB, -10000 .. 0
  float RoomRolloffFactor;  // 0 .. 10
  float DecayTime;          // s, 0.1 .. 20
  float DecayHFRatio;       // 0.1 .. 2
  INT32 Reflections;        // mB, -10000 .. 1000
  float ReflectionsDelay;   // s, 0 .. 0.3
  INT32 Reverb;             // mB, -10000 .. 2000
  float ReverbDelay;        // s, 0 .. 0.1
  float Diffusion;          // %, 0 .. 100
  float Density;            // %, 0 .. 100
  float HFReference;        // Hz, 20 .. 20000
};
static_assert(sizeof(I3DL2ListenerParams) == 48);

// The direct path of one source.
struct I3DL2SourceParams {
  INT32 Direct = 0;               // mB, -10000 .. 1000
  INT32 DirectHF = 0;             // mB, -10000 .. 0
  INT32 Room = 0;                 // mB, -10000 .. 1000
  INT32 RoomHF = 0;               // mB, -10000 .. 0
  float RoomRolloffFactor = 0.0f; // 0 .. 10
  INT32 Obstruction = 0;          // mB, -10000 .. 0
  float ObstructionLFRatio = 0.0f;// 0 .. 1
  INT32 Occlusion = 0;            // mB, -10000 .. 0
  float OcclusionLFRatio = 0.25f; // 0 .. 1
};

// 10^(mB / 2000): the quotient in single precision, the power in double.
inline float MillibelToGain(INT32 mB) {
  const float q = static_cast<float>(mB) / 2000.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(q)));
}
