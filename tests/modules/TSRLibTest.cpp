// CTSRLib against stand-in AI render services (Windows), and its answers
// without a service (both builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "modules/TSRLib.h"
#include "ModuleTestUtil.h"

#if defined(_WIN32)
#include "../links/ServiceStandIn.h"
#include "links/NvPipe.h"
#endif

namespace {

struct Module : nvtest::FactoryModule {
  Module() : FactoryModule(CreateTSRLib) { EXPECT_NE(p, nullptr); }
};

}  // namespace

TEST(TSRLib, WithoutServiceInitIsFalseAndSettingsAreChecked) {
#if defined(_WIN32)
  nvtest::UseOwnServicePipes();
#endif
  Module m;
  EXPECT_EQ(m.Init(2, 48000, 480), S_FALSE);
  float buf[480] = {};
  float* p[2] = {buf, buf};
  EXPECT_EQ(m.p->Process(p, p, 480, 0, nullptr), E_FAIL);
  EXPECT_EQ(m.p->Process(p, nullptr, 480, 0, nullptr), E_POINTER);
  EXPECT_EQ(m.p->Process(p, p, 0, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(m.Init(5, 48000, 480), E_INVALIDARG);  // more channels than its buffers
  const struct {
    BYTE id;
    INT32 v;
    HRESULT hr;
  } cases[] = {{NVParamId_AI_TSR_NRLevel, 20, S_OK},     {NVParamId_AI_TSR_NRLevel, 41, E_INVALIDARG},
               {NVParamId_AI_TSR_MuteLevel, -1, S_OK},   {NVParamId_AI_TSR_MuteLevel, -2, E_INVALIDARG},
               {NVParamId_AI_TSR_MuteLevel, 1000, S_OK}, {NVParamId_AI_TSR_Enable, 2, E_INVALIDARG},
               {NVParamId_AI_TSE_Enable, 1, S_OK},       {NVParamId_AI_TSE_TDEEnable, 0, S_OK},
               {NVParamId_AI_Sylveth_Pitch, 1, E_INVALIDARG}};
  for (const auto& c : cases) EXPECT_EQ(m.Set(c.id, c.v), c.hr) << int(c.id) << " " << c.v;
}

#if defined(_WIN32)

namespace {

// Streams `calls` blocks of two tones through the module in place, waiting
// `gapMs` after each call (the service's time to answer). Returns input and
// output of channels 0 and 1, interleaved per channel.
struct StreamRun {
  std::vector<float> in[2], out[2];
  std::vector<double> callMs;
};
// With `service`, waits instead until it has answered the call's block (and a little for the worker to take it).
StreamRun Stream(INVDSP* m, UINT32 rate, UINT32 frames, int calls, DWORD gapMs,
                 nvtest::StandIn* service = nullptr) {
  StreamRun r;
  std::vector<float> a(frames), b(frames);
  UINT64 t = 0;
  for (int k = 0; k < calls; ++k) {
    for (UINT32 i = 0; i < frames; ++i, ++t) {
      a[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(t) / rate));
      b[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(t) / rate));
    }
    r.in[0].insert(r.in[0].end(), a.begin(), a.end());
    r.in[1].insert(r.in[1].end(), b.begin(), b.end());
    float* p[2] = {a.data(), b.data()};
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    EXPECT_EQ(m->Process(p, p, frames, k * 10, nullptr), S_OK);
    QueryPerformanceCounter(&t1);
    r.callMs.push_back((t1.QuadPart - t0.QuadPart) * 1000.0 / f.QuadPart);
    r.out[0].insert(r.out[0].end(), a.begin(), a.end());
    r.out[1].insert(r.out[1].end(), b.begin(), b.end());
    if (service) {
      for (int i = 0; i < 1000 && service->replies.load() < k + 1; ++i) Sleep(1);
    }
    if (gapMs) Sleep(gapMs);
  }
  return r;
}

// Blocks of output that equal gain x the input `delay` samples earlier (within tol).
int MatchingBlocks(const StreamRun& r, UINT32 frames, int delay, float gain, float tol) {
  int n = 0;
  const int blocks = static_cast<int>(r.out[0].size() / frames);
  for (int k = 0; k < blocks; ++k) {
    bool ok = true;
    for (int c = 0; c < 2 && ok; ++c)
      for (UINT32 i = 0; i < frames && ok; ++i) {
        const int t = k * static_cast<int>(frames) + static_cast<int>(i);
        const float ref = t >= delay ? r.in[c][t - delay] : 0.0f;
        ok = std::fabs(r.out[c][t] - gain * ref) <= tol;
      }
    n += ok;
  }
  return n;
}

using TSRLibService = nvtest::ServiceTest;

}  // namespace

// At 48 kHz each block comes back kDelayBlocks blocks late, halved; a block
// whose reply is late plays the dry input of the same age, never silence.
TEST_F(TSRLibService, ProcessedBlocksAtAFixedDelayElseDryOfTheSameAge) {
  nvtest::StandIn audio(NvServicePipe::TsrAudio, nvtest::HalvingService);
  nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
  StreamRun r;
  {
    Module m;
    ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
    r = Stream(m.p, 48000, 480, 30, 3, &audio);
  }
  const int d = CTSRLib::kDelayBlocks;
  const int processed = MatchingBlocks(r, 480, d * 480, 0.5f, 1e-4f);
  const int dry = MatchingBlocks(r, 480, d * 480, 1.0f, 0.0f);
  EXPECT_EQ(processed + dry, 30 + d);  // the first blocks (silence: nothing came before them) are both
  EXPECT_GE(processed, 28);            // each reply came back long before its turn
  EXPECT_EQ(audio.requests.load(), 30);
}

TEST_F(TSRLibService, FortyFourKilohertzIsBridgedToTheService) {
  nvtest::StandIn audio(NvServicePipe::TsrAudio, nvtest::HalvingService);
  nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
  StreamRun r;
  {
    Module m;
    ASSERT_EQ(m.Init(2, 44100, 441), S_OK);
    r = Stream(m.p, 44100, 441, 40, 3, &audio);
  }
  EXPECT_EQ(audio.requests.load(), 40);
  // Level of the second half against the input: half or whole (dry), never silence.
  double eo = 0, ei = 0;
  for (size_t t = r.out[0].size() / 2; t < r.out[0].size(); ++t) {
    eo += r.out[0][t] * r.out[0][t];
    ei += r.in[0][t] * r.in[0][t];
  }
  const double gain = std::sqrt(eo / ei);
  EXPECT_GT(gain, 0.45);
  EXPECT_LT(gain, 1.05);
}

TEST_F(TSRLibService, SettingsAreSentInOrder) {
  nvtest::StandIn audio(NvServicePipe::TsrAudio, nvtest::HalvingService);
  nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
  {
    Module m;
    ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
    const struct {
      BYTE id;
      INT32 v;
    } sends[] = {{NVParamId_AI_TSR_Enable, 1},   {NVParamId_AI_TSE_Enable, 0},      {NVParamId_AI_TSR_NRLevel, 20},
                 {NVParamId_AI_TSR_MuteLevel, -1}, {NVParamId_AI_TSE_TDEEnable, 1}, {NVParamId_AI_TSR_NRLevel, 41}};
    for (const auto& s : sends) m.Set(s.id, s.v);
    for (int i = 0; i < 100 && setting.Log().size() < 5; ++i) Sleep(5);
  }
  EXPECT_EQ(setting.Log(), (std::vector<std::string>{"tsr_enable 1", "tse_enable 0", "tsr_nr_level 20",
                                                     "tsr_mute_level -1", "tse_tde_enable 1"}));
}

namespace {

// What a listener hears of a paced 48 kHz stream, block by block: the
// processed stream (half the input) or the dry one (the input itself), each at
// a delay of d whole blocks; 0 for anything else.
struct Heard {
  std::vector<int> state;  // +d processed at d blocks, -d dry at d blocks, 0 neither
  std::vector<LONGLONG> callAt;  // when each call began (performance counter)
  std::vector<float> first;      // the first sample of each block, as the service sees it
  // The delay most blocks are processed at.
  int Delay() const {
    int best = 0, count = 0;
    for (int d = 1; d <= 8; ++d) {
      const int n = static_cast<int>(std::count(state.begin(), state.end(), d));
      if (n > count) best = d, count = n;
    }
    return best;
  }
  double Share(int s, size_t from = 0) const {
    return static_cast<double>(std::count(state.begin() + from, state.end(), s)) / (state.size() - from);
  }
  // Changes between processed and dry, and of the delay.
  int Switches(size_t from) const {
    int n = 0;
    for (size_t k = from + 1; k < state.size(); ++k) n += state[k] != state[k - 1];
    return n;
  }
};

// Calls at the engine's pace; the left tone carries a small step per block, so
// that each block's first sample names it.
Heard PacedStream(INVDSP* m, int calls) {
  const UINT32 frames = 480;
  StreamRun r;
  Heard h;
  std::vector<float> a(frames), b(frames);
  UINT64 t = 0;
  const LONGLONG start = nvtest::Now();
  for (int k = 0; k < calls; ++k) {
    for (UINT32 i = 0; i < frames; ++i, ++t) {
      a[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(t) / 48000)) + 1e-4f * k;
      b[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(t) / 48000));
    }
    r.in[0].insert(r.in[0].end(), a.begin(), a.end());
    r.in[1].insert(r.in[1].end(), b.begin(), b.end());
    h.first.push_back(a[0]);
    float* p[2] = {a.data(), b.data()};
    h.callAt.push_back(nvtest::Now());
    EXPECT_EQ(m->Process(p, p, frames, k * 10, nullptr), S_OK);
    r.out[0].insert(r.out[0].end(), a.begin(), a.end());
    r.out[1].insert(r.out[1].end(), b.begin(), b.end());
    nvtest::PaceCall(start, k, 10.0);
  }
  for (int k = 0; k < calls; ++k) {
    int state = 0;
    for (int d = 1; d <= 8 && d <= k && !state; ++d) {
      bool half = true, same = true;
      for (int c = 0; c < 2; ++c)
        for (UINT32 i = 0; i < frames; ++i) {
          const float o = r.out[c][k * frames + i], x = r.in[c][(k - d) * frames + i];
          half = half && std::fabs(o - 0.5f * x) <= 1e-4f;
          same = same && o == x;
        }
      state = half ? d : (same ? -d : 0);
    }
    h.state.push_back(state);
  }
  return h;
}

// Blocks whose answer the service wrote at least leadMs before the call
// `turn` calls after the block's own (`answered`), and how many of them were
// heard processed at any delay (`heard`).
struct InTime {
  int blocks = 0, answered = 0, heard = 0;
};
InTime AnswersHeard(const Heard& h, nvtest::AnswerLog& log, int turn, double leadMs, int from) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  std::vector<char> heard(h.state.size(), 0);
  for (size_t j = 0; j < h.state.size(); ++j)
    if (h.state[j] > 0) heard[j - h.state[j]] = 1;
  std::lock_guard<std::mutex> l(log.lock);
  InTime r;
  for (size_t k = from; k + turn < h.state.size(); ++k) {
    ++r.blocks;
    LONGLONG at = -1;
    for (const auto& w : log.answers)
      if (w.first == h.first[k]) at = w.written;
    if (at < 0 || (h.callAt[k + turn] - at) * 1000.0 / f.QuadPart < leadMs) continue;
    ++r.answered;
    r.heard += heard[k];
  }
  return r;
}

// A block answered this long before its turn has time enough for the worker to
// take the answer, even on a loaded machine.
constexpr double kLeadMs = 5.0;
// Of the blocks answered in time, how many must be heard: nearly all (a loaded
// machine now and then keeps the worker off the processor for longer than the
// lead, so an answer or two in ten may still miss its turn).
int HeardFloor(int answered) { return answered - 2 - answered * 15 / 100; }

}  // namespace

// 200 paced stereo blocks at 48 kHz through a module served by a stand-in whose
// answers take `times` (each logged in `log`).
Heard StreamThroughStandIn(std::shared_ptr<nvtest::AnswerTimes> times, std::shared_ptr<nvtest::AnswerLog> log) {
  nvtest::StandIn audio(NvServicePipe::TsrAudio, nvtest::TimedHalvingService(times, log));
  nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
  Module m;
  EXPECT_EQ(m.Init(2, 48000, 480), S_OK);
  return PacedStream(m.p, 200);
}

// Services that keep up on average though single answers take longer: 7 +- 2
// ms per block, and 5 ms with every fourth answer taking 13 ms (more than the
// block period). Each block is heard processed whenever its answer came back
// before its turn, three blocks on, at that one constant delay, else dry.
// (How many answers come back in time depends on the machine: a loaded one
// delays the stand-in and the worker, so a stream that brought too few of them
// to judge is run again and the counts are pooled. Playing each answer one
// block late drops every answer that takes longer than a block.)
TEST_F(TSRLibService, ServiceThatKeepsUpIsHeardProcessedAtOneDelay) {
  RealDeadlines();
  const struct {
    const char* name;
    double meanMs, spreadMs;
    int slowAt;
    double slowMs;
  } cases[] = {{"7 +- 2 ms", 7.0, 2.0, -1, 0.0}, {"5 ms, every fourth 13 ms", 5.0, 0.5, -4, 13.0}};
  for (const auto& c : cases) {
    InTime pooled;
    int switches = 0;
    for (int attempt = 0; attempt < 4 && pooled.answered < 40; ++attempt) {
      auto times = std::make_shared<nvtest::AnswerTimes>(c.meanMs, c.spreadMs, 77 + attempt, c.slowAt, c.slowMs);
      auto log = std::make_shared<nvtest::AnswerLog>();
      const Heard h = StreamThroughStandIn(times, log);
      const int d = h.Delay();
      // Every block answered in time is heard, and the output leaves the processed stream only for the others.
      const InTime t = AnswersHeard(h, *log, CTSRLib::kDelayBlocks, kLeadMs, 10);
      std::printf("AI render at %s: delay %d blocks, %.1f %% processed, %.1f %% dry, %d switches; "
                  "%d of %d blocks answered in time, %d of them heard\n",
                  c.name, d, 100 * h.Share(d, 10), 100 * h.Share(-d, 10), h.Switches(10), t.answered, t.blocks,
                  t.heard);
      EXPECT_EQ(d, static_cast<int>(CTSRLib::kDelayBlocks)) << c.name;
      EXPECT_EQ(h.Share(d, 10) + h.Share(-d, 10), 1.0) << c.name;  // nothing at another delay, nothing else
      pooled.blocks += t.blocks;
      pooled.answered += t.answered;
      pooled.heard += t.heard;
      switches += h.Switches(10);
    }
    EXPECT_GE(pooled.heard, HeardFloor(pooled.answered)) << c.name;
    EXPECT_LE(switches, 2 * (pooled.blocks - pooled.heard) + 2) << c.name;
    EXPECT_GE(pooled.answered, 40) << c.name;  // enough to judge, over at most four streams
  }
}

// One answer 100 ms late: the blocks behind it come too late to be played and
// the dry stream fills in at the same delay; within a second the service has
// caught up, and from then on every block it answers in time is heard.
TEST_F(TSRLibService, OneLateAnswerIsHeardAgainWithinASecond) {
  RealDeadlines();
  auto times = std::make_shared<nvtest::AnswerTimes>(2.0, 1.0, 5, 50, 100.0);
  auto log = std::make_shared<nvtest::AnswerLog>();
  const Heard h = StreamThroughStandIn(times, log);
  const int d = h.Delay();
  ASSERT_EQ(d, static_cast<int>(CTSRLib::kDelayBlocks));
  const auto gap = std::find_if(h.state.begin() + 45, h.state.end(), [d](int s) { return s != d; });
  ASSERT_NE(gap, h.state.end()) << "the late answer was not missed";
  const auto back = std::find(gap, h.state.end(), d);
  // The first block not heard (played at the gap), and the first one after it that the service answered
  // in time.
  const int gapAt = static_cast<int>(gap - h.state.begin()), missed = gapAt - d;
  const auto inTimeFrom = [&](int k) { return AnswersHeard(h, *log, d, kLeadMs, k).answered; };
  int caughtUp = missed;
  while (caughtUp + d < static_cast<int>(h.state.size()) && inTimeFrom(caughtUp) == inTimeFrom(caughtUp + 1))
    ++caughtUp;
  const InTime t = AnswersHeard(h, *log, d, kLeadMs, missed);
  std::printf("one late answer: processed at %d blocks until block %d, again from block %d; block %d was the "
              "first answered in time again; after the gap %d of %d blocks answered in time, %d of them heard\n",
              d, gapAt, static_cast<int>(back - h.state.begin()), caughtUp, t.answered, t.blocks, t.heard);
  EXPECT_LT(caughtUp - missed, 100) << "the service has not caught up within a second";
  EXPECT_LE(back - h.state.begin(), caughtUp + d + 2) << "the first blocks answered in time are heard";
  for (auto k = gap; k != back; ++k) EXPECT_EQ(*k, -d) << "the dry stream fills in at the same delay";
  EXPECT_EQ(h.Share(d, gapAt) + h.Share(-d, gapAt), 1.0);  // processed or dry at the one delay, nothing else
  EXPECT_GE(t.heard, HeardFloor(t.answered));
}

// A service that goes wrong leaves the stream passing through undelayed once
// the link is down, and no call waits on it.
TEST_F(TSRLibService, MisbehavingServiceEndsInPassThrough) {
  const struct {
    const char* name;
    nvtest::StandIn::Serve serve;
  } cases[] = {
      {"mute", nvtest::HoldUntilClosed},
      {"huge length",
       [](HANDLE h, nvtest::StandIn&) {
         std::vector<float> block(960);
         const uint32_t len = 0xFFFFFFFFu;
         while (nvtest::StandIn::ReadAll(h, block.data(), 3840))
           if (!nvtest::StandIn::WriteAll(h, &len, 4)) return;
       }},
      {"disconnect after five blocks",
       [](HANDLE h, nvtest::StandIn&) {
         std::vector<float> block(960);
         std::vector<int16_t> pcm(960);
         const uint32_t len = 1920;
         for (int k = 0; k < 5 && nvtest::StandIn::ReadAll(h, block.data(), 3840); ++k)
           if (!nvtest::StandIn::WriteAll(h, &len, 4) || !nvtest::StandIn::WriteAll(h, pcm.data(), len)) return;
         DisconnectNamedPipe(h);
       }},
  };
  RealDeadlines();
  for (const auto& c : cases) {
    nvtest::StandIn audio(NvServicePipe::TsrAudio, c.serve);
    nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
    StreamRun r;
    {
      Module m;
      ASSERT_EQ(m.Init(2, 48000, 480), S_OK) << c.name;
      // The mute service is declared down after the worker's deadline.
      r = Stream(m.p, 48000, 480, 40, 10);
    }
    for (double ms : r.callMs) EXPECT_LT(ms, 50.0) << c.name;  // no call waits on the service
    // The last blocks are the input itself, undelayed.
    int undelayed = 0;
    for (int k = 30; k < 40; ++k) {
      bool same = true;
      for (int i = 0; i < 480; ++i) same &= r.out[0][k * 480 + i] == r.in[0][k * 480 + i];
      undelayed += same;
    }
    EXPECT_EQ(undelayed, 10) << c.name;
    for (float v : r.out[0]) ASSERT_TRUE(std::isfinite(v));
  }
}

// A second Init keeps the healthy connection (the stand-in serves only one);
// releasing the module while both workers wait returns at once.
TEST_F(TSRLibService, RepeatedInitKeepsTheLinkAndReleaseIsPrompt) {
  nvtest::StandIn audio(NvServicePipe::TsrAudio, nvtest::HalvingService);
  nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
  Module m;
  ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
  ASSERT_EQ(m.Init(2, 44100, 441), S_OK);
  StreamRun r = Stream(m.p, 44100, 441, 10, 0, &audio);
  EXPECT_EQ(audio.requests.load(), 10);
  Sleep(50);  // both workers wait on empty queues
  const ULONGLONG t0 = NvPipeClockUs();
  m.p->Release();
  m.p = nullptr;
  EXPECT_LT((NvPipeClockUs() - t0) / 1000, 200u);
}

// The input dump is a new file of raw interleaved floats; a file already at its
// name (planted) is left alone and the module runs without a dump.
TEST_F(TSRLibService, DumpFilesAreCreatedNewOrSkipped) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Norvale\\APOLog", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1, off = 0;
  RegSetValueExW(key, L"DumpInput_TSRLib", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
  CreateDirectoryW(L"C:\\Temp", nullptr);
  const auto dumpName = [](INVDSP* m) {
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "C:\\Temp\\EFXDumpInput_%p_48000_2.pcm", static_cast<void*>(m));
    return std::string(path);
  };
  const auto contents = [](const std::string& path) {
    std::string s;
    if (FILE* fp = std::fopen(path.c_str(), "rb")) {
      char b[4096];
      size_t n;
      while ((n = std::fread(b, 1, sizeof b, fp)) > 0) s.append(b, n);
      std::fclose(fp);
    }
    return s;
  };
  // Both live at once, so their names differ.
  auto first = std::make_unique<Module>();
  auto second = std::make_unique<Module>();
  const std::string planted = dumpName(first->p), fresh = dumpName(second->p);
  DeleteFileA(fresh.c_str());
  {
    nvtest::StandIn audio(NvServicePipe::TsrAudio, nvtest::HalvingService);
    nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
    Module& m = *first;
    FILE* fp = std::fopen(planted.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fputs("planted", fp);
    std::fclose(fp);
    ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
    Stream(m.p, 48000, 480, 2, 0);
    first.reset();
  }
  {
    nvtest::StandIn audio(NvServicePipe::TsrAudio, nvtest::HalvingService);
    nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
    ASSERT_EQ(second->Init(2, 48000, 480), S_OK);
    Stream(second->p, 48000, 480, 2, 0);
    second.reset();
  }
  RegSetValueExW(key, L"DumpInput_TSRLib", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), 4);
  RegCloseKey(key);
  EXPECT_EQ(contents(planted), "planted");
  EXPECT_EQ(contents(fresh).size(), 2u * 480 * 2 * sizeof(float));
  DeleteFileA(planted.c_str());
  DeleteFileA(fresh.c_str());
}

TEST_F(TSRLibService, UnsupportedRatesAndOtherBlockSizesPassThrough) {
  nvtest::StandIn audio(NvServicePipe::TsrAudio, nvtest::HalvingService);
  nvtest::StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
  Module m;
  for (const auto& c : {std::pair<UINT32, UINT32>{22050, 220}, {48000, 256}}) {
    ASSERT_EQ(m.Init(2, c.first, 512), S_OK);
    StreamRun r = Stream(m.p, c.first, c.second, 4, 0);
    EXPECT_EQ(r.out[0], r.in[0]) << c.first;
    EXPECT_EQ(r.out[1], r.in[1]) << c.first;
  }
}

#endif
