/*
 * Checks how the wrapper turns stored settings into filter selections on its app, and what Process
 * does to the caller's channel buffers. Headphone and speaker settings are kept as two separate
 * sets, and the crosstalk switch decides which one is active. A setter of the active set pushes
 * that whole set to the app, while one of the other set only stores, so the order of calls in the
 * settings test matters. The audio tests set the source mode, then the format, then process in
 * place and read the result from channels 0 and 1.
 */
#include "spatial/HeadSetDipoleWrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

WAVEFORMATEX Format(WORD channels, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 32;
  // Four bytes per 32-bit float sample: 6 channels give 24 bytes a frame, and at 48000 Hz 1152000
  // bytes a second.
  f.nBlockAlign = static_cast<WORD>(channels * 4);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

TEST(HeadSetDipoleWrap, FilterIndexOfEveryAngleSetAndAngle) {
  // Each row starts at 24, 25 or 27 and rises by 5 per angle step, so set 2 at 40 degrees
  // (position 3) is 27 + 15 = 42.
  const int want[3][4] = {{24, 29, 34, 39}, {25, 30, 35, 40}, {27, 32, 37, 42}};
  for (std::uint32_t set = 0; set < 3; ++set) {
    for (std::uint32_t a = 0; a < 4; ++a) {
      EXPECT_EQ(DipoleFilterIndex(set, a), want[set][a]);
      EXPECT_EQ(DipoleFilterIndex(set, 25 + 5 * a), want[set][a]);
    }
    // 31 is accepted in each set and maps to itself, outside the grid.
    EXPECT_EQ(DipoleFilterIndex(set, 31), 31);
    for (std::uint32_t bad : {4u, 20u, 26u, 45u, 0xFFFFFFFFu}) EXPECT_EQ(DipoleFilterIndex(set, bad), -1) << bad;
  }
  EXPECT_EQ(DipoleFilterIndex(3, 0), -1);
}

TEST(HeadSetDipoleWrap, DefaultsAndTheActiveSet) {
  CHeadSetDipoleWrap w;
  ASSERT_NE(w.App(), nullptr);
  EXPECT_EQ(w.GetEnable(), 0u);
  EXPECT_EQ(w.GetCTCEnable(), 0u);
  EXPECT_EQ(w.GetHeadphoneRoom(), 1u);
  EXPECT_EQ(w.GetSpeakerAngle(), 40u);
  EXPECT_EQ(w.GetCTCAngle(), 20u);
  EXPECT_EQ(w.GetTailEnable(), 1u);
  EXPECT_EQ(w.GetSpeakerAngleCount(), 4u);
  EXPECT_EQ(w.GetCTCAngleCount(), 5u);
  // The app starts at room size 1, index 29 until a setter of the active set runs.
  EXPECT_EQ(w.App()->FilterIndex(), 29);
  w.SetHeadphoneAngleSet(2);
  EXPECT_EQ(w.App()->FilterIndex(), 42);  // room 1 is size 2, angle 40 degrees
  EXPECT_EQ(w.App()->Room(), 2);
  // The speaker set is inactive: it only stores.
  w.SetSpeakerRoom(0);
  w.SetSpeakerAngle(0);
  EXPECT_EQ(w.App()->FilterIndex(), 42);
  EXPECT_EQ(w.GetSpeakerRoom(), 0u);
  // Crosstalk on: the stored angle reaches the stage, the filters stay until a speaker setter.
  w.SetCTCEnable(1);
  EXPECT_EQ(w.App()->CtcAngle(), 20);
  EXPECT_EQ(w.App()->FilterIndex(), 42);
  // This pushes the values stored while inactive: position 0 in set 1 gives index 25, and room 0
  // becomes size 3.
  w.SetSpeakerAngleSet(1);
  EXPECT_EQ(w.App()->FilterIndex(), 25);
  EXPECT_EQ(w.App()->Room(), 3);
  // Headphone setters now only store; switching back keeps the speaker set's filters.
  w.SetHeadphoneRoom(2);
  EXPECT_EQ(w.App()->Room(), 3);
  w.SetCTCEnable(0);
  EXPECT_EQ(w.App()->CtcAngle(), 0);
  EXPECT_EQ(w.App()->Room(), 3);
  // The room 2 stored earlier arrives only now, as size 1, together with the new angle.
  w.SetHeadphoneAngle(31);
  EXPECT_EQ(w.App()->FilterIndex(), 31);
  EXPECT_EQ(w.App()->Room(), 1);
  w.SetTailEnable(0);
  EXPECT_EQ(w.GetTailEnable(), 0u);
}

TEST(HeadSetDipoleWrap, CrosstalkAngleFromIndexOrDegrees) {
  CHeadSetDipoleWrap w;
  w.SetCTCAngle(4);
  EXPECT_EQ(w.GetCTCAngle(), 30u);
  EXPECT_EQ(w.App()->CtcAngle(), 0);  // crosstalk off: pass-through
  w.SetCTCEnable(1);
  EXPECT_EQ(w.App()->CtcTaps(), 256);
  w.SetCTCAngle(30);
  EXPECT_EQ(w.GetCTCAngle(), 30u);
  // 7 is neither a position (0 to 4) nor a listed angle: it is stored as given and the stage drops
  // to its single-tap pass-through.
  w.SetCTCAngle(7);
  EXPECT_EQ(w.GetCTCAngle(), 7u);
  EXPECT_EQ(w.App()->CtcTaps(), 1);
  // 0 is read as a position, so it selects 5 degrees and does not switch the stage off.
  w.SetCTCAngle(0);
  EXPECT_EQ(w.GetCTCAngle(), 5u);
  EXPECT_EQ(w.App()->CtcTaps(), 256);
}

TEST(HeadSetDipoleWrap, DisabledDownmixesAtHalfScale) {
  CHeadSetDipoleWrap w;
  for (WORD channels : {2, 6, 8}) {
    const WAVEFORMATEX f = Format(channels, 48000);
    ASSERT_EQ(w.SetSrcMode(2), 1);
    ASSERT_EQ(w.SetFormat(&f), 1);
    std::vector<std::vector<float>> ch(channels, std::vector<float>(100));
    std::vector<float*> p(channels);
    for (int c = 0; c < channels; ++c) {
      // Distinct channel levels expose a swapped or missing channel: at sample 0 of 6 channels,
      // left is 0.5 * (1 + 2.121 + 4 + 5) = 6.0605.
      for (int i = 0; i < 100; ++i) ch[c][i] = static_cast<float>(c + 1) + 0.01f * i;
      p[c] = ch[c].data();
    }
    const auto x = ch;
    w.Process(p.data(), 100);
    for (int i = 0; i < 100; ++i) {
      // Stereo must come back bit for bit, without the halving.
      if (channels == 2) {
        ASSERT_EQ(ch[0][i], x[0][i]);
        ASSERT_EQ(ch[1][i], x[1][i]);
        continue;
      }
      float l = x[0][i] + 0.707f * x[2][i] + x[3][i] + x[4][i];
      float r = x[1][i] + 0.707f * x[2][i] + x[3][i] + x[5][i];
      if (channels == 8) {
        l += x[6][i];
        r += x[7][i];
      }
      ASSERT_NEAR(ch[0][i], 0.5f * l, 1e-5f) << channels;
      ASSERT_NEAR(ch[1][i], 0.5f * r, 1e-5f) << channels;
    }
  }
}

TEST(HeadSetDipoleWrap, EnabledRendersInPlaceAtBothRates) {
  for (DWORD rate : {44100u, 48000u}) {
    CHeadSetDipoleWrap w;
    const WAVEFORMATEX f = Format(6, rate);
    ASSERT_EQ(w.SetSrcMode(2), 1);
    ASSERT_EQ(w.SetFormat(&f), 1);
    EXPECT_EQ(w.GetChannelCount(), 6u);
    w.SetEnable(1);
    // 2400 samples leave room for the 512-sample frame and the 255-sample crosstalk delay ahead of
    // the response.
    std::vector<std::vector<float>> ch(6, std::vector<float>(2400, 0.0f));
    ch[2][0] = 1.0f;  // centre
    std::vector<float*> p(6);
    for (int c = 0; c < 6; ++c) p[c] = ch[c].data();
    w.Process(p.data(), 2400);
    double el = 0.0, er = 0.0;
    for (int i = 0; i < 2400; ++i) {
      el += ch[0][i] * ch[0][i];
      er += ch[1][i] * ch[1][i];
    }
    EXPECT_GT(el, 0.01) << rate;
    // A centre source should reach both ears alike, so the two energies may differ by 1 dB at
    // most.
    EXPECT_NEAR(10.0 * std::log10(el / er), 0.0, 1.0) << rate;
  }
  // Before any format nothing runs; SetFormat without a format is refused.
  CHeadSetDipoleWrap w;
  w.SetEnable(1);
  std::vector<float> a(10, 1.0f), b(10, 2.0f);
  float* p[2] = {a.data(), b.data()};
  w.Process(p, 10);
  EXPECT_EQ(a[3], 1.0f);
  EXPECT_EQ(w.SetFormat(nullptr), -1);
}

}  // namespace
