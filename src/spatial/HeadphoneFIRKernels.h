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

}  // namespace nvspatial
