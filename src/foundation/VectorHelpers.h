// Vector, spectrum, window and conversion helpers of the algorithm code.
// Arrays of 32-bit floats, n <= 0 does nothing; complex spectra are split
// (real parts and imaginary parts in two arrays). All functions are stateless,
// allocate nothing and may run on the real-time thread.
#pragma once

#include <cstdint>

#include "platform/wincompat.h"

// out[i] = a[i] + b[i]; out may be an input.
void VecAdd(const float* a, const float* b, float* out, INT32 n);
// out[i] = a[i] * b[i]; out may be an input.
void VecMul(const float* a, const float* b, float* out, INT32 n);
// dst[i] = src[i], copied forward from i = 0 (destination first).
void VecCopy(float* dst, const float* src, INT32 n);
// out[i] = re[i]^2 + im[i]^2; out may be an input.
void PowerSpectrum(const float* re, const float* im, float* out, INT32 n);
// out = a * b. The outputs must not share storage with the inputs.
void CplxMul(const float* aRe, const float* aIm, const float* bRe, const float* bIm, float* outRe,
             float* outIm, INT32 n);
// out = a * conj(b). The outputs must not share storage with the inputs.
void CplxMulConj(const float* aRe, const float* aIm, const float* bRe, const float* bIm, float* outRe,
                 float* outIm, INT32 n);

// Flat window of `total` samples with square-root-Hann edges of rampLen
// samples (rise from sin(pi/2r) to exactly 1, fall from sin(pi(r-1)/2r) to
// exactly 0); rise^2 + fall^2 = 1 at equal offsets. Needs total >= 2 rampLen.
void MakeTaperWindow(float* w, INT32 rampLen, INT32 total);
// Periodic Hamming window: 0.54 - 0.46 cos(2 pi k / n).
void MakeHammingWindow(float* w, INT32 n);
// Hann window without zero end points: 0.5 - 0.5 cos(2 pi (k + 1) / (n + 1)).
void MakeHannWindow(float* w, INT32 n);

// Saturating conversion: above 32767 gives 32767, below -32768 gives -32768,
// otherwise truncation toward zero; NaN gives 0.
void FloatToInt16Sat(std::int16_t* out, const float* in, INT32 n);
