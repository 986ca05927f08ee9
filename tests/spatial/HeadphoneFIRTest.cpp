#include "spatial/HeadphoneFIR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "HrtfTestUtil.h"
#include "platform/dsp/Cpu.h"
#include "spatial/HeadphoneFIRKernels.h"
#include "spatial/HeadphoneFilters.h"
#include "spatial/tables/KemarHrir.h"

namespace {

using nvtest::BandPowerDb;
using nvtest::Onset;
constexpr int kN = HEADPHONEFIR_N;
constexpr int kPass = 255;  // crosstalk pass-through delay

struct Ears {
  std::vector<float> left, right;
};

// Runs `blocks` blocks of nIn channels, the signal of `fill` (channel, sample) -> value.
template <class Fill>
Ears RunBlocks(CHeadphoneFIR& fir, int nIn, int blocks, Fill fill) {
  Ears e{std::vector<float>(static_cast<size_t>(blocks) * kN), std::vector<float>(static_cast<size_t>(blocks) * kN)};
  // Exactly nIn channel pointers: a read of an absent channel is out of bounds.
  std::vector<std::vector<float>> ch(nIn, std::vector<float>(kN));
  auto in = std::make_unique<float*[]>(nIn);
  for (int c = 0; c < nIn; ++c) in[c] = ch[c].data();
  for (int b = 0; b < blocks; ++b) {
    for (int c = 0; c < nIn; ++c)
      for (int i = 0; i < kN; ++i) ch[c][i] = fill(c, b * kN + i);
    float* out[2] = {e.left.data() + b * kN, e.right.data() + b * kN};
    fir.Process(out, 2, in.get(), nIn, kN);
  }
  return e;
}

Ears Impulse(CHeadphoneFIR& fir, int nIn, int channel, int blocks = 18) {
  return RunBlocks(fir, nIn, blocks, [&](int c, int i) { return c == channel && i == 0 ? 1.0f : 0.0f; });
}

std::vector<float> Slice(const std::vector<float>& x, size_t from, size_t n) {
  return std::vector<float>(x.begin() + from, x.begin() + from + n);
}

double Energy(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
  return s;
}

// The SSE2 and AVX2 spectrum kernels sum exactly as the scalar one, and all are two MulAddPerm
// calls.
// The kernels over a list of terms give the single kernel called term after term to the
// bit: any term count up to the convolution's 24, lengths with stretches of sixteen bins,
// groups of four and a pair left over, unaligned arrays.
TEST(HeadphoneFIR, SpectrumListKernelsMatchTheSingleKernel) {
  constexpr int kTerms = 24, kLen = 1024;
  unsigned s = 11;
  auto fill = [&](std::vector<float>& v) {
    for (float& f : v) {
      s = s * 1664525u + 1013904223u;
      f = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
  };
  std::vector<std::vector<float>> xs(kTerms, std::vector<float>(kLen + 1)), ls = xs, rs = xs;
  for (int t = 0; t < kTerms; ++t) {
    fill(xs[t]);
    fill(ls[t]);
    fill(rs[t]);
  }
  std::vector<float> start(kLen + 1);
  fill(start);
  using List = nvspatial::MulAddPermList2Fn;
  std::vector<List> kernels = {nvspatial::MulAddPermList2Scalar};
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) kernels.push_back(nvspatial::MulAddPermList2Avx2);
  for (List kernel : kernels) {
    for (int shift : {0, 1}) {
      const float* x[kTerms];
      const float* hl[kTerms];
      const float* hr[kTerms];
      for (int t = 0; t < kTerms; ++t) {
        x[t] = xs[t].data() + shift;
        hl[t] = ls[t].data() + shift;
        hr[t] = rs[t].data() + shift;
      }
      for (int count : {0, 1, 3, 11, 24}) {
        for (int len : {1024, 44, 40, 12, 8, 6}) {
          std::vector<float> wantL(start), wantR(start), gotL(start), gotR(start);
          for (int t = 0; t < count; ++t)
            nvspatial::MulAddPerm2Scalar(x[t], hl[t], hr[t], wantL.data() + shift, wantR.data(), len);
          kernel(x, hl, hr, count, gotL.data() + shift, gotR.data(), len);
          ASSERT_EQ(std::memcmp(wantL.data(), gotL.data(), sizeof(float) * (kLen + 1)), 0)
              << count << " terms, len " << len << " shift " << shift;
          ASSERT_EQ(std::memcmp(wantR.data(), gotR.data(), sizeof(float) * (kLen + 1)), 0)
              << count << " terms, len " << len << " shift " << shift;
        }
      }
    }
  }
  // The set kernels: zeroed accumulators and the scalar list kernel, whatever the arrays held
  // (only the len floats at each accumulator are written).
  std::vector<List> setKernels = {nvspatial::MulSetPermList2Scalar, nvspatial::MulSetPermList2Sse2};
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) setKernels.push_back(nvspatial::MulSetPermList2Avx2);
  for (List kernel : setKernels) {
    const float* x[kTerms];
    const float* hl[kTerms];
    const float* hr[kTerms];
    for (int t = 0; t < kTerms; ++t) {
      x[t] = xs[t].data();
      hl[t] = ls[t].data();
      hr[t] = rs[t].data();
    }
    for (int count : {0, 1, 3, 24}) {
      for (int len : {1024, 44, 40, 12, 8, 6}) {
        std::vector<float> wantL(start), wantR(start), gotL(start), gotR(start);
        std::fill(wantL.begin(), wantL.begin() + len, 0.0f);
        std::fill(wantR.begin(), wantR.begin() + len, 0.0f);
        nvspatial::MulAddPermList2Scalar(x, hl, hr, count, wantL.data(), wantR.data(), len);
        kernel(x, hl, hr, count, gotL.data(), gotR.data(), len);
        ASSERT_EQ(std::memcmp(wantL.data(), gotL.data(), sizeof(float) * (kLen + 1)), 0) << count << " terms, len " << len;
        ASSERT_EQ(std::memcmp(wantR.data(), gotR.data(), sizeof(float) * (kLen + 1)), 0) << count << " terms, len " << len;
      }
    }
  }
}

TEST(HeadphoneFIR, SpectrumKernelsAgree) {
  constexpr int n = 1024;
  alignas(16) float x[n], hl[n], hr[n], a1[n], a2[n], b1[n], b2[n], c1[n], c2[n];
  unsigned s = 5;
  for (float* v : {x, hl, hr, a1}) {
    for (int i = 0; i < n; ++i) {
      s = s * 1664525u + 1013904223u;
      v[i] = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
  }
  for (int i = 0; i < n; ++i) a2[i] = b1[i] = b2[i] = c1[i] = c2[i] = a1[i];
  nvspatial::MulAddPerm2Scalar(x, hl, hr, a1, b1, n);
  nvspatial::MulAddPerm2Sse2(x, hl, hr, a2, b2, n);
  CHeadphoneFIR::MulAddPerm(x, hl, c1, n);
  CHeadphoneFIR::MulAddPerm(x, hr, c2, n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(a1[i], a2[i]) << i;
    ASSERT_EQ(b1[i], b2[i]) << i;
    ASSERT_EQ(a1[i], c1[i]) << i;
    ASSERT_EQ(b1[i], c2[i]) << i;
  }
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {
    EXPECT_EQ(nvspatial::ActiveMulAddPerm2(), &nvspatial::MulAddPerm2Avx2);
    // Lengths with a pair of bins left after the groups of four, and unaligned arrays.
    for (int len : {1024, 12, 8}) {
      for (int shift : {0, 1}) {
        std::vector<float> d(n + 1), e(n + 1);
        for (int i = 0; i < len; ++i) d[shift + i] = e[shift + i] = c1[i];
        std::vector<float> xs(x, x + n), ls(hl, hl + n), rs(hr, hr + n);
        std::vector<float> p(len), q(len);
        for (int i = 0; i < len; ++i) p[i] = q[i] = c2[i];
        nvspatial::MulAddPerm2Scalar(x, hl, hr, e.data() + shift, q.data(), len);
        nvspatial::MulAddPerm2Avx2(xs.data(), ls.data(), rs.data(), d.data() + shift, p.data(), len);
        for (int i = 0; i < len; ++i) {
          ASSERT_EQ(std::memcmp(&d[shift + i], &e[shift + i], sizeof(float)), 0) << len << " " << i;
          ASSERT_EQ(std::memcmp(&p[i], &q[i], sizeof(float)), 0) << len << " " << i;
        }
      }
    }
  }
}

TEST(HeadphoneFIR, ImpulseIsTwiceHeadThenTailBehindThePassThroughDelay) {
  const auto* bank = nvspatial::HeadphoneFilterBank();
  ASSERT_NE(bank, nullptr);
  for (int nIn : {2, 6, 8}) {
    CHeadphoneFIR fir;
    ASSERT_TRUE(fir.IsValid());
    EXPECT_EQ(fir.Room(), 1);
    EXPECT_EQ(fir.FilterIndex(), 29);
    EXPECT_EQ(fir.HeadParts(), 2);
    EXPECT_EQ(fir.TailParts(), 6);
    EXPECT_EQ(fir.CtcTaps(), 1);
    const Ears e = Impulse(fir, nIn, 0);
    const float* head = bank->Head(1, 29);
    int tailLen = 0;
    const float* tail = bank->Tail(1, 29, &tailLen);
    ASSERT_EQ(tailLen, 3072);
    double worst = 0.0;
    for (int ear = 0; ear < 2; ++ear) {
      const std::vector<float>& y = ear == 0 ? e.left : e.right;
      for (int k = 0; k < kPass; ++k) ASSERT_EQ(y[k], 0.0f);
      for (int k = 0; k < 1024 + tailLen; ++k) {
        const float want = 2.0f * (k < 1024 ? head[ear * 1024 + k] : tail[ear * tailLen + k - 1024]);
        worst = std::max(worst, std::fabs(static_cast<double>(y[kPass + k]) - want));
      }
      for (size_t k = kPass + 1024 + tailLen; k < y.size(); ++k) ASSERT_NEAR(y[k], 0.0f, 1e-6f);
    }
    EXPECT_LT(worst, 2e-5) << nIn << " channels";
  }
}

// Per loudspeaker channel of a 5.1 and a 7.1 source: the near ear leads and is louder; the
// centre reaches both ears alike.
TEST(HeadphoneFIR, CuesAtBothEarsPerSpeaker) {
  struct Speaker {
    int nIn, channel, side;  // side -1 left, 0 centre, 1 right
  };
  const Speaker kSpeakers[] = {{6, 0, -1}, {6, 1, 1}, {6, 2, 0}, {6, 4, -1}, {6, 5, 1},
                               {8, 6, -1}, {8, 7, 1}, {2, 0, -1}, {2, 1, 1}};
  for (const Speaker& s : kSpeakers) {
    CHeadphoneFIR fir;
    fir.m_nTailEnable = 0;
    const Ears e = Impulse(fir, s.nIn, s.channel, 4);
    const auto l = Slice(e.left, kPass, 1024), r = Slice(e.right, kPass, 1024);
    const auto dl = Slice(l, 0, 64), dr = Slice(r, 0, 64);  // the direct sound
    const int itd = Onset(dr) - Onset(dl);                  // > 0: the left ear leads
    const double ild = BandPowerDb(dl, 44100, 2000, 8000) - BandPowerDb(dr, 44100, 2000, 8000);
    const std::string what = std::to_string(s.nIn) + " ch, channel " + std::to_string(s.channel);
    if (s.side == 0) {
      EXPECT_EQ(itd, 0) << what;
      EXPECT_NEAR(ild, 0.0, 0.5) << what;
    } else {
      EXPECT_GE(itd * -s.side, 6) << what;   // at least 136 us at 29 degrees
      EXPECT_LE(itd * -s.side, 35) << what;  // at most 0.8 ms
      EXPECT_GT(ild * -s.side, 3.0) << what;
    }
  }
}

TEST(HeadphoneFIR, ChannelThreeReachesBothFrontResponsesAndTheSidePairTheNarrowedBackPair) {
  CHeadphoneFIR a, b, c;
  const Ears lfe = Impulse(a, 6, 3, 6);
  const Ears l = Impulse(b, 6, 0, 6);
  const Ears r = Impulse(c, 6, 1, 6);
  for (size_t i = 0; i < lfe.left.size(); ++i) {
    ASSERT_NEAR(lfe.left[i], l.left[i] + r.left[i], 1e-5f);
    ASSERT_NEAR(lfe.right[i], l.right[i] + r.right[i], 1e-5f);
  }
  // 7.1: side left (channel 6) has the response of the back-left virtual input at unit gain.
  CHeadphoneFIR d, f;
  const Ears side = Impulse(d, 8, 6, 6);
  const Ears back = Impulse(f, 6, 4, 6);
  for (size_t i = 0; i < side.left.size(); ++i) ASSERT_NEAR(side.left[i], back.left[i], 1e-5f);
}

TEST(HeadphoneFIR, TwoChannelsReadOnlyTheirOwnChannels) {
  // Impulse() hands exactly two channel pointers: ASan catches a read of channel 3.
  CHeadphoneFIR fir;
  const Ears e = Impulse(fir, 2, 1, 4);
  CHeadphoneFIR ref;
  const Ears six = Impulse(ref, 6, 1, 4);
  for (size_t i = 0; i < e.left.size(); ++i) ASSERT_NEAR(e.left[i], six.left[i], 1e-5f);
}

TEST(HeadphoneFIR, TailSwitchKeepsItsHistory) {
  CHeadphoneFIR on, off;
  off.m_nTailEnable = 0;
  const Ears full = Impulse(on, 6, 0, 12);
  // Tail off: nothing after the 1024-tap head.
  const Ears head = Impulse(off, 6, 0, 12);
  EXPECT_LT(Energy(head.left, kPass + 1024, head.left.size()), 1e-12 * Energy(full.left, 0, full.left.size()));
  // Switched on again in block 4: from then on (after the 255 delayed samples of block 3) the
  // output is the full response.
  CHeadphoneFIR later;
  later.m_nTailEnable = 0;
  std::vector<std::vector<float>> ch(6, std::vector<float>(kN));
  float* in[6];
  for (int c = 0; c < 6; ++c) in[c] = ch[c].data();
  std::vector<float> L(12 * kN), R(12 * kN);
  for (int b = 0; b < 12; ++b) {
    ch[0][0] = b == 0 ? 1.0f : 0.0f;
    if (b == 4) later.m_nTailEnable = 1;
    float* out[2] = {L.data() + b * kN, R.data() + b * kN};
    later.Process(out, 2, in, 6, kN);
  }
  for (size_t i = 4 * kN + kPass; i < L.size(); ++i) ASSERT_NEAR(L[i], full.left[i], 1e-6f);
}

// Larger rooms: more late energy and a slower decay, per angle group.
TEST(HeadphoneFIR, LargerRoomsHaveLongerLouderTails) {
  for (int index : {24, 25, 27, 31}) {
    double lastEnergy = 0.0, lastT20 = 0.0;
    for (int room = 1; room <= 3; ++room) {
      CHeadphoneFIR fir;
      fir.SelectFilter(room, index);
      const Ears e = Impulse(fir, 6, 0);
      // Late energy relative to the head (direct sound and early reflections), both ears.
      const double late = Energy(e.left, kPass + 1024, e.left.size()) + Energy(e.right, kPass + 1024, e.right.size());
      const double early = Energy(e.left, kPass, kPass + 1024) + Energy(e.right, kPass, kPass + 1024);
      const double ratio = 10.0 * std::log10(late / early);
      // Decay: the time the backward-integrated late energy takes from -5 to -25 dB.
      std::vector<double> sch(e.left.size() + 1, 0.0);
      for (size_t i = e.left.size(); i-- > kPass + 1024;)
        sch[i] = sch[i + 1] + static_cast<double>(e.left[i]) * e.left[i] + static_cast<double>(e.right[i]) * e.right[i];
      size_t t5 = 0, t25 = 0;
      for (size_t i = kPass + 1024; i < e.left.size(); ++i) {
        const double db = 10.0 * std::log10(sch[i] / sch[kPass + 1024] + 1e-30);
        if (!t5 && db <= -5.0) t5 = i;
        if (!t25 && db <= -25.0) t25 = i;
      }
      ASSERT_GT(t25, t5);
      const double t20 = (t25 - t5) / 44100.0;
      EXPECT_LT(ratio, -4.0) << "room " << room << " index " << index;
      EXPECT_GT(ratio, -20.0) << "room " << room << " index " << index;
      if (room > 1) {
        EXPECT_GT(ratio, lastEnergy + 1.0) << "room " << room << " index " << index;
        if (index != 31) {
          EXPECT_GT(t20, lastT20 * 1.1) << "room " << room << " index " << index;
        }
      }
      lastEnergy = ratio;
      lastT20 = t20;
    }
  }
}

TEST(HeadphoneFIR, SelectionsAndTheirFallBacks) {
  CHeadphoneFIR fir;
  // The same index in another room changes head and tail; one group shares the tail.
  fir.SelectFilter(3, 40);
  EXPECT_EQ(fir.TailParts(), 14);
  fir.SetRoomAngle(1, 30);
  EXPECT_EQ(fir.Room(), 2);
  EXPECT_EQ(fir.TailParts(), 10);
  const auto* bank = nvspatial::HeadphoneFilterBank();
  int l30 = 0, l35 = 0;
  EXPECT_EQ(bank->Tail(2, 30, &l30), bank->Tail(2, 35, &l35));
  EXPECT_NE(bank->Head(2, 30), bank->Head(2, 35));
  // Outside the tables: room size 2 for a bad room value, index 24 for a bad index.
  fir.SetRoomAngle(7, 33);
  EXPECT_EQ(fir.Room(), 2);
  EXPECT_EQ(fir.FilterIndex(), 24);
  EXPECT_EQ(fir.TailParts(), 6);
  // A pair outside the tables leaves the convolution silent until a valid selection.
  fir.SelectFilter(4, 29);
  EXPECT_EQ(fir.HeadParts(), -1);
  EXPECT_EQ(fir.TailParts(), -1);
  const Ears silent = Impulse(fir, 6, 0, 4);
  EXPECT_EQ(Energy(silent.left, 0, silent.left.size()), 0.0);
  fir.SelectFilter(2, 29);
  EXPECT_EQ(fir.HeadParts(), 2);
  // Wrong counts and lengths are refused without writing.
  std::vector<float> buf(kN, 7.0f);
  float* p[8] = {buf.data(), buf.data(), buf.data(), buf.data(), buf.data(), buf.data(), buf.data(), buf.data()};
  std::vector<float> o0(kN, 3.0f), o1(kN, 3.0f);
  float* out[2] = {o0.data(), o1.data()};
  fir.Process(out, 2, p, 4, kN);
  fir.Process(out, 1, p, 6, kN);
  fir.Process(out, 2, p, 6, 480);
  EXPECT_EQ(o0[0], 3.0f);
  EXPECT_EQ(o1[kN - 1], 3.0f);
}

TEST(HeadphoneFIR, CrosstalkAngleSelection) {
  CHeadphoneFIR fir;
  EXPECT_EQ(fir.CtcAngle(), 0);
  for (int a : {5, 10, 15, 20, 30}) {
    EXPECT_EQ(fir.SetCTCAngle(a), 1);
    EXPECT_EQ(fir.CtcTaps(), 256) << a;
  }
  for (int a : {25, 0, 7}) {
    fir.SetCTCAngle(a);
    EXPECT_EQ(fir.CtcTaps(), 1) << a;
  }
}

// The loaded stage is left = A*left + B*right, right = B*left + A*right; pass-through delays
// by 255 samples.
TEST(HeadphoneFIR, CrosstalkStageIsTheFilterPairOrTheDelay) {
  const auto* bank = nvspatial::HeadphoneFilterBank();
  std::vector<float> xl(4 * kN), xr(4 * kN);
  unsigned s = 1;
  for (size_t i = 0; i < xl.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    xl[i] = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    s = s * 1664525u + 1013904223u;
    xr[i] = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
  }
  for (int angle : {0, 10, 30}) {
    CHeadphoneFIR fir;
    fir.SetCTCAngle(angle);
    const float* A = nullptr;
    const float* B = nullptr;
    const bool loaded = bank->Ctc(angle, &A, &B);
    std::vector<float> yl(xl.size()), yr(xl.size());
    for (int b = 0; b < 4; ++b) {
      float* io[2] = {yl.data() + b * kN, yr.data() + b * kN};
      std::copy(xl.begin() + b * kN, xl.begin() + (b + 1) * kN, io[0]);
      std::copy(xr.begin() + b * kN, xr.begin() + (b + 1) * kN, io[1]);
      fir.ProcessCTC(io, 2, io, 2, kN);
    }
    for (size_t n = 0; n < xl.size(); n += 37) {
      double wl = 0.0, wr = 0.0;
      if (loaded) {
        for (int k = 0; k < 256 && k <= static_cast<int>(n); ++k) {
          wl += A[k] * xl[n - k] + B[k] * xr[n - k];
          wr += B[k] * xl[n - k] + A[k] * xr[n - k];
        }
      } else if (n >= kPass) {
        wl = xl[n - kPass];
        wr = xr[n - kPass];
      }
      ASSERT_NEAR(yl[n], wl, 1e-4) << angle << " at " << n;
      ASSERT_NEAR(yr[n], wr, 1e-4) << angle << " at " << n;
    }
  }
}

// Through loudspeakers at +-angle (the measured paths), a signal meant for the left ear
// reaches the right ear much more quietly with cancellation than without.
TEST(HeadphoneFIR, CrosstalkCancellationQuietsTheOtherEar) {
  const auto* bank = nvspatial::HeadphoneFilterBank();
  for (int angle : {10, 20, 30}) {
    const auto& m = nvspatial::kKemarHrir44[angle / 5];
    const float* A = nullptr;
    const float* B = nullptr;
    ASSERT_TRUE(bank->Ctc(angle, &A, &B));
    // Loudspeaker feeds for an impulse on the left input: A to the left, B to the right.
    std::vector<double> ipsi(256), contra(256);
    for (int k = 0; k < 256; ++k) {
      ipsi[k] = m.nearEar[k] / 32768.0;
      contra[k] = m.farEar[k] / 32768.0;
    }
    std::vector<float> earL(512, 0.0f), earR(512, 0.0f), rawL(512, 0.0f), rawR(512, 0.0f);
    for (int i = 0; i < 256; ++i) {
      for (int k = 0; k < 256; ++k) {
        earL[i + k] += static_cast<float>(A[i] * ipsi[k] + B[i] * contra[k]);
        earR[i + k] += static_cast<float>(A[i] * contra[k] + B[i] * ipsi[k]);
      }
    }
    for (int k = 0; k < 256; ++k) {
      rawL[k] = static_cast<float>(ipsi[k]);
      rawR[k] = static_cast<float>(contra[k]);
    }
    const double before = BandPowerDb(rawL, 44100, 500, 5000) - BandPowerDb(rawR, 44100, 500, 5000);
    const double after = BandPowerDb(earL, 44100, 500, 5000) - BandPowerDb(earR, 44100, 500, 5000);
    EXPECT_GT(after, before + 10.0) << angle << " degrees";
    // The wanted ear keeps its level within a few dB.
    EXPECT_NEAR(BandPowerDb(earL, 44100, 500, 5000), BandPowerDb(rawL, 44100, 500, 5000), 6.0) << angle;
  }
}

TEST(HeadphoneFIR, ResetClearsTheSignalButKeepsTheSelection) {
  CHeadphoneFIR fir;
  fir.SelectFilter(3, 42);
  fir.SetCTCAngle(15);
  Impulse(fir, 8, 2, 3);
  fir.Reset();
  EXPECT_EQ(fir.FilterIndex(), 42);
  EXPECT_EQ(fir.CtcTaps(), 256);
  const Ears quiet = RunBlocks(fir, 8, 20, [](int, int) { return 0.0f; });
  // The crosstalk filters keep their last 255 inputs; after them only silence.
  EXPECT_EQ(Energy(quiet.left, kN, quiet.left.size()), 0.0);
}

}  // namespace
