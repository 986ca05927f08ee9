// Instruction-set selection for the vectorised kernels of the primitives.
//
// SSE2 is the x86-64 baseline; AVX2 with FMA kernels are used when CPUID
// reports both (and the OS saves the AVX state). The choice is made once, when
// the library loads (so no audio call runs CPUID or meets a first-use guard),
// and never changes; IsaAvailable and ActiveIsa only read it. The
// explicit-kernel entry points below exist so tests and benchmarks can run
// every kernel the CPU has against the scalar reference; the audio path uses
// the plain functions.
#pragma once

#include <cstdint>

namespace nvdsp {

class BiquadBank8;
struct CfftPlan;
struct RfftPlan;
struct FirState;

enum class Isa : std::int32_t { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// True when this CPU can run kernels of the given instruction set.
bool IsaAvailable(Isa isa);
// The instruction set the plain functions use (the best available).
Isa ActiveIsa();
// Short name for messages ("scalar", "sse2", "avx2").
const char* IsaName(Isa isa);

// CfftForward / Fir / BiquadBank8::Process with an explicit kernel (an unavailable
// one falls back to the scalar kernel).
void CfftForwardWith(Isa isa, const CfftPlan* plan, const float* reIn, const float* imIn,
                     float* reOut, float* imOut, float* work);
// RfftForwardPerm / RfftInversePerm with an explicit kernel for the split between the
// real and the half-size complex spectrum (the complex transform is the active one);
// every split kernel gives the scalar one's result to the bit.
void RfftForwardPermWith(Isa isa, const RfftPlan* plan, float* srcDst, float* work);
void RfftInversePermWith(Isa isa, const RfftPlan* plan, float* srcDst, float* work);
void FirWith(Isa isa, const float* src, float* dst, std::int32_t numIters, FirState* state);
void BiquadBank8ProcessWith(Isa isa, BiquadBank8& bank, float* const* channels,
                            std::int32_t frames);
// Lets IirPair, IirPairBackward, IirCascade and IirCascadePair use their AVX2
// build where the CPU has it (the default) or keeps them on SSE2, for every
// caller: for tests of both (the two give the same bits).
void IirAllowAvx2(bool allow);

}  // namespace nvdsp
