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
// pocketsphinx-testdata: "goforward.raw", "numbers.raw", "something.raw").
// Empty when the file is missing.
inline std::vector<float> Speech16k(const char* name = "goforward.raw") {
#ifdef _WIN32
  const std::string path = std::string("Z:/usr/share/pocketsphinx/test/data/") + name;
#else
  const std::string path = std::string("/usr/share/pocketsphinx/test/data/") + name;
#endif
  std::vector<float> x;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return x;
  std::int16_t buf[1024];
  std::size_t got;
  while ((got = std::fread(buf, sizeof(std::int16_t), 1024, f)) > 0)
    for (std::size_t i = 0; i < got; ++i) x.push_back(static_cast<float>(buf[i]) / 32768.0f);
  std::fclose(f);
  return x;
}

}  // namespace nvvoicetest
