// Inner loops of the delay lines and their sparse filters.
//
// SumTaps: out[i] = src[0][i]*g[0] + src[1][i]*g[1] + ... + src[count-1][i]*g[count-1],
// every product rounded, added in tap order from tap 0: the bits of a first
// pass out = src0*g0 followed by one scale-add pass per further tap. Every kernel
// gives the same bits (multiply, then add; no fused step). out is none of the
// sources.
// ScaleAdd: y0[i] += g * x[i] and, when y1 is given, y1[i] += g * x[i] (the
// product rounded, then added: the bits of the plain loop). x is neither y.
// ScaleThenAdd: y[i] = g * y[i] + d[i] (a wet block over its dry one; rounded
// the same way). d is not y.
// The kernel set is chosen once by CPUID (AVX2, else SSE2, the x86-64
// baseline). Real-time: no allocation, no lock; inputs may be unaligned.
#pragma once

#include <cstdint>

namespace nvdelay {

// The most taps one SumTaps call takes.
constexpr std::int32_t kMaxTaps = 16;

using SumTapsFn = void (*)(const float* const* src, const float* g, std::int32_t count, float* out, std::int32_t n);
using ScaleAddFn = void (*)(const float* x, float g, float* y0, float* y1, std::int32_t n);
using ScaleThenAddFn = void (*)(float* y, float g, const float* d, std::int32_t n);

struct Kernels {
  SumTapsFn sumTaps;
  ScaleAddFn scaleAdd;
  ScaleThenAddFn scaleThenAdd;
  const char* name;
};

// The kernels for this CPU (chosen once).
const Kernels& ActiveKernels();
// The plain loops: the reference the vector kernels are tested against.
const Kernels& PortableKernels();
// The SSE2 kernels (always available on x86-64).
const Kernels& Sse2Kernels();
// The AVX2 kernels, or null when the CPU lacks them.
const Kernels* Avx2Kernels();

}  // namespace nvdelay
