#include "voice/TdVad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VoiceTestSignals.h"

TEST(TdVad, CoefficientsPerRate) {
  const CTdVad v8(8000, 1.0f), v16(16000, 1.0f), v48(48000, 2.0f);
  EXPECT_FLOAT_EQ(v8.m_fEnvRelease, 0.998002f);
  EXPECT_FLOAT_EQ(v8.m_fFloorRelease, 0.992218f);
  EXPECT_FLOAT_EQ(v16.m_fEnvRelease, 0.999f);
  EXPECT_FLOAT_EQ(v16.m_fFloorRelease, 0.996101f);
  // An unsupported rate is reported and runs with the 16 kHz coefficients.
  EXPECT_FLOAT_EQ(v48.m_fEnvRelease, 0.999f);
  EXPECT_FLOAT_EQ(v48.m_fOffset, 0.02f);
  EXPECT_FLOAT_EQ(v48.m_fNoise, 0.2f);
  EXPECT_EQ(v48.m_nDecision, 0);
}

// Silence, a tone burst, silence: the decision switches on at the first sample whose
// envelope exceeds 2 x noise + offset, holds in the hysteresis band and clears at the first
// sample under 1.414 x noise + offset.
TEST(TdVad, HysteresisAroundTheNoiseLevel) {
  const int fs = 16000;
  std::vector<float> x(fs, 0.0f);
  const std::vector<float> tone = nvvoicetest::Tone(fs / 4, 440.0f, fs, 0.2f);
  x.insert(x.end(), tone.begin(), tone.end());
  x.insert(x.end(), fs, 0.0f);
  CTdVad v(fs, 1.0f);
  int onAt = -1, offAt = -1;
  for (int i = 0; i < static_cast<int>(x.size()); ++i) {
    const INT32 before = v.m_nDecision;
    float flag = -1.0f;
    v.Process(&x[i], &flag, 1);
    const float on = v.m_fOnRatio * v.m_fNoise + v.m_fOffset;
    const float off = v.m_fOffRatio * v.m_fNoise + v.m_fOffset;
    const INT32 want = v.m_fEnv > on ? 1 : (v.m_fEnv < off ? 0 : before);
    ASSERT_EQ(v.m_nDecision, want) << i;
    ASSERT_EQ(flag, static_cast<float>(want));
    if (want && !before && onAt < 0) onAt = i;
    if (!want && before && onAt >= 0 && offAt < 0) offAt = i;
  }
  // On within the first samples of the burst; off a few thousand samples after it ends
  // (the envelope releases at 0.999 per sample).
  EXPECT_GE(onAt, fs);
  EXPECT_LT(onAt, fs + 8);
  const int end = fs + fs / 4;
  EXPECT_GT(offAt, end + 1000);
  EXPECT_LT(offAt, end + 4000);
  EXPECT_EQ(v.m_nDecision, 0);
}

TEST(TdVad, LevelIsTheBlocksLargestEnvelope) {
  CTdVad v(16000, 1.0f);
  std::vector<float> x(256, 0.0f), flags(256);
  x[10] = -0.5f;
  v.Process(x.data(), flags.data(), 256);
  EXPECT_FLOAT_EQ(v.m_fLevel, 0.5f);
  EXPECT_EQ(flags[9], 0.0f);
  EXPECT_EQ(flags[10], 1.0f);
  EXPECT_EQ(flags[255], 1.0f);
  std::fill(x.begin(), x.end(), 0.0f);
  v.Process(x.data(), flags.data(), 256);
  EXPECT_LT(v.m_fLevel, 0.5f);
  // Block activity: more than two thirds of the samples active.
  CTdVad w(16000, 1.0f);
  std::vector<float> loud(90, 0.5f);
  EXPECT_EQ(w.ProcessBlockActive(loud.data(), 90), 1);
}
