#include "modules/AmbioSurrLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

namespace {

using nvtest::FloatFormat;
using nvtest::Planar;

struct Halvora {
  Halvora() {
    INVDSP* p = nullptr;
    EXPECT_EQ(CreateAmbioSurrLib(&p), S_OK);
    m = static_cast<CAmbioSurrLib*>(p);
  }
  ~Halvora() { m->Release(); }
  HRESULT Init(WORD inCh, WORD outCh, DWORD rate, UINT32 maxFrames = 480) {
    WAVEFORMATEX in = FloatFormat(inCh, rate), out = FloatFormat(outCh, rate);
    return m->Init(&in, &out, maxFrames, 0);
  }
  HRESULT Set(BYTE id, UINT32 v) { return m->SetParameter(id, 4, &v); }
  CAmbioSurrLib* m = nullptr;
};

// Deterministic noise on every channel, block b of `frames`.
void FillBlock(Planar& p, UINT32 channels, UINT32 frames, UINT32 b) {
  for (UINT32 c = 0; c < channels; ++c)
    for (UINT32 i = 0; i < frames; ++i) {
      unsigned s = (b * frames + i) * 2654435761u + c * 40503u;
      s ^= s >> 13;
      s *= 0x5bd1e995u;
      p[c][i] = 0.2f * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
    }
}

TEST(AmbioSurrLib, FormatRules) {
  Halvora h;
  EXPECT_EQ(h.m->Init(nullptr, nullptr, 480, 0), E_POINTER);
  EXPECT_EQ(h.Init(8, 8, 48000, 0), E_INVALIDARG);
  EXPECT_EQ(h.Init(4, 8, 48000), E_INVALIDARG);
  EXPECT_EQ(h.Init(8, 6, 48000), E_INVALIDARG);
  EXPECT_EQ(h.Init(8, 8, 32000), E_INVALIDARG);
  WAVEFORMATEX in = FloatFormat(8, 48000), out = FloatFormat(8, 44100);
  EXPECT_EQ(h.m->Init(&in, &out, 480, 0), E_INVALIDARG);
  for (WORD ch : {2, 6, 8})
    for (DWORD rate : {44100u, 48000u}) EXPECT_EQ(h.Init(ch, 8, rate), S_OK) << ch << " " << rate;
  // Both wrappers render in room size 2, CTC off: wrapper 0 index 39, wrapper 1 index 40.
  EXPECT_EQ(h.m->Wrapper(0).App()->FilterIndex(), 39);
  EXPECT_EQ(h.m->Wrapper(1).App()->FilterIndex(), 40);
  EXPECT_EQ(h.m->Wrapper(0).App()->Room(), 2);
  EXPECT_EQ(h.m->Wrapper(1).GetChannelCount(), 8u);
  EXPECT_EQ(h.m->Wrapper(0).GetCTCEnable(), 0u);
  EXPECT_EQ(h.m->Wrapper(0).GetCTCAngle(), 30u);
  EXPECT_FLOAT_EQ(h.m->OutputGain(), 1.2f);
}

TEST(AmbioSurrLib, KeyMappings) {
  Halvora h;
  ASSERT_EQ(h.Init(8, 8, 48000), S_OK);
  const UINT32 v = 0;
  EXPECT_EQ(h.m->SetParameter(NVParamId_AmbioSurr_Mode, 4, nullptr), E_POINTER);
  EXPECT_EQ(h.m->SetParameter(NVParamId_AmbioSurr_Mode, 2, &v), E_INVALIDARG);
  EXPECT_EQ(h.Set(3, 0), E_INVALIDARG);
  EXPECT_EQ(h.Set(11, 0), E_INVALIDARG);
  // Mode: 2 is ignored; 1 chooses wrapper 1 and the gain 1.85, which id 10 then replaces.
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_Mode, 2), S_OK);
  EXPECT_EQ(h.m->Mode(), 0u);
  EXPECT_FLOAT_EQ(h.m->OutputGain(), 1.2f);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_Mode, 1), S_OK);
  EXPECT_FLOAT_EQ(h.m->OutputGain(), 1.85f);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_Gain, 6), S_OK);
  EXPECT_FLOAT_EQ(h.m->OutputGain(), static_cast<float>(std::pow(10.0, 6.0 / 20.0)));
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_Gain, 10), E_INVALIDARG);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_Param9, 12345), S_OK);
  // Crosstalk: the key disables it, so 0 switches it on in both wrappers.
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_CTCDisable, 0), S_OK);
  EXPECT_EQ(h.m->Wrapper(0).GetCTCEnable(), 1u);
  EXPECT_EQ(h.m->Wrapper(1).App()->CtcAngle(), 30);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_CTCAngle, 1), S_OK);
  EXPECT_EQ(h.m->Wrapper(1).App()->CtcAngle(), 10);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_CTCAngle, 5), E_INVALIDARG);
  // Speaker angle: the current one (3) is refused; 1 re-selects the active speaker set.
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_SpeakerAngle, 3), E_INVALIDARG);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_SpeakerAngle, 4), E_INVALIDARG);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_SpeakerAngle, 1), S_OK);
  EXPECT_EQ(h.m->Wrapper(0).App()->FilterIndex(), 29);
  EXPECT_EQ(h.m->Wrapper(1).App()->FilterIndex(), 30);
  // Room: on the active set the angle goes back to 3 first; then id 7 with 3 is refused.
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_Room, 3), E_INVALIDARG);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_Room, 0), S_OK);
  EXPECT_EQ(h.m->Wrapper(0).GetSpeakerAngle(), 3u);
  EXPECT_EQ(h.m->Wrapper(0).App()->Room(), 3);
  EXPECT_EQ(h.m->Wrapper(1).App()->FilterIndex(), 40);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_SpeakerAngle, 3), E_INVALIDARG);
  // Crosstalk off again: the headphone set is active; a room change re-selects it.
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_CTCDisable, 1), S_OK);
  EXPECT_EQ(h.m->Wrapper(0).App()->CtcAngle(), 0);
  EXPECT_EQ(h.Set(NVParamId_AmbioSurr_Room, 2), S_OK);
  EXPECT_EQ(h.m->Wrapper(0).App()->Room(), 1);
  EXPECT_EQ(h.m->Wrapper(0).GetSpeakerRoom(), 0u);
}

TEST(AmbioSurrLib, ClearsOnlyTheInputFormatsChannels) {
  for (WORD ch : {2, 8}) {
    Halvora h;
    ASSERT_EQ(h.Init(ch, 8, 48000), S_OK);
    Planar p(8, 480);
    for (UINT32 c = 0; c < 8; ++c) std::fill(p[c].begin(), p[c].end(), 0.25f);
    EXPECT_EQ(h.m->Process(p.p(), p.p(), 480, 0, nullptr), S_OK);
    for (UINT32 c = 2; c < 8; ++c) EXPECT_EQ(p[c][100], ch == 8 ? 0.0f : 0.25f) << ch << " channels, " << c;
  }
}

// An impulse on the centre reaches both ears alike, one frame and the converters later.
TEST(AmbioSurrLib, RendersTheCentreToBothEars) {
  for (DWORD rate : {44100u, 48000u}) {
    Halvora h;
    ASSERT_EQ(h.Init(6, 8, rate), S_OK);
    std::vector<float> l, r;
    Planar p(8, 480);
    for (int b = 0; b < 6; ++b) {
      for (auto& ch : p.data) std::fill(ch.begin(), ch.end(), 0.0f);
      if (b == 0) p[2][0] = 1.0f;
      ASSERT_EQ(h.m->Process(p.p(), p.p(), 480, 0, nullptr), S_OK);
      l.insert(l.end(), p[0].begin(), p[0].end());
      r.insert(r.end(), p[1].begin(), p[1].end());
    }
    size_t first = 0;
    while (first < l.size() && std::fabs(l[first]) < 1e-3f) ++first;
    EXPECT_GE(first, 512u + 255u) << rate;
    EXPECT_LT(first, 512u * rate / 44100 + 255u + 60u) << rate;
    double el = 0, er = 0;
    for (size_t i = 0; i < l.size(); ++i) {
      el += l[i] * l[i];
      er += r[i] * r[i];
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
    }
    EXPECT_NEAR(10.0 * std::log10(el / er), 0.0, 1.0) << rate;
  }
}

// A mode switch fades over ten blocks without the output gain; after it the output is the new
// wrapper's alone with the gain. Without a scratch bank the switch is immediate.
TEST(AmbioSurrLib, ModeSwitchCrossFadesOverTenBlocks) {
  Halvora faded, cut;
  ASSERT_EQ(faded.Init(8, 8, 48000), S_OK);
  ASSERT_EQ(cut.Init(8, 8, 48000), S_OK);
  Planar a(8, 480), b(8, 480), scratch(8, 480);
  for (UINT32 blk = 0; blk < 16; ++blk) {
    if (blk == 3) {
      ASSERT_EQ(faded.Set(NVParamId_AmbioSurr_Mode, 1), S_OK);
      ASSERT_EQ(cut.Set(NVParamId_AmbioSurr_Mode, 1), S_OK);
    }
    FillBlock(a, 8, 480, blk);
    FillBlock(b, 8, 480, blk);
    ASSERT_EQ(faded.m->Process(a.p(), a.p(), 480, 0, scratch.p()), S_OK);
    ASSERT_EQ(cut.m->Process(b.p(), b.p(), 480, 0, nullptr), S_OK);
    const float gain = 1.85f;
    if (blk < 3) {
      for (UINT32 i = 0; i < 480; ++i) ASSERT_EQ(a[0][i], b[0][i]);
    } else if (blk < 13) {
      // Fading: the cut module already renders the new wrapper with the gain.
      const UINT32 k = blk - 3;
      if (k == 9) {
        EXPECT_NEAR(a[0][479], b[0][479] / gain, 1e-4f);
      }
      if (k == 0) {
        EXPECT_GT(std::fabs(a[0][0] - b[0][0] / gain), 1e-4f);
      }
    } else {
      for (UINT32 i = 0; i < 480; ++i) ASSERT_NEAR(a[0][i], b[0][i], 1e-6f) << blk << " " << i;
    }
  }
}

TEST(AmbioSurrLib, BeforeInitTheAudioStays) {
  Halvora h;
  Planar p(8, 64);
  for (auto& ch : p.data) std::fill(ch.begin(), ch.end(), 0.5f);
  EXPECT_EQ(h.m->Process(p.p(), p.p(), 64, 0, nullptr), S_OK);
  EXPECT_EQ(p[0][10], 0.5f);
  EXPECT_EQ(p[5][10], 0.5f);
  EXPECT_EQ(h.m->Process(nullptr, nullptr, 64, 0, nullptr), E_POINTER);
}

}  // namespace
