// COstrelLib: speech clarity of the playback stream stage, around COstrelApp
// (frames of 256 samples, enhancement level 7 after every Init). Parameters:
// 40 enhancement level 0..10, 41 noise-reduction level 0..20; one byte each.
// After a pause the app clears its frame state in place and the input passes
// unprocessed for 512 samples (rounded up to whole calls), then one
// cross-fade block. An app that could not be built completely is not kept
// (Init answers E_OUTOFMEMORY and the audio passes unchanged).
// Threads as CPlaybackAppLib.
#pragma once

#include "modules/PlaybackAppLib.h"
#include "voice/OstrelApp.h"

class COstrelLib : public CPlaybackSingleAppLib<COstrelApp> {
 public:
  static constexpr INT32 kDryHold = 512;

 protected:
  COstrelApp* NewApp(UINT32 rate, UINT32 channels, UINT32 maxFrames) override;
  void ResetApps() override { m_pApp->Reset(); }
  INT32 DryHoldSamples(UINT32) const override { return kDryHold; }
  HRESULT ApplyParameter(BYTE id, BYTE size, const void* value) override;
};
