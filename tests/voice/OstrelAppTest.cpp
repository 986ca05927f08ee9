// The speech enhancer: its framing at each rate, the settings, silence,
// centred speech against side content, speech in stationary noise, the
// channel layouts and block-size invariance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "VoiceTestSignals.h"
#include "voice/OstrelApp.h"

namespace {

using Channels = std::vector<std::vector<float>>;

// Runs every channel through the app in place, in calls of `block` samples
// (a list of lengths, cycled).
void RunApp(COstrelApp& app, Channels& x, const std::vector<INT32>& blocks) {
  const auto nCh = static_cast<INT32>(x.size());
  const std::size_t n = x[0].size();
  std::vector<float*> p(x.size());
  std::size_t at = 0, b = 0;
  while (at < n) {
    const INT32 len = static_cast<INT32>(std::min<std::size_t>(blocks[b++ % blocks.size()], n - at));
    for (INT32 c = 0; c < nCh; ++c) p[c] = x[c].data() + at;
    app.Process(p.data(), nCh, const_cast<const float**>(p.data()), nCh, len);
    at += static_cast<std::size_t>(len);
  }
}

double EnergyDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
  return 10.0 * std::log10(nvvoicetest::Energy(x.data() + from, to - from) + 1e-30);
}

TEST(OstrelApp, FramingAtEachRate) {
  struct Row {
    UINT32 fs;
    INT32 rate, dataLen;
  };
  for (Row r : {Row{48000, 48000, 256}, Row{44100, 44100, 256}, Row{96000, 48000, 256}, Row{22050, 44100, 256},
                Row{32000, 32000, 256}, Row{16000, 16000, 128}, Row{8000, 8000, 64}}) {
    COstrelApp app(r.fs, 256, 2, 2, 1.0f);
    ASSERT_TRUE(app.m_bValid && app.IsReady()) << r.fs;
    EXPECT_EQ(app.GetWorkingRate(), r.rate) << r.fs;
    EXPECT_EQ(app.GetDataLen(), r.dataLen) << r.fs;
    EXPECT_EQ(app.GetOverlap(), r.dataLen) << r.fs;
    // The processed output stays finite and bounded at every rate.
    Channels x = {nvvoicetest::WhiteNoise(r.fs / 2, 0.2f, 1), nvvoicetest::WhiteNoise(r.fs / 2, 0.2f, 2)};
    RunApp(app, x, {480});
    for (const auto& ch : x)
      for (float v : ch) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0f) << r.fs;
  }
  // A call length that fits no frame relation: not ready, the audio passes.
  COstrelApp odd(48000, 100, 2, 2, 1.0f);
  EXPECT_FALSE(odd.IsReady());
  Channels x = {nvvoicetest::WhiteNoise(1000, 0.2f, 1), nvvoicetest::WhiteNoise(1000, 0.2f, 2)};
  const Channels in = x;
  RunApp(odd, x, {100});
  EXPECT_EQ(x, in);
}

TEST(OstrelApp, SettingsAndTheirRaise) {
  COstrelApp app(48000, 256, 2, 2, 1.0f);
  EXPECT_EQ(app.m_nLevel, 6);
  EXPECT_EQ(app.m_nNrLevel, 2);
  struct Row {
    UINT32 level;
    INT32 stored;
    float presenceDb, maxMakeupDb, mixDb, bandDb;
  };
  for (Row r : {Row{0, 1, 3.0f, -3.0f, -20.0f + 20.0f / 11.0f, -24.0f + 14.0f / 11.0f},
                Row{7, 8, 4.875f, 4.0f, 20.0f * 8 / 11 - 20.0f, 14.0f * 8 / 11 - 24.0f},
                Row{10, 11, 6.0f, 7.0f, 0.0f, -10.0f}}) {
    app.SetLevel(r.level);
    EXPECT_EQ(app.m_nLevel, r.stored);
    EXPECT_NEAR(20 * std::log10(app.m_fPeakGain1), r.presenceDb, 1e-3) << r.level;
    EXPECT_NEAR(20 * std::log10(app.m_fMaxMakeupGain), r.maxMakeupDb, 1e-3) << r.level;
    EXPECT_NEAR(20 * std::log10(app.m_fSpeechMixGain), r.mixDb, 1e-3) << r.level;
    EXPECT_NEAR(20 * std::log10(app.m_fBandGain), r.bandDb, 1e-3) << r.level;
  }
  // Noise reduction stays on at every level, 6 dB of suppression up to 5.
  for (UINT32 nr : {0u, 5u, 20u}) {
    app.SetNrLevel(nr);
    EXPECT_EQ(app.m_bNoiseReduction, 1);
    EXPECT_EQ(app.m_bAdaptiveGain, 0);
    const float floorDb = -std::max(6.0f, static_cast<float>(nr + 1));
    EXPECT_NEAR(20 * std::log10(app.m_pNoise[0]->m_fGainFloor), floorDb, 1e-3) << nr;
  }
  app.Reset();
  EXPECT_EQ(app.m_nLevel, 11);
  EXPECT_EQ(app.m_nNrLevel, 21);
}

TEST(OstrelApp, SilenceStaysSilentInEveryLayout) {
  for (UINT32 fs : {44100u, 48000u})
    for (UINT32 ch = 1; ch <= 8; ++ch) {
      COstrelApp app(fs, 256, ch, ch, 1.0f);
      ASSERT_TRUE(app.IsReady());
      Channels x(ch, std::vector<float>(fs, 0.0f));
      RunApp(app, x, {441});
      for (const auto& c : x)
        for (float v : c) ASSERT_LT(std::fabs(v), 1e-6f) << fs << " Hz, " << ch << " channels";
    }
}

// Centred speech with other speech in anti-phase on the sides: the output's
// mid-to-side ratio rises by several dB, and more at a higher level.
TEST(OstrelApp, LiftsCentredSpeechAgainstSideContent) {
  for (double fs : {44100.0, 48000.0}) {
    const std::vector<float> s = nvvoicetest::SpeechAt(fs);
    ASSERT_FALSE(s.empty()) << "speech test data missing";
    std::vector<float> other(s.rbegin(), s.rend());
    auto liftDb = [&](UINT32 level) {
      COstrelApp app(static_cast<UINT32>(fs), 256, 2, 2, 1.0f);
      app.SetLevel(level);
      Channels x(2, std::vector<float>(s.size()));
      for (std::size_t i = 0; i < s.size(); ++i) {
        x[0][i] = 0.5f * (s[i] + other[i]);
        x[1][i] = 0.5f * (s[i] - other[i]);
      }
      RunApp(app, x, {480});
      // Output mid and side, skipping the first half second.
      const std::size_t from = static_cast<std::size_t>(fs / 2);
      std::vector<float> m(s.size()), d(s.size());
      for (std::size_t i = 0; i < s.size(); ++i) {
        m[i] = x[0][i] + x[1][i];
        d[i] = x[0][i] - x[1][i];
      }
      const double in = EnergyDb(s, from, s.size()) - EnergyDb(other, from, s.size());
      return EnergyDb(m, from, s.size()) - EnergyDb(d, from, s.size()) - in;
    };
    const double low = liftDb(0), high = liftDb(10);
    EXPECT_GT(liftDb(7), 3.5) << fs;
    EXPECT_GT(high, low + 6.0) << fs << ": the level is audible";
  }
}

// Speech at the centre with independent stationary noise in both channels:
// the noise in the speech pauses falls by far more than the speech.
TEST(OstrelApp, CleansSpeechInStationaryNoise) {
  for (double fs : {44100.0, 48000.0}) {
    // Three sentences, each followed by 1.5 s of silence.
    const std::vector<float> sentence = nvvoicetest::SpeechAt(fs);
    ASSERT_FALSE(sentence.empty());
    std::vector<float> s;
    for (int i = 0; i < 3; ++i) {
      s.insert(s.end(), sentence.begin(), sentence.end());
      s.insert(s.end(), static_cast<std::size_t>(1.5 * fs), 0.0f);
    }
    const std::size_t n = s.size();
    // Noise below 8 kHz, where the noise stage works.
    const std::size_t n16 = static_cast<std::size_t>(static_cast<double>(n) * 16000.0 / fs) + 2;
    std::vector<float> nl = nvvoicetest::From16k(nvvoicetest::WhiteNoise(n16, 0.01f, 11), fs);
    std::vector<float> nr = nvvoicetest::From16k(nvvoicetest::WhiteNoise(n16, 0.01f, 12), fs);
    ASSERT_GE(nl.size(), n);
    // Speech and pause 20 ms frames of the clean signal, after the first sentence.
    const std::size_t frame = static_cast<std::size_t>(fs / 50);
    double peak = 0;
    for (std::size_t f = 0; f + frame <= n; f += frame) peak = std::max(peak, nvvoicetest::Energy(&s[f], frame));
    auto snrDb = [&](const Channels& y, std::size_t delay) {
      double sp = 0, ns = 0;
      std::size_t nsp = 0, nns = 0;
      for (std::size_t f = sentence.size(); f + frame + delay <= n; f += frame) {
        const double e = nvvoicetest::Energy(&s[f], frame);
        const double o = nvvoicetest::Energy(&y[0][f + delay], frame) + nvvoicetest::Energy(&y[1][f + delay], frame);
        if (e > peak * 1e-2) sp += o, ++nsp;
        if (e == 0.0) ns += o, ++nns;
      }
      EXPECT_GT(nsp, 10u);
      EXPECT_GT(nns, 10u);
      return 10 * std::log10((sp / nsp) / (ns / nns));
    };
    Channels x(2, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i) {
      x[0][i] = 0.5f * s[i] + nl[i];
      x[1][i] = 0.5f * s[i] + nr[i];
    }
    const double before = snrDb(x, 0);
    COstrelApp app(static_cast<UINT32>(fs), 256, 2, 2, 1.0f);
    app.SetLevel(7);
    app.SetNrLevel(20);
    RunApp(app, x, {480});
    const double after = snrDb(x, 768);  // frame, alignment and noise-stage delays
    EXPECT_GT(after, before + 10.0) << fs << " Hz: " << before << " dB before, " << after << " dB after";
  }
}

// Mono gets the presence peaks and noise reduction; the front pair of every
// other layout is processed, channels 2 and up of three, four, five and seven
// channels pass unchanged (one frame late); the centre of six and eight is
// processed.
TEST(OstrelApp, ChannelLayouts) {
  const INT32 frame = 256;
  for (UINT32 ch = 1; ch <= 8; ++ch) {
    COstrelApp app(48000, 256, ch, ch, 1.0f);
    Channels x;
    for (UINT32 c = 0; c < ch; ++c) x.push_back(nvvoicetest::WhiteNoise(24000, 0.1f, 20 + c));
    const Channels in = x;
    RunApp(app, x, {480});
    for (UINT32 c = 0; c < ch; ++c) {
      bool passed = true;
      for (std::size_t i = frame; i < x[c].size() && passed; ++i) passed = std::fabs(x[c][i] - in[c][i - frame]) < 1e-6f;
      const bool processed = c < 2 || ((ch == 6 || ch == 8) && c == 2);
      EXPECT_EQ(passed, !processed) << ch << " channels, channel " << c;
    }
  }
}

TEST(OstrelApp, SameOutputForAnyCallLength) {
  const std::vector<float> s = nvvoicetest::SpeechAt(44100.0);
  ASSERT_FALSE(s.empty());
  const std::vector<float> noise = nvvoicetest::WhiteNoise(s.size(), 0.02f, 4);
  Channels ref = {s, noise};
  COstrelApp a(44100, 256, 2, 2, 1.0f);
  RunApp(a, ref, {256});
  Channels x = {s, noise};
  COstrelApp b(44100, 256, 2, 2, 1.0f);
  RunApp(b, x, {13, 441, 813, 4096, 1});
  EXPECT_EQ(x, ref);
}

// The channel processors' transforms: a noise-mode pair through one transform
// each way and the clarity frame's joint mid/side transform against the plain
// per-frame form (each frame transformed on its own). They differ only in the
// rounding of the transforms, so the outputs agree within 1e-6 (a thirtieth of
// the 16-bit step) over speech, noise, pauses and near-full-scale frames.
TEST(OstrelApp, JointTransformsMatchThePlainFraming) {
  const std::vector<float> s = nvvoicetest::SpeechAt(48000.0);
  ASSERT_FALSE(s.empty());
  const std::size_t n = std::min<std::size_t>(s.size(), 96000);
  const std::vector<float> noise = nvvoicetest::WhiteNoise(n, 0.05f, 31);
  std::vector<float> x0(n), x1(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool pause = (i / 12000) % 4 == 3;
    const bool loud = (i / 12000) % 4 == 1;
    x0[i] = pause ? 0.0f : (loud ? 0.99f : 0.5f) * s[i] + noise[i];
    x1[i] = pause ? 0.0f : 0.5f * s[i] - 0.7f * noise[i];
  }
  const INT32 D = 256;
  for (bool wide : {true, false})
  for (INT32 mode : {0, 1}) {
    COstrelChannel::AllowAvx2(wide);
    COstrelChannel a(mode, 48000, 1024, 512, D, 1.0f), b(0, 48000, 1024, 512, D, 1.0f);
    COstrelChannel ra(mode, 48000, 1024, 512, D, 1.0f), rb(0, 48000, 1024, 512, D, 1.0f);
    ASSERT_TRUE(a.m_bValid && b.m_bValid && ra.m_bValid && rb.m_bValid);
    double worst = 0.0;
    std::vector<float> oa(D), ob(D), pa(D), pb(D);
    for (std::size_t at = 0; at + D <= n; at += D) {
      if (mode == 0) {
        COstrelChannel::ProcessPair(a, oa.data(), &x0[at], b, ob.data(), &x1[at]);
        ra.ProcessReference(pa.data(), &x0[at], nullptr, 0);
        rb.ProcessReference(pb.data(), &x1[at], nullptr, 0);
      } else {
        a.Process(oa.data(), &x0[at], &x1[at], 0);
        ra.ProcessReference(pa.data(), &x0[at], &x1[at], 0);
        // A lone noise-mode frame (the mono and centre path).
        b.Process(ob.data(), &x1[at], nullptr, 0);
        rb.ProcessReference(pb.data(), &x1[at], nullptr, 0);
      }
      for (INT32 i = 0; i < D; ++i) {
        ASSERT_TRUE(std::isfinite(oa[i]) && std::isfinite(ob[i]));
        worst = std::max({worst, std::fabs(static_cast<double>(oa[i]) - pa[i]),
                          std::fabs(static_cast<double>(ob[i]) - pb[i])});
      }
    }
    EXPECT_LT(worst, 1e-6) << "mode " << mode << (wide ? ", AVX2 where available" : ", SSE2");
  }
  COstrelChannel::AllowAvx2(true);
}

// The estimator's smoothing across bins: the SSE2 form gives the plain loop's
// bits for the ranges the noise stage uses and for ranges too short for a lane.
TEST(OstrelApp, BinSmoothingMatchesThePlainLoop) {
  const float k7[7] = {0.04122f, 0.12446f, 0.21329f, 0.25195f, 0.21329f, 0.12446f, 0.04122f};
  const float k15[15] = {0.0067553f, 0.019974f, 0.038909f, 0.061916f, 0.085955f, 0.10716f, 0.12175f, 0.12695f,
                         0.12175f,   0.10716f,  0.085955f, 0.061916f, 0.038909f, 0.019974f, 0.0067553f};
  std::vector<float> pow(513);
  unsigned r = 7;
  for (float& v : pow) {
    r = r * 1103515245u + 12345u;
    v = std::pow(10.0f, static_cast<float>(r >> 8) / 16777216.0f * 12.0f - 9.0f);  // 1e-9 .. 1e3
  }
  struct Range {
    INT32 first, end, h;
  };
  for (Range g : {Range{21, 73, 3}, Range{73, 171, 7}, Range{0, 513, 7}, Range{5, 12, 3}, Range{5, 14, 3},
                  Range{40, 55, 7}, Range{3, 4, 3}}) {
    std::vector<float> a(pow.size(), -1.0f), b(pow.size(), -1.0f);
    const float* k = g.h == 3 ? k7 : k15;
    DSP_OSTREL::SmoothRangeScalar(a.data(), pow.data(), g.first, g.end, k, g.h);
    for (nvdsp::Isa isa : {nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2}) {
      std::fill(b.begin(), b.end(), -1.0f);
      DSP_OSTREL::SmoothRangeWith(isa, b.data(), pow.data(), g.first, g.end, k, g.h);
      EXPECT_EQ(a, b) << g.first << ".." << g.end << " " << nvdsp::IsaName(isa);
    }
  }
}

// The gain rule's presence probabilities: the SSE2 form keeps the plain
// loop's gains bit for bit and its probabilities within 2e-6 (relative) over
// the whole range of SNRs, absence probabilities and floors the estimator
// produces, with and without the interference term.
TEST(OstrelApp, PresenceProbabilitiesMatchThePlainLoop) {
  const INT32 n = 4099;
  std::vector<float> xi(n), gamma(n), q(n), floor(n), interf(n);
  unsigned r = 3;
  auto uniform = [&r]() {
    r = r * 1664525u + 1013904223u;
    return static_cast<float>(r >> 8) / 16777216.0f;
  };
  for (INT32 k = 0; k < n; ++k) {
    xi[k] = std::pow(10.0f, -2.0f + 4.0f * uniform());  // 0.01 .. 100
    gamma[k] = std::pow(10.0f, -2.0f + 4.0f * uniform());
    q[k] = k % 7 == 0 ? 0.99f : 0.99f * uniform();
    floor[k] = 0.01f + 0.3f * uniform();
    interf[k] = k % 5 == 0 ? 1.0f : uniform();
  }
  for (const float* in : {static_cast<const float*>(nullptr), static_cast<const float*>(interf.data())})
    for (INT32 first : {2, 3}) {
      std::vector<float> pa(n, -1.0f), pb(n, -1.0f), ga(n, -1.0f), gb(n, -1.0f);
      DSP_OSTREL::PresenceProbsScalar(pa.data(), ga.data(), xi.data(), gamma.data(), q.data(), floor.data(), in,
                                      first, n);
      for (nvdsp::Isa isa : {nvdsp::Isa::kSse2, nvdsp::Isa::kAvx2}) {
        if (!nvdsp::IsaAvailable(isa)) continue;
        std::fill(pb.begin(), pb.end(), -1.0f);
        std::fill(gb.begin(), gb.end(), -1.0f);
        DSP_OSTREL::PresenceProbsWith(isa, pb.data(), gb.data(), xi.data(), gamma.data(), q.data(), floor.data(), in,
                                      first, n);
        EXPECT_EQ(ga, gb) << nvdsp::IsaName(isa);
        double worst = 0.0;
        for (INT32 k = 0; k < n; ++k) {
          if (k < first) {
            ASSERT_EQ(pb[k], -1.0f);
            continue;
          }
          worst =
              std::max(worst, std::fabs(static_cast<double>(pb[k]) - pa[k]) / std::max(1e-30, std::fabs(1.0 * pa[k])));
        }
        EXPECT_LT(worst, 2e-6) << nvdsp::IsaName(isa) << (in ? " with" : " without") << " interference";
      }
    }
}

// The AVX2 forms of the channel processors' framing, overlap-add and gain
// packing and of the estimators' per-band rules compute what the SSE2 forms
// compute, lane for lane: the outputs agree bit for bit in both modes (lone
// frames, pairs, clarity mid/side) over speech, noise, pauses and
// near-full-scale frames, at a wide and a narrow band rate.
TEST(OstrelApp, WideKernelsGiveTheSse2Bits) {
  for (INT32 rate : {48000, 16000}) {
    const std::vector<float> s = nvvoicetest::SpeechAt(static_cast<double>(rate));
    ASSERT_FALSE(s.empty());
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(rate));
    const std::vector<float> noise = nvvoicetest::WhiteNoise(n, 0.05f, 17);
    std::vector<float> x0(n), x1(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t part = (i / (n / 8)) % 4;
      x0[i] = part == 3 ? 0.0f : (part == 1 ? 0.99f : 0.5f) * s[i] + noise[i];
      x1[i] = part == 3 ? 0.0f : 0.5f * s[i] - 0.7f * noise[i];
    }
    const INT32 D = rate == 48000 ? 256 : 128, N = 2 * D, F = rate == 48000 ? 1024 : N;
    std::vector<std::vector<float>> outs[2];
    for (int wide = 0; wide < 2; ++wide) {
      COstrelChannel::AllowAvx2(wide == 1);
      DSP_OSTREL::SetRulesWide(wide == 1);
      COstrelChannel pa(0, rate, F, N, D, 1.0f), pb(0, rate, F, N, D, 1.0f);
      COstrelChannel lone(0, rate, F, N, D, 1.0f), clarity(1, rate, F, N, D, 1.0f);
      ASSERT_TRUE(pa.m_bValid && pb.m_bValid && lone.m_bValid && clarity.m_bValid) << rate;
      std::vector<std::vector<float>>& o = outs[wide];
      o.assign(4, std::vector<float>(n, 0.0f));
      for (std::size_t at = 0; at + D <= n; at += D) {
        COstrelChannel::ProcessPair(pa, &o[0][at], &x0[at], pb, &o[1][at], &x1[at]);
        lone.Process(&o[2][at], &x1[at], nullptr, 0);
        clarity.Process(&o[3][at], &x0[at], &x1[at], 0);
      }
    }
    COstrelChannel::AllowAvx2(true);
    DSP_OSTREL::SetRulesWide(true);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(outs[0][c], outs[1][c]) << rate << " Hz, output " << c;
  }
}

}  // namespace
