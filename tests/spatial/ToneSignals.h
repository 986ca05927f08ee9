// Test signals and measurements of the playback-enhancement app tests: sines,
// the amplitude of one component, a filter's magnitude response, and an app fed
// in calls of a fixed size.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace spatialtest {

inline std::vector<float> Sine(std::size_t n, double f, double fs, double a) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(a * std::sin(2 * std::numbers::pi * f * i / fs));
  return x;
}

// Amplitude of the component at f over x[from, to) (fit of sin and cos).
inline double AmplitudeAt(const std::vector<float>& x, double f, double fs, std::size_t from, std::size_t to) {
  double s = 0, c = 0;
  for (std::size_t n = from; n < to; ++n) {
    s += x[n] * std::sin(2 * std::numbers::pi * f * n / fs);
    c += x[n] * std::cos(2 * std::numbers::pi * f * n / fs);
  }
  return 2 * std::sqrt(s * s + c * c) / static_cast<double>(to - from);
}

// |H(e^jw)| at f of the filter with taps b0..bN, a0..aN.
inline double Magnitude(const float* taps, int order, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  std::complex<double> num = 0, den = 0, zk = 1;
  for (int k = 0; k <= order; ++k, zk *= z1) {
    num += static_cast<double>(taps[k]) * zk;
    den += static_cast<double>(taps[order + 1 + k]) * zk;
  }
  return std::abs(num / den);
}

// Runs the channels through a CAudioApp in place, in calls of `block` frames;
// returns all outputs.
template <class TApp>
std::vector<std::vector<float>> Feed(TApp& app, std::vector<std::vector<float>> x, std::int32_t block) {
  const auto ch = static_cast<std::int32_t>(x.size());
  std::vector<float*> p(ch);
  for (std::size_t at = 0; at < x[0].size(); at += block) {
    for (std::int32_t c = 0; c < ch; ++c) p[c] = x[c].data() + at;
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(block, x[0].size() - at));
    app.Process(p.data(), ch, const_cast<const float**>(p.data()), ch, n);
  }
  return x;
}

}  // namespace spatialtest
