// The committed measured responses: alignment, interaural delays and the 48 kHz copies.
#include "spatial/tables/KemarHrir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HrtfTestUtil.h"

namespace {

// N comes from the array itself, so tables with different tap counts can share this. Dividing by
// 32768 maps the 16-bit range to -1 up to just below 1.
template <int N>
std::vector<float> Ear(const std::int16_t (&taps)[N]) {
  std::vector<float> h(N);
  for (int i = 0; i < N; ++i) h[i] = taps[i] / 32768.0f;
  return h;
}

TEST(KemarHrir, OnsetsAreAlignedAndTheFarEarLags) {
  ASSERT_EQ(nvspatial::kKemarCount44, 37);
  for (int i = 0; i < nvspatial::kKemarCount44; ++i) {
    const auto& r = nvspatial::kKemarHrir44[i];
    // Entry i stands for 5 * i degrees, so 37 entries run from 0 to 180.
    EXPECT_EQ(r.azimuth, 5 * i);
    EXPECT_EQ(r.nearOnset, nvspatial::kKemarLead);
    // The stored onsets are measured again from the taps, using the default threshold of a tenth
    // of the peak.
    EXPECT_EQ(nvtest::Onset(Ear(r.nearEar)), r.nearOnset);
    EXPECT_EQ(nvtest::Onset(Ear(r.farEar)), r.farOnset);
    EXPECT_GE(r.farOnset, r.nearOnset);
  }
  const auto& ahead = nvspatial::kKemarHrir44[0];
  for (int k = 0; k < nvspatial::kKemarTaps44; ++k) ASSERT_EQ(ahead.nearEar[k], ahead.farEar[k]);
  // About 0.6 ms between the ears for a source at the side.
  const auto& side = nvspatial::kKemarHrir44[18];
  // Entry 18 is 90 degrees. At 44100 Hz the limits below allow a lag of 23 to 33 samples.
  const double itdUs = 1e6 * (side.farOnset - side.nearOnset) / 44100.0;
  EXPECT_GT(itdUs, 500.0);
  EXPECT_LT(itdUs, 750.0);
}

TEST(KemarHrir, The48kCopiesMatchTheMeasurement) {
  for (const auto& r48 : nvspatial::kKemarHrir48) {
    // The division relies on the 5 degree spacing checked above: azimuth 30 is entry 6.
    const auto& r44 = nvspatial::kKemarHrir44[r48.azimuth / 5];
    const double itd44 = (r44.farOnset - r44.nearOnset) / 44100.0;
    const double itd48 = (r48.farOnset - r48.nearOnset) / 48000.0;
    // Onsets are whole samples at both rates, so the delays can only agree to within about a
    // sample.
    EXPECT_NEAR(itd48, itd44, 1.5 / 44100.0) << r48.azimuth;
    // The same continuous response sampled more densely: 20 log10(48 / 44.1) more per band.
    for (double f : {500.0, 2000.0, 6000.0, 12000.0}) {
      const double d44 = nvtest::BandPowerDb(Ear(r44.nearEar), 44100, f, f * 1.25);
      const double d48 = nvtest::BandPowerDb(Ear(r48.nearEar), 48000, f, f * 1.25);
      // The expected rise is about 0.74 dB, because the sum runs over more samples of the same
      // response.
      EXPECT_NEAR(d48 - d44, 20 * std::log10(48000.0 / 44100.0), 0.3) << r48.azimuth << " " << f;
    }
  }
}

}  // namespace
