/*
 * Turns listener settings from three overlapping property sets into one engine block and passes
 * that block with its dirty word to the engine. Setters mark bits in a set's own dirty word; a
 * commit tests those words, clamps the marked values, writes them to m_Props and marks the
 * matching engine bits in m_nPropDirty. Commits nest: CommitEax2 runs Commit, which runs
 * CommitEax1, which ends in Flush, so conversions go from EAX 2.0 through preset and I3DL2 to EAX
 * 1.0. After a conversion, the mirror methods copy the block back into the simpler sets without
 * marking them, so the sets agree and nothing is converted twice.
 */
#include "reverb/ReverbCtl.h"

#include <cmath>
#include <new>

namespace {

// Builds a 17-column row from the 13 columns that differ between environments. Rolloff 0, air
// absorption -5 and HF reference 5000 are the same in every row. The argument order must match the
// field order of EnvReverbProps, because the braces fill it by position.
constexpr EnvReverbProps Row(INT32 room, INT32 roomHF, float decay, float ratio, INT32 refl, float reflDelay, INT32 rev,
                             float revDelay, float size, float diffusion, float c14, float c15, UINT32 flags) {
  return EnvReverbProps{room,     roomHF,   0.0f,      decay, ratio, 2.0f, refl, reflDelay, rev,
                        revDelay, size,     diffusion, -5.0f, 5000.0f, c14, c15, flags};
}

// "GENERIC" .. "PSYCHOTIC".
constexpr EnvReverbProps kEax2Env[26] = {
    Row(-1000, -100, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 7.5f, 1.0f, 0.0f, 0.0f, 63),        // GENERIC
    Row(-1000, -6000, 0.17f, 0.1f, -1204, 0.001f, 207, 0.002f, 1.4f, 1.0f, 0.0f, 0.0f, 63),        // PADDEDCELL
    Row(-1000, -454, 0.4f, 0.83f, -1646, 0.002f, 53, 0.003f, 1.9f, 1.0f, 0.0f, 0.0f, 63),          // ROOM
    Row(-1000, -1200, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 1.4f, 1.0f, 0.0f, 0.0f, 63),       // BATHROOM
    Row(-1000, -6000, 0.5f, 0.1f, -1376, 0.003f, -1104, 0.004f, 2.5f, 1.0f, 0.1f, 0.03f, 63),      // LIVINGROOM
    Row(-1000, -300, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 11.6f, 1.0f, 0.0f, 0.0f, 63),         // STONEROOM
    Row(-1000, -476, 4.32f, 0.59f, -789, 0.02f, -289, 0.03f, 21.6f, 1.0f, 0.0f, 0.0f, 63),         // AUDITORIUM
    Row(-1000, -500, 3.92f, 0.7f, -1230, 0.02f, -2, 0.029f, 19.6f, 1.0f, 0.0f, 0.0f, 63),          // CONCERTHALL
    Row(-1000, 0, 2.91f, 1.3f, -602, 0.015f, -302, 0.022f, 14.6f, 1.0f, 0.0f, 0.0f, 31),           // CAVE
    Row(-1000, -698, 7.24f, 0.33f, -1166, 0.02f, 16, 0.03f, 36.2f, 1.0f, 0.1f, 0.61f, 63),         // ARENA
    Row(-1000, -1000, 10.05f, 0.23f, -602, 0.02f, 198, 0.03f, 50.3f, 1.0f, 0.0f, 0.0f, 63),        // HANGAR
    Row(-1000, -4000, 0.3f, 0.1f, -1831, 0.002f, -1630, 0.03f, 1.9f, 1.0f, 0.0f, 0.0f, 63),        // CARPETEDHALLWAY
    Row(-1000, -300, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 1.8f, 0.9f, 0.0f, 0.0f, 63),        // HALLWAY
    Row(-1000, -237, 2.7f, 0.79f, -1214, 0.013f, 395, 0.02f, 13.5f, 1.0f, 0.0f, 0.0f, 63),         // STONECORRIDOR
    Row(-1000, -270, 1.49f, 0.86f, -1214, 0.007f, -4, 0.011f, 7.5f, 0.76f, 0.0f, 0.0f, 63),        // ALLEY
    Row(-1000, -3300, 1.49f, 0.54f, -2560, 0.162f, -229, 0.088f, 38.0f, 0.79f, 5.1f, 0.32f, 63),   // FOREST
    Row(-1000, -800, 1.49f, 0.67f, -2273, 0.007f, -1691, 0.011f, 7.5f, 0.5f, 0.9f, 0.9f, 63),      // CITY
    Row(-1000, -2500, 1.49f, 0.21f, -2780, 0.3f, -1434, 0.1f, 100.0f, 0.27f, 0.2f, 0.52f, 31),     // MOUNTAINS
    Row(-1000, -1000, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 17.5f, 1.0f, 4.8f, 0.56f, 63),    // QUARRY
    Row(-1000, -2000, 1.49f, 0.5f, -2466, 0.179f, -1926, 0.1f, 42.5f, 0.21f, 0.0f, 0.0f, 63),      // PLAIN
    Row(-1000, 0, 1.65f, 1.5f, -1363, 0.008f, -1153, 0.012f, 8.3f, 1.0f, 1.2f, 0.61f, 31),         // PARKINGLOT
    Row(-1000, -1000, 2.81f, 0.14f, 429, 0.014f, 1023, 0.021f, 1.7f, 0.8f, 0.0f, 0.0f, 63),        // SEWERPIPE
    Row(-1000, -4000, 1.49f, 0.1f, -449, 0.007f, 1700, 0.011f, 1.8f, 1.0f, 0.9f, 0.34f, 63),       // UNDERWATER
    Row(-1000, 0, 8.39f, 1.39f, -115, 0.002f, 1485, 0.03f, 1.9f, 0.5f, 4.0f, 1.0f, 31),            // DRUGGED
    Row(-1000, -400, 17.23f, 0.56f, -1713, 0.02f, -113, 0.03f, 1.8f, 0.6f, 1.2f, 0.35f, 31),       // DIZZY
    Row(-1000, -151, 7.56f, 0.91f, -626, 0.02f, 1374, 0.03f, 1.0f, 0.5f, 0.3f, 1.0f, 31),          // PSYCHOTIC
};

// EAX 1.0 rows in the same index order as kEax2Env. Room carries the environment's volume as a
// level, for example -602 for a volume of 0.5, and ConvertEax1 derives the volume from it. The
// flags column is 0 throughout.
constexpr EnvReverbProps kEax1Env[26] = {
    Row(-602, -290, 1.49f, 0.83f, -2000, 0.007f, -520, 0.011f, 7.5f, 1.0f, 0.0f, 0.0f, 0),         // GENERIC
    Row(-1204, -6000, 0.17f, 0.1f, 0, 0.001f, -1410, 0.001f, 1.4f, 1.0f, 0.0f, 0.0f, 0),           // PADDEDCELL
    Row(-760, -450, 0.4f, 0.83f, -890, 0.002f, -810, 0.003f, 1.9f, 1.0f, 0.0f, 0.0f, 0),           // ROOM
    Row(-370, -280, 1.49f, 0.54f, 0, 0.007f, -1120, 0.011f, 1.4f, 1.0f, 0.0f, 0.0f, 0),            // BATHROOM
    Row(-1364, -6000, 0.5f, 0.1f, -10, 0.002f, -260, 0.003f, 2.5f, 1.0f, 0.1f, 0.03f, 0),          // LIVINGROOM
    Row(-602, -530, 2.31f, 0.64f, -810, 0.011f, -20, 0.017f, 11.6f, 1.0f, 0.0f, 0.0f, 0),          // STONEROOM
    Row(-789, -480, 4.32f, 0.59f, 0, 0.02f, -10, 0.03f, 21.6f, 1.0f, 0.0f, 0.0f, 0),               // AUDITORIUM
    Row(-602, -370, 3.92f, 0.7f, -630, 0.019f, -20, 0.029f, 19.6f, 1.0f, 0.0f, 0.0f, 0),           // CONCERTHALL
    Row(-602, 0, 2.91f, 1.3f, 0, 0.014f, -120, 0.021f, 14.6f, 1.0f, 0.0f, 0.0f, 0),                // CAVE
    Row(-885, -700, 7.24f, 0.33f, -280, 0.02f, -80, 0.03f, 36.2f, 1.0f, 0.1f, 0.61f, 0),           // ARENA
    Row(-602, -800, 10.05f, 0.23f, 0, 0.02f, -70, 0.03f, 50.2f, 1.0f, 0.0f, 0.0f, 0),              // HANGAR
    Row(-1631, -6000, 0.3f, 0.1f, -200, 0.001f, -560, 0.002f, 1.9f, 1.0f, 0.0f, 0.0f, 0),          // CARPETEDHALLWAY
    Row(-885, -400, 1.49f, 0.59f, -540, 0.007f, -500, 0.011f, 1.8f, 1.0f, 0.0f, 0.0f, 0),          // HALLWAY
    Row(-705, -240, 2.7f, 0.79f, -710, 0.013f, -650, 0.02f, 13.5f, 1.0f, 0.0f, 0.0f, 0),           // STONECORRIDOR
    Row(-1204, -270, 1.49f, 0.86f, 0, 0.007f, -310, 0.011f, 7.5f, 0.0f, 0.0f, 0.0f, 0),            // ALLEY
    Row(-1909, -1300, 1.49f, 0.54f, 0, 0.007f, -220, 0.011f, 7.5f, 0.5f, 5.1f, 0.32f, 0),          // FOREST
    Row(-1909, -800, 1.49f, 0.67f, -360, 0.007f, -220, 0.011f, 7.5f, 0.5f, 0.9f, 0.9f, 0),         // CITY
    Row(-1424, -10000, 1.49f, 0.21f, 0, 0.28f, -10000, 0.04f, 46.5f, 0.0f, 0.2f, 0.52f, 0),        // MOUNTAINS
    Row(0, -390, 1.49f, 0.83f, -170, 0.007f, -290, 0.011f, 7.5f, 0.64f, 4.8f, 0.56f, 0),           // QUARRY
    Row(-2026, -850, 1.49f, 0.83f, -310, 0.28f, -10000, 0.04f, 46.5f, 0.0f, 0.0f, 0.0f, 0),        // PLAIN
    Row(-1364, 0, 1.65f, 1.5f, 0, 0.008f, -210, 0.012f, 8.3f, 1.0f, 1.2f, 0.61f, 0),               // PARKINGLOT
    Row(-372, -1130, 2.81f, 0.14f, 0, 0.014f, -590, 0.021f, 1.7f, 1.0f, 0.0f, 0.0f, 0),            // SEWERPIPE
    Row(0, -3360, 1.49f, 0.1f, -450, 0.007f, -790, 0.011f, 1.8f, 1.0f, 0.9f, 0.34f, 0),            // UNDERWATER
    Row(-116, -130, 8.39f, 1.39f, -10000, 0.02f, -640, 0.03f, 1.9f, 0.0f, 4.0f, 1.0f, 0),          // DRUGGED
    Row(-1714, -180, 17.23f, 0.56f, -10000, 0.02f, -740, 0.03f, 2.0f, 0.0f, 1.2f, 0.35f, 0),       // DIZZY
    Row(-627, -150, 7.56f, 0.91f, -10000, 0.02f, -840, 0.03f, 1.0f, 0.5f, 0.3f, 1.0f, 0),          // PSYCHOTIC
};

// Volumes as gains, indexed like kEax1Env. SetEnvironment reads them so that the set shows a
// volume before any commit.
constexpr float kEax1Volume[26] = {0.5f, 0.25f, 0.41f, 0.65f, 0.2f,  0.5f,  0.4f,  0.5f, 0.5f,
                                   0.36f, 0.5f, 0.15f, 0.36f, 0.44f, 0.25f, 0.11f, 0.11f, 0.19f,
                                   1.0f, 0.09f, 0.2f,  0.65f, 1.0f,  0.87f, 0.13f, 0.48f};

// Room, Reflections and Reverb stand at -10000, so nothing is heard until a caller raises them.
// Diffusion and density are percentages here, unlike the 0 .. 1 diffusion of the engine block.
constexpr I3DL2ListenerParams kI3DL2Default = {-10000, 0, 0.0f, 1.0f, 0.5f, -10000, 0.02f, -10000, 0.04f,
                                               100.0f, 100.0f, 5000.0f};

// Last valid index of the 26-entry tables. Every indexed read in this code is preceded by a clamp
// to it.
constexpr UINT32 kLastEnvironment = 25;

// Clamps v into lo .. hi (a NaN becomes lo) and writes it back.
float ClampBack(float& v, float lo, float hi) {
  // Both comparisons are false for a NaN, so it falls through to lo. Testing v < lo in the second
  // place would let the NaN pass into the engine block.
  v = v > hi ? hi : (v >= lo ? v : lo);
  return v;
}
// Same contract for integers, where no NaN can occur. The write-back matters in both forms: the
// getters then report the value really used, not the one requested.
INT32 ClampBack(INT32& v, INT32 lo, INT32 hi) {
  v = v > hi ? hi : (v < lo ? lo : v);
  return v;
}

// The size equivalent to an I3DL2 density and decay time.
float SizeFor(float densityPct, float decayTime) {
  // Lower density and longer decay both give a larger size. Density 50 and decay 3 s give 1.5 * 2
  // * 5 = 15; density 0 and decay 20 s give 190, held to 60. A decay of 1 s or less gives 0 or a
  // negative product, raised to 1.
  float size = (2.0f - densityPct * 0.01f) * (decayTime - 1.0f) * 5.0f;
  return ClampBack(size, 1.0f, 60.0f);
}

}  // namespace

// The accessors expose static tables that live as long as the program. They check no index;
// callers must stay within 0 .. 25.
const EnvReverbProps* Eax1Environments() { return kEax1Env; }
const EnvReverbProps* Eax2Environments() { return kEax2Env; }
const float* Eax1Volumes() { return kEax1Volume; }
const I3DL2ListenerParams& I3DL2DefaultListener() { return kI3DL2Default; }

INT32 GainToMillibel(float g) {
  // Written as a negated test so that a NaN also takes this exit and never reaches the logarithm.
  if (!(g > 0.0f)) return -10000;
  const double mb = 2000.0 * std::log10(static_cast<double>(g));
  // The limits keep the cast within INT32 range, which matters for an infinite gain. A gain of 0.5
  // gives -602.06, truncated to -602. A tiny positive gain can fall below -10000 (1e-6 gives about
  // -12000), so callers that need a floor must clamp.
  return mb > 1e6 ? 1000000 : static_cast<INT32>(mb < -1e6 ? -1e6 : mb);
}

// --- CReverbCtl -------------------------------------------------------------

CReverbCtl::~CReverbCtl() {
  // Frees the list nodes only; the source controls and the engine are not owned here. The next
  // pointer is read before its node is deleted.
  while (m_pSources) {
    SourceNode* next = m_pSources->pNext;
    delete m_pSources;
    m_pSources = next;
  }
}

// The reset marks the block dirty, so a newly attached engine receives all of it at the next
// Flush. Values already converted from the sets are dropped from the block and return only when
// they are marked again. A null engine is accepted, since Flush tests for it.
INT32 CReverbCtl::AttachEngine(CSwReverb* engine) {
  m_pEngine = engine;
  ResetEngineProps();
  return 1;
}

INT32 CReverbCtl::ResetEngineProps() {
  m_Props = EnvReverbProps{};
  m_Props.DecayHFLimit = 20.0f;
  m_Props.HFReference = 5000.0f;
  // Assigned, not ORed: the reset replaces whatever was marked before, as the whole block has
  // changed.
  m_nPropDirty = kEnvDirtyReset;
  return 0;
}

// Pushes at the head, so the newest source comes first. Duplicates are not checked: a source added
// twice has two nodes and needs two removals.
INT32 CReverbCtl::AddSource(CReverbSrcCtl* source) {
  auto* node = new (std::nothrow) SourceNode{source, m_pSources};
  if (!node) return 0;
  m_pSources = node;
  return 1;
}

void CReverbCtl::RemoveSource(CReverbSrcCtl* source) {
  // Walks the links rather than the nodes, so unlinking the head needs no special case. Only the
  // first match, the newest entry, is removed; an unknown source leaves the list as it was.
  for (SourceNode** link = &m_pSources; *link; link = &(*link)->pNext) {
    if ((*link)->pSource == source) {
      SourceNode* gone = *link;
      *link = gone->pNext;
      delete gone;
      return;
    }
  }
}

UINT32 CReverbCtl::CountSources() const {
  UINT32 n = 0;
  for (const SourceNode* p = m_pSources; p; p = p->pNext) ++n;
  return n;
}

void CReverbCtl::Flush() {
  // The dirty word goes by address and is not cleared here. With no engine attached, the marks
  // simply accumulate.
  if (m_nPropDirty != 0 && m_pEngine) m_pEngine->SetProperties(&m_Props, &m_nPropDirty);
}

// --- CEax1ReverbCtl ---------------------------------------------------------

void CEax1ReverbCtl::SetEax1Defaults() {
  m_nMode = 1;
  m_nEnvironment = 0;
  m_fVolume = 0.5f;
  m_fDecayTime = 1.49f;
  m_fDamping = 0.83f;
  // The environment bit alone is enough, because ConvertEax1 then loads the whole row and all
  // three values with it.
  m_nEax1Dirty |= 0x1;
}

void CEax1ReverbCtl::SetEax1All(const Eax1ListenerParams* p) {
  if (!p) return;
  m_nEnvironment = p->Environment;
  m_fVolume = p->Volume;
  m_fDecayTime = p->DecayTime;
  m_fDamping = p->Damping;
  m_nEax1Dirty = 0xF;
  // The block is cleared so that values from another set don't linger. Under the lock it must keep
  // the preset, so only the set changes.
  if (!m_bPresetLock) ResetEngineProps();
}

void CEax1ReverbCtl::SetEnvironment(UINT32 index) {
  // Clamped before the index is used, as the next lines read both tables with it.
  if (index > kLastEnvironment) index = kLastEnvironment;
  m_nEnvironment = index;
  m_fVolume = kEax1Volume[index];
  m_fDecayTime = kEax1Env[index].DecayTime;
  m_fDamping = kEax1Env[index].DecayHFRatio;
  m_nEax1Dirty |= 0x1;
}

HRESULT CEax1ReverbCtl::GetEnvironment(UINT32* out) const {
  if (!out) return E_INVALIDARG;
  *out = m_nEnvironment;
  return S_OK;
}

void CEax1ReverbCtl::CommitEax1() {
  // Under the lock the dirty bits are kept, not discarded, so the changes are converted at the
  // first commit after the lock is released. Flush runs regardless, which is how a locked preset
  // reaches the engine.
  if (!m_bPresetLock && m_nEax1Dirty != 0) ConvertEax1();
  Flush();
}

void CEax1ReverbCtl::ConvertEax1() {
  // A local copy, because loading an environment adds bits to the work of this pass.
  UINT32 d = m_nEax1Dirty;
  if (d & 0x1) {
    // SetEax1All stores the index unchecked, so it is limited here before the table read.
    if (m_nEnvironment > kLastEnvironment) m_nEnvironment = kLastEnvironment;
    m_Props = kEax1Env[m_nEnvironment];
    // Seventeen bits, one for each column, since the whole row was just copied.
    m_nPropDirty |= 0x1FFFF;
    m_fVolume = MillibelToGain(m_Props.Room);
    m_fDecayTime = m_Props.DecayTime;
    m_fDamping = m_Props.DecayHFRatio;
    // Sends the row's volume, decay time and damping through the same clamps as values set one by
    // one.
    d |= 0xE;
  }
  if (d & 0x2) {
    // A volume of 0.25 becomes -1204 mB; 2.0 is first held to 1.0 and gives 0 mB; 0 gives -10000.
    m_Props.Room = GainToMillibel(ClampBack(m_fVolume, 0.0f, 1.0f));
    m_nPropDirty |= 0x1;
  }
  if (d & 0x4) {
    m_Props.DecayTime = ClampBack(m_fDecayTime, 0.1f, 20.0f);
    m_nPropDirty |= 0x8;
  }
  if (d & 0x8) {
    // The lower limit is 0 here, while the I3DL2 and EAX 2.0 conversions use 0.1 for the same
    // engine field.
    m_Props.DecayHFRatio = ClampBack(m_fDamping, 0.0f, 2.0f);
    m_nPropDirty |= 0x10;
  }
  m_nEax1Dirty = 0;
}

// Sets no dirty bits; if it did, the next commit would convert the block's own values back into
// it. The environment index keeps its last value.
void CEax1ReverbCtl::MirrorToEax1() {
  m_fVolume = MillibelToGain(m_Props.Room);
  m_fDecayTime = m_Props.DecayTime;
  m_fDamping = m_Props.DecayHFRatio;
}

// --- CI3DL2ReverbCtl --------------------------------------------------------

void CI3DL2ReverbCtl::LoadI3DL2Defaults(UINT32 mode) {
  m_nMode = mode;
  m_I3DL2 = kI3DL2Default;
  // Twelve bits, one for each I3DL2 field.
  m_nI3DL2Dirty = 0xFFF;
  if (!m_bPresetLock) ResetEngineProps();
}

INT32 CI3DL2ReverbCtl::SetPreset(const I3DL2ListenerParams* preset, UINT32 lock) {
  if (!preset) return E_INVALIDARG;
  m_Preset = *preset;
  // The lock is stored as given, so passing 0 releases it, yet the record is still converted once.
  m_bPresetLock = lock;
  m_bPresetPending = 1;
  // Done even under the lock, as the new preset replaces the old one. Until Commit runs
  // ConvertPreset the block holds reset values, and a bare CommitEax1 would flush those.
  ResetEngineProps();
  return 0;
}

void CI3DL2ReverbCtl::SetI3DL2All(const I3DL2ListenerParams* p) {
  if (!p) return;
  m_I3DL2 = *p;
  m_nI3DL2Dirty = 0xFFF;
  if (!m_bPresetLock) ResetEngineProps();
}

void CI3DL2ReverbCtl::Commit() {
  // Converted without regard to the lock, and before the I3DL2 set, so that with the lock
  // released, marked I3DL2 changes lie on top of the preset. A pending EAX 1.0 environment comes
  // last and replaces the whole block.
  if (m_bPresetPending) ConvertPreset();
  if (!m_bPresetLock && m_nI3DL2Dirty != 0) ConvertI3DL2();
  CommitEax1();
}

void CI3DL2ReverbCtl::ConvertPreset() {
  I3DL2ListenerParams& s = m_Preset;
  EnvReverbProps& e = m_Props;
  e.Room = ClampBack(s.Room, -10000, 0);
  e.RoomHF = ClampBack(s.RoomHF, -10000, 0);
  e.RoomRolloffFactor = ClampBack(s.RoomRolloffFactor, 0.0f, 10.0f);
  e.DecayTime = ClampBack(s.DecayTime, 0.1f, 20.0f);
  e.DecayHFRatio = ClampBack(s.DecayHFRatio, 0.1f, 2.0f);
  e.Reflections = ClampBack(s.Reflections, -10000, 1000);
  e.ReflectionsDelay = ClampBack(s.ReflectionsDelay, 0.0f, 0.3f);
  e.Reverb = ClampBack(s.Reverb, -10000, 2000);
  e.ReverbDelay = ClampBack(s.ReverbDelay, 0.0f, 0.1f);
  // The set holds a percentage and the engine a fraction: 75 becomes 0.75.
  e.Diffusion = ClampBack(s.Diffusion, 0.0f, 100.0f) * 0.01f;
  // The result is unused because the block has no density field; the call limits the stored value
  // before SizeFor reads it below.
  ClampBack(s.Density, 0.0f, 100.0f);
  e.HFReference = ClampBack(s.HFReference, 20.0f, 20000.0f);
  e.EnvironmentSize = SizeFor(s.Density, e.DecayTime);
  m_nPropDirty |= kEnvDirtyReset;

  // The I3DL2 set takes over the preset except for density, where it keeps its own value. The
  // preset's density acts only through the environment size.
  const float density = m_I3DL2.Density;
  m_I3DL2 = s;
  // Stored as the block's 0 .. 1 fraction, as MirrorToI3DL2 also leaves it.
  m_I3DL2.Diffusion = e.Diffusion;
  m_I3DL2.Density = density;
  m_bPresetPending = 0;
  MirrorToEax1();
}

// Set bits and engine bits agree only up to 0x10. The block has DecayHFLimit at 0x20, which this
// set lacks, so Reflections moves from 0x20 to 0x40 and Reverb from 0x80 to 0x100; HFReference
// moves from 0x800 to 0x2000.
void CI3DL2ReverbCtl::ConvertI3DL2() {
  I3DL2ListenerParams& s = m_I3DL2;
  EnvReverbProps& e = m_Props;
  const UINT32 d = m_nI3DL2Dirty;
  UINT32& ed = m_nPropDirty;
  if (d & 0x1) { e.Room = ClampBack(s.Room, -10000, 0); ed |= 0x1; }
  if (d & 0x2) { e.RoomHF = ClampBack(s.RoomHF, -10000, 0); ed |= 0x2; }
  if (d & 0x4) { e.RoomRolloffFactor = ClampBack(s.RoomRolloffFactor, 0.0f, 10.0f); ed |= 0x4; }
  if (d & 0x8) {
    e.DecayTime = ClampBack(s.DecayTime, 0.1f, 20.0f);
    // The size depends on the decay time, so a new decay time changes two engine fields. It uses
    // the clamped time from the line above.
    e.EnvironmentSize = SizeFor(s.Density, e.DecayTime);
    ed |= 0x8 | 0x400;
  }
  if (d & 0x10) { e.DecayHFRatio = ClampBack(s.DecayHFRatio, 0.1f, 2.0f); ed |= 0x10; }
  if (d & 0x20) { e.Reflections = ClampBack(s.Reflections, -10000, 1000); ed |= 0x40; }
  if (d & 0x40) { e.ReflectionsDelay = ClampBack(s.ReflectionsDelay, 0.0f, 0.3f); ed |= 0x80; }
  if (d & 0x80) { e.Reverb = ClampBack(s.Reverb, -10000, 2000); ed |= 0x100; }
  if (d & 0x100) { e.ReverbDelay = ClampBack(s.ReverbDelay, 0.0f, 0.1f); ed |= 0x200; }
  if (d & 0x200) { e.Diffusion = ClampBack(s.Diffusion, 0.0f, 100.0f) * 0.01f; ed |= 0x800; }
  if (d & 0x400) {
    // Uses the decay time now in the block, whichever set put it there. When decay time and
    // density are both marked, this second result stands, so this step must stay after the decay
    // step.
    e.EnvironmentSize = SizeFor(ClampBack(s.Density, 0.0f, 100.0f), e.DecayTime);
    ed |= 0x400;
  }
  if (d & 0x800) { e.HFReference = ClampBack(s.HFReference, 20.0f, 20000.0f); ed |= 0x2000; }
  m_nI3DL2Dirty = 0;
  MirrorToEax1();
}

// --- CEax2ReverbCtl ---------------------------------------------------------

void CEax2ReverbCtl::SetEax2Defaults() {
  m_nMode = 8;
  // The same values as environment 0 in kEax2Env; the base below repeats those that scale with
  // size.
  m_Eax2 = Eax2ListenerParams{-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 0, 7.5f, 1.0f, -5.0f, 0x3F};
  m_Eax2Base = SizeBase{1.49f, -2602, 0.007f, 200, 0.011f, 7.5f};
  // Moves pending bits straight to the dirty word, so the defaults take effect at the next
  // CommitEax2 without ApplyDeferred.
  m_nEax2Dirty |= m_nEax2Pending | 0x200;
  m_nEax2Pending = 0;
}

void CEax2ReverbCtl::SetEax2All(const Eax2ListenerParams* p) {
  if (!p) return;
  m_Eax2 = *p;
  // All fourteen bits, but only as pending: CommitEax2 ignores them until ApplyDeferred has run.
  m_nEax2Pending |= 0x3FFF;
  RebaseSizeProps();
  if (!m_bPresetLock) ResetEngineProps();
}

// Captures the current values as the reference for later size changes. It must run after the set's
// fields are final, as in SetEnvironment, or scaling would start from the old room.
void CEax2ReverbCtl::RebaseSizeProps() {
  m_Eax2Base = SizeBase{m_Eax2.DecayTime,   m_Eax2.Reflections, m_Eax2.ReflectionsDelay,
                        m_Eax2.Reverb,      m_Eax2.ReverbDelay, m_Eax2.EnvironmentSize};
}

// DecayHFLimit, HFReference and the two columns before the flags are not copied, because the EAX
// 2.0 set has no fields for them.
void CEax2ReverbCtl::LoadEax2Row(const EnvReverbProps* row) {
  if (!row) return;
  m_Eax2.Room = row->Room;
  m_Eax2.RoomHF = row->RoomHF;
  m_Eax2.RoomRolloffFactor = row->RoomRolloffFactor;
  m_Eax2.DecayTime = row->DecayTime;
  m_Eax2.DecayHFRatio = row->DecayHFRatio;
  m_Eax2.Reflections = row->Reflections;
  m_Eax2.ReflectionsDelay = row->ReflectionsDelay;
  m_Eax2.Reverb = row->Reverb;
  m_Eax2.ReverbDelay = row->ReverbDelay;
  m_Eax2.EnvironmentSize = row->EnvironmentSize;
  m_Eax2.EnvironmentDiffusion = row->Diffusion;
  m_Eax2.AirAbsorptionHF = row->AirAbsorptionHF;
  m_Eax2.Flags = row->Flags;
}

void CEax2ReverbCtl::SetEnvironment(UINT32 index) {
  if (index > kLastEnvironment) index = kLastEnvironment;
  m_Eax2.Environment = index;
  LoadEax2Row(&kEax2Env[index]);
  RebaseSizeProps();
  // One bit suffices, since ConvertEax2 copies the complete row for it.
  m_nEax2Pending |= 0x200;
}

void CEax2ReverbCtl::SetEnvironmentSize(float size) {
  m_Eax2.EnvironmentSize = size;
  m_nEax2Pending |= 0x400;
  const UINT32 f = m_Eax2.Flags;
  // With none of the five scaling flags set, the size is kept as given and clamped only in
  // ConvertEax2.
  if (!(f & 0x1F)) return;
  ClampBack(m_Eax2.EnvironmentSize, 1.0f, 100.0f);
  // Nothing has set a base size yet: there is nothing to scale from.
  if (!(m_Eax2Base.EnvironmentSize > 0.0f)) return;
  // Read again after the clamp, so size is at least 1 and both the division and the logarithm are
  // defined.
  size = m_Eax2.EnvironmentSize;
  const float ratio = size / m_Eax2Base.EnvironmentSize;
  // The quotient is inverted relative to ratio: a larger room lowers the reflection and reverb
  // levels while it lengthens the times.
  const INT32 delta = static_cast<INT32>(2000.0 * std::log10(static_cast<double>(m_Eax2Base.EnvironmentSize / size)));
  if (f & kEax2DecayTimeScale) {
    m_Eax2.DecayTime = ratio * m_Eax2Base.DecayTime;
    ClampBack(m_Eax2.DecayTime, 0.1f, 20.0f);
    m_nEax2Pending |= 0x8;
  }
  if (f & kEax2ReflectionsScale) {
    m_Eax2.Reflections = m_Eax2Base.Reflections + delta;
    ClampBack(m_Eax2.Reflections, -10000, 1000);
    m_nEax2Pending |= 0x20;
  }
  if (f & kEax2ReflectionsDelayScale) {
    m_Eax2.ReflectionsDelay = ratio * m_Eax2Base.ReflectionsDelay;
    ClampBack(m_Eax2.ReflectionsDelay, 0.0f, 0.3f);
    m_nEax2Pending |= 0x40;
  }
  if (f & kEax2ReverbScale) {
    m_Eax2.Reverb = m_Eax2Base.Reverb + delta;
    ClampBack(m_Eax2.Reverb, -10000, 2000);
    m_nEax2Pending |= 0x80;
  }
  if (f & kEax2ReverbDelayScale) {
    m_Eax2.ReverbDelay = ratio * m_Eax2Base.ReverbDelay;
    ClampBack(m_Eax2.ReverbDelay, 0.0f, 0.1f);
    m_nEax2Pending |= 0x100;
  }
}

void CEax2ReverbCtl::CommitEax2() {
  if (!m_bPresetLock && m_nEax2Dirty != 0) ConvertEax2();
  // Runs even when nothing was converted here, because the simpler sets may have changes of their
  // own and the flush lies at the end of that chain.
  Commit();
}

void CEax2ReverbCtl::UpdateDecayHFLimit() {
  // Uses the block's air absorption, so a new value must be stored there first. With the flag set,
  // -5 gives 20 * 10^-0.5, about 6.32, and 0 gives 20; without the flag the limit is 20.
  m_Props.DecayHFLimit = (m_Eax2.Flags & kEax2DecayHFLimit)
                             ? 20.0f * static_cast<float>(std::pow(10.0, m_Props.AirAbsorptionHF / 10.0))
                             : 20.0f;
  m_nPropDirty |= 0x20;
}

void CEax2ReverbCtl::ConvertEax2() {
  Eax2ListenerParams& s = m_Eax2;
  EnvReverbProps& e = m_Props;
  const UINT32 d = m_nEax2Dirty;
  UINT32& ed = m_nPropDirty;
  // Must come first: the row overwrites the whole block, and fields marked in the same commit then
  // replace single columns of it.
  if (d & 0x200) {
    if (s.Environment > kLastEnvironment) s.Environment = kLastEnvironment;
    e = kEax2Env[s.Environment];
    ed |= 0x1FFFF;
  }
  if (d & 0x1) { e.Room = ClampBack(s.Room, -10000, 0); ed |= 0x1; }
  if (d & 0x2) { e.RoomHF = ClampBack(s.RoomHF, -10000, 0); ed |= 0x2; }
  if (d & 0x4) { e.RoomRolloffFactor = ClampBack(s.RoomRolloffFactor, 0.0f, 10.0f); ed |= 0x4; }
  if (d & 0x8) { e.DecayTime = ClampBack(s.DecayTime, 0.1f, 20.0f); ed |= 0x8; }
  if (d & 0x10) { e.DecayHFRatio = ClampBack(s.DecayHFRatio, 0.1f, 2.0f); ed |= 0x10; }
  if (d & 0x20) { e.Reflections = ClampBack(s.Reflections, -10000, 1000); ed |= 0x40; }
  if (d & 0x40) { e.ReflectionsDelay = ClampBack(s.ReflectionsDelay, 0.0f, 0.3f); ed |= 0x80; }
  if (d & 0x80) { e.Reverb = ClampBack(s.Reverb, -10000, 2000); ed |= 0x100; }
  if (d & 0x100) { e.ReverbDelay = ClampBack(s.ReverbDelay, 0.0f, 0.1f); ed |= 0x200; }
  // The size may reach 100 here, whereas sizes derived from I3DL2 density stop at 60.
  if (d & 0x400) { e.EnvironmentSize = ClampBack(s.EnvironmentSize, 1.0f, 100.0f); ed |= 0x400; }
  // Already a fraction in this set, so there is no percentage step as in ConvertI3DL2.
  if (d & 0x800) { e.Diffusion = ClampBack(s.EnvironmentDiffusion, 0.0f, 1.0f); ed |= 0x800; }
  if (d & 0x1000) {
    e.AirAbsorptionHF = ClampBack(s.AirAbsorptionHF, -100.0f, 0.0f);
    ed |= 0x1000;
    UpdateDecayHFLimit();
  }
  if (d & 0x2000) {
    ed |= 0x10000;
    // The flags decide whether air absorption limits the decay, so the limit is recomputed
    // although the absorption itself has not changed.
    UpdateDecayHFLimit();
  }
  m_nEax2Dirty = 0;
  MirrorToI3DL2();
  MirrorToEax1();
}

// Density is left alone, because the block holds only the size derived from it. No dirty bits are
// set, so the Commit that follows doesn't convert these copies back.
void CEax2ReverbCtl::MirrorToI3DL2() {
  const EnvReverbProps& e = m_Props;
  m_I3DL2.Room = e.Room;
  m_I3DL2.RoomHF = e.RoomHF;
  m_I3DL2.RoomRolloffFactor = e.RoomRolloffFactor;
  m_I3DL2.DecayTime = e.DecayTime;
  m_I3DL2.DecayHFRatio = e.DecayHFRatio;
  m_I3DL2.Reflections = e.Reflections;
  m_I3DL2.ReflectionsDelay = e.ReflectionsDelay;
  m_I3DL2.Reverb = e.Reverb;
  m_I3DL2.ReverbDelay = e.ReverbDelay;
  m_I3DL2.HFReference = e.HFReference;
  m_I3DL2.Diffusion = e.Diffusion;
}
