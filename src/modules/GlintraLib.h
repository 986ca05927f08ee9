// CGlintraLib: high-frequency enhancer of the playback stream stage, around
// CGlintraApp. The app's frame is the stream's largest block, at most 1024
// samples (longer calls are cut into frames by the app's framing); level 7
// after every Init. Parameter 39: level 0..10, one byte (0 switches the
// enhancement off). After a pause the app's memories are cleared and the input
// passes unprocessed for two blocks, then one cross-fade block.
// Threads as CPlaybackAppLib.
#pragma once

#include "modules/PlaybackAppLib.h"
#include "spatial/Glintra.h"

class CGlintraLib : public CPlaybackSingleAppLib<CGlintraApp> {
 protected:
  CGlintraApp* NewApp(UINT32 rate, UINT32 channels, UINT32 maxFrames) override;
  void ResetApps() override { m_pApp->Reset(); }
  INT32 DryHoldSamples(UINT32 frames) const override { return static_cast<INT32>(2 * frames); }
  HRESULT ApplyParameter(BYTE id, BYTE size, const void* value) override;
};
