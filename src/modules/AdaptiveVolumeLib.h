// CAdaptiveVolumeLib: loudness levelling of the playback mode stage, around
// CAdaptiveVolumeApp (frames of 256 samples, level 70 after every Init).
// Parameters: 45 level 0..100 (target = level x 0.2 - 37 dB), 46 curve 0..1
// (1 the steeper one); one byte each. After a pause the app restarts in place
// and the input passes unprocessed for four blocks, then one cross-fade block.
// Threads as CPlaybackAppLib.
#pragma once

#include "modules/PlaybackAppLib.h"
#include "spatial/AdaptiveVolume.h"

class CAdaptiveVolumeLib : public CPlaybackSingleAppLib<CAdaptiveVolumeApp> {
 protected:
  CAdaptiveVolumeApp* NewApp(UINT32 rate, UINT32 channels, UINT32 maxFrames) override;
  void ResetApps() override;
  INT32 DryHoldSamples(UINT32 frames) const override { return static_cast<INT32>(4 * frames); }
  HRESULT ApplyParameter(BYTE id, BYTE size, const void* value) override;
};
