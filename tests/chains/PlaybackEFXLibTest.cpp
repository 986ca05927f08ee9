// Render endpoint chain: slots, keys, switch handling, bridging, layout, limiter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "RenderChainFixture.h"
#include "chains/PlaybackEFXLib.h"
#include "chains/PlaybackKeys.h"
#include "modules/NVParamId.h"

namespace {

using M = NVModuleFactory;
using Chain = CPlaybackEFXLib;
// Filler level in output channels that hold no rendered audio. It is compared for exact equality,
// so it has to match the value the chain writes bit for bit.
constexpr float kOffset = 1e-12f;

// The entries stand in slot order, which the EnableWord checks rely on: index 0 is AmbioKumoraLib,
// 1 AmbioSurrLib, 2 the shifter, 3 the HRTF, 4 head tracking, 5 the VRMS limiter and 6 TSRLib.
const std::vector<ScopedModules::Entry> kAllSlots = {
    {M::AmbioKumoraLib, {}}, {M::AmbioSurrLib, {}},    {M::SpeakerShifterLib, {}}, {M::HRTFLib, {}},
    {M::HeadTrackingLib, {}}, {M::VrmsLimiterLib, {}}, {M::TSRLib, {}},
};

// Builds the chain over the given modules; a slot without an entry stays empty. The init result is
// checked with EXPECT because the ASSERT macros return from the function and so cannot be used in
// a constructor.
struct EfxFixture : RenderChainFixture<Chain> {
  explicit EfxFixture(std::vector<ScopedModules::Entry> modules) : RenderChainFixture(std::move(modules)) {
    EXPECT_TRUE(SUCCEEDED(initResult));
  }
};

// Reduces a call list to its modules in call order, so that a missing, extra or misplaced call
// fails a single vector compare.
std::vector<M> Order(const std::vector<ModuleCall>& calls) {
  std::vector<M> r;
  for (const ModuleCall& c : calls) r.push_back(c.module);
  return r;
}

}  // namespace

// Slots are initialised in index order, each with its own channel pair but with the same rate and
// frame limit. Each case gives the stream rate and block, then what the modules should be told.
TEST(PlaybackEFXLib, LockInitialisesEachSlotWithItsLayoutAtTheWorkingRate) {
  struct Case {
    UINT32 rate, workRate, maxFrames, moduleFrames;
  };
  // The frame limit is rounded up when the rate is halved: 961 frames at 96000 Hz are 480.5 at
  // 48000 Hz and give 481, and 441 at 88200 Hz give 221. Rounding down would leave a module one
  // frame short on a full block.
  for (Case k : {Case{48000, 48000, 480, 480}, Case{96000, 48000, 961, 481}, Case{88200, 44100, 441, 221}}) {
    EfxFixture f(kAllSlots);
    ASSERT_EQ(f.Lock(8, 8, k.rate, k.maxFrames), S_OK);
    std::vector<ModuleCall> inits = CallLog::Get().Of(ModuleCall::kInit);
    // This has to be an ASSERT, because the loop below indexes seven entries of inits.
    ASSERT_EQ(Order(inits), (std::vector<M>{M::AmbioKumoraLib, M::AmbioSurrLib, M::SpeakerShifterLib, M::HRTFLib,
                                              M::HeadTrackingLib, M::VrmsLimiterLib, M::TSRLib}));
    // Input and output channels by slot for an 8-channel stream. Slot 0 takes a stereo pair up to
    // 6 channels, the HRTF in slot 3 folds 8 down to 2, and TSRLib in slot 6 works on stereo.
    const UINT32 layout[7][2] = {{2, 6}, {8, 8}, {8, 8}, {8, 2}, {8, 8}, {8, 8}, {2, 2}};
    for (UINT32 s = 0; s < 7; ++s) {
      SCOPED_TRACE(s);
      EXPECT_EQ(inits[s].inChannels, layout[s][0]);
      EXPECT_EQ(inits[s].outChannels, layout[s][1]);
      EXPECT_EQ(inits[s].rate, k.workRate);
      EXPECT_EQ(inits[s].maxFrames, k.moduleFrames);
      EXPECT_EQ(inits[s].option, 0u);
    }
    EXPECT_EQ(f.chain->WorkingRate(), k.workRate);
  }
}

// Processing order differs from slot order: slot 6 comes first, then 0, 2, 3, 4, 1, and the
// limiter in slot 5 last. The HRTF has no key in the list below, since its word follows the
// speaker shifter's.
TEST(PlaybackEFXLib, RunsTheSlotsInOrderWithTheScratchBank) {
  EfxFixture f(kAllSlots);
  for (const PROPERTYKEY& k : {PKEY_RENDER_KUMORA_ENABLE, PKEY_RENDER_HALVORA_ENABLE, PKEY_RENDER_SPEAKERSHIFTER_ENABLE,
                               PKEY_RENDER_HEADTRACKING_ENABLE, PKEY_RENDER_VRMSLIMITER_ENABLE, PKEY_RENDER_AI_TSR_ENABLE,
                               PKEY_RENDER_AI_TSE_ENABLE})
    f.store.SetDword(k, 1);
  ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
  for (UINT32 s = 0; s < 7; ++s) EXPECT_EQ(f.chain->EnableWord(s), 2) << s;
  // During a mode switch the surround modules first run on a spare bank and the input is muted.
  // The switch is over after 18 buffers, so 20 leave the chain settled before the order and the
  // buffers are checked.
  for (int i = 0; i < 20; ++i) f.Run(480, std::vector<float>(8, 0.1f));  // through the mode switch
  CallLog::Get().Clear();
  // Starts as a failure code, so the S_OK below has to come from the call itself.
  HRESULT hr = E_FAIL;
  f.Run(480, std::vector<float>(8, 0.1f), &hr);
  EXPECT_EQ(hr, S_OK);
  std::vector<ModuleCall> runs = CallLog::Get().Of(ModuleCall::kProcess);
  EXPECT_EQ(Order(runs), (std::vector<M>{M::TSRLib, M::AmbioKumoraLib, M::SpeakerShifterLib, M::HRTFLib,
                                           M::HeadTrackingLib, M::AmbioSurrLib, M::VrmsLimiterLib}));
  for (const ModuleCall& c : runs) {
    EXPECT_EQ(c.timeMs, runs[0].timeMs) << "one time stamp per call";
    EXPECT_TRUE(c.scratch);
    EXPECT_EQ(c.frames, 480u);
    EXPECT_EQ(c.bufs, runs[0].bufs);  // all on the working bank
  }
}

// Locks the same chain first with 8 channels and then with 2. The enable words survive the second
// lock at 2, so what keeps the surround modules from running is that this lock did not initialise
// them, not their words.
TEST(PlaybackEFXLib, SurroundSlotsNeverRunOnAStreamTheyWereNotInitialisedFor) {
  EfxFixture f(kAllSlots);
  for (const PROPERTYKEY& k : {PKEY_RENDER_KUMORA_ENABLE, PKEY_RENDER_HALVORA_ENABLE, PKEY_RENDER_SPEAKERSHIFTER_ENABLE,
                               PKEY_RENDER_HEADTRACKING_ENABLE, PKEY_RENDER_VRMSLIMITER_ENABLE})
    f.store.SetDword(k, 1);
  ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
  for (int i = 0; i < 20; ++i) f.Run(480, std::vector<float>(8, 0.1f));

  CallLog::Get().Clear();
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  // Only slots 5 and 6 are initialised for a stereo stream; slots 0 to 4 need 8 input channels.
  EXPECT_EQ(Order(CallLog::Get().Of(ModuleCall::kInit)), (std::vector<M>{M::VrmsLimiterLib, M::TSRLib}));
  for (UINT32 s = 0; s < 5; ++s) EXPECT_EQ(f.chain->EnableWord(s), 2) << "words stay as they were";
  for (int i = 0; i < 20; ++i) f.Run(480, {0.1f, 0.1f});
  // TSRLib is initialised too, but neither of its keys is in the store, so its word stays 0 and
  // the limiter is the one module left to run.
  for (const ModuleCall& c : CallLog::Get().Of(ModuleCall::kProcess)) EXPECT_EQ(c.module, M::VrmsLimiterLib);
}

// A slot whose Init fails is treated as absent for the whole lock: its error comes back from Lock,
// its word stays 0 and it gets no parameters.
TEST(PlaybackEFXLib, AFailedInitKeepsItsSlotSilentAndItsKeysUnread) {
  EfxFixture f({{M::VrmsLimiterLib, {.gain = 0.5f, .initResult = E_INVALIDARG}}});
  f.store.SetDword(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
  f.store.SetDword(PKEY_RENDER_VRMSLIMITER_LEVEL, 9);
  EXPECT_EQ(f.Lock(2, 2, 48000, 480), E_INVALIDARG);
  EXPECT_EQ(f.chain->EnableWord(5), 0);
  EXPECT_TRUE(CallLog::Get().Of(ModuleCall::kSetParameter).empty());
  // The store still holds 1 for this key, so the notification alone would switch the slot on if a
  // failed slot were not skipped.
  f.chain->PropertyValueChanged(&PKEY_RENDER_VRMSLIMITER_ENABLE, &f.store);
  std::vector<float> o = f.Run(480, {0.5f, 0.5f});
  EXPECT_TRUE(CallLog::Get().Of(ModuleCall::kProcess).empty());
  // The module would halve the signal, so 0.5 rather than 0.25 shows that it was bypassed.
  EXPECT_FLOAT_EQ(At(o, 2, 100, 0), 0.5f);
}

TEST(PlaybackEFXLib, LockSendsEveryParameterKeyOfItsSlots) {
  // One row for each key and value: the module that must receive it, the parameter id, the size in
  // bytes and the value as sent. A size of 1 keeps the low byte, so 0x1234 arrives as 0x34 and
  // 0x150 as 0x50.
  struct Case {
    PROPERTYKEY key;
    DWORD value;
    M module;
    BYTE id, size;
    DWORD sent;
  };
  // PKEY_RENDER_HALVORA_ENABLE is listed under AmbioKumoraLib: besides switching slot 1 it sets
  // the gain mode of slot 0, reduced to 0 or 1, so 7 is sent as 1.
  const Case cases[] = {
      {PKEY_RENDER_HALVORA_CTC, 1, M::AmbioSurrLib, NVParamId_AmbioSurr_CTCDisable, 4, 1},
      {PKEY_RENDER_HALVORA_ROOM, 2, M::AmbioSurrLib, NVParamId_AmbioSurr_Room, 4, 2},
      {PKEY_RENDER_HALVORA_SPEAKERANGLE, 3, M::AmbioSurrLib, NVParamId_AmbioSurr_SpeakerAngle, 4, 3},
      {PKEY_RENDER_HALVORA_CTCANGLE, 4, M::AmbioSurrLib, NVParamId_AmbioSurr_CTCAngle, 4, 4},
      {PKEY_RENDER_HALVORA_MODE, 1, M::AmbioSurrLib, NVParamId_AmbioSurr_Mode, 4, 1},
      {PKEY_RENDER_HALVORA_GAIN, 6, M::AmbioSurrLib, NVParamId_AmbioSurr_Gain, 4, 6},
      {PKEY_RENDER_HALVORA_ENABLE, 7, M::AmbioKumoraLib, NVParamId_AmbioKumora_GainMode, 4, 1},
      {PKEY_RENDER_HALVORA_ENABLE, 0, M::AmbioKumoraLib, NVParamId_AmbioKumora_GainMode, 4, 0},
      {PKEY_RENDER_HEADTRACKING_PARAM96, 11, M::HeadTrackingLib, NVParamId_HTE_Param96, 4, 11},
      {PKEY_RENDER_HEADTRACKING_POSITION_FRONT, 12, M::HeadTrackingLib, NVParamId_HTE_SetPosition_Front, 4, 12},
      {PKEY_RENDER_HEADTRACKING_POSITION_RIGHT, 13, M::HeadTrackingLib, NVParamId_HTE_SetPosition_Right, 4, 13},
      {PKEY_RENDER_HEADTRACKING_POSITION_TOP, 14, M::HeadTrackingLib, NVParamId_HTE_SetPosition_Top, 4, 14},
      {PKEY_RENDER_HEADTRACKING_PARAM103, 15, M::HeadTrackingLib, NVParamId_HTE_Param103, 4, 15},
      {PKEY_RENDER_HEADTRACKING_REVERB_ENABLE, 1, M::HeadTrackingLib, NVParamId_HTE_SetReverbEnable, 4, 1},
      {PKEY_RENDER_HEADTRACKING_REVERB_CONFIG, 3, M::HeadTrackingLib, NVParamId_HTE_SetReverbConfig, 4, 3},
      {PKEY_RENDER_VRMSLIMITER_LEVEL, 0x1234, M::VrmsLimiterLib, NVParamId_Vrms_Level, 1, 0x34},
      {PKEY_RENDER_VRMSLIMITER_WINDOWTIME, 120, M::VrmsLimiterLib, NVParamId_Vrms_WindowTime, 4, 120},
      {PKEY_RENDER_VRMSLIMITER_RELEASETIME, 3000, M::VrmsLimiterLib, NVParamId_Vrms_ReleaseTime, 4, 3000},
      {PKEY_RENDER_VRMSLIMITER_SCALE, 0x150, M::VrmsLimiterLib, NVParamId_Vrms_Scale, 1, 0x50},
      {PKEY_RENDER_AI_TSR_NR_LEVEL, 20, M::TSRLib, NVParamId_AI_TSR_NRLevel, 4, 20},
      {PKEY_RENDER_AI_TSR_MUTE_LEVEL, 500, M::TSRLib, NVParamId_AI_TSR_MuteLevel, 4, 500},
      {PKEY_RENDER_AI_TSE_TDE_ENABLE, 1, M::TSRLib, NVParamId_AI_TSE_TDEEnable, 4, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.id));
    // Each key has two ways to its module: read from the store during the lock, or sent by a
    // change notification afterwards. Both must give the same id, size and value.
    for (bool live : {false, true}) {
      EfxFixture f(kAllSlots);
      if (!live) f.store.SetDword(k.key, k.value);
      ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
      if (live) {
        // Drops what the lock itself sent, so that the count below covers the live change alone.
        CallLog::Get().Clear();
        f.Change(k.key, k.value);
      }
      int found = 0;
      for (const ModuleCall& c : CallLog::Get().Of(ModuleCall::kSetParameter, k.module)) {
        // One key can cause several parameters to be sent, so other ids are passed over. The
        // wanted id must still appear exactly once; a second send would fail the count.
        if (c.id != k.id) continue;
        ++found;
        EXPECT_EQ(c.size, k.size);
        EXPECT_EQ(c.Dword(), k.sent);
      }
      EXPECT_EQ(found, 1) << (live ? "live" : "at lock");
    }
  }
}

// Switching tracking on at lock and off later both send one yaw, pitch and roll triple.
TEST(PlaybackEFXLib, HeadTrackerObjectFollowsTheTrackingKey) {
  // The lock makes the head-tracker object for the slot-4 module; no tracker is
  // attached, so only the tracking key reaches the module: straight ahead, 180.
  EfxFixture f(kAllSlots);
  f.store.SetDword(PKEY_RENDER_HEADTRACKING_FUSION_OPTION, 3);
  f.store.SetDword(PKEY_RENDER_HEADTRACKING_TRACKING, 1);
  ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
  // Collects the head angles sent so far, in order. The id range relies on yaw, pitch and roll
  // having consecutive ids with yaw lowest and roll highest.
  auto angles = [] {
    std::vector<std::pair<BYTE, UINT32>> r;
    for (const ModuleCall& c : CallLog::Get().Of(ModuleCall::kSetParameter, M::HeadTrackingLib))
      if (c.id >= NVParamId_HTE_Yaw && c.id <= NVParamId_HTE_Roll) r.emplace_back(c.id, c.Dword());
    return r;
  };
  const std::vector<std::pair<BYTE, UINT32>> centred = {
      {NVParamId_HTE_Yaw, 180}, {NVParamId_HTE_Pitch, 180}, {NVParamId_HTE_Roll, 180}};
  EXPECT_EQ(angles(), centred);
  CallLog::Get().Clear();
  // Recalibrating has nothing to act on without a tracker, so no angle is sent.
  f.Change(PKEY_RENDER_HEADTRACKING_RECALIBRATE, 1);
  EXPECT_TRUE(angles().empty());
  f.Change(PKEY_RENDER_HEADTRACKING_TRACKING, 0);
  EXPECT_EQ(angles(), centred);
  // A new lock replaces the object; the last one goes with the chain.
  ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
}

// On a stereo stream slot 4 is not initialised, so there is no object to follow the tracking key,
// neither at the lock nor on a later change.
TEST(PlaybackEFXLib, NoHeadTrackerObjectWithoutEightInputChannels) {
  EfxFixture f(kAllSlots);
  f.store.SetDword(PKEY_RENDER_HEADTRACKING_TRACKING, 1);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  f.Change(PKEY_RENDER_HEADTRACKING_TRACKING, 1);
  EXPECT_TRUE(CallLog::Get().Of(ModuleCall::kSetParameter, M::HeadTrackingLib).empty());
}

// The value is dropped, not clamped, both at the lock (5) and on a live change (9). The largest
// value that passes is 4, which the parameter table above covers.
TEST(PlaybackEFXLib, CrosstalkAnglesOfFiveOrMoreAreNotSent) {
  EfxFixture f(kAllSlots);
  f.store.SetDword(PKEY_RENDER_HALVORA_CTCANGLE, 5);
  ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
  f.Change(PKEY_RENDER_HALVORA_CTCANGLE, 9);
  for (const ModuleCall& c : CallLog::Get().Of(ModuleCall::kSetParameter))
    EXPECT_NE(c.id, NVParamId_AmbioSurr_CTCAngle);
}

// Each speaker gets a 12-byte record: its index, then azimuth and gain as floats at offsets 4 and
// 8. Azimuth is the key minus 180, so 135 gives -45. Gain is the square of 30 over the distance,
// so 15 gives 4 and 60 gives 0.25.
TEST(PlaybackEFXLib, SpeakerRecordsCarryAzimuthAndDistanceGain) {
  EfxFixture f({{M::SpeakerShifterLib, {}}});
  // Key ids do not run in speaker order: angle id 3 belongs to speaker 1 and id 7 to speaker 5,
  // while distance id 13 belongs to speaker 2 and id 12 to speaker 3.
  f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ANGLE(1), 135);      // speaker 0
  f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ANGLE(3), 0);        // speaker 1
  f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(8), 30);    // speaker 0
  f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(10), 15);   // speaker 1
  f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(13), 60);   // speaker 2
  f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(12), 0);    // speaker 3
  f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ANGLE(7), 360);      // speaker 5
  ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
  std::vector<ModuleCall> recs = CallLog::Get().Of(ModuleCall::kSetParameter);
  // All eight records are sent at the lock, including those of speakers without any key, which get
  // a default azimuth.
  ASSERT_EQ(recs.size(), 8u);
  struct Want {
    float azimuth, gain;
  };
  // No distance (a key of 0 or none) is the reference distance: unit gain.
  const Want want[8] = {{-45, 1.0f}, {-180, 4.0f}, {-135, 0.25f}, {135, 1.0f}, {0, 1.0f},
                        {180, 1.0f}, {90, 1.0f}, {0, 1.0f}};
  for (UINT32 s = 0; s < 8; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(recs[s].id, NVParamId_SpeakerShifter_Position);
    ASSERT_EQ(recs[s].size, 12);
    EXPECT_EQ(recs[s].Dword(), s);
    EXPECT_FLOAT_EQ(recs[s].Float(4), want[s].azimuth);
    EXPECT_FLOAT_EQ(recs[s].Float(8), want[s].gain);
  }

  // A live change sends the record of the speaker the id belongs to; ids 15 and 16 both give record 7.
  struct Live {
    DWORD pid, value, speaker;
    float azimuth, gain;
  };
  // The steps build on each other through the store. Id 6 set to 200 gives azimuth 20 and keeps
  // the gain 0.25 from the distance 60 stored above. Id 16 resends record 7 with the gain that id
  // 15 has just set; its own value 5 changes nothing.
  for (Live l : {Live{6, 200, 2, 20, 0.25f}, Live{15, 60, 7, 0, 0.25f}, Live{16, 5, 7, 0, 0.25f},
                 Live{9, 15, 4, 0, 4.0f}}) {
    SCOPED_TRACE(l.pid);
    CallLog::Get().Clear();
    // The ANGLE macro is used for distance ids such as 9 and 15 too; the id alone decides which
    // field changes.
    f.Change(PKEY_RENDER_SPEAKERSHIFTER_ANGLE(l.pid), l.value);
    recs = CallLog::Get().Of(ModuleCall::kSetParameter);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].Dword(), l.speaker);
    EXPECT_FLOAT_EQ(recs[0].Float(4), l.azimuth);
    EXPECT_FLOAT_EQ(recs[0].Float(8), l.gain);
  }
}

// At a lock the word is rewritten if the TSE key is present: 2 when either key is on, 0 when
// neither is. Without the TSE key it keeps its earlier value, 0 or 2. A missing TSR key does not
// hold the word back and counts as off.
TEST(PlaybackEFXLib, AiRenderEnableFollowsBothKeys) {
  struct Case {
    int tsr, tse;  // -1: absent at lock
    LONG wordBefore, wordAfter;
  };
  for (Case k : {Case{1, -1, 0, 0}, Case{1, -1, 2, 2}, Case{0, 1, 0, 2}, Case{1, 0, 0, 2}, Case{0, 0, 2, 0},
                 Case{-1, 0, 2, 0}}) {
    SCOPED_TRACE(::testing::Message() << k.tsr << "/" << k.tse << " from " << k.wordBefore);
    EfxFixture f({{M::TSRLib, {}}});
    // An earlier lock brings the word to 2. The store is then emptied, so that a key given as -1
    // is really absent at the second lock.
    if (k.wordBefore == 2) {
      f.store.SetDword(PKEY_RENDER_AI_TSE_ENABLE, 1);
      ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
      f.store.Clear();
    }
    if (k.tsr >= 0) f.store.SetDword(PKEY_RENDER_AI_TSR_ENABLE, k.tsr);
    if (k.tse >= 0) f.store.SetDword(PKEY_RENDER_AI_TSE_ENABLE, k.tse);
    CallLog::Get().Clear();
    ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
    EXPECT_EQ(f.chain->EnableWord(6), k.wordAfter);
    std::vector<ModuleCall> sets = CallLog::Get().Of(ModuleCall::kSetParameter);
    std::vector<BYTE> ids;
    for (const ModuleCall& c : sets) ids.push_back(c.id);
    // Each key that is present is also passed to the module, TSR before TSE, even when its value
    // is 0. Absent keys send nothing.
    std::vector<BYTE> want;
    if (k.tsr >= 0) want.push_back(NVParamId_AI_TSR_Enable);
    if (k.tse >= 0) want.push_back(NVParamId_AI_TSE_Enable);
    EXPECT_EQ(ids, want);
  }
}

// A live change of one key reads the other from the store, and the word stays as it is if that one
// is absent.
TEST(PlaybackEFXLib, AiRenderLiveChangeUsesTheOtherKeyAndRestartsTheRamp) {
  EfxFixture f({{M::TSRLib, {.gain = 0.5f}}});
  f.store.SetDword(PKEY_RENDER_AI_TSR_ENABLE, 1);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  EXPECT_EQ(f.chain->EnableWord(6), 0) << "TSE absent: word unchanged";
  f.Change(PKEY_RENDER_AI_TSR_ENABLE, 1);
  EXPECT_EQ(f.chain->EnableWord(6), 0) << "other key absent: word unchanged";

  f.Change(PKEY_RENDER_AI_TSE_ENABLE, 0);
  // TSE is 0 here, but the stored TSR key is 1 and one of the two is enough for the word to become
  // 2.
  EXPECT_EQ(f.chain->EnableWord(6), 2);
  std::vector<float> o = f.Run(480, {0.5f, 0.5f});
  EXPECT_NEAR(At(o, 2, 0, 0), 0.0f, 1e-6f) << "starts with the rising ramp";
  // The ramp scales the module's output, which is 0.5 times the gain of 0.5: it rises from 0 at
  // frame 0 to 0.25 at frame 479, without mixing in the unprocessed input.
  EXPECT_NEAR(At(o, 2, 479, 0), 0.25f, 1e-6f);
  o = f.Run(480, {0.5f, 0.5f});
  EXPECT_NEAR(At(o, 2, 0, 0), 0.25f, 1e-6f);

  // Either key re-read restarts the module with the ramp.
  f.Change(PKEY_RENDER_AI_TSE_ENABLE, 1);
  // A previous word of 0 beside a current word of 2 is how the next run sees a fresh start, so
  // clearing it brings the ramp back even though the module was already on.
  EXPECT_EQ(f.chain->PrevEnableWord(6), 0);
  o = f.Run(480, {0.5f, 0.5f});
  EXPECT_NEAR(At(o, 2, 0, 0), 0.0f, 1e-6f);

  // Both off: the word goes to 1 and the module stops without a final call.
  f.Change(PKEY_RENDER_AI_TSR_ENABLE, 0);
  f.Change(PKEY_RENDER_AI_TSE_ENABLE, 0);
  EXPECT_EQ(f.chain->EnableWord(6), 1);
  CallLog::Get().Clear();
  o = f.Run(480, {0.5f, 0.5f});
  EXPECT_TRUE(CallLog::Get().Of(ModuleCall::kProcess).empty());
  // The run itself takes the word from 1 to 0. The block passes unprocessed at 0.5, unlike the
  // limiter slot, which runs once more on a word of 1.
  EXPECT_EQ(f.chain->EnableWord(6), 0);
  EXPECT_NEAR(At(o, 2, 0, 0), 0.5f, 1e-6f);
}

// The word table: a nonzero value gives 2, and a 0 turns 2 into 1, meaning the slot is stopping. A
// further 0 turns 1 into 0, except in slot 1, which holds its 1. No buffer runs in between, so the
// changes alone move the words.
TEST(PlaybackEFXLib, LiveEnableChangesFollowTheWordTableAndTheChannelCount) {
  struct Case {
    PROPERTYKEY key;
    UINT32 slot;
    bool needsEight;
    bool holdsOne;  // a 1 stays 1 on a value of 0
  };
  const Case cases[] = {
      {PKEY_RENDER_KUMORA_ENABLE, 0, true, false},        {PKEY_RENDER_HALVORA_ENABLE, 1, true, true},
      {PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 2, true, false}, {PKEY_RENDER_HEADTRACKING_ENABLE, 4, true, false},
      {PKEY_RENDER_VRMSLIMITER_ENABLE, 5, false, false},
  };
  for (const Case& k : cases) {
    for (UINT32 channels : {8u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "slot " << k.slot << ", " << channels << " channels");
      EfxFixture f(kAllSlots);
      ASSERT_EQ(f.Lock(channels, channels, 48000, 480), S_OK);
      // On a stereo stream the keys of the surround slots are ignored and their words stay 0. The
      // limiter works with either channel count.
      const bool applies = channels == 8 || !k.needsEight;
      // Any nonzero value counts as on, so 5 gives the same word as 1 would.
      f.Change(k.key, 5);
      EXPECT_EQ(f.chain->EnableWord(k.slot), applies ? 2 : 0);
      f.Change(k.key, 0);
      EXPECT_EQ(f.chain->EnableWord(k.slot), applies ? 1 : 0);
      f.Change(k.key, 0);
      EXPECT_EQ(f.chain->EnableWord(k.slot), applies && k.holdsOne ? 1 : 0);
      if (k.slot == 2) {
        EXPECT_EQ(f.chain->EnableWord(3), f.chain->EnableWord(2)) << "HRTF mirrors the shifter";
      }
    }
  }
}

// Running a buffer sets the flag and each of these five keys clears it, even where the slot is
// empty and the stream is stereo. The AI keys leave it set.
TEST(PlaybackEFXLib, EnableKeysClearTheProcessLoggedFlag) {
  EfxFixture f({{M::VrmsLimiterLib, {}}});
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  for (const PROPERTYKEY& k : {PKEY_RENDER_KUMORA_ENABLE, PKEY_RENDER_HALVORA_ENABLE, PKEY_RENDER_SPEAKERSHIFTER_ENABLE,
                               PKEY_RENDER_HEADTRACKING_ENABLE, PKEY_RENDER_VRMSLIMITER_ENABLE}) {
    f.Run(48, {0.1f, 0.1f});
    ASSERT_TRUE(f.chain->ProcessLogged());
    f.Change(k, 0);
    EXPECT_FALSE(f.chain->ProcessLogged());
  }
  f.Run(48, {0.1f, 0.1f});
  f.Change(PKEY_RENDER_AI_TSR_ENABLE, 1);
  EXPECT_TRUE(f.chain->ProcessLogged());
}

// The mode key is not tied to the slot being initialised: on a stereo stream AmbioSurrLib gets no
// Init, yet this parameter is sent to it. The count of 1 also shows that the lock sent it nothing.
TEST(PlaybackEFXLib, HeadphoneSurroundModeReachesTheModuleOnAStereoStream) {
  EfxFixture f(kAllSlots);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  f.Change(PKEY_RENDER_HALVORA_MODE, 1);
  std::vector<ModuleCall> sets = CallLog::Get().Of(ModuleCall::kSetParameter, M::AmbioSurrLib);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].id, NVParamId_AmbioSurr_Mode);
}

// The course of a surround-mode switch, buffer by buffer. The speaker shifter
// brings the HRTF slot with it, and the two make one switch.
TEST(PlaybackEFXLib, SwitchingTheSurroundModeFadesMutesAndFadesBackIn) {
  // Each case names the modules, the key that starts the switch and the module whose calls are
  // followed.
  struct Case {
    std::vector<ScopedModules::Entry> modules;
    PROPERTYKEY key;
    M first;  // the module whose calls are checked
  };
  const Case cases[] = {
      {{{M::AmbioSurrLib, {}}}, PKEY_RENDER_HALVORA_ENABLE, M::AmbioSurrLib},
      {{{M::SpeakerShifterLib, {}}, {M::HRTFLib, {}}}, PKEY_RENDER_SPEAKERSHIFTER_ENABLE, M::SpeakerShifterLib},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.first));
    EfxFixture f(k.modules);
    ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
    const std::vector<float> level(8, 0.5f);
    // One buffer before the change shows the stream at full level, so the fall in the next buffer
    // can be laid to the switch.
    std::vector<float> o = f.Run(480, level);
    EXPECT_FLOAT_EQ(At(o, 8, 0, 0), 0.5f);
    f.Change(k.key, 1);
    CallLog::Get().Clear();

    std::vector<std::vector<float>> outs;
    for (int b = 1; b <= 20; ++b) outs.push_back(f.Run(480, level));
    // Buffer 1 falls from full to silence.
    EXPECT_NEAR(At(outs[0], 8, 0, 0), 0.5f * (1.0f - 1.0f / 480), 1e-5f);
    // Frame i of the fall has the weight 1 - (i + 1) / 480. At frame 240 that is 239 / 480, which
    // gives 0.249 rather than 0.25, hence the wider tolerance.
    EXPECT_NEAR(At(outs[0], 8, 240, 0), 0.25f, 2e-3f);
    EXPECT_NEAR(At(outs[0], 8, 479, 0), 0.0f, 1e-6f);
    // Buffers 2 to 17 are silent (fade held at zero, then the mute).
    for (int b = 2; b <= 17; ++b) EXPECT_LT(PeakOf(outs[b - 1], 8, 0, 0, 480), 1e-6f) << b;
    // Buffer 18 rises back to full; 19 on are full.
    EXPECT_NEAR(At(outs[17], 8, 0, 0), 0.5f / 480, 1e-5f);
    // The rise mirrors the fall with the weight (i + 1) / 480, so its last frame is already at
    // full level and buffer 19 joins without a step.
    EXPECT_NEAR(At(outs[17], 8, 479, 0), 0.5f, 1e-5f);
    EXPECT_NEAR(At(outs[18], 8, 0, 0), 0.5f, 1e-5f);
    EXPECT_NEAR(At(outs[19], 8, 100, 0), 0.5f, 1e-5f);
    EXPECT_FALSE(f.chain->IsModeSwitching());
    EXPECT_FALSE(f.chain->IsMuteFadeIn());

    // The module warms up on the spare bank for four calls, then joins the working bank.
    std::vector<ModuleCall> runs = CallLog::Get().Of(ModuleCall::kProcess, k.first);
    // The module is called in all 20 buffers, the muted ones included. The size must hold before
    // runs is indexed.
    ASSERT_EQ(runs.size(), 20u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(runs[i].bufs, runs[4].bufs) << i;
      EXPECT_EQ(runs[i].first, 0.0f) << "warm-up input is silence";
    }
    // From the fifth call on the buffers must stay the same; they are compared with call 4, the
    // first on the working bank.
    for (int i = 5; i < 20; ++i) EXPECT_EQ(runs[i].bufs, runs[4].bufs);
  }
}

TEST(PlaybackEFXLib, AnEmptyOrUninitialisedSlotStartsNoSwitch) {
  // The HRTF slot follows the shifter's word but holds no module; the headphone
  // surround module failed its Init. Neither may keep the input muted.
  EfxFixture f({{M::SpeakerShifterLib, {}}, {M::AmbioSurrLib, {.initResult = E_FAIL}}});
  f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
  // Lock reports S_OK here although AmbioSurrLib fails its Init, whereas the limiter failure
  // tested above is returned.
  ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
  f.chain->PropertyValueChanged(&PKEY_RENDER_HALVORA_ENABLE, &f.store);
  f.Change(PKEY_RENDER_HALVORA_ENABLE, 1);
  // The word does go to 2 for a slot that cannot run, so the word alone must not be what starts or
  // prolongs a switch.
  EXPECT_EQ(f.chain->EnableWord(1), 2);
  EXPECT_EQ(f.chain->EnableWord(3), 2);
  std::vector<float> o;
  // The shifter is a real module and makes one proper switch of 18 buffers; 19 get past it. The
  // next 40 are longer than two more switches, so one that kept restarting would show up as a
  // muted buffer.
  for (int b = 0; b < 19; ++b) o = f.Run(480, std::vector<float>(8, 0.5f));
  for (int b = 0; b < 40; ++b) {
    o = f.Run(480, std::vector<float>(8, 0.5f));
    ASSERT_NEAR(At(o, 8, 0, 0), 0.5f, 1e-5f) << "buffer " << b;
  }
  EXPECT_FALSE(f.chain->IsModeSwitching());
}

// Switching off goes through the same fade and mute as switching on. The module stays in the path
// for the first five buffers, so its sound fades out instead of jumping to the unprocessed stream
// while still audible.
TEST(PlaybackEFXLib, ASwitchedOffSurroundSlotRunsUntilTheFifthBufferWithAFallingRamp) {
  EfxFixture f({{M::AmbioSurrLib, {.gain = 0.5f}}});
  f.store.SetDword(PKEY_RENDER_HALVORA_ENABLE, 1);
  ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
  for (int i = 0; i < 20; ++i) f.Run(480, std::vector<float>(8, 0.5f));
  f.Change(PKEY_RENDER_HALVORA_ENABLE, 0);
  EXPECT_EQ(f.chain->EnableWord(1), 1);
  CallLog::Get().Clear();
  std::vector<std::vector<float>> outs;
  for (int b = 1; b <= 20; ++b) outs.push_back(f.Run(480, std::vector<float>(8, 0.5f)));
  std::vector<ModuleCall> runs = CallLog::Get().Of(ModuleCall::kProcess);
  EXPECT_EQ(runs.size(), 5u) << "runs on the silenced input until buffer 5";
  // The first frame is still the module's output, 0.5 times the gain of 0.5, at the weight 479 /
  // 480.
  EXPECT_NEAR(At(outs[0], 8, 0, 3), 0.25f * (1.0f - 1.0f / 480), 1e-5f);
  EXPECT_NEAR(At(outs[19], 8, 10, 3), 0.5f, 1e-5f) << "unprocessed after the switch";
  // The stopped state has been carried over to the previous word, so a later start is seen as a
  // new one.
  EXPECT_EQ(f.chain->PrevEnableWord(1), 0);
}

TEST(PlaybackEFXLib, OtherSlotsStartWithARisingRampAndStopAfterOneMoreRun) {
  EfxFixture f({{M::VrmsLimiterLib, {.gain = 0.5f}}});
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  f.Change(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
  std::vector<float> o = f.Run(480, {0.5f, 0.5f});
  // This ramp has the weight i / 479, so it is exactly 0 at the first frame and 1 at the last:
  // frame 120 gives 0.25 * 120 / 479, about 0.063. The mode-switch fade counts from i + 1 over 480
  // instead.
  for (UINT32 i : {0u, 120u, 479u}) EXPECT_NEAR(At(o, 2, i, 1), 0.25f * i / 479.0f, 1e-6f) << i;
  o = f.Run(480, {0.5f, 0.5f});
  EXPECT_NEAR(At(o, 2, 0, 1), 0.25f, 1e-6f);

  f.Change(PKEY_RENDER_VRMSLIMITER_ENABLE, 0);
  o = f.Run(480, {0.5f, 0.5f});
  EXPECT_NEAR(At(o, 2, 0, 1), 0.25f, 1e-6f) << "one more run, no ramp";
  o = f.Run(480, {0.5f, 0.5f});
  EXPECT_NEAR(At(o, 2, 0, 1), 0.5f, 1e-6f);

  // At 96 kHz a one-frame call may carry no working frame: the ramp waits for the next call.
  {
    EfxFixture g({{M::VrmsLimiterLib, {.gain = 0.5f}}});
    ASSERT_EQ(g.Lock(1, 1, 96000, 961), S_OK);
    // Lets audio fill the bridge before the module is switched on, so that the level checked below
    // comes from the ramp and not from the bridge starting up.
    for (int b = 0; b < 4; ++b) g.Run(960, {0.5f});
    g.Change(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
    g.Run(1, {0.5f});
    std::vector<float> r = g.Run(961, {0.5f});
    // Frame 480 of 961 lies near working frame 240 of about 480, so the weight is near one half
    // and the level near 0.125. The tolerance of 0.02 is worth about 38 working frames, which
    // leaves room for the delay of the rate conversion.
    EXPECT_NEAR(r[480], 0.5f * 0.25f, 0.02f) << "half-way up the ramp";
  }

  // A one-frame block takes the ramp's end weight.
  f.Change(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
  // With one frame the weight i / (n - 1) would be 0 / 0, so this case needs its own rule.
  o = f.Run(1, {0.5f, 0.5f});
  EXPECT_NEAR(At(o, 2, 0, 0), 0.25f, 1e-6f);
}

TEST(PlaybackEFXLib, ModulesOutputIsConvertedToTheOutputLayoutBeforeTheLimiter) {
  // 7.1 in, stereo out, nothing renders: the 8 -> 2 fold-down, not the front pair alone.
  {
    EfxFixture f({{M::VrmsLimiterLib, {}}});
    f.store.SetDword(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
    ASSERT_EQ(f.Lock(8, 2, 48000, 480), S_OK);
    // Eight distinct roles in one frame: channels 2 and 3 add up to 0.1 and go to both sides at
    // 0.707. Channels 4 and 6 (0.2) go left and 5 and 7 (0.06) go right, at 0.5. Left is then
    // 0.2707 and right 0.3007.
    const std::vector<float> x = {0.1f, 0.2f, 0.05f, 0.05f, 0.1f, 0.02f, 0.1f, 0.04f};
    // The first block carries the limiter slot's rising ramp, so the levels are read from the
    // second.
    f.Run(480, x);
    std::vector<float> o = f.Run(480, x);
    EXPECT_NEAR(At(o, 2, 10, 0), 0.1f + 0.707f * 0.1f + 0.5f * 0.2f, 1e-5f);
    EXPECT_NEAR(At(o, 2, 10, 1), 0.2f + 0.707f * 0.1f + 0.5f * 0.06f, 1e-5f);
  }
  // The HRTF renders two channels: an 8-channel output gets them and near-silence elsewhere.
  {
    EfxFixture f({{M::SpeakerShifterLib, {}}, {M::HRTFLib, {.gain = 0.05f, .renderTwo = true}}});
    f.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
    ASSERT_EQ(f.Lock(8, 8, 48000, 480), S_OK);
    std::vector<float> o;
    for (int b = 0; b < 20; ++b) o = f.Run(480, std::vector<float>(8, 0.5f));
    // The recording module sums its eight inputs times the gain: 0.05 * 8 * 0.5 is 0.2. The small
    // gain keeps the sum well below full scale, where the output limiter would change it.
    EXPECT_NEAR(At(o, 8, 10, 0), 0.05f * 8 * 0.5f, 1e-5f);
    EXPECT_NEAR(At(o, 8, 10, 1), 0.05f * 8 * 0.5f, 1e-5f);
    for (UINT32 c = 2; c < 8; ++c) EXPECT_EQ(At(o, 8, 10, c), kOffset) << c;
  }
}

// The module turns 0.5 and 0.1 into 2.0 and 0.4. Holding the first at 1.0 takes a factor of 0.5,
// and the same factor on the quieter channel gives 0.2, which keeps the balance between the two.
TEST(PlaybackEFXLib, TheLimiterHoldsTheOutputBelowFullScale) {
  EfxFixture f({{M::VrmsLimiterLib, {.gain = 4.0f}}});
  f.store.SetDword(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  f.Run(480, {0.5f, 0.1f});
  for (int b = 0; b < 5; ++b) {
    std::vector<float> o = f.Run(480, {0.5f, 0.1f});
    EXPECT_LE(PeakOf(o, 2, 0, 0, 480), 1.0f + 1e-5f);
    EXPECT_NEAR(At(o, 2, 200, 1), 0.2f, 1e-4f) << "both channels share the target";
  }
}

TEST(PlaybackEFXLib, BridgesEveryLockWhereTheRateNeedsIt) {
  struct Case {
    UINT32 channels, rate, block;
    std::vector<ScopedModules::Entry> modules;
    std::vector<PROPERTYKEY> keys;
  };
  // The block sizes are odd, so they do not divide evenly when the rate is reduced and the bridge
  // has to carry a remainder from one call to the next.
  const Case cases[] = {
      {8, 96000, 961, {{M::AmbioKumoraLib, {}}}, {PKEY_RENDER_KUMORA_ENABLE}},
      {2, 96000, 961, {{M::VrmsLimiterLib, {}}}, {PKEY_RENDER_VRMSLIMITER_ENABLE}},
      {2, 192000, 1923, {{M::VrmsLimiterLib, {}}}, {PKEY_RENDER_VRMSLIMITER_ENABLE}},
      {2, 88200, 883, {{M::VrmsLimiterLib, {}}}, {PKEY_RENDER_VRMSLIMITER_ENABLE}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.channels << " ch at " << k.rate);
    EfxFixture f(k.modules);
    for (const PROPERTYKEY& key : k.keys) f.store.SetDword(key, 1);
    ASSERT_EQ(f.Lock(k.channels, k.channels, k.rate, k.block), S_OK);
    EXPECT_TRUE(f.chain->IsBridging());
    // Full, nearly full, single-frame and short blocks in turn, repeated so that different
    // remainders meet each size. A single frame may give the modules nothing to process, yet it
    // still has to produce its output frame.
    const UINT32 blocks[] = {k.block, k.block - 1, 1, 17, k.block};
    for (int rep = 0; rep < 3; ++rep)
      for (UINT32 n : blocks) {
        std::vector<float> o = f.Run(n, std::vector<float>(k.channels, 0.25f));
        for (float s : o) ASSERT_TRUE(std::isfinite(s));
        // Run fills the output with -7 beforehand, so a -7 left in the last sample means the block
        // was cut short.
        ASSERT_NE(o.back(), -7.0f) << "every output frame written";
      }
    // Counts calls with more frames than the module was initialised for; the loop below checks the
    // same limit from the chain's side.
    EXPECT_EQ(CRecordingModule::tooLong, 0);
    for (const ModuleCall& c : CallLog::Get().Of(ModuleCall::kProcess)) EXPECT_LE(c.frames, f.chain->ModuleMaxFrames());
    EXPECT_FALSE(CallLog::Get().Of(ModuleCall::kProcess).empty());
  }
}

TEST(PlaybackEFXLib, ALockWithoutAnInitialisedModuleDoesNotBridge) {
  // Only surround-stage modules exist, and the stream is stereo: nothing can run at the working rate.
  EfxFixture f({{M::SpeakerShifterLib, {}}, {M::AmbioKumoraLib, {}}});
  ASSERT_EQ(f.Lock(2, 2, 96000, 961), S_OK);
  EXPECT_FALSE(f.chain->IsBridging());
  std::vector<float> x(2 * 961), y(2 * 961);
  for (UINT32 i = 0; i < x.size(); ++i) x[i] = 0.5f * std::sin(0.01f * i);
  ASSERT_EQ(f.chain->Process(x.data(), y.data(), 961), S_OK);
  // A sample-by-sample compare with a moving signal would also catch a delay of a single frame,
  // which a constant input would hide.
  for (UINT32 i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-6f) << "unchanged, no delay";
  ASSERT_EQ(f.Lock(8, 8, 96000, 961), S_OK);
  // With 8 channels the same modules are initialised and bridging starts, although no key has
  // switched them on: an initialised slot is what counts, not an enabled one.
  EXPECT_TRUE(f.chain->IsBridging());
}

TEST(PlaybackEFXLib, ARateWithoutAPlanLeavesTheStreamToTheLimiter) {
  // 32000 Hz has no plan to 48000 Hz: the modules get no frames, the block passes unprocessed.
  EfxFixture f({{M::VrmsLimiterLib, {.gain = 0.5f}}});
  f.store.SetDword(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
  ASSERT_EQ(f.Lock(2, 2, 32000, 320), S_OK);
  EXPECT_EQ(f.chain->WorkingRate(), 48000u);
  for (int b = 0; b < 3; ++b) {
    std::vector<float> o = f.Run(320, {0.4f, 0.4f});
    // The module's gain would give 0.2, so 0.4 shows that its output was not used.
    for (UINT32 i : {0u, 319u}) EXPECT_FLOAT_EQ(At(o, 2, i, 0), 0.4f);
  }
  // The modules may still be called, but with a frame count of 0, which they have to accept.
  for (const ModuleCall& c : CallLog::Get().Of(ModuleCall::kProcess)) EXPECT_EQ(c.frames, 0u);

  // An HRTF given no frames rendered nothing: all eight channels of the stream come through.
  EfxFixture g({{M::SpeakerShifterLib, {}}, {M::HRTFLib, {.gain = 0.05f, .renderTwo = true}}});
  g.store.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
  ASSERT_EQ(g.Lock(8, 8, 32000, 320), S_OK);
  std::vector<float> o;
  for (int b = 0; b < 20; ++b) o = g.Run(320, std::vector<float>(8, 0.4f));  // through the mode switch
  for (UINT32 c = 0; c < 8; ++c) EXPECT_FLOAT_EQ(At(o, 8, 100, c), 0.4f) << c;
}

// Runs a 1000 Hz tone through the conversion down to the working rate and back, with the module
// adding no change of its own.
TEST(PlaybackEFXLib, ABridgedToneKeepsItsLevelAndPurity) {
  for (UINT32 rate : {96000u, 192000u, 88200u}) {
    SCOPED_TRACE(rate);
    EfxFixture f({{M::VrmsLimiterLib, {}}});
    f.store.SetDword(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
    const UINT32 block = rate == 192000 ? 1923 : 961;
    ASSERT_EQ(f.Lock(1, 1, rate, block), S_OK);
    const double w = 2 * M_PI * 1000.0 / rate;
    std::vector<float> out;
    UINT32 t = 0;
    for (int b = 0; b < 60; ++b) {
      std::vector<float> x(block), y(block);
      // The phase runs on through t from block to block; restarting it at each block would add
      // clicks that the fit would count as distortion.
      for (UINT32 i = 0; i < block; ++i) x[i] = static_cast<float>(0.5 * std::sin(w * (t + i)));
      t += block;
      ASSERT_EQ(f.chain->Process(x.data(), y.data(), block), S_OK);
      out.insert(out.end(), y.begin(), y.end());
    }
    // The fit uses the second half of the output and so leaves out the start-up ramp and the delay
    // of the bridge.
    ToneFit fit = FitTone(out, w, out.size() / 2);
    EXPECT_NEAR(fit.level, 0.5, 0.5 * 0.06) << "level within 0.5 dB";
    EXPECT_GT(fit.sinadDb, 60.0) << "SINAD in dB";
  }
}

// Bridged, the HRTF's two channels alone go back to the stream rate and the other output
// channels get the filler: they hold nothing but the filler while it renders, and when it
// stops they carry the stream again without any of the audio from before it started.
TEST(PlaybackEFXLib, BridgedHrtfFillerChannelsHoldNoOldAudio) {
  for (UINT32 rate : {96000u, 192000u}) {
    SCOPED_TRACE(rate);
    EfxFixture f({{M::SpeakerShifterLib, {}}, {M::HRTFLib, {.gain = 0.05f, .renderTwo = true}}});
    // Ten milliseconds hold exactly ten periods of the 1000 Hz tone, so sending the same block
    // again and again gives an unbroken sine.
    const UINT32 block = rate / 100;
    ASSERT_EQ(f.Lock(8, 8, rate, block), S_OK);
    ASSERT_TRUE(f.chain->IsBridging());
    const double w = 2 * M_PI * 1000.0 / rate;
    std::vector<float> tone(8 * block);
    for (UINT32 i = 0; i < block; ++i)
      for (UINT32 c = 0; c < 8; ++c) tone[8 * i + c] = static_cast<float>(0.5 * std::sin(w * i));
    std::vector<float> o(8 * block);
    for (int b = 0; b < 5; ++b) ASSERT_EQ(f.chain->Process(tone.data(), o.data(), block), S_OK);
    EXPECT_GT(std::fabs(At(o, 8, block / 4, 5)), 0.1f) << "the tone comes through before";
    // Peak over channels 2 to 7, the ones the HRTF does not render.
    const auto fillerPeak = [&](const std::vector<float>& y) {
      float p = 0.0f;
      for (UINT32 i = 0; i < block; ++i)
        for (UINT32 c = 2; c < 8; ++c) p = std::max(p, std::fabs(At(y, 8, i, c)));
      return p;
    };
    f.Change(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
    // Thirty blocks are well past the 18 of the mode switch, so the last one shows the settled
    // state.
    for (int b = 0; b < 30; ++b) ASSERT_EQ(f.chain->Process(tone.data(), o.data(), block), S_OK);
    EXPECT_LT(fillerPeak(o), 1e-9f) << "filler only while the HRTF renders";
    f.Change(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 0);
    for (int b = 0; b < 30; ++b) {
      // The input is silent from here on, so anything above the filler must be audio kept from
      // earlier. The limit of 1e-9 lies far above the filler of 1e-12 and far below the tone of
      // 0.5. Each block is checked because a remnant could surface in any one of them.
      o = f.Run(block, std::vector<float>(8, 0.0f));
      ASSERT_LT(fillerPeak(o), 1e-9f) << "block " << b << " after the HRTF: no old audio";
    }
  }
}

// S_FALSE is how Process says that it did not handle the block; the caller must not take the
// output as written.
TEST(PlaybackEFXLib, DeclinesWhatItCannotProcess) {
  {
    EfxFixture f({});
    ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
    HRESULT hr = S_OK;
    f.Run(480, {0.1f, 0.1f}, &hr);
    EXPECT_EQ(hr, S_FALSE) << "all slots empty";
  }
  {
    EfxFixture f(kAllSlots);
    // The lock itself succeeds with 10 input channels but puts the chain in bypass, so no module
    // is initialised and Process declines each block.
    ASSERT_EQ(f.Lock(10, 2, 48000, 480), S_OK);
    EXPECT_TRUE(f.chain->IsBypassed());
    EXPECT_TRUE(CallLog::Get().Of(ModuleCall::kInit).empty());
    HRESULT hr = S_OK;
    std::vector<float> o = f.Run(480, std::vector<float>(10, 0.1f), &hr);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(o[0], -7.0f) << "nothing written";
    hr = S_OK;
    // A valid lock on the same chain ends the bypass. After it, 481 frames against a limit of 480
    // are declined because the buffers are sized for the locked maximum.
    ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
    f.Run(481, {0.1f, 0.1f}, &hr);
    EXPECT_EQ(hr, S_FALSE) << "more frames than locked";
  }
  EfxFixture f(kAllSlots);
  EXPECT_EQ(f.chain->ValidateFormat(nullptr, &f.out, 480, &f.store), E_INVALIDARG);
  EXPECT_EQ(f.chain->Init(nullptr, &f.store), E_POINTER);
}

// One bad sample must not spread: a NaN that got into a filter or gain state would stay there and
// spoil the blocks that follow, so three blocks are checked.
TEST(PlaybackEFXLib, NonFiniteInputLeavesFinite) {
  EfxFixture f({{M::VrmsLimiterLib, {}}});
  f.store.SetDword(PKEY_RENDER_VRMSLIMITER_ENABLE, 1);
  ASSERT_EQ(f.Lock(2, 2, 48000, 480), S_OK);
  std::vector<float> x = Constant(480, {0.1f, 0.1f});
  x[10] = NAN;
  x[11] = INFINITY;
  x[12] = -INFINITY;
  // Finite, but close to the largest float of about 3.4e38, so a small gain or a sum with another
  // sample would overflow to infinity.
  x[13] = 3e38f;
  std::vector<float> y(x.size());
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(f.chain->Process(x.data(), y.data(), 480), S_OK);
    for (float s : y) ASSERT_TRUE(std::isfinite(s));
  }
}

// Both supported ids lead to the same interface pointer, and each successful query adds a
// reference that is released below.
TEST(PlaybackEFXLib, ComInterfaces) {
  ChainRef<Chain> c;
  void* p = nullptr;
  EXPECT_EQ(c->QueryInterface(IID_IAPOCommon, &p), S_OK);
  void* q = nullptr;
  EXPECT_EQ(c->QueryInterface(IID_IPlaybackEFXLib, &q), S_OK);
  EXPECT_EQ(p, q);
  static_cast<IUnknown*>(p)->Release();
  static_cast<IUnknown*>(q)->Release();
  // An id that belongs to another chain is refused with E_INVALIDARG. Here p still holds the old
  // pointer value, so the null check after it proves that the failed query cleared it.
  EXPECT_EQ(c->QueryInterface(IID_IPlaybackSFXLib, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(c->IsOutputFormatSupported(nullptr), E_PENDING);
  // The list and the count start with nonzero junk, so the null and 0 below show that the call
  // writes both when there are no effects to report.
  GUID* list = reinterpret_cast<GUID*>(1);
  UINT n = 5;
  EXPECT_EQ(c->GetEffectList(&list, &n, nullptr), S_OK);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0u);
}
