// Complex FFT through the cache (split arrays, unscaled, in place) against
// FFTW's split-array transform planned with FFTW_MEASURE, same sizes and data.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "foundation/ComplexFFTMan.h"
#include "platform/dsp/Cpu.h"
#include "platform/dsp/Fft.h"
#include "platform/dsp/Primitives.h"

namespace {

std::vector<float> Noise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// The arrays come from the allocator the processing units use (64-byte
// aligned), as FFTW's come from its own.
void BM_Cache(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FftPrepare(n);
  float* re = nvdsp::AllocFloats(n);
  float* im = nvdsp::AllocFloats(n);
  const auto r0 = Noise(n, 1), i0 = Noise(n, 2);
  std::copy(r0.begin(), r0.end(), re);
  std::copy(i0.begin(), i0.end(), im);
  for (auto _ : state) {
    g_ComplexFFTMan.Forward(re, im, re, im, n);
    benchmark::DoNotOptimize(re);
    benchmark::ClobberMemory();
  }
  nvdsp::Free(re);
  nvdsp::Free(im);
}

void BM_Fftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* re = fftwf_alloc_real(n);
  float* im = fftwf_alloc_real(n);
  fftwf_iodim dim{n, 1, 1};
  // Split-format, in place; the sign convention of the split interface is fixed by
  // the argument order (re, im) -> forward.
  fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
  const auto r0 = Noise(n, 1), i0 = Noise(n, 2);
  std::copy(r0.begin(), r0.end(), re);
  std::copy(i0.begin(), i0.end(), im);
  for (auto _ : state) {
    fftwf_execute_split_dft(plan, re, im, re, im);
    benchmark::DoNotOptimize(re);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(re);
  fftwf_free(im);
}

// FFTW on interleaved complex data (its native layout): the reference the cache must match.
void BM_FftwInterleaved(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fftwf_complex* x = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, x, x, FFTW_FORWARD, FFTW_MEASURE);
  const auto r0 = Noise(n, 1), i0 = Noise(n, 2);
  for (int k = 0; k < n; ++k) {
    x[k][0] = r0[k];
    x[k][1] = i0[k];
  }
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(x);
}

// Our kernels one by one, for the record.
void BM_Kernel(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const auto isa = static_cast<nvdsp::Isa>(state.range(1));
  if (!nvdsp::IsaAvailable(isa)) {
    state.SkipWithError("kernel not available");
    return;
  }
  nvdsp::CfftPlan* plan = nvdsp::CfftPlanCreate(order);
  const int n = 1 << order;
  auto re = Noise(n, 1), im = Noise(n, 2);
  std::vector<float> work(nvdsp::CfftWorkSize(plan));
  for (auto _ : state) {
    nvdsp::CfftForwardWith(isa, plan, re.data(), im.data(), re.data(), im.data(), work.data());
    benchmark::DoNotOptimize(re.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(nvdsp::IsaName(isa));
  nvdsp::CfftPlanFree(plan);
}

}  // namespace

BENCHMARK(BM_Cache)->RangeMultiplier(2)->Range(256, 4096);
BENCHMARK(BM_Fftw)->RangeMultiplier(2)->Range(256, 4096);
BENCHMARK(BM_FftwInterleaved)->RangeMultiplier(2)->Range(256, 4096);
BENCHMARK(BM_Kernel)->ArgsProduct({{8, 10, 12}, {0, 1, 2}});

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nComplex FFT through the cache against FFTW (FFTW_MEASURE), goal <= 1.5:\n");
  for (int n = 256; n <= 4096; n *= 2)
    reporter.PrintRatio("BM_Cache/" + std::to_string(n), "BM_Fftw/" + std::to_string(n), 1.5);
  std::printf("\nThe same against FFTW on interleaved data (its native layout), goal <= 1.0:\n");
  for (int n = 256; n <= 4096; n *= 2)
    reporter.PrintRatio("BM_Cache/" + std::to_string(n), "BM_FftwInterleaved/" + std::to_string(n), 1.0);
  benchmark::Shutdown();
  return 0;
}
