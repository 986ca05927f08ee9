#include "foundation/AdaptFIRKernels.h"

#include "platform/dsp/Cpu.h"

namespace nvafir {

float DotAvx2(const float* a, const float* b, std::int32_t n);
void AxpyAvx2(const float* x, float g, float* w, std::int32_t n);
float AxpyDotAvx2(const float* x, float g, float* w, std::int32_t n);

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
    s += static_cast<double>(x[k + 1]) * static_cast<double>(w[k]);
  }
  return static_cast<float>(s);
}

const Kernels kPortable = {DotPortable, AxpyPortable, AxpyDotPortable, "portable"};
const Kernels kAvx2 = {DotAvx2, AxpyAvx2, AxpyDotAvx2, "avx2"};

}  // namespace

const Kernels& PortableKernels() { return kPortable; }
const Kernels* Avx2Kernels() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? &kAvx2 : nullptr; }

const Kernels& ActiveKernels() {
  static const Kernels* active = Avx2Kernels() != nullptr ? &kAvx2 : &kPortable;
  return *active;
}

}  // namespace nvafir
