#include <gtest/gtest.h>

#include <cmath>

#include "ModuleTestUtil.h"
#include "modules/KeyShifterLib.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "modules/SylvethLib.h"

using namespace nvtest;

namespace {

HRESULT SetKey(INVDSP* m, INT32 k) { return m->SetParameter(NVParamId_KeyShifter_Key, 4, &k); }

// Runs `blocks` blocks of a tone through a one-channel module and returns the output.
std::vector<float> Shift(INVDSP* m, double f, UINT32 block, UINT32 blocks) {
  return RunTone(m, 1, 48000, f, 0.5, block, blocks);
}

}  // namespace

TEST(KeyShifter, StepTable) {
  EXPECT_EQ(CKeyShifterLib::StepOfKey(0), 65536u);
  EXPECT_EQ(CKeyShifterLib::StepOfKey(1), 69433u);
  EXPECT_EQ(CKeyShifterLib::StepOfKey(12), 131072u);
  EXPECT_EQ(CKeyShifterLib::StepOfKey(-12), 32768u);
}

TEST(KeyShifter, KeyZeroDelaysByTheQueuedSilenceAndQuantises) {
  const UINT32 maxFrames = 256, delay = 2 * maxFrames + 1501;
  ModulePtr m;
  ASSERT_EQ(CreateKeyShifterLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 2, 48000, maxFrames), S_OK);
  std::vector<float> in, out;
  Planar buf(2, maxFrames);
  for (UINT32 b = 0; b < 12; ++b) {
    for (UINT32 i = 0; i < maxFrames; ++i) {
      const UINT32 n = b * maxFrames + i;
      // Full scale, beyond it and non-finite samples at known places.
      float v = static_cast<float>(0.6 * std::sin(0.01 * n));
      if (n == 10) v = 1.0f;
      if (n == 11) v = -1.0f;
      if (n == 12) v = 2.0f;
      if (n == 13) v = NAN;
      if (n == 14) v = -INFINITY;
      buf[0][i] = v;
      buf[1][i] = -v;
      in.push_back(v);
    }
    ASSERT_EQ(m->Process(buf.p(), buf.p(), maxFrames, 0, nullptr), S_OK);
    out.insert(out.end(), buf[0].begin(), buf[0].end());
  }
  for (size_t n = delay; n < out.size(); ++n) {
    const size_t k = n - delay;
    float expect = in[k];
    if (k == 12) expect = 1.0f;
    if (k == 13 || k == 14) expect = 0.0f;
    const float q = std::round(expect * 32767.0f) / 32767.0f;
    ASSERT_NEAR(out[n], q, 1.01 / 32767.0) << "sample " << n;
  }
  EXPECT_NEAR(out[delay + 10], 1.0f, 1e-6);
  EXPECT_NEAR(out[delay + 11], -1.0f, 1e-6);
}

struct PitchCase {
  INT32 key;
  double ratio;
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << "key " << c.key; }
class KeyShifterPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(KeyShifterPitch, ShiftedToneHasTheExpectedFrequency) {
  const PitchCase c = GetParam();
  ModulePtr m;
  ASSERT_EQ(CreateKeyShifterLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 480), S_OK);
  ASSERT_EQ(SetKey(m.get(), c.key), S_OK);
  const double f = 300.0;
  std::vector<float> y = Shift(m.get(), f, 480, 200);  // 2 s
  const double got = ZeroCrossingFrequency(y, 48000, y.size() / 2, y.size());
  EXPECT_NEAR(got / f, c.ratio, 0.01 * c.ratio) << "key " << c.key << " gives " << got << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyShifterPitch,
                         ::testing::Values(PitchCase{12, 2.0}, PitchCase{5, std::exp2(5 / 12.0)},
                                           PitchCase{-5, std::exp2(-5 / 12.0)}, PitchCase{-12, 0.5},
                                           PitchCase{20, 2.0} /* clamped to 12 */,
                                           PitchCase{-20, 0.5} /* clamped to -12 */));

TEST(KeyShifter, Refusals) {
  ModulePtr m;
  ASSERT_EQ(CreateKeyShifterLib(&m), S_OK);
  const INT32 k = 3;
  EXPECT_EQ(m->SetParameter(NVParamId_KeyShifter_Key, 2, &k), E_INVALIDARG);
  EXPECT_EQ(m->SetParameter(NVParamId_Sylveth_Preset, 4, &k), E_INVALIDARG);
  EXPECT_EQ(m->SetParameter(NVParamId_KeyShifter_Key, 4, nullptr), E_POINTER);
  EXPECT_EQ(SetKey(m.get(), 3), S_OK);  // before Init is fine
  EXPECT_EQ(InitModule(m.get(), 9, 48000, 480), E_INVALIDARG);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 480), S_OK);
  Planar x(1, 481);
  EXPECT_EQ(m->Process(x.p(), x.p(), 481, 0, nullptr), E_INVALIDARG);
}

TEST(KeyShifter, ResumePassesTheInputThroughThenFadesIn) {
  const UINT32 N = 480;
  ModulePtr m;
  ASSERT_EQ(CreateKeyShifterLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, N), S_OK);
  ASSERT_EQ(SetKey(m.get(), 0), S_OK);
  Planar x(1, N), s(1, N);
  UINT32 t = 0;
  for (int b = 0; b < 20; ++b, t += 10) {
    FillSine(x[0].data(), N, 440, 48000, 0.5, b * N);
    m->Process(x.p(), x.p(), N, t, s.p());
  }
  // A gap of nine block durations is no pause: the output stays the delayed signal.
  t += 80;
  FillSine(x[0].data(), N, 440, 48000, 0.5, 0);
  std::vector<float> dry = x[0];
  m->Process(x.p(), x.p(), N, t, s.p());
  EXPECT_NE(x[0], dry);
  // Eleven block durations: the queued output is dropped and the input passes.
  t += 10 + 100;
  const UINT32 queued = 2 * N + 1500;
  UINT32 passed = 0;
  for (int b = 0; passed < queued; ++b, t += 10) {
    FillSine(x[0].data(), N, 440, 48000, 0.5, b * N);
    dry = x[0];
    m->Process(x.p(), x.p(), N, t, s.p());
    ASSERT_EQ(x[0], dry) << "block " << b;
    passed += N;
  }
  FillSine(x[0].data(), N, 440, 48000, 0.5, 0);
  dry = x[0];
  m->Process(x.p(), x.p(), N, t, s.p());
  EXPECT_FLOAT_EQ(x[0][0], dry[0]);  // the fade starts on the dry input
  EXPECT_NE(x[0][N - 1], dry[N - 1]);
}

TEST(KeyShifter, ShortBlocksOneMillisecondApartAreNoPause) {
  // Four frames at 48 kHz: five block durations round to 0 ms.
  ModulePtr m;
  ASSERT_EQ(CreateKeyShifterLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 4), S_OK);
  Planar x(1, 4), s(1, 4);
  for (UINT32 t = 0; t < 200; ++t) {
    for (UINT32 i = 0; i < 4; ++i) x[0][i] = 0.5f;
    m->Process(x.p(), x.p(), 4, t, s.p());
    // Still inside the queued silence: a resume would pass 0.5 through.
    ASSERT_LT(std::fabs(x[0][3]), 1e-6f) << "call " << t;
  }
}

TEST(KeyShifter, BlocksOfMoreThan32767Frames) {
  const UINT32 N = 40000, delay = 2 * N + 1501;
  ModulePtr m;
  ASSERT_EQ(CreateKeyShifterLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, N), S_OK);
  Planar x(1, N);
  std::vector<float> out;
  for (UINT32 b = 0; b < 3; ++b) {
    FillSine(x[0].data(), N, 440, 48000, 0.5, b * N);
    ASSERT_EQ(m->Process(x.p(), x.p(), N, 0, nullptr), S_OK);
    out.insert(out.end(), x[0].begin(), x[0].end());
  }
  for (size_t n = delay; n < out.size(); n += 97) {
    const double expect = 0.5 * std::sin(2 * kPi * 440 * static_cast<double>(n - delay) / 48000);
    ASSERT_NEAR(out[n], expect, 2.0 / 32767) << n;
  }
}

// The voice changer drives an inner key shifter with time 0 and no scratch.
TEST(Sylveth, PresetsDriveTheInnerKeyShifter) {
  struct Case {
    BYTE preset;  // 255: no preset sent after Init (Init selects -6)
    INT32 key;
  } cases[] = {{2, 10}, {4, 5}, {255, -6}};
  for (const Case& c : cases) {
    ModulePtr v, k;
    ASSERT_EQ(CreateSylvethLib(&v), S_OK);
    ASSERT_EQ(CreateKeyShifterLib(&k), S_OK);
    const BYTE early = 2;
    EXPECT_EQ(v->SetParameter(NVParamId_Sylveth_Preset, 1, &early), S_OK);  // before Init: nothing changes
    ASSERT_EQ(InitModule(v.get(), 1, 48000, 480), S_OK);
    ASSERT_EQ(InitModule(k.get(), 1, 48000, 480), S_OK);
    if (c.preset != 255) {
      ASSERT_EQ(v->SetParameter(NVParamId_Sylveth_Preset, 1, &c.preset), S_OK);
    }
    ASSERT_EQ(SetKey(k.get(), c.key), S_OK);
    Planar a(1, 480), b(1, 480), s(1, 480);
    for (int blk = 0; blk < 30; ++blk) {
      FillSine(a[0].data(), 480, 200, 48000, 0.5, blk * 480);
      b[0] = a[0];
      ASSERT_EQ(v->Process(a.p(), a.p(), 480, 100000u + 1000u * blk, s.p()), S_OK);
      ASSERT_EQ(k->Process(b.p(), b.p(), 480, 0, nullptr), S_OK);
      ASSERT_EQ(a[0], b[0]) << "preset " << int(c.preset) << " block " << blk;
    }
  }
}

TEST(Sylveth, PresetZeroPassesUnchangedAndRefusals) {
  ModulePtr v;
  ASSERT_EQ(CreateSylvethLib(&v), S_OK);
  Planar x(1, 480);
  EXPECT_EQ(v->Process(x.p(), x.p(), 480, 0, nullptr), E_UNEXPECTED);
  ASSERT_EQ(InitModule(v.get(), 1, 48000, 480), S_OK);
  const BYTE five = 5, zero = 0;
  EXPECT_EQ(v->SetParameter(NVParamId_Sylveth_Preset, 1, &five), E_INVALIDARG);
  EXPECT_EQ(v->SetParameter(NVParamId_Sylveth_Preset, 4, &zero), E_INVALIDARG);
  ASSERT_EQ(v->SetParameter(NVParamId_Sylveth_Preset, 1, &zero), S_OK);
  FillSine(x[0].data(), 480, 200, 48000, 0.5, 0);
  std::vector<float> ref = x[0];
  ASSERT_EQ(v->Process(x.p(), x.p(), 480, 0, nullptr), S_OK);
  EXPECT_EQ(x[0], ref);
  Planar big(1, 481);
  big[0][0] = 0.3f;
  EXPECT_EQ(v->Process(big.p(), big.p(), 481, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(big[0][0], 0.3f);
}
