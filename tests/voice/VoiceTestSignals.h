// Test signals of the voice tests: seeded noise, tones, read speech.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace nvvoicetest {

// Gaussian white noise of the given RMS, fixed seed.
inline std::vector<float> WhiteNoise(std::size_t n, float rms, unsigned seed = 1234) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, rms);
  std::vector<float> x(n);
  for (float& v : x) v = d(rng);
  return x;
}

inline std::vector<float> Tone(std::size_t n, float hz, float fs, float amp) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = amp * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * hz * static_cast<double>(i) / fs));
  return x;
}

inline double Energy(const float* x, std::size_t n) {
  double e = 0.0;
  for (std::size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// English read speech, 16 kHz, scaled to full scale = 1.0 (Debian's
// pocketsphinx-testdata). Empty when the file is missing.
inline std::vector<float> Speech16k() {
#ifdef _WIN32
  const char* path = "Z:/usr/share/pocketsphinx/test/data/goforward.raw";
#else
  const char* path = "/usr/share/pocketsphinx/test/data/goforward.raw";
#endif
  std::vector<float> x;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return x;
  std::int16_t buf[1024];
  std::size_t got;
  while ((got = std::fread(buf, sizeof(std::int16_t), 1024, f)) > 0)
    for (std::size_t i = 0; i < got; ++i) x.push_back(static_cast<float>(buf[i]) / 32768.0f);
  std::fclose(f);
  return x;
}

// A 16 kHz signal at another rate by linear interpolation (its images above
// 8 kHz are weak enough for level measurements).
inline std::vector<float> From16k(const std::vector<float>& x, double rate) {
  std::vector<float> y;
  if (x.size() < 2) return y;
  const double step = 16000.0 / rate;
  for (double t = 0.0; t < static_cast<double>(x.size() - 1); t += step) {
    const auto i = static_cast<std::size_t>(t);
    const double f = t - static_cast<double>(i);
    y.push_back(static_cast<float>((1.0 - f) * x[i] + f * x[i + 1]));
  }
  return y;
}

// The read speech at another rate; empty when the file is missing.
inline std::vector<float> SpeechAt(double rate) { return From16k(Speech16k(), rate); }

}  // namespace nvvoicetest
