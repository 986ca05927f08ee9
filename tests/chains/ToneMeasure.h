// Tone measurements for the capture tests: level gain and dominant pitch of a
// tone run block by block through any mono-in processing function.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

namespace captest {

// Processes one block: frames mono input samples into frames x outChannels output samples.
using BlockFn = std::function<void(const float* in, float* out, unsigned frames)>;

// Runs seconds of a tone (amplitude amp, hz) in blocks and returns the last
// tailSeconds of each output channel.
inline std::vector<std::vector<float>> RunTone(const BlockFn& fn, unsigned outChannels, double hz, double amp,
                                               double seconds, double tailSeconds, unsigned rate = 48000,
                                               unsigned block = 480, std::vector<float>* inTail = nullptr) {
  const unsigned total = static_cast<unsigned>(seconds * rate), tail = static_cast<unsigned>(tailSeconds * rate);
  std::vector<float> in(block), out(block * outChannels);
  std::vector<std::vector<float>> last(outChannels);
  for (unsigned start = 0; start < total; start += block) {
    for (unsigned i = 0; i < block; ++i) in[i] = static_cast<float>(amp * std::sin(2 * M_PI * hz * (start + i) / rate));
    fn(in.data(), out.data(), block);
    if (start + block <= total - tail) continue;
    for (unsigned i = 0; i < block; ++i) {
      if (inTail) inTail->push_back(in[i]);
      for (unsigned c = 0; c < outChannels; ++c) last[c].push_back(out[i * outChannels + c]);
    }
  }
  return last;
}

inline double Energy(const std::vector<float>& x) {
  double e = 0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

// Gain in dB of a 0.1-amplitude tone at hz on each output channel (last 0.2 s of 0.6 s).
inline std::vector<double> ToneGainDb(const BlockFn& fn, unsigned outChannels, double hz) {
  std::vector<float> in;
  auto out = RunTone(fn, outChannels, hz, 0.1, 0.6, 0.2, 48000, 480, &in);
  std::vector<double> g;
  for (const auto& ch : out) g.push_back(10 * std::log10(Energy(ch) / Energy(in)));
  return g;
}

// Strongest component between lo and hi Hz (5 Hz grid) of a 1 kHz tone after
// 0.8 s, on output channel 0.
inline double PitchHz(const BlockFn& fn, unsigned outChannels, double lo, double hi, unsigned rate = 48000) {
  auto last = RunTone(fn, outChannels, 1000.0, 0.3, 0.8, 0.25, rate)[0];
  double best = 0, bestHz = 0;
  for (double f = lo; f <= hi; f += 5) {
    double re = 0, im = 0;
    for (size_t n = 0; n < last.size(); ++n) {
      re += last[n] * std::cos(2 * M_PI * f * n / rate);
      im += last[n] * std::sin(2 * M_PI * f * n / rate);
    }
    if (re * re + im * im > best) {
      best = re * re + im * im;
      bestHz = f;
    }
  }
  return bestHz;
}

}  // namespace captest
