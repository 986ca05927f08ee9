/*
 * Turns a hand-written list of parameter rows into a table indexed directly by parameter id, all
 * at compile time. The macro NVP writes each row, BuildTable places the rows at their ids over a
 * background of unused entries, and NvParamSpec returns a reference to one entry. Nothing here
 * checks a value: a module such as COstrelLib repeats its limits as literals in its own
 * ApplyParameter, so a changed row needs the same change in the module. The data is constant after
 * compilation, so lookups need no lock and no start-up order.
 */
#include "modules/NVParamId.h"

#include <array>
#include <limits>

namespace {

using K = NVParamKind;
using R = NVParamRange;
// 4294967295, held as a double because the min and max of NVParamSpec are doubles; a double
// represents every 32-bit integer exactly, so nothing is rounded.
constexpr double kU32Max = std::numeric_limits<UINT32>::max();
// 2147483647 as a double. The rows write the lowest INT32 as -kI32Max - 1, which gives -2147483648
// in floating point, without integer overflow.
constexpr double kI32Max = std::numeric_limits<INT32>::max();

// Pairs an entry with its id, since NVParamSpec itself has no id field; the pair is needed only
// until BuildTable has used the id as an index.
struct Row {
  BYTE id;
  NVParamSpec info;
};

// Passes the enumerator once and uses it twice: as the id and, through #id, as the name string, so
// the two cannot drift apart. The braces also reject a constant that does not fit its field: a
// size of 280 would not compile as a BYTE, which is why the ChannelEQ_Gains row holds 280 - 256 =
// 24 and sets anySize.
#define NVP(id, owner, size, any, kind, range, lo, hi) \
  Row{id, NVParamSpec{#id, owner, size, any, kind, range, lo, hi}}

// The order of rows is free, because each is placed by its id. With R::None, min and max are the
// limits of the integer type, or 0, 0 for records and floats, so test range before comparing
// against them. A bound may exclude one side only: VocalDRC_SoftKneeWidth refuses just 0, and
// VocalDRC_EnableNoiseGate just negative values. For example, KeyShifter_Key 15 is clamped to 12,
// while AmbioSurr_Mode 2 is ignored. EQ_Bands names two classes in one owner string, so comparing
// owner with a single class name misses it.
constexpr Row kRows[] = {
    NVP(NVParamId_ENC_NRLevel, "CENCLib", 1, false, K::Unsigned, R::Refuse, 6, 25),
    NVP(NVParamId_ENC_Mic1Gain, "CENCLib", 1, false, K::Unsigned, R::Refuse, 3, 6),
    NVP(NVParamId_ENC_Mic2Atten, "CENCLib", 1, false, K::Unsigned, R::Refuse, 3, 6),
    NVP(NVParamId_AmbioKumora_GainMode, "CAmbioKumoraLib", 4, false, K::Switch, R::None, 0, kU32Max),
    NVP(NVParamId_AmbioSurr_CTCDisable, "CAmbioSurrLib", 4, false, K::Switch, R::None, 0, kU32Max),
    NVP(NVParamId_AmbioSurr_Mode, "CAmbioSurrLib", 4, false, K::Unsigned, R::Ignore, 0, 1),
    NVP(NVParamId_AmbioSurr_Room, "CAmbioSurrLib", 4, false, K::Unsigned, R::Refuse, 0, 2),
    NVP(NVParamId_AmbioSurr_SpeakerAngle, "CAmbioSurrLib", 4, false, K::Unsigned, R::Refuse, 0, 3),
    NVP(NVParamId_AmbioSurr_CTCAngle, "CAmbioSurrLib", 4, false, K::Unsigned, R::Refuse, 0, 4),
    NVP(NVParamId_AmbioSurr_Param9, "CAmbioSurrLib", 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AmbioSurr_Gain, "CAmbioSurrLib", 4, false, K::Unsigned, R::Refuse, 0, 9),
    NVP(NVParamId_KeyShifter_Key, "CKeyShifterLib", 4, false, K::Signed, R::Clamp, -12, 12),
    NVP(NVParamId_Reverb_Preset, "CReverbLib", 2, false, K::Record, R::None, 0, 0),
    NVP(NVParamId_Sylveth_Preset, "CSylvethLib", 1, false, K::Unsigned, R::Refuse, 0, 4),
    NVP(NVParamId_Reverb_Level, "CReverbLib", 4, false, K::Signed, R::None, -kI32Max - 1, kI32Max),
    NVP(NVParamId_VocalCancellation_Level, "CVocalCancellationLib", 1, false, K::Unsigned, R::Refuse, 0, 100),
    NVP(NVParamId_BassManager_Crossover, "CBassManagerLib", 4, false, K::Unsigned, R::Clamp, 40, 1000),
    NVP(NVParamId_BassManager_SpeakerFlags, "CBassManagerLib", 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_BassManager_Gain, "CBassManagerLib", 4, false, K::Signed, R::Clamp, -12, 12),
    NVP(NVParamId_SpeakerShifter_Position, "CSpeakerShifterLib", 12, false, K::Record, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Mode, "CBeamFormingLib", 1, false, K::Unsigned, R::None, 0, 255),
    NVP(NVParamId_BeamForming_BeamWidth, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Switch23, "CBeamFormingLib", 1, false, K::Switch, R::None, 0, 255),
    NVP(NVParamId_BeamForming_MicDistance, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_ArrayLevel, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_RecEQ_PreGain, "CEQ15BandLib_Recording", 4, false, K::Signed, R::None, -kI32Max - 1, kI32Max),
    NVP(NVParamId_RecEQ_LPFEnable, "CEQ15BandLib_Recording", 4, false, K::Switch, R::None, 0, kU32Max),
    NVP(NVParamId_RecEQ_LPFFreq, "CEQ15BandLib_Recording", 4, false, K::Unsigned, R::Clamp, 30, 16000),
    NVP(NVParamId_RecEQ_HPFEnable, "CEQ15BandLib_Recording", 4, false, K::Switch, R::None, 0, kU32Max),
    NVP(NVParamId_RecEQ_HPFFreq, "CEQ15BandLib_Recording", 4, false, K::Unsigned, R::Clamp, 30, 16000),
    NVP(NVParamId_PbEQ_LowShelfEnable, "CEQ15BandLib_Playback", 1, false, K::Switch, R::None, 0, 255),
    NVP(NVParamId_PbEQ_LowShelf, "CEQ15BandLib_Playback", 12, false, K::Record, R::None, 0, 0),
    NVP(NVParamId_PbEQ_HighShelfEnable, "CEQ15BandLib_Playback", 1, false, K::Switch, R::None, 0, 255),
    NVP(NVParamId_PbEQ_HighShelf, "CEQ15BandLib_Playback", 12, false, K::Record, R::None, 0, 0),
    NVP(NVParamId_EQ_Bands, "CEQ15BandLib_Playback, CEQ15BandLib_Recording", 200, false, K::Record, R::None, 0, 0),
    // 280 bytes; the size byte carries 280 modulo 256.
    NVP(NVParamId_ChannelEQ_Gains, "CEQ15BandLib_ChannelEQ", 24, true, K::Record, R::None, 0, 0),
    NVP(NVParamId_Glintra_Level, "CGlintraLib", 1, false, K::Unsigned, R::Refuse, 0, 10),
    NVP(NVParamId_Ostrel_Level, "COstrelLib", 1, false, K::Unsigned, R::Refuse, 0, 10),
    NVP(NVParamId_Ostrel_NrLevel, "COstrelLib", 1, false, K::Unsigned, R::Refuse, 0, 20),
    NVP(NVParamId_VirtualBass_Algorithm, "CVirtualBassLib", 1, false, K::Switch, R::None, 0, 255),
    NVP(NVParamId_VirtualBass_Level, "CVirtualBassLib", 1, false, K::Unsigned, R::Refuse, 0, 10),
    NVP(NVParamId_VirtualBass_Freq, "CVirtualBassLib", 4, false, K::Unsigned, R::Refuse, 100, 400),
    NVP(NVParamId_AdaptiveVolume_Level, "CAdaptiveVolumeLib", 1, false, K::Unsigned, R::Refuse, 0, 100),
    NVP(NVParamId_AdaptiveVolume_Flag, "CAdaptiveVolumeLib", 1, false, K::Unsigned, R::Refuse, 0, 1),
    NVP(NVParamId_BeamForming_AECLevel, "CBeamFormingLib", 4, false, K::Float, R::Clamp, 6, 40),
    NVP(NVParamId_SWGC_AGCMode, "CSWGCLib", 1, false, K::Unsigned, R::None, 0, 255),
    NVP(NVParamId_BeamForming_Tuning50, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Tuning51, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Tuning52, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Switch53, "CBeamFormingLib", 1, false, K::Switch, R::None, 0, 255),
    NVP(NVParamId_BeamForming_Tuning54, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Tuning55, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Tuning56, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Tuning57, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Switch58, "CBeamFormingLib", 1, false, K::Switch, R::None, 0, 255),
    NVP(NVParamId_BeamForming_Tuning59, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Tuning60, "CBeamFormingLib", 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_BeamForming_Switch61, "CBeamFormingLib", 1, false, K::Switch, R::None, 0, 255),
    NVP(NVParamId_BeamForming_AECTailLength, "CBeamFormingLib", 4, false, K::Unsigned, R::Ignore, 1, 1023),
    NVP(NVParamId_BeamForming_NRLevel, "CBeamFormingLib", 1, false, K::Unsigned, R::Clamp, 6, 20),
    NVP(NVParamId_VoclaEffect_Level, "CVoclaEffectLib", 1, false, K::Unsigned, R::Refuse, 0, 100),
    NVP(NVParamId_Vrms_Level, "CVrmsLimiterLib", 1, false, K::Unsigned, R::Refuse, 0, 100),
    NVP(NVParamId_Vrms_WindowTime, "CVrmsLimiterLib", 4, false, K::Unsigned, R::Refuse, 50, 200),
    NVP(NVParamId_Vrms_ReleaseTime, "CVrmsLimiterLib", 4, false, K::Unsigned, R::Refuse, 1000, 8000),
    NVP(NVParamId_Vrms_Scale, "CVrmsLimiterLib", 1, false, K::Unsigned, R::Refuse, 0, 100),
    // The module divides the value by 100 and clamps the result to 0.8..1.0.
    NVP(NVParamId_SWGC_DecayRate, "CSWGCLib", 4, false, K::Unsigned, R::Clamp, 80, 100),
    NVP(NVParamId_SWGC_MaxGain, "CSWGCLib", 4, false, K::Unsigned, R::Clamp, 3, 24),
    NVP(NVParamId_AI_Mode, nullptr, 1, false, K::Unsigned, R::None, 0, 255),
    NVP(NVParamId_AI_Param75, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_Param76, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_Param77, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_NRLevel, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_RenderDumpEnable, nullptr, 4, false, K::Switch, R::None, 0, kU32Max),
    NVP(NVParamId_AI_Param80, nullptr, 4, false, K::Float, R::None, 0, 0),
    NVP(NVParamId_AI_AECDelay, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_Param82, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_VocalDRC_EnableCompressor, "CVocalDRCLib", 4, false, K::Switch, R::None, 0, kU32Max),
    NVP(NVParamId_VocalDRC_PeakLevelThreshold, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 6, 40),
    NVP(NVParamId_VocalDRC_CompressorRatio, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 4, 10),
    NVP(NVParamId_VocalDRC_SoftKneeWidth, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 1, kU32Max),
    NVP(NVParamId_VocalDRC_CompressorAttackTime, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 2, 10),
    NVP(NVParamId_VocalDRC_CompressorReleaseTime, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 100, 500),
    NVP(NVParamId_VocalDRC_MakeUpGain, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 0, 40),
    NVP(NVParamId_VocalDRC_EnableNoiseGate, "CVocalDRCLib", 4, false, K::Signed, R::Refuse, 0, kI32Max),
    NVP(NVParamId_VocalDRC_NoiseGateTH, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 30, 60),
    NVP(NVParamId_VocalDRC_TargetNoiseGatedGain, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 6, 40),
    NVP(NVParamId_VocalDRC_NoiseGateAttackTime, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 50, 200),
    NVP(NVParamId_VocalDRC_NoiseGateReleaseTime, "CVocalDRCLib", 4, false, K::Unsigned, R::Refuse, 50, 200),
    NVP(NVParamId_HTE_Param96, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_HTE_SetPosition_Front, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_HTE_SetPosition_Right, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_HTE_SetPosition_Top, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_HTE_Yaw, nullptr, 4, false, K::Signed, R::None, -kI32Max - 1, kI32Max),
    NVP(NVParamId_HTE_Pitch, nullptr, 4, false, K::Signed, R::None, -kI32Max - 1, kI32Max),
    NVP(NVParamId_HTE_Roll, nullptr, 4, false, K::Signed, R::None, -kI32Max - 1, kI32Max),
    NVP(NVParamId_HTE_Param103, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_HTE_SetReverbEnable, nullptr, 4, false, K::Switch, R::None, 0, kU32Max),
    NVP(NVParamId_HTE_SetReverbConfig, nullptr, 4, false, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_Sylveth_Enable, "CRVCLib", 4, true, K::Switch, R::None, 0, kU32Max),
    NVP(NVParamId_AI_Sylveth_TargetIndex, "CRVCLib", 4, true, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_Sylveth_Pitch, "CRVCLib", 4, true, K::Signed, R::None, -kI32Max - 1, kI32Max),
    NVP(NVParamId_AI_Sylveth_InfMode, "CRVCLib", 4, true, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_Sylveth_DebugMode, "CRVCLib", 4, true, K::Unsigned, R::None, 0, kU32Max),
    NVP(NVParamId_AI_TSR_Enable, "CTSRLib", 4, true, K::Unsigned, R::Refuse, 0, 1),
    NVP(NVParamId_AI_TSE_Enable, "CTSRLib", 4, true, K::Unsigned, R::Refuse, 0, 1),
    NVP(NVParamId_AI_TSR_NRLevel, "CTSRLib", 4, true, K::Unsigned, R::Refuse, 0, 40),
    NVP(NVParamId_AI_TSR_MuteLevel, "CTSRLib", 4, true, K::Signed, R::Refuse, -1, 1000),
    NVP(NVParamId_AI_TSE_TDEEnable, "CTSRLib", 4, true, K::Unsigned, R::Refuse, 0, 1),
};
#undef NVP

// Runs in the compiler, as it initialises a constexpr table. An id at or above kNVParamIdCount
// would index past the array and stop the build, so a new highest enumerator needs a larger count
// as well.
constexpr std::array<NVParamSpec, kNVParamIdCount> BuildTable() {
  std::array<NVParamSpec, kNVParamIdCount> t{};
  // Fills every slot first, so the ids without a row (16, 26, 27, 47, 62, 72, 73 and 95) read as
  // Unused with size 0 and null strings. An enumerator added without a row would look the same,
  // with no diagnostic.
  for (auto& e : t) e = NVParamSpec{nullptr, nullptr, 0, false, NVParamKind::Unused, NVParamRange::None, 0, 0};
  // Must follow the fill, which would otherwise erase the rows. Two rows with one id also compile:
  // the later one silently replaces the earlier. For example, the Ostrel_Level row goes to t[40]
  // wherever it stands in kRows.
  for (const Row& r : kRows) t[r.id] = r.info;
  return t;
}

// Static storage lets NvParamSpec hand out references that stay valid for the whole program, and
// constant initialisation makes the table usable from the constructors of other static objects.
constexpr std::array<NVParamSpec, kNVParamIdCount> kTable = BuildTable();
// Answers ids past the end of the table with the same contents as an unassigned slot inside it, so
// callers need only one test, kind == Unused, for both cases.
constexpr NVParamSpec kUnused{nullptr, nullptr, 0, false, NVParamKind::Unused, NVParamRange::None, 0, 0};

}  // namespace

// A BYTE reaches 255 but the table ends at 115, so the bound check is what keeps ids 116 to 255
// out of the array: id 115 gives the last entry, 16 an unused slot and 200 gives kUnused. Both
// branches are const lvalues of one type, so the result refers to static data; a branch that
// produced a temporary would leave the returned reference dangling.
const NVParamSpec& NvParamSpec(BYTE id) { return id < kNVParamIdCount ? kTable[id] : kUnused; }
