// The vector kernels of the vocal compressor against the per-sample formula.
#include "modules/VocalDRCKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using nvdsp::Isa;

// The settings as CVocalDRCLib derives them (T dB, ratio, knee dB, attack and release ms, make-up dB).
nvmod::DrcCurve Curve(float t, float ratio, float knee, float attackMs, float releaseMs, float makeUp) {
  return nvmod::MakeDrcCurve(t, ratio, knee, attackMs, releaseMs, makeUp, 48000.0);
}

// Speech-like test signal: noise in bursts whose level steps between -70 and +6 dBFS
// (through the knee and above full scale), with silent gaps.
std::vector<float> Bursts(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_real_distribution<float> levelDb(-70.0f, 6.0f);
  std::vector<float> x(n);
  float amp = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 1500 == 0) amp = (i / 1500) % 5 == 4 ? 0.0f : std::pow(10.0f, levelDb(rng) / 20.0f);
    x[i] = amp * noise(rng);
  }
  return x;
}

std::vector<Isa> VectorKernels() {
  std::vector<Isa> v;
  for (Isa isa : {Isa::kSse2, Isa::kAvx2})
    if (nvdsp::IsaAvailable(isa)) v.push_back(isa);
  return v;
}

// Largest level difference in dB between two outputs over the samples above -100 dBFS.
double WorstDb(const std::vector<float>& a, const std::vector<float>& ref) {
  double worst = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    if (std::fabs(ref[i]) < 1e-5f) {
      EXPECT_LT(std::fabs(a[i]), 2e-5f) << "sample " << i;
      continue;
    }
    worst = std::fmax(worst, std::fabs(20.0 * std::log10(std::fabs(a[i] / ref[i]))));
  }
  return worst;
}

struct Setting {
  float t, ratio, knee, attack, release, makeUp;
};

TEST(VocalDRCKernel, EveryKernelIsWithinAHundredthOfADecibelOfTheFormula) {
  const Setting settings[] = {
      {-15, 4, 20, 2, 100, 15},  // the Init defaults
      {-6, 10, 1, 10, 500, 0},   // hard knee, high ratio
      {-40, 4, 30, 2, 100, 40},  // low threshold, full make-up
      {-25, 7, 5, 5, 250, 6},
  };
  const std::size_t n = 48000;
  for (Isa isa : VectorKernels()) {
    for (const Setting& s : settings) {
      const nvmod::DrcCurve k = Curve(s.t, s.ratio, s.knee, s.attack, s.release, s.makeUp);
      for (int channels = 1; channels <= 4; ++channels) {
        std::vector<std::vector<float>> x, ref, y;
        std::vector<const float*> in;
        std::vector<float*> out;
        float envRef[4], env[4];
        for (int c = 0; c < channels; ++c) {
          x.push_back(Bursts(n, 17u + static_cast<unsigned>(c)));
          ref.push_back(std::vector<float>(n));
          y.push_back(std::vector<float>(n, -7.0f));
          envRef[c] = env[c] = 0.0001f;
        }
        for (int c = 0; c < channels; ++c) {
          in.push_back(x[c].data());
          out.push_back(y[c].data());
          nvmod::DrcCompressReference(k, x[c].data(), ref[c].data(), static_cast<int>(n), &envRef[c]);
        }
        // Uneven calls, as the engine may make them.
        const int split[] = {13, 441, 813, 4096, 1, 480};
        std::size_t done = 0;
        for (int b = 0; done < n; b = (b + 1) % 6) {
          const std::size_t len = std::min<std::size_t>(split[b], n - done);
          std::vector<const float*> ip(in);
          std::vector<float*> op(out);
          for (int c = 0; c < channels; ++c) ip[c] += done, op[c] += done;
          nvmod::DrcCompressWith(isa, k, ip.data(), op.data(), channels, static_cast<int>(len), env);
          done += len;
        }
        for (int c = 0; c < channels; ++c) {
          SCOPED_TRACE(testing::Message() << nvdsp::IsaName(isa) << " T " << s.t << " R " << s.ratio
                                          << " channels " << channels << " channel " << c);
          EXPECT_LE(WorstDb(y[c], ref[c]), 0.01);
          EXPECT_NEAR(env[c], envRef[c], 0.01);
        }
      }
    }
  }
}

// The envelope advances two frames per step where it can, so a call boundary may
// pair the frames differently: the same samples within float rounding.
TEST(VocalDRCKernel, BlockSplitsAndInPlaceGiveTheSameSamples) {
  const nvmod::DrcCurve k = Curve(-15, 4, 20, 2, 100, 15);
  const std::size_t n = 9000;
  for (Isa isa : VectorKernels()) {
    SCOPED_TRACE(nvdsp::IsaName(isa));
    const std::vector<float> x0 = Bursts(n, 3), x1 = Bursts(n, 4), x2 = Bursts(n, 5);
    std::vector<float> a0(n), a1(n), a2(n);
    const float* in[3] = {x0.data(), x1.data(), x2.data()};
    float* out[3] = {a0.data(), a1.data(), a2.data()};
    float envWhole[3] = {0.0001f, 0.0001f, 0.0001f};
    nvmod::DrcCompressWith(isa, k, in, out, 3, static_cast<int>(n), envWhole);

    std::vector<float> b0 = x0, b1 = x1, b2 = x2;  // in place, sample by sample then in odd lengths
    float envSplit[3] = {0.0001f, 0.0001f, 0.0001f};
    std::size_t done = 0, len = 1;
    while (done < n) {
      const std::size_t l = std::min(len, n - done);
      float* io[3] = {b0.data() + done, b1.data() + done, b2.data() + done};
      nvmod::DrcCompressWith(isa, k, io, io, 3, static_cast<int>(l), envSplit);
      done += l;
      len = done < 200 ? 1 : len * 3 + 1;
    }
    EXPECT_LE(WorstDb(b0, a0), 1e-4);
    EXPECT_LE(WorstDb(b1, a1), 1e-4);
    EXPECT_LE(WorstDb(b2, a2), 1e-4);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(envWhole[c], envSplit[c], 1e-4);
  }
}

// Five to eight channels at once (eight lanes with AVX2) give each channel the
// samples it gets on its own, bit for bit, and stay within the formula's
// tolerance. A non-finite sample on one channel holds only that channel's
// envelope (the chunk it falls in then runs one frame per step on every channel
// of the group: the others move by float rounding only).
TEST(VocalDRCKernel, WideGroupsGiveEachChannelItsOwnSamples) {
  const nvmod::DrcCurve k = Curve(-25, 7, 5, 5, 250, 6);
  const std::size_t n = 5000;
  for (Isa isa : VectorKernels()) {
    for (int channels = 5; channels <= 8; ++channels) {
      for (bool nonFinite : {false, true}) {
        SCOPED_TRACE(testing::Message() << nvdsp::IsaName(isa) << " channels " << channels << " non-finite "
                                        << nonFinite);
        std::vector<std::vector<float>> x, together, alone, ref;
        for (int c = 0; c < channels; ++c) {
          x.push_back(Bursts(n, 40u + static_cast<unsigned>(c)));
          together.emplace_back(n);
          alone.emplace_back(n);
          ref.emplace_back(n);
        }
        if (nonFinite) {
          x[channels - 1][333] = std::numeric_limits<float>::quiet_NaN();
          x[channels - 1][334] = std::numeric_limits<float>::infinity();
        }
        float env[8], envAlone[8], envRef[8];
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int c = 0; c < channels; ++c) {
          in.push_back(x[c].data());
          out.push_back(together[c].data());
          env[c] = envAlone[c] = envRef[c] = 0.0001f + 0.5f * static_cast<float>(c);
        }
        const int split[] = {480, 13, 64, 1, 441, 128};
        std::size_t done = 0;
        for (int b = 0; done < n; b = (b + 1) % 6) {
          const std::size_t len = std::min<std::size_t>(split[b], n - done);
          std::vector<const float*> ip(in);
          std::vector<float*> op(out);
          for (int c = 0; c < channels; ++c) ip[c] += done, op[c] += done;
          nvmod::DrcCompressWith(isa, k, ip.data(), op.data(), channels, static_cast<int>(len), env);
          for (int c = 0; c < channels; ++c) {
            const float* i1 = ip[c];
            float* o1 = alone[c].data() + done;
            nvmod::DrcCompressWith(isa, k, &i1, &o1, 1, static_cast<int>(len), &envAlone[c]);
          }
          done += len;
        }
        for (int c = 0; c < channels; ++c) {
          nvmod::DrcCompressReference(k, x[c].data(), ref[c].data(), static_cast<int>(n), &envRef[c]);
          if (!nonFinite) {
            EXPECT_EQ(std::memcmp(together[c].data(), alone[c].data(), n * sizeof(float)), 0) << "channel " << c;
            EXPECT_EQ(std::memcmp(&env[c], &envAlone[c], sizeof(float)), 0) << "channel " << c;
          }
          if (nonFinite && c == channels - 1) {
            EXPECT_TRUE(std::isnan(together[c][333]));
            EXPECT_EQ(together[c][334], 1.0f);
            together[c][333] = ref[c][333] = 0.0f;
          }
          EXPECT_LE(WorstDb(together[c], ref[c]), 0.01) << "channel " << c;
          EXPECT_NEAR(env[c], envRef[c], 0.01) << "channel " << c;
        }
      }
    }
  }
}

TEST(VocalDRCKernel, NonFiniteSamplesHoldOnlyTheirOwnChannelsEnvelope) {
  const nvmod::DrcCurve k = Curve(-15, 4, 20, 2, 100, 15);
  const std::size_t n = 300;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Isa isa : VectorKernels()) {
    SCOPED_TRACE(nvdsp::IsaName(isa));
    std::vector<float> x0 = Bursts(n, 8), x1 = Bursts(n, 9);
    x0[10] = nan;
    x0[11] = inf;
    x0[12] = -inf;
    x1[200] = nan;
    std::vector<float> r0(n), r1(n), y0(n), y1(n);
    float e0 = 0.0001f, e1 = 0.0001f;
    nvmod::DrcCompressReference(k, x0.data(), r0.data(), static_cast<int>(n), &e0);
    nvmod::DrcCompressReference(k, x1.data(), r1.data(), static_cast<int>(n), &e1);
    const float* in[2] = {x0.data(), x1.data()};
    float* out[2] = {y0.data(), y1.data()};
    float env[2] = {0.0001f, 0.0001f};
    nvmod::DrcCompressWith(isa, k, in, out, 2, static_cast<int>(n), env);
    EXPECT_TRUE(std::isnan(y0[10]));
    EXPECT_EQ(y0[11], 1.0f);
    EXPECT_EQ(y0[12], -1.0f);
    EXPECT_TRUE(std::isnan(y1[200]));
    y0[10] = r0[10] = y1[200] = r1[200] = 0.0f;
    EXPECT_LE(WorstDb(y0, r0), 0.01);
    EXPECT_LE(WorstDb(y1, r1), 0.01);
    EXPECT_TRUE(std::isfinite(env[0]) && std::isfinite(env[1]));
  }
}

TEST(VocalDRCKernel, TheScalarChoiceIsTheFormulaItself) {
  const nvmod::DrcCurve k = Curve(-15, 4, 20, 2, 100, 15);
  const std::vector<float> x = Bursts(2000, 12);
  std::vector<float> ref(x.size()), y(x.size());
  float e = 0.0001f, e2 = 0.0001f;
  nvmod::DrcCompressReference(k, x.data(), ref.data(), 2000, &e);
  const float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  nvmod::DrcCompressWith(Isa::kScalar, k, in, out, 1, 2000, &e2);
  EXPECT_EQ(y, ref);
  EXPECT_EQ(e, e2);
}

}  // namespace

namespace {

// The gate's peak and gain ramp against their plain loops, bit for bit: opening
// and closing ramps that reach 1 or the floor inside the block, ones that do not,
// a gate already at rest, a non-finite carried gain, and short blocks.
TEST(VocalDRCKernel, GateMatchesPlainLoopsBitForBit) {
  struct Case {
    float g, step, floor;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{1.0f, 1.001f, 0.1f},   {1.0f, 0.995f, 0.1f},  {0.1f, 1.01f, 0.1f},  {0.5f, 0.9999f, 0.0f},
                        {0.3f, 1.00001f, 0.0f}, {0.1f, 0.99f, 0.1f},   {nan, 1.01f, 0.05f},  {0.2f, 1.0f, 0.2f},
                        {1e-30f, 0.5f, 0.0f},   {0.7f, 0.999f, 0.65f}, {2.0f, 0.999f, 0.1f}};
  const std::vector<float> x = Bursts(4096, 5);
  for (std::int32_t frames : {1, 3, 7, 8, 31, 32, 33, 61, 95, 441, 480, 960}) {
    for (std::size_t off = 0; off + frames <= x.size(); off += 1500) {
      const float* in = x.data() + off;
      const float a = nvmod::SignedPeakReference(in, frames), b = nvmod::SignedPeak(in, frames);
      EXPECT_EQ(a, b) << frames << " " << off;
      EXPECT_EQ(a, nvmod::SignedPeakSse2(in, frames)) << frames << " " << off;
      if (nvdsp::IsaAvailable(Isa::kAvx2)) {
        EXPECT_EQ(a, nvmod::SignedPeakAvx2(in, frames)) << frames << " " << off;
      }
    }
    for (const Case& c : cases) {
      std::vector<float> ref(x.begin(), x.begin() + frames), fast = ref;
      const float gr = nvmod::GateRampReference(ref.data(), frames, c.g, c.step, c.floor);
      const float gf = nvmod::GateRamp(fast.data(), frames, c.g, c.step, c.floor);
      EXPECT_EQ(std::memcmp(&gr, &gf, sizeof(float)), 0) << frames << " g " << c.g << " step " << c.step;
      EXPECT_EQ(std::memcmp(ref.data(), fast.data(), sizeof(float) * frames), 0)
          << frames << " g " << c.g << " step " << c.step;
    }
  }
}

}  // namespace
