// The multirate FIR kernels at the resampler's ratios (10 ms at 96 kHz in),
// each instruction set against the plain scalar kernel.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "platform/dsp/Cpu.h"
#include "platform/dsp/Primitives.h"

namespace {

// (L, M, taps) of the resampler stages.
const int kCases[][3] = {{2, 1, 66}, {1, 2, 66}, {3, 2, 72}, {2, 3, 72}, {12, 1, 192}, {1, 12, 192}};

// The first argument picks the row of kCases and the second the instruction set. A set the CPU
// lacks is skipped before any filter state is created, so that early return has nothing to free.
void BM_Fir(benchmark::State& state) {
  const int* c = kCases[state.range(0)];
  const auto isa = static_cast<nvdsp::Isa>(state.range(1));
  if (!nvdsp::IsaAvailable(isa)) {
    state.SkipWithError("kernel not available");
    return;
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> h(c[2]);
  for (float& v : h) v = 0.05f * d(rng);
  nvdsp::FirState* s = nvdsp::FirMrCreate(h.data(), c[2], c[0], 0, c[1], 0, nullptr);
  // One iteration consumes M input samples and produces L outputs. For 3:2 that is 480 iterations,
  // 960 samples in and 1440 out; for 1:12 it is 80 iterations, 960 in and 80 out.
  const int iters = 960 / c[1];
  std::vector<float> x(static_cast<size_t>(iters) * c[1]), y(static_cast<size_t>(iters) * c[0]);
  for (float& v : x) v = d(rng);
  for (auto _ : state) {
    nvdsp::FirWith(isa, x.data(), y.data(), iters, s);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(c[0]) + ":" + std::to_string(c[1]) + " " + nvdsp::IsaName(isa));
  nvdsp::FirFree(s);
}

}  // namespace

// The product registers 18 runs named BM_Fir/case/isa. The first list must stay within the rows of
// kCases, and main looks up results by these names.
BENCHMARK(BM_Fir)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2}});

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nFIR kernels against the scalar kernel:\n");
  // Set 0 is the denominator, so BM_Fir/3/2 is divided by BM_Fir/3/0.
  for (int k = 0; k < 6; ++k)
    for (int isa = 1; isa <= 2; ++isa)
      reporter.PrintRatio("BM_Fir/" + std::to_string(k) + "/" + std::to_string(isa), "BM_Fir/" + std::to_string(k) + "/0", 1.0);
  benchmark::Shutdown();
  return 0;
}
