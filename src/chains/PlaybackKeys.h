// Property keys of the render endpoint and render stream stages.
//
// Every value is VT_UI4 in the endpoint's effects property store. One family
// (one GUID) per feature; the property id names the setting. The enhancement
// family is shared with the render mode stage, which reads its pids 9 to 11.
#pragma once

#include "platform/wincompat.h"

namespace nv_keys {

// {FA25A8DD-3273-4B7A-ACE0-D4F3BB2E804A}
inline constexpr GUID kFamilySurroundUpmix = {0xfa25a8dd, 0x3273, 0x4b7a, {0xac, 0xe0, 0xd4, 0xf3, 0xbb, 0x2e, 0x80, 0x4a}};
// {53816944-865C-4905-8293-9DFDDF8BBFF3}
inline constexpr GUID kFamilyHeadphoneSurround = {0x53816944, 0x865c, 0x4905, {0x82, 0x93, 0x9d, 0xfd, 0xdf, 0x8b, 0xbf, 0xf3}};
// {0D8284B7-1DD2-4C28-91D2-FB9CC5D0A39C}
inline constexpr GUID kFamilySpeakerShifter = {0x0d8284b7, 0x1dd2, 0x4c28, {0x91, 0xd2, 0xfb, 0x9c, 0xc5, 0xd0, 0xa3, 0x9c}};
// {3BB8EDEE-C82B-4D25-8853-1AF091F17F95}
inline constexpr GUID kFamilyHeadTracking = {0x3bb8edee, 0xc82b, 0x4d25, {0x88, 0x53, 0x1a, 0xf0, 0x91, 0xf1, 0x7f, 0x95}};
// {07323C34-BAC0-40E0-907C-02C903428BFF}
inline constexpr GUID kFamilyRmsLimiter = {0x07323c34, 0xbac0, 0x40e0, {0x90, 0x7c, 0x02, 0xc9, 0x03, 0x42, 0x8b, 0xff}};
// {8AACB818-CAC1-4856-BAB6-F2BCCFCD3696}
inline constexpr GUID kFamilyAiRender = {0x8aacb818, 0xcac1, 0x4856, {0xba, 0xb6, 0xf2, 0xbc, 0xcf, 0xcd, 0x36, 0x96}};
// {5D3CC9B6-02C8-4E02-A9BD-193350DA9D0B}
inline constexpr GUID kFamilyEnhancement = {0x5d3cc9b6, 0x02c8, 0x4e02, {0xa9, 0xbd, 0x19, 0x33, 0x50, 0xda, 0x9d, 0x0b}};

}  // namespace nv_keys

// --- Render endpoint stage ---------------------------------------------------
inline constexpr PROPERTYKEY PKEY_RENDER_KUMORA_ENABLE = {nv_keys::kFamilySurroundUpmix, 0};

// Pid 0 switches this family's feature, and its settings follow as pids 1 to 6. The same pids
// recur in the other families, so a pid means nothing without its GUID; compare keys with SameKey
// rather than by pid.
inline constexpr PROPERTYKEY PKEY_RENDER_HALVORA_ENABLE = {nv_keys::kFamilyHeadphoneSurround, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_HALVORA_CTC = {nv_keys::kFamilyHeadphoneSurround, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_HALVORA_ROOM = {nv_keys::kFamilyHeadphoneSurround, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_HALVORA_SPEAKERANGLE = {nv_keys::kFamilyHeadphoneSurround, 3};
inline constexpr PROPERTYKEY PKEY_RENDER_HALVORA_CTCANGLE = {nv_keys::kFamilyHeadphoneSurround, 4};
inline constexpr PROPERTYKEY PKEY_RENDER_HALVORA_MODE = {nv_keys::kFamilyHeadphoneSurround, 5};
// Highest pid of this family here. A further setting needs an unused pid, because two constants
// with equal family and pid address one stored value.
inline constexpr PROPERTYKEY PKEY_RENDER_HALVORA_GAIN = {nv_keys::kFamilyHeadphoneSurround, 6};

// This key shares its family with the angle and distance keys, so InFamily matches all of them.
// The pid must be tested as well to tell a switch from a moved speaker.
inline constexpr PROPERTYKEY PKEY_RENDER_SPEAKERSHIFTER_ENABLE = {nv_keys::kFamilySpeakerShifter, 0};
// Azimuth keys use pids 1 to 7, distance keys pids 8 to 15; pid 16 is a second
// distance key of the low-frequency channel (speaker record 7).
inline constexpr DWORD kSpeakerShifterAnglePidFirst = 1;
// Inclusive bound: 7 - 1 + 1 = 7 angle keys, so a loop over them must run with <=.
inline constexpr DWORD kSpeakerShifterAnglePidLast = 7;
inline constexpr DWORD kSpeakerShifterDistancePidFirst = 8;
// Also inclusive, giving 15 - 8 + 1 = 8 distance keys. That is one more than the angles, so one
// shared count cannot walk both ranges.
inline constexpr DWORD kSpeakerShifterDistancePidLast = 15;
// Lies outside the 8 to 15 range, so a loop over the distance pids does not reach it and it has to
// be handled separately.
inline constexpr DWORD kSpeakerShifterLfeDistancePid2 = 16;
// Takes the pid itself, not a zero-based speaker index: the third angle is
// kSpeakerShifterAnglePidFirst + 2, pid 3. The range is not checked, and pid 0 would yield the
// enable key.
constexpr PROPERTYKEY PKEY_RENDER_SPEAKERSHIFTER_ANGLE(DWORD pid) { return {nv_keys::kFamilySpeakerShifter, pid}; }
// Builds the same key as the angle function for an equal pid; only the pid range separates the two
// kinds. The fourth distance is 8 + 3, pid 11.
constexpr PROPERTYKEY PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(DWORD pid) { return {nv_keys::kFamilySpeakerShifter, pid}; }

inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_ENABLE = {nv_keys::kFamilyHeadTracking, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_PARAM96 = {nv_keys::kFamilyHeadTracking, 1};
// The position is spread over three properties, pids 2 to 4, and each is stored by its own write.
// A reader can therefore meet a new front value beside an old right or top value.
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_POSITION_FRONT = {nv_keys::kFamilyHeadTracking, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_POSITION_RIGHT = {nv_keys::kFamilyHeadTracking, 3};
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_POSITION_TOP = {nv_keys::kFamilyHeadTracking, 4};
// The numbering jumps from 4 to 8, so a pid cannot be derived from a key's place in this list.
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_PARAM103 = {nv_keys::kFamilyHeadTracking, 8};
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_REVERB_ENABLE = {nv_keys::kFamilyHeadTracking, 9};
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_REVERB_CONFIG = {nv_keys::kFamilyHeadTracking, 10};
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_FUSION_OPTION = {nv_keys::kFamilyHeadTracking, 11};
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_RECALIBRATE = {nv_keys::kFamilyHeadTracking, 12};
inline constexpr PROPERTYKEY PKEY_RENDER_HEADTRACKING_TRACKING = {nv_keys::kFamilyHeadTracking, 13};

inline constexpr PROPERTYKEY PKEY_RENDER_VRMSLIMITER_ENABLE = {nv_keys::kFamilyRmsLimiter, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_VRMSLIMITER_LEVEL = {nv_keys::kFamilyRmsLimiter, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_VRMSLIMITER_WINDOWTIME = {nv_keys::kFamilyRmsLimiter, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_VRMSLIMITER_RELEASETIME = {nv_keys::kFamilyRmsLimiter, 3};
inline constexpr PROPERTYKEY PKEY_RENDER_VRMSLIMITER_SCALE = {nv_keys::kFamilyRmsLimiter, 4};

// Two switches live in this family, pid 0 and pid 1, so pid 0 does not stand for the family as a
// whole.
inline constexpr PROPERTYKEY PKEY_RENDER_AI_TSR_ENABLE = {nv_keys::kFamilyAiRender, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_AI_TSE_ENABLE = {nv_keys::kFamilyAiRender, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_AI_TSR_NR_LEVEL = {nv_keys::kFamilyAiRender, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_AI_TSR_MUTE_LEVEL = {nv_keys::kFamilyAiRender, 3};
// The TSE and TSR pids interleave (TSE has 1 and 4, TSR has 0, 2 and 3), so a pid range cannot
// separate the two groups.
inline constexpr PROPERTYKEY PKEY_RENDER_AI_TSE_TDE_ENABLE = {nv_keys::kFamilyAiRender, 4};

// --- Render stream stage (enhancement family) ---------------------------------
inline constexpr PROPERTYKEY PKEY_RENDER_GLINTRA_ENABLE = {nv_keys::kFamilyEnhancement, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_GLINTRA_LEVEL = {nv_keys::kFamilyEnhancement, 1};
// One family carries several features: GLINTRA has pids 0 and 1, OSTREL 2 to 4, and VIRTUALBASS
// starts at 5. Handlers have to dispatch on the pid.
inline constexpr PROPERTYKEY PKEY_RENDER_OSTREL_ENABLE = {nv_keys::kFamilyEnhancement, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_OSTREL_LEVEL = {nv_keys::kFamilyEnhancement, 3};
inline constexpr PROPERTYKEY PKEY_RENDER_OSTREL_NRLEVEL = {nv_keys::kFamilyEnhancement, 4};
inline constexpr PROPERTYKEY PKEY_RENDER_VIRTUALBASS_ENABLE = {nv_keys::kFamilyEnhancement, 5};
inline constexpr PROPERTYKEY PKEY_RENDER_VIRTUALBASS_EFFECT = {nv_keys::kFamilyEnhancement, 6};
inline constexpr PROPERTYKEY PKEY_RENDER_VIRTUALBASS_LEVEL = {nv_keys::kFamilyEnhancement, 7};
inline constexpr PROPERTYKEY PKEY_RENDER_VIRTUALBASS_FREQ = {nv_keys::kFamilyEnhancement, 8};
// Jumps over pids 9 to 11, which the render mode stage uses in the same family. A range test on 5
// to 8 would miss this key.
inline constexpr PROPERTYKEY PKEY_RENDER_VIRTUALBASS_CORNER = {nv_keys::kFamilyEnhancement, 12};

namespace nv_keys {
// True when both keys name the same family and property id.
inline bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid; }
// True when the key belongs to the family.
inline bool InFamily(const PROPERTYKEY& key, const GUID& family) { return IsEqualGUID(key.fmtid, family) != 0; }
}  // namespace nv_keys
