// CIPPFuncs: small numeric helpers as static members. Scalar members compute
// in double precision on single-precision values; vector members work on n
// floats (n <= 0 does nothing; the *_I members work in place).
//
// MinC_I, MaxC_I and DivMaxC are plain element loops: they take no lock and
// allocate nothing, so every member except the scratch management may run on
// any thread, the real-time thread included. The scratch area (GetScratch and
// friends) is process-wide and unguarded; nothing in this system uses it.
#pragma once

#include "platform/wincompat.h"

class CIPPFuncs {
 public:
  virtual ~CIPPFuncs();

  // Scalar mathematics: converts to double, calls the C run-time function, rounds back.
  static float Cos(float x);
  // Double-precision square root; a negative argument gives NaN (domain error).
  static float Sqrt(float x);
  static float Exp(float x);
  static float Asin(float x);
  static float Log10(float x);
  static float Ln(float x);
  static float Pow(float x, float y);
  // |x| by clearing the sign bit.
  static float Abs(float x);

  // x = e^x; returns 0.
  static INT32 Exp_I(float* x, INT32 n);
  // x = ln x; returns 0.
  static INT32 Ln_I(float* x, INT32 n);
  // x = ln x, then x *= 0.4342945; returns 0.
  static INT32 Log10_I(float* x, INT32 n);
  // x = sqrt x; returns 0.
  static INT32 Sqrt_I(float* x, INT32 n);
  // x = base^x: x *= ln base (double precision), then e^x; returns 0.
  static INT32 PowBase_I(float base, float* x, INT32 n);
  // x[i] = x[i]^p[i]. With any negative x[i] every element goes through the
  // double-precision pow; otherwise elements below 1e-5 are raised to 1e-5
  // and x = exp(p * ln x). Returns 0.
  static INT32 Pow_I(float* x, const float* p, INT32 n);
  static float Mean(const float* x, INT32 n);
  static float Sum(const float* x, INT32 n);
  // Sum of x[i]^2.
  static float Energy(const float* x, INT32 n);
  // out = re^2 + im^2.
  static void Power(const float* re, const float* im, float* out, INT32 n);
  // dst = max(src, c).
  static void MaxC(const float* src, float* dst, float c, INT32 n);
  // x = min(x, c).
  static void MinC_I(float* x, float c, INT32 n);
  // x = max(x, c).
  static void MaxC_I(float* x, float c, INT32 n);
  // out = a / max(b, c).
  static void DivMaxC(const float* a, const float* b, float* out, float c, INT32 n);

  // Process-wide scratch: two areas of 3 x capacity floats. Not thread-safe;
  // not real-time (they allocate).
  static float* GetScratch(INT32 n);
  static INT32 ReserveScratch(INT32 n);
  static float* GetScratch2();
  static void FreeScratch();
  static INT32 ScratchCapacity();

 private:
  static float* s_pScratchA;
  static float* s_pScratchA2;
  static float* s_pScratchB;
  static INT32 s_nCapacity;
};
