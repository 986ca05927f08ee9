// Every effect chain through the chain factory with all its effects on: the
// keys that switch on every module the chain has, ten equaliser bands, the
// widest channel layout the chain takes (and a stereo microphone for the
// capture chains), at 44.1, 48 and 96 kHz in 10 ms calls. Each call is timed
// on its own; the figures are the mean and the 99th-percentile call as a
// fraction of the 10 ms period. A module not in this build is simply absent
// (its factory makes nothing, the chain skips its slot), so the figures grow
// as modules land, without a change here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/chains/FakePropertyStore.h"
#include "chains/CaptureKeys.h"
#include "chains/ChainCommon.h"
#include "chains/IAPOCommon.h"
#include "chains/PlaybackKeys.h"
#include "chains/PlaybackMFXKeys.h"

namespace {

PROPERTYKEY Pid(PROPERTYKEY k, DWORD pid) {
  k.pid = pid;
  return k;
}

struct Setting {
  PROPERTYKEY key;
  DWORD value;
};

// The parametric equaliser's ten bands: gain (signed dB), frequency, Q in tenths, kind (peaking).
void RenderEqBands(std::vector<Setting>& s) {
  const DWORD freq[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  for (DWORD b = 1; b <= 10; ++b) {
    s.push_back({Pid(PKEY_RENDER_EQ_BANDS, b), static_cast<DWORD>(b % 2 ? 4 : -3)});
    s.push_back({Pid(PKEY_RENDER_EQ_BANDS, 10 + b), freq[b - 1]});
    s.push_back({Pid(PKEY_RENDER_EQ_BANDS, 20 + b), 14});
    s.push_back({Pid(PKEY_RENDER_EQ_BANDS, 30 + b), 0});
  }
}

std::vector<Setting> RenderEndpointKeys() {
  return {{PKEY_RENDER_KUMORA_ENABLE, 1},        {PKEY_RENDER_HALVORA_ENABLE, 1},
          {PKEY_RENDER_HALVORA_ROOM, 1},         {PKEY_RENDER_HALVORA_MODE, 1},
          {PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1}, {PKEY_RENDER_HEADTRACKING_ENABLE, 1},
          {PKEY_RENDER_HEADTRACKING_TRACKING, 1}, {PKEY_RENDER_HEADTRACKING_REVERB_ENABLE, 1},
          {PKEY_RENDER_VRMSLIMITER_ENABLE, 1},    {PKEY_RENDER_AI_TSR_ENABLE, 1},
          {PKEY_RENDER_AI_TSE_ENABLE, 1}};
}

std::vector<Setting> RenderModeKeys() {
  std::vector<Setting> s = {{PKEY_RENDER_EQ_ENABLE, 1},          {PKEY_RENDER_CHANNELEQ_ENABLE, 1},
                            {PKEY_RENDER_VOCALCANCEL_ENABLE, 1}, {PKEY_RENDER_VOCALCANCEL_LEVEL, 100},
                            {PKEY_RENDER_KEYSHIFT_ENABLE, 1},    {PKEY_RENDER_KEYSHIFT_KEY, 3},
                            {PKEY_RENDER_REVERB_ENABLE, 1},      {PKEY_RENDER_REVERB_PRESET, 1},
                            {PKEY_RENDER_BASSMANAGER_ENABLE, 1}, {PKEY_RENDER_BASSMANAGER_CROSSOVER, 100},
                            {PKEY_RENDER_BASSMANAGER_GAIN, 12},  {PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 1},
                            {PKEY_RENDER_ADAPTIVEVOLUME_LEVEL, 5}, {PKEY_RENDER_AI_EFFECT_ENABLE, 1},
                            {PKEY_RENDER_SWAP_CHANNELS, 1}};
  RenderEqBands(s);
  return s;
}

std::vector<Setting> RenderStreamKeys() {
  return {{PKEY_RENDER_GLINTRA_ENABLE, 1},     {PKEY_RENDER_GLINTRA_LEVEL, 7},
          {PKEY_RENDER_OSTREL_ENABLE, 1},      {PKEY_RENDER_OSTREL_LEVEL, 7},
          {PKEY_RENDER_OSTREL_NRLEVEL, 3},     {PKEY_RENDER_VIRTUALBASS_ENABLE, 1},
          {PKEY_RENDER_VIRTUALBASS_EFFECT, 1}, {PKEY_RENDER_VIRTUALBASS_LEVEL, 7},
          {PKEY_RENDER_VIRTUALBASS_FREQ, 100}};
}

std::vector<Setting> CaptureEndpointKeys() {
  std::vector<Setting> s = {{PKEY_CAPTURE_MICEQ_ENABLE, 1},     {PKEY_CAPTURE_MICEQ_LPF_ENABLE, 1},
                            {PKEY_CAPTURE_MICEQ_LPF_FREQ, 8000}, {PKEY_CAPTURE_MICEQ_HPF_ENABLE, 1},
                            {PKEY_CAPTURE_MICEQ_HPF_FREQ, 100},  {PKEY_CAPTURE_MICEQ_PREGAIN, 6},
                            {PKEY_CAPTURE_ANTICLIP_ENABLE, 1},   {PKEY_CAPTURE_ANTICLIP_DECAYRATE, 10},
                            {PKEY_CAPTURE_ANTICLIP_MAXGAIN, 12}};
  for (DWORD b = 0; b < kMicEQBandCount; ++b)
    s.push_back({Pid(PKEY_CAPTURE_MICEQ_BANDS, PKEY_CAPTURE_MICEQ_BANDS.pid + b), static_cast<DWORD>(b % 2 ? 4 : 2)});
  return s;
}

std::vector<Setting> CaptureModeKeys() {
  return {{PKEY_CAPTURE_ENC_ENABLE, 1},
          {PKEY_CAPTURE_HDNR_ENABLE, 1},
          {PKEY_CAPTURE_NR_ENABLE, 1},
          {PKEY_CAPTURE_NR_LEVEL, 20},
          {PKEY_CAPTURE_MICARRAY_ENABLE, 1},
          {PKEY_CAPTURE_AEC_ENABLE, 1},
          {PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 1},
          {PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, 1},
          {PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, 15},
          {PKEY_CAPTURE_VOCALDRC_NOISEGATETH, 40},
          {PKEY_CAPTURE_AI_NR_ENABLE, 1},
          {PKEY_CAPTURE_AI_SYLVETH_ENABLE, 1},
          {PKEY_CAPTURE_MICECHO_ENABLE, 1},
          {PKEY_CAPTURE_MICECHO_LEVEL, 50},
          {PKEY_CAPTURE_SYLVETH_ENABLE, 1},
          {PKEY_CAPTURE_SYLVETH_PRESET, 1},
          {PKEY_CAPTURE_VOCALEFFECT_ENABLE, 1},
          {PKEY_CAPTURE_VOCALEFFECT_LEVEL, 5}};
}

struct ChainCase {
  const char* name;
  IID iid;
  std::vector<Setting> (*keys)();
  std::vector<UINT32> layouts;  // channels in and out
  bool channelEqLists;          // the render mode chain's per-channel equaliser texts
};

const ChainCase kChains[] = {
    {"render_endpoint", IID_IPlaybackEFXLib, RenderEndpointKeys, {8}, false},
    {"render_mode", IID_IPlaybackMFXLib, RenderModeKeys, {8}, true},
    {"render_stream", IID_IPlaybackSFXLib, RenderStreamKeys, {8}, false},
    {"capture_endpoint", IID_IRecordingEFXLib, CaptureEndpointKeys, {2, 8}, false},
    {"capture_mode", IID_IRecordingMFXLib, CaptureModeKeys, {2, 8}, false},
};

// One second of speech-like input: noise bursts of changing level and pitch-like
// tones, with pauses, different in every channel (fixed seed).
std::vector<float> Input(UINT32 channels, UINT32 rate) {
  std::mt19937 rng(21);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(rate) * channels);
  for (UINT32 i = 0; i < rate; ++i) {
    const UINT32 syllable = i / (rate / 8);
    const float level = syllable % 4 == 3 ? 0.0f : 0.05f * static_cast<float>(1 + syllable % 3);
    for (UINT32 c = 0; c < channels; ++c) {
      const double f0 = 120.0 + 40.0 * c + 10.0 * syllable;
      x[static_cast<size_t>(i) * channels + c] =
          level * (0.6f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * f0 * i / rate)) + 0.3f * noise(rng));
    }
  }
  return x;
}

struct Result {
  double meanFraction = 0, p99Fraction = 0;
  HRESULT lock = S_OK;
  int passThrough = 0;
};
std::map<std::string, Result> g_results;

void BM_Chain(benchmark::State& state, const ChainCase* cc, UINT32 rate, UINT32 channels, std::string label) {
  IAPOCommon* chain = nullptr;
  if (FAILED(CreateEffectLib(cc->iid, &chain)) || chain == nullptr) {
    state.SkipWithError("chain not in this build");
    return;
  }
  FakePropertyStore endpoint, fx;
  chain->Init(&endpoint, &fx);
  for (const Setting& s : cc->keys()) fx.SetDword(s.key, s.value);
  if (cc->channelEqLists)
    for (DWORD pid = 1; pid <= 7; ++pid) fx.SetText(Pid(PKEY_RENDER_CHANNELEQ_CHANNEL, pid), L"3;-2;1;4;-1;2;-3;1;2;-2");
  const UINT32 frames = rate / 100;
  const WAVEFORMATEX f = NvMakeFloatFormat(channels, rate);
  Result res;
  res.lock = chain->ValidateFormat(&f, &f, frames, &fx);
  const std::vector<float> input = Input(channels, rate);
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  std::vector<double> calls;
  calls.reserve(1 << 16);
  size_t pos = 0;
  for (auto _ : state) {
    const float* in = input.data() + pos * channels;
    const auto t0 = std::chrono::steady_clock::now();
    const HRESULT hr = chain->Process(in, out.data(), frames);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out.data());
    calls.push_back(std::chrono::duration<double>(t1 - t0).count());
    if (hr != S_OK) ++res.passThrough;
    pos += frames;
    if (pos + frames > rate) pos = 0;
  }
  chain->Release();
  if (calls.empty()) return;
  double sum = 0;
  for (double t : calls) sum += t;
  std::sort(calls.begin(), calls.end());
  const double period = 0.010;
  res.meanFraction = sum / static_cast<double>(calls.size()) / period;
  res.p99Fraction = calls[std::min(calls.size() - 1, calls.size() * 99 / 100)] / period;
  state.counters["mean_%"] = 100.0 * res.meanFraction;
  state.counters["p99_%"] = 100.0 * res.p99Fraction;
  g_results[label] = res;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> order;
  for (const ChainCase& cc : kChains)
    for (UINT32 channels : cc.layouts)
      for (UINT32 rate : {44100u, 48000u, 96000u}) {
        const std::string label = std::string(cc.name) + "/" + std::to_string(channels) + "ch/" + std::to_string(rate);
        order.push_back(label);
        benchmark::RegisterBenchmark(("BM_Chain/" + label).c_str(), BM_Chain, &cc, rate, channels, label)
            ->Unit(benchmark::kMicrosecond);
      }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nEvery chain with all its effects on, 10 ms calls, share of the period:\n");
  std::printf("%-32s %8s %8s  %s\n", "chain/layout/rate", "mean %", "p99 %", "notes");
  for (const std::string& label : order) {
    auto it = g_results.find(label);
    if (it == g_results.end()) continue;
    const Result& r = it->second;
    char notes[96] = "";
    if (FAILED(r.lock)) std::snprintf(notes, sizeof(notes), "lock 0x%08X", static_cast<unsigned>(r.lock));
    else if (r.passThrough > 0) std::snprintf(notes, sizeof(notes), "%d calls passed through", r.passThrough);
    std::printf("%-32s %8.3f %8.3f  %s\n", label.c_str(), 100.0 * r.meanFraction, 100.0 * r.p99Fraction, notes);
  }
  benchmark::Shutdown();
  return 0;
}
