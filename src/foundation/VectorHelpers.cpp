/*
 * Plain loops over float arrays, with some element-wise ones handed to AVX2 forms when the CPU has
 * them and the array holds at least 16 elements. Nothing is kept between calls: the emphasis
 * filters carry their one past sample in state the caller owns. Sums and recursions stay in index
 * order because their rounding, or their very result, depends on it.
 */
#include "foundation/VectorHelpers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/IPPFuncs.h"
#include "platform/dsp/Cpu.h"

namespace {

// The AVX2 forms where the CPU has them, for arrays long enough to gain.
bool UseAvx2(INT32 n) { return n >= 16 && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2); }

}  // namespace

void VecAdd(const float* a, const float* b, float* out, INT32 n) {
  if (UseAvx2(n)) return VecAddAvx2(a, b, out, n);
  for (INT32 i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void VecMul(const float* a, const float* b, float* out, INT32 n) {
  if (UseAvx2(n)) return VecMulAvx2(a, b, out, n);
  for (INT32 i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void VecCopy(float* dst, const float* src, INT32 n) {
  // A negative n would otherwise become a huge size_t in the byte count below.
  if (n <= 0) return;
  // The forward copy differs from a plain move only where dst starts inside (src, src + n):
  // everywhere else the library's move gives the same floats.
  const auto d = reinterpret_cast<std::uintptr_t>(dst), s = reinterpret_cast<std::uintptr_t>(src);
  if (d <= s || d >= s + sizeof(float) * static_cast<std::size_t>(n)) {
    std::memmove(dst, src, sizeof(float) * static_cast<std::size_t>(n));
    return;
  }
  // With dst = src + 1 and n = 3 the array 1, 2, 3, 4 becomes 1, 1, 1, 1 here; a memmove would
  // give 1, 1, 2, 3.
  for (INT32 i = 0; i < n; ++i) dst[i] = src[i];
}

void PowerSpectrum(const float* re, const float* im, float* out, INT32 n) {
  for (INT32 i = 0; i < n; ++i) out[i] = re[i] * re[i] + im[i] * im[i];
}

void CplxMul(const float* aRe, const float* aIm, const float* bRe, const float* bIm, float* outRe,
             float* outIm, INT32 n) {
  for (INT32 i = 0; i < n; ++i) {
    const float r = aRe[i] * bRe[i] - aIm[i] * bIm[i];
    const float m = aRe[i] * bIm[i] + aIm[i] * bRe[i];
    outRe[i] = r;
    outIm[i] = m;
  }
}

void CplxMulConj(const float* aRe, const float* aIm, const float* bRe, const float* bIm, float* outRe,
                 float* outIm, INT32 n) {
  for (INT32 i = 0; i < n; ++i) {
    const float r = aRe[i] * bRe[i] + aIm[i] * bIm[i];
    // For a = 1 + 2i and b = 3 + 4i this gives 11 + 2i. With a equal to b the imaginary part is
    // zero and the real part is the power.
    const float m = aIm[i] * bRe[i] - aRe[i] * bIm[i];
    outRe[i] = r;
    outIm[i] = m;
  }
}

namespace {
constexpr float kPi = 3.14159265358979323846f;
}

// For rampLen 2 and total 5 the window is 0.707, 1, 1, 0.707, 0. Arguments that do not fit leave w
// unwritten, and rampLen 0 gives all ones, since neither ramp loop then divides by fr.
void MakeTaperWindow(float* w, INT32 rampLen, INT32 total) {
  if (w == nullptr || rampLen < 0 || total < 2 * rampLen) return;
  const INT32 r = rampLen;
  const float fr = static_cast<float>(r);
  for (INT32 k = 0; k < r; ++k)
    w[k] = CIPPFuncs::Sqrt((1.0f - CIPPFuncs::Cos(static_cast<float>(k + 1) * kPi / fr)) / 2.0f);
  for (INT32 k = r; k < total - r; ++k) w[k] = 1.0f;
  for (INT32 m = 0; m < r; ++m)
    w[total - 1 - m] = CIPPFuncs::Sqrt((1.0f - CIPPFuncs::Cos(static_cast<float>(m) * kPi / fr)) / 2.0f);
}

// Dividing by n, not n - 1, makes the window periodic: n = 4 gives 0.08, 0.54, 1, 0.54, and the
// next 0.08 would open the following period.
void MakeHammingWindow(float* w, INT32 n) {
  for (INT32 k = 0; k < n; ++k)
    w[k] = 0.54f - 0.46f * CIPPFuncs::Cos(2.0f * kPi * static_cast<float>(k) / static_cast<float>(n));
}

// For n = 3 the result is 0.5, 1, 0.5; the zeros would lie just outside both ends.
void MakeHannWindow(float* w, INT32 n) {
  for (INT32 k = 0; k < n; ++k)
    w[k] = 0.5f - 0.5f * CIPPFuncs::Cos(2.0f * kPi * static_cast<float>(k + 1) / static_cast<float>(n + 1));
}

void FloatToInt16Sat(std::int16_t* out, const float* in, INT32 n) {
  for (INT32 i = 0; i < n; ++i) {
    const float v = in[i];
    // The limits are tested before the cast because converting an out-of-range float to an integer
    // is undefined. In range, 1.9 gives 1 and -1.9 gives -1.
    if (v > 32767.0f)
      out[i] = 32767;
    else if (v < -32768.0f)
      out[i] = -32768;
    else if (v == v)
      out[i] = static_cast<std::int16_t>(v);
    else
      out[i] = 0;  // NaN: the conversion would be undefined
  }
}

void VecScaleInPlace(float* x, float g, INT32 n) {
  if (UseAvx2(n)) return VecScaleInPlaceAvx2(x, g, n);
  for (INT32 i = 0; i < n; ++i) x[i] = x[i] * g;
}

void VecScale(const float* x, float g, float* y, INT32 n) {
  if (UseAvx2(n)) return VecScaleAvx2(x, g, y, n);
  for (INT32 i = 0; i < n; ++i) y[i] = g * x[i];
}

void VecScaleAdd(const float* a, const float* b, float g, float* out, INT32 n) {
  if (UseAvx2(n)) return VecScaleAddAvx2(a, b, g, out, n);
  for (INT32 i = 0; i < n; ++i) out[i] = g * a[i] + b[i];
}

void VecWeightedSum(const float* a, const float* b, float wa, float wb, float* out, INT32 n) {
  if (UseAvx2(n)) return VecWeightedSumAvx2(a, b, wa, wb, out, n);
  for (INT32 i = 0; i < n; ++i) out[i] = wa * a[i] + wb * b[i];
}

void VecSub(const float* a, const float* b, float* out, INT32 n) {
  if (UseAvx2(n)) return VecSubAvx2(a, b, out, n);
  for (INT32 i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

void VecDiv(const float* a, const float* b, float* out, INT32 n) {
  for (INT32 i = 0; i < n; ++i) out[i] = a[i] / b[i];
}

void VecDivMaxC(const float* a, const float* b, float* out, float c, INT32 n) {
  // The divisor is c wherever b is smaller, negative or NaN, as the comparison then fails.
  for (INT32 i = 0; i < n; ++i) out[i] = a[i] / (b[i] > c ? b[i] : c);
}

void VecMaxC(float* x, float c, INT32 n) {
  // A NaN element fails the comparison and is replaced by c; VecMinC does the same.
  for (INT32 i = 0; i < n; ++i) x[i] = x[i] > c ? x[i] : c;
}

void VecMinC(float* x, float c, INT32 n) {
  for (INT32 i = 0; i < n; ++i) x[i] = x[i] < c ? x[i] : c;
}

void VecMaxInto(const float* a, float* b, INT32 n) {
  for (INT32 i = 0; i < n; ++i) b[i] = a[i] > b[i] ? a[i] : b[i];
}

float VecMax(const float* x, INT32 n) {
  // Read before n is looked at, so x needs at least one element. A NaN here stays the result,
  // while a later NaN is skipped.
  float m = x[0];
  for (INT32 i = 1; i < n; ++i)
    if (x[i] > m) m = x[i];
  return m;
}

float VecEnergy(const float* x, INT32 n) {
  float s = 0.0f;
  for (INT32 i = 0; i < n; ++i) s += x[i] * x[i];
  return s;
}

float VecSum(const float* x, INT32 n) {
  float s = 0.0f;
  for (INT32 i = 0; i < n; ++i) s += x[i];
  return s;
}

float VecMean(const float* x, INT32 n) {
  // With n = 0 this is 0 / 0, a NaN.
  return VecSum(x, n) / static_cast<float>(n);
}

void PreEmphasis(float* x, float* state, INT32 n) {
  if (n <= 0) return;
  // From the end backwards, so x[i - 1] is still the input when x[i] is
  // written: no carried value, the loop runs a vector at a time.
  const float last = x[n - 1];
  // With state 0, the block 1, 1, 1 becomes 1, 0.05, 0.05 and the state becomes 1, the last input
  // saved above before it is overwritten.
  for (INT32 i = n - 1; i >= 1; --i) x[i] = x[i] - 0.95f * x[i - 1];
  x[0] = x[0] - 0.95f * *state;
  *state = last;
}

void DeEmphasis(float* x, float* state, INT32 n) {
  if (n <= 0) return;
  float prev = *state;
  for (INT32 i = 0; i < n; ++i) {
    // Each output feeds the next, so this must run forwards: 1, 0.05, 0.05 with state 0 gives back
    // 1, 1, 1.
    prev = x[i] + 0.95f * prev;
    x[i] = prev;
  }
  *state = prev;
}

// Each recursion has to wait for its own previous sample, but the two do not depend on each other,
// so one pass can advance both.
void DeEmphasis2(float* x0, float* state0, float* x1, float* state1, INT32 n) {
  if (n <= 0) return;
  float p0 = *state0, p1 = *state1;
  for (INT32 i = 0; i < n; ++i) {
    p0 = x0[i] + 0.95f * p0;
    p1 = x1[i] + 0.95f * p1;
    x0[i] = p0;
    x1[i] = p1;
  }
  *state0 = p0;
  *state1 = p1;
}

// Channels are copied in order, so out[0] must not share storage with in[1], or channel 1 would be
// overwritten before it is read.
void CopyChannelBuffers(float* const* out, INT32 nOut, const float* const* in, INT32 nIn, INT32 n) {
  if (nOut < 1 || n < 1) return;
  for (INT32 c = 0; c < nOut; ++c) {
    if (c < nIn) {
      if (out[c] != in[c]) std::memmove(out[c], in[c], sizeof(float) * static_cast<std::size_t>(n));
    } else {
      std::memset(out[c], 0, sizeof(float) * static_cast<std::size_t>(n));
    }
  }
}
