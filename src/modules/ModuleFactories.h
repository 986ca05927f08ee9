// One factory per module class. Each clears *ppDSP, creates the module with one
// reference for the caller and answers S_OK; E_POINTER for a null ppDSP,
// E_OUTOFMEMORY when the object cannot be allocated (target stays null). A
// factory whose module is not available clears the target and answers S_FALSE;
// the chains then leave that slot empty and skip it everywhere.
// Not for the real-time thread.
#pragma once

#include "modules/NVDSP.h"

HRESULT CreateEQ15BandLib_Playback(INVDSP** ppDSP);
HRESULT CreateEQ15BandLib_ChannelEQ(INVDSP** ppDSP);
HRESULT CreateEQ15BandLib_Recording(INVDSP** ppDSP);
HRESULT CreateKeyShifterLib(INVDSP** ppDSP);
HRESULT CreateSylvethLib(INVDSP** ppDSP);
HRESULT CreateVocalCancellationLib(INVDSP** ppDSP);
HRESULT CreateAmbioKumoraLib(INVDSP** ppDSP);
HRESULT CreateAmbioSurrLib(INVDSP** ppDSP);
HRESULT CreateHRTFLib(INVDSP** ppDSP);
HRESULT CreateSpeakerShifterLib(INVDSP** ppDSP);
HRESULT CreateBassManagerLib(INVDSP** ppDSP);
HRESULT CreateAdaptiveVolumeLib(INVDSP** ppDSP);
HRESULT CreateGlintraLib(INVDSP** ppDSP);
HRESULT CreateOstrelLib(INVDSP** ppDSP);
HRESULT CreateVirtualBassLib(INVDSP** ppDSP);
HRESULT CreateVrmsLimiterLib(INVDSP** ppDSP);
HRESULT CreateReverbLib(INVDSP** ppDSP);
HRESULT CreateVoclaEffectLib(INVDSP** ppDSP);
HRESULT CreateSWGCLib(INVDSP** ppDSP);
HRESULT CreateVocalDRCLib(INVDSP** ppDSP);
HRESULT CreateENCLib(INVDSP** ppDSP);
HRESULT CreateBeamFormingLib(INVDSP** ppDSP);
HRESULT CreateRVCLib(INVDSP** ppDSP);
HRESULT CreateTSRLib(INVDSP** ppDSP);
// These two never create a module: they clear the target and answer S_FALSE.
HRESULT CreateAIEffectLib(INVDSP** ppDSP);
HRESULT CreateHeadTrackingLib(INVDSP** ppDSP);

// The factories by name, for the test hook below.
enum class NVModuleFactory : int {
  EQ15BandLib_Playback,
  EQ15BandLib_ChannelEQ,
  EQ15BandLib_Recording,
  KeyShifterLib,
  SylvethLib,
  VocalCancellationLib,
  AmbioKumoraLib,
  AmbioSurrLib,
  HRTFLib,
  SpeakerShifterLib,
  BassManagerLib,
  AdaptiveVolumeLib,
  GlintraLib,
  OstrelLib,
  VirtualBassLib,
  VrmsLimiterLib,
  ReverbLib,
  VoclaEffectLib,
  SWGCLib,
  VocalDRCLib,
  ENCLib,
  BeamFormingLib,
  RVCLib,
  TSRLib,
  AIEffectLib,
  HeadTrackingLib,
  Count,
};

// Test hook: while set, every factory first asks the override, after the null
// check and with *ppDSP cleared. An override that answers E_NOTIMPL leaves the
// call to the real factory; any other answer (and *ppDSP) is the factory's.
// Set it only while no chain is being created on another thread.
using NVModuleFactoryOverride = HRESULT (*)(NVModuleFactory which, INVDSP** ppDSP, void* context);
void NvSetModuleFactoryOverride(NVModuleFactoryOverride override, void* context);
