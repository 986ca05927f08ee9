// Shared helpers of the primitive tests: seeded noise, tones, level meters.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace nvdsp_test {

// Values fall in [-amp, amp) and repeat for the same seed with one standard library; the
// distribution's algorithm is not standardised.
inline std::vector<float> Noise(std::size_t n, std::uint32_t seed, float amp = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amp, amp);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// A cyclesPerSample of 0.25 gives roughly 0, amp, 0, -amp, repeating.
inline std::vector<float> Tone(std::size_t n, double cyclesPerSample, double amp = 1.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amp * std::sin(6.283185307179586 * cyclesPerSample * static_cast<double>(i)));
  return v;
}

inline double Rms(const float* x, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

// Expects an amplitude ratio: 10 gives 20 dB, and 0 gives minus infinity.
inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace nvdsp_test
