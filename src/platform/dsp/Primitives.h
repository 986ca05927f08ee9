// Signal-processing primitives: aligned memory, vector arithmetic and
// statistics, general-order IIR, single-rate and multirate FIR, integer up- and
// down-sampling. The complex and real FFTs are in platform/dsp/Fft.h, the
// 8-channel biquad cascade in platform/dsp/BiquadBank.h.
//
// Conventions for every function here:
// - Lengths are signed 32-bit sample counts; a length <= 0 does nothing (and a
//   statistic returns 0). Pointers may be unaligned; 64-byte alignment (from
//   AllocFloats) only makes the loops faster.
// - Argument order follows the call sites of the algorithm code: sources
//   first, destination last, the constant before the in-place operand
//   (MulCInPlace(c, x, n)). Two operations keep the operand order of those call
//   sites although it reads backwards: Sub and Div take the operand that is
//   subtracted / the divisor FIRST.
// - Aliasing: an out-of-place function accepts dst equal to one of its sources
//   (exactly the same pointer) unless its comment says otherwise; partial
//   overlap is not allowed except for Copy, which is overlap-safe.
// - Real-time safety: every processing function (everything except the
//   *Create/*Free functions and AllocFloats/AllocBytes/Free) allocates nothing,
//   takes no lock, throws nothing and may run on the audio engine's real-time
//   thread. Stateless functions may run on any number of threads at once; a
//   filter state belongs to one thread at a time.
// - Float results are computed in single precision unless the comment says
//   double; element-wise results do not depend on alignment or length, so
//   vectorised and scalar paths agree exactly for +, -, *, / and within one or
//   two ulp for the transcendental functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvdsp {

// ---------------------------------------------------------------- memory

// Allocates n floats aligned to 64 bytes, zero-filled; nullptr when n <= 0 or
// memory runs out. Not real-time. Release with Free.
float* AllocFloats(std::int32_t n);
// Allocates n bytes aligned to 64 bytes, zero-filled; nullptr when n <= 0 or
// memory runs out. Not real-time. Release with Free.
void* AllocBytes(std::int32_t n);
// Releases memory from AllocFloats/AllocBytes; nullptr is ignored. Not real-time.
void Free(void* p);

// ---------------------------------------------------------------- fill and copy

// dst[i] = 0.
void Zero(float* dst, std::int32_t n);
// dst[i] = value.
void Set(float value, float* dst, std::int32_t n);
// dst[i] = src[i]; overlapping ranges are allowed (moves like memmove).
void Copy(const float* src, float* dst, std::int32_t n);
// dst[k] = src[n - 1 - k]; src == dst reverses in place, partial overlap is not allowed.
void Flip(const float* src, float* dst, std::int32_t n);
// even[k] = src[2 k], odd[k] = src[2 k + 1] for k < n (pairs split into two arrays, e.g.
// interleaved complex values into real and imaginary parts); no overlap with src.
void SplitPairs(const float* src, float* even, float* odd, std::int32_t n);

// ---------------------------------------------------------------- arithmetic

// dst[i] = a[i] + b[i].
void Add(const float* a, const float* b, float* dst, std::int32_t n);
// srcDst[i] += src[i].
void AddInPlace(const float* src, float* srcDst, std::int32_t n);
// dst[i] = minuend[i] - subtrahend[i]  (the subtracted operand comes first).
void Sub(const float* subtrahend, const float* minuend, float* dst, std::int32_t n);
// srcDst[i] = srcDst[i] - subtrahend[i].
void SubInPlace(const float* subtrahend, float* srcDst, std::int32_t n);
// dst[i] = a[i] * b[i].
void Mul(const float* a, const float* b, float* dst, std::int32_t n);
// srcDst[i] *= src[i].
void MulInPlace(const float* src, float* srcDst, std::int32_t n);
// dst[i] = src[i] * c.
void MulC(const float* src, float c, float* dst, std::int32_t n);
// srcDst[i] *= c.
void MulCInPlace(float c, float* srcDst, std::int32_t n);
// dst[i] = dividend[i] / divisor[i]  (the divisor comes first).
void Div(const float* divisor, const float* dividend, float* dst, std::int32_t n);
// dst[i] = src[i] / c (a true division per element, not a multiply by 1/c).
void DivC(const float* src, float c, float* dst, std::int32_t n);
// srcDst[i] /= c.
void DivCInPlace(float c, float* srcDst, std::int32_t n);
// srcDst[i] += a[i] * b[i].
void AddProduct(const float* a, const float* b, float* srcDst, std::int32_t n);
// srcDst[i] += src[i] * c.
void AddProductC(const float* src, float c, float* srcDst, std::int32_t n);
// dst[i] = src[i] * src[i].
void Sqr(const float* src, float* dst, std::int32_t n);
// dst[i] = |src[i]| (sign bit cleared).
void Abs(const float* src, float* dst, std::int32_t n);
// srcDst[i] = |srcDst[i]|.
void AbsInPlace(float* srcDst, std::int32_t n);
// srcDst[i] = min(srcDst[i], src[i]).
void MinEveryInPlace(const float* src, float* srcDst, std::int32_t n);
// srcDst[i] = max(srcDst[i], src[i]).
void MaxEveryInPlace(const float* src, float* srcDst, std::int32_t n);
// srcDst[i] = sqrt(srcDst[i]); negative input gives NaN like sqrtf.
void SqrtInPlace(float* srcDst, std::int32_t n);
// srcDst[i] = exp(srcDst[i]) (computed in double, rounded to float).
void ExpInPlace(float* srcDst, std::int32_t n);
// srcDst[i] = ln(srcDst[i]) (computed in double, rounded to float).
void LnInPlace(float* srcDst, std::int32_t n);

// ---------------------------------------------------------------- statistics

// Sum of src, accumulated in single precision in several lanes (the order of
// additions differs from a plain loop; use SumAccurate where that matters).
float Sum(const float* src, std::int32_t n);
// Sum of src accumulated in double precision, rounded to float once.
float SumAccurate(const float* src, std::int32_t n);
// SumAccurate(src, n) / n, the division done in double.
float Mean(const float* src, std::int32_t n);
// Sum of a[i] * b[i], accumulated in double precision, rounded to float once.
float DotProd(const float* a, const float* b, std::int32_t n);
// Largest element (0 for n <= 0). NaN elements are skipped.
float Max(const float* src, std::int32_t n);
// Smallest element (0 for n <= 0). NaN elements are skipped.
float Min(const float* src, std::int32_t n);

// ---------------------------------------------------------------- IIR

// A general-order IIR filter: its normalised coefficients and delay line.
// Order 1 to kIirMaxOrder (1, 2 for the equalisers, 3 and 6 for the zero-phase
// filters, any other order alike). Transposed direct form II, accumulated in
// double precision; the delay line carries from one call to the next.
struct IirState;
constexpr std::int32_t kIirMaxOrder = 16;

// Makes a filter of the given order from 2*(order+1) taps in the order
// b0..bN, a0..aN (all divided by a0, which must not be 0). delayLine, when not
// null, gives the initial delay line (order values, the transposed-form state
// w1..wN); null starts from zeros. Returns nullptr for a bad order, a0 == 0 or
// no memory. Not real-time.
IirState* IirCreate(const float* taps, std::int32_t order, const float* delayLine);
// Releases a filter (nullptr ignored). Not real-time.
void IirFree(IirState* state);
// Filters n samples from src into dst; src == dst filters in place. Real-time.
void Iir(const float* src, float* dst, std::int32_t n, IirState* state);
// Two filters over n samples each, side by side in one pass: a from srcA to
// dstA and b from srcB to dstB (each src may be its dst, and the two may read
// the same src; neither dst may overlap the other filter's buffers). The same
// bits as Iir(a) and Iir(b); filters of different orders simply run in turn.
// Real-time.
void IirPair(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB, IirState* b,
             std::int32_t n);
// Iir and IirPair run from the end of the block to its start: src[n - 1]
// first, its output in dst[n - 1], then n - 2 and so on (the delay line then
// carries to the next call as usual). The same bits as Flip, the forward
// filter and Flip again, without the copies: for zero-phase filtering. dst may
// be src; partial overlap is not allowed. Real-time.
void IirBackward(const float* src, float* dst, std::int32_t n, IirState* state);
void IirPairBackward(const float* srcA, float* dstA, IirState* a, const float* srcB, float* dstB, IirState* b,
                     std::int32_t n);
// Four filters over n samples each, side by side in one pass: filter k from
// src[k] to dst[k] (each src may be its dst; no dst may overlap another
// filter's buffers). The same bits as four Iir calls (IirQuadBackward: four
// IirBackward calls); four lanes of AVX doubles where the CPU has it and the
// orders agree, else two IirPair passes. Real-time.
void IirQuad(const float* const* src, float* const* dst, IirState* const* states, std::int32_t n);
void IirQuadBackward(const float* const* src, float* const* dst, IirState* const* states, std::int32_t n);
// Filters n samples through count filters in turn (src to dst, src == dst in
// place), sample by sample in one pass so the filters' recursions overlap: the
// same bits as count Iir calls in turn (each filter's output rounded to float
// before the next). Real-time.
void IirCascade(const float* src, float* dst, std::int32_t n, IirState* const* states, std::int32_t count);
// Two such chains side by side over the same n samples, one pass: chain a from
// srcA to dstA and chain b from srcB to dstB (the two must not share
// buffers), so that the recursions of both overlap. The same bits as
// IirCascade(a) and IirCascade(b). Real-time.
void IirCascadePair(const float* srcA, float* dstA, IirState* const* a, std::int32_t countA, const float* srcB,
                    float* dstB, IirState* const* b, std::int32_t countB, std::int32_t n);
// Replaces the coefficients of a filter in place from 2*(order+1) taps of the
// filter's own order (b0..bN, a0..aN, divided by a0); the delay line is kept, so
// a running filter changes its response without a click or an allocation.
// Returns false, changing nothing, for a null state or taps, a different order
// or a0 that is 0 or not finite. Real-time.
bool IirSetTaps(IirState* state, const float* taps, std::int32_t order);
// Clears the delay line. Real-time.
void IirReset(IirState* state);
// The filter's order (0 for nullptr).
std::int32_t IirOrder(const IirState* state);

// ---------------------------------------------------------------- FIR

// A single-rate or multirate FIR filter with its delay line.
//
// Multirate semantics (up factor L, up phase pu, down factor M, down phase pd):
// the input is up-sampled by L (each input sample lands at position pu of its
// group of L, zeros elsewhere), filtered by the taps at the up-sampled rate,
// and of that signal the samples at positions pd, pd + M, pd + 2M, ... are
// kept. One iteration consumes M input samples and yields L output samples;
// with pd = 0 the first sample of each group of M is kept. The delay line
// carries from one call to the next, so consecutive blocks join seamlessly.
// A single-rate filter is the case L = M = 1.
struct FirState;

// Bytes of caller memory a filter needs (for FirInit / FirMrInit); 0 for bad
// arguments. Pure function.
std::int32_t FirStateSize(std::int32_t tapsLen);
std::int32_t FirMrStateSize(std::int32_t tapsLen, std::int32_t upFactor, std::int32_t downFactor);
// Builds a filter inside caller memory mem (FirMrStateSize bytes, any
// alignment); allocates nothing. delayLine, when not null, holds the initial
// history: the last (tapsLen + L - 1) / L input samples, oldest first; null
// starts from zeros. Returns the state (inside mem) or nullptr for bad
// arguments (tapsLen < 1, factors < 1, phases outside [0, factor)).
FirState* FirMrInit(void* mem, const float* taps, std::int32_t tapsLen, std::int32_t upFactor,
                    std::int32_t upPhase, std::int32_t downFactor, std::int32_t downPhase,
                    const float* delayLine);
FirState* FirInit(void* mem, const float* taps, std::int32_t tapsLen, const float* delayLine);
// As FirInit / FirMrInit, in memory of its own. Not real-time.
FirState* FirCreate(const float* taps, std::int32_t tapsLen, const float* delayLine);
FirState* FirMrCreate(const float* taps, std::int32_t tapsLen, std::int32_t upFactor,
                      std::int32_t upPhase, std::int32_t downFactor, std::int32_t downPhase,
                      const float* delayLine);
// Releases a state from FirCreate/FirMrCreate; for a state built in caller
// memory it does nothing (the caller frees that memory). nullptr ignored.
void FirFree(FirState* state);
// Runs numIters iterations: reads numIters * M samples of src, writes
// numIters * L samples of dst. src == dst is allowed when L <= M; otherwise
// src and dst must not overlap. Real-time.
void Fir(const float* src, float* dst, std::int32_t numIters, FirState* state);
// Clears the delay line and the phase. Real-time.
void FirReset(FirState* state);

// ---------------------------------------------------------------- integer up/down-sampling

// dst receives srcLen * factor samples: src[i] at dst[i * factor + *phase],
// zeros elsewhere. *dstLen = srcLen * factor; *phase is unchanged.
// factor >= 1 and 0 <= *phase < factor, otherwise nothing is written and
// *dstLen = 0. src and dst must not overlap.
void SampleUp(const float* src, std::int32_t srcLen, float* dst, std::int32_t* dstLen,
              std::int32_t factor, std::int32_t* phase);
// dst receives src[*phase], src[*phase + factor], ... (the samples below
// srcLen); *dstLen is their number; *phase becomes the phase that continues
// the pattern in the next block (unchanged when srcLen is a multiple of
// factor). Bad factor or phase: nothing written, *dstLen = 0. dst may equal src.
void SampleDown(const float* src, std::int32_t srcLen, float* dst, std::int32_t* dstLen,
                std::int32_t factor, std::int32_t* phase);

}  // namespace nvdsp
