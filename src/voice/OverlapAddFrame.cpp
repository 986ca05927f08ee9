/*
 * Carries a signal through overlapping spectral frames: analysis first, then resynthesis, with the
 * caller keeping hist and ola between hops.
 */
#include "voice/OverlapAddFrame.h"

#include <algorithm>

#include "foundation/ComplexFFTMan.h"
#include "foundation/VectorHelpers.h"

void OlaAnalyse(const OlaFrameShape& s, const float* win, float* re, float* im, float* hist, const float* in,
                float* work) {
  VecCopy(re, hist, s.overlap);
  VecCopy(re + s.overlap, in, s.hop);
  // Saved before windowing, or the next frame would window these samples twice.
  VecCopy(hist, re + s.hop, s.overlap);
  VecMul(re, win, re, s.frmLen);
  std::fill(re + s.frmLen, re + s.fftLen, 0.0f);
  FftForward(re, im, s.fftLen, work);
}

void OlaSynthesise(const OlaFrameShape& s, const float* win, const float* gain, float* re, float* im, float* ola,
                   float* out, float* work) {
  const INT32 F = s.fftLen, bins = F / 2 + 1, ov = s.overlap, hop = s.hop;
  if (gain) {
    VecMul(re, gain, re, bins);
    VecMul(im, gain, im, bins);
  }
  // Conjugate mirroring keeps the inverse real: with F = 512, bin 257 takes bin 255.
  for (INT32 k = bins; k < F; ++k) {
    re[k] = re[F - k];
    im[k] = -im[F - k];
  }
  FftInverse(re, im, F, work);
  VecMul(re, win, re, s.frmLen);
  VecAdd(re, ola, out, ov);
  // No earlier frame reaches these samples; hop equal to overlap copies none.
  VecCopy(out + ov, re + ov, hop - ov);
  VecCopy(ola, re + hop, ov);
}
