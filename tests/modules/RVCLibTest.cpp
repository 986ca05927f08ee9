// CRVCLib against stand-in voice-conversion services (Windows), and its answers
// without a service (both builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "modules/RVCLib.h"
#include "ModuleTestUtil.h"

#if defined(_WIN32)
#include "../links/ServiceStandIn.h"
#endif

namespace {

struct Module : nvtest::FactoryModule {
  Module() : FactoryModule(CreateRVCLib) { EXPECT_NE(p, nullptr); }
};

// Runs `calls` blocks of a sine (left) and its half (right) through the module
// in place; returns the input mono mix and channel 0 of the output.
struct StreamRun {
  std::vector<float> mono, out, in0;
  std::vector<HRESULT> results;
};
[[maybe_unused]] StreamRun Stream(INVDSP* m, UINT32 rate, UINT32 frames, int calls, WORD ch = 2) {
  StreamRun r;
  std::vector<float> bufs[2] = {std::vector<float>(frames), std::vector<float>(frames)};
  UINT64 t = 0;
  for (int k = 0; k < calls; ++k) {
    for (UINT32 i = 0; i < frames; ++i, ++t) {
      const float x = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(t) / rate));
      bufs[0][i] = x;
      bufs[1][i] = 0.5f * x;
      r.in0.push_back(x);
      r.mono.push_back(ch > 1 ? 0.75f * x : x);
    }
    float* p[2] = {bufs[0].data(), bufs[1].data()};
    r.results.push_back(m->Process(p, p, frames, k * 10, nullptr));
    r.out.insert(r.out.end(), bufs[0].begin(), bufs[0].end());
  }
  return r;
}

// Smallest relative residual of out[t] - gain * ref[t - d] over the delays 0..maxDelay, from sample `from`.
[[maybe_unused]] double BestResidual(const std::vector<float>& out, const std::vector<float>& ref, double gain, int maxDelay,
                    size_t from, int* delay) {
  double best = 1e9;
  for (int d = 0; d <= maxDelay; ++d) {
    double e = 0, s = 0;
    for (size_t t = from; t < out.size(); ++t) {
      const double v = out[t] - gain * ref[t - d];
      e += v * v;
      s += ref[t - d] * ref[t - d];
    }
    if (s > 0 && e / s < best) {
      best = e / s;
      *delay = d;
    }
  }
  return best;
}

}  // namespace

TEST(RVCLib, WithoutServiceInitIsFalseAndProcessFails) {
#if defined(_WIN32)
  nvtest::UseOwnServicePipes();
#endif
  Module m;
  EXPECT_EQ(m.Init(2, 48000, 480), S_FALSE);
  float buf[480] = {};
  float* p[2] = {buf, buf};
  EXPECT_EQ(m.p->Process(p, p, 480, 0, nullptr), E_FAIL);
  EXPECT_EQ(m.p->Process(nullptr, p, 480, 0, nullptr), E_POINTER);
  EXPECT_EQ(m.p->Process(p, p, 0, 0, nullptr), E_INVALIDARG);
  for (BYTE id = NVParamId_AI_Sylveth_Enable; id <= NVParamId_AI_Sylveth_DebugMode; ++id) EXPECT_EQ(m.Set(id, 3), S_OK);
  EXPECT_EQ(m.Set(NVParamId_AI_TSR_Enable, 1), E_INVALIDARG);
  EXPECT_EQ(m.p->SetParameter(NVParamId_AI_Sylveth_Pitch, 4, nullptr), E_POINTER);
}

TEST(RVCLib, PitchTextKeepsOneDecimal) {
  const struct {
    INT32 v;
    const char* text;
  } cases[] = {{25, "2.5"}, {-10, "-1.0"}, {0, "0.0"}, {15, "1.5"}, {-25, "-2.5"}, {-5, "-0.5"},
               {INT32_MIN, "-214748364.8"}};
  for (const auto& c : cases) {
    char buf[24];
    CRVCLib::FormatPitch(c.v, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.v;
  }
}

#if defined(_WIN32)

using RVCLibService = nvtest::ServiceTest;

TEST_F(RVCLibService, ConvertedVoiceAtEachRate) {
  const struct {
    UINT32 rate, frames, maxDelay;
  } cases[] = {{48000, 480, 200}, {44100, 441, 200}, {32000, 320, 200}, {48000, 481, 200}, {96000, 1920, 400}};
  for (const auto& c : cases) {
    nvtest::StandIn service(NvServicePipe::RvcAudio, nvtest::NegatingService);
    int delay = -1;
    double residual;
    int requests;
    {
      Module m;
      ASSERT_EQ(m.Init(2, c.rate, c.frames), S_OK) << c.rate;
      StreamRun r = Stream(m.p, c.rate, c.frames, 30);
      for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK);
      residual = BestResidual(r.out, r.mono, -1.0, c.maxDelay, r.out.size() / 2, &delay);
      requests = service.requests.load();
    }
    EXPECT_LT(residual, 1e-3) << c.rate << "/" << c.frames << " delay " << delay;
    EXPECT_GT(delay, 0) << c.rate;
    // Calls above 160 service samples are split (96 kHz, 20 ms calls: two requests each;
    // 481 frames at 48 kHz: a 161st sample now and then).
    if (c.frames * 100 == c.rate) {
      EXPECT_EQ(requests, 30) << c.rate;
    }
    if (c.rate == 96000) {
      EXPECT_EQ(requests, 60);
    }
    if (c.frames == 481) {
      EXPECT_GT(requests, 30);
    }
  }
}

TEST_F(RVCLibService, MonoMicrophoneUsesChannelZeroOnly) {
  nvtest::StandIn service(NvServicePipe::RvcAudio, nvtest::NegatingService);
  Module m;
  ASSERT_EQ(m.Init(1, 48000, 480), S_OK);
  StreamRun r = Stream(m.p, 48000, 480, 20, 1);
  int delay = -1;
  EXPECT_LT(BestResidual(r.out, r.mono, -1.0, 200, r.out.size() / 2, &delay), 1e-3);
  // The tone passed through would fit too (its own negation half a period later): it was converted.
  EXPECT_EQ(service.requests.load(), 20);
  EXPECT_FALSE(std::equal(r.out.begin() + r.out.size() / 2, r.out.end(), r.in0.begin() + r.in0.size() / 2));
}

TEST_F(RVCLibService, SettingsReachTheServiceAsText) {
  nvtest::StandIn service(NvServicePipe::RvcAudio, nvtest::NegatingService);
  {
    Module m;
    ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_Pitch, 15), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_Pitch, -25), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_TargetIndex, -3), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_InfMode, 2), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_DebugMode, 0xFFFFFFFF), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_Enable, 1), S_OK);
    // Audio still flows after the settings: the alternation held.
    StreamRun r = Stream(m.p, 48000, 480, 10);
    int delay = -1;
    EXPECT_LT(BestResidual(r.out, r.mono, -1.0, 200, r.out.size() / 2, &delay), 1e-3);
  }
  EXPECT_EQ(service.Log(), (std::vector<std::string>{"SetPitch 1.5", "SetPitch -2.5", "SetTargetVoiceIndex -3",
                                                     "SetInfMode 2", "SetDebugMode 4294967295"}));
}

// Services that fail: each must leave the microphone passing through, every
// call returning within its block's deadline (half of 10 ms, with room for the
// scheduler), and later calls through at once.
TEST_F(RVCLibService, MisbehavingServicePassesTheInputThrough) {
  const struct {
    const char* name;
    nvtest::StandIn::Serve serve;
  } cases[] = {
      {"mute", nvtest::HoldUntilClosed},
      {"short reply",
       [](HANDLE h, nvtest::StandIn& self) {
         char b[640];
         DWORD got = 0;
         while (ReadFile(h, b, sizeof b, &got, nullptr) && got) {
           if (!nvtest::StandIn::WriteAll(h, b, 100)) return;
         }
       }},
      {"slow",
       [](HANDLE h, nvtest::StandIn& self) {
         char b[640];
         DWORD got = 0;
         while (ReadFile(h, b, sizeof b, &got, nullptr) && got) {
           Sleep(40);
           if (!nvtest::StandIn::WriteAll(h, b, got)) return;
         }
       }},
      {"disconnect after three blocks",
       [](HANDLE h, nvtest::StandIn& self) {
         char b[640];
         DWORD got = 0;
         for (int k = 0; k < 3 && ReadFile(h, b, sizeof b, &got, nullptr) && got; ++k)
           if (!nvtest::StandIn::WriteAll(h, b, got)) return;
         DisconnectNamedPipe(h);
       }},
  };
  RealDeadlines();
  for (const auto& c : cases) {
    nvtest::StandIn service(NvServicePipe::RvcAudio, c.serve);
    Module m;
    ASSERT_EQ(m.Init(2, 48000, 480), S_OK) << c.name;
    std::vector<float> a(480), b(480);
    double worstMs = 0;
    bool through = false;
    for (int k = 0; k < 12; ++k) {
      for (int i = 0; i < 480; ++i) {
        a[i] = 0.25f * std::sin(0.05f * static_cast<float>(k * 480 + i));
        b[i] = -a[i];
      }
      const std::vector<float> a0 = a, b0 = b;
      float* p[2] = {a.data(), b.data()};
      LARGE_INTEGER f, t0, t1;
      QueryPerformanceFrequency(&f);
      QueryPerformanceCounter(&t0);
      EXPECT_EQ(m.p->Process(p, p, 480, k * 10, nullptr), S_OK) << c.name;
      QueryPerformanceCounter(&t1);
      worstMs = std::max(worstMs, (t1.QuadPart - t0.QuadPart) * 1000.0 / f.QuadPart);
      through = a == a0 && b == b0;
      for (float v : a) ASSERT_TRUE(std::isfinite(v)) << c.name;
    }
    EXPECT_TRUE(through) << c.name << ": the last blocks pass through unchanged";
    EXPECT_LT(worstMs, 100.0) << c.name;  // 5 ms, and what a loaded scheduler adds
    // The keeper, trying to reconnect, ends with the module.
    const ULONGLONG t0 = NvPipeClockUs();
    m.p->Release();
    m.p = nullptr;
    EXPECT_LT((NvPipeClockUs() - t0) / 1000, 500u) << c.name;
  }
}

namespace {

// What a listener hears of a paced stream, block by block: the converted voice
// (the negated mix, at the module's delay), the microphone itself (a block
// passed through), or neither (the first converted block after a gap, while
// the resampler settles).
struct Heard {
  std::vector<char> state;  // 'c' converted, 'm' microphone, '?' neither
  double Share(char c, size_t from = 0) const {
    return static_cast<double>(std::count(state.begin() + from, state.end(), c)) / (state.size() - from);
  }
  // The longest run of blocks that are the microphone.
  int LongestMicrophone() const {
    int best = 0, run = 0;
    for (char c : state) best = std::max(best, run = c == 'm' ? run + 1 : 0);
    return best;
  }
  // Changes between the microphone and anything else.
  int Switches() const {
    int n = 0;
    for (size_t k = 1; k < state.size(); ++k) n += (state[k] == 'm') != (state[k - 1] == 'm');
    return n;
  }
};

// `calls` blocks of 10 ms at 48 kHz, one every 10 ms.
Heard PacedStream(INVDSP* m, int calls) {
  const UINT32 frames = 480, rate = 48000;
  StreamRun r;
  std::vector<float> bufs[2] = {std::vector<float>(frames), std::vector<float>(frames)};
  UINT64 t = 0;
  const LONGLONG start = nvtest::Now();
  for (int k = 0; k < calls; ++k) {
    for (UINT32 i = 0; i < frames; ++i, ++t) {
      const float x = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(t) / rate));
      bufs[0][i] = x;
      bufs[1][i] = 0.5f * x;
      r.in0.push_back(x);
      r.mono.push_back(0.75f * x);
    }
    float* p[2] = {bufs[0].data(), bufs[1].data()};
    EXPECT_EQ(m->Process(p, p, frames, k * 10, nullptr), S_OK);
    r.out.insert(r.out.end(), bufs[0].begin(), bufs[0].end());
    nvtest::PaceCall(start, k, 10.0);
  }
  // The module's delay: the best fit of the converted voice over the blocks that are not the microphone.
  Heard h;
  for (int k = 0; k < calls; ++k)
    h.state.push_back(std::equal(r.out.begin() + k * frames, r.out.begin() + (k + 1) * frames,
                                 r.in0.begin() + k * frames) ? 'm' : '?');
  int delay = 0;
  double best = 1e30;
  for (int d = 0; d <= 200; ++d) {
    double e = 0;
    for (int k = 1; k < calls; ++k) {
      if (h.state[k] == 'm') continue;
      for (UINT32 i = 0; i < frames; i += 7) {
        const size_t n = k * frames + i;
        const double v = r.out[n] + r.mono[n - d];
        e += v * v;
      }
    }
    if (e < best) best = e, delay = d;
  }
  for (int k = 1; k < calls; ++k) {
    if (h.state[k] == 'm') continue;
    double worst = 0;
    for (UINT32 i = 0; i < frames; ++i) {
      const size_t n = k * frames + i;
      worst = std::max(worst, std::fabs(static_cast<double>(r.out[n]) + r.mono[n - delay]));
    }
    if (worst < 0.02) h.state[k] = 'c';
  }
  return h;
}

}  // namespace

// Blocks that are not the microphone.
int NotMicrophone(const Heard& h) {
  return static_cast<int>(std::count_if(h.state.begin(), h.state.end(), [](char c) { return c != 'm'; }));
}

// A service that keeps up with the stream, though not with every block: its
// answer time varies around 4 ms, now and then beyond the deadline of half a
// block (and more often on a loaded machine, which delays the stand-in and
// the pipe too, at times for every answer of a second). Each miss plays the
// microphone for that block, and the conversion comes back by itself on a new
// connection; without reconnecting, the first miss (within the first blocks)
// would end it for the rest of the stream. Every answer the module took in
// time is heard; a stream on which no later connection brought one is run
// again (the machine kept every answer late).
TEST_F(RVCLibService, JitteryServiceIsHeardThroughItsMisses) {
  RealDeadlines();
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto times = std::make_shared<nvtest::AnswerTimes>(4.0, 1.5, 1234 + attempt);
    auto log = std::make_shared<nvtest::AnswerLog>();
    nvtest::StandIn service(NvServicePipe::RvcAudio, nvtest::TimedNegatingService(times, log), true);
    Heard h;
    {
      Module m;
      ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
      h = PacedStream(m.p, 300);
    }
    const int connections = service.connections.load();
    const int taken = log->TakenInTime(), takenLater = log->TakenInTime(2);
    std::printf("jittery voice service: %.1f %% converted, %.1f %% microphone (at most %d blocks in a row), "
                "%d switches, %d connections; %d answers taken in time, %d of them after a reconnection\n",
                100 * h.Share('c'), 100 * h.Share('m'), h.LongestMicrophone(), h.Switches(), connections, taken,
                takenLater);
    EXPECT_GT(connections, 1);  // it reconnected
    // One request a call: each answer taken in time is a block heard converted.
    EXPECT_GE(NotMicrophone(h), taken);
    EXPECT_LE(NotMicrophone(h), service.replies.load());
    // The microphone is heard only from a missed answer until the reconnection: two switches each.
    EXPECT_LE(h.Switches(), 2 * connections);
    if (takenLater > 0 || HasFailure()) break;
    EXPECT_LT(attempt, 2) << "no answer after a reconnection came in time";
  }
}

// One answer far too late: that block is the microphone, and the voice is
// converted again on a new connection that got the settings first, every
// answer taken in time heard (a loaded machine may miss more answers than the
// one, and for a while all of them).
TEST_F(RVCLibService, OneMissedAnswerIsHeardAgainWithinASecond) {
  RealDeadlines();
  auto times = std::make_shared<nvtest::AnswerTimes>(1.0, 0.5, 99, 40, 30.0);
  auto log = std::make_shared<nvtest::AnswerLog>();
  nvtest::StandIn service(NvServicePipe::RvcAudio, nvtest::TimedNegatingService(times, log), true);
  Heard h;
  {
    Module m;
    ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_TargetIndex, 3), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_Pitch, 15), S_OK);
    EXPECT_EQ(m.Set(NVParamId_AI_Sylveth_Pitch, -25), S_OK);
    h = PacedStream(m.p, 200);
  }
  // Every connection started with the latest settings; the last one may have been cut short by the
  // module's release in the middle of them.
  const int connections = service.connections.load();
  EXPECT_GE(connections, 2);
  std::vector<std::string> want = {"1: SetTargetVoiceIndex 3", "1: SetPitch 1.5", "1: SetPitch -2.5"};
  for (int c = 2; c <= connections; ++c) {
    want.push_back(std::to_string(c) + ": SetTargetVoiceIndex 3");
    want.push_back(std::to_string(c) + ": SetPitch -2.5");
  }
  const std::vector<std::string> got = service.Log();
  const std::string last = std::to_string(connections) + ": ";
  while (want.size() > got.size() && want.back().rfind(last, 0) == 0) want.pop_back();
  EXPECT_EQ(got, want) << "last: " << (got.empty() ? "" : got.back());
  const auto first = std::find(h.state.begin() + 40, h.state.end(), 'm');
  ASSERT_NE(first, h.state.end()) << "the late answer was not missed";
  const auto back = std::find(first, h.state.end(), 'c');
  const int taken = log->TakenInTime(), takenLater = log->TakenInTime(2);
  std::printf("one missed answer: microphone from block %d, converted again at block %d; %d connections, "
              "%d answers taken in time, %d of them after a reconnection\n",
              static_cast<int>(first - h.state.begin()), static_cast<int>(back - h.state.begin()), connections,
              taken, takenLater);
  EXPECT_GE(NotMicrophone(h), taken);
  EXPECT_GE(takenLater, 1) << "no answer after the reconnection was taken";
  // The second connection came within a second of the first one's last answered request (at once, as the first
  // one carried answers; a few back-off steps on a machine that missed more).
  const std::vector<LONGLONG> at = service.ConnectedAt();
  ASSERT_GE(at.size(), 2u);
  LONGLONG lost = at[0];
  {
    std::lock_guard<std::mutex> l(log->lock);
    for (const auto& a : log->answers)
      if (a.connection == 1) lost = std::max(lost, a.arrived);
  }
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  const double reconnectMs = (at[1] - lost) * 1000.0 / f.QuadPart;
  std::printf("the second connection came %.0f ms after the first one's last answered request\n", reconnectMs);
  EXPECT_LT(reconnectMs, 1000.0);
  // Converted again, not some other sound: the block after the first one of each return is the negated mix.
  for (size_t k = 1; k < h.state.size(); ++k) {
    if (h.state[k - 1] != 'm' && h.state[k] != 'm') {
      EXPECT_EQ(h.state[k], 'c') << "block " << k;
    }
  }
}

// A service that accepts every connection but answers none in time: the
// microphone passes through, and the link tries again only a few times a
// second (the back-off doubles to a quarter second), never once per block.
TEST_F(RVCLibService, ServiceThatNeverKeepsTheDeadlineIsNotHammered) {
  RealDeadlines();
  auto times = std::make_shared<nvtest::AnswerTimes>(40.0, 0.0, 1);
  nvtest::StandIn service(NvServicePipe::RvcAudio, nvtest::TimedNegatingService(times), true);
  Heard h;
  {
    Module m;
    ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
    h = PacedStream(m.p, 150);
  }
  std::printf("service that never keeps the deadline: %d connections in 1.5 s\n", service.connections.load());
  EXPECT_EQ(h.Share('m'), 1.0);
  EXPECT_GE(service.connections.load(), 2);  // it was tried again
  EXPECT_LE(service.connections.load(), 15);
}

// Replies that are not voice: non-finite and huge samples, or a stream that has
// slipped by two bytes so that every float is made of halves of two. Whatever
// the resampler makes of them, the output stays finite and within full scale.
TEST_F(RVCLibService, GarbageRepliesStayWithinFullScale) {
  const struct {
    const char* name;
    nvtest::StandIn::Serve serve;
  } cases[] = {
      {"non-finite and huge",
       [](HANDLE h, nvtest::StandIn&) {
         char b[640];
         DWORD got = 0;
         int k = 0;
         while (ReadFile(h, b, sizeof b, &got, nullptr) && got) {
           float f[160];
           for (DWORD i = 0; i < got / 4; ++i) f[i] = (++k % 3 == 0) ? NAN : (k % 3 == 1 ? INFINITY : 1e30f);
           if (!nvtest::StandIn::WriteAll(h, f, got)) return;
         }
       }},
      {"misaligned by two bytes",
       [](HANDLE h, nvtest::StandIn&) {
         char b[640];
         DWORD got = 0;
         bool first = true;
         while (ReadFile(h, b, sizeof b, &got, nullptr) && got) {
           float f[160];
           std::memcpy(f, b, got);
           for (DWORD i = 0; i < got / 4; ++i) f[i] = -f[i];
           if (first && !nvtest::StandIn::WriteAll(h, "\x01\x02", 2)) return;
           first = false;
           if (!nvtest::StandIn::WriteAll(h, f, got)) return;
         }
       }},
  };
  for (const auto& c : cases) {
    nvtest::StandIn service(NvServicePipe::RvcAudio, c.serve);
    Module m;
    ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
    StreamRun r = Stream(m.p, 48000, 480, 20);
    float peak = 0;
    for (float v : r.out) {
      ASSERT_TRUE(std::isfinite(v)) << c.name;
      peak = std::max(peak, std::fabs(v));
    }
    std::printf("%s: output peak %.3f\n", c.name, peak);
    EXPECT_LE(peak, 1.0f) << c.name;
  }
}

TEST_F(RVCLibService, RepeatedInitKeepsTheConnectionAndUnsupportedRatesPassThrough) {
  nvtest::StandIn service(NvServicePipe::RvcAudio, nvtest::NegatingService);
  Module m;
  ASSERT_EQ(m.Init(2, 48000, 480), S_OK);
  ASSERT_EQ(m.Init(2, 44100, 441), S_OK);  // one connection: the stand-in serves only one
  StreamRun r = Stream(m.p, 44100, 441, 20);
  int delay = -1;
  EXPECT_LT(BestResidual(r.out, r.mono, -1.0, 200, r.out.size() / 2, &delay), 1e-3);
  for (UINT32 rate : {16000u, 22050u}) {
    ASSERT_EQ(m.Init(2, rate, 160), S_OK);
    StreamRun q = Stream(m.p, rate, 160, 3);
    EXPECT_EQ(q.out, q.in0) << rate;
  }
}

#endif
