// Environment reverb listener controls: the setup block, the preset lock, the
// three property sets' conversions and clamps, environment tables and the
// EAX 2.0 size scaling.
#include "reverb/ReverbCtl.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// An engine that records what it is handed and clears every bit.
class CRecordingEngine : public CSwReverb {
 public:
  // Both values are copied before the caller's dirty mask is zeroed, so lastDirty keeps what was
  // handed over. Clearing the mask tells the controller that everything was taken; without it, the
  // next commit would hand over the same bits again and the call count in the setup test would
  // rise.
  void SetProperties(const EnvReverbProps* props, UINT32* dirty) override {
    last = *props;
    lastDirty = *dirty;
    ++calls;
    *dirty = 0;
  }
  void SetInput(const float*, const float*, UINT32, UINT32) override {}
  void BeginRender() override {}
  void PrepareRender() override {}
  void EndRender() override {}
  void RenderStereo(float*, float*, UINT32) override {}
  void RenderQuad(float*, float*, float*, float*, UINT32, UINT32) override {}
  EnvReverbProps last{};
  UINT32 lastDirty = 0;
  int calls = 0;
};

// The engine is declared before the controller, so it exists when its address is attached and is
// destroyed after the controller that was given that address.
struct Listener {
  CRecordingEngine engine;
  CEax2ReverbCtl ctl;
  Listener() { ctl.AttachEngine(&engine); }
  // The holder's setup.
  void Setup() {
    ctl.SetI3DL2DefaultsMode2();
    ctl.SetI3DL2DefaultsMode4();
    // The lock argument of 1 keeps this preset in force: I3DL2 setters called afterwards are held
    // back until a preset is set with 0.
    ctl.SetPreset(&I3DL2DefaultListener(), 1);
    ctl.Commit();
  }
  // Both accessors return the same controller as a base type. The property sets share setter names
  // such as SetDecayTime, so the static type picks the set; a call made directly on ctl reaches
  // the EAX 2.0 one.
  CEax1ReverbCtl& Eax1() { return ctl; }
  CI3DL2ReverbCtl& I3dl2() { return ctl; }
};

}  // namespace

TEST(ReverbCtl, SetupHandsTheEngineTheReverbOff) {
  Listener l;
  EXPECT_EQ(l.ctl.GetMode(), 2u);
  l.Setup();
  const EnvReverbProps& p = l.engine.last;
  EXPECT_EQ(p.Room, -10000);
  EXPECT_EQ(p.RoomHF, 0);
  EXPECT_FLOAT_EQ(p.DecayTime, 1.0f);
  EXPECT_FLOAT_EQ(p.DecayHFRatio, 0.5f);
  EXPECT_EQ(p.Reflections, -10000);
  EXPECT_FLOAT_EQ(p.ReflectionsDelay, 0.02f);
  EXPECT_EQ(p.Reverb, -10000);
  EXPECT_FLOAT_EQ(p.ReverbDelay, 0.04f);
  EXPECT_FLOAT_EQ(p.Diffusion, 1.0f);
  EXPECT_FLOAT_EQ(p.EnvironmentSize, 1.0f);
  EXPECT_FLOAT_EQ(p.HFReference, 5000.0f);
  EXPECT_FLOAT_EQ(p.DecayHFLimit, 20.0f);
  EXPECT_EQ(l.engine.lastDirty, kEnvDirtyReset);
  EXPECT_EQ(l.ctl.GetMode(), 4u);
  EXPECT_EQ(l.ctl.IsPresetLocked(), 1u);
  // Nothing dirty: the next commit hands nothing over.
  const int calls = l.engine.calls;
  l.ctl.Commit();
  EXPECT_EQ(l.engine.calls, calls);
}

TEST(ReverbCtl, PresetLockHoldsBackTheSets) {
  Listener l;
  l.Setup();
  l.I3dl2().SetReverb(-500);
  l.ctl.Commit();
  EXPECT_EQ(l.ctl.GetProps().Reverb, -10000) << "locked: the I3DL2 set does not reach the engine";
  EXPECT_TRUE(l.ctl.GetI3DL2Dirty() & 0x80u) << "and keeps its bit";
  // A preset without the lock releases it: the preset is converted, then the
  // I3DL2 set again reaches the engine.
  I3DL2ListenerParams hall = I3DL2DefaultListener();
  hall.Reverb = -1200;
  // The new preset also replaces the -500 that was held back: the commit yields -1200 and clears
  // the I3DL2 bits, so the old value does not resurface once the lock is gone.
  l.ctl.SetPreset(&hall, 0);
  l.ctl.Commit();
  EXPECT_EQ(l.ctl.GetProps().Reverb, -1200);
  EXPECT_EQ(l.ctl.GetI3DL2Dirty(), 0u);
  l.I3dl2().SetReverb(-500);
  l.ctl.Commit();
  EXPECT_EQ(l.ctl.GetProps().Reverb, -500);
  EXPECT_EQ(l.ctl.SetPreset(nullptr, 0), E_INVALIDARG);
}

TEST(ReverbCtl, I3DL2ClampsAndConversions) {
  Listener l;
  l.ctl.SetI3DL2DefaultsMode2();
  CI3DL2ReverbCtl& s = l.I3dl2();
  s.SetDensity(-5.0f);
  s.SetRoomRolloffFactor(12.0f);
  s.SetHFReference(10.0f);
  s.SetDecayTime(3.0f);
  s.SetDiffusion(50.0f);
  s.SetRoom(500);
  s.SetReflections(-20000);
  l.ctl.Commit();
  // This reference stays bound to the controller's own block, so the checks after the second
  // commit read the new values through it.
  const EnvReverbProps& p = l.ctl.GetProps();
  EXPECT_EQ(l.ctl.GetI3DL2().Density, 0.0f);
  EXPECT_EQ(l.ctl.GetI3DL2().RoomRolloffFactor, 10.0f);
  EXPECT_EQ(l.ctl.GetI3DL2().HFReference, 20.0f);
  EXPECT_EQ(p.HFReference, 20.0f);
  EXPECT_EQ(p.Room, 0);
  EXPECT_EQ(p.Reflections, -10000);
  EXPECT_FLOAT_EQ(p.Diffusion, 0.5f);
  // The 0 is the density after its clamp from -5, and the 3 is the decay time set above.
  EXPECT_FLOAT_EQ(p.EnvironmentSize, 20.0f) << "(2 - 0)·(3 - 1)·5";
  s.SetHFReference(30000.0f);
  // Every ordered comparison with NaN is false, so a clamp written the other way round could let
  // it through or pick the top of the range.
  s.SetDecayTime(NAN);
  l.ctl.Commit();
  EXPECT_EQ(p.HFReference, 20000.0f);
  // Room was clamped from 500 to 0 mB, which is a linear gain of 1.
  EXPECT_EQ(p.DecayTime, 0.1f) << "a NaN clamps to the bottom of the range";
  // The EAX 1.0 values follow the block.
  EXPECT_NEAR(l.ctl.GetEax1().Volume, 1.0f, 1e-6);
}

TEST(ReverbCtl, Eax1EnvironmentsAndVolume) {
  Listener l;
  CEax1ReverbCtl& e = l.Eax1();
  e.SetEax1Defaults();
  EXPECT_EQ(l.ctl.GetMode(), 1u);
  // The tables hold 26 rows, 0 to 25, so 30 lands on the last row instead of being ignored.
  e.SetEnvironment(30);
  UINT32 env = 0;
  EXPECT_EQ(e.GetEnvironment(&env), S_OK);
  EXPECT_EQ(env, 25u);
  EXPECT_EQ(e.GetEnvironment(nullptr), E_INVALIDARG);
  EXPECT_FLOAT_EQ(e.GetEax1().Volume, 0.48f);
  e.CommitEax1();
  const EnvReverbProps& p = l.ctl.GetProps();
  EXPECT_NEAR(p.Room, -627, 1) << "row 25, PSYCHOTIC (through the volume)";
  EXPECT_FLOAT_EQ(p.DecayTime, 7.56f);
  EXPECT_EQ(p.Reverb, -840);
  EXPECT_EQ(l.engine.lastDirty & 0x1FFFF, 0x1FFFFu);

  // Zero gain has no finite logarithm, so it has to map to the -10000 floor.
  e.SetVolume(0.0f);
  e.CommitEax1();
  EXPECT_EQ(p.Room, -10000);
  e.SetVolume(0.5f);
  e.CommitEax1();
  // 2000·log10(0.5) is -602.06, stored as the whole number -602.
  EXPECT_EQ(p.Room, -602);
  e.SetDecayTime(50.0f);
  e.SetDamping(-1.0f);
  e.CommitEax1();
  EXPECT_EQ(p.DecayTime, 20.0f);
  EXPECT_EQ(p.DecayHFRatio, 0.0f);
  EXPECT_EQ(e.GetEax1().DecayTime, 20.0f) << "written back";
  EXPECT_EQ(GainToMillibel(0.0f), -10000);
  EXPECT_EQ(GainToMillibel(1.0f), 0);
}

TEST(ReverbCtl, Eax2DeferredEnvironmentAndFlags) {
  Listener l;
  l.ctl.SetEax2Defaults();
  l.ctl.CommitEax2();
  EXPECT_EQ(l.ctl.GetProps().Reflections, -2602) << "GENERIC";
  EXPECT_EQ(l.ctl.GetProps().Flags, 63u);

  l.ctl.SetEnvironment(10);  // HANGAR
  // Committing alone does not release a deferred change. ApplyDeferred has to come first, so
  // GENERIC's reverb level of 200 is still in force here.
  l.ctl.CommitEax2();
  EXPECT_EQ(l.ctl.GetProps().Reverb, 200) << "pending: not yet applied";
  l.ctl.ApplyDeferred();
  l.ctl.CommitEax2();
  EXPECT_EQ(l.ctl.GetProps().Reverb, 198);
  EXPECT_FLOAT_EQ(l.ctl.GetProps().DecayTime, 10.05f);
  EXPECT_EQ(l.ctl.GetI3DL2().Reverb, 198) << "mirrored into the I3DL2 set";
  EXPECT_FLOAT_EQ(l.ctl.GetEax1().DecayTime, 10.05f);

  l.ctl.SetAirAbsorptionHF(-200.0f);
  l.ctl.ApplyDeferred();
  l.ctl.CommitEax2();
  EXPECT_EQ(l.ctl.GetProps().AirAbsorptionHF, -100.0f);
  EXPECT_NEAR(l.ctl.GetProps().DecayHFLimit, 20e-10f, 1e-12f);
  // 0x1F drops bit 0x20 from the 63 in force. With that bit off, the limit returns to 20 although
  // the air absorption is still -100.
  l.ctl.SetFlags(0x1F);
  l.ctl.ApplyDeferred();
  l.ctl.CommitEax2();
  EXPECT_FLOAT_EQ(l.ctl.GetProps().DecayHFLimit, 20.0f);
  EXPECT_EQ(l.engine.lastDirty & 0x10020u, 0x10020u);
  EXPECT_EQ(l.ctl.GetProps().Flags, 63u) << "the flags value itself is not copied";
}

TEST(ReverbCtl, Eax2SizeScalingFromBases) {
  Listener l;
  l.ctl.SetEax2Defaults();
  l.ctl.SetEnvironmentSize(15.0f);  // double of 7.5
  const Eax2ListenerParams& s = l.ctl.GetEax2();
  // Doubling the size doubles the times: 1.49 s becomes 2.98 s, and the delays of 0.007 s and
  // 0.011 s become 0.014 s and 0.022 s.
  EXPECT_FLOAT_EQ(s.DecayTime, 2.98f);
  EXPECT_FLOAT_EQ(s.ReflectionsDelay, 0.014f);
  EXPECT_FLOAT_EQ(s.ReverbDelay, 0.022f);
  // Levels fall as the size grows, by 2000·log10(15 / 7.5), about 602 mB.
  EXPECT_EQ(s.Reflections, -2602 - 602);
  EXPECT_EQ(s.Reverb, 200 - 602);
  EXPECT_EQ(l.ctl.GetEax2Pending(), 0x5E8u);
  // Again from the same bases.
  l.ctl.SetEnvironmentSize(7.5f);
  EXPECT_FLOAT_EQ(s.DecayTime, 1.49f);
  EXPECT_EQ(s.Reverb, 200);
  // Clamps: a huge size.
  l.ctl.SetEnvironmentSize(1000.0f);
  // The size is clamped to 100 before the ratio is taken, so the factor is 100 / 7.5, about 13.33.
  // The decay time then reaches 19.87 s, and only the reverb delay, 0.011 · 13.33, passes its
  // limit.
  EXPECT_EQ(s.EnvironmentSize, 100.0f);
  EXPECT_NEAR(s.DecayTime, 1.49 * 100 / 7.5, 1e-4);
  EXPECT_NEAR(s.ReflectionsDelay, 0.007 * 100 / 7.5, 1e-6);
  EXPECT_EQ(s.ReverbDelay, 0.1f) << "0.147 s clamped";

  // Setting the decay time rebases: the next size change scales from the new
  // decay time and the values in force then.
  l.ctl.SetEnvironmentSize(7.5f);
  l.ctl.SetDecayTime(3.0f);
  l.ctl.SetEnvironmentSize(15.0f);
  // 3 s · 15 / 7.5 gives 6 s; scaling from the old base of 1.49 s would give 2.98 s.
  EXPECT_FLOAT_EQ(s.DecayTime, 6.0f);
  EXPECT_EQ(s.Reverb, 200 - 602);

  // No base size yet: the size is stored, nothing divides by zero.
  Listener fresh;
  fresh.ctl.SetFlags(0x3F);
  fresh.ctl.SetEnvironmentSize(10.0f);
  EXPECT_EQ(fresh.ctl.GetEax2().EnvironmentSize, 10.0f);
  EXPECT_EQ(fresh.ctl.GetEax2().DecayTime, 0.0f);
}

TEST(ReverbCtl, SourceListLinksAndUnlinks) {
  CEax2ReverbCtl ctl;
  // These addresses point at no objects. The list may store, compare and count them but must not
  // dereference them, even when the controller is destroyed with b still linked.
  auto* a = reinterpret_cast<CReverbSrcCtl*>(0x10);
  auto* b = reinterpret_cast<CReverbSrcCtl*>(0x20);
  EXPECT_EQ(ctl.AddSource(a), 1);
  EXPECT_EQ(ctl.AddSource(b), 1);
  EXPECT_EQ(ctl.CountSources(), 2u);
  ctl.RemoveSource(a);
  // Removing a source that is no longer listed must change nothing, so b still counts.
  ctl.RemoveSource(a);
  EXPECT_EQ(ctl.CountSources(), 1u);
  ctl.Flush();  // no engine: nothing happens
}

TEST(ReverbCtl, TablesCarryTheirConstantColumns) {
  for (const EnvReverbProps* t : {Eax1Environments(), Eax2Environments()}) {
    for (int i = 0; i < 26; ++i) {
      EXPECT_EQ(t[i].RoomRolloffFactor, 0.0f);
      EXPECT_EQ(t[i].DecayHFLimit, 2.0f);
      EXPECT_EQ(t[i].AirAbsorptionHF, -5.0f);
      EXPECT_EQ(t[i].HFReference, 5000.0f);
    }
  }
  // The two tables differ in row 17, so one cannot stand in for the other.
  EXPECT_EQ(Eax2Environments()[17].EnvironmentSize, 100.0f);
  EXPECT_EQ(Eax1Environments()[17].EnvironmentSize, 46.5f);
  EXPECT_EQ(Eax1Volumes()[18], 1.0f);
}
