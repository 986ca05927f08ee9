/*
 * Measures what a listener would get from the complete loudspeaker set. An impulse on one channel
 * is rendered in place, which leaves that loudspeaker's left and right ear responses on channels 0
 * and 1, and the tests read delay, level and spectrum from them. Each set goes through Init and
 * SetSampleRate before Process. The remaining tests cover rendering in pieces and the gain for
 * distance.
 */
#include "spatial/HrtfSpeakerSet.h"

#include <gtest/gtest.h>

#include <vector>

#include "HrtfTestUtil.h"

namespace {

using nvtest::BandPowerDb;
using nvtest::Onset;

struct Ears {
  std::vector<float> left, right;
};

// The two ear responses of loudspeaker s: an impulse on channel s only.
Ears Response(int rate, int s, size_t len = 128) {
  // A new set for each response keeps the tail of an earlier impulse out of this one.
  CHrtfSpeakerSet set;
  EXPECT_TRUE(set.Init());
  set.SetSampleRate(static_cast<unsigned>(rate));
  std::vector<std::vector<float>> ch(8, std::vector<float>(len, 0.0f));
  // With the other channels silent, whatever appears on channels 0 and 1 after Process is the
  // response to this one sample.
  ch[s][0] = 1.0f;
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = ch[c].data();
  set.Process(p, nullptr, static_cast<unsigned>(len));
  return {ch[0], ch[1]};
}

// Per loudspeaker: which ear is near (-1 left, 0 none, 1 right) and the far ear's delay.
struct Speaker {
  int index;
  int nearSide;
  // In samples, at 44100 and 48000 Hz.
  int delay44, delay48;
};
// Channel 3 is left out because it is the low frequency channel and has no direction to measure.
const Speaker kSpeakers[] = {{0, -1, 11, 12}, {1, 1, 11, 12}, {2, 0, 0, 0},   {4, -1, 13, 14},
                             {5, 1, 13, 14},  {6, -1, 28, 31}, {7, 1, 28, 31}};

TEST(HrtfSpeakerSet, InterauralDelayAndLevelPerSpeaker) {
  for (int rate : {44100, 48000}) {
    for (const Speaker& sp : kSpeakers) {
      const Ears e = Response(rate, sp.index);
      const int itd = Onset(e.right) - Onset(e.left);  // > 0: the left ear leads
      // The sign follows the near ear: at 48000 Hz front left expects +12 and front right -12. The
      // centre takes the negated branch, where its delay of 0 makes no difference.
      const int want = sp.nearSide < 0 ? (rate == 44100 ? sp.delay44 : sp.delay48)
                                       : -(rate == 44100 ? sp.delay44 : sp.delay48);
      // Onset finds a threshold crossing in whole samples, and the two ears' responses differ in
      // shape, so one sample of slack is allowed.
      EXPECT_NEAR(itd, want, 1) << "speaker " << sp.index << " at " << rate;
      const double ild = BandPowerDb(e.left, rate, 2000, 8000) - BandPowerDb(e.right, rate, 2000, 8000);
      if (sp.nearSide == 0) {
        EXPECT_NEAR(ild, 0.0, 0.01) << "centre";
      } else {
        // The factor turns the difference into near ear minus far ear: on the right ild is
        // negative and is multiplied by -1.
        EXPECT_GT(ild * -sp.nearSide, 3.0) << "near ear louder, speaker " << sp.index << " at " << rate;
      }
    }
  }
}

TEST(HrtfSpeakerSet, FrontLeftCuesAsAListenerHearsThem) {
  for (int rate : {44100, 48000}) {
    const Ears fl = Response(rate, 0);
    // Twelve samples at 48000 Hz are 250 microseconds, well inside the limits.
    const double itdUs = 1e6 * (Onset(fl.right) - Onset(fl.left)) / rate;
    EXPECT_GE(itdUs, 180.0);
    EXPECT_LE(itdUs, 480.0);
    // Mirror image: front right is front left with the ears exchanged.
    const Ears fr = Response(rate, 1);
    for (size_t i = 0; i < fl.left.size(); ++i) {
      EXPECT_EQ(fl.left[i], fr.right[i]);
      EXPECT_EQ(fl.right[i], fr.left[i]);
    }
    // Front and back differ in spectrum at the near ear (third-octave bands 1..10 kHz).
    const Ears bl = Response(rate, 4);
    double worst = 0.0;
    // The factor 1.26 is close to the cube root of 2. Ten bands result, the last from about 8.0 to
    // 10.1 kHz.
    for (double f = 1000; f < 10000; f *= 1.26) {
      const double d = BandPowerDb(fl.left, rate, f, f * 1.26) - BandPowerDb(bl.left, rate, f, f * 1.26);
      worst = std::max(worst, std::fabs(d));
    }
    EXPECT_GT(worst, 3.0) << rate;
  }
}

TEST(HrtfSpeakerSet, RendersInPiecesAndOnlyOnTheChannelBuffers) {
  CHrtfSpeakerSet a, b;
  a.Init();
  b.Init();
  a.SetSampleRate(48000);
  b.SetSampleRate(48000);
  std::vector<std::vector<float>> x(8, std::vector<float>(200)), y;
  // The pattern stays within -1 to 1 and is shifted from channel to channel, so the channels
  // differ without any random source.
  for (int c = 0; c < 8; ++c)
    for (int i = 0; i < 200; ++i) x[c][i] = static_cast<float>(((i * 7 + c * 13) % 17) - 8) / 8.0f;
  y = x;
  float* px[8];
  float* py[8];
  for (int c = 0; c < 8; ++c) {
    px[c] = x[c].data();
    py[c] = y[c].data();
  }
  std::vector<float> untouched(200, 3.0f);
  float* outs[8];
  // All eight outputs share one buffer filled with 3, a value outside the input's range, so a
  // write through any of these pointers should show up.
  for (float*& o : outs) o = untouched.data();
  a.Process(px, outs, 200);
  // Twenty-five calls of 8 samples must match the single call of 200, which requires history to
  // carry over from call to call.
  for (int off = 0; off < 200; off += 8) {
    float* q[8];
    for (int c = 0; c < 8; ++c) q[c] = py[c] + off;
    b.Process(q, nullptr, 8);
  }
  for (int i = 0; i < 200; ++i) {
    EXPECT_NEAR(x[0][i], y[0][i], 1e-5f);
    EXPECT_NEAR(x[1][i], y[1][i], 1e-5f);
    EXPECT_EQ(untouched[i], 3.0f);
  }
  a.Process(px, nullptr, 0);  // nothing to do
}

TEST(HrtfSpeakerSet, DistanceGain) {
  CHrtfSpeakerSet s;
  // The expected values fit the set distance divided by the source distance, with a ceiling of
  // 6.31. At the initial setting 30 / 30 gives 1, while 30 / 1 is held at the ceiling, as is
  // distance 0. After SetDistance(60) the same source gives 60 / 30 = 2.
  EXPECT_FLOAT_EQ(s.DistanceGain(30.0f), 1.0f);
  EXPECT_FLOAT_EQ(s.DistanceGain(0.0f), 6.31f);
  EXPECT_FLOAT_EQ(s.DistanceGain(1.0f), 6.31f);
  EXPECT_FALSE(s.SetDistance(0.0f));
  EXPECT_TRUE(s.SetDistance(60.0f));
  EXPECT_FLOAT_EQ(s.DistanceGain(30.0f), 2.0f);
}

}  // namespace
