/*
 * Apart from Abs, the scalar functions widen to double, call the C run-time and round back. The
 * vector functions pass arrays to the nvdsp primitives or loop over the elements, and keep nothing
 * between calls. The only shared state is the static scratch: GetScratch grows it, and
 * FreeScratch, which the destructor also runs, releases it.
 */
#include "foundation/IPPFuncs.h"

#include <cmath>
#include <cstring>
#include <new>

#include "platform/dsp/Primitives.h"

float* CIPPFuncs::s_pScratchA = nullptr;
float* CIPPFuncs::s_pScratchA2 = nullptr;
float* CIPPFuncs::s_pScratchB = nullptr;
INT32 CIPPFuncs::s_nCapacity = 0;

CIPPFuncs::~CIPPFuncs() { FreeScratch(); }

float CIPPFuncs::Cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
float CIPPFuncs::Sqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
float CIPPFuncs::Exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float CIPPFuncs::Asin(float x) { return static_cast<float>(std::asin(static_cast<double>(x))); }
float CIPPFuncs::Log10(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }
float CIPPFuncs::Ln(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
float CIPPFuncs::Pow(float x, float y) {
  return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}
// The memcpy calls reach the bits without breaking the aliasing rules. -2.5 (0xC0200000) becomes
// 2.5 (0x40200000), and -0 becomes +0.
float CIPPFuncs::Abs(float x) {
  UINT32 u;
  std::memcpy(&u, &x, sizeof u);
  u &= 0x7fffffffu;
  std::memcpy(&x, &u, sizeof u);
  return x;
}

INT32 CIPPFuncs::Exp_I(float* x, INT32 n) {
  nvdsp::ExpInPlace(x, n);
  return 0;
}
INT32 CIPPFuncs::Ln_I(float* x, INT32 n) {
  nvdsp::LnInPlace(x, n);
  return 0;
}
INT32 CIPPFuncs::Log10_I(float* x, INT32 n) {
  nvdsp::LnInPlace(x, n);
  nvdsp::MulCInPlace(0.4342945f, x, n);
  return 0;
}
INT32 CIPPFuncs::Sqrt_I(float* x, INT32 n) {
  nvdsp::SqrtInPlace(x, n);
  return 0;
}
INT32 CIPPFuncs::PowBase_I(float base, float* x, INT32 n) {
  nvdsp::MulCInPlace(static_cast<float>(std::log(static_cast<double>(base))), x, n);
  nvdsp::ExpInPlace(x, n);
  return 0;
}
INT32 CIPPFuncs::Pow_I(float* x, const float* p, INT32 n) {
  // The path is chosen for the whole array, so one negative element changes how its neighbours are
  // computed.
  bool anyNegative = false;
  for (INT32 i = 0; i < n; ++i) anyNegative = anyNegative || x[i] < 0.0f;
  if (anyNegative) {
    for (INT32 i = 0; i < n; ++i) x[i] = Pow(x[i], p[i]);
    return 0;
  }
  // The floor keeps ln finite: x = 0 with p = 2 gives about 1e-10, not 0.
  for (INT32 i = 0; i < n; ++i)
    if (x[i] < 1e-5f) x[i] = 1e-5f;
  nvdsp::LnInPlace(x, n);
  nvdsp::MulInPlace(p, x, n);
  nvdsp::ExpInPlace(x, n);
  return 0;
}
float CIPPFuncs::Mean(const float* x, INT32 n) { return nvdsp::Mean(x, n); }
float CIPPFuncs::Sum(const float* x, INT32 n) { return nvdsp::Sum(x, n); }
float CIPPFuncs::Energy(const float* x, INT32 n) { return nvdsp::DotProd(x, x, n); }
// out must not be im: the first call overwrites out before im is read.
void CIPPFuncs::Power(const float* re, const float* im, float* out, INT32 n) {
  nvdsp::Sqr(re, out, n);
  nvdsp::AddProduct(im, im, out, n);
}
// A NaN in src fails the comparison and becomes c, whereas MaxC_I leaves a NaN in place.
void CIPPFuncs::MaxC(const float* src, float* dst, float c, INT32 n) {
  for (INT32 i = 0; i < n; ++i) dst[i] = src[i] > c ? src[i] : c;
}

// The three scratch users are element loops with the results of "fill a
// scratch with c, then combine": no lock, no allocation.
void CIPPFuncs::MinC_I(float* x, float c, INT32 n) {
  for (INT32 i = 0; i < n; ++i) x[i] = c < x[i] ? c : x[i];
}
void CIPPFuncs::MaxC_I(float* x, float c, INT32 n) {
  for (INT32 i = 0; i < n; ++i) x[i] = c > x[i] ? c : x[i];
}
void CIPPFuncs::DivMaxC(const float* a, const float* b, float* out, float c, INT32 n) {
  for (INT32 i = 0; i < n; ++i) {
    const float d = c > b[i] ? c : b[i];
    out[i] = a[i] / d;
  }
}

// Growing discards the old contents and invalidates pointers handed out earlier; a request within
// the capacity returns the same buffer.
float* CIPPFuncs::GetScratch(INT32 n) {
  if (s_nCapacity < n) {
    FreeScratch();
    // Keeps 3 * n within INT32: the largest n accepted is 715827882.
    if (n > 0x7fffffff / 3) return nullptr;
    s_pScratchA = nvdsp::AllocFloats(3 * n);
    s_pScratchB = new (std::nothrow) float[static_cast<size_t>(3) * n]();
    // Both buffers exist or neither does, so a non-zero capacity vouches for both.
    if (s_pScratchA == nullptr || s_pScratchB == nullptr) {
      FreeScratch();
      return nullptr;
    }
    s_nCapacity = n;
    s_pScratchA2 = s_pScratchA + n;
  }
  return s_pScratchA;
}

INT32 CIPPFuncs::ReserveScratch(INT32 n) {
  GetScratch(n);
  return 0;
}

float* CIPPFuncs::GetScratch2() { return s_pScratchB; }

void CIPPFuncs::FreeScratch() {
  nvdsp::Free(s_pScratchA);
  delete[] s_pScratchB;
  s_pScratchA = s_pScratchA2 = s_pScratchB = nullptr;
  s_nCapacity = 0;
}

INT32 CIPPFuncs::ScratchCapacity() { return s_nCapacity; }
