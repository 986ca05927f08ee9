// An 8-channel, ten-band block of 480 frames through the playback equaliser
// module (every band active, steady state) against a plain scalar loop of the
// same sections: channel by channel, band by band, sample by sample. Every
// iteration filters the same noise block afresh (the same copy in both arms),
// so the timings never run on the filters' own output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "ScalarCascade.h"
#include "modules/EQ15BandLib.h"
#include "modules/NVParamId.h"

namespace {

constexpr UINT32 kFrames = 480;
constexpr UINT32 kChannels = 8;

#pragma pack(push, 1)
struct BandRecord {
  UINT32 enable, freq;
  INT32 gain;
  float q;
  UINT32 kind;
};
#pragma pack(pop)

const UINT32 kFreq[10] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct Signal {
  std::vector<std::vector<float>> source = std::vector<std::vector<float>>(kChannels, std::vector<float>(kFrames));
  std::vector<std::vector<float>> data = source;
  float* ch[kChannels];
  Signal() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (UINT32 c = 0; c < kChannels; ++c) {
      for (float& x : source[c]) x = d(rng);
      ch[c] = data[c].data();
    }
  }
  // Puts the noise block back into the channels.
  void Refill() {
    for (UINT32 c = 0; c < kChannels; ++c) std::copy(source[c].begin(), source[c].end(), data[c].begin());
  }
};

struct Module {
  CEQ15BandLib_Playback* eq = new CEQ15BandLib_Playback();
  Module() {
    eq->AddRef();
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = kChannels;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 4 * kChannels;
    f.nAvgBytesPerSec = 48000 * f.nBlockAlign;
    eq->Init(&f, &f, kFrames, 0);
    BandRecord b[10];
    for (int i = 0; i < 10; ++i) b[i] = BandRecord{1, kFreq[i], (i % 2) ? 4 : -3, 1.4f, 0};
    eq->SetParameter(NVParamId_EQ_Bands, sizeof(b), b);
  }
  ~Module() { eq->Release(); }
};

void BM_ScalarSections(benchmark::State& state) {
  Signal s;
  nvdsp::BiquadCoefs k[10];
  DesignScalarCascade(kFreq, 48000, k);
  float z[kChannels][10][2] = {};
  for (auto _ : state) {
    s.Refill();
    for (UINT32 c = 0; c < kChannels; ++c) {
      RunScalarCascade(k, s.ch[c], kFrames, &z[c][0][0]);
    }
    benchmark::ClobberMemory();
  }
}

void BM_EqualiserModule(benchmark::State& state) {
  Signal s;
  Module m;
  m.eq->Process(s.ch, s.ch, kFrames, 0, nullptr);  // installs the bands
  for (auto _ : state) {
    s.Refill();
    m.eq->Process(s.ch, s.ch, kFrames, 0, nullptr);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_ScalarSections);
BENCHMARK(BM_EqualiserModule);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nPlayback equaliser, 8 channels x 10 bands x 480 frames, against the scalar loop, goal <= 0.6:\n");
  reporter.PrintRatio("BM_EqualiserModule", "BM_ScalarSections", 0.6);
  benchmark::Shutdown();
  return 0;
}
