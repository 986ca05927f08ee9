// CReverbConfig: an I3DL2 environmental reverb on fixed 128-sample frames of 1,
// 2, 4, 6 or 8 channels (other counts pass through unchanged).
//
// Signal path per frame: the input is copied into four mix channels and folded
// into a send (one channel: both sides of the room hear the same fold); the send passes the direct-path filter (when on) and
// the room filter (Room, RoomHF), feeds the early reflections (CERFilter,
// ReflectionsDelay after the send, Reflections gain) and, delayed further by
// ReverbDelay, the late network (CReverbNet, Reverb gain) with four taps of the
// filtered send. The mix channels are laid out on the output: every dry channel
// keeps unity gain; the reverb lands on channels 0, 1 and (for 4, 6 and 8
// channels) on the rear pair. A variant (SReverbVariant) sets the rows, the wet
// level, the rates and the layouts: a stereo-output variant folds every input
// layout onto two channels (M0 + M2, M1 + M3).
//
// Latency: none when the caller's blocks are multiples of 128 samples, else 127
// samples (the frame adapter's buffering). Listener settings live in a table of
// preset rows; the current row is the one in force. Every setter only stores and
// marks; each frame starts with Update, so changes apply at the next frame.
//
// Threads: one caller at a time (the owning module serialises). ProcessMulti,
// ProcessMultiInPlace, Update, the setters and a SetFormat that keeps rate and
// frame are real-time safe: a restart with an unchanged rate clears lines and
// states in place.
#pragma once

#include "foundation/DelayBuffer.h"
#include "foundation/DynamicFrame.h"
#include "foundation/FirstOrderIIR.h"
#include "reverb/ERFilter.h"
#include "reverb/I3DL2Params.h"
#include "reverb/ReverbNet.h"

// What distinguishes one use of the reverb from another.
struct SReverbVariant {
  // Rows copied into the instance (null: the 24 standard rows); nRows of them.
  const I3DL2ListenerParams* pRows = nullptr;
  // Rows copied after the 24 standard ones (with pRows null); nExtraRows of them.
  const I3DL2ListenerParams* pExtraRows = nullptr;
  UINT32 nExtraRows = 0;
  // When set, the instance reads and writes these rows in place (shared by every
  // instance given them) instead of a copy of pRows.
  I3DL2ListenerParams* pSharedRows = nullptr;
  UINT32 nRows = 24;
  UINT32 nInitialRow = 7;
  // Scales the early and late contributions.
  float fWetLevel = 1.0f;
  // Early reflections lag by their whole tap delays and the early-reflection line
  // is read one frame later (a family whose lines read at the full delay).
  bool bFullDelayLines = false;
  // Sample rates SetFormat accepts.
  UINT32 nMinRate = 8000;
  UINT32 nMaxRate = 192000;
  // The output is always two channels (the fold of the four mix channels),
  // whatever the input; the input keeps the channel count of the format given.
  bool bStereoOutput = false;
  // The send of six input channels is their plain mean (no factor 3).
  bool bSixChannelMean = false;
  // Eight channels form a layout; without it they pass through.
  bool bEightChannels = true;
  // Millibel gains as 10^(mB/2000) entirely in single precision.
  bool bSinglePrecisionGains = false;
};

class CReverbConfig : public CDynamicFrame {
 public:
  static constexpr INT32 kFrame = 128;
  static constexpr UINT32 kStandardRows = 24;
  static constexpr UINT32 kMaxRows = 32;

  // Dirty bits, one per parameter.
  enum : UINT32 {
    kDirtyReflectionsDelay = 0x1, kDirtyReverbDelay = 0x2, kDirtyRoom = 0x4, kDirtyRoomHF = 0x8,
    kDirtyHFReference = 0x10, kDirtyReflections = 0x20, kDirtyDecayTime = 0x40, kDirtyDiffusion = 0x80,
    kDirtyDecayHFRatio = 0x100, kDirtyDensity = 0x200, kDirtyReverb = 0x400, kDirtyDirect = 0x800,
    kDirtyDirectHF = 0x1000, kDirtySourceRoom = 0x2000, kDirtySourceRoomHF = 0x4000,
    kDirtySourceRolloff = 0x8000, kDirtyObstruction = 0x10000, kDirtyOcclusion = 0x20000,
    kDirtyAll = 0xFFFFFFFFu,
  };

  CReverbConfig() : CReverbConfig(SReverbVariant{}) {}
  explicit CReverbConfig(const SReverbVariant& variant);
  ~CReverbConfig() override;
  CReverbConfig(const CReverbConfig&) = delete;
  CReverbConfig& operator=(const CReverbConfig&) = delete;

  // Stores the format (input and output alike, or a two-channel output for a
  // stereo-output variant) and builds the sub-units at its rate. 0, or -1 for a
  // null format, a rate outside the variant's limits or a failed allocation (the
  // unit then passes audio through until a SetFormat succeeds). Allocates only
  // when the rate or frame changes.
  INT32 SetFormat(const WAVEFORMATEXTENSIBLE* format) override;
  // Recomputes what the dirty bits mark; 1 when anything was recomputed.
  INT32 Update() override;
  INT32 Prepare() override { return Update(); }
  INT32 ProcessFrameMulti(float** in, float** out) override;
  INT32 ProcessFrameMultiInPlace(float** io) override { return ProcessFrameMulti(io, io); }

  // Rows past the table are ignored.
  void SetEnvironment(UINT32 row);
  UINT32 GetEnvironment() const { return m_nEnvironment; }
  const I3DL2ListenerParams& GetListener() const { return m_pRows[m_nEnvironment]; }
  void SetRoom(INT32 mB) { Row().Room = mB; m_nDirty |= kDirtyRoom; }
  void SetRoomHF(INT32 mB) { Row().RoomHF = mB; m_nDirty |= kDirtyRoomHF; }
  void SetRoomRolloffFactor(float f) { Row().RoomRolloffFactor = f; }
  void SetDecayTime(float s) { Row().DecayTime = s; m_nDirty |= kDirtyDecayTime; }
  void SetDecayHFRatio(float r) { Row().DecayHFRatio = r; m_nDirty |= kDirtyDecayHFRatio; }
  void SetReflections(INT32 mB) { Row().Reflections = mB; m_nDirty |= kDirtyReflections; }
  void SetReflectionsDelay(float s) { Row().ReflectionsDelay = s; m_nDirty |= kDirtyReflectionsDelay; }
  void SetReverb(INT32 mB) { Row().Reverb = mB; m_nDirty |= kDirtyReverb; }
  void SetReverbDelay(float s) { Row().ReverbDelay = s; m_nDirty |= kDirtyReverbDelay; }
  void SetDiffusion(float pct) { Row().Diffusion = pct; m_nDirty |= kDirtyDiffusion; }
  void SetDensity(float pct) { Row().Density = pct; m_nDirty |= kDirtyDensity; }
  void SetHFReference(float hz) { Row().HFReference = hz; m_nDirty |= kDirtyHFReference; }
  void SetDirect(INT32 mB) { m_Source.Direct = mB; m_nDirty |= kDirtyDirect; }
  void SetDirectHF(INT32 mB) { m_Source.DirectHF = mB; m_nDirty |= kDirtyDirectHF; }
  void SetSourceRoom(INT32 mB) { m_Source.Room = mB; m_nDirty |= kDirtySourceRoom; }
  void SetSourceRoomHF(INT32 mB) { m_Source.RoomHF = mB; m_nDirty |= kDirtySourceRoomHF; }
  void SetSourceRolloffFactor(float f) { m_Source.RoomRolloffFactor = f; m_nDirty |= kDirtySourceRolloff; }
  void SetObstruction(INT32 mB, float lfRatio);
  void SetOcclusion(INT32 mB, float lfRatio);
  void GetObstruction(INT32* mB, float* lfRatio) const;
  void GetOcclusion(INT32* mB, float* lfRatio) const;
  void SetDryEnable(UINT32 on) { m_bDryEnable = on; }
  void SetWetEnable(UINT32 on) { m_bWetEnable = on; }
  void SetDirectFilterEnable(UINT32 on) { m_bDirectFilterEnable = on; }
  void SetEarlyEnable(UINT32 on) { m_bEarlyEnable = on; }
  void SetLateEnable(UINT32 on) { m_bLateEnable = on; }
  UINT32 GetDryEnable() const { return m_bDryEnable; }
  // Scales the early and late contributions (the variant's wet level at construction).
  void SetWetLevel(float level) { m_fWetLevel = level; }
  float GetWetLevel() const { return m_fWetLevel; }

  // Derived values, for inspection.
  INT32 GetReflectionDelay() const { return m_ReflectionDelay; }
  INT32 GetReverbDelay() const { return m_ReverbDelay; }
  const INT32* GetLateTaps() const { return m_LateTap; }
  float GetReflectionGain() const { return m_ReflectionGain; }
  float GetReverbNetGain() const { return m_ReverbNetGain; }
  const CReverbNet* GetNet() const { return m_ReverbNet; }
  // The 24 standard rows (I3DL2 environment presets, row 0 silent).
  static const I3DL2ListenerParams* StandardRows();

  // dst[k] = (in[0][k] + ... + in[channels-1][k]) * scale for k < n, added
  // from 0 in channel order; dst must not be one of the inputs. SumChannels
  // runs the best vector form for this CPU (AVX2, else SSE2), the others one
  // form (SumChannelsAvx2 false without AVX2); the plain loop is what they are
  // checked against (the same bits). Real-time.
  static void SumChannels(const float* const* in, INT32 channels, float scale, float* dst, INT32 n);
  static void SumChannelsSse2(const float* const* in, INT32 channels, float scale, float* dst, INT32 n);
  static bool SumChannelsAvx2(const float* const* in, INT32 channels, float scale, float* dst, INT32 n);
  static void SumChannelsScalar(const float* const* in, INT32 channels, float scale, float* dst, INT32 n);

 protected:
  I3DL2ListenerParams& Row() { return m_pRows[m_nEnvironment]; }

  float* m_Mix[8] = {};
  float* m_Send[8] = {};
  float* m_Wet[8] = {};
  float* m_SendIn = nullptr;
  CFirstOrderIIR* m_pDirectIir = nullptr;
  CFirstOrderIIR* m_pSourceIir = nullptr;
  CDelayBuffer* m_pTapLine = nullptr;
  INT32 m_LateTap[4] = {};
  CFirstOrderIIR* m_RoomFilter = nullptr;
  CERFilter* m_pERFilter = nullptr;
  CDelayBuffer* m_pERDelay = nullptr;
  INT32 m_ReflectionDelay = 0;
  float m_ReflectionGain = 1.0f;
  CReverbNet* m_ReverbNet = nullptr;
  INT32 m_ReverbDelay = 0;
  float m_ReverbNetGain = 1.0f;
  UINT32 m_bDryEnable = 1;
  UINT32 m_bWetEnable = 1;
  UINT32 m_bDirectFilterEnable = 1;
  UINT32 m_bEarlyEnable = 1;
  UINT32 m_bLateEnable = 1;
  UINT32 m_nEnvironment = 7;
  I3DL2SourceParams m_Source;
  I3DL2ListenerParams m_Presets[kMaxRows] = {};

 private:
  INT32 BuildSubUnits(const WAVEFORMATEXTENSIBLE* working);
  void ClearState();
  void InputStage(float** in, INT32 channels);
  void WetStage();
  void OutputStage(float** in, float** out, INT32 channels);
  bool IsLayout(INT32 channels) const;
  float Gain(INT32 mB) const;

  I3DL2ListenerParams* m_pRows = m_Presets;
  UINT32 m_nRows = kStandardRows;
  float m_fWetLevel = 1.0f;
  UINT32 m_nMinRate = 8000;
  UINT32 m_nMaxRate = 192000;
  bool m_bFullDelayLines = false;
  bool m_bStereoOutput = false;
  bool m_bSixChannelMean = false;
  bool m_bEightChannels = true;
  bool m_bSinglePrecisionGains = false;
  float* m_pWork = nullptr;
  UINT32 m_nBuiltRate = 0;  // rate the sub-units are built for; 0 when not ready
};

// CReverbWrap: the reverb behind the unit-wrapper slots, with a forwarder for
// each setter and getter that does nothing without a unit (allocation failed).
class CReverbWrap : public CProWrap {
 public:
  CReverbWrap();
  explicit CReverbWrap(const SReverbVariant& variant);
  ~CReverbWrap() override;
  CReverbWrap(const CReverbWrap&) = delete;
  CReverbWrap& operator=(const CReverbWrap&) = delete;

  bool HasUnit() const { return m_pUnit != nullptr; }
  CReverbConfig* Config() { return static_cast<CReverbConfig*>(m_pUnit); }

  void SetEnvironment(UINT32 row) { if (m_pUnit) Config()->SetEnvironment(row); }
  void SetRoom(INT32 v) { if (m_pUnit) Config()->SetRoom(v); }
  void SetRoomHF(INT32 v) { if (m_pUnit) Config()->SetRoomHF(v); }
  void SetRoomRolloffFactor(float v) { if (m_pUnit) Config()->SetRoomRolloffFactor(v); }
  void SetDecayTime(float v) { if (m_pUnit) Config()->SetDecayTime(v); }
  void SetDecayHFRatio(float v) { if (m_pUnit) Config()->SetDecayHFRatio(v); }
  void SetReflections(INT32 v) { if (m_pUnit) Config()->SetReflections(v); }
  void SetReflectionsDelay(float v) { if (m_pUnit) Config()->SetReflectionsDelay(v); }
  void SetReverb(INT32 v) { if (m_pUnit) Config()->SetReverb(v); }
  void SetReverbDelay(float v) { if (m_pUnit) Config()->SetReverbDelay(v); }
  void SetDiffusion(float v) { if (m_pUnit) Config()->SetDiffusion(v); }
  void SetDensity(float v) { if (m_pUnit) Config()->SetDensity(v); }
  void SetHFReference(float v) { if (m_pUnit) Config()->SetHFReference(v); }
  void SetDirect(INT32 v) { if (m_pUnit) Config()->SetDirect(v); }
  void SetDirectHF(INT32 v) { if (m_pUnit) Config()->SetDirectHF(v); }
  void SetSourceRoom(INT32 v) { if (m_pUnit) Config()->SetSourceRoom(v); }
  void SetSourceRoomHF(INT32 v) { if (m_pUnit) Config()->SetSourceRoomHF(v); }
  void SetSourceRolloffFactor(float v) { if (m_pUnit) Config()->SetSourceRolloffFactor(v); }
  void SetObstruction(INT32 v, float r) { if (m_pUnit) Config()->SetObstruction(v, r); }
  void SetOcclusion(INT32 v, float r) { if (m_pUnit) Config()->SetOcclusion(v, r); }
  void GetObstruction(INT32* v, float* r) { if (m_pUnit) Config()->GetObstruction(v, r); }
  void GetOcclusion(INT32* v, float* r) { if (m_pUnit) Config()->GetOcclusion(v, r); }
  void SetDryEnable(UINT32 on) { if (m_pUnit) Config()->SetDryEnable(on); }
  void SetWetEnable(UINT32 on) { if (m_pUnit) Config()->SetWetEnable(on); }
  void SetDirectFilterEnable(UINT32 on) { if (m_pUnit) Config()->SetDirectFilterEnable(on); }
  void SetEarlyEnable(UINT32 on) { if (m_pUnit) Config()->SetEarlyEnable(on); }
  void SetLateEnable(UINT32 on) { if (m_pUnit) Config()->SetLateEnable(on); }
  UINT32 GetDryEnable() { return m_pUnit ? Config()->GetDryEnable() : 0; }
};
