// Block framing: frame accumulation, latency, integer-factor conversion, high band.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/AudioApp.h"
#include "platform/dsp/Cpu.h"
#include "UnitTestSignals.h"

namespace {

// ProcessFrame copies its input (identity) and counts frames.
class CTestApp : public CAudioApp {
 public:
  // Init works from the rates, frame length and high-band flag stored here, so tests set them
  // through this constructor and call Init afterwards. The base class gets the same channel count
  // for input and output.
  CTestApp(int streamRate, int internalRate, int dataLen, int channels = 1, bool keepHigh = false,
           float dcGuard = 0.0f)
      : CAudioApp(static_cast<std::uint32_t>(streamRate), 480, channels, channels, dcGuard) {
    m_nStreamRate = streamRate;
    m_nInternalRate = internalRate;
    m_nDataLen = dataLen;
    m_bKeepHighBand = keepHigh ? 1 : 0;
  }
  void ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len) override {
    ++frames;
    // Keeps the first sample as the hook receives it, so a test can see what was added to the
    // input before the frame ran.
    lastFirstSample = in[0][0];
    for (std::int32_t c = 0; c < nOut; ++c)
      for (std::int32_t i = 0; i < len; ++i) out[c][i] = in[c][i];
  }
  int frames = 0;
  float lastFirstSample = 0.0f;
};

// Feeds x through the app in consecutive mono blocks and collects the output at the same
// positions. The last block may be shorter: 9600 samples in blocks of 4096 run as 4096, 4096 and
// 1408. Samples still held in the app at the end are not flushed, so y lacks the tail of the
// delayed signal.
std::vector<float> RunBlocks(CTestApp& app, const std::vector<float>& x, int block) {
  std::vector<float> y(x.size());
  for (size_t p = 0; p < x.size(); p += block) {
    const int n = static_cast<int>(std::min<size_t>(block, x.size() - p));
    const float* in[1] = {x.data() + p};
    float* out[1] = {y.data() + p};
    app.Process(out, 1, in, 1, n);
  }
  return y;
}

}  // namespace

// Process returns the number of frames that ran in the call. The first full block already runs a
// frame but still outputs zeros; its samples come out with the second block, one frame late.
TEST(AudioApp, EqualRatesFrameCountsAndOneFrameLatency) {
  CTestApp app(48000, 48000, 256);
  ASSERT_TRUE(app.Init());
  std::vector<float> x(256), y(256);
  for (int i = 0; i < 256; ++i) x[i] = static_cast<float>(i + 1);
  const float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  EXPECT_EQ(app.Process(out, 1, in, 1, 256), 1);
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_EQ(y[255], 0.0f);
  EXPECT_EQ(app.Process(out, 1, in, 1, 256), 1);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(y[255], 256.0f);

  CTestApp app2(48000, 48000, 256);
  ASSERT_TRUE(app2.Init());
  // Blocks of 100 against a frame of 256: the third call reaches 300, runs one frame and keeps 44.
  // The sixth reaches 344, runs one and keeps 88.
  const int expectFrames[6] = {0, 0, 1, 0, 0, 1};
  const int expectAcc[6] = {100, 200, 44, 144, 244, 88};
  std::vector<float> blk(100), o(100);
  const float* bi[1] = {blk.data()};
  float* bo[1] = {o.data()};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(app2.Process(bo, 1, bi, 1, 100), expectFrames[k]);
    EXPECT_EQ(app2.GetAccumulated(), expectAcc[k]);
  }
}

// The input copy's AVX2 form adds the guard offset element by element: the
// plain sum's bits for every length, the tail left to the caller.
TEST(AudioApp, WideInputCopyGivesThePlainSums) {
  if (!nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) GTEST_SKIP() << "no AVX2";
  std::vector<float> src(67), dst(67);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = 0.37f * static_cast<float>(i) - 11.0f + 1e-7f * static_cast<float>(i * i);
  for (std::int32_t n : {0, 7, 8, 9, 64, 67}) {
    std::fill(dst.begin(), dst.end(), -5.0f);
    const std::int32_t done = AudioAppAddConstAvx2(src.data(), 1e-10f, dst.data(), n);
    // Whole groups of eight are handled: 67 gives 64, and 7 gives 0.
    ASSERT_EQ(done, n / 8 * 8) << n;
    for (std::int32_t i = 0; i < 67; ++i) {
      // From the returned count onward the fill value must survive, which shows that the routine
      // does not write into the tail it leaves to the caller.
      const float want = i < done ? src[static_cast<std::size_t>(i)] + 1e-10f : -5.0f;
      ASSERT_EQ(dst[static_cast<std::size_t>(i)], want) << n << " @" << i;
    }
  }
}

TEST(AudioApp, BlockLengthsDoNotChangeTheOutput) {
  const std::vector<float> x = Tone(440, 48000, 9600, 0.5);
  CTestApp ref(48000, 48000, 256);
  ASSERT_TRUE(ref.Init());
  // The reference passes the whole signal in a single call, so many frames run inside one Process.
  const std::vector<float> yRef = RunBlocks(ref, x, 9600);
  for (int block : {1, 17, 441, 480, 4096}) {
    CTestApp app(48000, 48000, 256);
    ASSERT_TRUE(app.Init());
    const std::vector<float> y = RunBlocks(app, x, block);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], yRef[i]) << block << " " << i;
    // Equality with the reference alone would also hold for two equally wrong outputs, so this
    // ties the result to the input, delayed by one frame of 256.
    for (size_t i = 256; i < x.size(); ++i) ASSERT_EQ(y[i], x[i - 256]);
  }
}

// Direction is 1 when the stream is faster than the internal rate and -1 when it is slower. The
// real data length is the frame measured in stream samples: 256 * 2 = 512 going down, 256 / 4 = 64
// going up.
TEST(AudioApp, ConversionPlans) {
  CTestApp down(96000, 48000, 256);
  ASSERT_TRUE(down.Init());
  EXPECT_EQ(down.GetDirection(), 1);
  EXPECT_EQ(down.GetSrcFactor(), 2);
  EXPECT_EQ(down.GetRealDataLen(), 512);
  CTestApp up(11025, 44100, 256);
  ASSERT_TRUE(up.Init());
  EXPECT_EQ(up.GetDirection(), -1);
  EXPECT_EQ(up.GetSrcFactor(), 4);
  EXPECT_EQ(up.GetRealDataLen(), 64);
  CTestApp bad(11025, 44100, 250);  // the factor must divide the internal frame
  EXPECT_FALSE(bad.Init());
  // The rates are equal and work with 256 elsewhere, so here the frame length alone makes Init
  // refuse.
  CTestApp tooLong(48000, 48000, 2048);
  EXPECT_FALSE(tooLong.Init());
  // Not set up: the audio passes unchanged.
  std::vector<float> x(64, 0.25f), y(64, 0.0f);
  const float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  // The return value is 0 because no frame ran, although the output was written.
  EXPECT_EQ(bad.Process(out, 1, in, 1, 64), 0);
  EXPECT_EQ(y[10], 0.25f);
}

TEST(AudioApp, ConvertedPathKeepsTheToneLevel) {
  // 96 kHz through a 48 kHz frame and back: a 1 kHz tone keeps its level.
  CTestApp app(96000, 48000, 256);
  ASSERT_TRUE(app.Init());
  const std::vector<float> x = Tone(1000, 96000, 96000 / 5, 0.5);
  const std::vector<float> y = RunBlocks(app, x, 480);
  // Measuring from sample 4096 leaves out the latency and the start of the conversion filters. The
  // window ends at 12288, well inside the 19200 samples.
  EXPECT_NEAR(AmplitudeAt(y.data() + 4096, 8192, 1000, 96000), 0.5, 0.01);
}

// The two apps differ only in the flag. A 48 kHz frame carries content up to 24 kHz, so the 30 kHz
// tone can reach the output only by way of the high band.
TEST(AudioApp, KeepHighBandRestoresContentAboveTheInternalBand) {
  // A 30 kHz tone at 96 kHz cannot pass a 48 kHz frame; the high band brings it back.
  CTestApp keep(96000, 48000, 256, 1, true);
  ASSERT_TRUE(keep.Init());
  EXPECT_EQ(keep.GetHighBandDelay(), 64);
  CTestApp drop(96000, 48000, 256, 1, false);
  ASSERT_TRUE(drop.Init());
  const std::vector<float> x = Tone(30000, 96000, 96000 / 5, 0.5);
  const std::vector<float> yk = RunBlocks(keep, x, 512);
  const std::vector<float> yd = RunBlocks(drop, x, 512);
  EXPECT_GT(AmplitudeAt(yk.data() + 4096, 8192, 30000, 96000), 0.4);
  EXPECT_LT(AmplitudeAt(yd.data() + 4096, 8192, 30000, 96000), 0.05);
}

// With a guard of 1.0 a silent input reaches the hook as 1e-10 instead of exact zero.
TEST(AudioApp, DcGuardAndReset) {
  CTestApp app(48000, 48000, 256, 1, false, 1.0f);
  ASSERT_TRUE(app.Init());
  std::vector<float> silent(256, 0.0f), y(256);
  const float* in[1] = {silent.data()};
  float* out[1] = {y.data()};
  app.Process(out, 1, in, 1, 256);
  EXPECT_FLOAT_EQ(app.lastFirstSample, 1e-10f);
  // 100 samples do not fill a frame, so they stay pending and give Reset something to discard.
  app.Process(out, 1, in, 1, 100);
  EXPECT_EQ(app.GetAccumulated(), 100);
  app.Reset();
  EXPECT_EQ(app.GetAccumulated(), 0);
  app.Process(out, 1, in, 1, 256);
  EXPECT_EQ(app.frames, 2);  // the partial frame was discarded; a full new one ran
}
