/*
 * Measures a stage by playing it a sine sweep in blocks and dividing the spectrum of what comes
 * back by that of the sweep. MeasureResponse builds the whole excitation, collects the whole
 * interleaved output, then evaluates single frequencies with Dft, so memory grows with the run
 * length. Input and output are transformed over the same window, which keeps their phases
 * comparable. WriteResponseCsv turns the resulting points into a table.
 */
#include "ResponseMeter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kLowHz = 20.0;
constexpr int kPointsPerOctave = 24;

// Fourier transform of x (every stride-th sample from offset) at angular step w, by a rotating phasor.
std::complex<double> Dft(const std::vector<float>& x, size_t offset, size_t stride, size_t count, double w) {
  const std::complex<double> step(std::cos(w), -std::sin(w));
  std::complex<double> phasor(1.0, 0.0), sum(0.0, 0.0);
  for (size_t n = 0; n < count; ++n) {
    sum += static_cast<double>(x[offset + n * stride]) * phasor;
    phasor *= step;
    if ((n & 1023) == 1023) phasor /= std::abs(phasor);  // keeps the phasor on the unit circle
  }
  return sum;
}
}  // namespace

bool MeasureResponse(const ResponseRequest& rq, size_t blockFrames, const StageFn& stage,
                     std::vector<ResponsePoint>* points) {
  const double fs = rq.rate;
  const double f0 = 10.0, f1 = 0.98 * fs / 2;
  const size_t pre = static_cast<size_t>(rq.preRollSeconds * fs);
  const size_t sweep = std::max<size_t>(1, static_cast<size_t>(rq.seconds * fs));
  const size_t tail = static_cast<size_t>(rq.tailSeconds * fs);
  const size_t total = pre + sweep + tail;

  // The excitation (mono): exponential sweep with 10 ms raised-cosine edges.
  std::vector<float> x(total, 0.0f);
  const double k = std::log(f1 / f0);
  // Without the edges the sweep would start and stop with a step; a sweep shorter than 40 ms gets
  // a quarter of its length at each end instead.
  const double fade = std::min(0.01 * fs, sweep / 4.0);
  for (size_t n = 0; n < sweep; ++n) {
    const double t = n / fs, T = sweep / fs;
    double g = rq.level;
    if (n < fade) g *= 0.5 - 0.5 * std::cos(kPi * n / fade);
    if (sweep - n < fade) g *= 0.5 - 0.5 * std::cos(kPi * (sweep - n) / fade);
    // The phase is the integral of f0 * exp(t / T * k), so the frequency runs from f0 to f1: at 48
    // kHz from 10 to 23520 Hz, passing about 485 Hz halfway.
    x[pre + n] = static_cast<float>(g * std::sin(2 * kPi * f0 * T / k * (std::exp(t / T * k) - 1.0)));
  }

  // Through the stage.
  std::vector<float> in, block, y;
  y.reserve(total * rq.outChannels);
  for (size_t pos = 0; pos < total; pos += blockFrames) {
    const size_t n = std::min(blockFrames, total - pos);
    in.assign(n * rq.inChannels, 0.0f);
    for (size_t i = 0; i < n; ++i)
      for (uint32_t c = 0; c < rq.inChannels; ++c)
        if (rq.drive < 0 || static_cast<uint32_t>(rq.drive) == c) in[i * rq.inChannels + c] = x[pos + i];
    // A block of the wrong size would shift all later output against the sweep. On failure *points
    // is still untouched.
    if (!stage(in.data(), n, &block) || block.size() != n * rq.outChannels) return false;
    y.insert(y.end(), block.begin(), block.end());
  }

  // Ratio of the transforms over the sweep and its tail.
  points->clear();
  // Stays inside the swept band, where X has energy to divide by: 20000 Hz at 48 kHz, 7200 Hz at
  // 16 kHz.
  const double top = std::min(20000.0, 0.9 * fs / 2);
  for (int i = 0;; ++i) {
    const double hz = kLowHz * std::pow(2.0, static_cast<double>(i) / kPointsPerOctave);
    if (hz > top) break;
    const double w = 2 * kPi * hz / fs;
    const std::complex<double> X = Dft(x, pre, 1, sweep + tail, w);
    ResponsePoint p;
    p.hz = hz;
    for (uint32_t c = 0; c < rq.outChannels; ++c) {
      // Skips the pre-roll frames, then steps through the interleaved output one frame at a time
      // for channel c.
      const std::complex<double> H = Dft(y, pre * rq.outChannels + c, rq.outChannels, sweep + tail, w) / X;
      const double mag = std::abs(H);
      // A silent channel gives -200 dB rather than the logarithm of 0.
      p.db.push_back(mag > 1e-10 ? 20.0 * std::log10(mag) : -200.0);
      p.deg.push_back(std::arg(H) * 180.0 / kPi);
    }
    points->push_back(std::move(p));
  }
  return true;
}

bool WriteResponseCsv(const std::string& path, const std::vector<std::string>& comments,
                      const std::vector<ResponsePoint>& points, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    *error = "cannot write " + path;
    return false;
  }
  for (const std::string& c : comments) std::fprintf(f, "# %s\n", c.c_str());
  std::fprintf(f, "frequency_hz");
  // The first point sets the columns, so each point must hold as many channels as it does; without
  // points only the frequency heading is written.
  const size_t channels = points.empty() ? 0 : points[0].db.size();
  for (size_t c = 0; c < channels; ++c) std::fprintf(f, ",out%zu_db,out%zu_deg", c, c);
  std::fprintf(f, "\n");
  for (const ResponsePoint& p : points) {
    std::fprintf(f, "%.3f", p.hz);
    for (size_t c = 0; c < channels; ++c) std::fprintf(f, ",%.4f,%.3f", p.db[c], p.deg[c]);
    std::fprintf(f, "\n");
  }
  const bool ok = std::fclose(f) == 0;
  if (!ok) *error = "cannot finish writing " + path;
  return ok;
}
