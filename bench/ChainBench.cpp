// Every effect chain through the chain factory with all its effects on: the
// keys that switch on every module the chain has, ten equaliser bands, the
// widest channel layout the chain takes (and a stereo microphone for the
// capture chains), at 44.1, 48 and 96 kHz in 10 ms calls. Each call is timed
// on its own; the figures are the mean and the 99th-percentile call as a
// fraction of the 10 ms period. Then every switch of every chain alone (and
// the chain with everything off) at 48 kHz, beside a scalar ten-biquad cascade
// on the same channels, so a slow stage shows by name. A module not in this
// build is simply absent (its factory makes nothing, the chain skips its
// slot), so the figures grow as modules land, without a change here. With
// --benchmark_repetitions the calls of every repetition are pooled.
// NV_BENCH_DUMP=file appends every run's calls to the file, one time per line
// under a "# label" line, to see how a chain's cost moves from call to call.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include "ScalarCascade.h"
#include "modules/EQ15BandLib.h"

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

// One switch of a chain: the keys that turn one effect on (with its settings).
struct Effect {
  const char* name;
  std::vector<Setting> keys;
};

std::vector<Effect> RenderEndpointEffects() {
  return {{"upmix", {{PKEY_RENDER_KUMORA_ENABLE, 1}}},
          {"headphone surround",
           {{PKEY_RENDER_HALVORA_ENABLE, 1}, {PKEY_RENDER_HALVORA_ROOM, 1}, {PKEY_RENDER_HALVORA_MODE, 1}}},
          {"speaker shifter + HRTF", {{PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1}}},
          {"head tracking",
           {{PKEY_RENDER_HEADTRACKING_ENABLE, 1},
            {PKEY_RENDER_HEADTRACKING_TRACKING, 1},
            {PKEY_RENDER_HEADTRACKING_REVERB_ENABLE, 1}}},
          {"RMS limiter", {{PKEY_RENDER_VRMSLIMITER_ENABLE, 1}}},
          {"AI TSR + TSE", {{PKEY_RENDER_AI_TSR_ENABLE, 1}, {PKEY_RENDER_AI_TSE_ENABLE, 1}}}};
}

std::vector<Effect> RenderModeEffects() {
  std::vector<Setting> eq = {{PKEY_RENDER_EQ_ENABLE, 1}};
  RenderEqBands(eq);
  const std::vector<Setting> vocal = {{PKEY_RENDER_VOCALCANCEL_ENABLE, 1}, {PKEY_RENDER_VOCALCANCEL_LEVEL, 100}};
  const std::vector<Setting> key = {{PKEY_RENDER_KEYSHIFT_ENABLE, 1}, {PKEY_RENDER_KEYSHIFT_KEY, 3}};
  std::vector<Setting> both = vocal;
  both.insert(both.end(), key.begin(), key.end());
  return {{"parametric EQ", eq},
          {"channel EQ", {{PKEY_RENDER_CHANNELEQ_ENABLE, 1}}},
          {"vocal removal", vocal},
          {"key shift", key},
          {"vocal removal + key shift", both},
          {"reverb", {{PKEY_RENDER_REVERB_ENABLE, 1}, {PKEY_RENDER_REVERB_PRESET, 1}}},
          {"bass manager",
           {{PKEY_RENDER_BASSMANAGER_ENABLE, 1},
            {PKEY_RENDER_BASSMANAGER_CROSSOVER, 100},
            {PKEY_RENDER_BASSMANAGER_GAIN, 12}}},
          {"adaptive volume", {{PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 1}, {PKEY_RENDER_ADAPTIVEVOLUME_LEVEL, 5}}},
          {"AI effect", {{PKEY_RENDER_AI_EFFECT_ENABLE, 1}}},
          {"swap channels", {{PKEY_RENDER_SWAP_CHANNELS, 1}}}};
}

std::vector<Effect> RenderStreamEffects() {
  return {{"enhancement", {{PKEY_RENDER_GLINTRA_ENABLE, 1}, {PKEY_RENDER_GLINTRA_LEVEL, 7}}},
          {"speech clarity",
           {{PKEY_RENDER_OSTREL_ENABLE, 1}, {PKEY_RENDER_OSTREL_LEVEL, 7}, {PKEY_RENDER_OSTREL_NRLEVEL, 3}}},
          {"virtual bass",
           {{PKEY_RENDER_VIRTUALBASS_ENABLE, 1},
            {PKEY_RENDER_VIRTUALBASS_EFFECT, 1},
            {PKEY_RENDER_VIRTUALBASS_LEVEL, 7},
            {PKEY_RENDER_VIRTUALBASS_FREQ, 100}}}};
}

std::vector<Effect> CaptureEndpointEffects() {
  std::vector<Setting> eq = {{PKEY_CAPTURE_MICEQ_ENABLE, 1},     {PKEY_CAPTURE_MICEQ_LPF_ENABLE, 1},
                             {PKEY_CAPTURE_MICEQ_LPF_FREQ, 8000}, {PKEY_CAPTURE_MICEQ_HPF_ENABLE, 1},
                             {PKEY_CAPTURE_MICEQ_HPF_FREQ, 100},  {PKEY_CAPTURE_MICEQ_PREGAIN, 6}};
  for (DWORD b = 0; b < kMicEQBandCount; ++b)
    eq.push_back({Pid(PKEY_CAPTURE_MICEQ_BANDS, PKEY_CAPTURE_MICEQ_BANDS.pid + b), static_cast<DWORD>(b % 2 ? 4 : 2)});
  return {{"microphone EQ", eq},
          {"anti-clip",
           {{PKEY_CAPTURE_ANTICLIP_ENABLE, 1},
            {PKEY_CAPTURE_ANTICLIP_DECAYRATE, 10},
            {PKEY_CAPTURE_ANTICLIP_MAXGAIN, 12}}}};
}

std::vector<Effect> CaptureModeEffects() {
  return {{"headset noise cancellation", {{PKEY_CAPTURE_ENC_ENABLE, 1}}},
          {"HD noise reduction", {{PKEY_CAPTURE_HDNR_ENABLE, 1}}},
          {"noise reduction", {{PKEY_CAPTURE_NR_ENABLE, 1}, {PKEY_CAPTURE_NR_LEVEL, 20}}},
          {"microphone array", {{PKEY_CAPTURE_MICARRAY_ENABLE, 1}}},
          {"echo cancellation", {{PKEY_CAPTURE_AEC_ENABLE, 1}}},
          {"vocal compressor + gate",
           {{PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 1},
            {PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, 1},
            {PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, 15},
            {PKEY_CAPTURE_VOCALDRC_NOISEGATETH, 40}}},
          {"AI noise reduction", {{PKEY_CAPTURE_AI_NR_ENABLE, 1}}},
          {"AI voice conversion", {{PKEY_CAPTURE_AI_SYLVETH_ENABLE, 1}}},
          {"microphone echo", {{PKEY_CAPTURE_MICECHO_ENABLE, 1}, {PKEY_CAPTURE_MICECHO_LEVEL, 50}}},
          {"key shifter (voice changer)", {{PKEY_CAPTURE_SYLVETH_ENABLE, 1}, {PKEY_CAPTURE_SYLVETH_PRESET, 1}}},
          {"vocal effect", {{PKEY_CAPTURE_VOCALEFFECT_ENABLE, 1}, {PKEY_CAPTURE_VOCALEFFECT_LEVEL, 5}}}};
}

struct ChainCase {
  const char* name;
  IID iid;
  std::vector<Effect> (*effects)();
  std::vector<UINT32> layouts;       // channels in and out, everything on
  std::vector<UINT32> aloneLayouts;  // channels in and out, each effect alone
  bool channelEqLists;               // the render mode chain's per-channel equaliser texts
};

const ChainCase kChains[] = {
    {"render_endpoint", IID_IPlaybackEFXLib, RenderEndpointEffects, {8}, {8}, false},
    {"render_mode", IID_IPlaybackMFXLib, RenderModeEffects, {8}, {8}, true},
    {"render_stream", IID_IPlaybackSFXLib, RenderStreamEffects, {8}, {2, 8}, false},
    {"capture_endpoint", IID_IRecordingEFXLib, CaptureEndpointEffects, {2, 8}, {2}, false},
    {"capture_mode", IID_IRecordingMFXLib, CaptureModeEffects, {2, 8}, {2}, false},
};

// Every switch of a chain at once (effects listed twice set the same values).
std::vector<Setting> AllKeys(const ChainCase& cc) {
  std::vector<Setting> s;
  for (const Effect& e : cc.effects()) s.insert(s.end(), e.keys.begin(), e.keys.end());
  return s;
}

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
  std::vector<double> calls;  // seconds per call, every repetition
  std::vector<double> means;  // the mean call of each repetition
  HRESULT lock = S_OK;
  int passThrough = 0;
};
std::map<std::string, Result> g_results;

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double t : v) sum += t;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q))];
}

void BM_Chain(benchmark::State& state, const ChainCase* cc, std::vector<Setting> keys, UINT32 rate,
              UINT32 channels, std::string label) {
  IAPOCommon* chain = nullptr;
  if (FAILED(CreateEffectLib(cc->iid, &chain)) || chain == nullptr) {
    state.SkipWithError("chain not in this build");
    return;
  }
  FakePropertyStore endpoint, fx;
  chain->Init(&endpoint, &fx);
  for (const Setting& s : keys) fx.SetDword(s.key, s.value);
  if (cc->channelEqLists)
    for (DWORD pid = 1; pid <= 7; ++pid) fx.SetText(Pid(PKEY_RENDER_CHANNELEQ_CHANNEL, pid), L"3;-2;1;4;-1;2;-3;1;2;-2");
  const UINT32 frames = rate / 100;
  const WAVEFORMATEX f = NvMakeFloatFormat(channels, rate);
  Result& res = g_results[label];
  res.lock = chain->ValidateFormat(&f, &f, frames, &fx);
  const std::vector<float> input = Input(channels, rate);
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  std::vector<double> calls;
  calls.reserve(1 << 16);
  size_t pos = 0;
  // The object's process call runs its chain with flush-to-zero and denormals-are-zero on; so does this.
  const unsigned int csr = _mm_getcsr();
  _mm_setcsr(csr | 0x8040u);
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
  _mm_setcsr(csr);
  chain->Release();
  if (calls.empty()) return;
  const double period = 0.010;
  state.counters["mean_%"] = 100.0 * Mean(calls) / period;
  state.counters["p99_%"] = 100.0 * Quantile(calls, 0.99) / period;
  res.calls.insert(res.calls.end(), calls.begin(), calls.end());
  res.means.push_back(Mean(calls));
  if (const char* path = std::getenv("NV_BENCH_DUMP"); path != nullptr && *path != 0) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "# %s, %zu calls, us\n", label.c_str(), calls.size());
      for (double t : calls) std::fprintf(f, "%.3f\n", 1e6 * t);
      std::fclose(f);
    }
  }
}

// The one reference every stage can stand beside: ten peaking sections in a
// plain scalar loop, channel by channel, band by band, sample by sample, on the
// same input block (copied afresh each call, the copy timed with it as the
// chain's own conversion is).
void BM_ScalarCascade(benchmark::State& state, UINT32 rate, UINT32 channels, std::string label) {
  const UINT32 frames = rate / 100;
  const std::vector<float> input = Input(channels, rate);
  const UINT32 freq[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  nvdsp::BiquadCoefs k[10];
  DesignScalarCascade(freq, rate, k);
  std::vector<float> x(static_cast<size_t>(frames) * channels), out(x.size());
  std::vector<float> z(static_cast<size_t>(channels) * 20, 0.0f);
  std::vector<double> calls;
  calls.reserve(1 << 16);
  size_t pos = 0;
  for (auto _ : state) {
    const float* in = input.data() + pos * channels;
    const auto t0 = std::chrono::steady_clock::now();
    for (UINT32 c = 0; c < channels; ++c) {
      float* xc = x.data() + static_cast<size_t>(c) * frames;
      for (UINT32 n = 0; n < frames; ++n) xc[n] = in[static_cast<size_t>(n) * channels + c];
      RunScalarCascade(k, xc, frames, z.data() + static_cast<size_t>(c) * 20);
      for (UINT32 n = 0; n < frames; ++n) out[static_cast<size_t>(n) * channels + c] = xc[n];
    }
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    calls.push_back(std::chrono::duration<double>(t1 - t0).count());
    pos += frames;
    if (pos + frames > rate) pos = 0;
  }
  Result& res = g_results[label];
  res.calls.insert(res.calls.end(), calls.begin(), calls.end());
  if (!calls.empty()) res.means.push_back(Mean(calls));
}

std::string CascadeLabel(UINT32 channels, UINT32 rate) {
  return "scalar_cascade/" + std::to_string(channels) + "ch/" + std::to_string(rate);
}

}  // namespace

// NV_BENCH_CALLS=N runs every benchmark for exactly N calls, so an
// instruction profile divides evenly:
//   NV_BENCH_CALLS=200 valgrind --tool=callgrind --collect-atstart=no
//     --toggle-collect='*Lib::Process(float const*, float*, unsigned int)' nv_bench_chains ...
benchmark::internal::Benchmark* Fixed(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("NV_BENCH_CALLS"); n != nullptr && std::atoi(n) > 0) b->Iterations(std::atoi(n));
  return b;
}

int main(int argc, char** argv) {
  std::vector<std::string> order;
  for (const ChainCase& cc : kChains)
    for (UINT32 channels : cc.layouts)
      for (UINT32 rate : {44100u, 48000u, 96000u}) {
        const std::string label = std::string(cc.name) + "/" + std::to_string(channels) + "ch/" + std::to_string(rate);
        order.push_back(label);
        Fixed(benchmark::RegisterBenchmark(("BM_Chain/" + label).c_str(), BM_Chain, &cc, AllKeys(cc), rate,
                                           channels, label))
            ->Unit(benchmark::kMicrosecond);
      }
  // Each effect alone at 48 kHz, beside the scalar cascade on as many channels.
  struct Alone {
    std::string label, cascade, row;
  };
  std::vector<Alone> alone;
  std::vector<UINT32> cascades;
  constexpr UINT32 kRate = 48000;
  for (const ChainCase& cc : kChains)
    for (UINT32 channels : cc.aloneLayouts) {
      const std::string layout = std::to_string(channels) + "ch";
      if (std::find(cascades.begin(), cascades.end(), channels) == cascades.end()) cascades.push_back(channels);
      std::vector<Effect> effects = cc.effects();
      effects.insert(effects.begin(), Effect{"(all off)", {}});
      for (const Effect& e : effects) {
        const std::string label = std::string(cc.name) + "/" + layout + "/" + e.name;
        alone.push_back({label, CascadeLabel(channels, kRate), e.name + std::string(", ") + layout + " (" + cc.name + ")"});
        Fixed(benchmark::RegisterBenchmark(("BM_Alone/" + label).c_str(), BM_Chain, &cc, e.keys, kRate, channels,
                                           label))
            ->Unit(benchmark::kMicrosecond);
      }
    }
  for (UINT32 channels : cascades)
    benchmark::RegisterBenchmark(("BM_" + CascadeLabel(channels, kRate)).c_str(), BM_ScalarCascade, kRate, channels,
                                 CascadeLabel(channels, kRate))
        ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  auto notesOf = [](const Result& r, char* notes, size_t n) {
    notes[0] = 0;
    if (FAILED(r.lock)) std::snprintf(notes, n, "lock 0x%08X", static_cast<unsigned>(r.lock));
    else if (r.passThrough > 0) std::snprintf(notes, n, "%d calls passed through", r.passThrough);
  };
  std::printf("\nEvery chain with all its effects on, 10 ms calls, share of the period:\n");
  std::printf("%-32s %8s %8s  %s\n", "chain/layout/rate", "mean %", "p99 %", "notes");
  for (const std::string& label : order) {
    auto it = g_results.find(label);
    if (it == g_results.end() || it->second.calls.empty()) continue;
    const Result& r = it->second;
    char notes[96];
    notesOf(r, notes, sizeof(notes));
    std::printf("%-32s %8.3f %8.3f  %s\n", label.c_str(), 100.0 * Mean(r.calls) / 0.010,
                100.0 * Quantile(r.calls, 0.99) / 0.010, notes);
  }
  std::printf("\nEach effect alone through its chain, 48 kHz, 10 ms calls (the chain's own cost included). mean:\n"
              "the median over the repetitions of each one's mean call; ratio: that mean over the scalar\n"
              "ten-biquad cascade's on the same channels; median and p99 calls of all repetitions pooled:\n");
  std::printf("%-50s %9s %7s %9s %9s  %s\n", "effect, layout (chain)", "mean us", "ratio", "median us", "p99 us",
              "notes");
  for (const Alone& a : alone) {
    auto it = g_results.find(a.label);
    auto ref = g_results.find(a.cascade);
    if (it == g_results.end() || it->second.calls.empty()) continue;
    const Result& r = it->second;
    const double mean = Quantile(r.means, 0.5);
    const double refMean = ref == g_results.end() ? 0.0 : Quantile(ref->second.means, 0.5);
    char notes[96];
    notesOf(r, notes, sizeof(notes));
    std::printf("%-50s %9.1f %7.2f %9.1f %9.1f  %s\n", a.row.c_str(), 1e6 * mean, refMean > 0 ? mean / refMean : 0.0,
                1e6 * Quantile(r.calls, 0.5), 1e6 * Quantile(r.calls, 0.99), notes);
  }
  for (UINT32 channels : cascades) {
    auto it = g_results.find(CascadeLabel(channels, kRate));
    if (it == g_results.end() || it->second.calls.empty()) continue;
    const Result& r = it->second;
    std::printf("%-50s %9.1f %7.2f %9.1f %9.1f\n", ("scalar ten-biquad cascade, " + std::to_string(channels) + "ch").c_str(),
                1e6 * Quantile(r.means, 0.5), 1.0, 1e6 * Quantile(r.calls, 0.5), 1e6 * Quantile(r.calls, 0.99));
  }
  benchmark::Shutdown();
  return 0;
}
