// The vocal echo: spacing and damping of the repeats, the setters' limits and
// the rates it refuses.
#include "reverb/VocalEcho.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::vector<float> ImpulseThrough(CVocalEcho& e, int n, int block = 97) {
  std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
  x[0] = 1.0f;
  for (int pos = 0; pos < n; pos += block) e.Process(x.data() + pos, x.data() + pos, std::min(block, n - pos));
  return x;
}

}  // namespace

TEST(VocalEcho, RepeatsEveryDelayAtTheFeedbackGain) {
  CVocalEcho e;
  e.SetSampleRate(16000);
  e.SetFeedback(0.5f);
  e.SetWet(1.0f);
  e.SetDampingEnable(0);
  e.SetDelayMs(20);
  const auto y = ImpulseThrough(e, 16000);
  for (int k = 0; k < 10; ++k) {
    EXPECT_FLOAT_EQ(y[static_cast<std::size_t>(320 * k)], std::pow(0.5f, static_cast<float>(k))) << "repeat " << k;
    for (int i = 1; i < 320; ++i) ASSERT_EQ(y[static_cast<std::size_t>(320 * k + i)], 0.0f);
  }
}

TEST(VocalEcho, DampingTakesTheTrebleOfEachRepeat) {
  // A 6 kHz tone burst against a 300 Hz one through the damped loop at 48 kHz:
  // the low tone's repeats keep the feedback gain, the high tone's lose more.
  auto repeat = [](double freq) {
    CVocalEcho e;
    e.SetSampleRate(48000);
    e.SetCutoff(2000);
    e.SetFeedback(0.8f);
    e.SetWet(1.0f);
    e.SetDelayMs(100);
    std::vector<float> x(48000, 0.0f);
    for (int i = 0; i < 2400; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(2 * M_PI * freq * i / 48000.0));
    e.Process(x.data(), x.data(), 48000);
    double first = 0, second = 0;
    for (int i = 4800 + 200; i < 4800 + 2400; ++i) first += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
    for (int i = 9600 + 200; i < 9600 + 2400; ++i) second += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
    return std::sqrt(second / first);
  };
  EXPECT_NEAR(repeat(300.0), 0.8, 0.02);
  EXPECT_LT(repeat(6000.0), 0.4);
}

TEST(VocalEcho, SettersKeepTheirLimits) {
  CVocalEcho e;
  e.SetDelayMs(5);
  EXPECT_EQ(e.GetDelayMs(), 20u);
  e.SetDelayMs(1000);
  EXPECT_EQ(e.GetDelayMs(), 200u);
  e.SetFeedback(0.95f);
  EXPECT_FLOAT_EQ(e.GetFeedback(), 0.9f);
  e.SetFeedback(0.0f);
  EXPECT_FLOAT_EQ(e.GetFeedback(), 0.1f);
  e.SetFeedback(NAN);
  EXPECT_FLOAT_EQ(e.GetFeedback(), 0.1f);
  e.SetWet(1.5f);
  EXPECT_FLOAT_EQ(e.GetWet(), 1.5f);
  e.SetWet(2.5f);
  e.SetWet(-0.1f);
  e.SetWet(NAN);
  EXPECT_FLOAT_EQ(e.GetWet(), 1.5f);

  // The ring holds 200 ms.
  e.SetSampleRate(48000);
  EXPECT_EQ(e.GetCapacity(), 9600);
  // A cutoff at half the rate is refused: the damping keeps its coefficients.
  e.SetSampleRate(16000);
  e.SetCutoff(4000);
  const OnePoleFilter before = e.GetFilter();
  e.SetCutoff(8000);
  EXPECT_EQ(e.GetFilter().a1, before.a1);
  EXPECT_EQ(e.GetFilter().b0, before.b0);
}

TEST(VocalEcho, RatesWithoutARingPassThrough) {
  // Rate 0 (no ring) and a rate whose delay rounds to no sample.
  for (UINT32 rate : {0u, 4u, 40u}) {
    CVocalEcho e;
    e.SetSampleRate(rate);
    e.SetDelayMs(20);
    std::vector<float> x(1000), y(1000);
    for (int i = 0; i < 1000; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(i % 7) - 3.0f;
    e.Process(x.data(), y.data(), 1000);
    EXPECT_EQ(x, y) << rate << " Hz";
  }
  // The first design refused: the damping filter starts silent, no echo, no NaN.
  CVocalEcho e;
  e.SetCutoff(9000);
  e.SetSampleRate(16000);
  const auto y = ImpulseThrough(e, 8000);
  EXPECT_EQ(y[0], 1.0f);
  for (std::size_t i = 1; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f);
}

TEST(VocalEcho, OnePoleDesigns) {
  // Low-pass: unity at 0 Hz and -3 dB at the cutoff; high-pass the complement.
  OnePoleFilter lp, hp;
  ASSERT_EQ(OnePoleLowPassDesign(&lp, 48000, 1000), 1);
  ASSERT_EQ(OnePoleHighPassDesign(&hp, 48000, 1000), 1);
  EXPECT_EQ(OnePoleLowPassDesign(&lp, 48000, 24000), 0);
  auto gain = [](OnePoleFilter f, bool low, double freq) {
    std::vector<float> x(48000);
    for (int i = 0; i < 48000; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(2 * M_PI * freq * i / 48000.0));
    if (low) OnePoleLowPassProcess(&f, x.data(), x.data(), 48000);
    else OnePoleHighPassProcess(&f, x.data(), x.data(), 48000);
    double e = 0;
    for (int i = 24000; i < 48000; ++i) e += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
    return std::sqrt(e / 12000.0);
  };
  EXPECT_NEAR(gain(lp, true, 20.0), 1.0, 0.01);
  EXPECT_NEAR(gain(lp, true, 1000.0), std::sqrt(0.5), 0.01);
  EXPECT_NEAR(gain(hp, false, 1000.0), std::sqrt(0.5), 0.01);
  EXPECT_NEAR(gain(hp, false, 20000.0), 1.0, 0.01);
}

// The echo runs a call in stretches up to the end of the ring: any split of
// the signal into calls (one sample each, odd lengths, calls longer than the
// ring) gives the same bits, with and without damping and with the echo muted.
TEST(VocalEcho, AnySplitOfCallsGivesTheSameBits) {
  for (UINT32 damping : {0u, 1u}) {
    for (UINT32 enable : {0u, 1u}) {
      std::vector<float> x(3000);
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37f * static_cast<float>(i)) * (i % 7 == 0 ? 1.0f : 0.3f);
      std::vector<std::vector<float>> outs;
      for (int split : {1, 13, 2000}) {
        CVocalEcho e;
        e.SetSampleRate(8000);  // a ring of 1600 samples, the delay 21 ms = 168
        e.SetDelayMs(21);
        e.SetFeedback(0.85f);
        e.SetWet(1.3f);
        e.SetDampingEnable(damping);
        e.SetEnable(enable);
        std::vector<float> y(x.size());
        for (std::size_t pos = 0; pos < x.size(); pos += static_cast<std::size_t>(split)) {
          const INT32 n = static_cast<INT32>(std::min<std::size_t>(static_cast<std::size_t>(split), x.size() - pos));
          e.Process(x.data() + pos, y.data() + pos, n);
        }
        outs.push_back(y);
      }
      for (std::size_t k = 1; k < outs.size(); ++k)
        EXPECT_EQ(std::memcmp(outs[0].data(), outs[k].data(), sizeof(float) * x.size()), 0)
            << "damping " << damping << ", enable " << enable << ", split " << k;
    }
  }
}
