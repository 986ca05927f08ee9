// Test signals and measurements for the resampler tests: tones, the level of one frequency
// in a signal (Hann-windowed, so other tones far away do not leak into it), and SINAD.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace rstest {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> Tone(double freq, double rate, std::size_t n, double amp = 0.5,
                               double phase = 0.0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::sin(2 * kPi * freq * i / rate + phase));
  return x;
}

// Amplitude and phase of the component at freq over x[from, from + len).
struct Component {
  double amp;
  double phase;  // radians, of a sine starting at sample `from`
};

inline Component Measure(const std::vector<float>& x, std::size_t from, std::size_t len,
                         double freq, double rate) {
  double re = 0, im = 0, wsum = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / len);
    const double a = 2 * kPi * freq * i / rate;
    re += w * x[from + i] * std::cos(a);
    im += w * x[from + i] * std::sin(a);
    wsum += w;
  }
  // x = A sin(a + phi) = A (sin a cos phi + cos a sin phi)
  const double s = 2 * im / wsum, c = 2 * re / wsum;
  return {std::hypot(s, c), std::atan2(c, s)};
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio > 1e-30 ? ratio : 1e-30); }

// SINAD in dB of a tone at freq: the power of its least-squares fit (sine, cosine) over the
// power of everything else, over x[from, from + len).
inline double Sinad(const std::vector<float>& x, std::size_t from, std::size_t len, double freq,
                    double rate) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const double a = 2 * kPi * freq * (from + i) / rate;
    const double s = std::sin(a), c = std::cos(a), v = x[from + i];
    ss += s * s; cc += c * c; sc += s * c; xs += v * s; xc += v * c;
  }
  const double det = ss * cc - sc * sc;
  const double A = (xs * cc - xc * sc) / det, B = (xc * ss - xs * sc) / det;
  double sig = 0, err = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const double a = 2 * kPi * freq * (from + i) / rate;
    const double fit = A * std::sin(a) + B * std::cos(a);
    sig += fit * fit;
    const double e = x[from + i] - fit;
    err += e * e;
  }
  return 10.0 * std::log10(sig / (err > 1e-300 ? err : 1e-300));
}

inline double Rms(const std::vector<float>& x, std::size_t from, std::size_t len) {
  double s = 0;
  for (std::size_t i = 0; i < len; ++i) s += static_cast<double>(x[from + i]) * x[from + i];
  return std::sqrt(s / len);
}

}  // namespace rstest
