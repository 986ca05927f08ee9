// Ten biquad sections on 8 planar channels of 480 frames: the lane-parallel
// bank against the plain channel-by-channel, section-by-section loop. Every
// iteration filters the same noise block afresh (copied into the channels, the
// same copy in both arms), so the timings never run on the filters' own output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "platform/dsp/BiquadBank.h"
#include "platform/dsp/Cpu.h"

namespace {

constexpr int kFrames = 480;

struct Fixture {
  nvdsp::BiquadBank8 bank{10};
  std::vector<std::vector<float>> source = std::vector<std::vector<float>>(8, std::vector<float>(kFrames));
  std::vector<std::vector<float>> data = source;
  float* ch[8];
  Fixture() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int c = 0; c < 8; ++c) {
      for (float& x : source[c]) x = d(rng);
      ch[c] = data[c].data();
    }
    // Peaking-style sections with poles well inside the unit circle.
    for (int s = 0; s < 10; ++s)
      for (int c = 0; c < 8; ++c) {
        const double r = 0.9 + 0.005 * s, th = 0.05 + 0.25 * s + 0.01 * c;
        nvdsp::BiquadCoefs k;
        k.b0 = 1.02f;
        k.b1 = static_cast<float>(-2.0 * 0.95 * r * std::cos(th));
        k.b2 = static_cast<float>(0.9 * r * r);
        k.a1 = static_cast<float>(-2.0 * r * std::cos(th));
        k.a2 = static_cast<float>(r * r);
        bank.SetSection(s, c, k);
      }
  }
  // Puts the noise block back into the channels.
  void Refill() {
    for (int c = 0; c < 8; ++c) std::copy(source[c].begin(), source[c].end(), data[c].begin());
  }
};

void BM_Scalar(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.Refill();
    nvdsp::BiquadBank8ProcessScalar(f.bank, f.ch, kFrames);
    benchmark::ClobberMemory();
  }
}

void BM_Bank(benchmark::State& state) {
  const auto isa = static_cast<nvdsp::Isa>(state.range(0));
  if (!nvdsp::IsaAvailable(isa)) {
    state.SkipWithError("kernel not available");
    return;
  }
  Fixture f;
  for (auto _ : state) {
    f.Refill();
    nvdsp::BiquadBank8ProcessWith(isa, f.bank, f.ch, kFrames);
    benchmark::ClobberMemory();
  }
  state.SetLabel(nvdsp::IsaName(isa));
}

}  // namespace

BENCHMARK(BM_Scalar);
BENCHMARK(BM_Bank)->Arg(1)->Arg(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n8 channels x 10 biquads x 480 frames against the scalar loop, goal <= 0.6:\n");
  reporter.PrintRatio("BM_Bank/1", "BM_Scalar", 0.6);
  reporter.PrintRatio("BM_Bank/2", "BM_Scalar", 0.6);
  benchmark::Shutdown();
  return 0;
}
