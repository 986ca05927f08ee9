// AVX2 forms of the element-wise loops of VectorHelpers (this file is compiled with AVX2
// enabled and without contraction; called only when CPUID reports AVX2). Eight elements a
// step with the plain loop's one or two roundings per element. An output that starts inside
// an input (past its first element) makes the plain loop read what it wrote: those calls run
// the plain loop.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "foundation/VectorHelpers.h"

namespace {

// Whether the forward loop over n elements writing out reads only inputs it has not
// changed: out starts at or before in, or past its end.
inline bool Apart(const float* out, const float* in, INT32 n) {
  const auto o = reinterpret_cast<std::uintptr_t>(out), i = reinterpret_cast<std::uintptr_t>(in);
  return o <= i || o >= i + sizeof(float) * static_cast<std::size_t>(n);
}

// out[k] = op(a[k], b[k]) with vop the same operation on eight lanes.
template <class Op, class VOp>
inline void Elementwise(const float* a, const float* b, float* out, INT32 n, Op op, VOp vop) {
  INT32 i = 0;
  if (Apart(out, a, n) && Apart(out, b, n))
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, vop(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < n; ++i) out[i] = op(a[i], b[i]);
}

}  // namespace

void VecAddAvx2(const float* a, const float* b, float* out, INT32 n) {
  Elementwise(a, b, out, n, [](float x, float y) { return x + y; }, [](__m256 x, __m256 y) { return _mm256_add_ps(x, y); });
}

void VecMulAvx2(const float* a, const float* b, float* out, INT32 n) {
  Elementwise(a, b, out, n, [](float x, float y) { return x * y; }, [](__m256 x, __m256 y) { return _mm256_mul_ps(x, y); });
}

void VecSubAvx2(const float* a, const float* b, float* out, INT32 n) {
  Elementwise(a, b, out, n, [](float x, float y) { return x - y; }, [](__m256 x, __m256 y) { return _mm256_sub_ps(x, y); });
}

void VecScaleInPlaceAvx2(float* x, float g, INT32 n) {
  const __m256 vg = _mm256_set1_ps(g);
  Elementwise(x, x, x, n, [g](float v, float) { return v * g; }, [vg](__m256 v, __m256) { return _mm256_mul_ps(v, vg); });
}

void VecScaleAvx2(const float* x, float g, float* y, INT32 n) {
  const __m256 vg = _mm256_set1_ps(g);
  Elementwise(x, x, y, n, [g](float v, float) { return g * v; }, [vg](__m256 v, __m256) { return _mm256_mul_ps(vg, v); });
}

void VecScaleAddAvx2(const float* a, const float* b, float g, float* out, INT32 n) {
  const __m256 vg = _mm256_set1_ps(g);
  Elementwise(a, b, out, n, [g](float x, float y) { return g * x + y; },
              [vg](__m256 x, __m256 y) { return _mm256_add_ps(_mm256_mul_ps(vg, x), y); });
}

void VecWeightedSumAvx2(const float* a, const float* b, float wa, float wb, float* out, INT32 n) {
  const __m256 va = _mm256_set1_ps(wa), vb = _mm256_set1_ps(wb);
  Elementwise(a, b, out, n, [wa, wb](float x, float y) { return wa * x + wb * y; },
              [va, vb](__m256 x, __m256 y) { return _mm256_add_ps(_mm256_mul_ps(va, x), _mm256_mul_ps(vb, y)); });
}
