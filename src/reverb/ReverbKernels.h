// The reverb's AVX2 kernels and the arguments of the late network's block
// (plain data only: this header is also compiled into the AVX2 file).
#pragma once

#include <cstdint>

namespace nvreverb {

// One block of the late network's arithmetic (CReverbNet::Network says what it
// computes). Every field is set by the caller; out is unused when mix is given.
struct NetBlock {
  const float* in0;
  const float* in1;
  float inScale;
  const float* const* x;
  const float* const* taps;
  float* const* out;
  float* const* mix;
  float mixGain;
  float* const* li;
  const float* k;
  const float* a;
  float* state;
};

// The AVX2 forms (callers check the CPU first).
void NetworkAvx2(const NetBlock& b, std::int32_t n);
void SumChannelsAvx2(const float* const* in, std::int32_t channels, float scale, float* dst, std::int32_t n);

}  // namespace nvreverb
