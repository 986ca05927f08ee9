// Render stream chain: slots, keys, layout conversion, switch-off cross-fade, bridging.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RenderChainFixture.h"
#include "chains/PlaybackKeys.h"
#include "chains/PlaybackSFXLib.h"
#include "modules/NVParamId.h"

namespace {

using M = NVModuleFactory;
using Chain = CPlaybackSFXLib;
// Value expected in the channels a widening creates: tiny but not zero. Later checks compare with
// it exactly, so a chain that wrote plain 0 there would fail.
constexpr float kOffset = 1e-12f;

// Module list for tests that need the full chain. The empty braces leave each module's gain and
// results at their defaults.
const std::vector<ScopedModules::Entry> kAllSlots = {{M::OstrelLib, {}}, {M::GlintraLib, {}}, {M::VirtualBassLib, {}}};

// Takes the module list at construction because the tests read initResult as soon as the fixture
// exists.
struct SfxFixture : RenderChainFixture<Chain> {
  explicit SfxFixture(std::vector<ScopedModules::Entry> modules) : RenderChainFixture(std::move(modules)) {}
};

}  // namespace

// Only the second fixture lacks virtual bass, and its Init answers S_FALSE although the other two
// modules are there. The inner scope destroys the first fixture before the second is built, so the
// two module sets don't overlap.
TEST(PlaybackSFXLib, InitCreatesTheSlotsAndAnswersForVirtualBass) {
  {
    SfxFixture f(kAllSlots);
    EXPECT_EQ(f.initResult, S_OK);
  }
  SfxFixture f({{M::OstrelLib, {}}, {M::GlintraLib, {}}});
  EXPECT_EQ(f.initResult, S_FALSE);
  // A null first argument is refused even on a chain that has already been through Init.
  EXPECT_EQ(f.chain->Init(nullptr, &f.store), E_POINTER);
}

TEST(PlaybackSFXLib, LockInitialisesTheModulesAndSendsTheirSettings) {
  SfxFixture f(kAllSlots);
  // The corner travels as virtual bass's Init option (80 below), so it doesn't appear among the
  // parameters sent.
  f.store.SetDword(PKEY_RENDER_VIRTUALBASS_CORNER, 80);
  // The value is wider than one byte on purpose: 0x10C goes out as a one-byte parameter, so the
  // module gets 0x0C.
  f.store.SetDword(PKEY_RENDER_OSTREL_NRLEVEL, 0x10C);
  f.store.SetDword(PKEY_RENDER_VIRTUALBASS_EFFECT, 1);
  f.store.SetDword(PKEY_RENDER_VIRTUALBASS_LEVEL, 6);
  f.store.SetDword(PKEY_RENDER_VIRTUALBASS_FREQ, 250);
  // Stored 3 gives enable word 2, the same word a stored 1 gives; the word is a state and not a
  // copy of the key.
  f.store.SetDword(PKEY_RENDER_OSTREL_ENABLE, 3);
  ASSERT_EQ(f.Lock(2, 6, 96000, 960), S_OK);
  EXPECT_EQ(f.chain->EnableWord(Chain::FXSFX_OSTREL), 2);
  // This enable key was never stored, so the word is 0, yet the module is still initialised and
  // sent its level below.
  EXPECT_EQ(f.chain->EnableWord(Chain::FXSFX_GLINTRA), 0);

  std::vector<ModuleCall> inits = CallLog::Get().Of(ModuleCall::kInit);
  ASSERT_EQ(inits.size(), 3u);
  struct Want {
    M module;
    UINT32 channels, option;
  };
  // Init order differs from the order in kAllSlots. The first two modules work on the 2 input
  // channels, virtual bass on the 6 output channels, so the layout change lies between them.
  const Want want[] = {{M::GlintraLib, 2, 0}, {M::OstrelLib, 2, 0}, {M::VirtualBassLib, 6, 80}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inits[i].module, want[i].module);
    EXPECT_EQ(inits[i].inChannels, want[i].channels);
    EXPECT_EQ(inits[i].outChannels, want[i].channels);
    // The stream is locked at 96000 Hz with 960 frames, but the modules see 48000 Hz and 480
    // frames: the same 10 ms at half the rate.
    EXPECT_EQ(inits[i].rate, 48000u);
    EXPECT_EQ(inits[i].maxFrames, 480u);
    EXPECT_EQ(inits[i].option, want[i].option);
  }

  struct Sent {
    M module;
    BYTE id, size;
    DWORD value;
  };
  // Expected parameters in sending order, which is not the order the keys were stored in. Both
  // level keys were left unset, so their 7 is the chain's default, sent all the same. Frequency
  // goes out as four bytes, the others as one.
  const Sent sent[] = {
      {M::GlintraLib, NVParamId_Glintra_Level, 1, 7},          {M::OstrelLib, NVParamId_Ostrel_Level, 1, 7},
      {M::OstrelLib, NVParamId_Ostrel_NrLevel, 1, 0x0C},       {M::VirtualBassLib, NVParamId_VirtualBass_Algorithm, 1, 1},
      {M::VirtualBassLib, NVParamId_VirtualBass_Level, 1, 6},  {M::VirtualBassLib, NVParamId_VirtualBass_Freq, 4, 250},
  };
  std::vector<ModuleCall> sets = CallLog::Get().Of(ModuleCall::kSetParameter);
  ASSERT_EQ(sets.size(), std::size(sent));
  for (std::size_t i = 0; i < sets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sets[i].module, sent[i].module);
    EXPECT_EQ(sets[i].id, sent[i].id);
    EXPECT_EQ(sets[i].size, sent[i].size);
    EXPECT_EQ(sets[i].Dword(), sent[i].value);
  }
}

TEST(PlaybackSFXLib, LiveChangesReachTheirSlot) {
  SfxFixture f(kAllSlots);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  // Drops the parameters sent by the lock, so the count of three below covers live changes only.
  CallLog::Get().Clear();
  f.Change(PKEY_RENDER_GLINTRA_LEVEL, 3);
  f.Change(PKEY_RENDER_OSTREL_NRLEVEL, 11);
  f.Change(PKEY_RENDER_VIRTUALBASS_FREQ, 150);
  f.Change(PKEY_RENDER_VIRTUALBASS_CORNER, 100);  // takes effect at the next lock only
  std::vector<ModuleCall> sets = CallLog::Get().Of(ModuleCall::kSetParameter);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].id, NVParamId_Glintra_Level);
  EXPECT_EQ(sets[1].id, NVParamId_Ostrel_NrLevel);
  EXPECT_EQ(sets[2].id, NVParamId_VirtualBass_Freq);
  EXPECT_EQ(sets[2].Dword(), 150u);

  // The enable word has three states: 2 is on, 1 is switching off and waiting for a block to fade
  // in, 0 is off.
  f.Change(PKEY_RENDER_VIRTUALBASS_ENABLE, 1);
  EXPECT_EQ(f.chain->EnableWord(Chain::FXSFX_VIRTUALBASS), 2);
  f.Change(PKEY_RENDER_VIRTUALBASS_ENABLE, 0);
  EXPECT_EQ(f.chain->EnableWord(Chain::FXSFX_VIRTUALBASS), 1);
  // A second off with no block run in between ends the pending fade at once: the word goes from 1
  // to 0.
  f.Change(PKEY_RENDER_VIRTUALBASS_ENABLE, 0);
  EXPECT_EQ(f.chain->EnableWord(Chain::FXSFX_VIRTUALBASS), 0);

  f.Run(48, {0.1f, 0.1f});
  f.Change(PKEY_RENDER_GLINTRA_LEVEL, 3);
  EXPECT_FALSE(f.chain->ProcessLogged());
}

TEST(PlaybackSFXLib, ConvertsTheLayoutWheneverTheCountsDiffer) {
  struct Case {
    UINT32 in, out;
    bool bass;
    std::vector<float> x;
    std::vector<float> want;
  };
  // Each wanted value includes the enhancer's gain of 2. In the fold-down, 0.1414 is 0.7071 * (0.1
  // + 0.1) from channels 2 and 3, while channel 4 joins the left and channel 5 the right at full
  // weight: left 2 * 0.2914 = 0.5828, right 2 * 0.3614 = 0.7228.
  const Case cases[] = {
      // Stereo to 5.1: new channels near-silent, with or without virtual bass.
      {2, 6, true, {0.1f, 0.2f}, {0.2f, 0.4f, kOffset, kOffset, kOffset, kOffset}},
      {2, 6, false, {0.1f, 0.2f}, {0.2f, 0.4f, kOffset, kOffset, kOffset, kOffset}},
      // 5.1 to stereo: the plain fold-down, with or without virtual bass.
      {6, 2, true, {0.1f, 0.2f, 0.1f, 0.1f, 0.05f, 0.02f}, {2 * (0.1f + 0.1414f + 0.05f), 2 * (0.2f + 0.1414f + 0.02f)}},
      {6, 2, false, {0.1f, 0.2f, 0.1f, 0.1f, 0.05f, 0.02f}, {2 * (0.1f + 0.1414f + 0.05f), 2 * (0.2f + 0.1414f + 0.02f)}},
      // Mono to stereo: the processed mono signal in both channels.
      {1, 2, false, {0.1f}, {0.2f, 0.2f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.in << " -> " << k.out << (k.bass ? " with bass" : ""));
    // The speech enhancer doubles on the input layout, virtual bass is a unit gain on the output one.
    SfxFixture f({{M::OstrelLib, {.gain = 2.0f}}, {M::VirtualBassLib, {}}});
    f.store.SetDword(PKEY_RENDER_OSTREL_ENABLE, 1);
    f.store.SetDword(PKEY_RENDER_VIRTUALBASS_ENABLE, k.bass ? 1 : 0);
    ASSERT_EQ(f.Lock(k.in, k.out, 48000, 480), S_OK);
    HRESULT hr = E_FAIL;
    std::vector<float> o = f.Run(480, k.x, &hr);
    ASSERT_EQ(hr, S_OK);
    for (UINT32 c = 0; c < k.out; ++c) EXPECT_NEAR(At(o, k.out, 100, c), k.want[c], 1e-5f) << c;
    // Exact check on the added channels, which the tolerance above could not tell from zero. The
    // loop has a body to run only for 2 -> 6.
    for (UINT32 c = 2; c < k.out && k.in < 3; ++c) EXPECT_EQ(At(o, k.out, 100, c), kOffset) << c;
  }
}

TEST(PlaybackSFXLib, ASlotSwitchingOffCrossFadesToTheDryInput) {
  // One frame is the edge case: a ramp of i / (frames - 1) would divide by zero there.
  for (UINT32 frames : {480u, 1u}) {
    SCOPED_TRACE(frames);
    SfxFixture f({{M::GlintraLib, {.gain = 0.5f}}});
    f.store.SetDword(PKEY_RENDER_GLINTRA_ENABLE, 1);
    ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
    std::vector<float> o = f.Run(frames, {0.4f, 0.4f});
    // Switching on has no fade: the halved signal is there from frame 0.
    EXPECT_NEAR(At(o, 2, 0, 0), 0.2f, 1e-6f);
    f.Change(PKEY_RENDER_GLINTRA_ENABLE, 0);
    CallLog::Get().Clear();
    HRESULT hr = E_FAIL;
    o = f.Run(frames, {0.4f, 0.4f}, &hr);
    EXPECT_EQ(hr, S_OK);
    std::vector<ModuleCall> runs = CallLog::Get().Of(ModuleCall::kProcess);
    // The module still runs for the switch-off block, since the fade needs its output as the
    // starting side.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].scratch) << "no scratch while switching off";
    for (UINT32 i : {0u, frames / 2, frames - 1}) {
      // With 480 frames, i = 240 gives w = 0.501 and a wanted value of about 0.3002. A single
      // frame counts as the end of the fade, fully dry.
      float w = frames > 1 ? static_cast<float>(i) / (frames - 1) : 1.0f;
      EXPECT_NEAR(At(o, 2, i, 1), (1 - w) * 0.2f + w * 0.4f, 1e-6f) << i;
    }
    // The word reaches 0 only because a block has carried the fade; after the change alone it
    // would be 1.
    EXPECT_EQ(f.chain->EnableWord(Chain::FXSFX_GLINTRA), 0);
    o = f.Run(frames, {0.4f, 0.4f}, &hr);
    EXPECT_EQ(hr, S_FALSE) << "nothing left to do";
  }
}

TEST(PlaybackSFXLib, AFailingSwitchOffRestoresTheDryInput) {
  SfxFixture f({{M::VirtualBassLib, {.gain = 0.5f, .processResult = E_FAIL}}});
  f.store.SetDword(PKEY_RENDER_VIRTUALBASS_ENABLE, 1);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  HRESULT hr = S_OK;
  f.Run(480, {0.4f, 0.4f}, &hr);
  EXPECT_EQ(hr, S_OK) << "a module's status is not the chain's: its buffers are the output";
  f.Change(PKEY_RENDER_VIRTUALBASS_ENABLE, 0);
  std::vector<float> o = f.Run(480, {0.4f, 0.4f}, &hr);
  EXPECT_EQ(hr, S_OK);
  // A cross-fade would start at the halved 0.2. After a failed call the whole block must be dry,
  // from the first frame to the last.
  EXPECT_NEAR(At(o, 2, 0, 0), 0.4f, 1e-6f);
  EXPECT_NEAR(At(o, 2, 479, 1), 0.4f, 1e-6f);
}

TEST(PlaybackSFXLib, RunsOnlyModulesInitialisedAtThisLock) {
  // A failing Init neither fails the lock nor clears the enable word; it only keeps that module
  // from being run.
  SfxFixture f({{M::OstrelLib, {.initResult = E_INVALIDARG}}, {M::GlintraLib, {}}});
  f.store.SetDword(PKEY_RENDER_OSTREL_ENABLE, 1);
  f.store.SetDword(PKEY_RENDER_GLINTRA_ENABLE, 1);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  EXPECT_EQ(f.chain->EnableWord(Chain::FXSFX_OSTREL), 2) << "keys are read whatever Init gave";
  f.Run(480, {0.1f, 0.1f});
  for (const ModuleCall& c : CallLog::Get().Of(ModuleCall::kProcess)) EXPECT_EQ(c.module, M::GlintraLib);
}

TEST(PlaybackSFXLib, DeclinesWhatItCannotProcess) {
  SfxFixture f(kAllSlots);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  HRESULT hr = S_OK;
  std::vector<float> o = f.Run(480, {0.1f, 0.1f}, &hr);
  EXPECT_EQ(hr, S_FALSE) << "every module off";
  // The marker value is still in the buffer: with S_FALSE the chain has written nothing, so the
  // caller must not take the output as processed audio.
  EXPECT_EQ(o[0], -7.0f);
  f.store.SetDword(PKEY_RENDER_GLINTRA_ENABLE, 1);
  // Nine output channels are accepted by the lock but put the chain in bypass. Glintra is on here,
  // so the S_FALSE below comes from the bypass and not from idle modules.
  ASSERT_EQ(f.Lock(2, 9, 48000, 480), S_OK);
  EXPECT_TRUE(f.chain->IsBypassed());
  f.Run(480, {0.1f, 0.1f}, &hr);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(f.chain->ValidateFormat(&f.in, nullptr, 480, &f.store), E_INVALIDARG);
}

TEST(PlaybackSFXLib, BridgesBlocksThatDoNotDivide) {
  struct Case {
    UINT32 in, out, rate, block;
  };
  // Block lengths are odd on purpose: 961 frames at 96 kHz would be 480.5 at 48 kHz, so the chain
  // has to carry a remainder from call to call.
  for (Case k : {Case{2, 2, 96000, 961}, Case{2, 6, 192000, 1923}, Case{6, 2, 88200, 883}, Case{1, 2, 22050, 221}}) {
    SCOPED_TRACE(::testing::Message() << k.in << "->" << k.out << " at " << k.rate);
    SfxFixture f(kAllSlots);
    for (const PROPERTYKEY& key : {PKEY_RENDER_OSTREL_ENABLE, PKEY_RENDER_GLINTRA_ENABLE, PKEY_RENDER_VIRTUALBASS_ENABLE})
      f.store.SetDword(key, 1);
    ASSERT_EQ(f.Lock(k.in, k.out, k.rate, k.block), S_OK);
    EXPECT_TRUE(f.chain->IsBridging());
    // Repeating the mix of full, shorter and one-frame calls lets carried remainders build up in
    // different positions; each call must still return a full, finite block.
    for (int rep = 0; rep < 3; ++rep)
      for (UINT32 n : {k.block, k.block - 1, 1u, 17u}) {
        HRESULT hr = E_FAIL;
        std::vector<float> o = f.Run(n, std::vector<float>(k.in, 0.25f), &hr);
        ASSERT_EQ(hr, S_OK);
        for (float s : o) ASSERT_TRUE(std::isfinite(s));
        ASSERT_NE(o.back(), -7.0f);
      }
    EXPECT_EQ(CRecordingModule::tooLong, 0);
    for (const ModuleCall& c : CallLog::Get().Of(ModuleCall::kInit)) EXPECT_EQ(c.rate, f.chain->WorkingRate());
  }
}

TEST(PlaybackSFXLib, ABridgedToneKeepsItsLevelAndPurityAcrossTheLayoutChange) {
  // Mono at 96 kHz onto stereo: the speech enhancer (unit gain) runs at 48 kHz on
  // one channel, the widened pair comes back at the stream rate.
  SfxFixture f({{M::OstrelLib, {}}});
  f.store.SetDword(PKEY_RENDER_OSTREL_ENABLE, 1);
  ASSERT_EQ(f.Lock(1, 2, 96000, 961), S_OK);
  const double w = 2 * M_PI * 1000.0 / 96000;
  std::vector<float> left, right;
  // Running frame count that keeps the sine's phase continuous over blocks; restarting at 0 each
  // time would add clicks and spoil the purity figure.
  UINT32 t = 0;
  for (int b = 0; b < 60; ++b) {
    // Every third block has 960 frames, the others 961, so the split into working frames keeps
    // shifting.
    const UINT32 n = b % 3 ? 961 : 960;
    std::vector<float> x(n), y(2 * n);
    for (UINT32 i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(w * (t + i)));
    t += n;
    ASSERT_EQ(f.chain->Process(x.data(), y.data(), n), S_OK);
    for (UINT32 i = 0; i < n; ++i) {
      left.push_back(y[2 * i]);
      right.push_back(y[2 * i + 1]);
    }
  }
  for (const std::vector<float>* ch : {&left, &right}) {
    // Fits the second half only, which leaves the start-up of the rate conversion out of the
    // measurement.
    ToneFit fit = FitTone(*ch, w, ch->size() / 2);
    EXPECT_NEAR(fit.level, 0.5, 0.5 * 0.06) << "level within 0.5 dB";
    EXPECT_GT(fit.sinadDb, 60.0) << "SINAD in dB";
  }
  // Exact equality holds because both sides come from one processed mono signal.
  EXPECT_EQ(left, right);
}

TEST(PlaybackSFXLib, AfterAnIdleSpanNothingOfTheEarlierAudioComesBack) {
  // Loud audio, the last module switched off, some blocks passed through idle,
  // then a module switched on over silence: the output stays silent.
  struct Case {
    UINT32 rate, block, idleBlocks;
  };
  for (Case k : {Case{88200, 883, 3}, Case{88200, 64, 1}, Case{96000, 480, 2}, Case{192000, 1923, 1},
                 Case{22050, 221, 5}, Case{176400, 1764, 1}}) {
    SCOPED_TRACE(::testing::Message() << k.rate << " Hz, blocks of " << k.block << ", " << k.idleBlocks << " idle");
    SfxFixture f({{M::OstrelLib, {}}});
    f.store.SetDword(PKEY_RENDER_OSTREL_ENABLE, 1);
    ASSERT_EQ(f.Lock(2, 2, k.rate, k.block), S_OK);
    // The test means something only while bridging, when audio can be held between calls.
    ASSERT_TRUE(f.chain->IsBridging());
    for (int b = 0; b < 8; ++b) f.Run(k.block, {0.8f, -0.8f});
    f.Change(PKEY_RENDER_OSTREL_ENABLE, 0);
    HRESULT hr = E_FAIL;
    f.Run(k.block, {0.8f, -0.8f}, &hr);
    ASSERT_EQ(hr, S_OK) << "the switch-off block is processed";
    // Idle blocks are still loud, but the chain declines them, so whatever it held before would
    // now be stale.
    for (UINT32 b = 0; b < k.idleBlocks; ++b) {
      f.Run(k.block, {0.8f, -0.8f}, &hr);
      ASSERT_EQ(hr, S_FALSE);
    }
    f.Change(PKEY_RENDER_OSTREL_ENABLE, 1);
    float peak = 0;
    for (int b = 0; b < 6; ++b) {
      std::vector<float> o = f.Run(k.block, {0.0f, 0.0f}, &hr);
      ASSERT_EQ(hr, S_OK);
      for (UINT32 c = 0; c < 2; ++c) peak = std::fmax(peak, PeakOf(o, 2, c, 0, k.block));
    }
    // Input has been silent since the switch-on, so leftovers of the 0.8 signal would stand far
    // above this limit.
    EXPECT_LT(peak, 1e-6f);
  }
}

TEST(PlaybackSFXLib, ASwitchOffInACallWithoutWorkingFramesFadesInTheNextOne) {
  // At 96 kHz a one-frame call may carry no working frame; the fade must not be lost there.
  SfxFixture f({{M::GlintraLib, {.gain = 0.5f}}});
  f.store.SetDword(PKEY_RENDER_GLINTRA_ENABLE, 1);
  ASSERT_EQ(f.Lock(1, 1, 96000, 961), S_OK);
  for (int b = 0; b < 4; ++b) f.Run(960, {0.4f});
  f.Change(PKEY_RENDER_GLINTRA_ENABLE, 0);
  f.Run(1, {0.4f});
  std::vector<float> o = f.Run(961, {0.4f});
  // Wet is 0.2 and dry 0.4, so the middle of 961 frames gives 0.3. Had the one-frame call used up
  // the fade, this would already read 0.4. The tolerance of 0.01 equals about 48 frames of the
  // ramp and leaves room for conversion delay.
  EXPECT_NEAR(o[480], 0.3f, 0.01f) << "half-way through the cross-fade";
  EXPECT_EQ(f.chain->EnableWord(Chain::FXSFX_GLINTRA), 0);
}
