/*
 * Sums delay taps and runs scale-add passes, in plain loops and in SSE2, and groups them with the
 * AVX2 versions into three constant tables of function pointers. A caller takes a table from
 * ActiveKernels and calls through it, so the instruction set is settled outside the inner loops.
 * The vector loops finish the samples left over with scalar code in the same order of operations,
 * so a sample's value does not depend on which loop made it. The kernels keep no state between
 * calls.
 */
#include "foundation/DelayKernels.h"

#include <emmintrin.h>

#include "platform/dsp/Cpu.h"

namespace nvdelay {

// Defined in a file built with AVX2 enabled, hence outside the unnamed namespace below. The
// signatures must match those definitions, or the link fails.
void SumTapsAvx2(const float* const* src, const float* g, std::int32_t count, float* out, std::int32_t n);
void ScaleAddAvx2(const float* x, float g, float* y0, float* y1, std::int32_t n);
void ScaleThenAddAvx2(float* y, float g, const float* d, std::int32_t n);

namespace {

// Tap 0 is read unconditionally, so count must be at least 1.
void SumTapsPortable(const float* const* src, const float* g, std::int32_t count, float* out, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    float acc = src[0][i] * g[0];
    for (std::int32_t k = 1; k < count; ++k) acc += src[k][i] * g[k];
    out[i] = acc;
  }
}

// C taps with their pointers and gains in registers.
template <int C>
void SumTapsFixed(const float* const* src, const float* g, float* out, std::int32_t n) {
  const float* s[C];
  __m128 vg[C];
  // C is a compile-time constant, so the compiler can unroll the loops over k.
  for (int k = 0; k < C; ++k) {
    s[k] = src[k];
    vg[k] = _mm_set1_ps(g[k]);
  }
  std::int32_t i = 0;
  // With n = 10 this covers samples 0 to 7 in two steps, and the scalar loop does 8 and 9.
  for (; i + 4 <= n; i += 4) {
    __m128 acc = _mm_mul_ps(_mm_loadu_ps(s[0] + i), vg[0]);
    for (int k = 1; k < C; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(s[k] + i), vg[k]));
    _mm_storeu_ps(out + i, acc);
  }
  for (; i < n; ++i) {
    float acc = s[0][i] * g[0];
    for (int k = 1; k < C; ++k) acc += s[k][i] * g[k];
    out[i] = acc;
  }
}

void SumTapsSse2(const float* const* src, const float* g, std::int32_t count, float* out, std::int32_t n) {
  switch (count) {
    case 1: return SumTapsFixed<1>(src, g, out, n);
    case 2: return SumTapsFixed<2>(src, g, out, n);
    case 3: return SumTapsFixed<3>(src, g, out, n);
    case 4: return SumTapsFixed<4>(src, g, out, n);
    case 5: return SumTapsFixed<5>(src, g, out, n);
    case 6: return SumTapsFixed<6>(src, g, out, n);
    case 7: return SumTapsFixed<7>(src, g, out, n);
    case 8: return SumTapsFixed<8>(src, g, out, n);
    default: break;
  }
  // More taps: eight at a time, each later group added onto the stored sums.
  SumTapsFixed<8>(src, g, out, n);
  // With count = 11 the call above sums taps 0 to 7, then taps 8, 9 and 10 each take one pass over
  // out. Partial sums stored as floats lose nothing, as the lanes are floats too.
  for (std::int32_t k = 8; k < count; ++k) {
    const __m128 vg = _mm_set1_ps(g[k]);
    const float* s = src[k];
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4)
      _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(_mm_loadu_ps(s + i), vg)));
    for (; i < n; ++i) out[i] += s[i] * g[k];
  }
}

void ScaleAddPortable(const float* x, float g, float* y0, float* y1, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) y0[i] += g * x[i];
  if (y1)
    for (std::int32_t i = 0; i < n; ++i) y1[i] += g * x[i];
}

void ScaleAddSse2(const float* x, float g, float* y0, float* y1, std::int32_t n) {
  const __m128 vg = _mm_set1_ps(g);
  std::int32_t i = 0;
  if (y1) {
    for (; i + 4 <= n; i += 4) {
      // One product serves both outputs, which saves a second multiply per sample.
      const __m128 p = _mm_mul_ps(vg, _mm_loadu_ps(x + i));
      _mm_storeu_ps(y0 + i, _mm_add_ps(_mm_loadu_ps(y0 + i), p));
      _mm_storeu_ps(y1 + i, _mm_add_ps(_mm_loadu_ps(y1 + i), p));
    }
    for (; i < n; ++i) {
      const float p = g * x[i];
      y0[i] += p;
      y1[i] += p;
    }
    return;
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(y0 + i, _mm_add_ps(_mm_loadu_ps(y0 + i), _mm_mul_ps(vg, _mm_loadu_ps(x + i))));
  for (; i < n; ++i) y0[i] += g * x[i];
}

void ScaleThenAddPortable(float* y, float g, const float* d, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) y[i] = g * y[i] + d[i];
}

void ScaleThenAddSse2(float* y, float g, const float* d, std::int32_t n) {
  const __m128 vg = _mm_set1_ps(g);
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, _mm_add_ps(_mm_mul_ps(vg, _mm_loadu_ps(y + i)), _mm_loadu_ps(d + i)));
  for (; i < n; ++i) y[i] = g * y[i] + d[i];
}

const Kernels kPortable = {SumTapsPortable, ScaleAddPortable, ScaleThenAddPortable, "portable"};
const Kernels kSse2 = {SumTapsSse2, ScaleAddSse2, ScaleThenAddSse2, "sse2"};
// Holds only addresses, so building this table runs no AVX2 code.
const Kernels kAvx2 = {SumTapsAvx2, ScaleAddAvx2, ScaleThenAddAvx2, "avx2"};

}  // namespace

const Kernels& PortableKernels() { return kPortable; }
const Kernels& Sse2Kernels() { return kSse2; }
const Kernels* Avx2Kernels() { return nvdsp::IsaAvailable(nvdsp::Isa::kAvx2) ? &kAvx2 : nullptr; }

// The tables are static constants, so the returned reference can be kept.
const Kernels& ActiveKernels() {
  return Avx2Kernels() != nullptr ? kAvx2 : kSse2;
}

}  // namespace nvdelay
