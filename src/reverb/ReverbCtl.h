// The environment reverb's listener controls: the room described in any of
// three property sets (EAX 1.0, I3DL2, EAX 2.0), converted into one engine
// property block whose changed fields are handed to the engine (CSwReverb).
//
// CReverbCtl       engine link, engine block, the registered source controls
// CEax1ReverbCtl   EAX 1.0 listener set and the preset lock
// CI3DL2ReverbCtl  I3DL2 listener set and the preset block
// CEax2ReverbCtl   EAX 2.0 listener set (deferred: ApplyDeferred, CommitEax2)
//
// Setters store values without checks and mark them; the conversions clamp
// each value to its range, write it back into its set, store it in the engine
// block and mark the engine's dirty bit. While the preset lock is set only
// SetPreset records reach the engine. The names of the three sets overlap
// (SetRoom, SetDecayTime, ...): each class's own setter speaks its set; reach a
// base set through a reference to its class.
//
// Threads: none of their own; one thread sets, commits and processes. Commit and
// the setters allocate nothing (AddSource allocates a list node).
#pragma once

#include "reverb/I3DL2Params.h"
#include "reverb/SwReverb.h"

class CReverbSrcCtl;

struct Eax1ListenerParams {
  UINT32 Environment;  // 0 .. 25
  float Volume;        // 0 .. 1
  float DecayTime;     // s
  float Damping;       // 0 .. 2
};

struct Eax2ListenerParams {
  INT32 Room;                  // mB            0x1
  INT32 RoomHF;                // mB            0x2
  float RoomRolloffFactor;     //               0x4
  float DecayTime;             // s             0x8
  float DecayHFRatio;          //               0x10
  INT32 Reflections;           // mB            0x20
  float ReflectionsDelay;      // s             0x40
  INT32 Reverb;                // mB            0x80
  float ReverbDelay;           // s             0x100
  UINT32 Environment;          // 0 .. 25       0x200
  float EnvironmentSize;       // 1 .. 100      0x400
  float EnvironmentDiffusion;  // 0 .. 1        0x800
  float AirAbsorptionHF;       // mB per metre  0x1000
  UINT32 Flags;                //               0x2000
};
static_assert(sizeof(Eax2ListenerParams) == 56);

// EAX 2.0 listener flags: what follows the environment size.
enum : UINT32 {
  kEax2DecayTimeScale = 0x1, kEax2ReflectionsScale = 0x2, kEax2ReflectionsDelayScale = 0x4,
  kEax2ReverbScale = 0x8, kEax2ReverbDelayScale = 0x10, kEax2DecayHFLimit = 0x20,
};

// The 26 environments of each set, in the layout of the engine block.
const EnvReverbProps* Eax1Environments();
const EnvReverbProps* Eax2Environments();
const float* Eax1Volumes();
// The I3DL2 default listener values (the reverb off).
const I3DL2ListenerParams& I3DL2DefaultListener();

// A gain as a level: truncation of 2000·log10(g); -10000 for g of 0 or less.
INT32 GainToMillibel(float g);

class CReverbCtl {
 public:
  CReverbCtl() = default;
  virtual ~CReverbCtl();
  CReverbCtl(const CReverbCtl&) = delete;
  CReverbCtl& operator=(const CReverbCtl&) = delete;

  // Stores the engine and resets the engine block. 1.
  INT32 AttachEngine(CSwReverb* engine);
  // Engine block zero except DecayHFLimit 20 and HFReference 5000; every bit dirty. 0.
  INT32 ResetEngineProps();
  // 1, or 0 when the list node cannot be allocated.
  INT32 AddSource(CReverbSrcCtl* source);
  void RemoveSource(CReverbSrcCtl* source);
  // Hands the dirty fields to the engine.
  void Flush();

  // Listener values the source conversions read (distance rolloff, air absorption).
  virtual float ListenerRolloff() const { return 0.0f; }
  virtual float AirAbsorption() const { return 0.0f; }

  const EnvReverbProps& GetProps() const { return m_Props; }
  UINT32 GetPropDirty() const { return m_nPropDirty; }
  UINT32 GetMode() const { return m_nMode; }
  UINT32 CountSources() const;

 protected:
  struct SourceNode {
    CReverbSrcCtl* pSource;
    SourceNode* pNext;
  };
  SourceNode* m_pSources = nullptr;
  CSwReverb* m_pEngine = nullptr;
  EnvReverbProps m_Props{};
  UINT32 m_nPropDirty = 0;
  UINT32 m_nMode = 0;
};

class CEax1ReverbCtl : public CReverbCtl {
 public:
  CEax1ReverbCtl() = default;

  void SetEax1Defaults();
  void SetEax1All(const Eax1ListenerParams* p);
  // An index above 25 is taken as 25; loads the environment's volume, decay time and damping.
  void SetEnvironment(UINT32 index);
  void SetVolume(float v) { m_fVolume = v; m_nEax1Dirty |= 0x2; }
  void SetDecayTime(float s) { m_fDecayTime = s; m_nEax1Dirty |= 0x4; }
  void SetDamping(float d) { m_fDamping = d; m_nEax1Dirty |= 0x8; }
  HRESULT GetEnvironment(UINT32* out) const;
  void CommitEax1();

  Eax1ListenerParams GetEax1() const { return {m_nEnvironment, m_fVolume, m_fDecayTime, m_fDamping}; }
  UINT32 IsPresetLocked() const { return m_bPresetLock; }

 protected:
  void ConvertEax1();
  // The EAX 1.0 values follow the engine block.
  void MirrorToEax1();

  UINT32 m_nEnvironment = 0;
  float m_fVolume = 0.0f;
  float m_fDecayTime = 0.0f;
  float m_fDamping = 0.0f;
  UINT32 m_bPresetLock = 0;
  UINT32 m_nEax1Dirty = 0;
};

class CI3DL2ReverbCtl : public CEax1ReverbCtl {
 public:
  CI3DL2ReverbCtl() { m_nMode = 2; }

  void SetI3DL2DefaultsMode2() { LoadI3DL2Defaults(2); }
  void SetI3DL2DefaultsMode4() { LoadI3DL2Defaults(4); }
  // Copies the record and sets the lock; converted at the next Commit. 0, or
  // E_INVALIDARG (nothing changed) for a null record.
  INT32 SetPreset(const I3DL2ListenerParams* preset, UINT32 lock);
  void SetI3DL2All(const I3DL2ListenerParams* p);
  void SetRoom(INT32 v) { m_I3DL2.Room = v; m_nI3DL2Dirty |= 0x1; }
  void SetRoomHF(INT32 v) { m_I3DL2.RoomHF = v; m_nI3DL2Dirty |= 0x2; }
  void SetRoomRolloffFactor(float v) { m_I3DL2.RoomRolloffFactor = v; m_nI3DL2Dirty |= 0x4; }
  void SetDecayTime(float v) { m_I3DL2.DecayTime = v; m_nI3DL2Dirty |= 0x8; }
  void SetDecayHFRatio(float v) { m_I3DL2.DecayHFRatio = v; m_nI3DL2Dirty |= 0x10; }
  void SetReflections(INT32 v) { m_I3DL2.Reflections = v; m_nI3DL2Dirty |= 0x20; }
  void SetReflectionsDelay(float v) { m_I3DL2.ReflectionsDelay = v; m_nI3DL2Dirty |= 0x40; }
  void SetReverb(INT32 v) { m_I3DL2.Reverb = v; m_nI3DL2Dirty |= 0x80; }
  void SetReverbDelay(float v) { m_I3DL2.ReverbDelay = v; m_nI3DL2Dirty |= 0x100; }
  void SetDiffusion(float v) { m_I3DL2.Diffusion = v; m_nI3DL2Dirty |= 0x200; }
  void SetDensity(float v) { m_I3DL2.Density = v; m_nI3DL2Dirty |= 0x400; }
  void SetHFReference(float v) { m_I3DL2.HFReference = v; m_nI3DL2Dirty |= 0x800; }
  // Preset, I3DL2 and EAX 1.0 conversions, then the engine. Run before every block.
  void Commit();

  float ListenerRolloff() const override { return m_fListenerRolloff; }
  const I3DL2ListenerParams& GetI3DL2() const { return m_I3DL2; }
  const I3DL2ListenerParams& GetPreset() const { return m_Preset; }
  UINT32 GetI3DL2Dirty() const { return m_nI3DL2Dirty; }

 protected:
  void LoadI3DL2Defaults(UINT32 mode);
  void ConvertPreset();
  void ConvertI3DL2();

  float m_fListenerRolloff = 0.0f;
  I3DL2ListenerParams m_Preset{};
  I3DL2ListenerParams m_I3DL2{};
  UINT32 m_bPresetPending = 0;
  UINT32 m_nI3DL2Dirty = 0;
};

class CEax2ReverbCtl : public CI3DL2ReverbCtl {
 public:
  // The values the environment-size scaling starts from.
  struct SizeBase {
    float DecayTime;
    INT32 Reflections;
    float ReflectionsDelay;
    INT32 Reverb;
    float ReverbDelay;
    float EnvironmentSize;
  };

  CEax2ReverbCtl() = default;

  void SetEax2Defaults();
  void SetEax2All(const Eax2ListenerParams* p);
  void SetRoom(INT32 v) { m_Eax2.Room = v; m_nEax2Pending |= 0x1; }
  void SetRoomHF(INT32 v) { m_Eax2.RoomHF = v; m_nEax2Pending |= 0x2; }
  void SetRoomRolloffFactor(float v) { m_Eax2.RoomRolloffFactor = v; m_nEax2Pending |= 0x4; }
  void SetDecayHFRatio(float v) { m_Eax2.DecayHFRatio = v; m_nEax2Pending |= 0x10; }
  void SetEnvironmentDiffusion(float v) { m_Eax2.EnvironmentDiffusion = v; m_nEax2Pending |= 0x800; }
  void SetAirAbsorptionHF(float v) { m_Eax2.AirAbsorptionHF = v; m_nEax2Pending |= 0x1000; }
  void SetFlags(UINT32 v) { m_Eax2.Flags = v; m_nEax2Pending |= 0x2000; }
  // The size-dependent properties: rebase, then the value becomes its own base too.
  void SetDecayTime(float v) { SetSized(&Eax2ListenerParams::DecayTime, &SizeBase::DecayTime, v, 0x8); }
  void SetReflections(INT32 v) { SetSized(&Eax2ListenerParams::Reflections, &SizeBase::Reflections, v, 0x20); }
  void SetReflectionsDelay(float v) {
    SetSized(&Eax2ListenerParams::ReflectionsDelay, &SizeBase::ReflectionsDelay, v, 0x40);
  }
  void SetReverb(INT32 v) { SetSized(&Eax2ListenerParams::Reverb, &SizeBase::Reverb, v, 0x80); }
  void SetReverbDelay(float v) { SetSized(&Eax2ListenerParams::ReverbDelay, &SizeBase::ReverbDelay, v, 0x100); }
  // An index above 25 is taken as 25; loads the environment row and its bases.
  void SetEnvironment(UINT32 index);
  // Stores the size and scales what the flags name from the bases.
  void SetEnvironmentSize(float size);
  void RebaseSizeProps();
  // Copies a 17-column environment row into the set (environment, bases and dirty words stay).
  void LoadEax2Row(const EnvReverbProps* row);
  // Pending changes become changes to convert.
  void ApplyDeferred() { m_nEax2Dirty |= m_nEax2Pending; m_nEax2Pending = 0; }
  void CommitEax2();

  float AirAbsorption() const override { return m_fAirAbsorption; }
  const Eax2ListenerParams& GetEax2() const { return m_Eax2; }
  const SizeBase& GetSizeBase() const { return m_Eax2Base; }
  UINT32 GetEax2Pending() const { return m_nEax2Pending; }
  UINT32 GetEax2Dirty() const { return m_nEax2Dirty; }

 protected:
  // Rebases, then stores v as the property and as its own base; marks bit.
  template <class T>
  void SetSized(T Eax2ListenerParams::*prop, T SizeBase::*base, T v, UINT32 bit) {
    RebaseSizeProps();
    m_Eax2.*prop = v;
    m_Eax2Base.*base = v;
    m_nEax2Pending |= bit;
  }
  void ConvertEax2();
  void UpdateDecayHFLimit();
  void MirrorToI3DL2();

  Eax2ListenerParams m_Eax2{};
  SizeBase m_Eax2Base{};
  UINT32 m_nEax2Pending = 0;
  UINT32 m_nEax2Dirty = 0;
  float m_fAirAbsorption = 0.0f;
};
