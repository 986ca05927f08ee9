/*
 * Does arithmetic, recursive filtering, FIR filtering and resampling on float sample buffers,
 * using SSE2 or AVX2 kernels where the processor and the shape of the work allow. A recursive
 * filter keeps double-precision coefficients and a delay line in its IirState; a run picks up that
 * delay line and leaves it updated, so consecutive calls continue one signal. A FIR state is one
 * block holding a header, reordered taps and a staging buffer, through which FirWith streams the
 * input in chunks. States must be created or initialised before a run, and one state serves one
 * signal at a time, because runs modify it without locking.
 */
#include "platform/dsp/Primitives.h"

#include "platform/dsp/Cpu.h"
#include "platform/dsp/FirState.h"
#include "platform/dsp/IirState.h"

#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace nvdsp {

namespace {

constexpr std::size_t kAlign = 64;

// Aligned block: the original pointer is kept just below the aligned address.
void* AlignedAlloc(std::size_t bytes) {
  // The extra bytes cover the stored pointer plus the largest alignment shift, 63. With 8-byte
  // pointers, raw = 0x1010 gives base 0x1018 and aligned 0x1040; the original pointer then sits at
  // 0x1038, still inside the allocation.
  void* raw = std::malloc(bytes + kAlign + sizeof(void*));
  if (raw == nullptr) return nullptr;
  std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  std::uintptr_t aligned = (base + kAlign - 1) & ~static_cast<std::uintptr_t>(kAlign - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  std::memset(reinterpret_cast<void*>(aligned), 0, bytes);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

// AVX2 forms of the busiest element-wise loops (Primitives_avx2.cpp): the same
// bits as the loops below, chosen once at load.
void AddInPlaceAvx2(const float* src, float* srcDst, std::int32_t n);
void MulCAvx2(const float* src, float c, float* dst, std::int32_t n);
void AddProductAvx2(const float* a, const float* b, float* srcDst, std::int32_t n);

namespace {
// Evaluated once during static initialisation, so the element-wise loops pay for one flag test per
// call. IirAllowAvx2 has no effect on it.
const bool g_elementwiseAvx2 = IsaAvailable(Isa::kAvx2);
}  // namespace

// The samples come back zeroed and aligned to 64 bytes. Null means either a count of zero or less,
// or a failed allocation. Release the result with Free below, not std::free, because the address
// is usually not the one malloc returned.
float* AllocFloats(std::int32_t n) {
  if (n <= 0) return nullptr;
  return static_cast<float*>(AlignedAlloc(static_cast<std::size_t>(n) * sizeof(float)));
}

void* AllocBytes(std::int32_t n) {
  if (n <= 0) return nullptr;
  return AlignedAlloc(static_cast<std::size_t>(n));
}

// Reads the malloc pointer stored just below p, so p must be exactly what AllocFloats or
// AllocBytes returned; an address inside the block, or one from another allocator, would make it
// free a garbage pointer. Null is accepted.
void Free(void* p) {
  if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

void Zero(float* dst, std::int32_t n) {
  if (n > 0) std::memset(dst, 0, static_cast<std::size_t>(n) * sizeof(float));
}

void Set(float value, float* dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = value;
}

void Copy(const float* src, float* dst, std::int32_t n) {
  // memmove lets the two ranges overlap in either direction.
  if (n > 0 && src != dst) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(float));
}

// The buffers must be identical or disjoint: the in-place branch swaps from both ends, while the
// copying branch would overwrite samples it still has to read if the ranges overlapped partly.
// With n = 5 the swaps are 0 with 4 and 1 with 3, and the middle sample stays.
void Flip(const float* src, float* dst, std::int32_t n) {
  if (n <= 0) return;
  if (src == dst) {
    for (std::int32_t i = 0, j = n - 1; i < j; ++i, --j) {
      float t = dst[i];
      dst[i] = dst[j];
      dst[j] = t;
    }
    return;
  }
  for (std::int32_t k = 0; k < n; ++k) dst[k] = src[n - 1 - k];
}

// n counts pairs, so src holds 2 * n floats. For one vector step a = s0..s3 and b = s4..s7: the
// first shuffle collects s0 s2 s4 s6 and the second s1 s3 s5 s7. The scalar loop finishes the last
// n % 4 pairs.
void SplitPairs(const float* src, float* even, float* odd, std::int32_t n) {
  std::int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 a = _mm_loadu_ps(src + 2 * k), b = _mm_loadu_ps(src + 2 * k + 4);
    _mm_storeu_ps(even + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(odd + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  for (; k < n; ++k) {
    even[k] = src[2 * k];
    odd[k] = src[2 * k + 1];
  }
}

// The element-wise loops are written so the compiler vectorises them; each
// element's arithmetic is one IEEE operation, so any vector width gives the
// same result as the scalar loop.
void Add(const float* a, const float* b, float* dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}
void AddInPlace(const float* src, float* srcDst, std::int32_t n) {
  // Eight floats fill one 256-bit vector; shorter blocks stay in the scalar loop.
  if (n >= 8 && g_elementwiseAvx2) {
    AddInPlaceAvx2(src, srcDst, n);
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] += src[i];
}
// The subtrahend comes first: Sub({1}, {5}, dst, 1) stores 4. Div has the same order, with the
// divisor before the dividend.
void Sub(const float* subtrahend, const float* minuend, float* dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = minuend[i] - subtrahend[i];
}
void SubInPlace(const float* subtrahend, float* srcDst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] -= subtrahend[i];
}
void Mul(const float* a, const float* b, float* dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}
void MulInPlace(const float* src, float* srcDst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] *= src[i];
}
void MulC(const float* src, float c, float* dst, std::int32_t n) {
  if (n >= 8 && g_elementwiseAvx2) {
    MulCAvx2(src, c, dst, n);
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) dst[i] = src[i] * c;
}
void MulCInPlace(float c, float* srcDst, std::int32_t n) {
  if (n >= 8 && g_elementwiseAvx2) {
    // Source and destination are the same buffer here, so MulCAvx2 has to load a group of samples
    // before storing over it.
    MulCAvx2(srcDst, c, srcDst, n);
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] *= c;
}
void Div(const float* divisor, const float* dividend, float* dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = dividend[i] / divisor[i];
}
void DivC(const float* src, float c, float* dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = src[i] / c;
}
void DivCInPlace(float c, float* srcDst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] /= c;
}
// The AVX2 form promises the same bits as this loop. A fused multiply-add in only one of the two
// would break that, since it rounds once where a separate product and sum round twice.
void AddProduct(const float* a, const float* b, float* srcDst, std::int32_t n) {
  if (n >= 8 && g_elementwiseAvx2) {
    AddProductAvx2(a, b, srcDst, n);
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] += a[i] * b[i];
}
void AddProductC(const float* src, float c, float* srcDst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] += src[i] * c;
}
void Sqr(const float* src, float* dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = src[i] * src[i];
}
void Abs(const float* src, float* dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = std::fabs(src[i]);
}
void AbsInPlace(float* srcDst, std::int32_t n) { Abs(srcDst, srcDst, n); }
// A comparison with NaN is false, so a NaN in src is ignored while one already in srcDst stays.
// MaxEveryInPlace treats NaN the same way.
void MinEveryInPlace(const float* src, float* srcDst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] = src[i] < srcDst[i] ? src[i] : srcDst[i];
}
void MaxEveryInPlace(const float* src, float* srcDst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] = src[i] > srcDst[i] ? src[i] : srcDst[i];
}
void SqrtInPlace(float* srcDst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] = std::sqrt(srcDst[i]);
}
void ExpInPlace(float* srcDst, std::int32_t n) {
  // Computed in double and rounded to float at the end; a result beyond the float range becomes
  // infinity.
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] = static_cast<float>(std::exp(static_cast<double>(srcDst[i])));
}
void LnInPlace(float* srcDst, std::int32_t n) {
  // Zero gives minus infinity and a negative sample gives NaN; nothing is clamped first.
  for (std::int32_t i = 0; i < n; ++i) srcDst[i] = static_cast<float>(std::log(static_cast<double>(srcDst[i])));
}

// Keeps eight partial sums in two registers and folds them in a fixed order. Float addition is not
// associative, so changing the lane count or the folding order can change the last bits. For n =
// 10 the vector loop takes samples 0 to 7 and the tail adds 8 and 9.
float Sum(const float* src, std::int32_t n) {
  if (n <= 0) return 0.0f;
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 = _mm_add_ps(s0, _mm_loadu_ps(src + i));
    s1 = _mm_add_ps(s1, _mm_loadu_ps(src + i + 4));
  }
  s0 = _mm_add_ps(s0, s1);
  alignas(16) float t[4];
  _mm_store_ps(t, s0);
  float s = (t[0] + t[1]) + (t[2] + t[3]);
  for (; i < n; ++i) s += src[i];
  return s;
}

// Accumulates in double, so small samples are not lost against a large running total as easily as
// in Sum. An empty input gives 0.
float SumAccurate(const float* src, std::int32_t n) {
  double s = 0.0;
  for (std::int32_t i = 0; i < n; ++i) s += src[i];
  return static_cast<float>(s);
}

float Mean(const float* src, std::int32_t n) {
  // An empty block returns 0 rather than dividing zero by zero.
  if (n <= 0) return 0.0f;
  double s = 0.0;
  for (std::int32_t i = 0; i < n; ++i) s += src[i];
  return static_cast<float>(s / n);
}

float DotProd(const float* a, const float* b, std::int32_t n) {
  double s = 0.0;
  // The product of two floats is exact in double (24 + 24 significant bits fit in 53), so only the
  // additions and the final conversion round.
  for (std::int32_t i = 0; i < n; ++i) s += static_cast<double>(a[i]) * b[i];
  return static_cast<float>(s);
}

float Max(const float* src, std::int32_t n) {
  if (n <= 0) return 0.0f;
  // Starting from minus infinity makes {-3, -1} give -1, where a start of 0 would give 0. NaN
  // samples fail the comparison and are skipped, so a block of nothing but NaN returns minus
  // infinity. Min mirrors this.
  float m = -std::numeric_limits<float>::infinity();
  for (std::int32_t i = 0; i < n; ++i) m = src[i] > m ? src[i] : m;
  return m;
}

float Min(const float* src, std::int32_t n) {
  if (n <= 0) return 0.0f;
  float m = std::numeric_limits<float>::infinity();
  for (std::int32_t i = 0; i < n; ++i) m = src[i] < m ? src[i] : m;
  return m;
}

// ---------------------------------------------------------------- IIR


namespace {

// Loads b and a from taps of the state's order, normalised by a0.
void LoadIirTaps(IirState* s, const float* taps, double a0) {
  // The taps are b0..bN followed by a0..aN. For order 2, taps[0..2] are the b values and
  // taps[3..5] the a values, so a0 is taps[3], the taps[order + 1] that the callers check before
  // dividing by it.
  const std::int32_t order = s->order;
  for (std::int32_t k = 0; k <= order; ++k) {
    s->b[k] = taps[k] / a0;
    s->a[k] = taps[order + 1 + k] / a0;
  }
  s->a[0] = 1.0;
}

}  // namespace

// Returns null for missing taps, an order outside 1..kIirMaxOrder, an a0 that is zero or not
// finite, or a failed allocation. The optional delay line holds order values that go into
// w[1..order] without scaling by a0. They are pending sums, not past samples: delayLine[0] is
// added directly to the first output.
IirState* IirCreate(const float* taps, std::int32_t order, const float* delayLine) {
  if (taps == nullptr || order < 1 || order > kIirMaxOrder) return nullptr;
  const double a0 = taps[order + 1];
  if (a0 == 0.0 || !std::isfinite(a0)) return nullptr;
  IirState* s = new (std::nothrow) IirState{};
  if (s == nullptr) return nullptr;
  // Must be set before LoadIirTaps, which takes the number of coefficients from it.
  s->order = order;
  LoadIirTaps(s, taps, a0);
  if (delayLine != nullptr)
    for (std::int32_t k = 1; k <= order; ++k) s->w[k] = delayLine[k - 1];
  return s;
}

void IirFree(IirState* state) { delete state; }

// Swaps coefficients in the middle of a signal while keeping the delay line, so the filter carries
// on without a restart. The order has to match, because the delay line holds one value per order.
// The checks run before anything is written, so a false return leaves the state as it was.
bool IirSetTaps(IirState* state, const float* taps, std::int32_t order) {
  if (state == nullptr || taps == nullptr || order != state->order) return false;
  const double a0 = taps[order + 1];
  if (a0 == 0.0 || !std::isfinite(a0)) return false;
  LoadIirTaps(state, taps, a0);
  return true;
}

// Clears the delay line only; order and coefficients stay, so the filter restarts from silence.
void IirReset(IirState* state) {
  if (state != nullptr)
    for (double& v : state->w) v = 0.0;
}

std::int32_t IirOrder(const IirState* state) { return state != nullptr ? state->order : 0; }

namespace {

#include "platform/dsp/IirKernels.inc"

// The VEX-encoded build of the paired and skewed kernels where the CPU has
// AVX2 (the same bits as the SSE2 build); IirAllowAvx2 keeps the
// SSE2 build for tests of both.
std::atomic<bool> g_iirAllowAvx2{true};

// Checked on each call, so a test can switch builds between runs. Relaxed ordering is enough
// because the flag publishes no other data.
bool Avx2() { return IsaAvailable(Isa::kAvx2) && g_iirAllowAvx2.load(std::memory_order_relaxed); }

// The general loop below for a fixed order, coefficients and delay line in
// registers: the same operations in the same order, so the same bits.
template <std::int32_t N, bool Backward>
void IirOfOrder(const float* src, float* dst, std::int32_t n, IirState* s) {
  double b[N + 1], a[N + 1], w[N + 2];
  for (std::int32_t k = 0; k <= N; ++k) b[k] = s->b[k], a[k] = s->a[k], w[k] = s->w[k];
  w[N + 1] = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t j = At<Backward>(i, n);
    // Read before dst[j] is written, so dst may be the same buffer as src.
    const double x = src[j];
    const double y = b[0] * x + w[1];
    // Ascending k matters: w[k] takes the old w[k + 1], which the next step then overwrites.
    // Running it downwards would feed in values from the current sample.
    for (std::int32_t k = 1; k < N; ++k) w[k] = b[k] * x - a[k] * y + w[k + 1];
    w[N] = b[N] * x - a[N] * y;
    dst[j] = static_cast<float>(y);
  }
  // Only the delay line goes back to the state, which is what lets the next block continue from
  // here.
  for (std::int32_t k = 1; k <= N; ++k) s->w[k] = w[k];
}

template <bool Backward>
void IirRun(const float* src, float* dst, std::int32_t n, IirState* s) {
  // A missing state or an empty block leaves dst untouched; no copy of src is made.
  if (s == nullptr || n <= 0) return;
  const std::int32_t N = s->order;
  if (N == 1) {
    const double b0 = s->b[0], b1 = s->b[1], a1 = s->a[1];
    double w1 = s->w[1];
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int32_t j = At<Backward>(i, n);
      const double x = src[j];
      // The double y feeds the recursion and only the stored sample is rounded to float, so that
      // rounding does not build up in the delay line. With b0 = 0.5, b1 = 0 and a1 = -0.5, the
      // input 1, 0, 0 gives 0.5, 0.25, 0.125 while w1 goes 0.25, 0.125, 0.0625.
      const double y = b0 * x + w1;
      w1 = b1 * x - a1 * y;
      dst[j] = static_cast<float>(y);
    }
    s->w[1] = w1;
    return;
  }
  if (N == 2) {
    const double b0 = s->b[0], b1 = s->b[1], b2 = s->b[2], a1 = s->a[1], a2 = s->a[2];
    double w1 = s->w[1], w2 = s->w[2];
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int32_t j = At<Backward>(i, n);
      const double x = src[j];
      const double y = b0 * x + w1;
      w1 = b1 * x - a1 * y + w2;
      w2 = b2 * x - a2 * y;
      dst[j] = static_cast<float>(y);
    }
    s->w[1] = w1;
    s->w[2] = w2;
    return;
  }
  switch (N) {
    case 3: return IirOfOrder<3, Backward>(src, dst, n, s);
    case 4: return IirOfOrder<4, Backward>(src, dst, n, s);
    case 5: return IirOfOrder<5, Backward>(src, dst, n, s);
    case 6: return IirOfOrder<6, Backward>(src, dst, n, s);
    case 7: return IirOfOrder<7, Backward>(src, dst, n, s);
    case 8: return IirOfOrder<8, Backward>(src, dst, n, s);
    default: break;
  }
  // Orders above 8 work directly on the state's own delay line, so there is nothing to store back
  // afterwards.
  double* w = s->w;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t j = At<Backward>(i, n);
    const double x = src[j];
    const double y = s->b[0] * x + w[1];
    for (std::int32_t k = 1; k < N; ++k) w[k] = s->b[k] * x - s->a[k] * y + w[k + 1];
    w[N] = s->b[N] * x - s->a[N] * y;
    dst[j] = static_cast<float>(y);
  }
}

template <bool Backward>
void IirPairRun(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB, IirState* b,
                std::int32_t n) {
  // Unequal orders, orders above 8, a missing state or an empty block run as two separate filters.
  // IirRun does its own null check, so one missing state does not stop the other filter.
  if (a == nullptr || b == nullptr || n <= 0 || a->order != b->order || a->order > 8) {
    IirRun<Backward>(srcA, dstA, n, a);
    IirRun<Backward>(srcB, dstB, n, b);
    return;
  }
  if (Avx2()) {
    IirPairAvx2(srcA, dstA, a, srcB, dstB, b, n, Backward);
    return;
  }
  IirPairOfEqualOrder<Backward>(srcA, dstA, a, srcB, dstB, b, n);
}

}  // namespace

void IirAllowAvx2(bool allow) { g_iirAllowAvx2.store(allow, std::memory_order_relaxed); }

void Iir(const float* src, float* dst, std::int32_t n, IirState* s) { IirRun<false>(src, dst, n, s); }

void IirBackward(const float* src, float* dst, std::int32_t n, IirState* s) { IirRun<true>(src, dst, n, s); }

void IirPair(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB, IirState* b,
             std::int32_t n) {
  IirPairRun<false>(srcA, dstA, a, srcB, dstB, b, n);
}

void IirPairBackward(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB, IirState* b,
                     std::int32_t n) {
  IirPairRun<true>(srcA, dstA, a, srcB, dstB, b, n);
}

namespace {

template <bool Backward>
void IirQuadRun(const float* const* src, float* const* dst, IirState* const* s, std::int32_t n) {
  bool same = s != nullptr && n > 0;
  // The test of k = 0 comes first and stops the loop if s[0] is null, so s[0]->order is read only
  // after that check.
  for (std::int32_t k = 0; same && k < 4; ++k) same = s[k] != nullptr && s[k]->order == s[0]->order;
  if (same && s[0]->order <= 8 && Avx2()) {
    IirQuadAvx2(src, dst, s, n, Backward);
    return;
  }
  if (s == nullptr) return;
  // Without four matching filters, neighbours are still paired: orders 2, 2, 4, 4 run as two
  // pairs, while 2, 4, 2, 4 end up as four single filters.
  IirPairRun<Backward>(src[0], dst[0], s[0], src[1], dst[1], s[1], n);
  IirPairRun<Backward>(src[2], dst[2], s[2], src[3], dst[3], s[3], n);
}

}  // namespace

void IirQuad(const float* const* src, float* const* dst, IirState* const* s, std::int32_t n) {
  IirQuadRun<false>(src, dst, s, n);
}

void IirQuadBackward(const float* const* src, float* const* dst, IirState* const* s, std::int32_t n) {
  IirQuadRun<true>(src, dst, s, n);
}

namespace {

// C second-order filters, the coefficients and delay lines in registers.
template <std::int32_t C>
void IirCascadeOf(const float* src, float* dst, std::int32_t n, IirState* const* states) {
  // The delay lines are copied in and stored back at the end, so the C states must be distinct: a
  // state listed twice would start both sections from the same values and keep only the later
  // section's result.
  double b0[C], b1[C], b2[C], a1[C], a2[C], w1[C], w2[C];
  for (std::int32_t k = 0; k < C; ++k) {
    const IirState* s = states[k];
    b0[k] = s->b[0], b1[k] = s->b[1], b2[k] = s->b[2], a1[k] = s->a[1], a2[k] = s->a[2];
    w1[k] = s->w[1], w2[k] = s->w[2];
  }
  for (std::int32_t i = 0; i < n; ++i) {
    float v = src[i];
    for (std::int32_t k = 0; k < C; ++k) {
      const double x = v;
      const double y = b0[k] * x + w1[k];
      w1[k] = b1[k] * x - a1[k] * y + w2[k];
      w2[k] = b2[k] * x - a2[k] * y;
      // Rounding to float between sections matches what separate Iir calls produce when they pass
      // the signal through a float buffer. Carrying the double on would change the bits.
      v = static_cast<float>(y);
    }
    dst[i] = v;
  }
  for (std::int32_t k = 0; k < C; ++k) {
    states[k]->w[1] = w1[k];
    states[k]->w[2] = w2[k];
  }
}

// Three second-order sections on one signal beside one first-order filter on
// another, as IirCascadeOf<3> and Iir compute them.
void IirThreeAndOne(const float* srcA, float* dstA, IirState* const* a, const float* srcB, float* dstB, IirState* b,
                    std::int32_t n) {
  double b0[3], b1[3], b2[3], a1[3], a2[3], w1[3], w2[3];
  for (std::int32_t k = 0; k < 3; ++k) {
    const IirState* s = a[k];
    b0[k] = s->b[0], b1[k] = s->b[1], b2[k] = s->b[2], a1[k] = s->a[1], a2[k] = s->a[2];
    w1[k] = s->w[1], w2[k] = s->w[2];
  }
  // c0, c1 and d1 are the first-order filter's b0, b1 and a1, and v1 is its delay value; the two
  // signals share only the loop.
  const double c0 = b->b[0], c1 = b->b[1], d1 = b->a[1];
  double v1 = b->w[1];
  for (std::int32_t i = 0; i < n; ++i) {
    float v = srcA[i];
    for (std::int32_t k = 0; k < 3; ++k) {
      const double x = v;
      const double y = b0[k] * x + w1[k];
      w1[k] = b1[k] * x - a1[k] * y + w2[k];
      w2[k] = b2[k] * x - a2[k] * y;
      v = static_cast<float>(y);
    }
    dstA[i] = v;
    const double x = srcB[i];
    const double y = c0 * x + v1;
    v1 = c1 * x - d1 * y;
    dstB[i] = static_cast<float>(y);
  }
  for (std::int32_t k = 0; k < 3; ++k) {
    a[k]->w[1] = w1[k];
    a[k]->w[2] = w2[k];
  }
  b->w[1] = v1;
}

}  // namespace

void IirCascadePair(const float* srcA, float* dstA, IirState* const* a, std::int32_t countA, const float* srcB,
                    float* dstB, IirState* const* b, std::int32_t countB, std::int32_t n) {
  // The joint loop handles exactly three second-order sections on A with one first-order filter on
  // B. The same filters with A and B swapped do not match and go through two IirCascade calls, as
  // does any other mix.
  bool three = a != nullptr && b != nullptr && countA == 3 && countB == 1 && n > 0 && b[0] != nullptr &&
               b[0]->order == 1;
  for (std::int32_t k = 0; three && k < 3; ++k) three = a[k] != nullptr && a[k]->order == 2;
  if (three) {
    if (n >= 3 && Avx2())
      IirThreeAndOneSkewedAvx2(srcA, dstA, a, srcB, dstB, b[0], n);
    else
      IirThreeAndOne(srcA, dstA, a, srcB, dstB, b[0], n);
    return;
  }
  IirCascade(srcA, dstA, n, a, countA);
  IirCascade(srcB, dstB, n, b, countB);
}

void IirCascade(const float* src, float* dst, std::int32_t n, IirState* const* states, std::int32_t count) {
  constexpr std::int32_t kMax = 4;
  // Fusing needs one to four present filters, all second order, because IirCascadeOf carries two
  // delay values per section.
  bool fused = states != nullptr && count >= 1 && count <= kMax && n > 0;
  for (std::int32_t k = 0; fused && k < count; ++k) fused = states[k] != nullptr && states[k]->order == 2;
  if (!fused) {
    // Any other mix: one filter after the other (a missing one is skipped, as Iir skips it).
    if (states == nullptr || n <= 0) return;
    // The first filter that is present reads src and the later ones work in place on dst. With
    // states {null, A, B}, A goes from src to dst and B from dst to dst.
    const float* from = src;
    for (std::int32_t k = 0; k < count; ++k) {
      if (states[k] == nullptr) continue;
      Iir(from, dst, n, states[k]);
      from = dst;
    }
    // from still equals src when no filter ran, for example with count 0, so the signal is passed
    // through by copying. If filters did run, either from is dst or the buffers are the same and
    // no copy is needed.
    if (from == src && src != dst)
      for (std::int32_t i = 0; i < n; ++i) dst[i] = src[i];
    return;
  }
  switch (count) {
    case 1: IirCascadeOf<1>(src, dst, n, states); break;
    case 2:
      if (n >= 2 && Avx2())
        IirTwoSkewedAvx2(src, dst, n, states);
      else if (n >= 2)
        IirTwoSkewed(src, dst, n, states);
      else
        IirCascadeOf<2>(src, dst, n, states);
      break;
    case 3: IirCascadeOf<3>(src, dst, n, states); break;
    // Only count 4 gets here, since fused limits the count to 1..4.
    default: IirCascadeOf<4>(src, dst, n, states); break;
  }
}

// ---------------------------------------------------------------- FIR

namespace {

constexpr std::int32_t kFirMaxFactor = FirState::kMaxFactor;
constexpr std::int32_t kStageInputs = 1024;

// The sizes derived from a filter's shape: the most taps in one row, the past inputs kept ahead of
// new ones, the iterations per staged chunk and the total block size. FirMrStateSize and FirMrInit
// both take them from FirGeometryOf, so the size reported and the layout used agree.
struct FirGeometry {
  std::int32_t kMax = 0, history = 0, chunkIters = 0;
  std::int64_t bytes = 0;
};

// Integer division truncates toward zero, but a negative position must round down. FloorDiv(-1, 3)
// has quotient 0 and remainder -1, so the differing signs bring it to -1.
inline std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
  std::int32_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool FirGeometryOf(std::int32_t tapsLen, std::int32_t L, std::int32_t M, FirGeometry* g) {
  if (tapsLen < 1 || L < 1 || M < 1 || L > kFirMaxFactor || M > kFirMaxFactor || tapsLen > (1 << 20))
    return false;
  // The tap count divided by L, rounded up: 10 taps with L = 4 give rows of at most 3.
  g->kMax = (tapsLen + L - 1) / L;
  g->history = g->kMax + 1;  // covers every phase pair (offset >= -1)
  // Whole iterations that fit the stage: M = 3 gives 341, using 1023 inputs. A factor above 1024
  // still gets one iteration.
  g->chunkIters = kStageInputs / M > 0 ? kStageInputs / M : 1;
  const std::int64_t stageLen = g->history + static_cast<std::int64_t>(g->chunkIters) * M;
  // The 128 spare bytes pay for two round-ups to 64 bytes in FirMrInit, one for the header and one
  // for the rows, each costing at most 63.
  g->bytes = static_cast<std::int64_t>(sizeof(FirState)) + 128 +
             (static_cast<std::int64_t>(L) * g->kMax + stageLen) * static_cast<std::int64_t>(sizeof(float));
  return g->bytes <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::int32_t FirStateSize(std::int32_t tapsLen) { return FirMrStateSize(tapsLen, 1, 1); }

// Returns 0 when the geometry is rejected or the block would exceed the int32 range. The phases
// are not checked here, only in FirMrInit.
std::int32_t FirMrStateSize(std::int32_t tapsLen, std::int32_t upFactor, std::int32_t downFactor) {
  FirGeometry g;
  return FirGeometryOf(tapsLen, upFactor, downFactor, &g) ? static_cast<std::int32_t>(g.bytes) : 0;
}

// Builds the state inside mem, which must offer at least FirMrStateSize bytes for the same
// tapsLen, L and M and must outlive the state. The taps are copied into the rows, so the caller's
// array is not needed afterwards.
FirState* FirMrInit(void* mem, const float* taps, std::int32_t tapsLen, std::int32_t L,
                    std::int32_t upPhase, std::int32_t M, std::int32_t downPhase,
                    const float* delayLine) {
  FirGeometry g;
  if (mem == nullptr || taps == nullptr || !FirGeometryOf(tapsLen, L, M, &g)) return nullptr;
  if (upPhase < 0 || upPhase >= L || downPhase < 0 || downPhase >= M) return nullptr;
  // Zeroing the block also gives the stage a silent history, which is what the filter starts from
  // without a delay line.
  std::memset(mem, 0, static_cast<std::size_t>(g.bytes));
  // The caller's memory may have any alignment: the header starts at the next 64 bytes.
  std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(mem) + 63) & ~static_cast<std::uintptr_t>(63);
  FirState* s = new (reinterpret_cast<void*>(at)) FirState{};
  // Keeps the address as it was passed in, since aligning may have moved the header; FirFree needs
  // this one.
  s->block = mem;
  s->tapsLen = tapsLen;
  s->L = L;
  s->M = M;
  s->upPhase = upPhase;
  s->downPhase = downPhase;
  s->kMax = g.kMax;
  s->history = g.history;
  s->chunkIters = g.chunkIters;
  std::uintptr_t p = reinterpret_cast<std::uintptr_t>(s + 1);
  p = (p + 63) & ~static_cast<std::uintptr_t>(63);
  s->rows = reinterpret_cast<float*>(p);
  s->stage = s->rows + static_cast<std::size_t>(L) * g.kMax;
  // Output j of an iteration starting at input i0 sits at up-sampled position
  // i0*L + j*M + pd; the newest input it sees is i0 + floor((j*M + pd - pu) / L)
  // with tap k0 = the remainder, then every L-th tap for older inputs.
  for (std::int32_t j = 0; j < L; ++j) {
    // With 7 taps, L = 3, M = 2 and both phases 0: output 0 has rel 0 and uses taps 0, 3, 6;
    // output 1 has rel 2 and uses taps 2, 5; output 2 has rel 4, so off 1 and k0 1, and uses taps
    // 1, 4. The largest off is M - 1, so an iteration reads no input beyond its own M samples.
    const std::int32_t rel = j * M + downPhase - upPhase;
    const std::int32_t off = FloorDiv(rel, L);
    const std::int32_t k0 = rel - off * L;
    // When k0 lies past the last tap the row is empty and that output is 0, as with one tap and k0
    // = 1.
    const std::int32_t len = k0 < tapsLen ? (tapsLen - k0 + L - 1) / L : 0;
    s->rowLen[j] = len;
    s->rowOff[j] = off;
    float* row = s->rows + static_cast<std::size_t>(j) * g.kMax;
    // Stored in reverse, so tap and input indexes rise together and the chunk loop is a plain
    // forward dot product.
    for (std::int32_t u = 0; u < len; ++u) row[u] = taps[k0 + (len - 1 - u) * L];
  }
  if (delayLine != nullptr) {
    // The delay line is ordered oldest first and lands just before the position of the first new
    // input. With 7 taps and L = 3, count is 3 and history 4, so stage[1..3] receive
    // delayLine[0..2] and stage[0] stays zero.
    const std::int32_t count = (tapsLen + L - 1) / L;
    const std::int32_t use = count < s->history ? count : s->history;
    for (std::int32_t t = 0; t < use; ++t) s->stage[s->history - use + t] = delayLine[count - use + t];
  }
  return s;
}

FirState* FirInit(void* mem, const float* taps, std::int32_t tapsLen, const float* delayLine) {
  return FirMrInit(mem, taps, tapsLen, 1, 0, 1, 0, delayLine);
}

FirState* FirMrCreate(const float* taps, std::int32_t tapsLen, std::int32_t upFactor,
                      std::int32_t upPhase, std::int32_t downFactor, std::int32_t downPhase,
                      const float* delayLine) {
  const std::int32_t bytes = FirMrStateSize(tapsLen, upFactor, downFactor);
  if (bytes <= 0) return nullptr;
  void* mem = AllocBytes(bytes);
  if (mem == nullptr) return nullptr;
  FirState* s = FirMrInit(mem, taps, tapsLen, upFactor, upPhase, downFactor, downPhase, delayLine);
  // A valid size does not mean valid phases, so initialisation can still fail here and the block
  // has to be released.
  if (s == nullptr) {
    Free(mem);
    return nullptr;
  }
  // Marks the block for FirFree to release. A state built by FirMrInit in the caller's memory does
  // not get this mark, and its memory stays with the caller.
  s->ownsMemory = 1;
  return s;
}

FirState* FirCreate(const float* taps, std::int32_t tapsLen, const float* delayLine) {
  return FirMrCreate(taps, tapsLen, 1, 0, 1, 0, delayLine);
}

void FirFree(FirState* state) {
  if (state != nullptr && state->ownsMemory) Free(state->block);
}

// Clears the history and the chunk area; the tap rows are kept, so the filter can run again at
// once.
void FirReset(FirState* s) {
  if (s != nullptr) Zero(s->stage, s->history + s->chunkIters * s->M);
}

void FirChunkScalar(const FirState* s, const float* in, float* dst, std::int32_t c) {
  const std::int32_t L = s->L, M = s->M;
  for (std::int32_t it = 0; it < c; ++it) {
    const float* base = in + it * M;
    for (std::int32_t j = 0; j < L; ++j) {
      const std::int32_t len = s->rowLen[j];
      const float* row = s->rows + static_cast<std::size_t>(j) * s->kMax;
      // in points just past the history, so x may reach back before it. A row with length 3 and
      // offset 0 covers inputs base[-2] to base[0], oldest first, which matches the reversed taps.
      const float* x = base + s->rowOff[j] - len + 1;
      float acc = 0.0f;
      for (std::int32_t u = 0; u < len; ++u) acc += row[u] * x[u];
      dst[it * L + j] = acc;
    }
  }
}

// numIters counts iterations, not samples: each reads M inputs and writes L outputs, so src needs
// numIters * M floats and dst room for numIters * L. A kernel the processor lacks is replaced by
// the scalar one.
void FirWith(Isa isa, const float* src, float* dst, std::int32_t numIters, FirState* s) {
  if (s == nullptr || numIters <= 0) return;
  if (!IsaAvailable(isa)) isa = Isa::kScalar;
  const std::int32_t L = s->L, M = s->M, H = s->history;
  float* stage = s->stage;
  std::int64_t inPos = 0, outPos = 0;
  while (numIters > 0) {
    const std::int32_t c = numIters < s->chunkIters ? numIters : s->chunkIters;
    const std::int32_t inCount = c * M;
    // New input goes directly behind the H samples kept from before, so the kernels see one
    // continuous signal across chunks and calls.
    std::memcpy(stage + H, src + inPos, static_cast<std::size_t>(inCount) * sizeof(float));
    switch (isa) {
      case Isa::kAvx2: FirChunkAvx2(s, stage + H, dst + outPos, c); break;
      case Isa::kSse2: FirChunkSse2(s, stage + H, dst + outPos, c); break;
      default: FirChunkScalar(s, stage + H, dst + outPos, c); break;
    }
    // Moves the newest H samples to the front for the next chunk. It must follow the kernel call,
    // and it needs memmove because the ranges overlap when the chunk is shorter than the history:
    // with H = 4 and inCount = 2, stage[2..5] move to stage[0..3].
    std::memmove(stage, stage + inCount, static_cast<std::size_t>(H) * sizeof(float));
    inPos += inCount;
    outPos += static_cast<std::int64_t>(c) * L;
    numIters -= c;
  }
}

void Fir(const float* src, float* dst, std::int32_t numIters, FirState* s) {
  FirWith(ActiveIsa(), src, dst, numIters, s);
}

// ---------------------------------------------------------------- sampling

void SampleUp(const float* src, std::int32_t srcLen, float* dst, std::int32_t* dstLen,
              std::int32_t factor, std::int32_t* phase) {
  const std::int32_t ph = phase != nullptr ? *phase : 0;
  if (dstLen != nullptr) *dstLen = 0;
  if (factor < 1 || ph < 0 || ph >= factor || srcLen <= 0) return;
  const std::int64_t total = static_cast<std::int64_t>(srcLen) * factor;
  if (total > std::numeric_limits<std::int32_t>::max()) return;
  // dst needs srcLen * factor floats and must not overlap src, which would be cleared before it is
  // read. For {1, 2} with factor 3 and phase 1 the result is 0, 1, 0, 0, 2, 0. The phase is read
  // but not changed.
  Zero(dst, static_cast<std::int32_t>(total));
  for (std::int32_t i = 0; i < srcLen; ++i) dst[static_cast<std::int64_t>(i) * factor + ph] = src[i];
  if (dstLen != nullptr) *dstLen = static_cast<std::int32_t>(total);
}

void SampleDown(const float* src, std::int32_t srcLen, float* dst, std::int32_t* dstLen,
                std::int32_t factor, std::int32_t* phase) {
  const std::int32_t ph = phase != nullptr ? *phase : 0;
  if (dstLen != nullptr) *dstLen = 0;
  if (factor < 1 || ph < 0 || ph >= factor || srcLen <= 0) return;
  std::int32_t k = 0;
  // 64-bit, because the last step of factor can pass the int32 range.
  std::int64_t i = ph;
  for (; i < srcLen; i += factor) dst[k++] = src[i];
  if (dstLen != nullptr) *dstLen = k;
  // Stores where the next block's first kept sample lies, so splitting a signal into blocks does
  // not shift the pattern. With 5 samples, factor 3 and phase 0, samples 0 and 3 are kept, i stops
  // at 6 and the new phase is 1. A block shorter than the phase yields no output and just lowers
  // it: 2 samples at phase 4 leave 2.
  if (phase != nullptr) *phase = static_cast<std::int32_t>(i - srcLen);
}

}  // namespace nvdsp
