// The five APO classes: each is the shared CNVEffectAPO with its own interface,
// class id, registration record and interface table.
#pragma once

#include "apo/NVEffectAPO.h"
#include "apo/NVEffectIds.h"
#include "platform/win/RegApoProperties.h"

// The classes' own interfaces: nothing beyond IUnknown; each id is the one APO
// interface of its class's registration record.
struct INVEffectPlaybackEFX : IUnknown {};
struct INVEffectPlaybackMFX : IUnknown {};
struct INVEffectPlaybackSFX : IUnknown {};
struct INVEffectRecordingEFX : IUnknown {};
struct INVEffectRecordingMFX : IUnknown {};

#define NV_DECLARE_APO_CLASS(Name)                                   \
  class C##Name : public CNVEffectAPO, public I##Name {              \
   public:                                                           \
    C##Name();                                                       \
    static const NvInterfaceEntry* GetInterfaceEntries();            \
    static const APO_REG_PROPERTIES* RegProperties();                \
  };

NV_DECLARE_APO_CLASS(NVEffectPlaybackEFX)
NV_DECLARE_APO_CLASS(NVEffectPlaybackMFX)
NV_DECLARE_APO_CLASS(NVEffectPlaybackSFX)
NV_DECLARE_APO_CLASS(NVEffectRecordingEFX)
NV_DECLARE_APO_CLASS(NVEffectRecordingMFX)

#undef NV_DECLARE_APO_CLASS
