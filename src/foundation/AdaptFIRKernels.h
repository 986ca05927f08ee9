// Inner loops of the adaptive FIR: the output dot product and the tap update.
//
// Dot: sum of a[k] * b[k] with every product and partial sum in double
// precision, rounded to float once (the products of two floats are exact in
// double, so the kernels differ only in the order of the double additions:
// the plain loop adds in index order, the vector kernel in four lanes).
// Axpy: w[k] += g * x[k] in float, the product rounded before the add in every
// kernel, so all kernels give bit-identical taps.
// AxpyDot: the tap update followed by the dot product of the updated taps with
// the window one sample later (x + 1, so x[n] must be readable), in one pass;
// each kernel set gives exactly its own axpy then dot.
// Dot2: the dot products of b with the windows a and a + 1 (a[n] must be
// readable) in one pass, each exactly as the kernel set's dot gives it.
// NlmsRun: a whole block of the echo canceller's NLMS adapting on every sample
// whose step weight exceeds 1e-5 (interval 1), on the filter's history as the
// per-sample cycle of CIPPAdaptFIRWithCB keeps it, with the kernel set's own
// dot, axpy and fused step: the same outputs, taps, powers and history. Only
// the vector set has it (null in the portable set, whose owner runs the cycle).
// NlmsFrozen: the same for a block in which nothing adapts (two outputs per
// pass over the taps, as Dot2).
// The kernel set is chosen once by CPUID (AVX2 with FMA, else the portable
// loops). Real-time: no allocation, no lock; inputs may be unaligned.
#pragma once

#include <cstdint>

namespace nvafir {

using DotFn = float (*)(const float* a, const float* b, std::int32_t n);
using AxpyFn = void (*)(const float* x, float g, float* w, std::int32_t n);
using AxpyDotFn = float (*)(const float* x, float g, float* w, std::int32_t n);
using Dot2Fn = void (*)(const float* a, const float* b, std::int32_t n, float* r0, float* r1);

// The filter's history (see CIPPAdaptFIRWithCB) and one block of the NLMS.
struct NlmsBlock {
  float* block;  // 6 N floats: history 4 N, scratch N, taps N
  float* window;
  float* write;
  float* wrapLimit;
  float* coefs;
  std::int32_t taps;
  float lastOutput;
  const float* x;
  const float* d;
  float* e;
  float* y;
  const float* weight;
  std::int32_t len;
  float a, b, mu, errWeight, floor2;
  float powX, powE, norm;
  std::int32_t adaptCount;
};
using NlmsRunFn = void (*)(NlmsBlock* s);

struct Kernels {
  DotFn dot;
  AxpyFn axpy;
  AxpyDotFn axpyDot;
  Dot2Fn dot2;
  NlmsRunFn nlmsRun;
  NlmsRunFn nlmsFrozen;
  const char* name;
};

// The kernels for this CPU (chosen once).
const Kernels& ActiveKernels();
// The plain loops: the reference the vector kernels are tested against.
const Kernels& PortableKernels();
// The AVX2 kernels, or null when the CPU lacks them.
const Kernels* Avx2Kernels();

}  // namespace nvafir
