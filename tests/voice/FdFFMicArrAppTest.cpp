#include "voice/FdFFMicArrApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "VoiceTestSignals.h"
#include "foundation/ComplexFFTMan.h"

namespace {

using nvvoicetest::Energy;
using nvvoicetest::WhiteNoise;

std::unique_ptr<CFdFFMicArrApp> MakeArray(INT32 fs = 16000) {
  auto a = std::make_unique<CFdFFMicArrApp>(fs, 32.0f, 16.0f, 1.0f);
  // The module's settings.
  a->SetBeam(0.0f, 20.0f, 8.0f);
  a->SetNrLevel(15.0f);
  return a;
}

// The impulse response of an N-point filter given by its first bins.
std::vector<float> ImpulseResponse(const float* re, const float* im, INT32 n) {
  std::vector<float> r(re, re + n), i(im, im + n);
  for (INT32 k = n / 2 + 1; k < n; ++k) {
    r[k] = r[n - k];
    i[k] = -i[n - k];
  }
  FftInverse(r.data(), i.data(), n);
  return r;
}

// Microphone 1 hears src plus its own noise; microphone 2 hears src delay
// samples later (integer delay) plus independent noise.
struct Scene {
  std::vector<float> mic1, mic2;
};

Scene TwoMicScene(const std::vector<float>& src, INT32 delay, float noiseRms) {
  Scene s{src, std::vector<float>(src.size(), 0.0f)};
  const std::vector<float> n1 = WhiteNoise(src.size(), noiseRms, 101);
  const std::vector<float> n2 = WhiteNoise(src.size(), noiseRms, 202);
  for (std::size_t t = 0; t < src.size(); ++t) {
    const long from = static_cast<long>(t) - delay;
    s.mic2[t] = (from >= 0 && from < static_cast<long>(src.size()) ? src[static_cast<std::size_t>(from)] : 0.0f) +
                n2[t];
    s.mic1[t] += n1[t];
  }
  return s;
}

std::vector<float> RunArray(CFdFFMicArrApp& a, const Scene& s, std::size_t call = 160) {
  std::vector<float> out(s.mic1.size());
  for (std::size_t t = 0; t < s.mic1.size(); t += call) {
    const INT32 n = static_cast<INT32>(std::min(call, s.mic1.size() - t));
    a.Process(n, out.data() + t, s.mic1.data() + t, s.mic2.data() + t, nullptr);
  }
  return out;
}

double Db(double num, double den) { return 10.0 * std::log10(num / den); }

struct BeamCase {
  float angle, width, distance;
  INT32 mode;
  float bound1, bound2;
  INT32 align;
  float steer;
};

TEST(FdFFMicArrApp, BeamGeometry) {
  const BeamCase cases[] = {
      {0.0f, 20.0f, 8.0f, 0, 1.287605f, -1.287605f, 2, 0.0f},         // the module's defaults
      {0.0f, 20.0f, 10.0f, 0, 1.609507f, -1.609507f, 2, 0.0f},        // the constructor's beam
      {-30.0f, 20.0f, 8.0f, 1, 2.883932f, 0.653734f, 0, 1.882353f},   // negative angle: its magnitude
      {0.0f, 4.0f, 8.0f, 0, 0.653734f, -0.653734f, 1, 0.0f},          // width below 10: 10
      {85.0f, 20.0f, 8.0f, 2, 1.882353f, 2.662049f, 0, 3.750381f},    // endfire ramp 30 .. 45 degrees
      {85.0f, 120.0f, 8.0f, 2, 0.0f, -1.882353f, 2, 3.750381f},       // wide endfire: 0 and 90 - width
      {0.0f, 80.0f, 30.0f, 0, 13.903175f, -13.903175f, 14, 0.0f},     // a second bound of -13.9: 14
  };
  auto a = MakeArray();
  ASSERT_EQ(a->m_bValid, 1);
  for (const BeamCase& c : cases) {
    a->SetBeam(c.angle, c.width, c.distance);
    SCOPED_TRACE(testing::Message() << c.angle << " deg, " << c.width << " deg, " << c.distance << " cm");
    EXPECT_EQ(a->m_nBeamMode, c.mode);
    EXPECT_NEAR(a->m_fBound1, c.bound1, 1e-4f);
    EXPECT_NEAR(a->m_fBound2, c.bound2, 1e-4f);
    EXPECT_EQ(a->m_nAlignDelay, c.align);
    EXPECT_NEAR(a->m_fSteerDelay, c.steer, 1e-4f);
    EXPECT_EQ(a->m_pTargetPath->m_nDelay, c.align);
    // The target path starts as the fractional delay of the beam centre.
    const std::vector<float> h = ImpulseResponse(a->m_pTargetPath->m_pHRe, a->m_pTargetPath->m_pHIm, 512);
    const INT32 i = static_cast<INT32>(c.steer) + c.align;
    const float f = c.steer - std::floor(c.steer);
    for (INT32 t = 0; t < 512; ++t) {
      const float want = t == i ? 1.0f - f : (t == i + 1 ? f : 0.0f);
      ASSERT_NEAR(h[t], want, 1e-5f) << "tap " << t;
    }
  }
}

// The distance arrives from the property store as any 32-bit pattern: it is
// held to 1 .. 50 cm (a NaN keeps the previous one), so the steering taps stay
// in the frame and processing stays finite.
TEST(FdFFMicArrApp, DistanceAndWidthAreBounded) {
  auto a = MakeArray();
  a->SetBeam(0.0f, 20.0f, 1e30f);
  EXPECT_FLOAT_EQ(a->m_fMicDistance, 50.0f);
  EXPECT_EQ(a->m_nAlignDelay, 1 - static_cast<INT32>(-16000.0f * 0.5f / 340.0f * std::sin(20.0f * 6.2831855f / 360.0f)));
  a->SetBeam(0.0f, 20.0f, -5.0f);
  EXPECT_FLOAT_EQ(a->m_fMicDistance, 1.0f);
  a->SetBeam(0.0f, 20.0f, std::nanf(""));
  EXPECT_FLOAT_EQ(a->m_fMicDistance, 1.0f);
  a->SetBeam(90.0f, std::numeric_limits<float>::infinity(), 1e30f);  // a non-finite width keeps the last
  a->SetBeam(std::nanf(""), std::nanf(""), 50.0f);
  EXPECT_FLOAT_EQ(a->m_fBeamAngle, 90.0f);
  EXPECT_FLOAT_EQ(a->m_fBeamWidth, 20.0f);
  for (float angle : {0.0f, 45.0f, 250.0f, 1e20f}) {
    a->SetBeam(angle, 3e38f, 1e30f);
    EXPECT_GE(a->m_nAlignDelay, 0);
    EXPECT_LT(a->m_nAlignDelay + static_cast<INT32>(std::fabs(a->m_fSteerDelay)) + 1, 512);
    const Scene s = TwoMicScene(WhiteNoise(4096, 0.1f, 9), 2, 0.0f);
    const std::vector<float> out = RunArray(*a, s);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(FdFFMicArrApp, RefusedRateLeavesItInvalid) {
  EXPECT_EQ(CFdFFMicArrApp(32000, 32.0f, 16.0f, 1.0f).m_bValid, 0);  // the estimator has no 32 kHz
  EXPECT_EQ(CFdFFMicArrApp(44100, 32.0f, 16.0f, 1.0f).m_bValid, 0);
  CFdFFMicArrApp a(8000, 32.0f, 16.0f, 1.0f);
  EXPECT_EQ(a.m_bValid, 1);
  EXPECT_EQ(a.m_nFrmLen, 256);
}

// Analysis and synthesis with the square-root Hann window at half overlap
// reconstruct the input exactly, one overlap later.
TEST(FdFFMicArrApp, SynthesisReconstructsTheAnalysedFrames) {
  auto a = MakeArray();
  const std::vector<float> x = WhiteNoise(256 * 12, 0.3f, 4);
  std::vector<float> y(x.size()), hist(256, 0.0f);
  for (std::size_t h = 0; h < 12; ++h) {
    a->Analyze(x.data() + h * 256, x.data() + h * 256);
    a->Synthesize(y.data() + h * 256, a->m_pRe1, a->m_pIm1, hist.data());
  }
  for (std::size_t t = 256; t < y.size(); ++t) ASSERT_NEAR(y[t], x[t - 256], 1e-5f) << t;
}

// Blocks in which the talker is in the beam (w = 1) leave the noise
// canceller's filter alone, blocks with w = 0 the target path's; every
// adapted filter keeps only its first d + L taps.
TEST(FdFFMicArrApp, EachStageAdaptsOnlyOnItsSideOfTheBeam) {
  auto a = MakeArray();
  const std::vector<float> speech = nvvoicetest::Speech16k();
  ASSERT_FALSE(speech.empty());
  std::vector<float> src(speech.begin(), speech.begin() + 256 * 120);
  Scene s = TwoMicScene(src, 0, 0.003f);
  // The second half of the scene: an off-axis talker (3 samples, about 53 degrees).
  const Scene off = TwoMicScene(src, 3, 0.003f);
  std::copy(off.mic1.begin() + 256 * 60, off.mic1.end(), s.mic1.begin() + 256 * 60);
  std::copy(off.mic2.begin() + 256 * 60, off.mic2.end(), s.mic2.begin() + 256 * 60);

  CFdBeamformer& tp = *a->m_pTargetPath;
  CFdBeamformer& nc = *a->m_pNoiseCanceller;
  std::vector<float> out(256), m1(256), m2(256);
  int inBeam = 0, outOfBeam = 0;
  for (int b = 0; b < 120; ++b) {
    std::copy_n(s.mic1.begin() + b * 256, 256, m1.begin());
    std::copy_n(s.mic2.begin() + b * 256, 256, m2.begin());
    const std::vector<float> tpBefore(tp.m_pHRe, tp.m_pHRe + 257), ncBefore(nc.m_pHRe, nc.m_pHRe + 257);
    a->ProcessFrame(out.data(), m1.data(), m2.data(), nullptr);
    const bool tpSame = std::equal(tpBefore.begin(), tpBefore.end(), tp.m_pHRe);
    const bool ncSame = std::equal(ncBefore.begin(), ncBefore.end(), nc.m_pHRe);
    if (a->m_fInBeam == 1.0f) {
      ++inBeam;
      EXPECT_TRUE(ncSame) << "block " << b;
      EXPECT_EQ(a->m_fNearEndWeight, 1.0f);
    } else if (a->m_fInBeam == 0.0f) {
      ++outOfBeam;
      EXPECT_TRUE(tpSame) << "block " << b;
      EXPECT_FALSE(ncSame) << "block " << b;
    }
  }
  EXPECT_GT(inBeam, 20);
  EXPECT_GT(outOfBeam, 20);
  const std::vector<float> htp = ImpulseResponse(tp.m_pHRe, tp.m_pHIm, 512);
  const std::vector<float> hnc = ImpulseResponse(nc.m_pHRe, nc.m_pHIm, 512);
  for (INT32 t = a->m_nAlignDelay + 64; t < 512; ++t) ASSERT_NEAR(htp[t], 0.0f, 1e-5f) << t;
  for (INT32 t = 16 + 256; t < 512; ++t) ASSERT_NEAR(hnc[t], 0.0f, 1e-5f) << t;
  double e = 0.0;
  for (INT32 t = 0; t < 16 + 256; ++t) e += hnc[t] * hnc[t];
  EXPECT_GT(e, 1e-4);  // it did learn something
}

// What a listener gets: a talker straight ahead is kept, one a few samples
// off axis loses at least 8 dB.
TEST(FdFFMicArrApp, OnAxisTalkerKeptOffAxisTalkerAttenuated) {
  const std::vector<float> speech = nvvoicetest::HighPass100(nvvoicetest::Speech16k());
  ASSERT_GT(speech.size(), 16000u * 2);
  const std::size_t settle = 16000;  // the post filter's estimates settle in the first second
  const std::size_t lag = 256 + 256 + 16;  // block, synthesis overlap, noise-canceller delay
  for (INT32 delay : {0, 3, -3, 4}) {
    auto a = MakeArray();
    const Scene s = TwoMicScene(speech, delay, 0.001f);
    const std::vector<float> out = RunArray(*a, s, 441);
    const double in = Energy(s.mic1.data() + settle, speech.size() - settle - lag);
    const double got = Energy(out.data() + settle + lag, speech.size() - settle - lag);
    const double db = Db(got, in);
    if (delay == 0)
      EXPECT_GT(db, -1.0) << "on axis";
    else
      EXPECT_LT(db, -8.0) << "delay " << delay;
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(FdFFMicArrApp, SilenceGivesSilence) {
  auto a = MakeArray();
  const Scene s{std::vector<float>(16000, 0.0f), std::vector<float>(16000, 0.0f)};
  const std::vector<float> out = RunArray(*a, s, 100);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

// The call length does not matter: one block, single samples and uneven splits agree.
TEST(FdFFMicArrApp, CallLengthInvariance) {
  const Scene s = TwoMicScene(WhiteNoise(256 * 30, 0.2f, 12), 1, 0.01f);
  auto ref = MakeArray();
  const std::vector<float> whole = RunArray(*ref, s, s.mic1.size());
  for (std::size_t call : {1u, 13u, 441u, 813u}) {
    auto a = MakeArray();
    const std::vector<float> out = RunArray(*a, s, call);
    for (std::size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], whole[t]) << "calls of " << call << ", " << t;
  }
}

}  // namespace
