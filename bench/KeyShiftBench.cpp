// The key shifter as the voice changer runs it (stereo, 48 kHz, 480-frame
// calls, 6 semitones down, in place on the chain's buffers) against Rubber
// Band's real-time pitch shifter on the same input: the same shift, the same
// blocks, each block fed in and as much output taken out as it has ready. Both
// are warmed up (key reached, the stretcher's start-up pad consumed) before
// timing; every iteration works on the next block of one second of speech-like
// input.
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "modules/ModuleFactories.h"
#include "modules/NVDSP.h"
#include "modules/NVParamId.h"

namespace {

constexpr UINT32 kRate = 48000;
constexpr UINT32 kFrames = 480;
constexpr UINT32 kChannels = 2;
constexpr INT32 kKey = -6;  // the voice changer's preset 1

// One second per channel: voiced syllables (a pitch-like tone with harmonics
// and noise) at changing pitch and level, with pauses (fixed seed).
std::vector<std::vector<float>> Input() {
  std::mt19937 rng(21);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<std::vector<float>> x(kChannels, std::vector<float>(kRate));
  for (UINT32 i = 0; i < kRate; ++i) {
    const UINT32 syllable = i / (kRate / 8);
    const float level = syllable % 4 == 3 ? 0.0f : 0.05f * static_cast<float>(1 + syllable % 3);
    for (UINT32 c = 0; c < kChannels; ++c) {
      const double ph = 2.0 * 3.14159265358979 * (120.0 + 40.0 * c + 10.0 * syllable) * i / kRate;
      x[c][i] = level * (0.6f * static_cast<float>(std::sin(ph) + 0.3 * std::sin(2 * ph) + 0.2 * std::sin(3 * ph)) +
                         0.1f * noise(rng));
    }
  }
  return x;
}

struct Blocks {
  std::vector<std::vector<float>> source = Input();
  std::vector<std::vector<float>> buf = std::vector<std::vector<float>>(kChannels, std::vector<float>(kFrames));
  float* ptr[kChannels];
  UINT32 pos = 0;
  Blocks() {
    for (UINT32 c = 0; c < kChannels; ++c) ptr[c] = buf[c].data();
  }
  // The next block into buf.
  void Next() {
    for (UINT32 c = 0; c < kChannels; ++c)
      std::copy(source[c].begin() + pos, source[c].begin() + pos + kFrames, buf[c].begin());
    pos = pos + 2 * kFrames > kRate ? 0 : pos + kFrames;
  }
};

void BM_KeyShifter(benchmark::State& state) {
  INVDSP* m = nullptr;
  if (FAILED(CreateKeyShifterLib(&m)) || !m) {
    state.SkipWithError("no key shifter");
    return;
  }
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = kChannels;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 32;
  f.nBlockAlign = 4 * kChannels;
  f.nAvgBytesPerSec = kRate * f.nBlockAlign;
  m->Init(&f, &f, kFrames, 0);
  INT32 key = kKey;
  m->SetParameter(NVParamId_KeyShifter_Key, 4, &key);
  Blocks b;
  for (int i = 0; i < 50; ++i) {  // the key glides one semitone per call; the queue fills
    b.Next();
    m->Process(b.ptr, b.ptr, kFrames, 0, nullptr);
  }
  for (auto _ : state) {
    state.PauseTiming();
    b.Next();
    state.ResumeTiming();
    m->Process(b.ptr, b.ptr, kFrames, 0, nullptr);
    benchmark::ClobberMemory();
  }
  m->Release();
}

void BM_RubberBand(benchmark::State& state, RubberBand::RubberBandStretcher::Options options) {
  RubberBand::RubberBandStretcher rb(kRate, kChannels, RubberBand::RubberBandStretcher::OptionProcessRealTime | options,
                                     1.0, std::pow(2.0, kKey / 12.0));
  Blocks b;
  std::vector<std::vector<float>> out(kChannels, std::vector<float>(4 * kFrames));
  float* optr[kChannels] = {out[0].data(), out[1].data()};
  auto step = [&] {
    rb.process(b.ptr, kFrames, false);
    const int ready = rb.available();
    if (ready > 0) rb.retrieve(optr, std::min<size_t>(static_cast<size_t>(ready), 4 * kFrames));
  };
  for (int i = 0; i < 50; ++i) {
    b.Next();
    step();
  }
  for (auto _ : state) {
    state.PauseTiming();
    b.Next();
    state.ResumeTiming();
    step();
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_KeyShifter", BM_KeyShifter)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_RubberBand_RealTime", BM_RubberBand, RubberBand::RubberBandStretcher::OptionPitchHighSpeed)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_RubberBand_RealTime_HighConsistency", BM_RubberBand,
                               RubberBand::RubberBandStretcher::OptionPitchHighConsistency)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nKey shifter, stereo 48 kHz, 480-frame calls, -6 semitones, against Rubber Band's real-time shifter:\n");
  reporter.PrintRatio("BM_KeyShifter", "BM_RubberBand_RealTime", 1.0);
  reporter.PrintRatio("BM_KeyShifter", "BM_RubberBand_RealTime_HighConsistency", 1.0);
  benchmark::Shutdown();
  return 0;
}
