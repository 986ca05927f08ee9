// Mixing kernel of the speaker shifter's steady chunks (no cross-fade):
// m[i] = (sum over t of src[t][i] * gain[t], from 0, the terms in order) * scale for i in
// [from, n). Every product and sum rounds on its own, as in the SSE2 loop of the module, so the
// AVX2 kernel gives its samples to the bit. Called only when CPUID reports AVX2. Real-time.
#pragma once

#include <cstdint>

namespace nvmod {

void SpeakerMixAvx2(const float* const* src, const float* gain, int terms, float scale, float* m, std::uint32_t from,
                    std::uint32_t n);

}  // namespace nvmod
