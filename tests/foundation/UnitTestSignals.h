// Small signal helpers for the unit tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/wincompat.h"

// Builds a plain 32-bit float format, generates sine tones starting at phase zero, and measures a
// tone's amplitude, so a test can compare the level it put in with the level that came out.
inline WAVEFORMATEXTENSIBLE FloatFormat(int channels, int rate) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.Format.nChannels = static_cast<WORD>(channels);
  f.Format.nSamplesPerSec = static_cast<DWORD>(rate);
  f.Format.wBitsPerSample = 32;
  f.Format.nBlockAlign = static_cast<WORD>(4 * channels);
  f.Format.nAvgBytesPerSec = static_cast<DWORD>(4 * channels * rate);
  return f;
}

inline std::vector<float> Tone(double freq, double rate, int n, double amp = 0.5) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * i / rate));
  return x;
}

// Amplitude of the component at freq (least squares over the whole signal).
inline double AmplitudeAt(const float* x, int n, double freq, double rate) {
  double s = 0.0, c = 0.0;
  for (int i = 0; i < n; ++i) {
    const double ph = 2.0 * M_PI * freq * i / rate;
    s += x[i] * std::sin(ph);
    c += x[i] * std::cos(ph);
  }
  // A sine of amplitude A sums to A * n / 2, hence the factor 2 / n; using both sums makes the
  // phase irrelevant. Exact over whole cycles; n must be positive.
  return 2.0 * std::sqrt(s * s + c * c) / n;
}
