// Writes and removes an APO's registration record in the registry.
//
// The record lives in HKCR "AudioEngine\AudioProcessingObjects\{class id}":
// FriendlyName, Copyright (REG_SZ); MajorVersion, MinorVersion, Flags,
// MinInputConnections, MaxInputConnections, MinOutputConnections,
// MaxOutputConnections, MaxInstances, NumAPOInterfaces (REG_DWORD);
// APOInterface0, APOInterface1, ... (REG_SZ, one interface id each, in braces).
// Not for the real-time thread.
#pragma once

#include "platform/win/ApoAbi.h"

inline constexpr const wchar_t* kNvApoRegistryKey = L"AudioEngine\\AudioProcessingObjects";

// Deletes any old record of the class, then writes this one. E_POINTER for a
// null record; a registry failure is returned as an HRESULT and leaves no
// partial record behind.
HRESULT RegisterAPO(const APO_REG_PROPERTIES* pProperties);
// Deletes the class's record; S_OK when it was not there.
HRESULT UnregisterAPO(REFCLSID clsid);
