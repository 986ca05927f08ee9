/*
 * Turns property calls into level changes for one sound source. Range-checked setters store a
 * value and set bits in a dirty word. CommitSrc then runs the virtual Convert, which recomputes
 * the marked levels from the active property set, and ApplyToSource pushes the marked groups and
 * clears the word. Setters and conversions share the bit layout, so a setter has to mark each
 * group whose formula reads its field. EAX 2.0 values wait in a second record until
 * ApplyDeferredSrc moves them, so that call must come before CommitSrc.
 */
#include "reverb/ReverbSrcCtl.h"

#include <cmath>

#include "reverb/ReverbCtl.h"
#include "reverb/ReverbSrc.h"

namespace {

// Equals -10000 mB (2000·log10(0.00001)), the floor of the level ranges; LevelOf tests it first,
// so log10 never sees zero.
constexpr float kMinGain = 0.00001f;

// Both ends are included. The bounds must have the type of v: a float with integer bounds would
// make the overload call ambiguous.
bool InRange(INT32 v, INT32 lo, INT32 hi) { return v >= lo && v <= hi; }
bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }  // NaN is out

// Truncation toward zero of a level in mB (NaN as 0, limited to +-1e6).
INT32 TruncMB(double v) {
  // NaN and values outside the INT32 range have no defined cast, so both are handled first. The
  // 1e6 limit also leaves room for the offsets that callers add to the result.
  if (!(v == v)) return 0;
  if (v > 1e6) v = 1e6;
  if (v < -1e6) v = -1e6;
  return static_cast<INT32>(v);
}

// 2000·log10(g) truncated, or -10000 at or below the smallest gain.
INT32 LevelOf(double g) { return g <= kMinGain ? -10000 : TruncMB(2000.0 * std::log10(g)); }

}  // namespace

// --- CReverbSrcCtl ----------------------------------------------------------

CReverbSrcCtl::CReverbSrcCtl(CReverbCtl* listener) {
  // AddSource receives the object while its base part is still being built, so a virtual call made
  // from there would reach the CReverbSrcCtl versions.
  if (listener && listener->AddSource(this) == 1) m_pListener = listener;
}

CReverbSrcCtl::~CReverbSrcCtl() {
  // The pointer is set only after a successful registration, so a refused control is not removed.
  // The listener has to outlive the control, as it is called here.
  if (m_pListener) m_pListener->RemoveSource(this);
}

INT32 CReverbSrcCtl::AttachSource(CReverbSrc* source) {
  // No reference is taken: the source must stay alive until another one, or null, is attached.
  // With null, CommitSrc returns 1 and the dirty bits wait.
  m_pSource = source;
  // All thirteen groups are marked, so the next commit gives the new source the whole record and
  // not just later changes.
  m_nSrcDirty = 0x1FFF;
  return 1;
}

void CReverbSrcCtl::SetVolumes(UINT32 left, UINT32 right) {
  m_nVolumeL = left;
  m_nVolumeR = right;
  m_nSrcDirty |= 0x1000;
}

INT32 CReverbSrcCtl::SetDistance(float distance) {
  // Written as a negated comparison so that NaN fails too. No bit is set here, because which
  // levels depend on distance is decided by the overrides.
  if (!(distance >= 0.0f)) return 0;
  m_fDistance = distance;
  return 1;
}

#define NV_SRC_SETTER(Name, Type, Field, Lo, Hi, Bit) \
  INT32 CReverbSrcCtl::Name(Type v) {                 \
    if (!InRange(v, Lo, Hi)) return 0;                \
    Field = v;                                        \
    m_nSrcDirty |= (Bit);                             \
    return 1;                                         \
  }
// The bits are the mask bits of ReverbSrcRecord; 0x1000 for the volumes has no field there. In a
// derived class, marking a level bit makes the next commit recompute that level from the active
// set.
NV_SRC_SETTER(SetDirect, INT32, m_lDirect, -10000, 1000, 0x1)
NV_SRC_SETTER(SetRoom, INT32, m_lRoom, -10000, 1000, 0x4)
NV_SRC_SETTER(SetDirectHF, INT32, m_lDirectHF, -10000, 0, 0x2)
NV_SRC_SETTER(SetRoomHF, INT32, m_lRoomHF, -10000, 0, 0x8)
NV_SRC_SETTER(SetPanLevel, INT32, m_lPanLevel, -10000, 0, 0x40)
NV_SRC_SETTER(SetRoomOffset, INT32, m_lRoomOffset, -10000, 0, 0x100)
NV_SRC_SETTER(SetAux1, float, m_fAux1, 0.0f, 3.0f, 0x10)
NV_SRC_SETTER(SetAux2, float, m_fAux2, 0.0f, 3.0f, 0x20)
NV_SRC_SETTER(SetAux3, float, m_fAux3, 0.0f, 3.0f, 0x400)
NV_SRC_SETTER(SetAux4, float, m_fAux4, 0.0f, 3.0f, 0x800)
NV_SRC_SETTER(SetHFReference, float, m_fHFReference, 0.0f, 20000.0f, 0x200)
#undef NV_SRC_SETTER

void CReverbSrcCtl::StorePosition(const float* p) {
  for (int k = 0; k < 3; ++k) m_Position[k] = p[k];
  const double x = p[0], y = p[1], z = p[2];
  // Computed in double, since the squares of large finite floats would overflow a float. Example:
  // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8), while (0.3, 0, 0.4) stays as it is. With the
  // length at most 1, the panning factors 1 - x and 1 + x cannot go negative.
  const double len = std::sqrt(x * x + y * y + z * z);
  if (len > 1.0)
    for (float& c : m_Position) c = static_cast<float>(c / len);
  m_nSrcDirty |= 0x80;
}

INT32 CReverbSrcCtl::SetPosition(const float (*position)[3]) {
  if (!position) return 0;
  for (float c : *position)
    if (!std::isfinite(c)) return 0;
  StorePosition(*position);
  return 1;
}

// The setters are not virtual, so these calls reach the internal record even on a derived object
// that has setters of the same name.
INT32 CReverbSrcCtl::SetSrcRecord(const ReverbSrcRecord* r, UINT32 mask) {
  if (!r) return 0;
  if ((mask & 0x1) && !SetDirect(r->Direct)) return 0;
  if ((mask & 0x2) && !SetDirectHF(r->DirectHF)) return 0;
  if ((mask & 0x10) && !SetAux1(r->Aux1)) return 0;
  if ((mask & 0x4) && !SetRoom(r->Room)) return 0;
  if ((mask & 0x8) && !SetRoomHF(r->RoomHF)) return 0;
  if ((mask & 0x20) && !SetAux2(r->Aux2)) return 0;
  if ((mask & 0x40) && !SetPanLevel(r->PanLevel)) return 0;
  if ((mask & 0x80) && !SetPosition(&r->Position)) return 0;
  if ((mask & 0x100) && !SetRoomOffset(r->RoomOffset)) return 0;
  if ((mask & 0x200) && !SetHFReference(r->HFReference)) return 0;
  if ((mask & 0x400) && !SetAux3(r->Aux3)) return 0;
  if ((mask & 0x800) && !SetAux4(r->Aux4)) return 0;
  return 1;
}

INT32 CReverbSrcCtl::CommitSrc() {
  if (m_nSrcDirty == 0 || !m_pSource) return 1;
  // Convert must run first: it reads the dirty word to choose what to recompute, and ApplyToSource
  // clears that word.
  Convert();
  return ApplyToSource();
}

INT32 CReverbSrcCtl::ApplyToSource() {
  const UINT32 d = m_nSrcDirty;
  CReverbSrc* s = m_pSource;
  // Pan level or position changed. The source keeps the pointer to m_Position and reads it again
  // at later changes, so this control must outlive that use. The floor level gives a true 0, not
  // the small gain 0.00001.
  if (d & 0xC0) s->SetGain(m_lPanLevel > -10000 ? MillibelToGain(m_lPanLevel) : 0.0f, m_Position);
  if (d & 0x104) {
    // Room and offset may add up to less than the floor: -6000 and -5000 give -11000, which is
    // sent as gain 0.
    const INT32 sum = m_lRoomOffset + m_lRoom;
    s->SetRoomLevel(sum > -10000 ? MillibelToGain(sum) : 0.0f);
  }
  if (d & 0x1000) s->SetVolumes(m_nVolumeL, m_nVolumeR);
  // A refusal leaves before the filters are set and with the dirty word intact, so the next commit
  // converts and pushes every marked group again, including those already sent.
  if ((d & 0x400) && s->SetAux3(m_fAux3) == 0) return 0;
  if ((d & 0x800) && s->SetAux4(m_fAux4) == 0) return 0;
  if (d & 0x10) s->SetAux1(m_fAux1);
  if (d & 0x20) s->SetAux2(m_fAux2);
  // The HF reference bit 0x200 is in both filter masks because both shelves are designed at that
  // frequency. Setting a filter can clear its state, as CHSSwReverbSrc does, so it is done only
  // for a marked group.
  if (d & 0x203) s->SetDirectFilter(m_lDirect, m_lDirectHF, m_fHFReference);
  if (d & 0x20C) s->SetRoomFilter(m_lRoom, m_lRoomHF, m_fHFReference);
  m_nSrcDirty = 0;
  return 1;
}

float CReverbSrcCtl::ListenerHFReference() const { return m_pListener ? m_pListener->GetProps().HFReference : 5000.0f; }
float CReverbSrcCtl::ListenerRolloff() const { return m_pListener ? m_pListener->ListenerRolloff() : 0.0f; }
float CReverbSrcCtl::ListenerAirAbsorption() const { return m_pListener ? m_pListener->AirAbsorption() : 0.0f; }

// --- CEax1SrcCtl ------------------------------------------------------------

INT32 CEax1SrcCtl::SetDistance(float distance) {
  if (!CReverbSrcCtl::SetDistance(distance)) return 0;
  // With a negative mix the room level depends on the distance, so it has to be recomputed.
  m_nSrcDirty |= 0x5;
  return 1;
}

void CEax1SrcCtl::SetEax1SrcDefaults() {
  m_nSrcDirty |= 0x5;
  // Any negative mix selects the distance-driven room level; its size does not matter.
  m_fReverbMix = -1.0f;
  m_nMode = 1;
}

HRESULT CEax1SrcCtl::SetReverbMix(float mix) {
  if (!InRange(mix, -1.0f, 1.0f)) return E_INVALIDARG;
  m_fReverbMix = mix;
  m_nSrcDirty |= 0x5;
  // Setting a mix also switches the control to the EAX 1.0 conversion, whichever set was active
  // before.
  m_nMode = 1;
  return S_OK;
}

HRESULT CEax1SrcCtl::GetReverbMix(float* out) const {
  if (!out) return E_INVALIDARG;
  *out = m_fReverbMix;
  return S_OK;
}

void CEax1SrcCtl::EAX1Convert() {
  const double mix = m_fReverbMix;
  // The direct path stays at full level up to a mix of 0.5 and then fades out. A mix of 0.75 gives
  // the gain 2·0.25 = 0.5, so -602 mB, with the room at -249 mB; a mix of 1 gives -10000 and 0.
  m_lDirect = mix > 0.5 ? LevelOf(2.0 * (1.0 - mix)) : 0;
  if (mix >= 0.0) {
    m_lRoom = LevelOf(mix);
  } else {
    // Distance 4 gives the gain 1/(0.25·4 + 1) = 0.5, so -602 mB; below distance 1 the room stays
    // at 0 mB.
    m_lRoom = m_fDistance >= 1.0f ? LevelOf(1.0 / (0.25 * m_fDistance + 1.0)) : 0;
  }
}

// --- CI3DL2SrcCtl -----------------------------------------------------------

#define NV_I3DL2_SETTER(Name, Type, Field, Lo, Hi, Bits) \
  HRESULT CI3DL2SrcCtl::Name(Type v) {                   \
    if (!InRange(v, Lo, Hi)) return E_INVALIDARG;        \
    m_I3DL2Src.Field = v;                                \
    m_nSrcDirty |= (Bits);                               \
    return S_OK;                                         \
  }
// Each mask names the levels that read the field: obstruction acts on the direct path only (0x3),
// occlusion on direct and room (0xF), the rolloff on the room level (0x4). The setters leave
// m_nMode alone, and in mode 1 the stored values are not read.
NV_I3DL2_SETTER(SetDirect, INT32, Direct, -10000, 1000, 0x1)
NV_I3DL2_SETTER(SetDirectHF, INT32, DirectHF, -10000, 0, 0x2)
NV_I3DL2_SETTER(SetRoom, INT32, Room, -10000, 1000, 0x4)
NV_I3DL2_SETTER(SetRoomHF, INT32, RoomHF, -10000, 0, 0x8)
NV_I3DL2_SETTER(SetRoomRolloffFactor, float, RoomRolloffFactor, 0.0f, 10.0f, 0x4)
NV_I3DL2_SETTER(SetObstruction, INT32, Obstruction, -10000, 0, 0x3)
NV_I3DL2_SETTER(SetObstructionLFRatio, float, ObstructionLFRatio, 0.0f, 1.0f, 0x3)
NV_I3DL2_SETTER(SetOcclusion, INT32, Occlusion, -10000, 0, 0xF)
NV_I3DL2_SETTER(SetOcclusionLFRatio, float, OcclusionLFRatio, 0.0f, 1.0f, 0xF)
#undef NV_I3DL2_SETTER

HRESULT CI3DL2SrcCtl::SetObstructionPair(INT32 mB, float lfRatio) {
  // The values may lie outside the setter ranges; TruncMB limits their weighted sum when the
  // levels are converted.
  m_I3DL2Src.Obstruction = mB;
  m_I3DL2Src.ObstructionLFRatio = lfRatio;
  m_nSrcDirty |= 0x3;
  return S_OK;
}

HRESULT CI3DL2SrcCtl::SetOcclusionPair(INT32 mB, float lfRatio) {
  m_I3DL2Src.Occlusion = mB;
  m_I3DL2Src.OcclusionLFRatio = lfRatio;
  m_nSrcDirty |= 0xF;
  return S_OK;
}

// Not all-or-nothing: after a failure the fields before the bad one stay stored and marked, so the
// next commit applies them.
HRESULT CI3DL2SrcCtl::SetI3DL2SrcAll(const I3DL2SourceParams* p) {
  if (!p) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (FAILED(hr = SetDirect(p->Direct))) return hr;
  if (FAILED(hr = SetDirectHF(p->DirectHF))) return hr;
  if (FAILED(hr = SetRoom(p->Room))) return hr;
  m_nSrcDirty |= 0x6;
  if (FAILED(hr = SetRoomHF(p->RoomHF))) return hr;
  m_nSrcDirty |= 0xE;
  if (FAILED(hr = SetRoomRolloffFactor(p->RoomRolloffFactor))) return hr;
  if (FAILED(hr = SetObstruction(p->Obstruction))) return hr;
  if (FAILED(hr = SetObstructionLFRatio(p->ObstructionLFRatio))) return hr;
  if (FAILED(hr = SetOcclusion(p->Occlusion))) return hr;
  return SetOcclusionLFRatio(p->OcclusionLFRatio);
}

void CI3DL2SrcCtl::SetI3DL2SrcDefaults() {
  SetEax1SrcDefaults();
  // Must follow SetEax1SrcDefaults, which sets mode 1.
  m_nMode = 2;
  m_nSrcDirty |= 0xF;
  m_I3DL2Src = I3DL2SourceParams{};
  m_I3DL2Src.OcclusionLFRatio = 0.25f;
}

HRESULT CI3DL2SrcCtl::GetI3DL2SrcAll(I3DL2SourceParams* out) const {
  if (!out) return E_INVALIDARG;
  *out = m_I3DL2Src;
  return S_OK;
}

HRESULT CI3DL2SrcCtl::GetObstructionPair(INT32* mB, float* lfRatio) const {
  if (!mB || !lfRatio) return E_INVALIDARG;
  *mB = m_I3DL2Src.Obstruction;
  *lfRatio = m_I3DL2Src.ObstructionLFRatio;
  return S_OK;
}

HRESULT CI3DL2SrcCtl::GetOcclusionPair(INT32* mB, float* lfRatio) const {
  if (!mB || !lfRatio) return E_INVALIDARG;
  *mB = m_I3DL2Src.Occlusion;
  *lfRatio = m_I3DL2Src.OcclusionLFRatio;
  return S_OK;
}

void CI3DL2SrcCtl::Convert() {
  if (m_nMode == 2 || m_nMode == 4) {
    I3DL2Convert();
  } else {
    EAX1Convert();
  }
}

float CI3DL2SrcCtl::DistanceRolloff() const {
  // Up to distance 1 there is no rolloff, which also keeps log10 away from zero and negative
  // results.
  if (!(m_fDistance > 1.0f)) return 0.0f;
  // Truncated to whole mB before the factors are applied: distance 2 gives 602, and with both
  // factors at 1 the room level drops by 602 mB.
  const float d = static_cast<float>(TruncMB(2000.0 * std::log10(static_cast<double>(m_fDistance))));
  return d * ListenerRolloff() * m_I3DL2Src.RoomRolloffFactor;
}

// Each obstruction or occlusion value is split by its LF ratio: that share lowers the level, the
// rest lowers the high band. Obstruction -1000 and occlusion -2000, both with ratio 0.25, give
// direct -250 - 500 = -750 and direct HF -750 - 1500 = -2250. The room takes only the occlusion
// part, -500 and -1500. Unmarked levels keep their last result.
void CI3DL2SrcCtl::I3DL2Convert() {
  const I3DL2SourceParams& s = m_I3DL2Src;
  const float obs = static_cast<float>(s.Obstruction), occ = static_cast<float>(s.Occlusion);
  const UINT32 d = m_nSrcDirty;
  if (d & 0x1) m_lDirect = TruncMB(occ * s.OcclusionLFRatio + obs * s.ObstructionLFRatio) + s.Direct;
  if (d & 0x2)
    m_lDirectHF = TruncMB((1.0f - s.ObstructionLFRatio) * obs + (1.0f - s.OcclusionLFRatio) * occ) + s.DirectHF;
  if (d & 0x4) m_lRoom = TruncMB(occ * s.OcclusionLFRatio - DistanceRolloff()) + s.Room;
  if (d & 0x8) m_lRoomHF = TruncMB((1.0f - s.OcclusionLFRatio) * occ) + s.RoomHF;
  if (d & 0x200) m_fHFReference = ListenerHFReference();
}

// --- CEax2SrcCtl ------------------------------------------------------------

#define NV_EAX2_SETTER(Name, Type, Field, Lo, Hi, Bits) \
  HRESULT CEax2SrcCtl::Name(Type v) {                   \
    if (!InRange(v, Lo, Hi)) return E_INVALIDARG;       \
    m_Eax2Src.Field = v;                                \
    m_nEax2SrcPending |= (Bits);                        \
    return S_OK;                                        \
  }
// Values go to the deferred record, which GetEax2SrcAll reads back at once, but the conversion
// sees them only after ApplyDeferredSrc. The pending bits have the same meaning as the dirty bits.
NV_EAX2_SETTER(SetDirect, INT32, Direct, -10000, 1000, 0x1)
NV_EAX2_SETTER(SetDirectHF, INT32, DirectHF, -10000, 0, 0x2)
NV_EAX2_SETTER(SetRoom, INT32, Room, -10000, 1000, 0x4)
NV_EAX2_SETTER(SetRoomHF, INT32, RoomHF, -10000, 0, 0x8)
NV_EAX2_SETTER(SetRoomRolloffFactor, float, RoomRolloffFactor, 0.0f, 10.0f, 0x4)
NV_EAX2_SETTER(SetObstruction, INT32, Obstruction, -10000, 0, 0x3)
NV_EAX2_SETTER(SetObstructionLFRatio, float, ObstructionLFRatio, 0.0f, 1.0f, 0x3)
NV_EAX2_SETTER(SetOcclusion, INT32, Occlusion, -10000, 0, 0xF)
NV_EAX2_SETTER(SetOcclusionLFRatio, float, OcclusionLFRatio, 0.0f, 1.0f, 0xF)
NV_EAX2_SETTER(SetOcclusionRoomRatio, float, OcclusionRoomRatio, 0.0f, 10.0f, 0xC)
NV_EAX2_SETTER(SetOutsideVolumeHF, INT32, OutsideVolumeHF, -10000, 0, 0xA)
NV_EAX2_SETTER(SetAirAbsorptionFactor, float, AirAbsorptionFactor, 0.0f, 10.0f, 0xA)
#undef NV_EAX2_SETTER

HRESULT CEax2SrcCtl::SetSrcFlags(UINT32 flags) {
  m_Eax2Src.Flags = flags;
  // The three flags switch terms in direct HF, room and room HF; the direct level has none.
  m_nEax2SrcPending |= 0xE;
  return S_OK;
}

HRESULT CEax2SrcCtl::SetEax2SrcAll(const Eax2SourceParams* p) {
  if (!p) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (FAILED(hr = SetDirect(p->Direct))) return hr;
  if (FAILED(hr = SetDirectHF(p->DirectHF))) return hr;
  if (FAILED(hr = SetRoom(p->Room))) return hr;
  m_nEax2SrcPending |= 0x6;
  if (FAILED(hr = SetRoomHF(p->RoomHF))) return hr;
  m_nEax2SrcPending |= 0xE;
  if (FAILED(hr = SetRoomRolloffFactor(p->RoomRolloffFactor))) return hr;
  if (FAILED(hr = SetObstruction(p->Obstruction))) return hr;
  if (FAILED(hr = SetObstructionLFRatio(p->ObstructionLFRatio))) return hr;
  if (FAILED(hr = SetOcclusion(p->Occlusion))) return hr;
  if (FAILED(hr = SetOcclusionLFRatio(p->OcclusionLFRatio))) return hr;
  if (FAILED(hr = SetOcclusionRoomRatio(p->OcclusionRoomRatio))) return hr;
  if (FAILED(hr = SetOutsideVolumeHF(p->OutsideVolumeHF))) return hr;
  if (FAILED(hr = SetAirAbsorptionFactor(p->AirAbsorptionFactor))) return hr;
  return SetSrcFlags(p->Flags);
}

void CEax2SrcCtl::SetEax2SrcDefaults() {
  m_nMode = 8;
  m_nEax2SrcPending |= 0xF;
  m_Eax2Src.Direct = m_Eax2Src.DirectHF = m_Eax2Src.Room = m_Eax2Src.RoomHF = 0;
  m_Eax2Src.OcclusionLFRatio = 0.25f;
  m_Eax2Src.OcclusionRoomRatio = 0.5f;
  m_Eax2Src.OutsideVolumeHF = 0;
  m_Eax2Src.AirAbsorptionFactor = 1.0f;
  // Turns on all three automatic terms.
  m_Eax2Src.Flags = 7;
  m_fConeOutside = 0.0f;
  // The working record takes these values at once.
  m_I3DL2Src.Direct = m_Eax2Src.Direct;
  m_I3DL2Src.OcclusionLFRatio = 0.25f;
  m_I3DL2Src.Obstruction = 0;
  m_I3DL2Src.ObstructionLFRatio = 0.0f;
  m_I3DL2Src.Occlusion = 0;
  m_fAirAbsorptionFactor = 1.0f;
  m_I3DL2Src.DirectHF = 0;
  m_lOutsideVolumeHF = 0;
  m_fOcclusionRoomRatio = 0.5f;
  m_I3DL2Src.Room = 0;
  m_I3DL2Src.RoomRolloffFactor = 0.0f;
  m_I3DL2Src.RoomHF = 0;
  // The working record was filled directly above, so the next CommitSrc converts these defaults
  // without an ApplyDeferredSrc.
  m_nSrcDirty |= m_nEax2SrcPending;
  m_nEax2SrcPending = 0;
}

void CEax2SrcCtl::ApplyDeferredSrc() {
  const UINT32 p = m_nEax2SrcPending;
  if (p == 0) return;
  const Eax2SourceParams& e = m_Eax2Src;
  // Obstruction and occlusion travel with this group alone, since each of their setters marks 0x1
  // among its bits. A new deferred field needs its copy in a group that its setter marks.
  if (p & 0x1) {
    m_I3DL2Src.Direct = e.Direct;
    m_I3DL2Src.Obstruction = e.Obstruction;
    m_I3DL2Src.ObstructionLFRatio = e.ObstructionLFRatio;
    m_I3DL2Src.Occlusion = e.Occlusion;
    m_I3DL2Src.OcclusionLFRatio = e.OcclusionLFRatio;
  }
  if (p & 0x2) {
    m_I3DL2Src.DirectHF = e.DirectHF;
    m_lOutsideVolumeHF = e.OutsideVolumeHF;
    m_fAirAbsorptionFactor = e.AirAbsorptionFactor;
  }
  if (p & 0x4) {
    m_I3DL2Src.Room = e.Room;
    m_I3DL2Src.RoomRolloffFactor = e.RoomRolloffFactor;
    m_fOcclusionRoomRatio = e.OcclusionRoomRatio;
  }
  if (p & 0x8) m_I3DL2Src.RoomHF = e.RoomHF;
  m_nSrcDirty |= p;
  m_nEax2SrcPending = 0;
}

void CEax2SrcCtl::SetConeOutside(float share) {
  m_fConeOutside = share;
  // Takes effect at the next commit without passing through the pending word. The cone term enters
  // only the two high bands.
  m_nSrcDirty |= 0xA;
}

INT32 CEax2SrcCtl::SetDistance(float distance) {
  if (!CEax1SrcCtl::SetDistance(distance)) return 0;
  // Together with the 0x5 from the EAX 1.0 step this marks all four levels: air absorption changes
  // both high bands, the rolloff the room level.
  m_nSrcDirty |= 0xE;
  return 1;
}

HRESULT CEax2SrcCtl::SetPositionChecked(const float (*position)[3]) {
  return SetPosition(position) ? S_OK : E_INVALIDARG;
}

HRESULT CEax2SrcCtl::GetEax2SrcAll(Eax2SourceParams* out) const {
  if (!out) return E_INVALIDARG;
  *out = m_Eax2Src;
  return S_OK;
}

HRESULT CEax2SrcCtl::GetSrcFlags(UINT32* out) const {
  if (!out) return E_INVALIDARG;
  *out = m_Eax2Src.Flags;
  return S_OK;
}

HRESULT CEax2SrcCtl::GetPosition(float (*out)[3]) const {
  if (!out) return E_INVALIDARG;
  // Returns the stored vector, so a position longer than 1 comes back normalised.
  for (int k = 0; k < 3; ++k) (*out)[k] = m_Position[k];
  return S_OK;
}

void CEax2SrcCtl::Convert() {
  if (m_nMode == 8) {
    EAX2Convert();
  } else {
    CI3DL2SrcCtl::Convert();
  }
}

void CEax2SrcCtl::EAX2Convert() {
  const I3DL2SourceParams& s = m_I3DL2Src;
  const float obs = static_cast<float>(s.Obstruction), occ = static_cast<float>(s.Occlusion);
  // Grows linearly with distance and is added to both high bands whatever the flags say: a
  // listener value of -5 with factor 1 at distance 20 gives -100 mB.
  const float air = ListenerAirAbsorption() * m_fAirAbsorptionFactor * m_fDistance;
  const float cone = static_cast<float>(m_lOutsideVolumeHF) * m_fConeOutside;
  const UINT32 flags = m_Eax2Src.Flags;
  // The room path takes the occlusion more strongly than the direct path. Occlusion -1000 with
  // room ratio 0.5 becomes -1500; an LF ratio of 0.25 then puts -375 on the room level and -1125
  // on its high band, against -250 and -750 on the direct path.
  const float occRoom = (m_fOcclusionRoomRatio + 1.0f) * occ;
  const UINT32 d = m_nSrcDirty;
  if (d & 0x1) m_lDirect = TruncMB(occ * s.OcclusionLFRatio + obs * s.ObstructionLFRatio) + s.Direct;
  if (d & 0x2) {
    float v = air + (1.0f - s.ObstructionLFRatio) * obs + (1.0f - s.OcclusionLFRatio) * occ;
    if (flags & kEax2SrcDirectHFAuto) v += cone;
    m_lDirectHF = TruncMB(v) + s.DirectHF;
  }
  if (d & 0x4) {
    float r = occRoom * s.OcclusionLFRatio;
    // Without this flag the distance leaves the room level unchanged.
    if (flags & kEax2SrcRoomAuto) r -= DistanceRolloff();
    m_lRoom = TruncMB(r) + s.Room;
  }
  if (d & 0x8) {
    float v = occRoom * (1.0f - s.OcclusionLFRatio) + air;
    if (flags & kEax2SrcRoomHFAuto) v += cone;
    m_lRoomHF = TruncMB(v) + s.RoomHF;
  }
}
