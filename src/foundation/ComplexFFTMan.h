// The process-wide cache of complex FFTs for the power-of-two sizes 8 .. 32768
// (g_ComplexFFTMan) and the frame transforms built on it.
//
// Each size has one CIPPComplexFFT that never moves or changes once made, so
// transforms may run on several threads at once (a render and a capture
// stream each on its own engine thread). Algorithm objects call FftPrepare
// with their sizes when they are set up, which builds the transforms off the
// real-time thread; a size used without preparation is built on first use (a
// fallback that allocates, still giving the right result). The size table also
// keeps a most-recently-used order (a size found at position 5 or later moves
// to the front); that order is bookkeeping only and is skipped when two
// threads look up at the same moment.
//
// Transforms are unscaled; FftInverse applies 1/n and PowerSpectrumFft 1/n^2.
#pragma once

#include "foundation/ComplexFFT.h"
#include "foundation/ProUnitBase.h"

class CIPPComplexFFTMan : public CProUnitBase {
 public:
  static constexpr INT32 kSizes = 13;

  CIPPComplexFFTMan() = default;
  ~CIPPComplexFFTMan() override;
  CIPPComplexFFTMan(const CIPPComplexFFTMan&) = delete;
  CIPPComplexFFTMan& operator=(const CIPPComplexFFTMan&) = delete;

  INT32 Update() override { return 0; }
  // Forward(re, im, re, im, n): `in` is the real array, `out` the imaginary
  // array, both transformed in place. Real-time.
  INT32 Process(const float* in, float* out, INT32 n) override;
  INT32 ProcessInPlace(float* io, INT32 n) override { return 0; }
  INT32 ProcessMulti(float** in, float** out, INT32 n) override { return 0; }
  INT32 ProcessMultiInPlace(float** io, INT32 n) override { return 0; }
  // The transform of size n (outputs may be the inputs); returns n, or 0 with
  // nothing written when n is not one of the 13 sizes. Real-time once the size
  // is prepared.
  virtual INT32 Forward(const float* reIn, const float* imIn, float* reOut, float* imOut, INT32 n);
  // The same with caller scratch of 2n floats (nullptr: the object's scratch).
  INT32 Forward(const float* reIn, const float* imIn, float* reOut, float* imOut, INT32 n, float* work);

  // Builds the transform of size n now. 0, or -1 when n is not one of the 13
  // sizes or memory runs out. Not real-time; any thread.
  INT32 Prepare(INT32 n);
  // Deletes every cached transform. Only while no transform runs (nothing
  // in this system calls it; the destructor does the same at unload).
  void ReleaseAll();
  // The 13 sizes in their current most-recently-used order.
  void GetSizeOrder(UINT32* out) const;
  // The cached transform of size n, or null when it has not been made.
  CIPPComplexFFT* Find(INT32 n) const;
};

extern CIPPComplexFFTMan g_ComplexFFTMan;

// Set-up: prepares the cache for transforms of n points (see Prepare).
INT32 FftPrepare(INT32 n);

// Transforms n real samples in re: re + j im = conj(X[k]) for every bin k,
// with X the unscaled forward DFT (so the spectrum carries e^(+j2pi kt/n)).
// im is input-free (set to 0 first). work: optional caller scratch of 2n
// floats. Real-time once n is prepared.
void FftForward(float* re, float* im, INT32 n, float* work = nullptr);
// Inverse of FftForward: re receives the real frame (scaled by 1/n); im holds
// the negated, index-reversed imaginary part of the inverse (scratch).
void FftInverse(float* re, float* im, INT32 n, float* work = nullptr);
// x holds 2n floats: n real samples, then scratch. x[k] becomes
// (re[k]^2 + im[k]^2) / n^2 for k < n; the scratch half keeps the imaginary parts.
void PowerSpectrumFft(float* x, INT32 n);
// Welch average of the power spectra of 2 nSeg - 1 half-overlapping windowed
// segments of n samples (x holds nSeg n samples) into out[0 .. n/2].
void AveragePowerSpectrum(float* out, const float* x, const float* win, float* tmpRe, float* tmpIm,
                          INT32 n, INT32 nSeg);
// Average magnitude spectrum of the same segments, scaled by sqrt(n), into
// out[0 .. n/2] (out[0 .. n-1] is zeroed first; tmp holds 2n floats).
void AverageMagnitudeSpectrum(float* out, const float* x, const float* win, float* tmp, INT32 n,
                              INT32 nSeg);

// Overlap framing of the short-time spectra: frame = the ov samples of hist,
// then the n - ov new samples of in; hist becomes the frame's last ov samples;
// the frame is windowed and transformed (FftForward) into re/im (n each).
// in must not overlap re. Real-time once n is prepared.
void AnalyzeOverlapFrame(float* re, float* im, float* hist, const float* in, const float* win, INT32 n, INT32 ov,
                         float* work = nullptr);
// Overlap-add synthesis of a spectrum of n / 2 + 1 bins in re/im (n each,
// extended in place by conjugate symmetry, then used as scratch): inverse
// transform, window, out[0 .. ov) = frame + hist, out[ov .. hop) = frame, hist
// = frame[hop .. hop + ov). hop >= ov. Real-time once n is prepared.
void SynthesizeOverlapFrame(float* out, float* re, float* im, float* hist, const float* win, INT32 n, INT32 ov,
                            INT32 hop, float* work = nullptr);
// The same two for a frame of frm samples (frm <= n) zero-padded to the
// n-point transform; win has frm values. Analysis takes frm - ov new samples.
void AnalyzePaddedFrame(float* re, float* im, float* hist, const float* in, const float* win, INT32 frm, INT32 ov,
                        INT32 n, float* work = nullptr);
void SynthesizePaddedFrame(float* out, float* re, float* im, float* hist, const float* win, INT32 frm, INT32 ov,
                           INT32 hop, INT32 n, float* work = nullptr);
