/*
 * Supplies the plain loops and picks between them and the AVX2 set at run time. Both sets are
 * reached through the same table of function pointers, so the filter needs no CPU test of its own.
 */
#include "foundation/AdaptFIRKernels.h"

#include "platform/dsp/Cpu.h"

namespace nvafir {

float DotAvx2(const float* a, const float* b, std::int32_t n);
void AxpyAvx2(const float* x, float g, float* w, std::int32_t n);
float AxpyDotAvx2(const float* x, float g, float* w, std::int32_t n);
void Dot2Avx2(const float* a, const float* b, std::int32_t n, float* r0, float* r1);
void NlmsRunAvx2(NlmsBlock* s);
void NlmsFrozenAvx2(NlmsBlock* s);

namespace {

float DotPortable(const float* a, const float* b, std::int32_t n) {
  double s = 0.0;
  for (std::int32_t k = 0; k < n; ++k) s += static_cast<double>(a[k]) * static_cast<double>(b[k]);
  return static_cast<float>(s);
}

void AxpyPortable(const float* x, float g, float* w, std::int32_t n) {
  for (std::int32_t k = 0; k < n; ++k) {
    const float p = g * x[k];
    w[k] += p;
  }
}

float AxpyDotPortable(const float* x, float g, float* w, std::int32_t n) {
  double s = 0.0;
  for (std::int32_t k = 0; k < n; ++k) {
    const float p = g * x[k];
    w[k] += p;
    // Pairs the tap just updated with the sample one later: x = {1, 2, 3}, w = {0, 1}, g = 0.5 and
    // n = 2 store w = {0.5, 2} and return 2 * 0.5 + 3 * 2 = 7.
    s += static_cast<double>(x[k + 1]) * static_cast<double>(w[k]);
  }
  return static_cast<float>(s);
}

void Dot2Portable(const float* a, const float* b, std::int32_t n, float* r0, float* r1) {
  double s0 = 0.0, s1 = 0.0;
  for (std::int32_t k = 0; k < n; ++k) {
    s0 += static_cast<double>(a[k]) * static_cast<double>(b[k]);
    s1 += static_cast<double>(a[k + 1]) * static_cast<double>(b[k]);
  }
  *r0 = static_cast<float>(s0);
  *r1 = static_cast<float>(s1);
}

// Entries go by position, and the two NLMS pointers share one type, so swapping them would still
// compile. The nulls here make RunNlms return false.
const Kernels kPortable = {DotPortable, AxpyPortable, AxpyDotPortable, Dot2Portable, nullptr, nullptr, "portable"};
const Kernels kAvx2 = {DotAvx2, AxpyAvx2, AxpyDotAvx2, Dot2Avx2, NlmsRunAvx2, NlmsFrozenAvx2, "avx2"};

}  // namespace

const Kernels& PortableKernels() { return kPortable; }
const Kernels* Avx2Kernels() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? &kAvx2 : nullptr; }

const Kernels& ActiveKernels() {
  return Avx2Kernels() != nullptr ? kAvx2 : kPortable;
}

}  // namespace nvafir
