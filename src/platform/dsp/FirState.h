// Internal layout of a FIR filter state, shared by the kernels of every
// instruction set (not part of the public interface).
#pragma once

#include <cstdint>

#include "platform/dsp/Primitives.h"

namespace nvdsp {

// One block of memory holds the header, then L polyphase rows of kMax taps
// each (stored reversed, so every output is one contiguous dot product), then
// the staging buffer: H history samples followed by one chunk of input.
struct FirState {
  static constexpr std::int32_t kMaxFactor = 64;
  std::int32_t tapsLen, L, M, upPhase, downPhase;
  std::int32_t ownsMemory;
  std::int32_t kMax;        // longest polyphase row
  std::int32_t history;     // H: input samples kept before the current chunk
  std::int32_t chunkIters;  // iterations staged at a time
  std::int32_t rowLen[kMaxFactor];  // taps of each output phase
  std::int32_t rowOff[kMaxFactor];  // newest input of each phase, relative to the iteration start
  float* rows;
  float* stage;
  void* block;  // the memory the state was built in
};

// Runs c iterations on staged input `in` (the iteration starts at in + it*M,
// with history before in), writing c*L outputs to dst.
void FirChunkScalar(const FirState* s, const float* in, float* dst, std::int32_t c);
void FirChunkSse2(const FirState* s, const float* in, float* dst, std::int32_t c);
void FirChunkAvx2(const FirState* s, const float* in, float* dst, std::int32_t c);

}  // namespace nvdsp
