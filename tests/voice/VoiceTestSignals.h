// Test signals of the voice tests: seeded noise, tones, read speech.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Removes the recordings' rumble below about 100 Hz (two one-pole high-passes
// at fs), which the voice framework's DC pre-filter would otherwise take out
// of the comparison.
inline std::vector<float> HighPass100(std::vector<float> x, float fs = 16000.0f) {
  const float a = std::exp(-2.0f * 3.14159265f * 100.0f / fs);
  for (int pass = 0; pass < 2; ++pass) {
    float xPrev = 0.0f, yPrev = 0.0f;
    for (float& v : x) {
      const float y = a * (yPrev + v - xPrev);
      xPrev = v;
      yPrev = y;
      v = y;
    }
  }
  return x;
}

// A headset scene at 16 kHz: `lead` samples of room noise alone, the talker,
// `tail` samples of room noise alone. The mouth signal is loud on microphone 1
// and 20 dB down, 3 samples later, on microphone 2; the room noise (another
// talker, 0.3 of full scale, one sample later on microphone 1 than on 2)
// reaches both microphones alike. Empty microphones when a recording is missing.
struct HeadsetScene {
  std::vector<float> mic1, mic2, mouth, noise;
};

inline HeadsetScene MakeHeadsetScene(std::size_t lead, std::size_t tail) {
  HeadsetScene s;
  const std::vector<float> speech = HighPass100(Speech16k());
  const std::vector<float> babble = HighPass100(Speech16k("numbers.raw"));
  if (speech.empty() || babble.empty()) return s;
  const std::size_t total = lead + speech.size() + tail;
  s.mouth.assign(total, 0.0f);
  std::copy(speech.begin(), speech.end(), s.mouth.begin() + static_cast<long>(lead));
  std::vector<float> room(total + 1);
  for (std::size_t t = 0; t < room.size(); ++t) room[t] = 0.3f * babble[(t + 20000) % babble.size()];
  s.mic1.resize(total);
  s.mic2.resize(total);
  s.noise.resize(total);
  for (std::size_t t = 0; t < total; ++t) {
    s.noise[t] = room[t];  // as microphone 1 hears it
    s.mic1[t] = s.mouth[t] + room[t];
    s.mic2[t] = (t >= 3 ? 0.1f * s.mouth[t - 3] : 0.0f) + room[t + 1];
  }
  return s;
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

// A longer read passage (16 kHz, 16-bit WAV) from the same package, raised to
// 48 kHz by linear interpolation and repeated to n samples; empty when the file
// is missing (native tests only: the path is the Debian one).
inline std::vector<float> Speech48k(std::size_t n) {
  std::FILE* f = std::fopen("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav", "rb");
  if (!f) return {};
  std::vector<unsigned char> bytes;
  unsigned char buf[4096];
  for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + k);
  std::fclose(f);
  std::size_t at = 12;
  std::vector<float> s16;
  while (at + 8 <= bytes.size()) {
    std::uint32_t len;
    std::memcpy(&len, &bytes[at + 4], 4);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      for (std::size_t i = at + 8; i + 1 < std::min(bytes.size(), at + 8 + len); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &bytes[i], 2);
        s16.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    at += 8 + len + (len & 1);
  }
  if (s16.size() < 2) return {};
  std::vector<float> y(n);
  const std::size_t period = 3 * (s16.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = i % period;
    const float t = static_cast<float>(j % 3) / 3.0f;
    y[i] = (1 - t) * s16[j / 3] + t * s16[j / 3 + 1];
  }
  return y;
}

}  // namespace nvvoicetest
