// Measurements for the binaural renderer tests: ear responses, onsets and band levels.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace nvtest {

// Index of the first sample whose magnitude reaches `fraction` of the peak.
inline int Onset(const std::vector<float>& h, double fraction = 0.1) {
  double peak = 0.0;
  for (float v : h) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  for (size_t i = 0; i < h.size(); ++i)
    if (std::fabs(h[i]) >= fraction * peak) return static_cast<int>(i);
  return -1;
}

// Mean power response of h in dB over f0..f1 Hz (direct DFT every 25 Hz).
inline double BandPowerDb(const std::vector<float>& h, double fs, double f0, double f1) {
  double sum = 0.0;
  int count = 0;
  for (double f = f0; f <= f1; f += 25.0, ++count) {
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < h.size(); ++n) {
      const double w = 2.0 * std::numbers::pi * f * static_cast<double>(n) / fs;
      re += h[n] * std::cos(w);
      im -= h[n] * std::sin(w);
    }
    sum += re * re + im * im;
  }
  return 10.0 * std::log10(sum / count + 1e-30);
}

inline double RmsDb(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(s / static_cast<double>(to - from) + 1e-30);
}

}  // namespace nvtest
