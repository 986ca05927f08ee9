// The environment reverb's source controls: one sound source's properties in
// the EAX 1.0, I3DL2 or EAX 2.0 set, converted into an internal source record
// (direct and room levels, filters, pan level, position, volumes) whose changed
// parts are applied to a source object (CReverbSrc) at each CommitSrc.
//
// CReverbSrcCtl  the internal record, registration with a listener control
// CEax1SrcCtl    EAX 1.0: the reverb mix (a negative mix follows the distance)
// CI3DL2SrcCtl   I3DL2: the working record of I3DL2SourceParams
// CEax2SrcCtl    EAX 2.0: deferred setters (ApplyDeferredSrc) on the working record
//
// m_nMode picks the conversion: 8 EAX 2.0, 2 or 4 I3DL2, anything else EAX 1.0.
// A control whose registration failed (or that was built without a listener)
// converts with the listener defaults: HF reference 5000 Hz, no distance
// rolloff, no air absorption. The names of the sets overlap (SetDirect, ...):
// each class's own setter speaks its set.
//
// Threads: one thread sets, commits and processes. Nothing allocates after the
// constructor (which registers a list node with the listener).
#pragma once

#include "reverb/I3DL2Params.h"

class CReverbCtl;
class CReverbSrc;

// The internal record as exchanged by SetSrcRecord (mask bits in brackets).
struct ReverbSrcRecord {
  INT32 Direct;        // 0x1
  INT32 DirectHF;      // 0x2
  INT32 Room;          // 0x4
  INT32 RoomHF;        // 0x8
  float Aux1;          // 0x10
  float Aux2;          // 0x20
  float Position[3];   // 0x80
  INT32 PanLevel;      // 0x40
  INT32 RoomOffset;    // 0x100
  float HFReference;   // 0x200
  float Aux3;          // 0x400
  float Aux4;          // 0x800
};

// EAX 2.0 source properties and flags.
struct Eax2SourceParams {
  INT32 Direct;               // mB, -10000 .. 1000
  INT32 DirectHF;             // mB, -10000 .. 0
  INT32 Room;                 // mB, -10000 .. 1000
  INT32 RoomHF;               // mB, -10000 .. 0
  float RoomRolloffFactor;    // 0 .. 10
  INT32 Obstruction;          // mB, -10000 .. 0
  float ObstructionLFRatio;   // 0 .. 1
  INT32 Occlusion;            // mB, -10000 .. 0
  float OcclusionLFRatio;     // 0 .. 1
  float OcclusionRoomRatio;   // 0 .. 10
  INT32 OutsideVolumeHF;      // mB, -10000 .. 0
  float AirAbsorptionFactor;  // 0 .. 10
  UINT32 Flags;               // kEax2Src*
};

enum : UINT32 { kEax2SrcDirectHFAuto = 0x1, kEax2SrcRoomAuto = 0x2, kEax2SrcRoomHFAuto = 0x4 };

class CReverbSrcCtl {
 public:
  // Registers with the listener (may be null); keeps it only when that succeeded.
  explicit CReverbSrcCtl(CReverbCtl* listener);
  virtual ~CReverbSrcCtl();
  CReverbSrcCtl(const CReverbSrcCtl&) = delete;
  CReverbSrcCtl& operator=(const CReverbSrcCtl&) = delete;

  // Links the source object and marks everything dirty. 1.
  INT32 AttachSource(CReverbSrc* source);
  // 65535 = unity; unchecked.
  virtual void SetVolumes(UINT32 left, UINT32 right);
  // A negative (or NaN) distance is refused: 0; else stored, 1.
  virtual INT32 SetDistance(float distance);
  // Fills the internal record from the active set (empty here).
  virtual void Convert() {}

  // Internal record setters: 1, or 0 (nothing stored) for a value out of range.
  INT32 SetDirect(INT32 mB);      // -10000 .. 1000
  INT32 SetRoom(INT32 mB);        // -10000 .. 1000
  INT32 SetDirectHF(INT32 mB);    // -10000 .. 0
  INT32 SetRoomHF(INT32 mB);      // -10000 .. 0
  INT32 SetPanLevel(INT32 mB);    // -10000 .. 0
  INT32 SetRoomOffset(INT32 mB);  // -10000 .. 0
  INT32 SetAux1(float v);         // 0 .. 3
  INT32 SetAux2(float v);
  INT32 SetAux3(float v);
  INT32 SetAux4(float v);
  INT32 SetHFReference(float hz);  // 0 .. 20000
  // Null or non-finite refused; a vector longer than 1 is normalised.
  INT32 SetPosition(const float (*position)[3]);
  // The masked fields in record order; the first invalid one ends the call with
  // 0 and keeps what was stored before it. 1 otherwise.
  INT32 SetSrcRecord(const ReverbSrcRecord* record, UINT32 mask);
  // Converts and applies what changed: ApplyToSource's result, or 1 when nothing
  // is dirty or no source is attached. Real-time safe.
  INT32 CommitSrc();

  INT32 GetDirectLevel() const { return m_lDirect; }
  INT32 GetDirectHFLevel() const { return m_lDirectHF; }
  INT32 GetRoomLevel() const { return m_lRoom; }
  INT32 GetRoomHFLevel() const { return m_lRoomHF; }
  float GetFilterHFReference() const { return m_fHFReference; }
  const float* GetPositionVector() const { return m_Position; }
  UINT32 GetSrcDirty() const { return m_nSrcDirty; }
  UINT32 GetMode() const { return m_nMode; }
  CReverbCtl* GetListener() const { return m_pListener; }

 protected:
  // Pushes the dirty parts of the record to the source; 0 (dirty word kept)
  // when SetAux3 or SetAux4 refuses, else 1.
  INT32 ApplyToSource();
  // The listener values the conversions read, or their defaults without a listener.
  float ListenerHFReference() const;
  float ListenerRolloff() const;
  float ListenerAirAbsorption() const;
  void StorePosition(const float* p);

  INT32 m_lDirect = 0;
  INT32 m_lDirectHF = 0;
  INT32 m_lRoom = -10000;
  INT32 m_lRoomHF = 0;
  float m_fAux1 = 0.0f;
  float m_fAux2 = 0.0f;
  float m_Position[3] = {};
  INT32 m_lPanLevel = 0;
  INT32 m_lRoomOffset = 0;
  float m_fHFReference = 5000.0f;
  float m_fAux3 = 0.0f;
  float m_fAux4 = 0.0f;
  float m_fDistance = 0.0f;
  UINT32 m_nVolumeL = 32767;
  UINT32 m_nVolumeR = 32767;
  UINT32 m_nSrcDirty = 0x1FFF;
  CReverbCtl* m_pListener = nullptr;
  CReverbSrc* m_pSource = nullptr;
  UINT32 m_nMode = 0;
};

class CEax1SrcCtl : public CReverbSrcCtl {
 public:
  explicit CEax1SrcCtl(CReverbCtl* listener) : CReverbSrcCtl(listener) {}

  // Also marks the direct and room levels.
  INT32 SetDistance(float distance) override;
  void Convert() override { EAX1Convert(); }
  void SetEax1SrcDefaults();
  // -1 .. 1 (negative: the room level follows the distance); E_INVALIDARG otherwise.
  HRESULT SetReverbMix(float mix);
  HRESULT SetReverbMix(const float* mix) { return mix ? SetReverbMix(*mix) : E_INVALIDARG; }
  HRESULT GetReverbMix(float* out) const;

 protected:
  // Direct and room levels from the mix (and the distance for a negative mix).
  void EAX1Convert();

  float m_fReverbMix = 0.0f;
};

class CI3DL2SrcCtl : public CEax1SrcCtl {
 public:
  explicit CI3DL2SrcCtl(CReverbCtl* listener) : CEax1SrcCtl(listener) {}

  void Convert() override;
  // S_OK, or E_INVALIDARG (nothing stored) for a value out of range.
  HRESULT SetDirect(INT32 mB);
  HRESULT SetDirectHF(INT32 mB);
  HRESULT SetRoom(INT32 mB);
  HRESULT SetRoomHF(INT32 mB);
  HRESULT SetRoomRolloffFactor(float f);
  HRESULT SetObstruction(INT32 mB);
  HRESULT SetObstructionLFRatio(float r);
  HRESULT SetOcclusion(INT32 mB);
  HRESULT SetOcclusionLFRatio(float r);
  // Unchecked pairs.
  HRESULT SetObstructionPair(INT32 mB, float lfRatio);
  HRESULT SetOcclusionPair(INT32 mB, float lfRatio);
  // Field by field; the first invalid one ends the call with E_INVALIDARG.
  HRESULT SetI3DL2SrcAll(const I3DL2SourceParams* p);
  void SetI3DL2SrcDefaults();
  HRESULT GetI3DL2SrcAll(I3DL2SourceParams* out) const;
  HRESULT GetObstructionPair(INT32* mB, float* lfRatio) const;
  HRESULT GetOcclusionPair(INT32* mB, float* lfRatio) const;
  const I3DL2SourceParams& GetWorkingRecord() const { return m_I3DL2Src; }

 protected:
  void I3DL2Convert();
  // The distance part of the room level: 2000·log10(distance) times the rolloffs.
  float DistanceRolloff() const;

  I3DL2SourceParams m_I3DL2Src{};
};

class CEax2SrcCtl : public CI3DL2SrcCtl {
 public:
  explicit CEax2SrcCtl(CReverbCtl* listener) : CI3DL2SrcCtl(listener) {}

  void Convert() override;
  // Also marks the room high band and the direct high band.
  INT32 SetDistance(float distance) override;
  // The share of the listener outside the source's cone (unchecked).
  virtual void SetConeOutside(float share);

  // S_OK, or E_INVALIDARG (nothing stored); each marks its pending group.
  HRESULT SetDirect(INT32 mB);
  HRESULT SetDirectHF(INT32 mB);
  HRESULT SetRoom(INT32 mB);
  HRESULT SetRoomHF(INT32 mB);
  HRESULT SetRoomRolloffFactor(float f);
  HRESULT SetObstruction(INT32 mB);
  HRESULT SetObstructionLFRatio(float r);
  HRESULT SetOcclusion(INT32 mB);
  HRESULT SetOcclusionLFRatio(float r);
  HRESULT SetOcclusionRoomRatio(float r);
  HRESULT SetOutsideVolumeHF(INT32 mB);
  HRESULT SetAirAbsorptionFactor(float f);
  HRESULT SetSrcFlags(UINT32 flags);
  HRESULT SetEax2SrcAll(const Eax2SourceParams* p);
  void SetEax2SrcDefaults();
  // Pending groups move into the working record and mark the internal record.
  void ApplyDeferredSrc();
  HRESULT SetPositionChecked(const float (*position)[3]);
  HRESULT GetEax2SrcAll(Eax2SourceParams* out) const;
  HRESULT GetSrcFlags(UINT32* out) const;
  HRESULT GetPosition(float (*out)[3]) const;
  UINT32 GetEax2SrcPending() const { return m_nEax2SrcPending; }

 protected:
  void EAX2Convert();

  float m_fOcclusionRoomRatio = 0.0f;
  INT32 m_lOutsideVolumeHF = 0;
  float m_fAirAbsorptionFactor = 0.0f;
  UINT32 m_nEax2SrcPending = 0;
  Eax2SourceParams m_Eax2Src{};  // its Flags are the source's EAX 2.0 flags
  float m_fConeOutside = 0.0f;
};
