// Unit base classes, the unit wrapper, channel-count helpers.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/ChannelCount.h"
#include "foundation/ProUnitBase.h"
#include "UnitTestSignals.h"

namespace {

// A concrete unit that does nothing of its own.
class CNullUnit : public CProUnitBase2 {
 public:
  INT32 Update() override { return 0; }
  INT32 Process(const float*, float*, INT32 n) override { return n; }
  INT32 ProcessInPlace(float*, INT32 n) override { return n; }
  INT32 ProcessMulti(float**, float**, INT32 n) override { return n; }
  INT32 ProcessMultiInPlace(float**, INT32 n) override { return n; }
  INT32 Prepare() override { return 7; }
  void SetOutChannels(int n) { m_OutFormat.Format.nChannels = static_cast<WORD>(n); }
};

class CNullWrap : public CProWrap {
 public:
  explicit CNullWrap(CProUnitBase2* unit) { m_pUnit = unit; }
};

}  // namespace

TEST(ProUnitBase, ConstructionDefaults) {
  CNullUnit u;
  EXPECT_EQ(u.GetFrameSize(), 128u);
  EXPECT_EQ(u.GetMode(), 2u);
  EXPECT_TRUE(u.IsValid());
  EXPECT_EQ(u.GetInputFormat()->Format.nChannels, 2);
  EXPECT_EQ(u.GetOutputFormat()->Format.nSamplesPerSec, 44100u);
  const WAVEFORMATEXTENSIBLE six = FloatFormat(6, 48000);
  EXPECT_EQ(u.SetFormat(&six), 0);
  EXPECT_EQ(u.GetInputFormat()->Format.nChannels, 6);
  EXPECT_EQ(u.GetOutputFormat()->Format.nChannels, 6);
}

TEST(ProUnitBase, CopyChannelsCopiesSharedAndZeroesExtra) {
  CNullUnit u;
  const WAVEFORMATEXTENSIBLE two = FloatFormat(2, 48000);
  u.SetFormat(&two);
  u.SetOutChannels(4);
  std::vector<float> a(8, 1.0f), b(8, 2.0f), o[4];
  for (auto& v : o) v.assign(8, 9.0f);
  float* in[2] = {a.data(), b.data()};
  float* out[4] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
  EXPECT_EQ(u.CopyChannels(in, out, 8), 8);
  EXPECT_EQ(o[0][3], 1.0f);
  EXPECT_EQ(o[1][3], 2.0f);
  EXPECT_EQ(o[2][3], 0.0f);
  EXPECT_EQ(o[3][7], 0.0f);
  u.SetOutChannels(2);
  EXPECT_EQ(u.CopyChannels(in, in, 8), 8);
  EXPECT_EQ(a[0], 1.0f);
}

TEST(ProUnitBase, StereoDownmixWeights) {
  CNullUnit u;
  std::vector<float> ch[8];
  for (auto& v : ch) v.assign(4, 1.0f);
  float* io[8];
  for (int k = 0; k < 8; ++k) io[k] = ch[k].data();
  const WAVEFORMATEXTENSIBLE six = FloatFormat(6, 48000), eight = FloatFormat(8, 48000);
  u.SetFormat(&six);
  EXPECT_EQ(u.Downmix5_1ToStereoInPlace(io, 4), 4);
  EXPECT_NEAR(ch[0][0], 1.7833, 1e-4);
  EXPECT_NEAR(ch[1][3], 1.7833, 1e-4);
  for (auto& v : ch) v.assign(4, 1.0f);
  u.SetFormat(&eight);
  EXPECT_EQ(u.Downmix7_1ToStereoInPlace(io, 4), 4);
  EXPECT_NEAR(ch[0][0], 2.3057, 1e-4);
  // A downmix never reads channels the format does not have.
  const WAVEFORMATEXTENSIBLE two = FloatFormat(2, 48000);
  u.SetFormat(&two);
  EXPECT_EQ(u.Downmix5_1ToStereo(io, io, 4), 0);
}

TEST(ProWrap, WithoutUnitAnswersNothing) {
  CNullWrap w(nullptr);
  float x[4] = {};
  float* p[1] = {x};
  EXPECT_EQ(w.Process(x, x, 4), 0);
  EXPECT_EQ(w.ProcessInPlace(x, 4), 0);
  EXPECT_EQ(w.ProcessMulti(p, p, 4), 0);
  EXPECT_EQ(w.ProcessMultiInPlace(p, 4), 0);
  const WAVEFORMATEXTENSIBLE two = FloatFormat(2, 48000);
  EXPECT_EQ(w.SetFormat(&two), -1);
  EXPECT_EQ(w.GetOutputFormat(), nullptr);
  CNullUnit u;
  CNullWrap w2(&u);
  EXPECT_EQ(w2.SetFormat(&two), 0);
  EXPECT_EQ(w2.Prepare(), 7);
  EXPECT_EQ(w2.Process(x, x, 4), 4);
}

TEST(ChannelCount, CopyAndDownmixCases) {
  std::vector<float> in[8], out[8];
  auto reset = [&] {
    for (int k = 0; k < 8; ++k) {
      in[k].assign(4, static_cast<float>(k + 1));
      out[k].assign(4, -1.0f);
    }
  };
  reset();  // sizes fixed from here on, so the pointers stay valid
  const float* ip[8];
  float* op[8];
  for (int k = 0; k < 8; ++k) {
    ip[k] = in[k].data();
    op[k] = out[k].data();
  }
  // Mono to stereo: only the first output is written.
  reset();
  ConvertChannelCount(op, 2, ip, 1, 4, 2.0f);
  EXPECT_EQ(out[0][0], 1.0f);
  EXPECT_EQ(out[1][0], -1.0f);
  // Six to six: a plain copy.
  reset();
  ConvertChannelCount(op, 6, ip, 6, 4, 2.0f);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k][2], k + 1.0f);
  // Six to four: copied, nothing mixed.
  reset();
  ConvertChannelCount(op, 4, ip, 6, 4, 2.0f);
  EXPECT_EQ(out[3][0], 4.0f);
  EXPECT_EQ(out[4][0], -1.0f);
  // Eight to stereo with only the second surround left channel at 1.
  for (int k = 0; k < 8; ++k) in[k].assign(4, 0.0f);
  in[6].assign(4, 1.0f);
  ConvertChannelCount(op, 2, ip, 8, 4, 2.0f);
  EXPECT_FLOAT_EQ(out[0][0], 0.5f);
  EXPECT_FLOAT_EQ(out[1][0], 0.0f);
  // Full scale in all six channels: (1 + 0.707 + 1 + 1) / 2.
  for (int k = 0; k < 6; ++k) in[k].assign(4, 1.0f);
  ConvertChannelCount(op, 2, ip, 6, 4, 2.0f);
  EXPECT_NEAR(out[0][1], 1.8535, 1e-4);
  // Three inputs to stereo: the missing channels count as silent.
  for (int k = 0; k < 3; ++k) in[k].assign(4, 1.0f);
  ConvertChannelCount(op, 2, ip, 3, 4, 2.0f);
  EXPECT_NEAR(out[0][0], (1.0 + 0.707) / 2.0, 1e-5);
  EXPECT_NEAR(out[1][0], (1.0 + 0.707) / 2.0, 1e-5);
}

TEST(ProUnitBase, SetFormatReadsOnlyTheRecordItIsGiven) {
  // An 18-byte record on its own allocation: nothing past cbSize is read (ASan
  // reports any overread), and the extension the record lacks is zero.
  auto* exact = new WAVEFORMATEX(FloatFormat(2, 48000).Format);
  exact->cbSize = 0;
  CNullUnit u;
  EXPECT_EQ(u.SetFormat(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(exact)), 0);
  delete exact;
  EXPECT_EQ(u.GetInputFormat()->Format.nChannels, 2);
  EXPECT_EQ(u.GetOutputFormat()->Samples.wValidBitsPerSample, 0);
  EXPECT_EQ(u.GetOutputFormat()->dwChannelMask, 0u);

  // A header whose cbSize claims more than the extensible extension copies 22 bytes.
  WAVEFORMATEXTENSIBLE ext = FloatFormat(6, 44100);
  ext.Format.cbSize = 200;
  ext.dwChannelMask = 0x3F;
  EXPECT_EQ(u.SetFormat(&ext), 0);
  EXPECT_EQ(u.GetInputFormat()->dwChannelMask, 0x3Fu);
  EXPECT_EQ(u.GetInputFormat()->Format.cbSize, 200);

  // Setting a unit's own output format again keeps it.
  EXPECT_EQ(u.SetFormat(u.GetOutputFormat()), 0);
  EXPECT_EQ(u.GetOutputFormat()->Format.nChannels, 6);
  EXPECT_EQ(u.GetOutputFormat()->dwChannelMask, 0x3Fu);
}
