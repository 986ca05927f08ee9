// Helpers for the module tests: formats, planar buffers, tones and level
// measurement by correlation with a reference sine.
#pragma once

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "modules/NVDSP.h"
#include "platform/wincompat.h"

namespace nvtest {

inline WAVEFORMATEX FloatFormat(WORD channels, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 32;
  f.nBlockAlign = static_cast<WORD>(channels * 4);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

inline HRESULT InitModule(INVDSP* m, WORD channels, DWORD rate, UINT32 maxFrames) {
  WAVEFORMATEX f = FloatFormat(channels, rate);
  return m->Init(&f, &f, maxFrames, 0);
}

// One module made by its factory (null when it made none), released with the
// holder; Init and Set for the usual float format and 4-byte values.
struct FactoryModule {
  INVDSP* p = nullptr;
  explicit FactoryModule(HRESULT (*factory)(INVDSP**)) { factory(&p); }
  ~FactoryModule() {
    if (p) p->Release();
  }
  FactoryModule(const FactoryModule&) = delete;
  FactoryModule& operator=(const FactoryModule&) = delete;
  HRESULT Init(WORD ch, DWORD rate, UINT32 maxFrames) { return InitModule(p, ch, rate, maxFrames); }
  HRESULT Set(BYTE id, INT32 v) { return p->SetParameter(id, 4, &v); }
};

// Planar channels with a pointer array, as the chains hand them to modules.
struct Planar {
  Planar(UINT32 channels, UINT32 frames) : data(channels, std::vector<float>(frames, 0.0f)), ptr(channels) {
    for (UINT32 c = 0; c < channels; ++c) ptr[c] = data[c].data();
  }
  float** p() { return ptr.data(); }
  std::vector<float>& operator[](UINT32 c) { return data[c]; }
  std::vector<std::vector<float>> data;
  std::vector<float*> ptr;
};

constexpr double kPi = std::numbers::pi;

// Amplitude of the component at f in x[from..to) (least-squares fit of sin and cos).
inline double AmplitudeAt(const std::vector<float>& x, double f, double fs, size_t from, size_t to) {
  double s = 0, c = 0;
  for (size_t n = from; n < to; ++n) {
    const double ph = 2.0 * kPi * f * static_cast<double>(n) / fs;
    s += x[n] * std::sin(ph);
    c += x[n] * std::cos(ph);
  }
  const double len = static_cast<double>(to - from);
  return 2.0 * std::sqrt(s * s + c * c) / len;
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

// A sine of amplitude a at f, n samples from sample index start.
inline void FillSine(float* dst, UINT32 n, double f, double fs, double a, size_t start) {
  for (UINT32 i = 0; i < n; ++i) dst[i] = static_cast<float>(a * std::sin(2.0 * kPi * f * static_cast<double>(start + i) / fs));
}

// Runs a tone at f through every channel of a module in blocks and returns the
// whole output of channel `probe` (time stamps 0: no resume).
inline std::vector<float> RunTone(INVDSP* m, UINT32 channels, double fs, double f, double a, UINT32 block, UINT32 blocks,
                                  UINT32 probe = 0) {
  std::vector<float> out;
  out.reserve(static_cast<size_t>(block) * blocks);
  Planar buf(channels, block);
  for (UINT32 b = 0; b < blocks; ++b) {
    for (UINT32 c = 0; c < channels; ++c) FillSine(buf[c].data(), block, f, fs, a, static_cast<size_t>(b) * block);
    m->Process(buf.p(), buf.p(), block, 0, nullptr);
    out.insert(out.end(), buf[probe].begin(), buf[probe].end());
  }
  return out;
}

// Gain in dB of a module at f, measured on the second half of a one-second run.
inline double GainDbAt(INVDSP* m, UINT32 channels, double fs, double f, UINT32 probe = 0) {
  const UINT32 block = 480;
  const UINT32 blocks = static_cast<UINT32>(fs / block) + 1;
  const double a = 0.25;
  std::vector<float> y = RunTone(m, channels, fs, f, a, block, blocks, probe);
  return Db(AmplitudeAt(y, f, fs, y.size() / 2, y.size()) / a);
}

// Frequency of a tone by counting rising zero crossings over x[from..to).
inline double ZeroCrossingFrequency(const std::vector<float>& x, double fs, size_t from, size_t to) {
  size_t first = 0, last = 0, count = 0;
  for (size_t n = from + 1; n < to; ++n) {
    if (x[n - 1] < 0.0f && x[n] >= 0.0f) {
      if (count == 0) first = n;
      last = n;
      ++count;
    }
  }
  if (count < 2) return 0.0;
  return static_cast<double>(count - 1) * fs / static_cast<double>(last - first);
}

// Releases a module held by a test.
struct ModulePtr {
  INVDSP* p = nullptr;
  ~ModulePtr() {
    if (p) p->Release();
  }
  INVDSP* operator->() const { return p; }
  INVDSP** operator&() { return &p; }
  INVDSP* get() const { return p; }
};

}  // namespace nvtest
