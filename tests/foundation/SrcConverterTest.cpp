// The format-to-ring converter: refused formats, copies and width conversion at equal rates,
// rounding and saturation, and rate conversion through one or two converters.
#include "foundation/SrcConverter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ResampleSignals.h"

namespace {

// The block size is worked out before the byte rate that uses it, and channels are multiplied by
// bits before dividing by 8: two channels of 24 bits give 6 bytes per frame and 288000 bytes per
// second at 48000 Hz.
WAVEFORMATEX Format(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool isFloat) {
  WAVEFORMATEX f{};
  f.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

TEST(SrcConverter, RefusesWhatItCannotConvert) {
  const auto f48 = Format(48000, 2, 32, true), i48 = Format(48000, 2, 16, false);
  CSrcConverter c;
  EXPECT_EQ(c.Init(&f48, &f48, 31), CSrcConverter::kFailed) << "length below 32";
  EXPECT_EQ(c.Init(&f48, &i48, 64), CSrcConverter::kMixedFloat);
  const auto wide = Format(48000, 9, 32, true);
  EXPECT_EQ(c.Init(&wide, &wide, 64), CSrcConverter::kFailed) << "9 channels";
  // The refusals have to come before this call. Once Init has succeeded, later calls return kOk
  // without judging their formats, so the float and integer pair refused above is accepted below.
  EXPECT_EQ(c.Init(&f48, &f48, 64), CSrcConverter::kOk);
  EXPECT_EQ(c.Init(&f48, &i48, 64), CSrcConverter::kOk) << "a second call returns at once";
}

TEST(SrcConverter, CopiesEqualFormatsIntoTheRingAndWraps) {
  const auto f = Format(48000, 2, 16, false);
  CSrcConverter c;
  ASSERT_EQ(c.Init(&f, &f, 32), CSrcConverter::kOk);
  std::vector<std::int16_t> in(80);
  for (int i = 0; i < 80; ++i) in[i] = static_cast<std::int16_t>(i + 1);
  // Frame i holds the values 2i + 1 and 2i + 2, which makes positions easy to trace. Frame 32 (65,
  // 66) overwrites frame 0, while frame 8 (17, 18) is the oldest one left. Eight wrapped frames of
  // 4 bytes put the write offset at 32 bytes.
  c.Process(in.data(), 40);  // 40 frames into a ring of 32
  ASSERT_EQ(c.RingBytes(), 128u);
  std::int16_t ring[64];
  std::memcpy(ring, c.Ring(), sizeof(ring));
  EXPECT_EQ(ring[0], 65);  // frames 32..39 wrapped to the front
  EXPECT_EQ(ring[15], 80);
  EXPECT_EQ(ring[16], 17);
  EXPECT_EQ(c.WriteOffset(), 32u);
}

TEST(SrcConverter, ConvertsTheWidthRoundingAndSaturating) {
  const auto in = Format(48000, 1, 32, false), out = Format(48000, 1, 16, false);
  CSrcConverter c;
  ASSERT_EQ(c.Init(&in, &out, 32), CSrcConverter::kOk);
  // Going from 32 to 16 bits divides by 65536, so 0x8000 is 0.5, 0x18000 is 1.5 and 0x4000 is
  // 0.25. The largest input would round up to 32768, which does not fit and is held at 32767.
  const std::int32_t x[] = {0x8000, -0x8000, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u), 0x18000, 0x4000};
  c.Process(x, 6);
  std::int16_t r[6];
  std::memcpy(r, c.Ring(), sizeof(r));
  EXPECT_EQ(r[0], 1) << "one half rounds away from zero";
  EXPECT_EQ(r[1], -1);
  EXPECT_EQ(r[2], 32767) << "saturated";
  EXPECT_EQ(r[3], -32768);
  EXPECT_EQ(r[4], 2);
  EXPECT_EQ(r[5], 0);

  const auto o24 = Format(48000, 1, 24, false);
  CSrcConverter c24;
  ASSERT_EQ(c24.Init(&in, &o24, 32), CSrcConverter::kOk);
  // Dividing by 256 gives 0x123456 and -1. The samples are packed in three bytes each, lowest byte
  // first, so -1 fills its three bytes with 0xFF.
  const std::int32_t y[] = {0x12345600, -0x100};
  c24.Process(y, 2);
  const std::uint8_t* b = c24.Ring();
  EXPECT_EQ(b[0], 0x56);
  EXPECT_EQ(b[1], 0x34);
  EXPECT_EQ(b[2], 0x12);
  EXPECT_EQ(b[3], 0xFF);
  EXPECT_EQ(b[4], 0xFF);
  EXPECT_EQ(b[5], 0xFF);
}

// A 1 kHz tone through the rate converters: the count follows the rates and the tone is
// clean, by one fixed-ratio converter, two of them, or linear interpolation.
TEST(SrcConverter, ConvertsTheRate) {
  struct Case {
    std::uint32_t inRate, outRate;
    double minSinad;
  };
  const Case cases[] = {{48000, 32000, 70}, {8000, 44100, 60}, {44100, 16000, 60}, {11025, 48000, 30}};
  for (const Case& k : cases) {
    const auto in = Format(k.inRate, 1, 32, true), out = Format(k.outRate, 1, 32, true);
    CSrcConverter c;
    const std::uint32_t ring = 1 << 15;
    ASSERT_EQ(c.Init(&in, &out, ring), CSrcConverter::kOk);
    const std::uint32_t frames = k.inRate / 2;  // 0.5 s, fits the ring at every output rate
    const auto x = rstest::Tone(1000.0, k.inRate, frames, 0.5);
    // Small blocks make the converters carry their state across many calls; the last block may be
    // shorter, such as 50 frames for 44100 Hz.
    for (std::uint32_t pos = 0; pos < frames; pos += 100) c.Process(x.data() + pos, std::min(100u, frames - pos));
    const double expect = double(frames) * k.outRate / k.inRate;
    EXPECT_NEAR(double(c.FramesWritten()), expect, 0.01 * expect) << k.inRate << " -> " << k.outRate;
    std::vector<float> y(c.FramesWritten());
    // Reading from the start of the ring gives the stream in order only because it has not
    // wrapped: at most about 24000 frames are written into 32768.
    std::memcpy(y.data(), c.Ring(), y.size() * sizeof(float));
    // Only the middle half is measured, which leaves out the start-up transient and the end of the
    // stream.
    EXPECT_GT(rstest::Sinad(y, y.size() / 4, y.size() / 2, 1000.0, k.outRate), k.minSinad) << k.inRate << " -> " << k.outRate;
  }
}

}  // namespace
