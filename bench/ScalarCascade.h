// The reference the benchmarks set every stage beside: ten peaking sections of
// the playback equaliser's design, alternately +4 and -3 dB at Q 1.4, run in a
// plain scalar loop, band by band, sample by sample.
#pragma once

#include "modules/EQ15BandLib.h"
#include "platform/dsp/BiquadBank.h"

// Designs the ten sections at the given centre frequencies for the rate.
inline void DesignScalarCascade(const UINT32 (&freq)[10], UINT32 rate, nvdsp::BiquadCoefs (&k)[10]) {
  for (int i = 0; i < 10; ++i) {
    CEQ15BandLib_Playback::Band b{true, 0, freq[i], (i % 2) ? 4 : -3, 1.4f};
    k[i] = CEQ15BandLib_Playback::DesignBand(b, rate);
  }
}

// Runs one channel's frames through the ten sections in place; z holds the
// channel's 10 x 2 section states.
inline void RunScalarCascade(const nvdsp::BiquadCoefs (&k)[10], float* x, UINT32 frames, float* z) {
  for (int b = 0; b < 10; ++b) {
    float z1 = z[2 * b], z2 = z[2 * b + 1];
    const nvdsp::BiquadCoefs q = k[b];
    for (UINT32 n = 0; n < frames; ++n) {
      const float v = x[n];
      const float y = q.b0 * v + z1;
      z1 = q.b1 * v - q.a1 * y + z2;
      z2 = q.b2 * v - q.a2 * y;
      x[n] = y;
    }
    z[2 * b] = z1;
    z[2 * b + 1] = z2;
  }
}
