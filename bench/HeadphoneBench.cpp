// The headphone virtualiser on 8 channels at 48 kHz (its 147:160 bridge and 512-sample
// framing included) against zita-convolver doing the same convolutions: ten 1024-tap head
// paths from five inputs to two ears and one premix of the five through two 7168-tap tails
// that start at tap 1024, uniform 512-sample partitions, fed in 480-frame calls.
#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <sched.h>

#include <cstring>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "spatial/HeadphoneFIRApp.h"
#include "spatial/HeadphoneFilters.h"

namespace {

constexpr int kCall = 480;
constexpr int kChannels = 8;
constexpr int kRoom = 3;
constexpr int kIndex = 40;
constexpr int kBlock = 512;

std::vector<std::vector<float>> Source() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<std::vector<float>> x(kChannels, std::vector<float>(kCall));
  for (auto& ch : x)
    for (float& v : ch) v = d(rng);
  return x;
}

void BM_Virtualiser(benchmark::State& state) {
  CHeadphoneFIRApp app;
  app.SetSrcMode(2);
  app.Reconfigure(48000, 8, kChannels, 256);
  app.SelectFilter(kRoom, kIndex);
  const auto src = Source();
  std::vector<std::vector<float>> buf = src;
  float* p[kChannels];
  for (int c = 0; c < kChannels; ++c) p[c] = buf[c].data();
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) std::memcpy(p[c], src[c].data(), sizeof(float) * kCall);
    app.Process(p, 2, p, kChannels, kCall);
    benchmark::DoNotOptimize(p[0][0]);
    benchmark::ClobberMemory();
  }
}

void BM_ZitaConvolver(benchmark::State& state) {
  const auto* bank = nvspatial::HeadphoneFilterBank();
  const float* head = bank->Head(kRoom, kIndex);
  int tailLen = 0;
  const float* tail = bank->Tail(kRoom, kIndex, &tailLen);
  Convproc conv;
  conv.set_options(Convproc::OPT_FFTW_MEASURE);
  if (conv.configure(6, 2, 1024 + tailLen, kBlock, kBlock, kBlock, 0.0f)) {
    state.SkipWithError("configure failed");
    return;
  }
  for (int v = 0; v < 5; ++v)
    for (int e = 0; e < 2; ++e) conv.impdata_create(v, e, 1, const_cast<float*>(head + (2 * v + e) * 1024), 0, 1024);
  for (int e = 0; e < 2; ++e)
    conv.impdata_create(5, e, 1, const_cast<float*>(tail + e * tailLen), 1024, 1024 + tailLen);
  conv.start_process(0, SCHED_OTHER);
  const auto src = Source();
  std::vector<std::vector<float>> buf = src;
  std::vector<float> outL(kCall), outR(kCall);
  int fill = 0;
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) std::memcpy(buf[c].data(), src[c].data(), sizeof(float) * kCall);
    // The same folding as the virtualiser: channel 3 into both fronts, the side pair into the
    // narrowed back pair, and the premix of the five for the tails; then 512-sample quanta.
    for (int i = 0; i < kCall;) {
      const int n = std::min(kCall - i, kBlock - fill);
      float* in[6];
      for (int k = 0; k < 6; ++k) in[k] = conv.inpdata(k) + fill;
      for (int j = 0; j < n; ++j) {
        const float c3 = buf[3][i + j], c4 = buf[4][i + j], c5 = buf[5][i + j];
        const float v0 = buf[0][i + j] + c3, v1 = buf[1][i + j] + c3, v2 = buf[2][i + j];
        const float v3 = 0.95f * c4 + 0.312f * c5 + buf[6][i + j];
        const float v4 = 0.312f * c4 + 0.95f * c5 + buf[7][i + j];
        in[0][j] = v0;
        in[1][j] = v1;
        in[2][j] = v2;
        in[3][j] = v3;
        in[4][j] = v4;
        in[5][j] = v0 + v1 + v2 + v3 + v4;
      }
      std::memcpy(outL.data() + i, conv.outdata(0) + fill, sizeof(float) * n);
      std::memcpy(outR.data() + i, conv.outdata(1) + fill, sizeof(float) * n);
      fill += n;
      i += n;
      if (fill == kBlock) {
        conv.process(true);
        fill = 0;
      }
    }
    benchmark::DoNotOptimize(outL[0]);
    benchmark::ClobberMemory();
  }
  conv.stop_process();
  conv.cleanup();
}

}  // namespace

BENCHMARK(BM_Virtualiser);
BENCHMARK(BM_ZitaConvolver);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nHeadphone virtualiser (8 channels, 48 kHz, 480-frame calls) against zita-convolver:\n");
  reporter.PrintRatio("BM_Virtualiser", "BM_ZitaConvolver", 1.0);
  benchmark::Shutdown();
  return 0;
}
