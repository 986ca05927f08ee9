// AVX2 gain run of CVrmsLimiterApp for eight channels (this file is compiled with -mavx2 -mfma
// -ffp-contract=off and called only when CPUID reports AVX2): one frame of all eight channels
// per vector through 8 x 8 transposes, each lane summing its channel's energies frame by frame
// with every product and sum rounded on its own, as the per-sample loop does.
#include <immintrin.h>

#include <cstdint>

#include "platform/dsp/Transpose8Avx2.h"

namespace nvspatial {

using nvdsp::Transpose8;

// Channels 0..7, frames [from, from + len): e += x * x, y = g * x, f += y * y, frames in order.
void VrmsGainRun8Avx2(float* const* in, float* const* out, std::uint32_t from, std::uint32_t len, float g,
                      float* inEnergy, float* outEnergy) {
  const __m256 gv = _mm256_set1_ps(g);
  __m256 e = _mm256_loadu_ps(inEnergy), f = _mm256_loadu_ps(outEnergy);
  std::uint32_t i = from;
  const std::uint32_t end = from + len;
  for (; i + 8 <= end; i += 8) {
    __m256 v[8];
    for (int c = 0; c < 8; ++c) v[c] = _mm256_loadu_ps(in[c] + i);
    Transpose8(v);  // now one frame per vector
    for (int k = 0; k < 8; ++k) {
      const __m256 x = v[k];
      e = _mm256_add_ps(e, _mm256_mul_ps(x, x));
      const __m256 y = _mm256_mul_ps(gv, x);
      f = _mm256_add_ps(f, _mm256_mul_ps(y, y));
      v[k] = y;
    }
    Transpose8(v);
    for (int c = 0; c < 8; ++c) _mm256_storeu_ps(out[c] + i, v[c]);
  }
  _mm256_storeu_ps(inEnergy, e);
  _mm256_storeu_ps(outEnergy, f);
  for (int c = 0; c < 8; ++c) {
    for (std::uint32_t j = i; j < end; ++j) {
      const float x = in[c][j];
      inEnergy[c] += x * x;
      const float y = g * x;
      out[c][j] = y;
      outEnergy[c] += y * y;
    }
  }
}

}  // namespace nvspatial
