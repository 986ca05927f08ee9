// Channel-count conversion of per-channel buffers, in place.
//
// Upmixes 1, 2, 4 and 6 channels (new channels get 1e-12) and downmixes 2, 4, 6
// and 8 channels by fixed weights; flag 0 folds the surround channels with the
// matrix weights (0.871, 0.49), phase-inverted on the left, any other flag adds
// them plainly (the weights of the render pass-through). Every output value of a
// frame comes from that frame's values before the call. Equal counts, 0 frames
// and pairs without a rule leave every buffer unchanged. buffers[c] must exist
// for c < max(inCh, outCh). Real-time: no allocation, one pass over the frames.
#pragma once

#include "platform/wincompat.h"

void ConvertChannelsPlanar(float** buffers, UINT32 inCh, UINT32 outCh, UINT32 frames, BYTE flag);
