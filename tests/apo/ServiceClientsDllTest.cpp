// The AI render client (render endpoint, slot 6) and the voice-conversion client
// (capture mode stage) through the built DLL, against stand-in services on the
// pipe names the DLL uses. Those names are shared by every program of the Wine
// prefix, so this program runs alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../links/ServiceStandIn.h"
#include "NvTestHost.h"
#include "chains/CaptureKeys.h"
#include "chains/PlaybackKeys.h"

using nvhost::Apo;
using nvhost::ApoClass;
using nvhost::Block;
using nvhost::Format;
using nvtest::StandIn;

namespace {

constexpr double kPi = 3.14159265358979323846;
// No APOProcess call may come near this; a stalled one would take the service's full time-out or forever.
constexpr double kCallBoundMs = 500.0;

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// 10 ms calls of a tone per channel (440 Hz at 0.25, 1 kHz at 0.15), interleaved in and out.
struct StreamRun {
  UINT32 channels = 0, frames = 0;
  std::vector<float> in, out;
  double worstMs = 0;
  bool complete = true;
  // Sample t of channel c.
  float In(int t, UINT32 c) const { return t < 0 ? 0.0f : in[static_cast<size_t>(t) * channels + c]; }
  float Out(int t, UINT32 c) const { return out[static_cast<size_t>(t) * channels + c]; }
  int Blocks() const { return static_cast<int>(out.size() / channels / frames); }
};

// `after(k)` runs after call k (waits for the service, or lets time pass).
StreamRun Stream(Apo& apo, UINT32 rate, UINT32 channels, int calls, const std::function<void(int)>& after) {
  StreamRun r;
  r.channels = channels;
  r.frames = rate / 100;
  std::vector<float> block(r.frames * channels);
  size_t t = 0;
  for (int k = 0; k < calls; ++k) {
    for (UINT32 i = 0; i < r.frames; ++i, ++t)
      for (UINT32 c = 0; c < channels; ++c)
        block[i * channels + c] = static_cast<float>((c ? 0.15 : 0.25) * std::sin(2 * kPi * (c ? 1000.0 : 440.0) * t / rate));
    const auto t0 = std::chrono::steady_clock::now();
    Block b = apo.Process(block);
    r.worstMs = std::max(r.worstMs, MsSince(t0));
    r.complete = r.complete && b.frames == r.frames && b.unwritten == 0 && b.guardIntact;
    r.in.insert(r.in.end(), block.begin(), block.end());
    r.out.insert(r.out.end(), b.out.begin(), b.out.end());
    if (after) after(k);
  }
  return r;
}

// Whether block k of the output is gain x the input `delay` samples earlier, on every channel.
bool BlockIs(const StreamRun& r, int k, int delay, float gain, float tol) {
  for (UINT32 c = 0; c < r.channels; ++c)
    for (UINT32 i = 0; i < r.frames; ++i) {
      const int t = k * static_cast<int>(r.frames) + static_cast<int>(i);
      if (!(std::fabs(r.Out(t, c) - gain * r.In(t - delay, c)) <= tol)) return false;
    }
  return true;
}

// Releases the object and checks it is gone, promptly.
void ExpectCleanRelease(Apo& apo, const char* what) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(apo.ReleaseAll(), 0u) << what;
  EXPECT_LT(MsSince(t0), 1000.0) << what;
}

// ---- AI render service behind the render endpoint stage ----

// Blocks between a block's call and the call that plays the service's answer.
constexpr int kRenderDelayBlocks = 3;

struct RenderEndpoint {
  RenderEndpoint() {
    EXPECT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
    apo.SetFxValue(PKEY_RENDER_AI_TSR_ENABLE, 1);
    apo.SetFxValue(PKEY_RENDER_AI_TSE_ENABLE, 0);
    EXPECT_TRUE(SUCCEEDED(apo.Initialize()));
    EXPECT_TRUE(SUCCEEDED(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480)));
  }
  Apo apo;
};

// Every block comes back three blocks (30 ms) late and halved; a block whose
// answer has not come back by then plays the dry input of the same age.
TEST(ServiceClientsDll, RenderEndpointPlaysTheServiceAnswer) {
  StandIn audio(NvServicePipe::TsrAudio, nvtest::HalvingService);
  StandIn setting(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
  RenderEndpoint e;
  const StreamRun r = Stream(e.apo, 48000, 2, 30, [&](int k) {
    for (int i = 0; i < 1000 && audio.replies.load() < k + 1; ++i) Sleep(1);
    Sleep(2);  // the worker takes the answer
  });
  EXPECT_TRUE(r.complete);
  EXPECT_LT(r.worstMs, kCallBoundMs);
  EXPECT_EQ(audio.requests.load(), 30);
  int processed = 0, dry = 0;
  for (int k = kRenderDelayBlocks; k < r.Blocks(); ++k) {
    const bool half = BlockIs(r, k, kRenderDelayBlocks * 480, 0.5f, 1e-3f);
    processed += half;
    dry += !half && BlockIs(r, k, kRenderDelayBlocks * 480, 1.0f, 1e-4f);
  }
  EXPECT_EQ(processed + dry, r.Blocks() - kRenderDelayBlocks);
  EXPECT_GE(processed, 25);
  ExpectCleanRelease(e.apo, "healthy service");
  // The enable reached the service as text.
  const auto log = setting.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "tsr_enable 1"), log.end());
}

// Without an answering service the endpoint plays the dry stream: undelayed once
// the link is down, no call waiting on the service.
TEST(ServiceClientsDll, RenderEndpointWithoutAnAnsweringServicePlaysTheDryStream) {
  const struct {
    const char* name;
    bool serve;
    StandIn::Serve audio;
  } cases[] = {
      {"no service", false, nullptr},
      {"mute", true, nvtest::HoldUntilClosed},
      {"disconnect after five blocks", true,
       [](HANDLE h, StandIn&) {
         std::vector<float> block(960);
         std::vector<int16_t> pcm(960);
         const uint32_t len = 1920;
         for (int k = 0; k < 5 && StandIn::ReadAll(h, block.data(), 3840); ++k)
           if (!StandIn::WriteAll(h, &len, 4) || !StandIn::WriteAll(h, pcm.data(), len)) return;
         DisconnectNamedPipe(h);
       }},
  };
  for (const auto& c : cases) {
    std::unique_ptr<StandIn> audio, setting;
    if (c.serve) {
      audio = std::make_unique<StandIn>(NvServicePipe::TsrAudio, c.audio);
      setting = std::make_unique<StandIn>(NvServicePipe::TsrSetting, nvtest::SettingRecorder);
    }
    RenderEndpoint e;
    // The mute service is declared down after the worker's deadline (a quarter second).
    const StreamRun r = Stream(e.apo, 48000, 2, 40, [](int) { Sleep(10); });
    EXPECT_TRUE(r.complete) << c.name;
    EXPECT_LT(r.worstMs, kCallBoundMs) << c.name;
    for (float v : r.out) ASSERT_TRUE(std::isfinite(v)) << c.name;
    const int from = c.serve ? 30 : 1;  // block 0 carries the stage's switch-on ramp
    for (int k = from; k < r.Blocks(); ++k) EXPECT_TRUE(BlockIs(r, k, 0, 1.0f, 1e-4f)) << c.name << " block " << k;
    ExpectCleanRelease(e.apo, c.name);
  }
}

// ---- voice-conversion service behind the capture mode stage ----

struct CaptureMode {
  explicit CaptureMode(UINT32 rate) {
    EXPECT_EQ(apo.Create(ApoClass::RecordingMFX), S_OK);
    apo.SetFxValue(PKEY_CAPTURE_AI_SYLVETH_ENABLE, 1);
    EXPECT_TRUE(SUCCEEDED(apo.Initialize()));
    EXPECT_TRUE(SUCCEEDED(apo.Lock(Format::Float(1, rate), Format::Float(1, rate), rate / 100)));
  }
  Apo apo;
};

// Blocks of a capture stream: 'm' the microphone itself, 'c' the negated
// microphone at the stage's delay (the best fit over the other blocks), '?'
// neither (the first converted block after a pass-through, while the
// resampler settles, or anything else).
std::vector<char> CaptureStates(const StreamRun& r, int* delay) {
  std::vector<char> state;
  for (int k = 0; k < r.Blocks(); ++k) state.push_back(BlockIs(r, k, 0, 1.0f, 0.0f) ? 'm' : '?');
  double best = 1e30;
  for (int d = 0; d <= 200; ++d) {
    double e = 0;
    for (int k = 1; k < r.Blocks(); ++k) {
      if (state[k] == 'm') continue;
      for (UINT32 i = 0; i < r.frames; i += 3) {
        const int t = k * static_cast<int>(r.frames) + static_cast<int>(i);
        const double v = r.Out(t, 0) + r.In(t - d, 0);
        e += v * v;
      }
    }
    if (e < best) best = e, *delay = d;
  }
  for (int k = 1; k < r.Blocks(); ++k)
    if (state[k] != 'm' && BlockIs(r, k, *delay, -1.0f, 0.02f)) state[k] = 'c';
  return state;
}

// The microphone comes back converted (negated by the stand-in, through the
// 16 kHz or 14.7 kHz service rate and back), at one delay. A call's exchange
// has a deadline of half its block, which a loaded machine misses now and
// then: that block plays the microphone and the stage reconnects. So every
// answer the stage took in time is heard converted, and a block after a
// converted one is the converted voice itself. (A tone passed through fits
// its own negation half a period later: the microphone blocks are told apart
// first.)
TEST(ServiceClientsDll, CaptureModePlaysTheConvertedVoice) {
  for (UINT32 rate : {48000u, 44100u}) {
    int taken = 0;
    for (int attempt = 0; attempt < 3 && taken < 10; ++attempt) {
      auto log = std::make_shared<nvtest::AnswerLog>();
      StandIn service(NvServicePipe::RvcAudio,
                      nvtest::TimedNegatingService(std::make_shared<nvtest::AnswerTimes>(0.0, 0.0, 1), log), true);
      CaptureMode m(rate);
      const LONGLONG start = nvtest::Now();
      const StreamRun r = Stream(m.apo, rate, 1, 30, [start](int k) { nvtest::PaceCall(start, k, 10.0); });
      EXPECT_TRUE(r.complete) << rate;
      EXPECT_LT(r.worstMs, kCallBoundMs) << rate;
      ExpectCleanRelease(m.apo, "healthy service");
      int delay = -1;
      const std::vector<char> state = CaptureStates(r, &delay);
      taken = log->TakenInTime();
      const int heard = static_cast<int>(std::count_if(state.begin(), state.end(), [](char c) { return c != 'm'; }));
      std::printf("capture at %u Hz: %s (delay %d), %d connections, %d answers taken in time\n", rate,
                  std::string(state.begin(), state.end()).c_str(), delay, service.connections.load(), taken);
      // One request a call: each answer taken in time is a block not passed through.
      EXPECT_GE(heard, taken) << rate;
      EXPECT_LE(heard, service.replies.load()) << rate;
      // Relative residual of the converted voice (the blocks after a converted one) at the stage's delay.
      double e = 0, p = 0;
      for (int k = 2; k < r.Blocks(); ++k) {
        if (state[k - 1] == 'm' || state[k] == 'm') continue;
        EXPECT_EQ(state[k], 'c') << rate << " block " << k;
        for (UINT32 i = 0; i < r.frames; ++i) {
          const int t = k * static_cast<int>(r.frames) + static_cast<int>(i);
          const double v = r.Out(t, 0) + r.In(t - delay, 0);
          e += v * v;
          p += static_cast<double>(r.In(t - delay, 0)) * r.In(t - delay, 0);
        }
      }
      if (p > 0) {
        EXPECT_LT(e / p, 1e-3) << rate;
      }
    }
    EXPECT_GE(taken, 10) << rate << ": too few answers in time over three streams";
  }
}

// A service that answers one block far too late and goes on: the stage hears
// the converted voice again by itself, on a new connection, whenever an answer
// on it came in time.
TEST(ServiceClientsDll, CaptureModeConvertsAgainAfterAMissedAnswer) {
  auto times = std::make_shared<nvtest::AnswerTimes>(1.0, 0.5, 3, 20, 30.0);
  auto log = std::make_shared<nvtest::AnswerLog>();
  StandIn service(NvServicePipe::RvcAudio, nvtest::TimedNegatingService(times, log), true);
  CaptureMode m(48000);
  const LONGLONG start = nvtest::Now();
  StreamRun r = Stream(m.apo, 48000, 1, 80, [start](int k) { nvtest::PaceCall(start, k, 10.0); });
  EXPECT_TRUE(r.complete);
  EXPECT_LT(r.worstMs, kCallBoundMs);
  ExpectCleanRelease(m.apo, "service that missed once");
  EXPECT_GE(service.connections.load(), 2);
  int delay = -1;
  const std::vector<char> state = CaptureStates(r, &delay);
  const int taken = log->TakenInTime(), takenLater = log->TakenInTime(2);
  std::printf("capture after a missed answer: %s (delay %d), %d connections, %d answers taken in time, %d of them "
              "after a reconnection\n",
              std::string(state.begin(), state.end()).c_str(), delay, service.connections.load(), taken, takenLater);
  // Heard again after the miss at call 20, and whenever an answer came in time (a loaded machine may miss
  // others).
  EXPECT_GE(takenLater, 1);
  EXPECT_GE(std::count_if(state.begin(), state.end(), [](char c) { return c != 'm'; }), taken);
  for (int k = 2; k < r.Blocks(); ++k) {
    if (state[k - 1] != 'm' && state[k] != 'm') {
      EXPECT_EQ(state[k], 'c') << "block " << k;
    }
  }
}

TEST(ServiceClientsDll, CaptureModeWithoutAnAnsweringServicePassesTheMicrophone) {
  const struct {
    const char* name;
    StandIn::Serve serve;
  } cases[] = {
      {"no service", nullptr},
      {"mute", nvtest::HoldUntilClosed},
      {"disconnect after three blocks",
       [](HANDLE h, StandIn&) {
         char b[640];
         DWORD got = 0;
         for (int k = 0; k < 3 && ReadFile(h, b, sizeof b, &got, nullptr) && got; ++k)
           if (!StandIn::WriteAll(h, b, got)) return;
         DisconnectNamedPipe(h);
       }},
  };
  for (const auto& c : cases) {
    std::unique_ptr<StandIn> service;
    if (c.serve) service = std::make_unique<StandIn>(NvServicePipe::RvcAudio, c.serve);
    CaptureMode m(48000);
    const StreamRun r = Stream(m.apo, 48000, 1, 12, nullptr);
    EXPECT_TRUE(r.complete) << c.name;
    EXPECT_LT(r.worstMs, kCallBoundMs) << c.name;
    for (float v : r.out) ASSERT_TRUE(std::isfinite(v)) << c.name;
    const int from = c.serve ? 6 : 0;
    for (int k = from; k < r.Blocks(); ++k) EXPECT_TRUE(BlockIs(r, k, 0, 1.0f, 0.0f)) << c.name << " block " << k;
    ExpectCleanRelease(m.apo, c.name);
  }
}

}  // namespace
