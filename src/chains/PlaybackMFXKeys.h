// Property keys of the render mode stage. Every value is VT_UI4 except the
// per-channel equaliser lists (pids 1..7 of the channel-equaliser family), which
// are VT_LPWSTR texts of up to ten ";"-separated integers. The enhancement
// family is shared with the render stream stage.
#pragma once

#include "platform/wincompat.h"

namespace nv_mfxkeys {

// {F5ACD66C-F8FC-49F7-B756-1749ACB1A375}
inline constexpr GUID kFamilyParametricEq = {0xf5acd66c, 0xf8fc, 0x49f7, {0xb7, 0x56, 0x17, 0x49, 0xac, 0xb1, 0xa3, 0x75}};
// {B509AAB0-8EB1-4E32-A6D5-3CF7430E8AE1}
inline constexpr GUID kFamilyChannelEq = {0xb509aab0, 0x8eb1, 0x4e32, {0xa6, 0xd5, 0x3c, 0xf7, 0x43, 0x0e, 0x8a, 0xe1}};
// {2AAB1BB0-5B5F-4F2F-8CD6-D5290E584C0B}
inline constexpr GUID kFamilyVocal = {0x2aab1bb0, 0x5b5f, 0x4f2f, {0x8c, 0xd6, 0xd5, 0x29, 0x0e, 0x58, 0x4c, 0x0b}};
// {183224FC-D05A-4126-8634-02DE311DE07E}
inline constexpr GUID kFamilyReverb = {0x183224fc, 0xd05a, 0x4126, {0x86, 0x34, 0x02, 0xde, 0x31, 0x1d, 0xe0, 0x7e}};
// {6C827BED-08CE-45C4-A4A4-98D6FABCC8C4}
inline constexpr GUID kFamilyBassManagement = {0x6c827bed, 0x08ce, 0x45c4, {0xa4, 0xa4, 0x98, 0xd6, 0xfa, 0xbc, 0xc8, 0xc4}};
// {E2D63157-EA18-4A83-AE06-5DD556663131}
inline constexpr GUID kFamilyAiEffect = {0xe2d63157, 0xea18, 0x4a83, {0xae, 0x06, 0x5d, 0xd5, 0x56, 0x66, 0x31, 0x31}};
// {FADD8B76-EE20-4A7A-9608-6CE44FC37C22}
inline constexpr GUID kFamilyChannelSwap = {0xfadd8b76, 0xee20, 0x4a7a, {0x96, 0x08, 0x6c, 0xe4, 0x4f, 0xc3, 0x7c, 0x22}};
// {5D3CC9B6-02C8-4E02-A9BD-193350DA9D0B}
inline constexpr GUID kFamilyEnhancement = {0x5d3cc9b6, 0x02c8, 0x4e02, {0xa9, 0xbd, 0x19, 0x33, 0x50, 0xda, 0x9d, 0x0b}};

}  // namespace nv_mfxkeys

inline constexpr PROPERTYKEY PKEY_RENDER_EQ_ENABLE = {nv_mfxkeys::kFamilyParametricEq, 0};
// Band keys: pid b gain (signed dB), 10 + b frequency (Hz), 20 + b Q in tenths,
// 30 + b filter kind, for bands b = 1..10.
inline constexpr PROPERTYKEY PKEY_RENDER_EQ_BANDS = {nv_mfxkeys::kFamilyParametricEq, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_CHANNELEQ_ENABLE = {nv_mfxkeys::kFamilyChannelEq, 0};
// Lists for records 1..7: pids 1..7 (VT_LPWSTR).
inline constexpr PROPERTYKEY PKEY_RENDER_CHANNELEQ_CHANNEL = {nv_mfxkeys::kFamilyChannelEq, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_VOCALCANCEL_ENABLE = {nv_mfxkeys::kFamilyVocal, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_VOCALCANCEL_LEVEL = {nv_mfxkeys::kFamilyVocal, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_KEYSHIFT_ENABLE = {nv_mfxkeys::kFamilyVocal, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_KEYSHIFT_KEY = {nv_mfxkeys::kFamilyVocal, 3};
inline constexpr PROPERTYKEY PKEY_RENDER_REVERB_ENABLE = {nv_mfxkeys::kFamilyReverb, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_REVERB_PRESET = {nv_mfxkeys::kFamilyReverb, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_REVERB_FAMILY = {nv_mfxkeys::kFamilyReverb, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_BASSMANAGER_ENABLE = {nv_mfxkeys::kFamilyBassManagement, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_BASSMANAGER_CROSSOVER = {nv_mfxkeys::kFamilyBassManagement, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_BASSMANAGER_SPEAKERFLAGS = {nv_mfxkeys::kFamilyBassManagement, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_BASSMANAGER_GAIN = {nv_mfxkeys::kFamilyBassManagement, 6};
inline constexpr PROPERTYKEY PKEY_RENDER_ADAPTIVEVOLUME_ENABLE = {nv_mfxkeys::kFamilyEnhancement, 9};
inline constexpr PROPERTYKEY PKEY_RENDER_ADAPTIVEVOLUME_LEVEL = {nv_mfxkeys::kFamilyEnhancement, 10};
inline constexpr PROPERTYKEY PKEY_RENDER_ADAPTIVEVOLUME_FLAG = {nv_mfxkeys::kFamilyEnhancement, 11};
inline constexpr PROPERTYKEY PKEY_RENDER_AI_EFFECT_ENABLE = {nv_mfxkeys::kFamilyAiEffect, 0};
inline constexpr PROPERTYKEY PKEY_RENDER_AI_NR_LEVEL = {nv_mfxkeys::kFamilyAiEffect, 1};
inline constexpr PROPERTYKEY PKEY_RENDER_AI_PARAM80 = {nv_mfxkeys::kFamilyAiEffect, 2};
inline constexpr PROPERTYKEY PKEY_RENDER_AI_DUMP_ENABLE = {nv_mfxkeys::kFamilyAiEffect, 3};
inline constexpr PROPERTYKEY PKEY_RENDER_SWAP_CHANNELS = {nv_mfxkeys::kFamilyChannelSwap, 0};
