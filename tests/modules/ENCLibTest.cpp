/*
 * Checks the two-microphone canceller module through its INVDSP interface: which parameters,
 * formats and calls it refuses, how much room noise it removes while keeping speech, and that call
 * length does not alter the result. Each test creates a module, locks a format with Init and then
 * feeds planar blocks to Process, mostly in place. Init has to succeed before Process or the
 * parameter calls are accepted. The headset scene is laid out in 16 kHz samples, so its signals
 * and positions are both converted to the stream rate before they are compared with the output.
 */
#include "modules/ENCLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../voice/VoiceTestSignals.h"
#include "ModuleTestUtil.h"
#include "foundation/SRCChain.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

using nvtest::FloatFormat;
using nvtest::Planar;

// Owns the one reference that CreateENCLib hands out and gives it back with Release, so keep it a
// local and do not copy it. enc() reaches the gain getters of the concrete class, which the tests
// use to see what a parameter call stored.
struct Module {
  Module() { EXPECT_EQ(CreateENCLib(&p), S_OK); }
  ~Module() { p->Release(); }
  INVDSP* p = nullptr;
  CENCLib* enc() { return static_cast<CENCLib*>(p); }
};

// Gives both formats the same rate; a test of differing rates has to call Init on the interface
// itself.
HRESULT Init(INVDSP* m, WORD inCh, WORD outCh, DWORD rate, UINT32 maxFrames = 480) {
  const WAVEFORMATEX in = FloatFormat(inCh, rate), out = FloatFormat(outCh, rate);
  return m->Init(&in, &out, maxFrames, 0);
}

// The byte is widened to a UINT32 so that a call with size 4 still points at four valid bytes.
// With size 1 the module reads the low byte, which comes first in memory on a little-endian
// machine.
HRESULT Set(INVDSP* m, BYTE id, BYTE v, BYTE size = 1) {
  UINT32 value = v;
  return m->SetParameter(id, size, &value);
}

TEST(ENCLib, Parameters) {
  Module m;
  EXPECT_EQ(Set(m.p, NVParamId_ENC_NRLevel, 20), E_INVALIDARG);  // no canceller before Init
  ASSERT_EQ(Init(m.p, 2, 2, 48000), S_OK);
  struct Case {
    BYTE id, value;
    HRESULT want;
  } cases[] = {
      {NVParamId_ENC_NRLevel, 5, E_INVALIDARG},  {NVParamId_ENC_NRLevel, 26, E_INVALIDARG},
      {NVParamId_ENC_NRLevel, 6, S_OK},          {NVParamId_ENC_NRLevel, 25, S_OK},
      {NVParamId_ENC_Mic1Gain, 2, E_INVALIDARG}, {NVParamId_ENC_Mic1Gain, 7, E_INVALIDARG},
      {NVParamId_ENC_Mic2Atten, 2, E_INVALIDARG}, {NVParamId_ENC_Mic2Atten, 7, E_INVALIDARG},
      {3, 1, E_INVALIDARG},                      {NVParamId_BeamForming_Mode, 1, E_INVALIDARG},
  };
  // The table brackets the ranges: NRLevel takes 6 to 25, so 5 and 26 are refused, and 2 and 7
  // fall just outside what both microphone settings take. The last row uses an id that belongs to
  // another module.
  for (const Case& c : cases) EXPECT_EQ(Set(m.p, c.id, c.value), c.want) << int(c.id) << " = " << int(c.value);
  // The size is wrong here, not the pointer: these parameters are one byte long, and four are
  // refused for each id.
  for (BYTE id : {0, 1, 2}) EXPECT_EQ(Set(m.p, id, 4, 4), E_INVALIDARG) << int(id);
  EXPECT_EQ(m.p->SetParameter(0, 1, nullptr), E_POINTER);
  EXPECT_FLOAT_EQ(m.enc()->Mic1Gain(), 1.0f);  // refused values changed nothing
  EXPECT_EQ(Set(m.p, NVParamId_ENC_Mic1Gain, 6), S_OK);
  EXPECT_EQ(Set(m.p, NVParamId_ENC_Mic2Atten, 6), S_OK);
  // The setting is in decibels and the getter is linear: 10^(6/20) = 1.995, and for the
  // attenuation 10^(-6/20) = 0.501.
  EXPECT_NEAR(m.enc()->Mic1Gain(), 1.995f, 1e-3f);
  EXPECT_NEAR(m.enc()->Mic2Gain(), 0.501f, 1e-3f);
  // The gains survive a format lock.
  ASSERT_EQ(Init(m.p, 2, 1, 44100), S_OK);
  EXPECT_NEAR(m.enc()->Mic1Gain(), 1.995f, 1e-3f);
}

TEST(ENCLib, FormatsAndCallChecks) {
  Module m;
  Planar buf(2, 480);
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, 0, nullptr), E_UNEXPECTED);  // before Init
  EXPECT_EQ(m.p->Init(nullptr, nullptr, 480, 0), E_POINTER);
  // The input must have exactly two channels, since three and one are both refused. The output may
  // have one or two, as the successful Inits in these tests show.
  EXPECT_EQ(Init(m.p, 3, 2, 48000), E_INVALIDARG);
  EXPECT_EQ(Init(m.p, 1, 1, 48000), E_INVALIDARG);
  EXPECT_EQ(Init(m.p, 2, 3, 48000), E_INVALIDARG);
  EXPECT_EQ(Init(m.p, 2, 2, 32000), E_INVALIDARG);
  EXPECT_EQ(Init(m.p, 2, 2, 48000, 0), E_INVALIDARG);
  const WAVEFORMATEX in = FloatFormat(2, 48000), out = FloatFormat(2, 44100);
  EXPECT_EQ(m.p->Init(&in, &out, 480, 0), E_INVALIDARG);
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, 0, nullptr), E_UNEXPECTED);  // refused Inits built nothing
  // Init may be repeated on one module, each call replacing the format before it. 14700 Hz is
  // accepted although it only passes audio through.
  for (DWORD rate : {16000u, 14700u, 48000u, 44100u}) EXPECT_EQ(Init(m.p, 2, 2, rate), S_OK) << rate;
  ASSERT_EQ(Init(m.p, 2, 2, 48000), S_OK);
  EXPECT_EQ(m.p->Process(nullptr, buf.p(), 480, 0, nullptr), E_POINTER);
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 0, 0, nullptr), E_INVALIDARG);
  // One frame more than the maximum of 480 that Init was given by default.
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 481, 0, nullptr), E_INVALIDARG);
  // The array itself is valid, but its second channel pointer is null, so the entries have to be
  // checked too.
  float* holes[2] = {buf.p()[0], nullptr};
  EXPECT_EQ(m.p->Process(holes, holes, 480, 0, nullptr), E_POINTER);
  EXPECT_EQ(m.p->Process(buf.p(), buf.p(), 480, 0, nullptr), S_OK);
}

// 14700 Hz has no conversion to the canceller's rate: the microphones pass.
TEST(ENCLib, PassesAt14700) {
  Module m;
  ASSERT_EQ(Init(m.p, 2, 2, 14700, 147), S_OK);
  // Separate output buffers make the module copy the audio, where in-place buffers would match
  // even if it wrote nothing. A different tone on each microphone would reveal swapped or mixed
  // channels.
  Planar in(2, 147), out(2, 147);
  nvtest::FillSine(in[0].data(), 147, 1000.0, 14700.0, 0.5, 0);
  nvtest::FillSine(in[1].data(), 147, 300.0, 14700.0, 0.5, 0);
  EXPECT_EQ(m.p->Process(in.p(), out.p(), 147, 0, nullptr), S_OK);
  EXPECT_EQ(out[0], in[0]);
  EXPECT_EQ(out[1], in[1]);
}

// Converts a 16 kHz signal to the stream rate with the staged resampler
// (44100 Hz by way of 48000 Hz).
std::vector<float> ToRate(const std::vector<float>& x, UINT32 rate) {
  if (rate == 16000) return x;
  // Runs whole 10 ms blocks through a new converter; a remainder shorter than one block is
  // dropped.
  auto convert = [](const std::vector<float>& v, UINT32 from, UINT32 to) {
    CSRCChain src;
    const UINT32 block = from / 100;
    UINT32 outMax = 0;
    src.Setup(from, to, block, &outMax, 1);
    // The buffer serves as input and output of the conversion, so it must hold the larger of the
    // two: going from 16000 to 48000 Hz, 160 samples come in and about three times as many go out.
    std::vector<float> out, buf(std::max(block, outMax) + 1);
    for (std::size_t t = 0; t + block <= v.size(); t += block) {
      std::copy_n(v.begin() + static_cast<long>(t), block, buf.begin());
      // The converter reports its output count per call, and only that many samples are appended.
      UINT32 n = 0;
      src.Process(buf.data(), 0, block, 0, &n);
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
  };
  std::vector<float> y = convert(x, 16000, 48000);
  return rate == 48000 ? y : convert(y, 48000, 44100);
}

// Measures the half-open range from `from` up to but not including `to`; `to` must not be smaller,
// as the unsigned difference would wrap.
double Energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
  return nvvoicetest::Energy(x.data() + from, to - from);
}

// What a listener gets, at each rate the canceller is reached from and with
// calls of 10 ms and of odd lengths: the mouth signal (loud on microphone 1,
// faint on microphone 2) is kept, room noise reaching both microphones alike
// loses at least 12 dB, and every call returns as many samples as it took.
TEST(ENCLib, RoomNoiseAttenuatedAtEachRate) {
  // At 16 kHz this is 2 s of lead-in before the talker and 1.5 s after.
  const std::size_t lead = 32000, tail = 24000;
  const nvvoicetest::HeadsetScene scene = nvvoicetest::MakeHeadsetScene(lead, tail);
  // Has to stop the test here, because the subtraction for `talk` would wrap on an empty scene.
  ASSERT_FALSE(scene.mic1.empty());
  const std::size_t total = scene.mic1.size(), talk = total - lead - tail;
  struct Case {
    UINT32 rate, call;
  } cases[] = {{16000, 160}, {16000, 333}, {48000, 480}, {48000, 100}, {44100, 441}, {44100, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, calls of " << c.call);
    const std::vector<float> a = ToRate(scene.mic1, c.rate), b = ToRate(scene.mic2, c.rate);
    // The references go through the same resampler as the microphones, so its delay and level
    // changes cancel out of the ratios below.
    const std::vector<float> n = ToRate(scene.noise, c.rate), s = ToRate(scene.mouth, c.rate);
    Module m;
    ASSERT_EQ(Init(m.p, 2, 2, c.rate, 1024), S_OK);
    std::vector<float> y;
    Planar buf(2, c.call);
    // A last partial call is not fed, so y can end up shorter than a; `end` below allows for that.
    for (std::size_t t = 0; t + c.call <= a.size(); t += c.call) {
      std::copy_n(a.begin() + static_cast<long>(t), c.call, buf[0].begin());
      std::copy_n(b.begin() + static_cast<long>(t), c.call, buf[1].begin());
      ASSERT_EQ(m.p->Process(buf.p(), buf.p(), c.call, 0, nullptr), S_OK);
      ASSERT_EQ(buf[0], buf[1]);  // both outputs carry the canceller's result
      y.insert(y.end(), buf[0].begin(), buf[0].end());
    }
    const double r = c.rate / 16000.0;
    // Turns a position in 16 kHz samples into one at the stream rate: the lag of 544 + 160 = 704
    // becomes 2112 at 48000 Hz and 1940 at 44100 Hz.
    const auto at = [r](std::size_t t16) { return static_cast<std::size_t>(static_cast<double>(t16) * r); };
    const std::size_t lag = at(544 + 160);  // the canceller's latency and room for the resamplers'
    const std::size_t end = std::min(y.size(), at(total) - lag);
    const std::size_t quiet = at(total - tail + 4000);  // the talker's last echo has gone
    // The output window starts and ends `lag` later than the reference window, so both cover the
    // same stretch of noise and have equal length.
    const double noiseDb = 10.0 * std::log10(Energy(y, quiet + lag, end) / Energy(n, quiet, end - lag));
    EXPECT_LT(noiseDb, -12.0);
    // Only a lower bound is set: leftover noise adds to the output energy, so the ratio may exceed
    // 0 dB.
    const double speechDb =
        10.0 * std::log10(Energy(y, at(lead) + lag, at(lead + talk) + lag) /
                          Energy(s, at(lead), at(lead + talk)));
    EXPECT_GT(speechDb, -3.0);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
  }
}

// The second microphone reaches the canceller scaled: attenuating it by 6 dB
// changes the output (a cleared microphone would leave it unchanged).
TEST(ENCLib, SecondMicrophoneFeedsTheCanceller) {
  const std::vector<float> x = nvvoicetest::WhiteNoise(48000, 0.1f, 5);
  std::vector<std::vector<float>> outs;
  // A new module per pass keeps adapted state from leaking over, leaving the attenuation value as
  // the one difference between the runs.
  for (BYTE atten : {3, 6}) {
    Module m;
    ASSERT_EQ(Init(m.p, 2, 1, 48000), S_OK);
    ASSERT_EQ(Set(m.p, NVParamId_ENC_Mic2Atten, atten), S_OK);
    std::vector<float> y;
    Planar buf(2, 480);
    for (std::size_t t = 0; t + 480 <= x.size(); t += 480) {
      std::copy_n(x.begin() + static_cast<long>(t), 480, buf[0].begin());
      std::copy_n(x.begin() + static_cast<long>(t), 480, buf[1].begin());
      ASSERT_EQ(m.p->Process(buf.p(), buf.p(), 480, 0, nullptr), S_OK);
      y.insert(y.end(), buf[0].begin(), buf[0].end());
    }
    outs.push_back(y);
  }
  double diff = 0.0;
  for (std::size_t t = 0; t < outs[0].size(); ++t) diff += std::fabs(outs[0][t] - outs[1][t]);
  // Summed over 48000 samples this asks for an average difference of only about 0.00002, enough to
  // tell a real change from identical outputs.
  EXPECT_GT(diff, 1.0);
}

// The call length does not matter: through the bridge at 44.1 and 48 kHz,
// single frames and uneven calls give what 10 ms calls give.
TEST(ENCLib, CallLengthInvariance) {
  for (UINT32 rate : {44100u, 48000u}) {
    const std::vector<float> a = nvvoicetest::WhiteNoise(rate / 2, 0.1f, 21), b = nvvoicetest::WhiteNoise(rate / 2, 0.1f, 22);
    std::vector<std::vector<float>> outs;
    // The 10 ms run comes first and is the reference for the other two.
    for (UINT32 call : {rate / 100, 1u, 333u}) {
      Module m;
      ASSERT_EQ(Init(m.p, 2, 1, rate, 1024), S_OK);
      std::vector<float> y;
      Planar buf(2, call);
      for (std::size_t t = 0; t + call <= a.size(); t += call) {
        std::copy_n(a.begin() + static_cast<long>(t), call, buf[0].begin());
        std::copy_n(b.begin() + static_cast<long>(t), call, buf[1].begin());
        ASSERT_EQ(m.p->Process(buf.p(), buf.p(), call, 0, nullptr), S_OK);
        y.insert(y.end(), buf[0].begin(), buf[0].end());
      }
      outs.push_back(y);
    }
    for (std::size_t k = 1; k < outs.size(); ++k) {
      // Uneven calls leave a remainder unfed: at 44.1 kHz 66 calls of 333 give 21978 of the 22050
      // samples, so only the common part is compared. Matching index by index also requires the
      // latency to be the same for every call length.
      const std::size_t n = std::min(outs[0].size(), outs[k].size());
      for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(outs[k][t], outs[0][t], 1e-6f) << rate << " Hz, run " << k << ", " << t;
    }
  }
}

}  // namespace
