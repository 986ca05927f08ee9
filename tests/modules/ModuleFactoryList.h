// Every module factory, indexed by NVModuleFactory, for tests and fuzz targets
// that go through all of them (a factory whose module is not built answers S_FALSE).
#pragma once

#include <iterator>

#include "modules/ModuleFactories.h"

namespace nvtest {

using ModuleFactory = HRESULT (*)(INVDSP**);

inline constexpr ModuleFactory kModuleFactories[] = {
    CreateEQ15BandLib_Playback, CreateEQ15BandLib_ChannelEQ, CreateEQ15BandLib_Recording, CreateKeyShifterLib,
    CreateSylvethLib,           CreateVocalCancellationLib,  CreateAmbioKumoraLib,        CreateAmbioSurrLib,
    CreateHRTFLib,              CreateSpeakerShifterLib,     CreateBassManagerLib,        CreateAdaptiveVolumeLib,
    CreateGlintraLib,           CreateOstrelLib,             CreateVirtualBassLib,        CreateVrmsLimiterLib,
    CreateReverbLib,            CreateVoclaEffectLib,        CreateSWGCLib,               CreateVocalDRCLib,
    CreateENCLib,               CreateBeamFormingLib,        CreateRVCLib,                CreateTSRLib,
    CreateAIEffectLib,          CreateHeadTrackingLib,
};
static_assert(std::size(kModuleFactories) == static_cast<size_t>(NVModuleFactory::Count));

}  // namespace nvtest
