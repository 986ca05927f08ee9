// The vocal compressor on a stereo microphone, 480 frames (10 ms at 48 kHz):
// the per-sample formula with std::log10 and std::pow against the vector
// kernels, on the same speech-like input (the kernels write a separate output,
// so the input stays the same from one iteration to the next).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "modules/VocalDRCKernel.h"
#include "platform/dsp/Cpu.h"

namespace {

constexpr int kFrames = 480;

struct Fixture {
  nvmod::DrcCurve k;
  std::vector<float> x[2], y[2];
  const float* in[2];
  float* out[2];
  float env[2] = {0.0001f, 0.0001f};
  Fixture() {
    // The settings every Init sets: T -15 dB, R 4, W 20 dB, 2 / 100 ms at 48 kHz, M 15 dB.
    k = nvmod::MakeDrcCurve(-15.0f, 4.0f, 20.0f, 2.0, 100.0, 15.0f, 48000.0);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int c = 0; c < 2; ++c) {
      x[c].resize(kFrames);
      y[c].resize(kFrames);
      // Noise whose level sweeps from -60 to 0 dBFS over the block: below, in and above the knee.
      for (int i = 0; i < kFrames; ++i)
        x[c][i] = 0.3f * std::pow(10.0f, (-60.0f + 60.0f * i / kFrames) / 20.0f) * noise(rng);
      in[c] = x[c].data();
      out[c] = y[c].data();
    }
  }
};

void BM_Formula(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) nvmod::DrcCompressReference(f.k, f.in[c], f.out[c], kFrames, &f.env[c]);
    benchmark::ClobberMemory();
  }
}

void BM_Kernel(benchmark::State& state) {
  const auto isa = static_cast<nvdsp::Isa>(state.range(0));
  if (!nvdsp::IsaAvailable(isa)) {
    state.SkipWithError("kernel not available");
    return;
  }
  Fixture f;
  for (auto _ : state) {
    nvmod::DrcCompressWith(isa, f.k, f.in, f.out, 2, kFrames, f.env);
    benchmark::ClobberMemory();
  }
  state.SetLabel(nvdsp::IsaName(isa));
}

}  // namespace

BENCHMARK(BM_Formula);
BENCHMARK(BM_Kernel)->Arg(1)->Arg(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nVocal compressor, 2 channels x 480 frames, against the std::log10/std::pow formula, goal <= 0.1:\n");
  reporter.PrintRatio("BM_Kernel/1", "BM_Formula", 0.1);
  reporter.PrintRatio("BM_Kernel/2", "BM_Formula", 0.1);
  benchmark::Shutdown();
  return 0;
}
