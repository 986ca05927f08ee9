/*
 * Checks the record table, the direction lookup and the render engine they feed. LookupHrir fills
 * a left and right response, SetSource gives them to an engine that Init has prepared, and Process
 * turns eight channels into two ear signals on channels 0 and 1. Init has to succeed first, since
 * without it Process leaves the audio as it was. The engine keeps history between calls, so the
 * tests also cut one signal in different ways and compare the results.
 */
#include "spatial/HrtfRenderEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "spatial/tables/HrtfRecords.h"

namespace {

// The pointers refer to this object's own vectors. A copied Bank gets new vectors but still holds
// the pointers of its source, so they must be set again before the copy is used.
struct Bank {
  explicit Bank(size_t frames) : data(8, std::vector<float>(frames, 0.0f)) {
    for (int c = 0; c < 8; ++c) ptr[c] = data[c].data();
  }
  std::vector<std::vector<float>> data;
  float* ptr[8];
};

// An engine with the eight loudspeakers of the 7.1 layout at the given rate.
void Load(CHrtfRenderEngine& e, int rate) {
  const float az[8] = {-30, 30, 0, 0, -150, 150, -100, 100};
  // A fatal assertion leaves only this function, not the test that called it, and it needs a
  // function returning void.
  ASSERT_TRUE(e.Init(8));
  for (int i = 0; i < 8; ++i) {
    HRIR l{}, r{};
    ASSERT_TRUE(LookupHrir(static_cast<unsigned>(i), rate, az[i], 0.5f, &l, &r));
    e.SetSource(i, az[i], 0.5f, 1.0f, &l, &r);
  }
}

// The table holds two groups of eight, each made of four neighbouring pairs. For t = 1 and p = 3
// the entries are 14 and 15, with azimuth 99 and delay 31. The layout's 100 degrees lands on 99
// because azimuths near ear level move in steps of 3.
TEST(HrtfRecords, PairsAreEqualAndCarryTheLayoutDelays) {
  const int delays[2][4] = {{11, 0, 13, 28}, {12, 0, 14, 31}};
  const int azimuths[4] = {30, 0, 150, 99};
  for (int t = 0; t < 2; ++t) {
    for (int p = 0; p < 4; ++p) {
      const auto& a = nvspatial::kHrtfRecords[t * 8 + 2 * p];
      const auto& b = nvspatial::kHrtfRecords[t * 8 + 2 * p + 1];
      EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
      EXPECT_EQ(a.azimuth, azimuths[p]);
      EXPECT_EQ(a.elevation, 0);
      EXPECT_EQ(a.delayA, delays[t][p]);
      EXPECT_EQ(a.delayB, 0);
    }
  }
}

TEST(LookupHrir, SideFollowsTheQuantisedAzimuth) {
  for (int rate : {44100, 48000}) {
    HRIR l1{}, r1{}, l2{}, r2{};
    ASSERT_TRUE(LookupHrir(1, rate, 30.0f, 0.5f, &l1, &r1));
    ASSERT_TRUE(LookupHrir(0, rate, -30.0f, 0.5f, &l2, &r2));
    // At +30 degrees the source is on the right, so the left ear is the far one and carries the
    // whole delay, while the right ear has none.
    EXPECT_EQ(l1.delay, rate == 44100 ? 11 : 12);
    EXPECT_EQ(r1.delay, 0);
    EXPECT_EQ(std::memcmp(&l1, &r2, sizeof(HRIR)), 0) << "the ears are exchanged on the left";
    EXPECT_EQ(std::memcmp(&r1, &l2, sizeof(HRIR)), 0);
    // -180 quantises to -180, which becomes +180: not exchanged.
    HRIR l3{}, r3{};
    ASSERT_TRUE(LookupHrir(4, rate, -180.0f, 0.0f, &l3, &r3));
    EXPECT_EQ(l3.delay, rate == 44100 ? 13 : 14);
  }
  HRIR l{}, r{};
  // A marker value that shows whether any of the refused lookups below writes to its output.
  l.delay = 77;
  EXPECT_FALSE(LookupHrir(0, 46000, 30.0f, 0.0f, &l, &r));
  EXPECT_FALSE(LookupHrir(0, 0, 30.0f, 0.0f, &l, &r));
  EXPECT_FALSE(LookupHrir(0, 96000, 30.0f, 0.0f, &l, &r));
  EXPECT_FALSE(LookupHrir(8, 48000, 30.0f, 0.0f, &l, &r));
  EXPECT_EQ(l.delay, 77) << "a failed lookup leaves the responses as they were";
}

TEST(QuantizeDirection, StepsFollowTheElevation) {
  // At ear level the azimuth step is 3 degrees, so 1.4 goes to 0 and 1.6 to 3. Higher up the grid
  // is coarser: 40 becomes 42 at elevation 48, 36 at 72 and 0 at 90. An azimuth of -179 rounds to
  // -180 and is reported as 180.
  struct Case {
    float az, el;
    int a, e;
  } cases[] = {{-180.0f, 0.0f, 180, 0}, {1.4f, 0.5f, 0, 0}, {1.6f, 0.0f, 3, 0},  {-1.6f, 0.0f, -3, 0},
               {40.0f, 45.0f, 42, 48},  {40.0f, 70.0f, 36, 72}, {40.0f, 88.0f, 0, 90}, {-179.0f, -2.0f, 180, 0}};
  for (const Case& c : cases) {
    int a = 0, e = 0;
    EXPECT_EQ(QuantizeDirection(c.az, c.el, &a, &e), c.a) << c.az << " " << c.el;
    EXPECT_EQ(e, c.e) << c.az << " " << c.el;
  }
}

// A gain is stored as its value times 1024 without the fraction: 6.31 * 1024 = 6461.44 gives 6461.
// Source 3 is the low frequency channel, so its gain shows up in LfeGain.
TEST(HrtfRenderEngine, GainsAreTenBitFixedPoint) {
  CHrtfRenderEngine e;
  ASSERT_TRUE(e.Init(8));
  HRIR h{};
  e.SetSource(0, 0, 0, 1.0f, &h, &h);
  e.SetSource(1, 0, 0, 6.31f, &h, &h);
  e.SetSource(3, 0, 0, 0.5f, &h, &h);
  EXPECT_EQ(e.FrontGain(0), 1024);
  EXPECT_EQ(e.FrontGain(1), 6461);
  EXPECT_EQ(e.LfeGain(), 512);
}

TEST(HrtfRenderEngine, LowFrequencySourceReachesBothEarsUnfiltered) {
  CHrtfRenderEngine e;
  ASSERT_TRUE(e.Init(8));
  HRIR h{};
  e.SetSource(3, 0, 0, 1.0f, &h, &h);
  Bank b(64);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (auto& v : b.data[3]) v = u(rng);
  const std::vector<float> lfe = b.data[3];
  // These channels carry signal but no source was set for them, so nothing of it may reach the
  // ears. Their buffers must still come back as zeros, while channel 3 keeps its input.
  for (int c : {2, 4, 5, 6, 7}) b.data[c].assign(64, 0.25f);
  e.Process(b.ptr, b.ptr, 64);
  for (int j = 0; j < 64; ++j) {
    EXPECT_NEAR(b.data[0][j], 0.5f * 1.1875f * lfe[j], 1e-6f);
    EXPECT_NEAR(b.data[1][j], 0.5f * 1.1875f * lfe[j], 1e-6f);
    EXPECT_EQ(b.data[3][j], lfe[j]);
    for (int c : {2, 4, 5, 6, 7}) EXPECT_EQ(b.data[c][j], 0.0f);
  }
}

TEST(HrtfRenderEngine, BlockSplitsGiveTheSameOutput) {
  const size_t total = 1000;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  Bank input(total);
  for (auto& ch : input.data)
    for (auto& v : ch) v = u(rng);

  CHrtfRenderEngine whole;
  Load(whole, 44100);
  Bank ref = input;
  // Without this the copied pointers would still lead into input, and the in-place render would
  // destroy the signal that the second engine reads later.
  for (int c = 0; c < 8; ++c) ref.ptr[c] = ref.data[c].data();
  whole.Process(ref.ptr, ref.ptr, total);  // longer than 64: rendered in pieces

  CHrtfRenderEngine cut;
  Load(cut, 44100);
  Bank out(total);
  const unsigned pieces[] = {1, 40, 41, 64};
  size_t pos = 0;
  for (int k = 0; pos < total; ++k) {
    // A round of pieces is 146 samples. Six rounds reach 876, then 1, 40 and 41 reach 958, and the
    // last piece is cut from 64 to 42.
    const unsigned n = static_cast<unsigned>(std::min<size_t>(pieces[k % 4], total - pos));
    float* in[8];
    float* o[8];
    for (int c = 0; c < 8; ++c) {
      in[c] = input.data[c].data() + pos;
      o[c] = out.data[c].data() + pos;
    }
    cut.Process(in, o, n);  // out of place
    pos += n;
  }
  for (int c : {0, 1})
    for (size_t i = 0; i < total; ++i) ASSERT_NEAR(out.data[c][i], ref.data[c][i], 1e-5f) << c << " " << i;
}

TEST(HrtfRenderEngine, UninitialisedOrShortInitPassesSafely) {
  CHrtfRenderEngine e;
  Bank b(64);
  b.data[0].assign(64, 0.5f);
  e.Process(b.ptr, b.ptr, 64);
  EXPECT_EQ(b.data[0][10], 0.5f) << "without Init the buffers are left as they are";
  // 0 and 9 are the first counts outside the accepted range on either side; 8 is accepted below.
  EXPECT_FALSE(e.Init(0));
  EXPECT_FALSE(e.Init(9));

  // A first Init for fewer sources, then one for eight: the block grows.
  ASSERT_TRUE(e.Init(2));
  const unsigned small = e.BlockBytes();
  ASSERT_TRUE(e.Init(8));
  EXPECT_GT(e.BlockBytes(), small);
  // For eight sources this comes to 14432 + 4096 = 18528 bytes.
  EXPECT_EQ(e.BlockBytes(), 8u * 1804u + 4096u);
  HRIR l{}, r{};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(LookupHrir(static_cast<unsigned>(i), 48000, 100.0f, 0.0f, &l, &r));
    e.SetSource(i, 100.0f, 0.0f, 1.0f, &l, &r);
  }
  Bank x(64);
  for (auto& ch : x.data) ch.assign(64, 0.1f);
  e.Process(x.ptr, x.ptr, 64);
  // Finite output after the block has grown shows that the history and responses in the larger
  // block hold usable values.
  for (float v : x.data[0]) EXPECT_TRUE(std::isfinite(v));

  // A refused Init leaves nothing live: the audio passes.
  EXPECT_FALSE(e.Init(9));
  Bank y(64);
  y.data[0].assign(64, 0.5f);
  e.Process(y.ptr, y.ptr, 64);
  EXPECT_EQ(y.data[0][30], 0.5f);
  // A refusal is not final: a later valid Init makes the engine usable again, which the delay
  // check below depends on.
  ASSERT_TRUE(e.Init(8));

  // Delays beyond the 40-sample history are held at 40.
  HRIR far{};
  far.taps[0] = 16384;
  far.delay = 200;
  e.SetSource(0, 0, 0, 1.0f, &far, &far);
  EXPECT_EQ(e.LeftDelay(0), 40);
  EXPECT_EQ(e.RightDelay(0), 40);
}

}  // namespace
