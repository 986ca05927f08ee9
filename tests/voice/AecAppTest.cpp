#include "voice/AecApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "VoiceTestSignals.h"

namespace {

using nvvoicetest::Energy;
using nvvoicetest::Speech16k;
using nvvoicetest::WhiteNoise;

constexpr int kFs = 16000;
constexpr int kLatency = 512;  // one block in the framework, one overlap in the post filter

// A room path: the direct sound after `delay` samples, then a decaying diffuse tail of 8 ms.
std::vector<float> RoomPath(int delay, float gain) {
  std::vector<float> h(delay + 128, 0.0f);
  const std::vector<float> tail = WhiteNoise(128, 1.0f, 77);
  h[delay] = gain;
  for (int k = 1; k < 128; ++k) h[delay + k] = gain * 0.4f * tail[k] * std::exp(-k / 25.0f);
  return h;
}

std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<float> y(x.size(), 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double s = 0.0;
    for (std::size_t k = 0; k < h.size() && k <= i; ++k) s += static_cast<double>(h[k]) * x[i - k];
    y[i] = static_cast<float>(s);
  }
  return y;
}

// The speech file scaled to the given RMS, repeated to at least n samples.
std::vector<float> SpeechAt(const char* name, float rms, std::size_t n) {
  std::vector<float> s = Speech16k(name);
  if (s.empty()) return s;
  const float g = rms / static_cast<float>(std::sqrt(Energy(s.data(), s.size()) / s.size()));
  std::vector<float> out;
  while (out.size() < n) out.insert(out.end(), s.begin(), s.end());
  out.resize(n);
  for (float& v : out) v *= g;
  return out;
}

void Add(std::vector<float>& a, const std::vector<float>& b, std::size_t at = 0) {
  for (std::size_t i = 0; i < b.size() && at + i < a.size(); ++i) a[at + i] += b[i];
}

// As the capture module prepares its echo canceller.
void PrepareEcho(CAecApp& a, INT32 delay) {
  a.Reset();
  a.SetNrLevel(15.0f);
  a.SetMaxRefDelay(1024);
  a.SetRefDelay(delay);
  a.m_bGate = 1;
  a.m_bResidual = 1;
  a.m_fGateThr = 0.01f;
}

// Runs the whole signal in calls of `call` samples; returns the output.
std::vector<float> RunAec(CAecApp& a, const std::vector<float>& mic, const std::vector<float>& ref, int call = 160) {
  std::vector<float> out(mic.size());
  for (std::size_t i = 0; i < mic.size(); i += call) {
    const INT32 n = static_cast<INT32>(std::min<std::size_t>(call, mic.size() - i));
    a.Process(n, &out[i], &mic[i], &ref[i], nullptr);
  }
  return out;
}

// Energy ratio in dB of a over b on [from, to) (b shifted by `shift` samples earlier).
double RatioDb(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to,
               std::size_t shift = 0) {
  return 10.0 * std::log10(Energy(&a[from], to - from) / Energy(&b[from - shift], to - from));
}

}  // namespace

TEST(AecApp, ConstructionAndSetters) {
  CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
  ASSERT_TRUE(a.m_bValid);
  EXPECT_EQ(a.m_nDataLen, 256);
  EXPECT_EQ(a.m_pNlms->m_nTap, 256);
  EXPECT_EQ(a.m_nDelayCheckLen, 32000);
  EXPECT_FLOAT_EQ(a.m_fPowRatio, 0.4f);
  EXPECT_FLOAT_EQ(a.m_fGateThr, 0.03f);
  EXPECT_FALSE(a.m_bResidual);
  EXPECT_FALSE(a.m_bGate);
  EXPECT_NEAR(a.m_fRiseFast, std::pow(10.0, 0.016), 1e-6);
  EXPECT_EQ(a.m_pTdiPostF->m_pPostF->m_nMode, 2);
  a.SetPostFilterMode(5);
  EXPECT_EQ(a.m_nPostFilterMode, 2);
  EXPECT_EQ(a.m_pTdiPostF->m_nMode, 2);
  a.SetPostFilterMode(1);
  EXPECT_EQ(a.m_pTdiPostF->m_pPostF->m_nMode, 1);

  a.SetRefDelay(320);
  EXPECT_EQ(a.m_nRefDelay, 320);
  EXPECT_GE(a.m_nRefLineLen, 320 + 256);
  a.SetRefDelay(-5);
  EXPECT_EQ(a.m_nRefDelay, 320);
  // A capacity below the delay in force still leaves the line long enough for it.
  a.SetRefDelay(16368);
  a.SetMaxRefDelay(1024);
  EXPECT_EQ(a.m_nMaxRefDelay, 1024);
  EXPECT_GE(a.m_nRefLineLen, 16368 + 256);

  CAecApp wide(32000, 16.0f, 32.0f, 16.0f, 1.0f);
  ASSERT_TRUE(wide.m_bValid);
  EXPECT_EQ(wide.m_pNlms->m_nTap, 512);
  // An unsupported rate leaves an invalid object that copies its microphone.
  CAecApp bad(48000, 16.0f, 32.0f, 16.0f, 1.0f);
  EXPECT_FALSE(bad.m_bValid);
  std::vector<float> mic(100, 0.25f), ref(100, 0.5f), out(100);
  bad.Process(100, out.data(), mic.data(), ref.data(), nullptr);
  EXPECT_EQ(out[99], 0.25f);
}

// Far-end speech through a room path: cancelled by more than the 46 dB single-talk echo loss
// of a telephone terminal once converged, by 30 dB within two seconds, and the result does not depend on how the stream is cut into calls.
TEST(AecApp, CancelsARoomEchoOfSpeech) {
  const std::size_t n = 10 * kFs;
  const std::vector<float> farEnd = SpeechAt("numbers.raw", 0.1f, n);
  ASSERT_FALSE(farEnd.empty());
  std::vector<float> mic = Convolve(farEnd, RoomPath(60, 0.5f));
  Add(mic, WhiteNoise(n, 3e-4f, 5));
  CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
  PrepareEcho(a, 0);
  const std::vector<float> out = RunAec(a, mic, farEnd);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  const double late = RatioDb(mic, out, 4 * kFs, n - kLatency);
  EXPECT_GT(late, 46.0);
  // Converged within two seconds: the third second is already attenuated by 30 dB.
  EXPECT_GT(RatioDb(mic, out, 2 * kFs, 3 * kFs), 30.0);
  // Uneven calls give the same output.
  CAecApp b(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
  PrepareEcho(b, 0);
  std::vector<float> out2(n);
  const int splits[] = {13, 441, 813, 1, 256};
  std::size_t i = 0;
  for (int k = 0; i < 3 * static_cast<std::size_t>(kFs); ++k) {
    const INT32 m = splits[k % 5];
    b.Process(m, &out2[i], &mic[i], &farEnd[i], nullptr);
    i += m;
  }
  for (std::size_t j = 0; j < i; ++j) ASSERT_EQ(out2[j], out[j]) << j;
}

// Near-end speech alone passes within 2 dB; with the far end talking at the same time the
// near speech is kept while the echo-only stretch is suppressed.
TEST(AecApp, KeepsNearSpeechAndDoubleTalk) {
  const std::size_t n = 9 * kFs;
  const std::vector<float> farEnd = SpeechAt("numbers.raw", 0.1f, n);
  const std::vector<float> nearTalk = SpeechAt("goforward.raw", 0.1f, 2 * kFs);
  ASSERT_FALSE(farEnd.empty());
  ASSERT_FALSE(nearTalk.empty());
  {
    std::vector<float> mic(3 * kFs, 0.0f), silent(3 * kFs, 0.0f);
    Add(mic, nearTalk, kFs / 2);
    Add(mic, WhiteNoise(mic.size(), 3e-4f, 8));
    CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
    PrepareEcho(a, 0);
    const std::vector<float> out = RunAec(a, mic, silent);
    const double kept = RatioDb(out, mic, kFs / 2 + kLatency, kFs / 2 + 2 * kFs + kLatency, kLatency);
    EXPECT_NEAR(kept, 0.0, 2.0);
  }
  std::vector<float> echo = Convolve(farEnd, RoomPath(60, 0.5f));
  std::vector<float> mic = echo;
  const std::size_t talk = 6 * kFs;
  Add(mic, nearTalk, talk);
  Add(mic, WhiteNoise(n, 3e-4f, 9));
  CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
  PrepareEcho(a, 0);
  const std::vector<float> out = RunAec(a, mic, farEnd);
  std::vector<float> nearOnly(n, 0.0f);
  Add(nearOnly, nearTalk, talk);
  const double nearKept = RatioDb(out, nearOnly, talk + kLatency, talk + 2 * kFs, kLatency);
  const double echoOnly = RatioDb(out, echo, 4 * kFs, talk);
  // The residual gain holds the near speech at its ERLE target (-10 dB) while the far end is loud.
  EXPECT_GT(nearKept, -12.0);
  EXPECT_LT(echoOnly, -30.0);
  // The filter keeps its echo path through the double talk: after it the echo is still cancelled.
  EXPECT_LT(RatioDb(out, echo, talk + 2 * kFs + kLatency, n - kLatency), -30.0);
}

// The bulk delay moves the cancellable window: an echo 1100 samples late is cancelled with a
// reference delay of 1000 and not without it.
TEST(AecApp, ReferenceDelayMovesTheWindow) {
  const std::size_t n = 6 * kFs;
  const std::vector<float> farEnd = SpeechAt("numbers.raw", 0.1f, n);
  ASSERT_FALSE(farEnd.empty());
  std::vector<float> mic(n, 0.0f);
  for (std::size_t i = 1100; i < n; ++i) mic[i] = 0.5f * farEnd[i - 1100];
  auto attenuation = [&](INT32 delay) {
    CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
    PrepareEcho(a, 0);
    a.SetMaxRefDelay(2 * delay);
    a.SetRefDelay(delay);
    a.m_bResidual = 0;
    a.m_bGate = 0;
    a.SetPostFilterMode(0);
    const std::vector<float> out = RunAec(a, mic, farEnd);
    return RatioDb(mic, out, 4 * kFs, n - kLatency);
  };
  EXPECT_GT(attenuation(1000), 25.0);
  EXPECT_LT(attenuation(0), 3.0);
}

// Single-input noise suppression (silent reference): stationary noise lowered by the level,
// speech kept, the SNR raised.
TEST(AecApp, SuppressesStationaryNoiseToItsLevel) {
  const std::vector<float> speech = SpeechAt("goforward.raw", 0.1f, 2 * kFs);
  ASSERT_FALSE(speech.empty());
  for (float level : {10.0f, 15.0f, 20.0f}) {
    const std::size_t n = 6 * kFs;
    const std::vector<float> noise = WhiteNoise(n, 0.003f, 31);
    std::vector<float> mic = noise;
    Add(mic, speech, 3 * kFs);
    const std::vector<float> silent(n, 0.0f);
    CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
    a.Reset();
    a.SetPostFilterMode(1);
    a.SetNrLevel(level);
    const std::vector<float> out = RunAec(a, mic, silent);
    const double noiseDrop = RatioDb(noise, out, 2 * kFs, 3 * kFs);
    EXPECT_NEAR(noiseDrop, level, 2.0) << level;
    const std::size_t s0 = 3 * kFs + kLatency, s1 = s0 + kFs;
    const double speechKept = RatioDb(out, mic, s0, s1, kLatency);
    EXPECT_NEAR(speechKept, 0.0, 2.0) << level;
    // SNR: (speech + noise) power over noise-only power, output against input.
    const double snrIn = 10 * std::log10(Energy(&mic[s0 - kLatency], s1 - s0) / Energy(&mic[2 * kFs], s1 - s0));
    const double snrOut = RatioDb(out, out, s0, s1, s0 - 2 * kFs);
    EXPECT_GT(snrOut - snrIn, level - 2.0) << level;
  }
}

// The residual gain: up by 20 dB per second while the far end is idle, down to the ERLE
// target in one block while it is loud; a silent microphone measures 0 dB, never NaN.
TEST(AecApp, ResidualGainAndSilentMicrophone) {
  CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
  PrepareEcho(a, 0);
  std::vector<float> zeros(256, 0.0f), out(256);
  a.m_fResGain = 0.5f;
  a.Process(256, out.data(), zeros.data(), zeros.data(), nullptr);
  EXPECT_NEAR(a.m_fResGain, 0.5f * a.m_fRiseFast, 1e-6);
  for (int k = 0; k < 70; ++k) a.Process(256, out.data(), zeros.data(), zeros.data(), nullptr);
  EXPECT_EQ(a.m_fResGain, 1.0f);
  EXPECT_TRUE(std::isfinite(a.m_fErleDb));
  EXPECT_LT(a.m_fErleDb, 1e-4f);  // 0 dB measured, the start value decaying
  for (float v : out) ASSERT_EQ(v, 0.0f);
  // A loud far end with a silent microphone: the gain drops to its target at once.
  const std::vector<float> loud = WhiteNoise(256, 0.3f, 4);
  a.Process(256, out.data(), zeros.data(), loud.data(), nullptr);
  EXPECT_EQ(a.m_fNearEndWeight, 0.0f);
  EXPECT_LE(a.m_fResGain, 0.3f + 1e-6f);
  EXPECT_GE(a.m_fResGain, 0.1f - 1e-6f);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

// The power ratio stays 0.4 until 61 active blocks are summed and is first recomputed on
// the 62nd; the error weight follows it (5 x ratio within [0.02, 5]).
TEST(AecApp, PowerRatioAfterSixtyOneActiveBlocks) {
  CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
  PrepareEcho(a, 0);
  a.m_pVad->m_fNoiseRise = 1.0f;  // the far end counts as active throughout
  const std::vector<float> ref = WhiteNoise(62 * 256, 0.2f, 12);
  std::vector<float> mic(ref.size()), out(ref.size());
  for (std::size_t i = 0; i < ref.size(); ++i) mic[i] = 0.1f * ref[i];
  for (int b = 0; b < 61; ++b) a.Process(256, &out[b * 256], &mic[b * 256], &ref[b * 256], nullptr);
  EXPECT_EQ(a.m_nPowBlocks, 61);
  EXPECT_FLOAT_EQ(a.m_fPowRatio, 0.4f);
  EXPECT_FLOAT_EQ(a.m_pNlms->m_fErrWeight, 2.0f);
  a.Process(256, &out[61 * 256], &mic[61 * 256], &ref[61 * 256], nullptr);
  EXPECT_NEAR(a.m_fPowRatio, 100.0f, 5.0f);
  EXPECT_FLOAT_EQ(a.m_pNlms->m_fErrWeight, 5.0f);
}

// At a delay check, an echo in the older half clears the newer half; otherwise the next
// check comes Fs adaptations later.
TEST(AecApp, DelayCheckClearsTheNewerHalf) {
  const std::vector<float> ref = WhiteNoise(256, 0.2f, 13);
  std::vector<float> mic(256, 0.0f), out(256);
  for (bool older : {true, false}) {
    CAecApp a(kFs, 16.0f, 32.0f, 16.0f, 1.0f);
    PrepareEcho(a, 0);
    a.m_pNlmsCoef[older ? 40 : 200] = 1.0f;
    a.m_pNlmsCoef[older ? 200 : 40] = 0.1f;
    a.m_pNlms->m_nAdaptCount = a.m_nDelayCheckLen - 1;
    a.Process(256, out.data(), mic.data(), ref.data(), nullptr);
    if (older) {
      EXPECT_EQ(a.m_pNlms->m_nAdaptCount, 0);
      for (int k = 128; k < 256; ++k) ASSERT_EQ(a.m_pNlmsCoef[k], 0.0f) << k;
      EXPECT_NE(a.m_pNlmsCoef[40], 0.0f);
    } else {
      EXPECT_EQ(a.m_pNlms->m_nAdaptCount, kFs);
      EXPECT_NE(a.m_pNlmsCoef[200], 0.0f);
    }
  }
}
