// The render endpoint's heavy stages on 8 channels of 480 frames at 48 kHz (10 ms
// calls), each against a scalar ten-biquad cascade on the same channels (channel by
// channel, section by section, sample by sample): the speaker shifter followed by
// the HRTF renderer, and the surround upmix. Beside them the HRTF render engine
// alone with each kernel set the CPU has, so the kernels' gain shows by name.
// Every iteration processes the same noise block afresh (the same copy in every
// arm), so no stage runs on its own output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "ScalarCascade.h"
#include "modules/EQ15BandLib.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "spatial/HrtfRenderEngine.h"
#include "spatial/HrtfSpeakerSet.h"

namespace {

constexpr UINT32 kFrames = 480;
constexpr UINT32 kChannels = 8;
constexpr UINT32 kRate = 48000;

// source keeps the noise and data is the working copy the stages overwrite through ch. data is
// copied while source is still zero, so it holds noise only after the first Refill. ch points into
// this object's own data, so a copied Signal would still point at the original's buffers.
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
  // Runs inside the timed loop, so every arm pays for the same 15360-byte copy.
  void Refill() {
    for (UINT32 c = 0; c < kChannels; ++c) std::memcpy(data[c].data(), source[c].data(), kFrames * sizeof(float));
  }
};

// The derived fields must agree with each other: 8 channels give 32 bytes per frame and 1536000
// bytes per second.
WAVEFORMATEX Format(UINT32 channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 32;
  f.nBlockAlign = static_cast<WORD>(4 * channels);
  f.nAvgBytesPerSec = kRate * f.nBlockAlign;
  return f;
}

// Returns a module already initialised for calls of kFrames, or null if creation or Init fails.
// The caller owns the result and must Release it; a module whose Init fails is released here.
INVDSP* Make(HRESULT (*factory)(INVDSP**), UINT32 inChannels, UINT32 outChannels) {
  INVDSP* m = nullptr;
  if (FAILED(factory(&m)) || !m) return nullptr;
  const WAVEFORMATEX fi = Format(inChannels), fo = Format(outChannels);
  if (FAILED(m->Init(&fi, &fo, kFrames, 0))) {
    m->Release();
    return nullptr;
  }
  return m;
}

// The denominator for the two stage ratios in main, so any change to its work shifts both of them.
void BM_ScalarCascade(benchmark::State& state) {
  Signal s;
  const UINT32 freq[10] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
  nvdsp::BiquadCoefs k[10];
  DesignScalarCascade(freq, kRate, k);
  // Twenty consecutive floats per channel, two for each section, which is the layout
  // RunScalarCascade indexes. They persist across iterations, so the filters run on rather than
  // restart with each block.
  float z[kChannels][10][2] = {};
  for (auto _ : state) {
    s.Refill();
    for (UINT32 c = 0; c < kChannels; ++c) {
      RunScalarCascade(k, s.ch[c], kFrames, &z[c][0][0]);
    }
    benchmark::ClobberMemory();
  }
}

#pragma pack(push, 1)
// Passed to SetParameter by address and size, 12 bytes, so field order and packing are part of the
// interface.
struct SpeakerRecord {
  UINT32 speaker;
  float azimuth;
  float gain;
};
#pragma pack(pop)

void BM_SpeakerShifterHrtf(benchmark::State& state) {
  Signal s;
  INVDSP* shifter = Make(CreateSpeakerShifterLib, 8, 8);
  INVDSP* hrtf = Make(CreateHRTFLib, 8, 2);
  if (!shifter || !hrtf) {
    state.SkipWithError("module not in this build");
    return;
  }
  // Indexed by speaker number: the loop sends one record per entry, for instance speaker 3 at 140
  // with gain 1.
  const float azimuth[8] = {-40, 40, -140, 140, 0, -100, 100, 0};
  for (UINT32 sp = 0; sp < 8; ++sp) {
    const SpeakerRecord r{sp, azimuth[sp], 1.0f};
    shifter->SetParameter(NVParamId_SpeakerShifter_Position, sizeof(r), &r);
  }
  for (auto _ : state) {
    s.Refill();
    shifter->Process(s.ch, s.ch, kFrames, 0, nullptr);
    // Takes the shifter's output straight from the same buffers, so the order of the two calls
    // matters. It also writes there, which the next Refill undoes.
    hrtf->Process(s.ch, s.ch, kFrames, 0, nullptr);
    benchmark::ClobberMemory();
  }
  shifter->Release();
  hrtf->Release();
}

void BM_Upmix(benchmark::State& state) {
  Signal s;
  // Two channels in and six out; the pointer array has eight entries, so the outputs fit when it
  // is passed for both.
  INVDSP* upmix = Make(CreateAmbioKumoraLib, 2, 6);
  if (!upmix) {
    state.SkipWithError("module not in this build");
    return;
  }
  for (auto _ : state) {
    s.Refill();
    upmix->Process(s.ch, s.ch, kFrames, 0, nullptr);
    benchmark::ClobberMemory();
  }
  upmix->Release();
}

// The render engine alone through the virtual-speaker stage, with one kernel set.
void BM_HrtfEngine(benchmark::State& state, const nvspatial::HrtfKernels* kernels) {
  // Null marks a kernel set the CPU lacks. Only the AVX2 getter can yield it, as it returns a
  // pointer while main takes the address of what the other two return.
  if (!kernels) {
    state.SkipWithError("kernels not on this CPU");
    return;
  }
  Signal s;
  CHrtfSpeakerSet set;
  set.Init();
  set.SetSampleRate(kRate);
  // The kernels are chosen after the set-up calls and before the first Process, so every timed
  // block uses the requested set. The cast is needed to change the engine through the set's
  // accessor.
  const_cast<CHrtfRenderEngine*>(set.Engine())->UseKernels(*kernels);
  for (auto _ : state) {
    s.Refill();
    set.Process(s.ch, nullptr, kFrames);
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration must precede RunSpecifiedBenchmarks. The names given here are the keys for the
  // ratios below.
  benchmark::RegisterBenchmark("BM_ScalarCascade", BM_ScalarCascade)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_SpeakerShifterHrtf", BM_SpeakerShifterHrtf)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Upmix", BM_Upmix)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_HrtfEngine/scalar", BM_HrtfEngine, &nvspatial::ScalarHrtfKernels())
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_HrtfEngine/sse2", BM_HrtfEngine, &nvspatial::Sse2HrtfKernels())
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_HrtfEngine/avx2", BM_HrtfEngine, nvspatial::Avx2HrtfKernels())
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRender endpoint stages, 8 channels x 480 frames at 48 kHz, against the scalar ten-biquad cascade:\n");
  // The limit is a share of the cascade's time: if that takes 100 microseconds, this pair of
  // modules may take 15 and still print ok.
  reporter.PrintRatio("BM_SpeakerShifterHrtf", "BM_ScalarCascade", 0.15);
  reporter.PrintRatio("BM_Upmix", "BM_ScalarCascade", 0.27);
  std::printf("The HRTF render engine's kernels against its scalar loops:\n");
  // From here the denominator is the engine's own scalar run, so 0.5 would mean twice as fast as
  // the plain loops.
  reporter.PrintRatio("BM_HrtfEngine/sse2", "BM_HrtfEngine/scalar", 1.0);
  reporter.PrintRatio("BM_HrtfEngine/avx2", "BM_HrtfEngine/scalar", 1.0);
  benchmark::Shutdown();
  return 0;
}
