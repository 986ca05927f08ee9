// Channel-count conversion of interleaved 32-bit float blocks with fixed rules for
// the 1, 2, 4, 6 and 8 channel layouts (platform interleaving order:
// FL FR | FL FR BL BR | FL FR C LFE SL SR | FL FR C LFE BL BR SL SR).
//
// Real-time safe: no allocation, no lock, one pass over the frames.
#pragma once

#include "platform/wincompat.h"

// The value written into output channels that get no signal from an upmix.
inline constexpr float kNvChannelFill = 1e-12f;

// Converts frames of in (inChannels interleaved) into out (outChannels interleaved).
// downmix true adds surrounds to their own side; false spreads them over both sides
// at 0.871 / 0.49, phase-inverted on the left in the 2- and 1-channel downmixes.
// Writes nothing for equal counts, zero frames and pairs without a rule; for pairs
// with a rule it writes the first ConvertChannelsInterleavedWidth() channels of
// each output frame and nothing else.
void ConvertChannelsInterleaved(const float* in, float* out, UINT32 inChannels, UINT32 outChannels, UINT32 frames,
                                bool downmix);

// How many leading channels of each output frame ConvertChannelsInterleaved writes
// for this pair: outChannels, 8 (4 or 6 into more than 8), or 0 (no rule).
UINT32 ConvertChannelsInterleavedWidth(UINT32 inChannels, UINT32 outChannels);

// Completes output channels [firstChannel, outChannels) of every frame: channels the
// input also has are copied, the others get fill. Used after
// ConvertChannelsInterleaved (firstChannel = its width) so that no output channel
// is left unwritten, whatever the pair. Real-time safe.
void CompleteChannelsInterleaved(const float* in, float* out, UINT32 inChannels, UINT32 outChannels, UINT32 frames,
                                 UINT32 firstChannel, float fill);
