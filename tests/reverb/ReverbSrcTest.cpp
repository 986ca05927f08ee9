// Environment reverb source object: room send and direct path, shelf levels,
// pan gains, the cross-fade at a change (never past the block), rendering
// rules and the helpers beside it.
#include "reverb/ReverbSrc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "../foundation/UnitTestSignals.h"
#include "CountingUnknown.h"

namespace {

// A source ready to use, mono at 44.1 kHz by default. Process does nothing before Init or for a
// block longer than frame, and a disabled source renders nothing, hence Init and Enable here.
struct Source {
  CHSSwReverbSrc src;
  explicit Source(UINT32 rate = 44100, UINT32 frame = 128, UINT32 channels = 1) {
    src.ResetAll();
    EXPECT_EQ(src.Init(rate, frame, channels), 1);
    src.Enable();
  }
};

// Gain of the room send at freq after filtering a tone in 128-sample blocks.
double SendGain(CHSSwReverbSrc& s, double freq) {
  const int n = 44100 / 2;
  std::vector<float> x = Tone(freq, 44100, n, 1.0);
  std::vector<float> y(n);
  for (int pos = 0; pos + 128 <= n; pos += 128) s.Process(&x[pos], &y[pos], 128);
  // The first 4096 samples are left out so that the filters' settling does not count. Of the 22050
  // samples 172 whole blocks are filtered, 22016 in all, which leaves 17920 to measure.
  const int skip = 4096;
  return AmplitudeAt(y.data() + skip, (n / 128) * 128 - skip, freq, 44100);
}

}  // namespace

TEST(ReverbSrc, RoomSendAndDirectPathShelves) {
  Source s;
  s.src.SetDirectFilter(0, -1200, 5000.0f);  // direct: 0 dB low, -12 dB at 5 kHz
  s.src.SetRoomFilter(-600, -600, 5000.0f);  // room: a flat -6 dB
  // The send passes the direct filter as well as the room filter, so their levels add: 0 - 6 = -6
  // dB at 100 Hz and -12 - 6 = -18 dB at 5 kHz.
  EXPECT_NEAR(20 * std::log10(SendGain(s.src, 100.0)), -6.0, 0.2);
  EXPECT_NEAR(20 * std::log10(SendGain(s.src, 5000.0)), -18.0, 0.5);
  // The caller's buffer gets the room send, the direct path stays inside.
  std::vector<float> x(128, 0.0f), y(128, 0.0f);
  x[0] = 1.0f;
  s.src.SetDirectFilter(0, 0, 5000.0f);
  s.src.SetRoomFilter(-2000, -2000, 5000.0f);
  EXPECT_EQ(s.src.Process(x.data(), y.data(), 128), 0);
  EXPECT_FLOAT_EQ(s.src.GetDirect()[0], 1.0f);
  EXPECT_FLOAT_EQ(y[0], 0.1f);
  // Longer than the block, or before Init: nothing done.
  std::vector<float> big(256, 5.0f), bigOut(256, 9.0f);
  s.src.Process(big.data(), bigOut.data(), 256);
  EXPECT_EQ(bigOut[0], 9.0f);
  CHSSwReverbSrc raw;
  raw.Process(big.data(), bigOut.data(), 128);
  EXPECT_EQ(bigOut[0], 9.0f);
  EXPECT_EQ(raw.Init(44100, 128, 3), 0) << "one or two channels only";
}

TEST(ReverbSrc, StereoSignalIsInterleaved) {
  Source s(44100, 64, 2);
  s.src.SetDirectFilter(0, 0, 5000.0f);
  s.src.SetRoomFilter(-2000, -2000, 5000.0f);
  std::vector<float> in(128), out(128, 0.0f);
  for (int i = 0; i < 64; ++i) {
    in[2 * i] = 1.0f;
    in[2 * i + 1] = -2.0f;
  }
  s.src.Process(out.data(), in.data(), 64);  // two channels: output first
  EXPECT_FLOAT_EQ(out[10], 0.1f);
  EXPECT_FLOAT_EQ(out[11], -0.2f);
}

TEST(ReverbSrc, PanGains) {
  // With two outputs the gains are 1 - x and 1 + x. With four, ordered front left, front right,
  // rear left, rear right, a full step along one axis moves them by 0.707: x = 1 gives 0.293 on
  // the left and 1.707 on the right, and z = 1 favours the front. The y component has no
  // influence.
  struct Case {
    float pos[3];
    float g2[2];
    float g4[4];
  } cases[] = {
      {{1, 0, 0}, {0.0f, 2.0f}, {0.293f, 1.707f, 0.293f, 1.707f}},
      {{0, 0, 0}, {1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
      {{0, 0, 1}, {1.0f, 1.0f}, {1.707f, 1.707f, 0.293f, 0.293f}},
      {{0, 1, 0}, {1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    Source s;
    s.src.SetVolumes(65535, 65535);
    s.src.SetGain(1.0f, c.pos);
    s.src.UpdatePan2();
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(s.src.GetPanGains()[k], c.g2[k], 1e-5);
    // Both updates are read back through GetPanGains, so the pair is checked before this call puts
    // the four gains there.
    s.src.UpdatePan4();
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.src.GetPanGains()[k], c.g4[k], 1e-5);
  }
  Source s;
  s.src.SetGain(1.5f, nullptr);
  EXPECT_EQ(s.src.GetGain(), 1.0f);
  s.src.SetVolumes(65535, 32767);
  s.src.UpdatePan2();  // no position yet: the origin
  EXPECT_NEAR(s.src.GetPanGains()[0], 1.0f, 1e-6);
  EXPECT_NEAR(s.src.GetPanGains()[1], 0.5f, 1e-4);
}

TEST(ReverbSrc, ChangeCrossFadesAndSecondRenderWritesNothing) {
  Source s;
  s.src.SetDirectFilter(0, 0, 5000.0f);
  s.src.SetRoomFilter(0, 0, 5000.0f);
  const float origin[3] = {0, 0, 0};
  s.src.SetVolumes(65535, 65535);
  s.src.SetGain(1.0f, origin);
  std::vector<float> one(128, 1.0f), send(128), l(128, 0.0f), r(128, 0.0f);
  UINT32 written = 0;
  // First block: old gains 0, new 1: sample i weighted i/128.
  s.src.Process(one.data(), send.data(), 128);
  EXPECT_EQ(s.src.MixStereo(l.data(), r.data(), &written, 128, 0), S_OK);
  EXPECT_EQ(written, 1u);
  for (int i : {0, 1, 64, 127}) EXPECT_NEAR(l[i], i / 128.0f, 1e-6);
  // Second render without filtering: nothing written.
  std::fill(l.begin(), l.end(), 5.0f);
  // Storing would leave 1 in the marked buffer and adding would leave 6; the 5 that stays shows
  // that a render uses up the block and needs a new Process.
  s.src.MixStereo(l.data(), r.data(), &written, 128, 0);
  EXPECT_EQ(l[3], 5.0f);
  // Steady: full gain; a gain of 0.5 fades (128 - i)/128 old + i/128 new.
  s.src.Process(one.data(), send.data(), 128);
  s.src.MixTo(l.data(), r.data(), 128);
  EXPECT_FLOAT_EQ(l[3], 1.0f);
  s.src.SetGain(0.5f, origin);
  s.src.Process(one.data(), send.data(), 128);
  s.src.MixTo(l.data(), r.data(), 128);
  for (int i : {0, 32, 100}) EXPECT_NEAR(l[i], (128 - i) / 128.0f + 0.5f * i / 128.0f, 1e-6);
  // Switching to four outputs is a change too; disabled or skipped: nothing.
  std::vector<float> q[4];
  for (auto& v : q) v.assign(128, 0.0f);
  UINT32 wf = 0, wr = 0;
  s.src.Process(one.data(), send.data(), 128);
  s.src.MixQuad(q[0].data(), q[1].data(), &wf, q[2].data(), q[3].data(), &wr, 128, 0);
  EXPECT_NEAR(q[0][64], 0.5f, 1e-6) << "front: old and new gains are equal at the origin";
  EXPECT_NEAR(q[2][64], 0.25f, 1e-6) << "rear: faded in from silence";
  EXPECT_TRUE(s.src.GetFlags() & CReverbSrc::kFlagLastPan4);
  // A fresh block is filtered first, so that the marks of 9 below survive because of Disable and
  // not for want of a block.
  s.src.Process(one.data(), send.data(), 128);
  s.src.Disable();
  std::fill(q[0].begin(), q[0].end(), 9.0f);
  s.src.MixQuad(q[0].data(), q[1].data(), &wf, q[2].data(), q[3].data(), &wr, 128, 0);
  EXPECT_EQ(q[0][0], 9.0f);
}

TEST(ReverbSrc, FadeNeverRunsPastTheBlock) {
  // 48 kHz: the ramp is 139 samples, longer than a 128-sample block.
  Source s(48000, 128, 1);
  s.src.SetDirectFilter(0, 0, 5000.0f);
  s.src.SetRoomFilter(0, 0, 5000.0f);
  s.src.SetVolumes(65535, 65535);
  s.src.SetGain(1.0f, nullptr);
  // The 16 samples past the block hold 7 as guards; a fade running its full 139 samples would
  // write 11 of them.
  std::vector<float> one(128, 1.0f), send(128), l(128 + 16, 7.0f), r(128 + 16, 7.0f);
  s.src.Process(one.data(), send.data(), 128);
  s.src.MixTo(l.data(), r.data(), 128);
  for (int i = 128; i < 128 + 16; ++i) ASSERT_EQ(l[i], 7.0f);
  EXPECT_NEAR(l[127], 127.0f / 128.0f, 1e-6) << "the fade spans the block";
}

TEST(ReverbSrc, ApplyGainModes) {
  CHSSwReverbSrc s;
  std::vector<float> in(4, 2.0f), out(4, 1.0f);
  s.ApplyGain(3, out.data(), in.data(), 1.0f, 4, 0);
  EXPECT_EQ(out, std::vector<float>(4, 1.0f));
  // Mode 1 stores the input of 2 times (4 - i)/4. Mode 2 below, with its last argument 1, adds 2 *
  // i/4, which is 0, 0.5, 1 and 1.5, so the falling and rising ramps sum to a constant 2. Mode 3
  // above leaves the output alone.
  s.ApplyGain(1, out.data(), in.data(), 1.0f, 4, 0);
  EXPECT_EQ(out, (std::vector<float>{2.0f, 1.5f, 1.0f, 0.5f}));
  s.ApplyGain(2, out.data(), in.data(), 1.0f, 4, 1);
  EXPECT_EQ(out, (std::vector<float>{2.0f, 2.0f, 2.0f, 2.0f}));
}

TEST(ReverbSrc, ReferenceCountAndSink) {
  nvrev::CountingUnknown sink;
  // The object starts without a reference and the successful QueryInterface takes the first, so
  // the single Release below destroys it and s must not be used afterwards. The sink outlives it
  // on the stack, which lets the test see its reference returned.
  auto* s = new CHSSwReverbSrc();
  void* p = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(static_cast<ISource*>(s)));
  EXPECT_EQ(s->QueryInterface(nvrev::kOtherIid, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  s->SetSink(&sink);
  EXPECT_EQ(sink.refs, 1u);
  EXPECT_EQ(s->Reserved3(), E_NOTIMPL);
  EXPECT_EQ(s->Release(), 0u);
  EXPECT_EQ(sink.refs, 0u);
}

TEST(ReverbSrc, ZeroWrappedAndHFDamping) {
  unsigned char ring[8];
  std::fill(std::begin(ring), std::end(ring), 0xFF);
  // Three elements from index 3 in a ring of four wrap round to 0 and 1; element 2, bytes 4 and 5,
  // keeps its 0xFF.
  ZeroWrapped(ring, 3, 4, 3, 2);  // elements 3, 0, 1 of 2 bytes
  const unsigned char want[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(ring), std::end(ring), want));

  UINT32 kind = 9;
  float a = 0, b = 0;
  DesignHFDamping(-10000, 0, 5000, 44100, &kind, &a, &b);
  EXPECT_EQ(kind, 1u);
  DesignHFDamping(0, 0, 5000, 44100, &kind, &a, &b);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(b, 1.0f);
  DesignHFDamping(-2000, 0, 5000, 44100, &kind, &a, &b);
  EXPECT_EQ(kind, 2u);
  EXPECT_NEAR(b, 0.1f, 1e-6);
  // Kind 3: gain g at 0 Hz and g·sqrt(h) at the frequency.
  DesignHFDamping(-600, -1200, 5000, 44100, &kind, &a, &b);
  EXPECT_EQ(kind, 3u);
  const double w = 2 * M_PI * 5000 / 44100;
  // The response is that of a one-pole filter, b / (1 - a * e^(-jw)), which at 0 Hz becomes b / (1
  // - a). The high level of -1200 gives h = 10^(-1200/2000) = 0.251, and sqrt(h) = 0.501 is the -6
  // dB expected between the two frequencies.
  const double dc = b / (1 - a);
  const double atF = b / std::abs(std::complex<double>(1.0) - static_cast<double>(a) * std::polar(1.0, -w));
  EXPECT_NEAR(20 * std::log10(dc), -6.0, 0.01);
  EXPECT_NEAR(20 * std::log10(atF / dc), -6.0, 0.05) << "the power falls by h";
  DesignHFDamping(0, 600, 5000, 44100, nullptr, &a, &b);
  EXPECT_TRUE(std::isfinite(a) && std::isfinite(b)) << "a raised high band stays finite (flat)";
  EXPECT_EQ(a, 0.0f);
}
