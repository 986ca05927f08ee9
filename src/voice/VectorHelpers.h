// Vector helpers shared by the algorithm subsystems and the foundation.
#pragma once

#include <cstdint>
#include <cstring>

// For each output channel c < nOut: copies n samples of in[c] when c < nIn
// (overlap-safe; nothing when the pointers are equal), else zeroes out[c].
inline void CopyChannelBuffers(float** out, std::int32_t nOut, const float* const* in, std::int32_t nIn,
                               std::int32_t n) {
  if (nOut < 1 || n < 1) return;
  for (std::int32_t c = 0; c < nOut; ++c) {
    if (c < nIn) {
      if (out[c] != in[c]) std::memmove(out[c], in[c], sizeof(float) * static_cast<std::size_t>(n));
    } else {
      std::memset(out[c], 0, sizeof(float) * static_cast<std::size_t>(n));
    }
  }
}
