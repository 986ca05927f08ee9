// Complex and real FFTs of power-of-two sizes, single precision.
//
// Complex transforms work on split arrays (real parts and imaginary parts in
// two arrays) and are UNSCALED both ways:
//   forward  X[k] = sum_t x[t] e^(-j 2 pi k t / N)
//   inverse  x[t] = sum_k X[k] e^(+j 2 pi k t / N)   (no 1/N)
// Sizes 2^1 .. 2^16 (the FFT cache uses 8 .. 32768).
//
// A plan holds only constant tables (twiddles); it never changes after
// CfftPlanCreate, so one plan may serve any number of threads at once. Each
// caller owns its work buffer (CfftWorkSize floats, any alignment, 64 bytes
// is fastest). Outputs may be the inputs (in place) or separate arrays;
// partial overlap is not allowed. The transform functions allocate nothing,
// take no lock and may run on the real-time thread.
//
// The real transform packs its spectrum in the "Perm" layout the playback
// algorithms use: element 0 the real DC value, element 1 the real Nyquist
// value, then the real and imaginary parts of bins 1 .. N/2-1 in pairs.
#pragma once

#include <cstdint>

namespace nvdsp {

struct CfftPlan;

// Makes a plan for 2^order points (order 1..16); nullptr for a bad order or no
// memory. Not real-time.
CfftPlan* CfftPlanCreate(std::int32_t order);
// Releases a plan (nullptr ignored). Not real-time.
void CfftPlanFree(CfftPlan* plan);
// Points of the plan (0 for nullptr).
std::int32_t CfftSize(const CfftPlan* plan);
// Floats of work buffer a transform of this plan needs (2 * N).
std::int32_t CfftWorkSize(const CfftPlan* plan);

// Unscaled forward transform (sign -j) of the N points (reIn, imIn) into
// (reOut, imOut). work: CfftWorkSize floats owned by the caller, not
// overlapping the data; with work == nullptr the transform runs in the output
// arrays alone (slower, still allocation-free). Real-time.
void CfftForward(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                 float* imOut, float* work);
// Unscaled inverse transform (sign +j); same rules as CfftForward. Real-time.
void CfftInverse(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                 float* imOut, float* work);
// The scratch-free forward transform CfftForward uses without a work buffer:
// copies the input to the output, then an in-place radix-2 pass sequence.
void CfftForwardNoWork(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                       float* imOut);

// ---------------------------------------------------------------- real FFT, Perm layout

struct RfftPlan;

// How the inverse real transform is scaled: not at all, or by 1/N.
enum class RfftScale { kNone, kInverseByN };

// Makes a plan for 2^order real points (order 2..16), nullptr on failure. The
// plan also carries one scratch buffer, used by calls that pass work == nullptr
// (so such calls allocate nothing, but then one plan serves one thread at a
// time). Not real-time.
RfftPlan* RfftPlanCreate(std::int32_t order, RfftScale scale);
void RfftPlanFree(RfftPlan* plan);
std::int32_t RfftSize(const RfftPlan* plan);
// Floats of caller work buffer a call may be given instead of nullptr.
std::int32_t RfftWorkSize(const RfftPlan* plan);

// In place: N real samples become their Perm-packed spectrum (sign -j,
// unscaled). work: RfftWorkSize floats not overlapping the data, or nullptr
// for the plan's own scratch. Real-time.
void RfftForwardPerm(const RfftPlan* plan, float* srcDst, float* work);
// In place: a Perm-packed spectrum becomes N real samples (sign +j, scaled as
// the plan says). Real-time.
void RfftInversePerm(const RfftPlan* plan, float* srcDst, float* work);
// dst = a * b for two Perm-packed spectra of n floats (n even): DC and Nyquist
// as real products, then complex products of the pairs. dst may equal a or b.
void MulPerm(const float* a, const float* b, float* dst, std::int32_t n);

}  // namespace nvdsp
