// The frame step both virtual-bass apps share: every input channel through its
// dry-path delay into its output, then the bass of core 0 added to the front
// outputs. Mono and stereo input feed the core directly and add the bass as it
// is; 4, 6 or 8 channels feed it 0.5 x their sum and add the bass times the
// multichannel gain to outputs 0 and 1; other counts get no bass. Real-time.
#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/LinearPhaseIIR.h"
#include "foundation/VectorHelpers.h"

namespace nvspatial {

// Dry-path delays and the core are owned by the app; mix holds len floats.
template <class TCore>
void VirtualBassFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len,
                      CSimpleSampleDelay* const* delays, TCore* core, float* mix, float multiGain) {
  for (std::int32_t c = 0; c < nIn; ++c) {
    delays[c]->Process(in[c], len);
    if (c < nOut) VecCopy(out[c], delays[c]->GetWindow(), len);
  }
  const float* bass = nullptr;
  float gain = 1.0f;
  switch (nIn) {
    case 1:
      bass = core->ProcessMono(in[0], len);
      break;
    case 2:
      bass = core->ProcessStereo(in[0], in[1], len);
      break;
    case 4:
    case 6:
    case 8:
      for (std::int32_t k = 0; k < len; ++k) {
        float sum = 0.0f;
        for (std::int32_t c = 0; c < nIn; ++c) sum += in[c][k];
        mix[k] = 0.5f * sum;
      }
      bass = core->ProcessMono(mix, len);
      gain = multiGain;
      break;
    default:
      return;
  }
  if (!bass) return;
  const std::int32_t targets = std::min(nIn == 1 ? 1 : 2, nOut);
  for (std::int32_t c = 0; c < targets; ++c) VecScaleAdd(bass, out[c], gain, out[c], len);
}

// True when onceLen divides the frame length or the frame length divides it.
bool VirtualBassBlockRelation(std::int32_t dataLen, std::int32_t onceLen);

}  // namespace nvspatial
