#include "apo/NVEffectClasses.h"

namespace {
constexpr const wchar_t* kCopyright = L"Copyright (C) Norvale. All rights reserved.";
constexpr APO_FLAG kRateMustMatch = APO_FLAG_FRAMESPERSECOND_MUST_MATCH;
constexpr APO_FLAG kRateAndBitsMustMatch =
    static_cast<APO_FLAG>(APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH);

// Registration records: constant data built at compile time, placed beside the real-time data.
#define NV_RT_DATA __attribute__((section(".rdata$rt")))
NV_RT_DATA constinit const CRegAPOProperties<1> g_RegPlaybackEFX(CLSID_NVEffectPlaybackEFX, L"CNVEffectPlaybackEFX",
                                                                 kCopyright, 1, 0, IID_INVEffectPlaybackEFX,
                                                                 kRateMustMatch);
NV_RT_DATA constinit const CRegAPOProperties<1> g_RegPlaybackMFX(CLSID_NVEffectPlaybackMFX, L"CNVEffectPlaybackMFX",
                                                                 kCopyright, 1, 0, IID_INVEffectPlaybackMFX,
                                                                 kRateMustMatch);
NV_RT_DATA constinit const CRegAPOProperties<1> g_RegPlaybackSFX(CLSID_NVEffectPlaybackSFX, L"CNVEffectPlaybackSFX",
                                                                 kCopyright, 1, 0, IID_INVEffectPlaybackSFX,
                                                                 kRateAndBitsMustMatch);
NV_RT_DATA constinit const CRegAPOProperties<1> g_RegRecordingEFX(CLSID_NVEffectRecordingEFX, L"CNVEffectRecordingEFX",
                                                                  kCopyright, 1, 0, IID_INVEffectRecordingEFX,
                                                                  kRateAndBitsMustMatch);
NV_RT_DATA constinit const CRegAPOProperties<1> g_RegRecordingMFX(CLSID_NVEffectRecordingMFX, L"CNVEffectRecordingMFX",
                                                                  kCopyright, 1, 0, IID_INVEffectRecordingMFX,
                                                                  kRateAndBitsMustMatch);

const NvApoClassTraits kPlaybackEFX = {NvApoKind::PlaybackEFX,
                                       "CNVEffectPlaybackEFX",
                                       L"OutputDebugString_PlaybackEFX",
                                       L"DumpInput_PlaybackEFX",
                                       L"DumpOutput_PlaybackEFX",
                                       &IID_IPlaybackEFXLib,
                                       &NV_CONTEXT_ENDPOINT_STAGE,
                                       "C:\\Temp\\EFXDump",
                                       L"[NV] QueryService IAudioProcessingObjectLoggingService OK.",
                                       true};
const NvApoClassTraits kPlaybackMFX = {NvApoKind::PlaybackMFX,
                                       "CNVEffectPlaybackMFX",
                                       L"OutputDebugString_PlaybackMFX",
                                       L"DumpInput_PlaybackMFX",
                                       L"DumpOutput_PlaybackMFX",
                                       &IID_IPlaybackMFXLib,
                                       &NV_CONTEXT_MODE_STAGE,
                                       "C:\\Temp\\MFXDump",
                                       L"----QueryService IAudioProcessingObjectLoggingService OK",
                                       true};
const NvApoClassTraits kPlaybackSFX = {NvApoKind::PlaybackSFX,
                                       "CNVEffectPlaybackSFX",
                                       L"OutputDebugString_PlaybackSFX",
                                       L"DumpInput_PlaybackSFX",
                                       L"DumpOutput_PlaybackSFX",
                                       &IID_IPlaybackSFXLib,
                                       &NV_CONTEXT_STREAM_STAGE,
                                       "C:\\Temp\\SFXDump",
                                       L"[NV] QueryService IAudioProcessingObjectLoggingService OK.",
                                       true};
const NvApoClassTraits kRecordingEFX = {NvApoKind::RecordingEFX,
                                        "CNVEffectRecordingEFX",
                                        L"OutputDebugString_RecordingEFX",
                                        L"DumpInput_RecordingEFX",
                                        L"DumpOutput_RecordingEFX",
                                        &IID_IRecordingEFXLib,
                                        &NV_CONTEXT_ENDPOINT_STAGE,
                                        "C:\\Temp\\EFXDump",
                                        L"----QueryService IAudioProcessingObjectLoggingService OK",
                                        false};
const NvApoClassTraits kRecordingMFX = {NvApoKind::RecordingMFX,
                                        "CNVEffectRecordingMFX",
                                        L"OutputDebugString_RecordingMFX",
                                        L"DumpInput_RecordingMFX",
                                        L"DumpOutput_RecordingMFX",
                                        &IID_IRecordingMFXLib,
                                        &NV_CONTEXT_MODE_STAGE,
                                        "C:\\Temp\\MFXDump",
                                        L"----QueryService IAudioProcessingObjectLoggingService OK",
                                        false};
}  // namespace

// Interface tables in the order the engine sees them; the first entry is the object's identity.
#define NV_APO_COMMON_ENTRIES(C)                                              \
  NV_INTERFACE_ENTRY_IID(IID_IAudioSystemEffects, C, IAudioSystemEffects3),   \
      NV_INTERFACE_ENTRY_IID(IID_IAudioSystemEffects2, C, IAudioSystemEffects3), \
      NV_INTERFACE_ENTRY_IID(IID_IAudioSystemEffects3, C, IAudioSystemEffects3), \
      NV_INTERFACE_ENTRY_IID(IID_IAudioProcessingObjectNotifications, C, IAudioProcessingObjectNotifications), \
      NV_INTERFACE_ENTRY_IID(IID_IAudioProcessingObjectRT, C, IAudioProcessingObjectRT), \
      NV_INTERFACE_ENTRY_IID(IID_IAudioProcessingObject, C, IAudioProcessingObject), \
      NV_INTERFACE_ENTRY_IID(IID_IAudioProcessingObjectConfiguration, C, IAudioProcessingObjectConfiguration), \
      NV_INTERFACE_ENTRY(C, IMMNotificationClient)

#define NV_DEFINE_RENDER_CLASS(Name, Reg, Traits)                                                         \
  C##Name::C##Name() : CNVEffectAPO(Reg.Get(), Traits) {}                                                 \
  const APO_REG_PROPERTIES* C##Name::RegProperties() { return Reg.Get(); }                                \
  const NvInterfaceEntry* C##Name::GetInterfaceEntries() {                                                \
    static const NvInterfaceEntry entries[] = {                                                           \
        NV_APO_COMMON_ENTRIES(C##Name),                                                                   \
        NV_INTERFACE_ENTRY_IID(IID_IAudioSystemEffectsCustomFormats, C##Name, IAudioSystemEffectsCustomFormats), \
        NV_INTERFACE_ENTRY_IID(IID_I##Name, C##Name, I##Name), NV_INTERFACE_END};                         \
    return entries;                                                                                       \
  }

#define NV_DEFINE_CAPTURE_CLASS(Name, Reg, Traits)                                                        \
  C##Name::C##Name() : CNVEffectAPO(Reg.Get(), Traits) {}                                                 \
  const APO_REG_PROPERTIES* C##Name::RegProperties() { return Reg.Get(); }                                \
  const NvInterfaceEntry* C##Name::GetInterfaceEntries() {                                                \
    static const NvInterfaceEntry entries[] = {NV_APO_COMMON_ENTRIES(C##Name),                            \
                                               NV_INTERFACE_ENTRY_IID(IID_I##Name, C##Name, I##Name),     \
                                               NV_INTERFACE_END};                                         \
    return entries;                                                                                       \
  }

NV_DEFINE_RENDER_CLASS(NVEffectPlaybackEFX, g_RegPlaybackEFX, kPlaybackEFX)
NV_DEFINE_RENDER_CLASS(NVEffectPlaybackMFX, g_RegPlaybackMFX, kPlaybackMFX)
NV_DEFINE_RENDER_CLASS(NVEffectPlaybackSFX, g_RegPlaybackSFX, kPlaybackSFX)
NV_DEFINE_CAPTURE_CLASS(NVEffectRecordingEFX, g_RegRecordingEFX, kRecordingEFX)
NV_DEFINE_CAPTURE_CLASS(NVEffectRecordingMFX, g_RegRecordingMFX, kRecordingMFX)
