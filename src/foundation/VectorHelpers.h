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

// Shared loops of the voice, enhancement and playback algorithms. Each result
// is that of a plain loop over increasing index (sums accumulate in index
// order, unlike the lane-ordered nvdsp::Sum); an output may be an input, and
// overlapping arrays are processed as that loop would process them.

// x[i] = x[i] * g.
void VecScaleInPlace(float* x, float g, INT32 n);
// y[i] = g * x[i].
void VecScale(const float* x, float g, float* y, INT32 n);
// out[i] = g * a[i] + b[i].
void VecScaleAdd(const float* a, const float* b, float g, float* out, INT32 n);
// out[i] = wa * a[i] + wb * b[i].
void VecWeightedSum(const float* a, const float* b, float wa, float wb, float* out, INT32 n);
// out[i] = a[i] - b[i].
void VecSub(const float* a, const float* b, float* out, INT32 n);
// out[i] = a[i] / b[i], unguarded.
void VecDiv(const float* a, const float* b, float* out, INT32 n);
// out[i] = a[i] / max(b[i], c).
void VecDivMaxC(const float* a, const float* b, float* out, float c, INT32 n);
// In place: x[i] = max(x[i], c).
void VecMaxC(float* x, float c, INT32 n);
// In place: x[i] = min(x[i], c).
void VecMinC(float* x, float c, INT32 n);
// b[i] = max(a[i], b[i]): the result goes into the second array.
void VecMaxInto(const float* a, float* b, INT32 n);
// Largest signed value of x[0 .. n-1]; n < 2 returns x[0] (callers pass n >= 1).
float VecMax(const float* x, INT32 n);
// Sum of x[i]^2 in index order; 0 for n <= 0.
float VecEnergy(const float* x, INT32 n);
// Sum of x[i] in index order; 0 for n <= 0.
float VecSum(const float* x, INT32 n);
// Index-order sum divided by n (a float division); callers pass n >= 1.
float VecMean(const float* x, INT32 n);
// In place y[i] = x[i] - 0.95 x[i-1] with x[-1] = *state; *state becomes x[n-1].
void PreEmphasis(float* x, float* state, INT32 n);
// In place y[i] = x[i] + 0.95 y[i-1] with y[-1] = *state; *state becomes y[n-1].
// With its own state it exactly undoes PreEmphasis (up to float rounding).
void DeEmphasis(float* x, float* state, INT32 n);
// DeEmphasis of two separate blocks, each with its own state, side by side.
void DeEmphasis2(float* x0, float* state0, float* x1, float* state1, INT32 n);
// For each output channel c < nOut: copies n samples of in[c] when c < nIn
// (overlap-safe; nothing when the pointers are equal), else zeroes out[c].
void CopyChannelBuffers(float* const* out, INT32 nOut, const float* const* in, INT32 nIn, INT32 n);

// Saturating conversion: above 32767 gives 32767, below -32768 gives -32768,
// otherwise truncation toward zero; NaN gives 0.
void FloatToInt16Sat(std::int16_t* out, const float* in, INT32 n);

// The AVX2 forms of the element-wise loops above (the plain functions choose them by CPUID
// for 16 or more elements): call only where the CPU has AVX2.
void VecAddAvx2(const float* a, const float* b, float* out, INT32 n);
void VecMulAvx2(const float* a, const float* b, float* out, INT32 n);
void VecSubAvx2(const float* a, const float* b, float* out, INT32 n);
void VecScaleInPlaceAvx2(float* x, float g, INT32 n);
void VecScaleAvx2(const float* x, float g, float* y, INT32 n);
void VecScaleAddAvx2(const float* a, const float* b, float g, float* out, INT32 n);
void VecWeightedSumAvx2(const float* a, const float* b, float wa, float wb, float* out, INT32 n);
