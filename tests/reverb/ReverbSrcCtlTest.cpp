// Environment reverb source controls: registration, refusals, the EAX 1.0,
// I3DL2 and EAX 2.0 conversions, what a commit applies to the source object,
// and a control without a listener.
#include "reverb/ReverbSrcCtl.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reverb/ReverbCtl.h"
#include "reverb/ReverbSrc.h"

namespace {

// A source object that records the operations a commit applies.
class CRecordingSrc : public CHSSwReverbSrc {
 public:
  void SetDirectFilter(INT32 lo, INT32 hi, float hf) override { direct = {lo, hi, hf}; ++directCalls; }
  void SetRoomFilter(INT32 lo, INT32 hi, float hf) override { room = {lo, hi, hf}; ++roomCalls; }
  void SetVolumes(UINT32 l, UINT32 r) override { volL = l; volR = r; }
  void SetGain(float g, const float* p) override { gain = g; pos = p; ++gainCalls; }
  void SetRoomLevel(float g) override { roomLevel = g; }
  INT32 SetAux3(float) override { return aux3Result; }
  struct Filter {
    // Default levels commit as 0, so a start value of 1 shows that a call really arrived; the -1
    // of the gain and room level below serves the same end.
    INT32 lo = 1, hi = 1;
    float hf = 0;
  } direct, room;
  UINT32 volL = 0, volR = 0;
  float gain = -1, roomLevel = -1;
  const float* pos = nullptr;
  int directCalls = 0, roomCalls = 0, gainCalls = 0;
  // SetAux3 is the one call whose result a test can script: 0 makes CommitSrc return 0 and leave
  // the dirty bits set.
  INT32 aux3Result = 1;
};

// A listener, a source control and a recording source wired together. The control takes the
// listener's address while it is constructed, so the listener is declared first and therefore
// destroyed after the control.
struct Pair {
  CEax2ReverbCtl listener;
  CEax2SrcCtl ctl{&listener};
  CRecordingSrc src;
  // The holder's setup of the source side.
  void Setup() {
    listener.SetPreset(&I3DL2DefaultListener(), 1);
    listener.Commit();
    ctl.SetI3DL2SrcDefaults();
    ctl.AttachSource(&src);
    ctl.SetVolumes(65535, 65535);
  }
  // The reference type picks the layer whose setter is called, since the layers reuse names. The
  // base SetDirect returns 1 for success and 0 for refusal, while the I3DL2 one returns S_OK,
  // which is 0.
  CReverbSrcCtl& Base() { return ctl; }
  CEax1SrcCtl& Eax1() { return ctl; }
  CI3DL2SrcCtl& I3dl2() { return ctl; }
};

}  // namespace

TEST(ReverbSrcCtl, FirstCommitAppliesEverything) {
  Pair p;
  EXPECT_EQ(p.listener.CountSources(), 1u);
  p.Setup();
  EXPECT_EQ(p.ctl.CommitSrc(), 1);
  EXPECT_EQ(p.ctl.GetDirectLevel(), 0);
  EXPECT_EQ(p.ctl.GetDirectHFLevel(), 0);
  EXPECT_EQ(p.ctl.GetRoomLevel(), 0);
  EXPECT_EQ(p.ctl.GetRoomHFLevel(), 0);
  EXPECT_EQ(p.src.direct.hf, 5000.0f);
  EXPECT_EQ(p.src.room.lo, 0);
  EXPECT_EQ(p.src.volL, 65535u);
  EXPECT_EQ(p.src.gain, 1.0f);
  EXPECT_EQ(p.src.pos, p.ctl.GetPositionVector());
  EXPECT_EQ(p.src.roomLevel, 1.0f);
  EXPECT_EQ(p.ctl.GetSrcDirty(), 0u);
  // Nothing dirty: nothing applied.
  EXPECT_EQ(p.ctl.CommitSrc(), 1);
  // Still 1 after two commits: the second found no dirty bit and returned success without calling
  // the source.
  EXPECT_EQ(p.src.directCalls, 1);
}

TEST(ReverbSrcCtl, BaseSettersRefuseOutOfRange) {
  Pair p;
  CReverbSrcCtl& b = p.Base();
  struct Case {
    INT32 (CReverbSrcCtl::*set)(INT32);
    INT32 lo, hi;
  } levels[] = {{&CReverbSrcCtl::SetDirect, -10000, 1000}, {&CReverbSrcCtl::SetRoom, -10000, 1000},
                {&CReverbSrcCtl::SetDirectHF, -10000, 0},  {&CReverbSrcCtl::SetRoomHF, -10000, 0},
                {&CReverbSrcCtl::SetPanLevel, -10000, 0},  {&CReverbSrcCtl::SetRoomOffset, -10000, 0}};
  for (const Case& c : levels) {
    EXPECT_EQ((b.*c.set)(c.lo), 1);
    EXPECT_EQ((b.*c.set)(c.hi), 1);
    EXPECT_EQ((b.*c.set)(c.lo - 1), 0);
    EXPECT_EQ((b.*c.set)(c.hi + 1), 0);
  }
  EXPECT_EQ(b.SetAux1(3.5f), 0);
  EXPECT_EQ(b.SetHFReference(20001.0f), 0);
  // NaN compares false with every number, so a check that only looks for values below or above the
  // range would let it in.
  EXPECT_EQ(b.SetHFReference(NAN), 0);
  p.ctl.AttachSource(&p.src);
  // The accepted setters above left dirty bits; this commit clears them, so a bit seen below could
  // only come from the refused distance.
  p.ctl.CommitSrc();
  EXPECT_EQ(b.SetDistance(-1.0f), 0);
  EXPECT_EQ(p.ctl.GetSrcDirty(), 0u) << "a refused distance sets no bit";
  EXPECT_EQ(b.SetPosition(nullptr), 0);

  // Positions: (3, 0, 4) becomes (0.6, 0, 0.8); (0.3, 0, 0.4) stays.
  const float outside[3] = {3, 0, 4}, inside[3] = {0.3f, 0, 0.4f};
  // The length of outside is sqrt(9 + 16) = 5, above 1, so each component is divided by 5; inside
  // has length 0.5 and is kept as given.
  EXPECT_EQ(b.SetPosition(&outside), 1);
  EXPECT_FLOAT_EQ(p.ctl.GetPositionVector()[0], 0.6f);
  EXPECT_FLOAT_EQ(p.ctl.GetPositionVector()[2], 0.8f);
  EXPECT_EQ(b.SetPosition(&inside), 1);
  EXPECT_FLOAT_EQ(p.ctl.GetPositionVector()[0], 0.3f);
  const float bad[3] = {NAN, 0, 0};
  EXPECT_EQ(b.SetPosition(&bad), 0);

  // A record stops at its first invalid field, keeping what came before.
  ReverbSrcRecord r{};
  r.Direct = -300;
  r.DirectHF = 5;  // invalid
  r.Room = -100;
  p.ctl.CommitSrc();
  EXPECT_EQ(b.SetSrcRecord(&r, 0x7), 0);
  // Mask 0x7 asks for more than Direct, but DirectHF = 5 lies above its limit of 0, so only bit 0,
  // for Direct, is set. The commit before the call had cleared the bits of the position setters.
  EXPECT_EQ(p.ctl.GetSrcDirty(), 0x1u);
  EXPECT_EQ(p.ctl.GetDirectLevel(), -300);
}

TEST(ReverbSrcCtl, Eax1ReverbMix) {
  // The room level is 2000 * log10(mix), so 0.5 gives -602, and a mix of 0 ends at the floor of
  // -10000. Among these cases the direct path is muted only at a mix of 1. A mix of -1 takes the
  // room level from the distance instead: 4 gives -602 and 0.5 gives 0.
  struct Case {
    float mix, distance;
    INT32 direct, room;
  } cases[] = {{1.0f, 0, -10000, 0}, {0.5f, 0, 0, -602}, {-1.0f, 4.0f, 0, -602}, {-1.0f, 0.5f, 0, 0},
               {0.0f, 0, 0, -10000}};
  for (const Case& c : cases) {
    Pair p;
    p.ctl.AttachSource(&p.src);
    EXPECT_EQ(p.Eax1().SetReverbMix(c.mix), S_OK);
    p.Eax1().SetDistance(c.distance);
    EXPECT_EQ(p.ctl.GetMode(), 1u);
    p.ctl.CommitSrc();
    EXPECT_EQ(p.ctl.GetDirectLevel(), c.direct) << "mix " << c.mix;
    EXPECT_EQ(p.ctl.GetRoomLevel(), c.room) << "mix " << c.mix << " distance " << c.distance;
  }
  Pair p;
  EXPECT_EQ(p.Eax1().SetReverbMix(1.5f), E_INVALIDARG);
  EXPECT_EQ(p.Eax1().SetReverbMix(nullptr), E_INVALIDARG);
  float mix = 9;
  EXPECT_EQ(p.Eax1().GetReverbMix(&mix), S_OK);
  EXPECT_EQ(mix, 0.0f);
}

TEST(ReverbSrcCtl, I3DL2OcclusionAndRecord) {
  Pair p;
  p.Setup();
  CI3DL2SrcCtl& s = p.I3dl2();
  EXPECT_EQ(s.SetDirect(-100), S_OK);
  EXPECT_EQ(s.SetOcclusion(-2000), S_OK);
  EXPECT_EQ(s.SetOcclusionLFRatio(0.25f), S_OK);
  EXPECT_EQ(s.SetOcclusion(1), E_INVALIDARG);
  EXPECT_EQ(s.SetRoomRolloffFactor(11.0f), E_INVALIDARG);
  p.ctl.CommitSrc();
  // Occlusion is split by the LF ratio: -2000 * 0.25 = -500 goes on the low level and -2000 * (1 -
  // 0.25) = -1500 on the high one. Direct is therefore -100 - 500 = -600, and the room, starting
  // at 0, gets -500.
  EXPECT_EQ(p.ctl.GetDirectLevel(), -600);
  EXPECT_EQ(p.ctl.GetDirectHFLevel(), -1500);
  EXPECT_EQ(p.ctl.GetRoomLevel(), -500);
  EXPECT_EQ(p.ctl.GetRoomHFLevel(), -1500);
  EXPECT_EQ(p.src.direct.lo, -600);
  EXPECT_EQ(p.src.room.hi, -1500);

  I3DL2SourceParams rec{};
  rec.Direct = -200;
  rec.DirectHF = 10;  // invalid
  p.ctl.CommitSrc();
  EXPECT_EQ(s.SetI3DL2SrcAll(&rec), E_INVALIDARG);
  EXPECT_EQ(p.ctl.GetWorkingRecord().Direct, -200);
  EXPECT_EQ(p.ctl.GetSrcDirty(), 0x1u);
  INT32 level = 0;
  float ratio = 0;
  EXPECT_EQ(s.GetOcclusionPair(&level, &ratio), S_OK);
  EXPECT_EQ(level, -2000);
  EXPECT_EQ(s.GetOcclusionPair(nullptr, &ratio), E_INVALIDARG);
}

TEST(ReverbSrcCtl, Eax2DeferredSettersAndCone) {
  Pair p;
  p.ctl.AttachSource(&p.src);
  p.ctl.SetEax2SrcDefaults();
  EXPECT_EQ(p.ctl.GetMode(), 8u);
  p.ctl.CommitSrc();
  EXPECT_EQ(p.ctl.GetDirectLevel(), 0);
  EXPECT_EQ(p.ctl.SetDirect(-400), S_OK);
  EXPECT_EQ(p.ctl.SetOutsideVolumeHF(-2000), S_OK);
  EXPECT_EQ(p.ctl.SetOcclusionRoomRatio(11.0f), E_INVALIDARG);
  p.ctl.CommitSrc();
  EXPECT_EQ(p.ctl.GetDirectLevel(), 0) << "pending until ApplyDeferredSrc";
  p.ctl.ApplyDeferredSrc();
  // The cone share needs no ApplyDeferredSrc, unlike the two setters above: the next commit puts
  // -2000 * 0.5 = -1000 on both high levels.
  p.ctl.SetConeOutside(0.5f);
  p.ctl.CommitSrc();
  EXPECT_EQ(p.ctl.GetDirectLevel(), -400);
  EXPECT_EQ(p.ctl.GetDirectHFLevel(), -1000) << "outside-cone level times the share (flag 0x1)";
  EXPECT_EQ(p.ctl.GetRoomHFLevel(), -1000) << "flag 0x4";
  p.ctl.SetSrcFlags(0);
  p.ctl.ApplyDeferredSrc();
  p.ctl.CommitSrc();
  EXPECT_EQ(p.ctl.GetDirectHFLevel(), 0);

  // Occlusion with the room ratio: (0.5 + 1)·(-2000)·0.25 on the room.
  p.ctl.SetOcclusion(-2000);
  p.ctl.ApplyDeferredSrc();
  p.ctl.CommitSrc();
  EXPECT_EQ(p.ctl.GetRoomLevel(), -750);
  Eax2SourceParams all{};
  EXPECT_EQ(p.ctl.GetEax2SrcAll(&all), S_OK);
  EXPECT_EQ(all.Occlusion, -2000);
  all.AirAbsorptionFactor = 20.0f;  // invalid, last before the flags
  EXPECT_EQ(p.ctl.SetEax2SrcAll(&all), E_INVALIDARG);
  EXPECT_EQ(p.ctl.SetPositionChecked(nullptr), E_INVALIDARG);
  float pos[3] = {};
  EXPECT_EQ(p.ctl.GetPosition(&pos), S_OK);
  EXPECT_EQ(p.ctl.SetDistance(2.0f), 1);
  EXPECT_EQ(p.ctl.GetSrcDirty(), 0xFu);
}

TEST(ReverbSrcCtl, FailedApplyKeepsTheDirtyWordAndNoListenerUsesDefaults) {
  Pair p;
  p.Setup();
  p.src.aux3Result = 0;
  EXPECT_EQ(p.ctl.CommitSrc(), 0);
  // A failed apply must not lose the change: the bits stay set, so the next commit sends it again
  // once the source accepts it.
  EXPECT_NE(p.ctl.GetSrcDirty(), 0u);
  p.src.aux3Result = 1;
  EXPECT_EQ(p.ctl.CommitSrc(), 1);

  // Without a listener: HF reference 5000, no rolloff; nothing is dereferenced.
  CEax2SrcCtl alone(nullptr);
  CRecordingSrc src;
  EXPECT_EQ(alone.GetListener(), nullptr);
  alone.SetI3DL2SrcDefaults();
  alone.AttachSource(&src);
  alone.SetDistance(10.0f);
  EXPECT_EQ(alone.CommitSrc(), 1);
  EXPECT_EQ(src.direct.hf, 5000.0f);
  EXPECT_EQ(alone.GetRoomLevel(), 0);
  // Switching to the EAX 2.0 defaults takes the null listener through that conversion as well.
  alone.SetEax2SrcDefaults();
  EXPECT_EQ(alone.CommitSrc(), 1);
  EXPECT_EQ(alone.GetRoomLevel(), 0);
}
