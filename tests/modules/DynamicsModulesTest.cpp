// Bass management and the vocal compressor / noise gate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "ModuleTestUtil.h"
#include "modules/BassManagerLib.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "modules/VocalDRCKernel.h"
#include "platform/dsp/Cpu.h"

using namespace nvtest;

namespace {

HRESULT SetU32(INVDSP* m, BYTE id, UINT32 v) { return m->SetParameter(id, 4, &v); }

// Level in dB of a tone fed into channel `src` only, measured on channel `dst`.
double RouteDb(INVDSP* m, UINT32 channels, UINT32 src, UINT32 dst, double f) {
  const UINT32 block = 480, blocks = 100;
  Planar buf(channels, block);
  std::vector<float> y;
  for (UINT32 b = 0; b < blocks; ++b) {
    for (UINT32 c = 0; c < channels; ++c) {
      if (c == src) FillSine(buf[c].data(), block, f, 48000, 0.25, b * block);
      else std::fill(buf[c].begin(), buf[c].end(), 0.0f);
    }
    m->Process(buf.p(), buf.p(), block, 0, nullptr);
    y.insert(y.end(), buf[dst].begin(), buf[dst].end());
  }
  return Db(AmplitudeAt(y, f, 48000, y.size() / 2, y.size()) / 0.25);
}

}  // namespace

TEST(BassManagerFilter, BandsArePowerComplementaryAndSumToAnAllPass) {
  const double fs = 48000;
  for (double fc : {40.0, 100.0, 1000.0, 12000.0 /* fs/4 */}) {
    for (double probe : {0.5 * fc, fc, 1.8 * fc}) {
      CBassManagerFilter f;
      f.Design(fc, fs);
      const UINT32 n = 96000;
      std::vector<float> x(n), hi(n), lo(n);
      FillSine(x.data(), n, probe, fs, 0.5, 0);
      f.Process(x.data(), hi.data(), lo.data(), n);
      // Complex responses from the settled second half.
      auto response = [&](const std::vector<float>& y) {
        std::complex<double> acc = 0;
        for (UINT32 k = n / 2; k < n; ++k) acc += static_cast<double>(y[k]) * std::polar(1.0, -2.0 * kPi * probe * k / fs);
        return acc * (2.0 / (n / 2)) / std::complex<double>(0.0, -0.5);
      };
      const std::complex<double> H = response(hi), L = response(lo);
      EXPECT_NEAR(std::norm(H) + std::norm(L), 1.0, 2e-3) << fc << " at " << probe;
      EXPECT_NEAR(std::abs(H + L), 1.0, 2e-3) << fc << " at " << probe;
      if (probe == fc) {
        EXPECT_NEAR(std::norm(L), 0.5, 2e-3) << fc;
      }
    }
  }
}

// Four crossovers at once through every kernel this CPU has against four
// one-channel loops: the same bands and histories to the bit, over uneven
// blocks (tails of every length), filters of different crossovers, and a
// non-finite sample that restarts its own filter only.
TEST(BassManagerFilter, FourAtOnceMatchesOneByOne) {
  for (nvdsp::Isa isa : {nvdsp::Isa::kScalar, nvdsp::Isa::kAvx2}) {
    if (!nvdsp::IsaAvailable(isa)) continue;
    CBassManagerFilter four[4], one[4];
    const double fc[4] = {40.0, 100.0, 250.0, 1000.0};
    for (int k = 0; k < 4; ++k) {
      four[k].Design(fc[k], 48000.0);
      one[k].Design(fc[k], 48000.0);
    }
    const UINT32 blocks[] = {13, 480, 1, 2, 3, 441, 7, 4, 480};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (size_t b = 0; b < std::size(blocks); ++b) {
      const UINT32 n = blocks[b];
      std::vector<std::vector<float>> x(4, std::vector<float>(n)), h4 = x, l4 = x, h1 = x, l1 = x;
      for (auto& c : x)
        for (float& v : c) v = u(rng);
      if (b == 5) x[2][100] = std::numeric_limits<float>::infinity();
      CBassManagerFilter* const f[4] = {&four[0], &four[1], &four[2], &four[3]};
      const float* in[4] = {x[0].data(), x[1].data(), x[2].data(), x[3].data()};
      float* hi[4] = {h4[0].data(), h4[1].data(), h4[2].data(), h4[3].data()};
      float* lo[4] = {l4[0].data(), l4[1].data(), l4[2].data(), l4[3].data()};
      CBassManagerFilter::ProcessFour(f, in, hi, lo, n, isa);
      for (int k = 0; k < 4; ++k) {
        one[k].Process(x[k].data(), h1[k].data(), l1[k].data(), n);
        for (UINT32 i = 0; i < n; ++i) {
          // Bits compared (NaN included) through memcmp of each sample.
          ASSERT_EQ(0, std::memcmp(&h4[k][i], &h1[k][i], 4)) << nvdsp::IsaName(isa) << " block " << b << " ch " << k << " @" << i;
          ASSERT_EQ(0, std::memcmp(&l4[k][i], &l1[k][i], 4)) << nvdsp::IsaName(isa) << " block " << b << " ch " << k << " @" << i;
        }
      }
    }
    // After the restart every channel is finite again.
    std::vector<float> x(64, 0.25f), h(64), l(64);
    for (int k = 0; k < 4; ++k) {
      four[k].Process(x.data(), h.data(), l.data(), 64);
      EXPECT_TRUE(std::isfinite(h[63]) && std::isfinite(l[63])) << k;
    }
  }
}

TEST(BassManager, StereoFullRangeFlagsKeepOrDropTheBass) {
  struct Case {
    UINT32 flags;
    INT32 gainDb;
    double expectDb;  // level of a 30 Hz tone on channel 0
    double tol;
  } cases[] = {{0, 0, -40.0, 0.0} /* below -40 dB */, {0x3, 0, 0.0, 0.1}, {0x3, 15, 12.0, 0.2} /* limited to 12 dB */};
  for (const Case& c : cases) {
    ModulePtr m;
    ASSERT_EQ(CreateBassManagerLib(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), 2, 48000, 480), S_OK);
    ASSERT_EQ(SetU32(m.get(), NVParamId_BassManager_SpeakerFlags, c.flags), S_OK);
    ASSERT_EQ(SetU32(m.get(), NVParamId_BassManager_Gain, static_cast<UINT32>(c.gainDb)), S_OK);
    const double db = RouteDb(m.get(), 2, 0, 0, 30);
    if (c.tol == 0.0) {
      EXPECT_LT(db, c.expectDb) << "flags " << c.flags;
    } else {
      EXPECT_NEAR(db, c.expectDb, c.tol) << "flags " << c.flags;
    }
    EXPECT_NEAR(RouteDb(m.get(), 2, 1, 1, 3000), 0.0, 0.1);  // the high band always passes
  }
}

TEST(BassManager, BassIsRoutedToTheLowFrequencyOrFullRangeChannels) {
  struct Case {
    UINT32 channels, flags, src, dst;
    double expectDb, tol;
  } cases[] = {
      {6, 0x3, 2, 3, -10.0, 0.3},        // 5.1: centre's bass to the LFE at -10 dB
      {6, 0x3, 2, 2, -40.0, 0.0},        // and the centre loses it (below -40 dB)
      {6, 0x3, 0, 0, 0.0, 0.1},          // front left keeps its own
      {8, 0x3, 7, 3, -10.0, 0.3},        // 7.1: side right's bass to the LFE
      {4, 0x3, 2, 0, -4.5, 0.3},         // 4 channels: back left's bass summed into both fronts
      {4, 0x3, 2, 1, -4.5, 0.3},
      {4, 0x33, 2, 0, -100.0, 0.0},      // all four full-range: no bass moves
  };
  for (const Case& c : cases) {
    ModulePtr m;
    ASSERT_EQ(CreateBassManagerLib(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), static_cast<WORD>(c.channels), 48000, 480), S_OK);
    ASSERT_EQ(SetU32(m.get(), NVParamId_BassManager_SpeakerFlags, c.flags), S_OK);
    const double db = RouteDb(m.get(), c.channels, c.src, c.dst, 30);
    if (c.tol == 0.0) {
      EXPECT_LT(db, c.expectDb) << c.channels << " channels, " << c.src << " -> " << c.dst;
    } else {
      EXPECT_NEAR(db, c.expectDb, c.tol) << c.channels << " channels, " << c.src << " -> " << c.dst;
    }
  }
}

TEST(BassManager, CrossoverIsClampedAndGlides) {
  ModulePtr m;
  ASSERT_EQ(CreateBassManagerLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 64), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_BassManager_Crossover, 5000), S_OK);  // becomes 1000
  Planar x(1, 64);
  for (int i = 0; i < 950; ++i) m->Process(x.p(), x.p(), 64, 0, nullptr);  // 100 -> 1000 Hz in 900 calls
  // At 1000 Hz the high band is 3 dB down; a 5000 Hz corner would remove it.
  const UINT32 block = 64, blocks = 750;
  std::vector<float> y;
  for (UINT32 b = 0; b < blocks; ++b) {
    FillSine(x[0].data(), block, 1000, 48000, 0.25, b * block);
    m->Process(x.p(), x.p(), block, 0, nullptr);
    y.insert(y.end(), x[0].begin(), x[0].end());
  }
  EXPECT_NEAR(Db(AmplitudeAt(y, 1000, 48000, y.size() / 2, y.size()) / 0.25), -3.0, 0.2);
}

TEST(BassManager, RefusalsAndNonFiniteInput) {
  ModulePtr m;
  ASSERT_EQ(CreateBassManagerLib(&m), S_OK);
  EXPECT_EQ(InitModule(m.get(), 3, 48000, 480), E_INVALIDARG);
  ASSERT_EQ(InitModule(m.get(), 2, 48000, 480), S_OK);
  const BYTE b = 1;
  EXPECT_EQ(m->SetParameter(NVParamId_BassManager_Gain, 1, &b), E_INVALIDARG);
  EXPECT_EQ(SetU32(m.get(), NVParamId_KeyShifter_Key, 1), E_INVALIDARG);
  Planar x(2, 960);
  x[0][0] = 0.5f;
  EXPECT_EQ(m->Process(x.p(), x.p(), 960, 0, nullptr), E_INVALIDARG);  // longer than Init's maximum
  EXPECT_EQ(x[0][0], 0.5f);
  EXPECT_EQ(m->Process(x.p(), x.p(), 0, 0, nullptr), E_INVALIDARG);
  x[0][10] = NAN;
  x[1][10] = INFINITY;
  m->Process(x.p(), x.p(), 480, 0, nullptr);
  FillSine(x[0].data(), 480, 100, 48000, 0.5, 0);
  FillSine(x[1].data(), 480, 100, 48000, 0.5, 0);
  m->Process(x.p(), x.p(), 480, 0, nullptr);
  for (UINT32 c = 0; c < 2; ++c)
    for (UINT32 i = 0; i < 480; ++i) ASSERT_TRUE(std::isfinite(x[c][i]));
}

// ---------------------------------------------------------------------------
// Vocal compressor and noise gate

namespace {

// Output of a constant input after a settling second (compressor only).
double SettledDb(INVDSP* m, float level, UINT32 channels = 1) {
  Planar x(channels, 480);
  for (int b = 0; b < 100; ++b) {
    for (UINT32 c = 0; c < channels; ++c) std::fill(x[c].begin(), x[c].end(), level);
    m->Process(x.p(), x.p(), 480, 0, nullptr);
  }
  return Db(x[0][479]);
}

void Compressor(INVDSP* m, UINT32 makeUp) {
  ASSERT_EQ(InitModule(m, 1, 48000, 480), S_OK);
  ASSERT_EQ(SetU32(m, NVParamId_VocalDRC_EnableCompressor, 1), S_OK);
  ASSERT_EQ(SetU32(m, NVParamId_VocalDRC_EnableNoiseGate, 0), S_OK);
  ASSERT_EQ(SetU32(m, NVParamId_VocalDRC_MakeUpGain, makeUp), S_OK);
}

}  // namespace

TEST(VocalDRC, StaticCurveOfTheCompressor) {
  // Init defaults: threshold -15 dB, ratio 4, knee 20 dB (-25 .. -5).
  struct Case {
    double inDb;
    UINT32 ratio;
    double outDb;
  } cases[] = {
      {-40.0, 4, -40.0},                            // below the knee: unchanged
      {-10.0, 4, -10.0 - 0.01875 * 15.0 * 15.0},   // inside the knee
      {0.0, 4, -15.0 + 15.0 / 4.0},                 // above: T + (L - T) / R
      {0.0, 10, -15.0 + 15.0 / 10.0},
  };
  for (const Case& c : cases) {
    ModulePtr m;
    ASSERT_EQ(CreateVocalDRCLib(&m), S_OK);
    Compressor(m.get(), 0);
    ASSERT_EQ(SetU32(m.get(), NVParamId_VocalDRC_CompressorRatio, c.ratio), S_OK);
    const float x = static_cast<float>(std::pow(10.0, c.inDb / 20.0) - 0.0001);
    EXPECT_NEAR(SettledDb(m.get(), x) - Db(x), c.outDb - c.inDb, 0.05) << c.inDb << " dB, ratio " << c.ratio;
  }
}

TEST(VocalDRC, MakeUpGainBoostsQuietInputAndKeepsItsSetValue) {
  ModulePtr m;
  ASSERT_EQ(CreateVocalDRCLib(&m), S_OK);
  Compressor(m.get(), 15);
  const float quiet = static_cast<float>(std::pow(10.0, -40.0 / 20.0));
  EXPECT_NEAR(SettledDb(m.get(), quiet) - Db(quiet), 15.0, 0.05);
  // Samples far above full scale must not raise the make-up gain.
  Planar x(1, 480);
  std::fill(x[0].begin(), x[0].end(), 40.0f);  // +32 dB
  m->Process(x.p(), x.p(), 480, 0, nullptr);
  for (float v : x[0]) ASSERT_LE(std::fabs(v), 1.0f);
  EXPECT_NEAR(SettledDb(m.get(), quiet) - Db(quiet), 15.0, 0.05);
  // Silence stays silent.
  EXPECT_EQ(SettledDb(m.get(), 0.0f), -INFINITY);
}

// Six channels run as a group of four and a group of two: each channel must
// get its own envelope, as the per-sample formula on that channel alone.
TEST(VocalDRC, EveryChannelOfAWideLayoutFollowsItsOwnEnvelope) {
  const UINT32 channels = 6, block = 441, blocks = 40, warm = 20;
  ModulePtr m;
  ASSERT_EQ(CreateVocalDRCLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), channels, 48000, block), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_VocalDRC_EnableCompressor, 1), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_VocalDRC_MakeUpGain, 15), S_OK);
  // The Init settings: T -15 dB, R 4, W 20 dB, attack 2 ms, release 100 ms at 48 kHz.
  const nvmod::DrcCurve k = nvmod::MakeDrcCurve(-15.0f, 4.0f, 20.0f, 2.0, 100.0, 15.0f, 48000.0);
  // Silence first (the gate gain, 0 after construction, rises to 1 and then
  // leaves the audio alone), then a different tone level on every channel.
  Planar buf(channels, block);
  std::vector<std::vector<float>> x(channels), y(channels);
  for (UINT32 b = 0; b < blocks; ++b) {
    for (UINT32 c = 0; c < channels; ++c) {
      if (b < warm) std::fill(buf[c].begin(), buf[c].end(), 0.0f);
      else FillSine(buf[c].data(), block, 300.0 + 97.0 * c, 48000, 0.02 + 0.15 * c, b * block);
      x[c].insert(x[c].end(), buf[c].begin(), buf[c].end());
    }
    m->Process(buf.p(), buf.p(), block, 0, nullptr);
    for (UINT32 c = 0; c < channels; ++c) y[c].insert(y[c].end(), buf[c].begin(), buf[c].end());
  }
  for (UINT32 c = 0; c < channels; ++c) {
    std::vector<float> ref(x[c].size());
    float e = 0.0001f;
    nvmod::DrcCompressReference(k, x[c].data(), ref.data(), static_cast<int>(ref.size()), &e);
    double worst = 0;
    for (size_t i = warm * block; i < ref.size(); ++i)
      if (std::fabs(ref[i]) > 1e-4f) worst = std::fmax(worst, std::fabs(Db(y[c][i] / ref[i])));
    EXPECT_LE(worst, 0.01) << "channel " << c;
  }
}

TEST(VocalDRC, GateClosesOnQuietBlocksAndHoldsOpenOnAPositivePeak) {
  ModulePtr m;
  ASSERT_EQ(CreateVocalDRCLib(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 480), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_VocalDRC_EnableNoiseGate, 1), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_VocalDRC_NoiseGateTH, 40), S_OK);  // 0.01
  Planar x(1, 480);
  auto block = [&](float level, float spike) {
    std::fill(x[0].begin(), x[0].end(), level);
    x[0][240] = spike;
    m->Process(x.p(), x.p(), 480, 0, nullptr);
    return x[0][479] / level;
  };
  // The gain starts at 0: the first blocks sit at the target and release to 1.
  for (int b = 0; b < 20; ++b) block(0.005f, 0.02f);
  EXPECT_NEAR(block(0.005f, 0.02f), 1.0, 1e-6);
  // Quiet blocks: down to the target (-20 dB) over the 50 ms attack.
  EXPECT_GT(block(0.005f, 0.005f), 0.5);
  for (int b = 0; b < 5; ++b) block(0.005f, 0.005f);
  EXPECT_NEAR(block(0.005f, 0.005f), 0.1, 1e-3);
  // A negative excursion does not open it; a positive one does.
  EXPECT_NEAR(block(0.005f, -0.02f), 0.1, 1e-3);
  for (int b = 0; b < 6; ++b) block(0.005f, 0.02f);
  EXPECT_NEAR(block(0.005f, 0.02f), 1.0, 1e-6);
}

TEST(VocalDRC, Refusals) {
  ModulePtr m;
  ASSERT_EQ(CreateVocalDRCLib(&m), S_OK);
  EXPECT_EQ(InitModule(m.get(), 9, 48000, 480), E_INVALIDARG);
  EXPECT_EQ(InitModule(m.get(), 2, 32000, 480), E_INVALIDARG);
  ASSERT_EQ(InitModule(m.get(), 2, 44100, 480), S_OK);
  struct Case {
    BYTE id;
    UINT32 value;
  } bad[] = {
      {NVParamId_VocalDRC_CompressorRatio, 3},         {NVParamId_VocalDRC_CompressorRatio, 11},
      {NVParamId_VocalDRC_CompressorAttackTime, 1},    {NVParamId_VocalDRC_CompressorAttackTime, 11},
      {NVParamId_VocalDRC_CompressorReleaseTime, 99},  {NVParamId_VocalDRC_CompressorReleaseTime, 501},
      {NVParamId_VocalDRC_NoiseGateAttackTime, 49},    {NVParamId_VocalDRC_NoiseGateAttackTime, 201},
      {NVParamId_VocalDRC_NoiseGateReleaseTime, 49},   {NVParamId_VocalDRC_SoftKneeWidth, 0},
      {NVParamId_VocalDRC_PeakLevelThreshold, 5},      {NVParamId_VocalDRC_MakeUpGain, 41},
      {NVParamId_VocalDRC_NoiseGateTH, 61},            {NVParamId_VocalDRC_TargetNoiseGatedGain, 5},
      {NVParamId_VocalDRC_EnableNoiseGate, 0x80000000u}, {NVParamId_BassManager_Gain, 0},
  };
  for (const Case& c : bad) EXPECT_EQ(SetU32(m.get(), c.id, c.value), E_INVALIDARG) << int(c.id) << " = " << c.value;
  const BYTE one = 1;
  EXPECT_EQ(m->SetParameter(NVParamId_VocalDRC_EnableCompressor, 1, &one), E_INVALIDARG);
  EXPECT_EQ(m->SetParameter(NVParamId_VocalDRC_EnableCompressor, 4, nullptr), E_POINTER);
  EXPECT_EQ(SetU32(m.get(), NVParamId_VocalDRC_CompressorRatio, 10), S_OK);
}

TEST(VocalDRC, OneGateGainStepsOncePerSampleAndChannel) {
  // With two channels the shared gate gain falls twice as fast as with one.
  double mono = 0, stereo = 0;
  for (UINT32 channels : {1u, 2u}) {
    ModulePtr m;
    ASSERT_EQ(CreateVocalDRCLib(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), static_cast<WORD>(channels), 48000, 480), S_OK);
    Planar x(channels, 480);
    for (int b = 0; b < 20; ++b) {  // open the gate first (its gain starts at 0)
      for (UINT32 c = 0; c < channels; ++c) std::fill(x[c].begin(), x[c].end(), 0.5f);
      m->Process(x.p(), x.p(), 480, 0, nullptr);
    }
    ASSERT_EQ(SetU32(m.get(), NVParamId_VocalDRC_EnableNoiseGate, 1), S_OK);
    for (UINT32 c = 0; c < channels; ++c) std::fill(x[c].begin(), x[c].end(), 0.1f);  // below 0.3
    m->Process(x.p(), x.p(), 480, 0, nullptr);
    (channels == 1 ? mono : stereo) = x[channels - 1][479] / 0.1;
  }
  // Attack 50 ms: 2400 samples from 1 to 0.1; 480 steps give 0.1^(480/2400).
  EXPECT_NEAR(mono, std::pow(0.1, 480.0 / 2400), 1e-3);
  EXPECT_NEAR(stereo, std::pow(0.1, 960.0 / 2400), 1e-3);
}

TEST(VocalDRC, NonFiniteInputDoesNotHoldTheEnvelope) {
  for (const float bad : {NAN, INFINITY}) {
    ModulePtr m;
    ASSERT_EQ(CreateVocalDRCLib(&m), S_OK);
    Compressor(m.get(), 0);
    Planar x(1, 480);
    std::fill(x[0].begin(), x[0].end(), 0.01f);
    x[0][7] = bad;
    m->Process(x.p(), x.p(), 480, 0, nullptr);
    // Only a NaN sample itself is lost; an infinite one is limited to full scale.
    for (UINT32 i = 0; i < 480; ++i) {
      if (i != 7 || std::isinf(bad)) {
        ASSERT_TRUE(std::isfinite(x[0][i])) << "sample " << i << " after " << bad;
      }
    }
    EXPECT_NEAR(SettledDb(m.get(), 0.01f), Db(0.01), 0.05);  // below the knee: unchanged again
  }
}
