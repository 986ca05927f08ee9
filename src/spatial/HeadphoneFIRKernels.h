// Spectrum kernels of the headphone virtualiser's convolution.
//
// Both accumulate one input spectrum times a left-ear and a right-ear filter spectrum, all in
// the Perm packing of 1024-point real FFTs (n floats, n a multiple of 4 from 8 on): accL +=
// x * hl and accR += x * hr, DC and Nyquist as real products, the other bins complex. The SSE2
// kernel gives the scalar kernel's sums to the bit (the same products, added in the same
// order); it needs 16-byte aligned arrays. The AVX2 kernel gives the same sums to the bit on
// arrays of any alignment. Real-time: no allocation, no lock.
#pragma once

namespace nvspatial {

void MulAddPerm2Scalar(const float* x, const float* hl, const float* hr, float* accL, float* accR, int n);
void MulAddPerm2Sse2(const float* x, const float* hl, const float* hr, float* accL, float* accR, int n);
void MulAddPerm2Avx2(const float* x, const float* hl, const float* hr, float* accL, float* accR, int n);

using MulAddPerm2Fn = void (*)(const float* x, const float* hl, const float* hr, float* accL, float* accR, int n);
// The kernel for this CPU (AVX2, else SSE2; chosen once).
MulAddPerm2Fn ActiveMulAddPerm2();

// count terms at once: the single kernel on (x[t], hl[t], hr[t]) for t = 0, 1, .. count - 1 in
// turn, to the bit (every bin adds the terms in that order). The AVX2 form keeps a stretch of
// both accumulators in registers across all terms; the SSE2 form calls its kernel term by term.
void MulAddPermList2Scalar(const float* const* x, const float* const* hl, const float* const* hr, int count,
                           float* accL, float* accR, int n);
void MulAddPermList2Sse2(const float* const* x, const float* const* hl, const float* const* hr, int count,
                         float* accL, float* accR, int n);
void MulAddPermList2Avx2(const float* const* x, const float* const* hl, const float* const* hr, int count,
                         float* accL, float* accR, int n);
using MulAddPermList2Fn = void (*)(const float* const* x, const float* const* hl, const float* const* hr, int count,
                                   float* accL, float* accR, int n);
// The list kernel for this CPU (AVX2, else SSE2; chosen once).
MulAddPermList2Fn ActiveMulAddPermList2();

// The list kernel on accumulators that start from zero: accL, accR (n floats each) are set to
// the sums, whatever they held, to the bit of zeroing them and running the list kernel. The
// AVX2 form starts its registers at zero instead of clearing and reloading the arrays.
void MulSetPermList2Scalar(const float* const* x, const float* const* hl, const float* const* hr, int count,
                           float* accL, float* accR, int n);
void MulSetPermList2Sse2(const float* const* x, const float* const* hl, const float* const* hr, int count,
                         float* accL, float* accR, int n);
void MulSetPermList2Avx2(const float* const* x, const float* const* hl, const float* const* hr, int count,
                         float* accL, float* accR, int n);
// The set kernel for this CPU (AVX2, else SSE2; chosen once).
MulAddPermList2Fn ActiveMulSetPermList2();

}  // namespace nvspatial
