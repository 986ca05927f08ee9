// The spectral framing of the voice filters: a windowed analysis frame of
// (overlap history + one hop of new samples), zero-padded to the FFT length,
// and the resynthesis of its spectrum, optionally weighted per bin, by
// overlap-add. With the square-root taper window of the overlap (used for
// analysis and synthesis) unit gains give back the input delayed by the
// overlap. hop >= overlap; frmLen = hop + overlap <= fftLen. Stateless apart
// from the caller's history and overlap buffers; real-time once the FFT
// size is prepared.
#pragma once

#include "platform/wincompat.h"

struct OlaFrameShape {
  INT32 fftLen;
  INT32 frmLen;
  INT32 hop;
  INT32 overlap;
};

// re[0 .. fftLen) = window x (hist, in) then zeros, transformed with
// FftForward (im is written); hist becomes the frame's last overlap samples.
// work: 2 fftLen floats.
void OlaAnalyse(const OlaFrameShape& s, const float* win, float* re, float* im, float* hist, const float* in,
                float* work);
// Bins 0 .. fftLen/2 of (re, im) times gain (none: unchanged), mirrored to the
// upper half, inverse-transformed and windowed; out receives one hop (the
// first overlap samples added to ola), ola the frame's following overlap.
void OlaSynthesise(const OlaFrameShape& s, const float* win, const float* gain, float* re, float* im, float* ola,
                   float* out, float* work);
