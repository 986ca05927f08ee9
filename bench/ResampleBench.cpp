// 96 kHz -> 48 kHz -> 96 kHz on stereo blocks of 10 ms: the staged resampler (forward and
// reverse, in place per channel, as the render chains run it) against libsoxr converting the
// same audio down and up again at its medium quality, single-threaded.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cstdio>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "foundation/SRCChain.h"

namespace {

constexpr std::uint32_t kRate = 96000, kWork = 48000, kFrames = 960, kChannels = 2;

// A few blocks of noise and tones, reused block after block.
struct Audio {
  // Sixteen mono blocks of 960 samples. The benchmarks take them two at a time, one per channel,
  // which gives eight different stereo blocks.
  std::vector<std::vector<float>> blocks;
  Audio() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    for (int b = 0; b < 8 * static_cast<int>(kChannels); ++b) {
      std::vector<float> x(kFrames);
      // The tone's phase counts on from block b to block b + 1. Noise and tone together stay
      // within about 0.7 in magnitude, below full scale.
      for (std::uint32_t i = 0; i < kFrames; ++i)
        x[i] = d(rng) + 0.4f * static_cast<float>(std::sin(0.05 * (b * kFrames + i)));
      blocks.push_back(std::move(x));
    }
  }
};

void BM_SRCChain(benchmark::State& state) {
  Audio audio;
  CSRCChain chain;
  std::uint32_t maxOut = 0;
  chain.Setup(kRate, kWork, kFrames, &maxOut, kChannels);
  std::vector<std::vector<float>> buf(kChannels, std::vector<float>(kFrames + 8));
  std::size_t b = 0;
  for (auto _ : state) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      // b grows by two per iteration and the index wraps at 16, so after blocks 14 and 15 come 0
      // and 1 again. The copy is needed each time because the chain overwrites buf.
      const auto& src = audio.blocks[(b + c) % audio.blocks.size()];
      std::copy(src.begin(), src.end(), buf[c].begin());
    }
    std::uint32_t n = 0;
    // All channels go forward before any goes back. The forward pass reports its output length in
    // n, and the reverse pass takes that as its input length, so the two loops depend on this
    // order.
    for (std::uint8_t c = 0; c < kChannels; ++c) chain.Process(buf[c].data(), c, kFrames, 0, &n);
    for (std::uint8_t c = 0; c < kChannels; ++c) chain.Process(buf[c].data(), c, n, 1, nullptr);
    benchmark::DoNotOptimize(buf[0].data());
    benchmark::ClobberMemory();
    b += kChannels;
  }
}

void BM_Soxr(benchmark::State& state) {
  Audio audio;
  // The _S formats are split: soxr gets an array with one pointer per channel, matching the planar
  // buffers the chain uses.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_MQ, 0);
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_t down = soxr_create(kRate, kWork, kChannels, &err, &io, &q, &rt);
  soxr_t up = soxr_create(kWork, kRate, kChannels, &err, &io, &q, &rt);
  if (down == nullptr || up == nullptr) {
    state.SkipWithError("soxr_create failed");
    return;
  }
  std::vector<std::vector<float>> in(kChannels, std::vector<float>(kFrames));
  std::vector<std::vector<float>> mid(kChannels, std::vector<float>(kFrames));
  // The second conversion doubles the rate, so this buffer has room for 1920 samples per channel,
  // twice a whole input block.
  std::vector<std::vector<float>> out(kChannels, std::vector<float>(2 * kFrames));
  const void* inPtr[kChannels];
  void* midPtr[kChannels];
  // Points at the same buffers as midPtr. The output of the first conversion is read in place by
  // the second; only the pointer type differs, as soxr takes its input as const.
  const void* midIn[kChannels];
  void* outPtr[kChannels];
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    inPtr[c] = in[c].data();
    midPtr[c] = mid[c].data();
    midIn[c] = mid[c].data();
    outPtr[c] = out[c].data();
  }
  std::size_t b = 0;
  for (auto _ : state) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      const auto& src = audio.blocks[(b + c) % audio.blocks.size()];
      std::copy(src.begin(), src.end(), in[c].begin());
    }
    size_t idone = 0, odone = 0, idone2 = 0, odone2 = 0;
    // odone is the count actually delivered, which can differ from half the input because the
    // resampler holds samples back as delay. Passing it on keeps the second conversion from
    // reading stale samples in mid.
    soxr_process(down, inPtr, kFrames, &idone, midPtr, kFrames, &odone);
    soxr_process(up, midIn, odone, &idone2, outPtr, 2 * kFrames, &odone2);
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
    b += kChannels;
  }
  // The converters live through all iterations, so their filter history carries on from block to
  // block, and they are released only after the timed loop.
  soxr_delete(down);
  soxr_delete(up);
}

}  // namespace

BENCHMARK(BM_SRCChain);
BENCHMARK(BM_Soxr);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n96 kHz -> 48 kHz -> 96 kHz, stereo 10 ms blocks, against libsoxr medium quality, goal <= 1.0:\n");
  // Puts the chain's time over soxr's, so a value below 1.0 means the chain is faster.
  reporter.PrintRatio("BM_SRCChain", "BM_Soxr", 1.0);
  benchmark::Shutdown();
  return 0;
}
