// Effects property keys of the two capture stages.
//
// One key family (GUID) per feature, one property id per setting; every value
// is VT_UI4. The family ids are published (installers and control panels write
// them), so they never change.
#pragma once

#include "platform/wincompat.h"

namespace nv_capture_keys {

// {1632D3BB-5A77-4E54-AF09-84C3458A8DB8} microphone equaliser (endpoint stage)
inline constexpr GUID kFamilyMicEQ = {0x1632d3bb, 0x5a77, 0x4e54, {0xaf, 0x09, 0x84, 0xc3, 0x45, 0x8a, 0x8d, 0xb8}};
// {38380E21-620B-4616-8BE8-3DBB25AFCEF9} anti-clipping gain control (endpoint stage)
inline constexpr GUID kFamilyAntiClip = {0x38380e21, 0x620b, 0x4616, {0x8b, 0xe8, 0x3d, 0xbb, 0x25, 0xaf, 0xce, 0xf9}};
// {EA3E50DC-EB17-4673-8D61-D6DF7D8BFF77} headset noise cancellation (mode stage)
inline constexpr GUID kFamilyHeadset = {0xea3e50dc, 0xeb17, 0x4673, {0x8d, 0x61, 0xd6, 0xdf, 0x7d, 0x8b, 0xff, 0x77}};
// {97CE25DE-2BF1-474E-A03B-44FE95103355} microphone array, echo cancellation, noise reduction
inline constexpr GUID kFamilyMicArray = {0x97ce25de, 0x2bf1, 0x474e, {0xa0, 0x3b, 0x44, 0xfe, 0x95, 0x10, 0x33, 0x55}};
// {EB01E870-62FA-4DC1-A105-DB5F6944DA0C} vocal compressor and noise gate
inline constexpr GUID kFamilyVocalDRC = {0xeb01e870, 0x62fa, 0x4dc1, {0xa1, 0x05, 0xdb, 0x5f, 0x69, 0x44, 0xda, 0x0c}};
// {90481523-90DD-4C29-BE75-999742E685B3} AI capture processing
inline constexpr GUID kFamilyAICapture = {0x90481523, 0x90dd, 0x4c29, {0xbe, 0x75, 0x99, 0x97, 0x42, 0xe6, 0x85, 0xb3}};
// {D573615E-196B-40CC-8067-22EE45575B53} voice conversion through the outside service
inline constexpr GUID kFamilyVoiceConversion = {0xd573615e, 0x196b, 0x40cc, {0x80, 0x67, 0x22, 0xee, 0x45, 0x57, 0x5b, 0x53}};
// {39B63EFE-B35F-4554-880A-E8D064776EBF} microphone echo and voice changer
inline constexpr GUID kFamilyMicEcho = {0x39b63efe, 0xb35f, 0x4554, {0x88, 0x0a, 0xe8, 0xd0, 0x64, 0x77, 0x6e, 0xbf}};
// {15D355C3-7DDD-4065-9790-84EBBC946FF7} vocal effect
inline constexpr GUID kFamilyVocalEffect = {0x15d355c3, 0x7ddd, 0x4065, {0x97, 0x90, 0x84, 0xeb, 0xbc, 0x94, 0x6f, 0xf7}};

}  // namespace nv_capture_keys

// --- Capture endpoint stage ---------------------------------------------------
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICEQ_ENABLE = {nv_capture_keys::kFamilyMicEQ, 0};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICEQ_LPF_ENABLE = {nv_capture_keys::kFamilyMicEQ, 1};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICEQ_LPF_FREQ = {nv_capture_keys::kFamilyMicEQ, 2};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICEQ_HPF_ENABLE = {nv_capture_keys::kFamilyMicEQ, 3};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICEQ_HPF_FREQ = {nv_capture_keys::kFamilyMicEQ, 4};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICEQ_PREGAIN = {nv_capture_keys::kFamilyMicEQ, 5};
// The first of the ten band gains (30 Hz); band b (0..9) has property id 6 + b.
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICEQ_BANDS = {nv_capture_keys::kFamilyMicEQ, 6};
inline constexpr DWORD kMicEQBandCount = 10;

inline constexpr PROPERTYKEY PKEY_CAPTURE_ANTICLIP_ENABLE = {nv_capture_keys::kFamilyAntiClip, 0};
inline constexpr PROPERTYKEY PKEY_CAPTURE_ANTICLIP_DECAYRATE = {nv_capture_keys::kFamilyAntiClip, 1};
inline constexpr PROPERTYKEY PKEY_CAPTURE_ANTICLIP_MAXGAIN = {nv_capture_keys::kFamilyAntiClip, 2};

// --- Capture mode stage -------------------------------------------------------
inline constexpr PROPERTYKEY PKEY_CAPTURE_ENC_ENABLE = {nv_capture_keys::kFamilyHeadset, 1};

inline constexpr PROPERTYKEY PKEY_CAPTURE_NR_ENABLE = {nv_capture_keys::kFamilyMicArray, 0};
inline constexpr PROPERTYKEY PKEY_CAPTURE_NR_LEVEL = {nv_capture_keys::kFamilyMicArray, 1};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AEC_ENABLE = {nv_capture_keys::kFamilyMicArray, 2};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AEC_LEVEL = {nv_capture_keys::kFamilyMicArray, 3};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AEC_TAIL = {nv_capture_keys::kFamilyMicArray, 4};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICARRAY_ENABLE = {nv_capture_keys::kFamilyMicArray, 5};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICARRAY_LEVEL = {nv_capture_keys::kFamilyMicArray, 6};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICARRAY_MICDISTANCE = {nv_capture_keys::kFamilyMicArray, 7};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICARRAY_BEAMWIDTH = {nv_capture_keys::kFamilyMicArray, 8};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AEC_DUMP_ENABLE = {nv_capture_keys::kFamilyMicArray, 9};
inline constexpr PROPERTYKEY PKEY_CAPTURE_HDNR_ENABLE = {nv_capture_keys::kFamilyMicArray, 10};

inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR = {nv_capture_keys::kFamilyVocalDRC, 0};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_PEAKLEVELTHRESHOLD = {nv_capture_keys::kFamilyVocalDRC, 1};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_COMPRESSORRATIO = {nv_capture_keys::kFamilyVocalDRC, 2};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_SOFTKNEEWIDTH = {nv_capture_keys::kFamilyVocalDRC, 3};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_COMPRESSORATTACKTIME = {nv_capture_keys::kFamilyVocalDRC, 4};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_COMPRESSORRELEASETIME = {nv_capture_keys::kFamilyVocalDRC, 5};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN = {nv_capture_keys::kFamilyVocalDRC, 6};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE = {nv_capture_keys::kFamilyVocalDRC, 7};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_NOISEGATETH = {nv_capture_keys::kFamilyVocalDRC, 8};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_TARGETNOISEGATEDGAIN = {nv_capture_keys::kFamilyVocalDRC, 9};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_NOISEGATEATTACKTIME = {nv_capture_keys::kFamilyVocalDRC, 10};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALDRC_NOISEGATERELEASETIME = {nv_capture_keys::kFamilyVocalDRC, 11};

inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_NR_ENABLE = {nv_capture_keys::kFamilyAICapture, 1};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_AEC_ENABLE = {nv_capture_keys::kFamilyAICapture, 2};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_MICARRAY_ENABLE = {nv_capture_keys::kFamilyAICapture, 3};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_PARAM75 = {nv_capture_keys::kFamilyAICapture, 4};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_PARAM76 = {nv_capture_keys::kFamilyAICapture, 5};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_NR_LEVEL = {nv_capture_keys::kFamilyAICapture, 6};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_PARAM77 = {nv_capture_keys::kFamilyAICapture, 7};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_PARAM80 = {nv_capture_keys::kFamilyAICapture, 8};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_AEC_DELAY = {nv_capture_keys::kFamilyAICapture, 9};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_PARAM82 = {nv_capture_keys::kFamilyAICapture, 10};

inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_SYLVETH_ENABLE = {nv_capture_keys::kFamilyVoiceConversion, 0};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_SYLVETH_TARGET_INDEX = {nv_capture_keys::kFamilyVoiceConversion, 1};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_SYLVETH_PITCH = {nv_capture_keys::kFamilyVoiceConversion, 2};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_SYLVETH_INFMODE = {nv_capture_keys::kFamilyVoiceConversion, 3};
inline constexpr PROPERTYKEY PKEY_CAPTURE_AI_SYLVETH_DEBUGMODE = {nv_capture_keys::kFamilyVoiceConversion, 4};

inline constexpr PROPERTYKEY PKEY_CAPTURE_MICECHO_ENABLE = {nv_capture_keys::kFamilyMicEcho, 0};
inline constexpr PROPERTYKEY PKEY_CAPTURE_MICECHO_LEVEL = {nv_capture_keys::kFamilyMicEcho, 1};
inline constexpr PROPERTYKEY PKEY_CAPTURE_SYLVETH_ENABLE = {nv_capture_keys::kFamilyMicEcho, 2};
inline constexpr PROPERTYKEY PKEY_CAPTURE_SYLVETH_PRESET = {nv_capture_keys::kFamilyMicEcho, 3};

inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALEFFECT_ENABLE = {nv_capture_keys::kFamilyVocalEffect, 0};
inline constexpr PROPERTYKEY PKEY_CAPTURE_VOCALEFFECT_LEVEL = {nv_capture_keys::kFamilyVocalEffect, 1};
