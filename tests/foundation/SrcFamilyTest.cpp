// The fixed-ratio converter family: counts, capacities and phases of CSrc44_48, seamless
// streaming, channel counts, gain and cleanliness of every member, linear interpolation of
// CSrcAny, and the refused initialisations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "ResampleSignals.h"
#include "foundation/Src32_48.h"
#include "foundation/Src44_48.h"
#include "foundation/SrcAny.h"
#include "foundation/SrcNx.h"

namespace {

using rstest::Db;

// Drives the converters through one cycle: Init binds the output buffers, Reset follows,
// GetChannelBuffers hands out the input pointers, the test writes samples there, and Process(n)
// consumes n of them and returns how many outputs it wrote. Outputs owns the buffers the converter
// writes into, so it has to outlive the converter's last Process call. Stream repeats the fill and
// Process steps over a whole signal and joins the pieces, which lets the streaming and tone tests
// compare or measure continuous output. Expected counts and phases follow from the exact ratio
// 147:160.
struct Outputs {
  std::vector<std::vector<float>> data;
  // Entries past the channel count stay null, which is how Init learns the number of channels.
  // More than eight channels would write past this array.
  float* ptr[8] = {};
  Outputs(int channels, int len) : data(channels, std::vector<float>(len)) {
    for (int c = 0; c < channels; ++c) ptr[c] = data[c].data();
  }
};

// Feeds `in` (one channel) block by block; returns everything the converter wrote.
std::vector<float> Stream(CSrcCommon& src, const Outputs& out, const std::vector<float>& in,
                          const std::vector<int>& blocks) {
  float* ch[8];
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // returns a vector. The pointers are fetched once and reused for the whole stream, so they must
  // stay valid across Process calls.
  EXPECT_TRUE(src.GetChannelBuffers(ch));
  std::vector<float> got;
  std::size_t pos = 0;
  for (std::size_t b = 0; pos < in.size(); ++b) {
    // The sizes repeat in a cycle and the last block shrinks to what is left. A size must stay
    // within the converter's input capacity, since the copy below has no check of its own.
    const int len = std::min<int>(blocks[b % blocks.size()], static_cast<int>(in.size() - pos));
    std::copy(in.begin() + pos, in.begin() + pos + len, ch[0]);
    const int n = src.Process(len);
    // Process starts again at the front of the output buffer on each call, so the n new samples
    // have to be saved before the next one. n may be 0 when a short block completes no output.
    got.insert(got.end(), out.data[0].begin(), out.data[0].begin() + n);
    pos += len;
  }
  return got;
}

TEST(Src44_48, DownTakesBlocksOf128AndCarriesThePhase) {
  Outputs out(1, 138);
  CSrc44_48 src;
  ASSERT_TRUE(src.Init(0, 138, out.ptr));
  src.Reset();
  // Filling 138 outputs takes 138 * 160 / 147 = 150.2 input samples; the capacity lies just above
  // that.
  EXPECT_EQ(src.InputCapacity(), 152);
  float* ch[8];
  ASSERT_TRUE(src.GetChannelBuffers(ch));
  std::fill(ch[0], ch[0] + 128, 0.1f);
  // 128 * 147 / 160 = 117.6, so output number 118 still starts inside the block. The 118 outputs
  // advance 118 * 160 / 147 = 128 + 64/147 input samples: the whole block is used up, leaving
  // position 0 and phase 64.
  EXPECT_EQ(src.Process(128), 118);
  EXPECT_EQ(src.Phase(), 64);
  EXPECT_EQ(src.Position(), 0);
}

TEST(Src44_48, UpTakesBlocksOf118AndReturnsToPhaseZero) {
  Outputs out(1, 138);
  CSrc44_48 src;
  ASSERT_TRUE(src.Init(1, 138, out.ptr));
  src.Reset();
  EXPECT_EQ(src.InputCapacity(), 128);
  float* ch[8];
  ASSERT_TRUE(src.GetChannelBuffers(ch));
  std::fill(ch[0], ch[0] + 118, 0.1f);
  // 118 * 160 / 147 = 128.4, which gives 129 outputs by the same rounding up.
  EXPECT_EQ(src.Process(118), 129);

  Outputs big(1, 480);
  CSrc44_48 up;
  ASSERT_TRUE(up.Init(1, 480, big.ptr));
  up.Reset();
  ASSERT_TRUE(up.GetChannelBuffers(ch));
  ASSERT_GE(up.InputCapacity(), 441);
  std::fill(ch[0], ch[0] + 441, 0.1f);
  // 441 = 3 * 147 and 480 = 3 * 160, so the ratio comes out whole and no fraction is left in the
  // phase.
  EXPECT_EQ(up.Process(441), 480);
  EXPECT_EQ(up.Phase(), 0);

  Outputs big2(1, 500);
  CSrc44_48 down;
  ASSERT_TRUE(down.Init(0, 500, big2.ptr));
  down.Reset();
  ASSERT_TRUE(down.GetChannelBuffers(ch));
  std::fill(ch[0], ch[0] + 480, 0.1f);
  EXPECT_EQ(down.Process(480), 441);
  EXPECT_EQ(down.Phase(), 0);
  EXPECT_EQ(down.Position(), 0);
}

TEST(Src44_48, ChannelCountFollowsTheLastNonNullOutput) {
  Outputs out(6, 138);
  CSrc44_48 src;
  // The other six entries are null. Going from two channels to six and back shows that a repeated
  // Init recounts and does not keep the larger number.
  float* two[8] = {out.ptr[0], out.ptr[1]};
  ASSERT_TRUE(src.Init(0, 138, two));
  EXPECT_EQ(src.ChannelCount(), 2);
  ASSERT_TRUE(src.Init(0, 138, out.ptr));
  EXPECT_EQ(src.ChannelCount(), 6);
  ASSERT_TRUE(src.Init(0, 138, two));
  EXPECT_EQ(src.ChannelCount(), 2);
  float* none[8] = {};
  CSrc44_48 fresh;
  EXPECT_FALSE(fresh.GetChannelBuffers(none)) << "no buffers before Init";
}

// The channels side by side (SSE2 lanes, and the AVX2 vector where the CPU has it; up to
// 48 kHz with at most four channels eight outputs per vector) give the scalar kernel's
// samples to the bit, for any channel count, a missing output in between,
// both directions and a stream of uneven blocks.
TEST(Src44_48, LanesMatchTheScalarKernel) {
  for (bool avx2 : {false, true}) {
  for (std::uint8_t dir : {0, 1}) {
    for (int channels : {1, 2, 3, 5, 8}) {
      Outputs a(channels, 138), b(channels, 138);
      // The gap lies below the last non-null output, so the count is still five and the lanes must
      // step over channel 2. Its input pointer is null too, hence the checks in the loops.
      if (channels == 5) a.ptr[2] = b.ptr[2] = nullptr;
      CSrc44_48 lanes, scalar;
      lanes.UseAvx2Lanes(avx2);  // the eight-lane vector where the CPU has it, else the SSE2 lanes
      ASSERT_TRUE(lanes.Init(dir, 138, a.ptr));
      ASSERT_TRUE(scalar.Init(dir, 138, b.ptr));
      lanes.Reset();
      scalar.Reset();
      float* ia[8];
      float* ib[8];
      ASSERT_TRUE(lanes.GetChannelBuffers(ia));
      ASSERT_TRUE(scalar.GetChannelBuffers(ib));
      unsigned s = 99;
      for (int block : {1, 7, 118, 64, 3, 100, 118, 24}) {
        for (int c = 0; c < channels; ++c) {
          if (!ia[c]) continue;
          for (int i = 0; i < block; ++i) {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly, giving noise from -0.5 up to just under 0.5.
            // Both converters get the same value, so any difference comes from the kernels.
            ia[c][i] = ib[c][i] = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
          }
        }
        const int na = lanes.Process(block), nb = scalar.ProcessScalar(block);
        ASSERT_EQ(na, nb);
        for (int c = 0; c < channels; ++c) {
          if (!a.ptr[c]) continue;
          for (int i = 0; i < na; ++i)
            ASSERT_EQ(a.data[c][i], b.data[c][i]) << avx2 << " " << int(dir) << " " << channels << " ch " << c << " at " << i;
        }
      }
    }
  }
  }
}

// Any sequence of block sizes (also shorter than the history) gives the same stream.
TEST(SrcFamily, BlocksJoinWithoutASeam) {
  using Make = std::function<std::unique_ptr<CSrcCommon>()>;
  struct Case {
    const char* name;
    Make make;
    std::uint8_t dir;
  };
  const Case cases[] = {
      {"44_48 down", [] { return std::make_unique<CSrc44_48>(); }, 0},
      {"44_48 up", [] { return std::make_unique<CSrc44_48>(); }, 1},
      {"32_48 down", [] { return std::make_unique<CSrc32_48>(); }, 0},
      {"32_48 up", [] { return std::make_unique<CSrc32_48>(); }, 1},
      {"2x down", [] { return std::make_unique<CSrc2x>(); }, 0},
      {"3x up", [] { return std::make_unique<CSrc3x>(); }, 1},
      {"6x down", [] { return std::make_unique<CSrc6x>(); }, 0},
  };
  const auto in = rstest::Tone(900.0, 48000, 3000, 0.6);
  for (const Case& c : cases) {
    Outputs outA(1, 20000), outB(1, 20000);
    auto a = c.make();
    auto b = c.make();
    ASSERT_TRUE(a->Init(c.dir, 20000, outA.ptr));
    ASSERT_TRUE(b->Init(c.dir, 20000, outB.ptr));
    a->Reset();
    b->Reset();
    const auto whole = Stream(*a, outA, in, {3000});
    // One cycle is 620 samples, so 3000 samples make four cycles and a part of a fifth, whose 441
    // block is cut to 350. Sizes such as 5, 13 and 1 do not divide by the ratios and end blocks at
    // fractional phases.
    const auto split = Stream(*b, outB, in, {5, 13, 1, 128, 23, 441, 2, 7});
    // Equal totals show that no rounding is lost or gained per block; the loop below also relies
    // on them to index both streams.
    ASSERT_EQ(whole.size(), split.size()) << c.name;
    for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(whole[i], split[i], 1e-6f) << c.name << " at " << i;
  }
}

// Each member keeps a 1 kHz tone at unity gain and clean; the 44.1/48 kHz pair round-trips
// the headphone virtualiser's 128-frame blocks.
TEST(SrcFamily, EveryMemberPassesAToneCleanly) {
  using Make = std::function<std::unique_ptr<CSrcCommon>()>;
  struct Case {
    const char* name;
    Make make;
    std::uint8_t dir;
    double inRate, outRate;
    double minSinad;
  };
  const Case cases[] = {
      {"44_48 down", [] { return std::make_unique<CSrc44_48>(); }, 0, 48000, 44100, 70},
      {"44_48 up", [] { return std::make_unique<CSrc44_48>(); }, 1, 44100, 48000, 70},
      {"32_48 down", [] { return std::make_unique<CSrc32_48>(); }, 0, 48000, 32000, 70},
      {"32_48 up", [] { return std::make_unique<CSrc32_48>(); }, 1, 32000, 48000, 70},
      {"2x down", [] { return std::make_unique<CSrc2x>(); }, 0, 96000, 48000, 70},
      {"2x up", [] { return std::make_unique<CSrc2x>(); }, 1, 48000, 96000, 70},
      {"3x down", [] { return std::make_unique<CSrc3x>(); }, 0, 48000, 16000, 70},
      {"3x up", [] { return std::make_unique<CSrc3x>(); }, 1, 16000, 48000, 70},
      {"4x down", [] { return std::make_unique<CSrc4x>(); }, 0, 192000, 48000, 70},
      {"4x up", [] { return std::make_unique<CSrc4x>(); }, 1, 48000, 192000, 70},
      {"6x down", [] { return std::make_unique<CSrc6x>(); }, 0, 48000, 8000, 70},
      {"6x up", [] { return std::make_unique<CSrc6x>(); }, 1, 8000, 48000, 70},
  };
  for (const Case& c : cases) {
    const int len = 600;
    Outputs out(2, len);
    auto src = c.make();
    ASSERT_TRUE(src->Init(c.dir, len, out.ptr)) << c.name;
    src->Reset();
    // Keeps the block within both the input capacity and the output length, with two samples to
    // spare. A multiple of 12 divides by 2, 3, 4 and 6, so the integer ratios yield whole counts:
    // for 6x up the length allows 100, which becomes 96 inputs and 576 outputs.
    const int block = (static_cast<int>(std::min<double>(src->InputCapacity(), len * c.inRate / c.outRate)) - 2) / 12 * 12;
    const auto in = rstest::Tone(1000.0, c.inRate, block * 40, 0.5);
    const auto y = Stream(*src, out, in, {block});
    // Measures the middle half only, away from the filter's start-up at the front.
    const std::size_t from = y.size() / 4, n = y.size() / 2;
    EXPECT_NEAR(Db(rstest::Measure(y, from, n, 1000.0, c.outRate).amp / 0.5), 0.0, 0.05) << c.name;
    EXPECT_GT(rstest::Sinad(y, from, n, 1000.0, c.outRate), c.minSinad) << c.name;
  }

  // 48000 -> 44100 -> 48000 Hz on blocks of 128, as the headphone virtualiser runs it.
  Outputs mid(1, 138), back(1, 138);
  CSrc44_48 down, up;
  ASSERT_TRUE(down.Init(0, 138, mid.ptr));
  ASSERT_TRUE(up.Init(1, 138, back.ptr));
  down.Reset();
  up.Reset();
  float *dch[8], *uch[8];
  ASSERT_TRUE(down.GetChannelBuffers(dch));
  ASSERT_TRUE(up.GetChannelBuffers(uch));
  const auto in = rstest::Tone(1000.0, 48000, 128 * 200, 0.5);
  std::vector<float> y;
  for (std::size_t pos = 0; pos < in.size(); pos += 128) {
    std::copy(in.begin() + pos, in.begin() + pos + 128, dch[0]);
    const int n = down.Process(128);
    // Blocks give 117 or 118 samples, 117.6 on average. 118 is also the most the second converter
    // gets, which limits it to 129 outputs.
    ASSERT_LE(n, 118);
    std::copy(mid.data[0].begin(), mid.data[0].begin() + n, uch[0]);
    const int m = up.Process(n);
    ASSERT_LE(m, 129);
    y.insert(y.end(), back.data[0].begin(), back.data[0].begin() + m);
  }
  // Single blocks vary in length, but the two ratios cancel over the stream, so the total may
  // differ only by edge rounding and not grow with the 200 blocks.
  EXPECT_NEAR(static_cast<double>(y.size()), static_cast<double>(in.size()), 2.0);
  EXPECT_GT(rstest::Sinad(y, 4096, 16384, 1000.0, 48000), 70.0);
}

TEST(SrcAny, InterpolatesLinearlyBetweenNeighbours) {
  Outputs out(1, 441);
  CSrcAny src;
  ASSERT_TRUE(src.InitRates(48000, 44100, 441, out.ptr));
  src.Reset();
  EXPECT_EQ(src.Step(), 71331);  // 65536 * 48000 / 44100, integer part
  float* ch[8];
  ASSERT_TRUE(src.GetChannelBuffers(ch));
  for (int i = 0; i < 400; ++i) ch[0][i] = static_cast<float>(i);  // a ramp interpolates exactly
  const int n = src.Process(400);
  ASSERT_GT(n, 360);
  EXPECT_EQ(out.data[0][0], 0.0f);
  // Expects the truncated step, not the exact ratio: the lost fraction adds up to about 0.004 by
  // output 367, more than the tolerance. Output 1 sits at 1.088, between samples 1 and 2.
  for (int o = 0; o < n; ++o) EXPECT_NEAR(out.data[0][o], o * 71331.0 / 65536.0, 1e-3) << o;
  // The next block continues the walk across the seam.
  for (int i = 0; i < 400; ++i) ch[0][i] = static_cast<float>(400 + i);
  const int m = src.Process(400);
  ASSERT_GT(m, 360);
  // n + o keeps counting outputs from the first block. Output 367, for instance, lies at 399.45,
  // between the last sample of the first block and the first of this one, so the converter must
  // remember that last sample.
  for (int o = 0; o < m; ++o) EXPECT_NEAR(out.data[0][o], (n + o) * 71331.0 / 65536.0, 2e-3) << o;
}

TEST(SrcFamily, InitialisationsOfTheOtherKindAreRefused) {
  Outputs out(1, 138);
  CSrcAny any;
  EXPECT_FALSE(any.Init(0, 138, out.ptr));
  float* ch[8];
  EXPECT_FALSE(any.GetChannelBuffers(ch)) << "nothing changed";
  CSrc44_48 fixed;
  // Refused although these are the very rates this class converts: a fixed member takes only a
  // direction. It then stays uninitialised, and Process returns 0.
  EXPECT_FALSE(fixed.InitRates(48000, 44100, 138, out.ptr));
  EXPECT_FALSE(fixed.GetChannelBuffers(ch));
  EXPECT_EQ(fixed.Process(100), 0);
}

// A block the outputs cannot hold is cut at len; the stream goes on from the next block.
TEST(SrcFamily, OverlongBlocksStopAtTheOutputLength) {
  Outputs out(1, 100);
  CSrc44_48 src;
  ASSERT_TRUE(src.Init(1, 100, out.ptr));
  src.Reset();
  float* ch[8];
  ASSERT_TRUE(src.GetChannelBuffers(ch));
  // Fills the full capacity, since that is how much the oversized request below reads.
  std::fill(ch[0], ch[0] + src.InputCapacity(), 0.2f);
  EXPECT_EQ(src.Process(1000), 100) << "cut to the input capacity, outputs full at len";
  // 100 outputs cover only 100 * 147 / 160 = 91.9 input samples. Input taken beyond that must not
  // leave a negative position for the next block.
  EXPECT_GE(src.Position(), 0);
  EXPECT_LE(src.Process(50), 100);
}

}  // namespace
