// Whether an endpoint runs its system effects in a processing mode: the endpoint's
// PKEY_AudioEndpoint_Disable_SysFx and the mode together. Nothing in the DLL asks it;
// it is kept for diagnosing an endpoint by hand.
#pragma once

#include "platform/wincompat.h"

// False when the key cannot be read from store (a null store included) or reads as a
// non-zero VT_UI4; otherwise true exactly when mode is not AUDIO_SIGNALPROCESSINGMODE_RAW.
// Not for the real-time thread.
bool AreSystemEffectsEnabled(IPropertyStore* store, REFGUID mode);
