// Section designs of the equaliser modules.
//
// Every design returns one normalised second-order section (a0 = 1) for
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]. A peaking band
// is designed as the boost-or-cut part H and returned folded with its dry path,
// x + H(x), so a band is always one section of a cascade. w = 2π·f/fs and
// G = 10^(gain/20) throughout; computed in double precision.
#pragma once

#include "platform/dsp/BiquadBank.h"

namespace nveq {

using nvdsp::BiquadCoefs;

// The largest half-bandwidth angle w/(2Q) a peaking band is designed with: at
// π/2 its pole radius reaches 1, so wide bands near the top of the range are
// narrowed just enough to stay stable.
inline constexpr double kMaxHalfBandwidth = 0.95 * 1.5707963267948966;

// The pass-through section.
inline BiquadCoefs PassThrough() { return BiquadCoefs{}; }

// Peaking band: t = tan(w/(2Q)) (angle limited as above); boost a = (1-t)/(1+t),
// cut a = (G-t)/(G+t); H = c(1 - z^-2)/(1 - cos(w)(1+a) z^-1 + a z^-2) with
// c = (G-1)(1-a)/2; returns x + H(x).
BiquadCoefs Peaking(double f, double fs, double gainDb, double q);
// First-order low-pass (kind 1) and high-pass (kind 2) with pass-band gain G.
BiquadCoefs FirstOrderLowPass(double f, double fs, double gainDb);
BiquadCoefs FirstOrderHighPass(double f, double fs, double gainDb);
// Notch of fixed depth -20 dB at f (kind 3).
BiquadCoefs Notch(double f, double fs);
// Second-order low shelf (kind 4) and high shelf (kind 5), 1.4 in place of √2.
BiquadCoefs LowShelf(double f, double fs, double gainDb);
BiquadCoefs HighShelf(double f, double fs, double gainDb);
// First-order shelf parts of the playback equaliser's extra shelves: the
// section's output is the boost or cut part (G - 1) only.
BiquadCoefs FirstOrderLowShelfPart(double f, double fs, double gainDb);
BiquadCoefs FirstOrderHighShelfPart(double f, double fs, double gainDb);
// Second-order low-pass and high-pass of quality 1/1.414 (microphone equaliser).
BiquadCoefs ButterworthLowPass(double f, double fs);
BiquadCoefs ButterworthHighPass(double f, double fs);

}  // namespace nveq
