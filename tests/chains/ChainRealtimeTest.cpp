// The real-time path allocates nothing: every chain, with its real modules
// switched on, runs Process over uneven blocks, several rates and channel
// layouts, with live setting changes in between, while the global allocation
// functions count what the calling thread asks for. Non-finite input must not
// reach the output either.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "../platform/CountingAllocator.h"
#include "FakePropertyStore.h"
#include "chains/CaptureKeys.h"
#include "chains/IAPOCommon.h"
#include "chains/PlaybackKeys.h"
#include "chains/PlaybackMFXKeys.h"
#include "modules/ModuleCommon.h"

namespace {

// --- Chain cases --------------------------------------------------------------

constexpr DWORD U(int v) { return static_cast<DWORD>(v); }

// A live change: the key flips between two values (an enable between 0 and on).
struct Toggle {
  // Set writes this key in the store, then RunFormat hands its address to PropertyValueChanged.
  PROPERTYKEY key;
  DWORD on;
  // The default of 0 lets a row such as {key, 1} describe an enable switch; level rows give both
  // values, for example 100 and 330.
  DWORD off = 0;
  const wchar_t* textOn = nullptr;  // a text value instead of a number
  const wchar_t* textOff = nullptr;
};

// One chain under test: settings fills the store before Init, and toggles lists the keys RunFormat
// flips while audio runs.
struct ChainCase {
  const char* name;
  const IID* iid;
  bool render;
  bool modules;  // false while none of the chain's modules exists
  std::vector<UINT32> rates;
  void (*settings)(FakePropertyStore&);
  std::vector<Toggle> toggles;  // flipped between blocks
};

// Builds a key from a family GUID and a pid, for settings that are addressed as a run of
// consecutive pids.
PROPERTYKEY Pid(const GUID& family, DWORD pid) { return {family, pid}; }

void EndpointSettings(FakePropertyStore& s) {
  s.SetDword(PKEY_RENDER_KUMORA_ENABLE, 1);
  s.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
  for (DWORD p = kSpeakerShifterAnglePidFirst; p <= kSpeakerShifterAnglePidLast; ++p)
    s.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ANGLE(p), 20 + 40 * p);
  // The offset from the first pid spreads the distances: the first gets 50, the second 80, the
  // third 110.
  for (DWORD p = kSpeakerShifterDistancePidFirst; p <= kSpeakerShifterDistancePidLast; ++p)
    s.SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(p), 50 + 30 * (p - kSpeakerShifterDistancePidFirst));
  s.SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(kSpeakerShifterLfeDistancePid2), 120);
  s.SetDword(PKEY_RENDER_HALVORA_ENABLE, 1);
  // Starts at 0 although its toggle has 1 as the on value, so the first round begins with it off
  // and the settle step after that round turns it on.
  s.SetDword(PKEY_RENDER_HALVORA_CTC, 0);
  s.SetDword(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
  s.SetDword(PKEY_RENDER_VRMSLIMITER_LEVEL, 40);
  s.SetDword(PKEY_RENDER_VRMSLIMITER_WINDOWTIME, 50);
}

void ModeSettings(FakePropertyStore& s) {
  using nv_mfxkeys::kFamilyParametricEq;
  s.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  for (DWORD b = 0; b < 10; ++b) {
    // Bands alternate between -5 and 6. The store holds DWORDs, so U carries a negative as two's
    // complement: -5 becomes 0xFFFFFFFB.
    s.SetDword(Pid(kFamilyParametricEq, 1 + b), U(b % 2 ? 6 : -5));
    s.SetDword(Pid(kFamilyParametricEq, 21 + b), 7 + b);
  }
  s.SetDword(PKEY_RENDER_CHANNELEQ_ENABLE, 1);
  // Ten values separated by semicolons; the last is the pid itself, so the seven texts all differ.
  for (DWORD c = 1; c <= 7; ++c) s.SetText(Pid(nv_mfxkeys::kFamilyChannelEq, c), L"3;-2;4;0;1;-5;2;6;-1;" + std::to_wstring(c));
  s.SetDword(PKEY_RENDER_KEYSHIFT_ENABLE, 1);
  s.SetDword(PKEY_RENDER_KEYSHIFT_KEY, U(-3));
  s.SetDword(PKEY_RENDER_VOCALCANCEL_ENABLE, 1);
  s.SetDword(PKEY_RENDER_VOCALCANCEL_LEVEL, 70);
  s.SetDword(PKEY_RENDER_BASSMANAGER_ENABLE, 1);
  s.SetDword(PKEY_RENDER_BASSMANAGER_CROSSOVER, 150);
  s.SetDword(PKEY_RENDER_BASSMANAGER_GAIN, 16);
  s.SetDword(PKEY_RENDER_BASSMANAGER_SPEAKERFLAGS, 0x3);
  s.SetDword(PKEY_RENDER_SWAP_CHANNELS, 1);
  s.SetDword(PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 1);
  s.SetDword(PKEY_RENDER_ADAPTIVEVOLUME_LEVEL, 90);
}

// The second enable here has no toggle in Cases, so it stays on for the whole run while the others
// are flipped.
void StreamSettings(FakePropertyStore& s) {
  s.SetDword(PKEY_RENDER_GLINTRA_ENABLE, 1);
  s.SetDword(PKEY_RENDER_GLINTRA_LEVEL, 9);
  s.SetDword(PKEY_RENDER_OSTREL_ENABLE, 1);
  s.SetDword(PKEY_RENDER_VIRTUALBASS_ENABLE, 1);
}

void CaptureEndpointSettings(FakePropertyStore& s) {
  s.SetDword(PKEY_CAPTURE_MICEQ_ENABLE, 1);
  s.SetDword(PKEY_CAPTURE_MICEQ_LPF_ENABLE, 1);
  s.SetDword(PKEY_CAPTURE_MICEQ_LPF_FREQ, 6000);
  s.SetDword(PKEY_CAPTURE_MICEQ_HPF_ENABLE, 1);
  s.SetDword(PKEY_CAPTURE_MICEQ_HPF_FREQ, 120);
  s.SetDword(PKEY_CAPTURE_MICEQ_PREGAIN, 4);
  // Band keys are consecutive pids counted from the first band's pid, with gains alternating
  // between -4 and 5.
  for (DWORD b = 0; b < kMicEQBandCount; ++b)
    s.SetDword(Pid(nv_capture_keys::kFamilyMicEQ, PKEY_CAPTURE_MICEQ_BANDS.pid + b), U(b % 2 ? 5 : -4));
  s.SetDword(PKEY_CAPTURE_ANTICLIP_ENABLE, 1);
}

// Negative levels go through U, so -20 is stored as 0xFFFFFFEC. The last enable has no toggle and
// stays on throughout.
void CaptureModeSettings(FakePropertyStore& s) {
  s.SetDword(PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 1);
  s.SetDword(PKEY_CAPTURE_VOCALDRC_PEAKLEVELTHRESHOLD, U(-20));
  s.SetDword(PKEY_CAPTURE_VOCALDRC_COMPRESSORRATIO, 4);
  s.SetDword(PKEY_CAPTURE_VOCALDRC_SOFTKNEEWIDTH, 6);
  s.SetDword(PKEY_CAPTURE_VOCALDRC_COMPRESSORATTACKTIME, 5);
  s.SetDword(PKEY_CAPTURE_VOCALDRC_COMPRESSORRELEASETIME, 80);
  s.SetDword(PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, 6);
  s.SetDword(PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, 1);
  s.SetDword(PKEY_CAPTURE_VOCALDRC_NOISEGATETH, U(-50));
  s.SetDword(PKEY_CAPTURE_VOCALDRC_TARGETNOISEGATEDGAIN, U(-30));
  s.SetDword(PKEY_CAPTURE_VOCALDRC_NOISEGATEATTACKTIME, 3);
  s.SetDword(PKEY_CAPTURE_VOCALDRC_NOISEGATERELEASETIME, 60);
  s.SetDword(PKEY_CAPTURE_SYLVETH_ENABLE, 1);
  s.SetDword(PKEY_CAPTURE_SYLVETH_PRESET, 2);
  s.SetDword(PKEY_CAPTURE_MICECHO_ENABLE, 1);
  s.SetDword(PKEY_CAPTURE_MICECHO_LEVEL, 60);
  s.SetDword(PKEY_CAPTURE_VOCALEFFECT_ENABLE, 1);
}

// Built once on first use and returned by reference, so the toggle keys whose addresses go to the
// chain live until the program ends. The stream row has modules false: it must still accept a
// format, allocate nothing and stay finite, but it need not process or change a block.
const std::vector<ChainCase>& Cases() {
  static const std::vector<ChainCase> cases = {
      {"render endpoint", &IID_IPlaybackEFXLib, true, true, {44100, 48000, 96000, 192000}, EndpointSettings,
       {{PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1},
        {PKEY_RENDER_KUMORA_ENABLE, 1},
        {PKEY_RENDER_HALVORA_ENABLE, 1},
        {PKEY_RENDER_HALVORA_MODE, 1},
        {PKEY_RENDER_HALVORA_CTC, 1},
        {PKEY_RENDER_HALVORA_ROOM, 2},
        {PKEY_RENDER_SPEAKERSHIFTER_ANGLE(2), 100, 330},
        {PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(9), 80, 300},
        {PKEY_RENDER_VRMSLIMITER_ENABLE, 1},
        {PKEY_RENDER_VRMSLIMITER_LEVEL, 20, 90}}},
      {"render mode", &IID_IPlaybackMFXLib, true, true, {44100, 48000, 96000, 192000}, ModeSettings,
       {{PKEY_RENDER_EQ_ENABLE, 1},
        {PKEY_RENDER_CHANNELEQ_ENABLE, 1},
        {PKEY_RENDER_KEYSHIFT_ENABLE, 1},
        {PKEY_RENDER_VOCALCANCEL_ENABLE, 1},
        {PKEY_RENDER_BASSMANAGER_ENABLE, 1},
        {{nv_mfxkeys::kFamilyParametricEq, 3}, U(9), U(-9)},
        {PKEY_RENDER_CHANNELEQ_CHANNEL, 0, 0, L"5;5;-5;0;2;-3;1;0;4;-6", L"-4;0;3;3;-2;0;6;-1;0;2"},
        {PKEY_RENDER_KEYSHIFT_KEY, U(4), U(-2)},
        {PKEY_RENDER_VOCALCANCEL_LEVEL, 90, 20},
        {PKEY_RENDER_BASSMANAGER_CROSSOVER, 80, 200},
        {PKEY_RENDER_SWAP_CHANNELS, 1},
        {PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 1},
        {PKEY_RENDER_ADAPTIVEVOLUME_LEVEL, 100, 0},
        {PKEY_RENDER_ADAPTIVEVOLUME_FLAG, 1, 0}}},
      {"render stream", &IID_IPlaybackSFXLib, true, false, {44100, 48000, 96000, 192000}, StreamSettings,
       {{PKEY_RENDER_GLINTRA_ENABLE, 1}, {PKEY_RENDER_GLINTRA_LEVEL, 10, 3}, {PKEY_RENDER_VIRTUALBASS_ENABLE, 1}}},
      {"capture endpoint", &IID_IRecordingEFXLib, false, true, {16000, 44100, 48000, 96000}, CaptureEndpointSettings,
       {{PKEY_CAPTURE_MICEQ_ENABLE, 1},
        {PKEY_CAPTURE_MICEQ_HPF_ENABLE, 1},
        {{nv_capture_keys::kFamilyMicEQ, PKEY_CAPTURE_MICEQ_BANDS.pid + 4}, U(8), U(-8)},
        {PKEY_CAPTURE_MICEQ_LPF_FREQ, 4000, 9000},
        {PKEY_CAPTURE_MICEQ_PREGAIN, 6, 1}}},
      {"capture mode", &IID_IRecordingMFXLib, false, true, {16000, 44100, 48000, 96000}, CaptureModeSettings,
       {{PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 1},
        {PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, 1},
        {PKEY_CAPTURE_SYLVETH_ENABLE, 1},
        {PKEY_CAPTURE_MICECHO_ENABLE, 1},
        {PKEY_CAPTURE_VOCALDRC_PEAKLEVELTHRESHOLD, U(-30), U(-10)},
        {PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, 9, 2},
        {PKEY_CAPTURE_SYLVETH_PRESET, 3, 1},
        {PKEY_CAPTURE_MICECHO_LEVEL, 90, 30}}},
  };
  return cases;
}

struct Layout {
  UINT32 in, out;
};

// Every chain gets the equal layouts; only render chains also get 8 to 2, which RunFormat leaves
// out of the changed count.
std::vector<Layout> Layouts(bool render) {
  std::vector<Layout> l = {{1, 1}, {2, 2}, {6, 6}, {8, 8}};
  if (render) l.push_back({8, 2});
  return l;
}

WAVEFORMATEX FloatFormat(UINT32 channels, UINT32 rate) { return NvMakeFloatFormat(channels, rate); }

// The frame limit passed to ValidateFormat. The buffers are sized for it, so no entry of kBlocks
// may exceed it.
constexpr UINT32 kMaxFrames = 1024;
// Sizes run from a single frame to the full limit and back, so state carried between blocks has to
// cope with a new length on nearly every call.
const UINT32 kBlocks[] = {1, 17, 441, 480, kMaxFrames, 480, 17, 441, 1};

// A loud multi-tone test signal, different on each channel.
void Fill(std::vector<float>& x, UINT32 frames, UINT32 channels, UINT32 rate, std::uint64_t* phase) {
  // The caller's phase counter advances once per frame and is not reset between blocks, so the
  // tone runs on smoothly across uneven block sizes.
  for (UINT32 i = 0; i < frames; ++i, ++*phase)
    for (UINT32 c = 0; c < channels; ++c) {
      double t = static_cast<double>(*phase) / rate;
      // Channel 0 carries 220 Hz and channel 7 carries 1760 Hz, each with a shared 3100 Hz tone.
      // The peaks add up to at most 0.8, so the input itself stays below full scale.
      x[i * channels + c] = static_cast<float>(0.5 * std::sin(2 * 3.14159265 * (220.0 * (c + 1)) * t) +
                                               0.3 * std::sin(2 * 3.14159265 * 3100.0 * t));
    }
}

// Filled afresh for each format. The test checks the allocation and non-finite counts per format
// and sums only locks, processed and changed over the chain.
struct RunResult {
  int locks = 0;       // formats the chain accepted
  int processed = 0;   // Process calls that answered S_OK
  int nonFinite = 0;   // non-finite output samples on clean input
  int nonFiniteBad = 0; // non-finite output samples for the bad blocks
  int changed = 0;     // clean blocks whose output differs from the input
  long allocations = 0;
  long mallocs = 0;
};

// A non-null textOn alone selects the text branch, so a text toggle has to supply textOff as well;
// its numbers are then ignored.
void Set(FakePropertyStore& store, const Toggle& tg, bool on) {
  if (tg.textOn) {
    store.SetText(tg.key, on ? tg.textOn : tg.textOff);
  } else {
    store.SetDword(tg.key, on ? tg.on : tg.off);
  }
}

// Locks one format and runs the block pattern with live changes in between.
void RunFormat(IAPOCommon* chain, const ChainCase& cc, FakePropertyStore& store, UINT32 rate, Layout lay,
               RunResult* r) {
  WAVEFORMATEX fi = FloatFormat(lay.in, rate), fo = FloatFormat(lay.out, rate);
  // A refused format is no failure here: all counts stay 0 and the caller only asks that at least
  // one format per chain is accepted. Any answer other than S_OK counts as a refusal.
  if (chain->ValidateFormat(&fi, &fo, kMaxFrames, &store) != S_OK) return;
  ++r->locks;
  std::vector<float> x(kMaxFrames * lay.in), y(kMaxFrames * lay.out);
  std::uint64_t phase = 0;
  const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};
  // Round 0 is clean, round 1 carries the bad blocks and round 2 is clean again, so a NaN that
  // lodged in filter or delay state would show up in the nonFinite count.
  for (int round = 0; round < 3; ++round) {
    std::size_t t = 0;
    for (UINT32 frames : kBlocks) {
      Fill(x, frames, lay.in, rate, &phase);
      // Single-frame blocks stay clean even in round 1, yet their output is still counted under
      // nonFiniteBad.
      if (round == 1 && frames > 1) {  // a block with NaN and infinities
        // Sample 0 becomes NaN, 7 plus infinity, 14 minus infinity, 21 NaN again. A step of 7
        // shares no factor with 2, 6 or 8 channels, so in a long enough block the bad values reach
        // every channel.
        for (UINT32 i = 0; i < frames * lay.in; i += 7) x[i] = kBad[(i / 7) % 3];
      }
      HRESULT hr;
      // The counters are running totals, so only the difference across the call belongs to this
      // block.
      long before = nvtest::NewCalls(), mallocsBefore = nvtest::MallocCalls();
      {
        // The scope encloses Process alone; format locking, store writes and property changes
        // happen outside it and may allocate.
        nvtest::CountingScope counting;
        hr = chain->Process(x.data(), y.data(), frames);
      }
      r->allocations += nvtest::NewCalls() - before;
      r->mallocs += nvtest::MallocCalls() - mallocsBefore;
      // After any other answer the output is not inspected, though the allocations of that call
      // have already been added.
      if (hr == S_OK) {
        ++r->processed;
        // Sample i of input and output is the same channel and frame only when the layouts match,
        // and bad input cannot serve as a reference.
        if (round != 1 && lay.in == lay.out) {
          bool differs = false;
          for (UINT32 i = 0; i < frames * lay.out && !differs; ++i) differs = std::fabs(y[i] - x[i]) > 1e-3f;
          // Adds 0 or 1, so a block counts once however many of its samples differ by more than
          // 0.001.
          r->changed += differs;
        }
        // The whole block is scanned, and the round decides which of the two counters a non-finite
        // sample goes to.
        for (UINT32 i = 0; i < frames * lay.out; ++i)
          if (!std::isfinite(y[i])) ++(round == 1 ? r->nonFiniteBad : r->nonFinite);
      }
      // A live change between blocks: the next toggle switches off, later on again.
      if (!cc.toggles.empty()) {
        const Toggle& tg = cc.toggles[t % cc.toggles.size()];
        // The quotient counts passes over the list, and even passes write the off value. With
        // three toggles, steps 0 to 2 write off, 3 to 5 on and 6 to 8 off.
        Set(store, tg, (t / cc.toggles.size()) % 2 != 0);
        // The store must be updated first, because the call passes only the key and the store, not
        // the new value.
        chain->PropertyValueChanged(&tg.key, &store);
        ++t;
      }
    }
    // Settle: every toggle back on before the next round.
    for (const Toggle& tg : cc.toggles) {
      // This restores the toggle's on value, not the one from settings: the stream level starts at
      // 9 but is 10 after the first round.
      Set(store, tg, true);
      chain->PropertyValueChanged(&tg.key, &store);
    }
  }
}

// The counters see every allocation form, so a zero below means something.
TEST(RealTime, CountersSeeEveryForm) {
  long before = nvtest::NewCalls(), mallocsBefore = nvtest::MallocCalls();
  nvtest::SetStackPrints(0);  // no stack prints for these
  {
    nvtest::CountingScope counting;
    // Alignment 64 exceeds the usual default for new, so Wide goes through the aligned allocation
    // functions, a separate set of overloads from the plain ones.
    struct alignas(64) Wide {
      float v[16];
    };
    // Through volatile pointers, so no new/delete pair is folded away.
    int* volatile a = new int(1);
    char* volatile b = new (std::nothrow) char[3];
    Wide* volatile c = new Wide();
    Wide* volatile d = new (std::nothrow) Wide[2];
    delete a;
    delete[] b;
    delete c;
    delete[] d;
  }
  nvtest::SetStackPrints(4);
  // One count each for the plain, nothrow array, aligned and aligned nothrow array forms; the four
  // deletes must add nothing.
  EXPECT_EQ(nvtest::NewCalls() - before, 4);
#if defined(NV_RT_SANITIZER)
  // In this build each of the four allocations is also expected to show up as one malloc call.
  EXPECT_EQ(nvtest::MallocCalls() - mallocsBefore, 4);
#else
  (void)mallocsBefore;
#endif
}

// One chain object serves all rates and layouts of its case, so each format is locked on top of
// the state and settings the previous one left.
TEST(RealTime, ProcessAllocatesNothingAndStaysFinite) {
  for (const ChainCase& cc : Cases()) {
    SCOPED_TRACE(cc.name);
    IAPOCommon* chain = nullptr;
    ASSERT_EQ(CreateEffectLib(*cc.iid, &chain), S_OK);
    // The endpoint store stays empty; all settings go into the second store, which later also
    // serves ValidateFormat and the live changes.
    FakePropertyStore store, endpoint;
    cc.settings(store);
    HRESULT init = chain->Init(&endpoint, &store);
    // E_NOINTERFACE is accepted as well as success, and the run goes on after either.
    EXPECT_TRUE(SUCCEEDED(init) || init == E_NOINTERFACE) << std::hex << init;
    RunResult r;
    for (UINT32 rate : cc.rates)
      for (Layout lay : Layouts(cc.render)) {
        SCOPED_TRACE(std::to_string(rate) + " Hz " + std::to_string(lay.in) + "->" + std::to_string(lay.out));
        // A fresh result per format lets a failed check name the rate and layout through the trace
        // above.
        RunResult one;
        RunFormat(chain, cc, store, rate, lay, &one);
        EXPECT_EQ(one.allocations, 0);
        EXPECT_EQ(one.mallocs, 0);
        EXPECT_EQ(one.nonFinite, 0);
        EXPECT_EQ(one.nonFiniteBad, 0);
        r.locks += one.locks;
        r.processed += one.processed;
        r.changed += one.changed;
      }
    EXPECT_GT(r.locks, 0) << "no format accepted";
    // Without this check a chain that refused or merely copied every block would pass the
    // zero-allocation test without proving anything.
    if (cc.modules) {
      EXPECT_GT(r.processed, 0) << "no block processed";
      EXPECT_GT(r.changed, 0) << "the modules left every block unchanged";
    }
    // Gives back the factory's reference while both stores are still alive, since they are
    // destroyed only at the end of the loop body.
    chain->Release();
  }
}

}  // namespace
