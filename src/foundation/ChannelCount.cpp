/*
 * Converts a block of separate channel buffers to another channel count. The input count is tested
 * first, so mono and stereo inputs are copied unscaled even when two outputs are wanted, and the
 * divisor matters only to the fold-down. In that fold-down, channels beyond inCh read as 0, which
 * lets one formula serve every smaller layout.
 */
#include "foundation/ChannelCount.h"

#include <cstring>

#include "foundation/VectorHelpers.h"

namespace {

inline float At(const float* const* in, std::int32_t inCh, std::int32_t c, std::int32_t i) {
  return c < inCh ? in[c][i] : 0.0f;
}

}  // namespace

void DownmixToStereoLR(float* outL, float* outR, const float** in, std::int32_t inCh, std::int32_t n,
                       float divisor) {
  if (n <= 0) return;
  const float s = 1.0f / divisor;
  const float c = 0.707f;
  // Both sums are finished before either store, so outL and outR may be in[0] and in[1].
  for (std::int32_t i = 0; i < n; ++i) {
    const float centre = c * At(in, inCh, 2, i);
    const float l = (centre + At(in, inCh, 0, i) + At(in, inCh, 3, i) + At(in, inCh, 4, i)) * s;
    const float r = (centre + At(in, inCh, 1, i) + At(in, inCh, 3, i) + At(in, inCh, 5, i)) * s;
    outL[i] = l;
    outR[i] = r;
  }
  // This second pass runs after the outputs are written, so in[6] and in[7] must not share memory
  // with them.
  if (inCh == 8) {
    for (std::int32_t i = 0; i < n; ++i) {
      outL[i] += s * in[6][i];
      outR[i] += s * in[7][i];
    }
  }
}

void DownmixToStereo(float** out, const float** in, std::int32_t inCh, std::int32_t n, float divisor) {
  DownmixToStereoLR(out[0], out[1], in, inCh, n, divisor);
}

void ConvertChannelCount(float** out, std::int32_t outCh, const float** in, std::int32_t inCh, std::int32_t n,
                         float divisor) {
  if (n <= 0) return;
  if (inCh == 1) {
    if (outCh >= 1)
      for (std::int32_t i = 0; i < n; ++i) out[0][i] = in[0][i];
    return;
  }
  if (inCh == 2) {
    // A channel already in place is skipped, and memmove allows buffers that partly overlap.
    for (std::int32_t c = 0; c < 2 && c < outCh; ++c)
      if (out[c] != in[c]) std::memmove(out[c], in[c], sizeof(float) * static_cast<std::size_t>(n));
    return;
  }
  if (outCh == 2) {
    DownmixToStereo(out, in, inCh, n, divisor);
    return;
  }
  CopyChannelBuffers(out, outCh, in, inCh, n);
}
