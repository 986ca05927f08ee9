// The one numbering of module parameters shared by every chain and module, and
// the table of what each id takes (owner, value size, value kind and range).
//
// A module accepts only its own ids, each with the size of this table, and
// refuses a value outside the range with E_INVALIDARG unless the table marks the
// range as clamped or ignored. The table is data for modules and tests; modules
// apply their own rules in SetParameter.
#pragma once

#include "platform/wincompat.h"

enum NVParamId : BYTE {
  NVParamId_ENC_NRLevel = 0,
  NVParamId_ENC_Mic1Gain = 1,
  NVParamId_ENC_Mic2Atten = 2,
  NVParamId_AmbioKumora_GainMode = 3,
  NVParamId_AmbioSurr_CTCDisable = 4,
  NVParamId_AmbioSurr_Mode = 5,
  NVParamId_AmbioSurr_Room = 6,
  NVParamId_AmbioSurr_SpeakerAngle = 7,
  NVParamId_AmbioSurr_CTCAngle = 8,
  NVParamId_AmbioSurr_Param9 = 9,
  NVParamId_AmbioSurr_Gain = 10,
  NVParamId_KeyShifter_Key = 11,
  NVParamId_Reverb_Preset = 12,
  NVParamId_Sylveth_Preset = 13,
  NVParamId_Reverb_Level = 14,
  NVParamId_VocalCancellation_Level = 15,
  NVParamId_BassManager_Crossover = 17,
  NVParamId_BassManager_SpeakerFlags = 18,
  NVParamId_BassManager_Gain = 19,
  NVParamId_SpeakerShifter_Position = 20,
  NVParamId_BeamForming_Mode = 21,
  NVParamId_BeamForming_BeamWidth = 22,
  NVParamId_BeamForming_Switch23 = 23,
  NVParamId_BeamForming_MicDistance = 24,
  NVParamId_BeamForming_ArrayLevel = 25,
  NVParamId_RecEQ_PreGain = 28,
  NVParamId_RecEQ_LPFEnable = 29,
  NVParamId_RecEQ_LPFFreq = 30,
  NVParamId_RecEQ_HPFEnable = 31,
  NVParamId_RecEQ_HPFFreq = 32,
  NVParamId_PbEQ_LowShelfEnable = 33,
  NVParamId_PbEQ_LowShelf = 34,
  NVParamId_PbEQ_HighShelfEnable = 35,
  NVParamId_PbEQ_HighShelf = 36,
  NVParamId_EQ_Bands = 37,
  NVParamId_ChannelEQ_Gains = 38,
  NVParamId_Glintra_Level = 39,
  NVParamId_Ostrel_Level = 40,
  NVParamId_Ostrel_NrLevel = 41,
  NVParamId_VirtualBass_Algorithm = 42,
  NVParamId_VirtualBass_Level = 43,
  NVParamId_VirtualBass_Freq = 44,
  NVParamId_AdaptiveVolume_Level = 45,
  NVParamId_AdaptiveVolume_Flag = 46,
  NVParamId_BeamForming_AECLevel = 48,
  NVParamId_SWGC_AGCMode = 49,
  NVParamId_BeamForming_Tuning50 = 50,
  NVParamId_BeamForming_Tuning51 = 51,
  NVParamId_BeamForming_Tuning52 = 52,
  NVParamId_BeamForming_Switch53 = 53,
  NVParamId_BeamForming_Tuning54 = 54,
  NVParamId_BeamForming_Tuning55 = 55,
  NVParamId_BeamForming_Tuning56 = 56,
  NVParamId_BeamForming_Tuning57 = 57,
  NVParamId_BeamForming_Switch58 = 58,
  NVParamId_BeamForming_Tuning59 = 59,
  NVParamId_BeamForming_Tuning60 = 60,
  NVParamId_BeamForming_Switch61 = 61,
  NVParamId_BeamForming_AECTailLength = 63,
  NVParamId_BeamForming_NRLevel = 64,
  NVParamId_VoclaEffect_Level = 65,
  NVParamId_Vrms_Level = 66,
  NVParamId_Vrms_WindowTime = 67,
  NVParamId_Vrms_ReleaseTime = 68,
  NVParamId_Vrms_Scale = 69,
  NVParamId_SWGC_DecayRate = 70,
  NVParamId_SWGC_MaxGain = 71,
  NVParamId_AI_Mode = 74,
  NVParamId_AI_Param75 = 75,
  NVParamId_AI_Param76 = 76,
  NVParamId_AI_Param77 = 77,
  NVParamId_AI_NRLevel = 78,
  NVParamId_AI_RenderDumpEnable = 79,
  NVParamId_AI_Param80 = 80,
  NVParamId_AI_AECDelay = 81,
  NVParamId_AI_Param82 = 82,
  NVParamId_VocalDRC_EnableCompressor = 83,
  NVParamId_VocalDRC_PeakLevelThreshold = 84,
  NVParamId_VocalDRC_CompressorRatio = 85,
  NVParamId_VocalDRC_SoftKneeWidth = 86,
  NVParamId_VocalDRC_CompressorAttackTime = 87,
  NVParamId_VocalDRC_CompressorReleaseTime = 88,
  NVParamId_VocalDRC_MakeUpGain = 89,
  NVParamId_VocalDRC_EnableNoiseGate = 90,
  NVParamId_VocalDRC_NoiseGateTH = 91,
  NVParamId_VocalDRC_TargetNoiseGatedGain = 92,
  NVParamId_VocalDRC_NoiseGateAttackTime = 93,
  NVParamId_VocalDRC_NoiseGateReleaseTime = 94,
  NVParamId_HTE_Param96 = 96,
  NVParamId_HTE_SetPosition_Front = 97,
  NVParamId_HTE_SetPosition_Right = 98,
  NVParamId_HTE_SetPosition_Top = 99,
  NVParamId_HTE_Yaw = 100,
  NVParamId_HTE_Pitch = 101,
  NVParamId_HTE_Roll = 102,
  NVParamId_HTE_Param103 = 103,
  NVParamId_HTE_SetReverbEnable = 104,
  NVParamId_HTE_SetReverbConfig = 105,
  NVParamId_AI_Sylveth_Enable = 106,
  NVParamId_AI_Sylveth_TargetIndex = 107,
  NVParamId_AI_Sylveth_Pitch = 108,
  NVParamId_AI_Sylveth_InfMode = 109,
  NVParamId_AI_Sylveth_DebugMode = 110,
  NVParamId_AI_TSR_Enable = 111,
  NVParamId_AI_TSE_Enable = 112,
  NVParamId_AI_TSR_NRLevel = 113,
  NVParamId_AI_TSR_MuteLevel = 114,
  NVParamId_AI_TSE_TDEEnable = 115,
};

inline constexpr unsigned kNVParamIdCount = 116;

// How a value is read from its bytes.
enum class NVParamKind : BYTE {
  Unused,    // the id is not assigned
  Unsigned,  // unsigned integer of the given size
  Signed,    // signed 32-bit integer
  Float,     // 32-bit float
  Switch,    // on/off: zero or non-zero
  Record,    // a structured block (the owning module's header lists its fields)
};

// What a module does with a value outside [min, max].
enum class NVParamRange : BYTE {
  None,    // no range: every value of the kind is taken
  Refuse,  // E_INVALIDARG
  Clamp,   // clamped into the range
  Ignore,  // accepted without effect (S_OK, state unchanged)
};

struct NVParamSpec {
  const char* name;    // enumerator name, null for an unused id
  const char* owner;   // module class, or null when no module takes the id
  BYTE size;           // value size in bytes (the low byte of the size where anySize)
  bool anySize;        // the module does not examine the size byte
  NVParamKind kind;
  NVParamRange range;
  double min, max;     // range of the value as the module reads it
};

// Entry of one id; entries of unassigned ids have kind Unused and size 0.
const NVParamSpec& NvParamSpec(BYTE id);
