// Vocal cancellation and speaker shifter: channel mixing without filters.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "modules/SpeakerShifterKernels.h"
#include "modules/VocalCancellationLib.h"
#include "platform/dsp/Cpu.h"

using namespace nvtest;

namespace {

// The size argument of 1 must match the BYTE that is passed. The result is returned unchecked so
// that tests can expect acceptance or refusal.
HRESULT SetLevel(INVDSP* m, BYTE level) { return m->SetParameter(NVParamId_VocalCancellation_Level, 1, &level); }

}  // namespace

// The expected values fit L' = (1 - 2k)L + kR and R' = R - kL with k = level / 100. At level 50
// that is L' = 0.25 and R' = 0.5 - 0.15 = 0.35; at level 100 both become 0.2.
TEST(VocalCancellation, PairMixAtEachLevel) {
  struct Case {
    BYTE level;
    float l, r;  // expected L' and R' for L = 0.3, R = 0.5
  } cases[] = {
      {0, 0.3f, 0.5f},
      {50, 0.5f * 0.5f, 0.5f - 0.5f * 0.3f},
      {100, 0.5f - 0.3f, 0.5f - 0.3f},
  };
  for (const Case& c : cases) {
    // A new module per case keeps the level of one case from reaching the next.
    ModulePtr m;
    ASSERT_EQ(CreateVocalCancellationLib(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), 2, 48000, 64), S_OK);
    ASSERT_EQ(SetLevel(m.get(), c.level), S_OK);
    Planar x(2, 64);
    for (UINT32 i = 0; i < 64; ++i) {
      x[0][i] = 0.3f;
      x[1][i] = 0.5f;
    }
    ASSERT_EQ(m->Process(x.p(), x.p(), 64, 0, nullptr), S_OK);
    // The input is constant, so one late sample stands for the settled mix; the start of the block
    // is not checked here.
    EXPECT_NEAR(x[0][63], c.l, 1e-6) << int(c.level);
    EXPECT_NEAR(x[1][63], c.r, 1e-6) << int(c.level);
  }
}

// The vector pair mix gives the plain loop's bits, apart and in place, over the
// lengths around its vector blocks and at every depth's coefficients.
TEST(VocalCancellation, VectorPairMixMatchesThePlainLoop) {
  // The fixed seed gives the same samples on every run, so a mismatch can be reproduced.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.5f, 1.5f);
  std::vector<float> l(1000), r(1000);
  for (size_t i = 0; i < l.size(); ++i) l[i] = d(rng), r[i] = d(rng);
  // Asked once up front, because PairMixAvx2 is called directly below and would hit an illegal
  // instruction on a CPU without AVX2.
  const bool avx2 = nvdsp::IsaAvailable(nvdsp::Isa::kAvx2);
  for (int level : {0, 1, 33, 50, 77, 100}) {
    // The levels take the first coefficient through its whole range: a is 1 at level 0, 0.34 at
    // 33, 0 at 50 and -1 at 100.
    const float k = static_cast<float>(level) / 100.0f, a = 1.0f - 2.0f * k, b = k, c = -k;
    // An AVX2 register holds eight floats, so 7, 9, 15 and 17 leave a remainder while 8 and 16
    // leave none.
    for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 480, 1000}) {
      std::vector<float> refL(n), refR(n), fastL(n), fastR(n);
      nvvocal::PairMixScalar(l.data(), r.data(), refL.data(), refR.data(), n, a, b, c);
      nvvocal::PairMix(l.data(), r.data(), fastL.data(), fastR.data(), n, a, b, c);
      // memcmp also tells -0 from +0, which a float comparison would not. Length 0 skips it, since
      // data() of an empty vector may be null.
      EXPECT_EQ(0, n ? std::memcmp(refL.data(), fastL.data(), n * sizeof(float)) : 0) << level << " " << n;
      EXPECT_EQ(0, n ? std::memcmp(refR.data(), fastR.data(), n * sizeof(float)) : 0) << level << " " << n;
      if (!avx2) continue;
      std::vector<float> ipL(l.begin(), l.begin() + n), ipR(r.begin(), r.begin() + n);
      // Output and input are the same buffers here. Both channels of a step must be read before
      // either is written, or R' would be mixed from the new L.
      nvvocal::PairMixAvx2(ipL.data(), ipR.data(), ipL.data(), ipR.data(), n, a, b, c);
      EXPECT_EQ(0, n ? std::memcmp(refL.data(), ipL.data(), n * sizeof(float)) : 0) << level << " " << n;
      EXPECT_EQ(0, n ? std::memcmp(refR.data(), ipR.data(), n * sizeof(float)) : 0) << level << " " << n;
    }
  }
}

// With the same sine in all channels, full depth leaves R - L = 0 for a pair. Channel 2 is
// expected to fall silent as well.
TEST(VocalCancellation, CentredSignalVanishesAtFullDepth) {
  ModulePtr m;
  ASSERT_EQ(CreateVocalCancellationLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 6, 48000, 480), S_OK);
  ASSERT_EQ(SetLevel(m.get(), 100), S_OK);
  Planar x(6, 480);
  for (UINT32 c = 0; c < 6; ++c) FillSine(x[c].data(), 480, 440, 48000, 0.5, 0);
  // Copied before Process, which overwrites x in place.
  std::vector<float> lfe = x[3];
  ASSERT_EQ(m->Process(x.p(), x.p(), 480, 0, nullptr), S_OK);
  for (UINT32 c : {0u, 1u, 2u, 4u, 5u}) {
    double peak = 0;
    for (float v : x[c]) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    EXPECT_LT(peak, 1e-6) << "channel " << c;
  }
  EXPECT_EQ(x[3], lfe);  // the low-frequency channel is never changed
}

TEST(VocalCancellation, MonoPassesAndRefusals) {
  ModulePtr m;
  ASSERT_EQ(CreateVocalCancellationLib(&m), S_OK);
  EXPECT_EQ(SetLevel(m.get(), 101), E_INVALIDARG);
  // 40 is a valid level as a number, so the refusal below rests on the size of 4 alone. The line
  // after it offers a size of 1 with a parameter of another module.
  const UINT32 four = 40;
  EXPECT_EQ(m->SetParameter(NVParamId_VocalCancellation_Level, 4, &four), E_INVALIDARG);
  EXPECT_EQ(m->SetParameter(NVParamId_KeyShifter_Key, 1, &four), E_INVALIDARG);
  ASSERT_EQ(SetLevel(m.get(), 100), S_OK);  // before Init is fine
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 64), S_OK);
  // A mono stream has only its own buffer: nothing to mix it with.
  float mono[64];
  for (int i = 0; i < 64; ++i) mono[i] = 0.25f;
  float* ch[1] = {mono};
  float dry[64];
  float* s[1] = {dry};
  ASSERT_EQ(m->Process(ch, ch, 64, 0, nullptr), S_OK);
  EXPECT_EQ(mono[10], 0.25f);
  // A one-frame block after a pause keeps the processed sample.
  ASSERT_EQ(m->Process(ch, ch, 1, 100000, s), S_OK);
  // The time stamp jumped from 0 to 100000 for a block of a single frame, and the level is still
  // 100. The sample must come out as it went in.
  EXPECT_EQ(mono[0], 0.25f);
}

// ---------------------------------------------------------------------------
// Speaker shifter

namespace {

#pragma pack(push, 1)
// Three 4-byte fields make the 12 bytes that SetSpeaker passes as the size, so a change of the
// fields has to change that number too.
struct SpeakerRecord {
  UINT32 speaker;
  float azimuth;
  float gain;
};
#pragma pack(pop)

// Nothing is checked here, so tests can send a bad index, NaN or infinity straight to the module.
HRESULT SetSpeaker(INVDSP* m, UINT32 s, float az, float g) {
  SpeakerRecord r{s, az, g};
  return m->SetParameter(NVParamId_SpeakerShifter_Position, 12, &r);
}

// Maps a speaker index to its channel in the stream; the two orders differ from index 2 on.
// Speaker 4, for example, plays on channel 2 and speaker 7 on channel 3.
constexpr UINT32 kChannelOf[8] = {0, 1, 4, 5, 2, 6, 7, 3};

// Feeds 1.0 into one speaker's channel and returns the settled gain of every
// output channel (the fixed output gain 2.8 divided out).
std::vector<double> Placement(INVDSP* m, UINT32 speaker) {
  Planar x(8, 256);
  // Two blocks are run because the first may still hold a fade to the new position. The input is
  // written again each time, as Process leaves its output in the same buffers.
  for (int b = 0; b < 2; ++b) {
    for (UINT32 c = 0; c < 8; ++c)
      for (UINT32 i = 0; i < 256; ++i) x[c][i] = c == kChannelOf[speaker] ? 1.0f : 0.0f;
    m->Process(x.p(), x.p(), 256, 0, nullptr);
  }
  std::vector<double> g(8);
  // Sample 200 of the second block lies well past any fade at the block's start.
  for (UINT32 c = 0; c < 8; ++c) g[c] = x[c][200] / 2.8;
  return g;
}

}  // namespace

// Between two neighbouring positions each gets the square root of its share of the angle, so the
// squares add up to 1. At 20 degrees between centre (0) and front right (45), the centre gets
// sqrt(25/45) = 0.745 and the right sqrt(20/45) = 0.667.
TEST(SpeakerShifter, ConstantPowerPlacement) {
  struct Case {
    UINT32 speaker;
    float azimuth, gain;
    UINT32 chA, chB;  // output channels of the two positions
    double gA, gB;
  } cases[] = {
      {4, 20.0f, 1.0f, 2, 1, std::sqrt(25.0 / 45), std::sqrt(20.0 / 45)},    // centre .. front right
      {0, -20.0f, 1.0f, 0, 2, std::sqrt(20.0 / 45), std::sqrt(25.0 / 45)},   // front left .. centre
      {1, 170.0f, 1.0f, 5, 4, std::sqrt(55.0 / 90), std::sqrt(35.0 / 90)},   // back right .. back left
      {0, 225.0f, 1.0f, 4, 4, 1.0, 0.0},                                      // wraps to -135: back left
      {5, -90.0f, 3.0f, 6, 6, 2.37, 0.0},                                     // gain limited to 2.37
      {5, -90.0f, -1e30f, 6, 6, -2.37, 0.0},                                  // and to -2.37 below
      {2, 1e30f, 1.0f, 99, 99, 0.0, 0.0},                                     // huge: wrapped, placed somewhere
  };
  for (const Case& c : cases) {
    ModulePtr m;
    ASSERT_EQ(CreateSpeakerShifterLib(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), 8, 48000, 256), S_OK);
    ASSERT_EQ(SetSpeaker(m.get(), c.speaker, c.azimuth, c.gain), S_OK);
    std::vector<double> g = Placement(m.get(), c.speaker);
    // 99 marks a case whose channels are not predicted: an azimuth of 1e30 may land anywhere, so
    // just the total power is checked.
    if (c.chA == 99) {
      double power = 0;
      for (double v : g) power += v * v;
      EXPECT_NEAR(power, 1.0, 1e-4);
      continue;
    }
    // All eight channels are checked, so a speaker moved away must also leave its own channel
    // silent.
    for (UINT32 ch = 0; ch < 8; ++ch) {
      double expect = 0.0;
      // Two separate tests, not an else, so that a row may name the same channel twice: 1.0 + 0.0
      // still gives 1.0.
      if (ch == c.chA) expect += c.gA;
      if (ch == c.chB) expect += c.gB;
      EXPECT_NEAR(g[ch], expect, 1e-4) << "speaker " << c.speaker << " azimuth " << c.azimuth << " channel " << ch;
    }
  }
}

TEST(SpeakerShifter, LowFrequencyGainAndChunkedCrossFade) {
  ModulePtr m;
  ASSERT_EQ(CreateSpeakerShifterLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 8, 48000, 300), S_OK);
  Planar x(8, 300);
  auto fill = [&] {
    for (UINT32 c = 0; c < 8; ++c)
      for (UINT32 i = 0; i < 300; ++i) x[c][i] = 1.0f;
  };
  fill();
  // This block settles the gain at 1, which gives the later fade a known starting point.
  m->Process(x.p(), x.p(), 300, 0, nullptr);
  ASSERT_EQ(SetSpeaker(m.get(), 7, 123.0f, 0.5f), S_OK);  // index 7: gain only
  // Without the refill the second block would take the first one's output of 2.8 as its input.
  fill();
  m->Process(x.p(), x.p(), 300, 0, nullptr);
  // The change fades within the first chunk of 128 and holds after it.
  EXPECT_NEAR(x[3][0], 2.8, 1e-5);
  // Halfway through the 128 samples the gain from 1 to 0.5 stands at 0.75, so the output is 2.1.
  EXPECT_NEAR(x[3][64], 2.8 * 0.75, 1e-5);
  for (UINT32 i = 128; i < 300; ++i) ASSERT_NEAR(x[3][i], 1.4, 1e-5) << i;
  for (UINT32 i = 1; i < 300; ++i) ASSERT_NEAR(x[0][i], 2.8, 1e-5) << i;
}

TEST(SpeakerShifter, Refusals) {
  ModulePtr m;
  ASSERT_EQ(CreateSpeakerShifterLib(&m), S_OK);
  Planar x(8, 64);
  EXPECT_EQ(m->Process(x.p(), x.p(), 64, 0, nullptr), E_UNEXPECTED);
  // A refused Init must not spoil the object: the next call succeeds on the same module.
  EXPECT_EQ(InitModule(m.get(), 6, 48000, 64), E_INVALIDARG);
  ASSERT_EQ(InitModule(m.get(), 8, 48000, 64), S_OK);
  EXPECT_EQ(SetSpeaker(m.get(), 8, 0.0f, 1.0f), E_INVALIDARG);
  // The clock covers the azimuth of 3.0e38. Wrapping it by subtracting 360 again and again would
  // never end, since a float that large does not change when 360 is taken off.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SetSpeaker(m.get(), 0, INFINITY, 1.0f), E_INVALIDARG);
  EXPECT_EQ(SetSpeaker(m.get(), 0, NAN, 1.0f), E_INVALIDARG);
  EXPECT_EQ(SetSpeaker(m.get(), 0, 10.0f, NAN), E_INVALIDARG);
  EXPECT_EQ(SetSpeaker(m.get(), 0, 3.0e38f, 1.0f), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  SpeakerRecord r{0, 0.0f, 1.0f};
  // The record is valid, but 8 bytes are announced instead of 12. The next line has the right size
  // with another module's parameter.
  EXPECT_EQ(m->SetParameter(NVParamId_SpeakerShifter_Position, 8, &r), E_INVALIDARG);
  EXPECT_EQ(m->SetParameter(NVParamId_BassManager_Gain, 12, &r), E_INVALIDARG);
}

TEST(SpeakerShifter, ResumeFadesInFromTheDryInput) {
  ModulePtr m;
  ASSERT_EQ(CreateSpeakerShifterLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 8, 48000, 480), S_OK);
  Planar x(8, 480), s(8, 480);
  struct Gap {
    UINT32 ms;
    bool fades;
  } gaps[] = {{90, false}, {110, true}};
  UINT32 t = 0;
  m->Process(x.p(), x.p(), 480, t, s.p());
  for (const Gap& g : gaps) {
    // Gaps are measured from the previous call, so the calls come at 0, 90 and 200 ms.
    t += g.ms;
    for (UINT32 c = 0; c < 8; ++c) std::fill(x[c].begin(), x[c].end(), 0.25f);
    ASSERT_EQ(m->Process(x.p(), x.p(), 480, t, s.p()), S_OK);
    EXPECT_FLOAT_EQ(x[0][0], g.fades ? 0.25f : 0.7f) << g.ms;  // dry, or the fixed gain 2.8
    // Either way the last sample has the full gain, 0.25 * 2.8 = 0.7, so a fade must end within
    // the block.
    EXPECT_FLOAT_EQ(x[0][479], 0.7f) << g.ms;
  }
}

// The AVX2 mix of the steady chunks gives the plain loop's samples to the bit: every term
// count the speaker set can give a position (none up to all fourteen), every chunk length
// around the vector widths, from the second sample on.
TEST(SpeakerShifter, Avx2MixMatchesThePlainLoop) {
  if (!nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) GTEST_SKIP() << "no AVX2";
  std::vector<std::vector<float>> x(14, std::vector<float>(128));
  unsigned s = 5;
  for (auto& ch : x)
    for (float& v : ch) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The top
      // 24 bits fit a float exactly and scale to -1 up to just under 1.
      s = s * 1664525u + 1013904223u;
      v = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    }
  const float* src[14];
  float gain[14];
  for (int t = 0; t < 14; ++t) {
    // 5 and 14 share no factor, so the 14 terms use each channel once, in the order 0, 5, 10, 1
    // and so on.
    src[t] = x[(t * 5) % 14].data();
    // The gains run from -1.63 to 3.18, so terms of both signs are added.
    gain[t] = 0.37f * static_cast<float>(t + 1) - 2.0f;
  }
  for (int terms = 0; terms <= 14; ++terms) {
    for (UINT32 n : {1u, 2u, 8u, 9u, 12u, 16u, 17u, 25u, 96u, 127u, 128u}) {
      // The filler -7 shows stray writes: the comparison covers all 128 samples, including sample
      // 0 and those from n on. For n = 1 nothing may be written.
      std::vector<float> want(128, -7.0f), got(128, -7.0f);
      for (UINT32 i = 1; i < n; ++i) {
        float acc = 0.0f;
        // The terms are added in order, starting from 0. Another order or a fused multiply-add
        // could change the last bits and break the exact match.
        for (int t = 0; t < terms; ++t) acc += src[t][i] * gain[t];
        want[i] = acc * 2.8f;
      }
      nvmod::SpeakerMixAvx2(src, gain, terms, 2.8f, got.data(), 1, n);
      ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * 128), 0) << terms << " terms, n " << n;
    }
  }
}
