// Loudness measurement of stereo blocks of 10 ms at 48 kHz: the loudness
// levelling app (K-weighting, band split, momentary/short-term/integrated
// loudness and the gain decision, in place) against libebur128's momentary
// loudness on the same audio, refilled from a long noise signal every block.
#include <benchmark/benchmark.h>

#include <ebur128.h>

#include <cstring>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "spatial/AdaptiveVolume.h"

namespace {

constexpr unsigned kFs = 48000;
constexpr int kHop = 480;
// 500 blocks of 480 frames make 240000 frames, five seconds per channel, before the signal
// repeats.
constexpr int kBlocks = 500;

// Holds the same samples in two layouts, planar for the levelling app and interleaved for
// libebur128, so neither arm has to convert inside its timed loop.
struct Source {
  std::vector<float> left, right, interleaved;
  Source() : left(kHop * kBlocks), right(kHop * kBlocks), interleaved(2 * kHop * kBlocks) {
    std::mt19937 rng(5);
    std::normal_distribution<float> d(0.0f, 0.1f);
    for (int i = 0; i < kHop * kBlocks; ++i) {
      left[i] = d(rng);
      right[i] = d(rng);
      interleaved[2 * i] = left[i];
      interleaved[2 * i + 1] = right[i];
    }
  }
};

// The signal is built once, on the first call, which both benchmarks make ahead of their timed
// loops. It is shared, so it is handed out const and each arm works on a copy.
const Source& TheSource() {
  static const Source s;
  return s;
}

void BM_AdaptiveVolumeLoudness(benchmark::State& state) {
  const Source& s = TheSource();
  CAdaptiveVolumeApp app(kFs, 256, 2, 2, 1.0f);
  std::vector<float> l(kHop), r(kHop);
  // These pointers serve as both input and output of ProcessLoudness, so l and r are overwritten
  // and must be refilled for every block.
  float* io[2] = {l.data(), r.data()};
  int block = 0;
  for (auto _ : state) {
    std::memcpy(l.data(), s.left.data() + block * kHop, sizeof(float) * kHop);
    std::memcpy(r.data(), s.right.data() + block * kHop, sizeof(float) * kHop);
    app.ProcessLoudness(io, io, kHop, 2);
    benchmark::DoNotOptimize(app.MomentaryLoudness());
    // Wraps from 499 to 0; the last block starts at 239520 and ends exactly at the end of the
    // signal.
    block = (block + 1) % kBlocks;
  }
}

void BM_Ebur128Momentary(benchmark::State& state) {
  const Source& s = TheSource();
  ebur128_state* st = ebur128_init(2, kFs, EBUR128_MODE_M);
  std::vector<float> x(2 * kHop);
  int block = 0;
  for (auto _ : state) {
    // The offset counts floats, two per frame: block 3 starts at float 2880 and 960 floats are
    // copied. The call below counts frames instead, hence kHop. Both arms copy the same number of
    // bytes inside the timing.
    std::memcpy(x.data(), s.interleaved.data() + 2 * block * kHop, sizeof(float) * 2 * kHop);
    ebur128_add_frames_float(st, x.data(), kHop);
    double m = 0;
    ebur128_loudness_momentary(st, &m);
    benchmark::DoNotOptimize(m);
    block = (block + 1) % kBlocks;
  }
  ebur128_destroy(&st);
}

}  // namespace

BENCHMARK(BM_Ebur128Momentary);
BENCHMARK(BM_AdaptiveVolumeLoudness);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nLoudness of stereo 10 ms blocks at 48 kHz against libebur128's momentary loudness, goal <= 1.0:\n");
  // Both names must match the registered functions exactly, or PrintRatio finds no time and prints
  // nothing. The limit only selects the printed verdict; the exit code stays 0.
  reporter.PrintRatio("BM_AdaptiveVolumeLoudness", "BM_Ebur128Momentary", 1.0);
  benchmark::Shutdown();
  return 0;
}
