// The reverb module's preset bank: three room sizes (0 small, 1 medium, 2 large)
// of 28 rows; row 0 of every family silences the reverb. Generated data
// (tools/reverb-presets/make_reverb_bank.py).
#pragma once

#include "reverb/I3DL2Params.h"

inline constexpr int kReverbFamilies = 3;
inline constexpr int kReverbRows = 28;

extern const I3DL2ListenerParams kReverbPresetBank[kReverbFamilies][kReverbRows];
