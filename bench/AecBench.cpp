// Echo cancellation with noise reduction, and noise reduction alone, at 48 kHz mono in 10 ms
// calls: the capture module (through its 16 kHz path, as the capture mode chain runs it)
// against WebRTC's audio processing module and SpeexDSP (echo canceller plus preprocessor,
// 16-bit samples as it takes them) on the same audio, refilled each call.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "modules/BeamFormingLib.h"
#include "modules/NVParamId.h"

namespace {

// Feeds one synthetic pair of far-end and microphone signals to three audio libraries and prints
// how their times compare. Each library has one benchmark body whose argument picks echo
// cancellation or noise reduction alone, with thin wrappers that give both cases a registered
// name. The bodies set up their processor outside the timed loop, then copy or convert a block
// into their own buffers inside it, so that cost counts in every arm. Processor state carries over
// between iterations while the shared audio stays read-only. The main function runs the benchmarks
// before asking the reporter for ratios by name.
constexpr int kRate = 48000, kFrames = 480, kBlocks = 400;  // 4 s of audio, reused
// SpeexDSP's echo filter spans the same 16 ms as the module's adaptive filter.
constexpr int kSpeexTail = kRate * 16 / 1000;

// Far end: noise bursts shaped like syllables; microphone: its echo 25 ms late through a
// short decaying path, plus near-end noise.
struct Audio {
  std::vector<float> far, mic;
  Audio() : far(kBlocks * kFrames), mic(kBlocks * kFrames, 0.0f) {
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    float lp = 0.0f;
    for (std::size_t i = 0; i < far.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      // The 3 Hz sine cut at zero gives bursts and pauses of 1/6 s each. Four seconds hold 12
      // whole cycles and end in a pause, so the echo has died away before the audio wraps to its
      // start.
      const double env = std::fmax(0.0, std::sin(2.0 * 3.14159265 * 3.0 * t));
      lp = 0.7f * lp + 0.3f * g(rng);  // speech-like tilt
      far[i] = static_cast<float>(0.2 * env) * lp;
    }
    // 1200 samples; keep it equal to the delay reported to WebRTC below.
    const int d = kRate * 25 / 1000;
    for (std::size_t i = 0; i < mic.size(); ++i) {
      // Tap 0 weighs 0.4 and tap 1 about -0.18. The index test stops the unsigned subtraction from
      // wrapping: at i = 1200 only tap 0 has a far-end sample to read.
      for (int k = 0; k < 64; ++k)
        if (i >= static_cast<std::size_t>(d + k)) mic[i] += 0.4f * std::exp(-k / 12.0f) * (k % 3 ? -0.5f : 1.0f) * far[i - d - k];
      // Draws from the generator that already made the far end, so changing the draws there
      // changes this noise too.
      mic[i] += 0.002f * g(rng);
    }
  }
  // The counter may grow without limit: block 400 reads block 0 again.
  const float* Far(std::size_t b) const { return &far[(b % kBlocks) * kFrames]; }
  const float* Mic(std::size_t b) const { return &mic[(b % kBlocks) * kFrames]; }
};

// Built on the first call and shared afterwards; callers fetch it before their timed loop.
const Audio& TheAudio() {
  static const Audio a;
  return a;
}

void BM_Module(benchmark::State& state, BYTE mode) {
  const Audio& a = TheAudio();
  CBeamFormingLib* m = new CBeamFormingLib();
  m->AddRef();
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = 1;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 32;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = kRate * 4;
  // The mode is set only once Init has succeeded, and is passed as a one-byte value.
  if (m->Init(&f, &f, kFrames, 0) != S_OK || m->SetParameter(NVParamId_BeamForming_Mode, 1, &mode) != S_OK) {
    state.SkipWithError("module set-up failed");
    m->Release();
    return;
  }
  std::vector<float> mic(kFrames), ref(kFrames);
  // The far end travels as a second pointer beside the single microphone channel the format
  // declares.
  float* ch[2] = {mic.data(), ref.data()};
  std::size_t b = 0;
  for (auto _ : state) {
    std::copy(a.Mic(b), a.Mic(b) + kFrames, mic.begin());
    std::copy(a.Far(b), a.Far(b) + kFrames, ref.begin());
    m->Process(ch, ch, kFrames, 0, nullptr);
    benchmark::DoNotOptimize(mic.data());
    benchmark::ClobberMemory();
    ++b;
  }
  m->Release();
}
void BM_ModuleAecNr(benchmark::State& state) { BM_Module(state, CBeamFormingLib::APP_AEC); }
void BM_ModuleNr(benchmark::State& state) { BM_Module(state, CBeamFormingLib::APP_MONOSE); }

void BM_WebRtc(benchmark::State& state, bool echo) {
  const Audio& a = TheAudio();
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  if (echo) apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm->noise_suppression()->Enable(true);
  const webrtc::StreamConfig cfg(kRate, 1);
  std::vector<float> mic(kFrames), ref(kFrames);
  float* pm[1] = {mic.data()};
  float* pr[1] = {ref.data()};
  std::size_t b = 0;
  for (auto _ : state) {
    std::copy(a.Mic(b), a.Mic(b) + kFrames, mic.begin());
    std::copy(a.Far(b), a.Far(b) + kFrames, ref.begin());
    int err = 0;
    // The far-end block goes in before the microphone block that is processed against it. With
    // echo cancellation on, WebRTC expects the delay to be set before each ProcessStream call.
    if (echo) {
      err |= apm->ProcessReverseStream(pr, cfg, cfg, pr);
      err |= apm->set_stream_delay_ms(25);
    }
    err |= apm->ProcessStream(pm, cfg, cfg, pm);
    if (err != 0) {
      state.SkipWithError("audio processing refused the block");
      break;
    }
    benchmark::DoNotOptimize(mic.data());
    benchmark::ClobberMemory();
    ++b;
  }
  delete apm;
}
void BM_WebRtcAecNr(benchmark::State& state) { BM_WebRtc(state, true); }
void BM_WebRtcNr(benchmark::State& state) { BM_WebRtc(state, false); }

void ToInt16(const float* x, spx_int16_t* y) {
  for (int i = 0; i < kFrames; ++i) {
    // Full scale 1.0 would become 32768, one above the 16-bit range, so it is clamped to 32767;
    // -1.0 fits exactly as -32768.
    const float v = std::fmax(-32768.0f, std::fmin(32767.0f, x[i] * 32768.0f));
    y[i] = static_cast<spx_int16_t>(v);
  }
}

void BM_Speex(benchmark::State& state, bool echo) {
  const Audio& a = TheAudio();
  // A null state also marks the noise-reduction-only case in the tests below.
  SpeexEchoState* es = echo ? speex_echo_state_init(kFrames, kSpeexTail) : nullptr;
  int rate = kRate;
  if (es) speex_echo_ctl(es, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pp = speex_preprocess_state_init(kFrames, kRate);
  int on = 1;
  speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
  // Linking the canceller lets the preprocessor suppress residual echo as well.
  if (es) speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, es);
  std::vector<spx_int16_t> mic(kFrames), ref(kFrames), out(kFrames);
  std::size_t b = 0;
  for (auto _ : state) {
    ToInt16(a.Mic(b), mic.data());
    ToInt16(a.Far(b), ref.data());
    if (es) {
      speex_echo_cancellation(es, mic.data(), ref.data(), out.data());
    } else {
      // Both vectors have the same size, so this copies without allocating; the preprocessor then
      // works in place on out.
      out = mic;
    }
    speex_preprocess_run(pp, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    ++b;
  }
  // The preprocessor refers to the echo state, so it goes first.
  speex_preprocess_state_destroy(pp);
  if (es) speex_echo_state_destroy(es);
}
void BM_SpeexAecNr(benchmark::State& state) { BM_Speex(state, true); }
void BM_SpeexNr(benchmark::State& state) { BM_Speex(state, false); }

}  // namespace

BENCHMARK(BM_ModuleAecNr);
BENCHMARK(BM_WebRtcAecNr);
BENCHMARK(BM_SpeexAecNr);
BENCHMARK(BM_ModuleNr);
BENCHMARK(BM_WebRtcNr);
BENCHMARK(BM_SpeexNr);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n48 kHz mono, 10 ms calls, against WebRTC audio processing and SpeexDSP, goal <= 1.0 of the faster:\n");
  // These strings must match the registered function names. The module is set against both
  // libraries in each mode, so meeting the goal in both rows means matching the faster one.
  reporter.PrintRatio("BM_ModuleAecNr", "BM_WebRtcAecNr", 1.0);
  reporter.PrintRatio("BM_ModuleAecNr", "BM_SpeexAecNr", 1.0);
  reporter.PrintRatio("BM_ModuleNr", "BM_WebRtcNr", 1.0);
  reporter.PrintRatio("BM_ModuleNr", "BM_SpeexNr", 1.0);
  benchmark::Shutdown();
  return 0;
}
