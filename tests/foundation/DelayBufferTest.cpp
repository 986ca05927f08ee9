// Frame adapter and delay line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "foundation/DelayBuffer.h"
#include "foundation/DelayKernels.h"
#include "foundation/DynamicFrame.h"
#include "UnitTestSignals.h"

namespace {

// Frame hook: out = in + 1000 * frame number, so frames and their order are visible.
class CCountingFrame : public CDynamicFrame {
 public:
  INT32 Prepare() override { return 0; }
  INT32 ProcessFrameMulti(float** in, float** out) override {
    ++frames;
    for (INT32 k = 0; k < OutChannels(); ++k)
      for (INT32 i = 0; i < mFixLen; ++i) out[k][i] = (k < InChannels() ? in[k][i] : 0.0f) + 1000.0f;
    return 0;
  }
  INT32 ProcessFrameMultiInPlace(float** io) override {
    ++frames;
    for (INT32 k = 0; k < InChannels(); ++k)
      for (INT32 i = 0; i < mFixLen; ++i) io[k][i] += 1000.0f;
    return 0;
  }
  void SetOutChannels(int n) { m_OutFormat.Format.nChannels = static_cast<WORD>(n); }
  int frames = 0;
};

}  // namespace

TEST(DynamicFrame, AlignedBlocksAreDirectThenBufferedLagsFrameMinusOne) {
  CCountingFrame u;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(1, 48000);
  u.SetFormat(&f);
  u.SetFrameSize(128);
  std::vector<float> x(256);
  std::iota(x.begin(), x.end(), 0.0f);
  std::vector<float> y(256, -1.0f);
  float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  EXPECT_EQ(u.ProcessMulti(in, out, 256), 256);
  EXPECT_EQ(u.frames, 2);
  EXPECT_EQ(y[0], 1000.0f);  // no latency
  EXPECT_EQ(y[255], 1255.0f);

  // A block of 100 switches to buffered mode: the output lags by 127 samples.
  std::vector<float> stream(1000);
  std::iota(stream.begin(), stream.end(), 1.0f);
  std::vector<float> got;
  for (int pos = 0; pos < 1000; pos += 100) {
    std::vector<float> blk(stream.begin() + pos, stream.begin() + pos + 100), o(100);
    float* bi[1] = {blk.data()};
    float* bo[1] = {o.data()};
    ASSERT_EQ(u.ProcessMulti(bi, bo, 100), 100);
    got.insert(got.end(), o.begin(), o.end());
  }
  for (int i = 0; i < 127; ++i) ASSERT_EQ(got[i], 0.0f) << i;
  for (int i = 127; i < 1000; ++i) ASSERT_EQ(got[i], stream[i - 127] + 1000.0f) << i;
}

TEST(DynamicFrame, BlockLengthsThatDoNotDivideTheFrame) {
  // Aligned block lengths run direct (no lag); any other length runs buffered (lag 127).
  for (int blk : {1, 17, 441, 480, 4096}) {
    CCountingFrame u;
    const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
    u.SetFormat(&f);
    u.SetFrameSize(128);
    const int total = 8192;
    std::vector<float> l(total), r(total), ol(total), orr(total);
    for (int i = 0; i < total; ++i) {
      l[i] = static_cast<float>(i + 1);
      r[i] = -static_cast<float>(i + 1);
    }
    for (int pos = 0; pos < total; pos += blk) {
      const int n = std::min(blk, total - pos);
      float* in[2] = {l.data() + pos, r.data() + pos};
      float* out[2] = {ol.data() + pos, orr.data() + pos};
      ASSERT_EQ(u.ProcessMulti(in, out, n), n);
    }
    // Direct mode works in the caller's input buffers, so compare with the index.
    const int lag = blk % 128 == 0 ? 0 : 127;
    for (int i = lag; i < total; ++i) {
      ASSERT_EQ(ol[i], static_cast<float>(i - lag + 1) + 1000.0f) << "block " << blk << " at " << i;
      ASSERT_EQ(orr[i], -static_cast<float>(i - lag + 1) + 1000.0f);
    }
  }
}

TEST(DynamicFrame, SingleSamplesWithFrameFourRunTheHookEveryFourthCall) {
  CCountingFrame u;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(1, 48000);
  u.SetFormat(&f);
  u.SetFrameSize(4);
  std::vector<float> outs;
  for (int i = 0; i < 12; ++i) {
    float x = static_cast<float>(i + 1), y = -1.0f;
    float* in[1] = {&x};
    float* out[1] = {&y};
    u.ProcessMulti(in, out, 1);
    outs.push_back(y);
    EXPECT_EQ(u.frames, (i + 1) / 4);
  }
  EXPECT_EQ(outs[2], 0.0f);
  EXPECT_EQ(outs[3], 1001.0f);  // the first processed sample comes out in the fourth call
}

TEST(DynamicFrame, FrameSizeChangeAndZeroAndChannelMismatchAreSafe) {
  CCountingFrame u;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(1, 48000);
  u.SetFormat(&f);
  u.SetFrameSize(8);
  u.SetFrameSize(0);  // ignored: the frame length stays 8
  EXPECT_EQ(u.GetFrameSize(), 8u);
  u.SetFrameSize(512);  // larger frames after the format: buffers follow
  std::vector<float> x(700, 1.0f), y(700);
  float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  EXPECT_EQ(u.ProcessMulti(in, out, 700), 700);
  EXPECT_EQ(y[511], 1001.0f);
  // Direct mode with more output channels than input channels reads no missing channel.
  CCountingFrame v;
  v.SetFormat(&f);
  v.SetOutChannels(2);
  v.SetFrameSize(4);
  std::vector<float> a(8, 1.0f), b(8, 5.0f), c(8, 5.0f);
  float* vin[1] = {a.data()};
  float* vout[2] = {b.data(), c.data()};
  EXPECT_EQ(v.ProcessMulti(vin, vout, 8), 8);
  EXPECT_EQ(b[0], 1001.0f);
  EXPECT_EQ(c[0], 5.0f);
}

TEST(DelayBuffer, CapacityWrapAndRefusals) {
  CDelayBuffer d;
  const WAVEFORMATEXTENSIBLE f44 = FloatFormat(2, 44100), f48 = FloatFormat(1, 48000);
  ASSERT_EQ(d.Init(&f44, 0.05f, 128), 0);
  EXPECT_EQ(d.GetCapacity(), 2304);
  ASSERT_EQ(d.Init(&f48, 0.05f, 128), 0);
  EXPECT_EQ(d.GetCapacity(), 2432);
  EXPECT_EQ(d.Init(&f48, 0.05f, 0), -1);  // frame length 0 would divide by zero

  // Bring the write index 10 before the end, then write 100: 10 at the end, 90 at the start.
  std::vector<float> fill(2422, 0.0f);
  ASSERT_EQ(d.ProcessInPlace(fill.data(), 2422), 2422);
  std::vector<float> x(100);
  std::iota(x.begin(), x.end(), 1.0f);
  ASSERT_EQ(d.ProcessInPlace(x.data(), 100), 100);
  EXPECT_EQ(d.GetWriteIndex(), 90);
  std::vector<float> y(100);
  ASSERT_EQ(d.ReadDelayed(y.data(), 100, 100), 100);
  EXPECT_EQ(y, x);
  // WriteZeros in the same position clears the same two ranges.
  ASSERT_EQ(d.ProcessInPlace(fill.data(), 2332), 2332);
  ASSERT_EQ(d.WriteZeros(100), 100);
  std::vector<float> z(100, 7.0f);
  ASSERT_EQ(d.ReadDelayed(z.data(), 100, 100), 100);
  for (float v : z) EXPECT_EQ(v, 0.0f);

  // Refusals: nothing written, nothing read, out untouched.
  std::vector<float> big(3000, 1.0f), out(3000, 5.0f);
  EXPECT_EQ(d.ProcessInPlace(big.data(), 2433), 0);
  EXPECT_EQ(d.ReadDelayed(out.data(), 10, 2433), 0);
  EXPECT_EQ(d.ReadDelayed(out.data(), 10, -1), 0);
  EXPECT_EQ(d.ReadDelayed(out.data(), 2433, 10), 0);
  EXPECT_EQ(out[0], 5.0f);
}

// Scale-adding straight from the line gives what a read into a block and a
// scale-add from it give, bit for bit, across the wrap and not; refusals leave
// the output untouched.
TEST(DelayBuffer, AccumulateDelayedIsReadThenScaleAdd) {
  CDelayBuffer d;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(1, 48000);
  ASSERT_EQ(d.Init(&f, 0.05f, 128), 0);  // capacity 2432
  std::vector<float> x(2400);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.013f * static_cast<float>(i)) - 0.25f;
  ASSERT_EQ(d.ProcessInPlace(x.data(), 2400), 2400);
  ASSERT_EQ(d.ProcessInPlace(x.data(), 100), 100);  // the write index wraps to 68
  for (INT32 delay : {100, 150, 500, 2432}) {
    for (bool first : {true, false}) {
      std::vector<float> block(100), want(100, 0.5f), got(100, 0.5f);
      ASSERT_EQ(d.ReadDelayed(block.data(), 100, delay), 100);
      for (int i = 0; i < 100; ++i) want[i] = first ? block[i] * -0.37f : want[i] + block[i] * -0.37f;
      ASSERT_EQ(d.AccumulateDelayed(got.data(), 100, delay, -0.37f, first), 100);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * 100), 0) << delay << " " << first;
    }
  }
  std::vector<float> out(10, 5.0f);
  EXPECT_EQ(d.AccumulateDelayed(out.data(), 10, 2433, 1.0f, true), 0);
  EXPECT_EQ(d.AccumulateDelayed(out.data(), 10, -1, 1.0f, false), 0);
  EXPECT_EQ(out[0], 5.0f);
}

// Every tap in one pass against the taps one by one: the same bits, with taps
// that cross the end of the ring at different frames, repeated delays, one tap
// and more than eight; refusals leave out untouched.
TEST(DelayBuffer, AccumulateTapsIsEveryTapInTurn) {
  CDelayBuffer d;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(1, 48000);
  ASSERT_EQ(d.Init(&f, 0.05f, 128), 0);  // capacity 2432
  std::vector<float> x(2400);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (std::sin(0.013f * static_cast<float>(i)) - 0.25f) * 3e4f;
  ASSERT_EQ(d.ProcessInPlace(x.data(), 2400), 2400);
  ASSERT_EQ(d.ProcessInPlace(x.data(), 100), 100);  // the write index wraps to 68
  const INT32 delays[12] = {130, 69, 2432, 500, 67, 1000, 130, 2000, 71, 128, 1500, 2431};
  const float gains[12] = {1.0f, -0.37f, 0.913f, 0.5f, -1.1f, 0.0713f, 0.25f, 0.66f, -0.5f, 0.125f, 0.3f, -0.9f};
  for (INT32 count : {1, 2, 6, 8, 9, 12}) {
    for (INT32 n : {1, 7, 100, 128}) {
      std::vector<float> want(n, 0.5f), got(n, 0.5f);
      for (INT32 k = 0; k < count; ++k) ASSERT_EQ(d.AccumulateDelayed(want.data(), n, delays[k], gains[k], k == 0), n);
      ASSERT_EQ(d.AccumulateTaps(got.data(), n, delays, gains, count), n);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * n), 0) << count << " taps, " << n << " frames";
    }
  }
  std::vector<float> out(10, 5.0f);
  const INT32 bad[2] = {10, 2433};
  EXPECT_EQ(d.AccumulateTaps(out.data(), 10, bad, gains, 2), 0);
  EXPECT_EQ(d.AccumulateTaps(out.data(), 10, delays, gains, 0), 0);
  EXPECT_EQ(d.AccumulateTaps(out.data(), 10, delays, gains, 17), 0);
  EXPECT_EQ(out[0], 5.0f);
}

// Spans in place: a read span holds what ReadDelayed gives and is null where
// the block crosses the end of the ring or the read is refused; filling write
// spans and committing is a write of those samples (also after Clear).
TEST(DelayBuffer, SpansReadAndWriteInPlace) {
  CDelayBuffer d;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(d.Init(&f, 0.01f, 128), 0);  // capacity 512
  ASSERT_EQ(d.GetCapacity(), 512);
  CDelayBuffer ref;
  ASSERT_EQ(ref.Init(&f, 0.01f, 128), 0);
  std::vector<float> a(128), b(128), got(128), want(128);
  for (int block = 0; block < 9; ++block) {
    if (block == 5) {
      d.Clear();
      ref.Clear();
    }
    for (int i = 0; i < 128; ++i) {
      a[i] = static_cast<float>(block * 1000 + i);
      b[i] = -a[i];
    }
    float* w0 = d.WriteSpan(0, 128);
    float* w1 = d.WriteSpan(1, 128);
    ASSERT_TRUE(w0 && w1);  // whole frames never cross the end
    std::copy(a.begin(), a.end(), w0);
    std::copy(b.begin(), b.end(), w1);
    ASSERT_EQ(d.CommitWrite(128), 128);
    float* x[2] = {a.data(), b.data()};
    ASSERT_EQ(ref.ProcessMultiInPlace(x, 128), 128);
    for (INT32 delay : {0, 128, 200, 384, 500, 512}) {
      for (INT32 c = 0; c < 2; ++c) {
        const float* span = d.ReadSpan(c, 128, delay);
        float* outs[2] = {want.data(), got.data()};
        ASSERT_EQ(ref.ReadDelayedMulti(outs, 128, delay), 128);
        const std::vector<float>& w = c == 0 ? want : got;
        INT32 start = d.GetWriteIndex() - delay;
        if (start < 0) start += 512;
        if (start + 128 > 512) {
          EXPECT_EQ(span, nullptr) << delay;
        } else {
          ASSERT_NE(span, nullptr) << delay;
          EXPECT_EQ(std::memcmp(span, w.data(), sizeof(float) * 128), 0) << block << " " << delay << " " << c;
        }
      }
    }
  }
  EXPECT_EQ(d.ReadSpan(0, 10, 513), nullptr);
  EXPECT_EQ(d.ReadSpan(2, 10, 10), nullptr);
  EXPECT_EQ(d.WriteSpan(0, 513), nullptr);
  EXPECT_EQ(d.CommitWrite(513), 0);
  // After Clear the spans see zeros only.
  ASSERT_EQ(d.Clear(), 0);
  const float* z = d.ReadSpan(0, 128, 256);
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(z[i], 0.0f);
}

// The delay-line kernels against the plain loops: the same bits for every tap
// count up to the limit and for the scale-adds, lengths around both vector widths.
TEST(DelayKernels, VectorKernelsMatchThePlainLoops) {
  std::vector<std::vector<float>> src(nvdelay::kMaxTaps, std::vector<float>(40));
  std::vector<float> g(nvdelay::kMaxTaps);
  std::uint32_t h = 7;
  auto next = [&h] {
    h = h * 1664525u + 1013904223u;
    return (static_cast<float>(h >> 8) / 8388608.0f - 1.0f) * ((h & 3) == 0 ? 1e6f : 1.0f);
  };
  for (auto& s : src)
    for (float& v : s) v = next();
  for (float& v : g) v = next();
  const float* p[nvdelay::kMaxTaps];
  for (int k = 0; k < nvdelay::kMaxTaps; ++k) p[k] = src[k].data() + k % 3;  // unaligned too
  std::vector<const nvdelay::Kernels*> kernels = {&nvdelay::Sse2Kernels()};
  if (nvdelay::Avx2Kernels()) kernels.push_back(nvdelay::Avx2Kernels());
  for (const nvdelay::Kernels* kern : kernels) {
    for (INT32 count = 1; count <= nvdelay::kMaxTaps; ++count) {
      for (INT32 n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 37}) {
        std::vector<float> want(n + 1, 9.0f), got(n + 1, 9.0f);
        nvdelay::PortableKernels().sumTaps(p, g.data(), count, want.data(), n);
        kern->sumTaps(p, g.data(), count, got.data(), n);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * (n + 1)), 0)
            << kern->name << ", " << count << " taps, " << n << " frames";
      }
    }
    // The scale-adds, one and two targets, and the wet-over-dry blend.
    for (INT32 n : {0, 1, 3, 4, 7, 8, 9, 17, 37}) {
      std::vector<float> w0(src[3].begin(), src[3].end()), w1(src[4].begin(), src[4].end());
      std::vector<float> g0 = w0, g1 = w1;
      nvdelay::PortableKernels().scaleAdd(p[1], g[2], w0.data(), w1.data(), n);
      kern->scaleAdd(p[1], g[2], g0.data(), g1.data(), n);
      ASSERT_EQ(std::memcmp(g0.data(), w0.data(), sizeof(float) * w0.size()), 0) << kern->name << " scale-add " << n;
      ASSERT_EQ(std::memcmp(g1.data(), w1.data(), sizeof(float) * w1.size()), 0) << kern->name << " scale-add " << n;
      nvdelay::PortableKernels().scaleAdd(p[2], g[5], w0.data(), nullptr, n);
      kern->scaleAdd(p[2], g[5], g0.data(), nullptr, n);
      ASSERT_EQ(std::memcmp(g0.data(), w0.data(), sizeof(float) * w0.size()), 0) << kern->name << " scale-add " << n;
      nvdelay::PortableKernels().scaleThenAdd(w0.data(), g[6], p[7], n);
      kern->scaleThenAdd(g0.data(), g[6], p[7], n);
      ASSERT_EQ(std::memcmp(g0.data(), w0.data(), sizeof(float) * w0.size()), 0) << kern->name << " blend " << n;
    }
  }
}

// Clear empties the lines after any write, one channel or all, also when
// an earlier Clear had nothing to do.
TEST(DelayBuffer, ClearAfterEveryKindOfWrite) {
  CDelayBuffer d;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(d.Init(&f, 0.05f, 128), 0);
  std::vector<float> a(64, 0.5f), b(64, -0.25f), got(64, 9.0f);
  float* both[2] = {a.data(), b.data()};
  auto allZero = [&](INT32 delay) {
    std::vector<float> l(64, 9.0f), r(64, 9.0f);
    float* out[2] = {l.data(), r.data()};
    EXPECT_EQ(d.ReadDelayedMulti(out, 64, delay), 64);
    for (int i = 0; i < 64; ++i) {
      if (l[i] != 0.0f || r[i] != 0.0f) return false;
    }
    return true;
  };
  EXPECT_EQ(d.Clear(), 0);  // fresh lines: nothing to clear
  EXPECT_TRUE(allZero(64));
  ASSERT_EQ(d.ProcessMultiInPlace(both, 64), 64);
  EXPECT_FALSE(allZero(64));
  EXPECT_EQ(d.Clear(), 0);
  EXPECT_TRUE(allZero(64));
  EXPECT_EQ(d.Clear(), 0);
  ASSERT_EQ(d.WriteZeros(64), 64);
  EXPECT_EQ(d.Clear(), 0);
  ASSERT_EQ(d.ProcessInPlace(a.data(), 64), 64);
  EXPECT_FALSE(allZero(64));
  EXPECT_EQ(d.Clear(), 0);
  EXPECT_TRUE(allZero(64));
  EXPECT_TRUE(allZero(128));
}

TEST(DelayBuffer, ReadBeforeWriteDelaysByD) {
  CDelayBuffer d;
  const WAVEFORMATEXTENSIBLE f = FloatFormat(2, 48000);
  ASSERT_EQ(d.Init(&f, 0.05f, 128), 0);
  std::vector<float> l(128 * 20), r(128 * 20), ol(l.size()), orr(l.size());
  for (size_t i = 0; i < l.size(); ++i) {
    l[i] = static_cast<float>(i + 1);
    r[i] = -static_cast<float>(i + 1);
  }
  const int delay = 300;
  for (size_t p = 0; p < l.size(); p += 128) {
    float* o[2] = {ol.data() + p, orr.data() + p};
    float* in[2] = {l.data() + p, r.data() + p};
    ASSERT_EQ(d.ReadDelayedMulti(o, 128, delay), 128);
    ASSERT_EQ(d.ProcessMultiInPlace(in, 128), 128);
  }
  for (size_t i = delay; i < l.size(); ++i) {
    ASSERT_EQ(ol[i], l[i - delay]);
    ASSERT_EQ(orr[i], r[i - delay]);
  }
  EXPECT_EQ(d.Clear(), 0);
}
