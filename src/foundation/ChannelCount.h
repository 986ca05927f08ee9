// Bringing a block of per-channel buffers to another channel count.
// Channel order: front left, front right, centre, low-frequency, surround pairs.
#pragma once

#include <cstdint>

// 1 or 2 inputs: copied into the first outputs (other outputs untouched); more
// inputs with a stereo output: DownmixToStereo; otherwise CopyChannelBuffers.
void ConvertChannelCount(float** out, std::int32_t outCh, const float** in, std::int32_t inCh, std::int32_t n,
                         float divisor);
// Folds 5.1 or 7.1 (centre at 0.707, LFE and surrounds at 1) into two channels,
// divided by divisor. Channels the input lacks count as silent. The outputs may
// be in[0] and in[1].
void DownmixToStereo(float** out, const float** in, std::int32_t inCh, std::int32_t n, float divisor);
void DownmixToStereoLR(float* outL, float* outR, const float** in, std::int32_t inCh, std::int32_t n, float divisor);
