// Measurements of reverberation for the reverb tests: planar buffers, a band
// filter, the decay time by Schroeder backward integration and energy (formats
// from the unit test signals).
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "../foundation/UnitTestSignals.h"
#include "platform/wincompat.h"

namespace nvrev {

// Planar buffers for one unit.
struct Bank {
  Bank(int channels, int frames) : data(channels, std::vector<float>(static_cast<std::size_t>(frames))), ptr(channels) {
    for (int c = 0; c < channels; ++c) ptr[c] = data[c].data();
  }
  float** p() { return ptr.data(); }
  std::vector<std::vector<float>> data;
  std::vector<float*> ptr;
};

// Band-pass (constant peak gain, one octave wide) around f0.
inline std::vector<double> BandPass(const std::vector<float>& x, double f0, double fs) {
  const double w = 2.0 * std::numbers::pi * f0 / fs;
  const double q = 1.41;
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double v = b0 * x[n] + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x[n];
    y2 = y1;
    y1 = v;
    y[n] = v;
  }
  return y;
}

// Decay time (s) of an impulse response at f0: the Schroeder curve's slope
// between -5 and -25 dB, extended to 60 dB. NaN when the curve is too short.
inline double DecayTimeAt(const std::vector<float>& ir, double f0, double fs) {
  const std::vector<double> y = BandPass(ir, f0, fs);
  std::vector<double> e(y.size() + 1, 0.0);
  for (std::size_t n = y.size(); n-- > 0;) e[n] = e[n + 1] + y[n] * y[n];
  if (e[0] <= 0.0) return NAN;
  double t5 = -1, t25 = -1;
  for (std::size_t n = 0; n < y.size(); ++n) {
    const double db = 10.0 * std::log10(e[n] / e[0] + 1e-300);
    if (t5 < 0 && db <= -5.0) t5 = static_cast<double>(n) / fs;
    if (t25 < 0 && db <= -25.0) {
      t25 = static_cast<double>(n) / fs;
      break;
    }
  }
  if (t5 < 0 || t25 < 0) return NAN;
  return 3.0 * (t25 - t5);
}

inline double Energy(const float* x, std::size_t n) {
  double e = 0;
  for (std::size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

}  // namespace nvrev
