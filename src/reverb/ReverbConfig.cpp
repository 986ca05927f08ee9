/*
 * Applies an I3DL2 room to one frame of kFrame samples. InputStage lays the channels out as four
 * mix blocks plus a mono send, WetStage filters the send, stores it in delay lines and adds early
 * reflections and late reverb to the mix, and OutputStage folds the mix into the output layout.
 * The setters here store values and mark dirty bits; Update, run at the start of a processed
 * frame, turns them into filter coefficients, delays and gains. SetFormat has to succeed first
 * because it builds the units; until then frames pass through. The stages exchange data in blocks
 * carved from m_pWork.
 */
#include "reverb/ReverbConfig.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/DelayKernels.h"
#include "platform/dsp/Cpu.h"
#include "reverb/ReverbKernels.h"

namespace {

// Row 0 is silent; rows 1 .. 23 are the I3DL2 environment presets in the
// guideline's order: Generic, Paddedcell, Room, Bathroom, Livingroom, Stoneroom,
// Auditorium, Concerthall, Cave, Arena, Hanger, Carpetedhallway, Hallway,
// Stonecorridor, Alley, Forest, City, Mountains, Quarry, Plain, Parkinglot,
// Sewerpipe, Underwater.
constexpr I3DL2ListenerParams kI3DL2Rows[CReverbConfig::kStandardRows] = {
    {-10000, 0, 0.0f, 1.0f, 0.5f, -10000, 0.02f, -10000, 0.04f, 100.0f, 100.0f, 5000.0f},
    {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},
    {-1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},
    {-1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},
    {-1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},
    {-1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f},
    {-1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},
    {-1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},
    {-1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},
    {-1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},
    {-1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},
    {-1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},
    {-1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f},
    {-1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},
    {-1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},
    {-1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},
    {-1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},
    {-1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},
    {-1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},
    {-1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},
    {-1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},
    {-1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},
    {-1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},
    {-1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},
};

// Late taps: offsets from the late-reverb delay, samples.
constexpr INT32 kLateTapOffset[4] = {0, 110, 320, 400};
constexpr float kPi = 3.14159265358979323846f;
constexpr std::size_t kFrameBytes = sizeof(float) * CReverbConfig::kFrame;
// Work blocks of one frame: four mix, four wet, four send channels and the send input.
constexpr std::size_t kWorkBlocks = 13;
// InputStage and OutputStage have no scalar tail for the samples left over from a step of four.
static_assert(CReverbConfig::kFrame % 4 == 0, "the vector loops step whole frames");

// The ranges of the listener properties: a stored value outside them (setters do
// not check) is used at the nearest limit, so delays stay within the lines and
// gains below growth.
I3DL2ListenerParams Limited(const I3DL2ListenerParams& p) {
  I3DL2ListenerParams q = p;
  // std::clamp would hand a NaN straight back, so a value that is not finite takes the lower
  // limit: a NaN decay time becomes 0.1 s.
  auto lim = [](float v, float lo, float hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; };
  q.Room = std::clamp(p.Room, -10000, 0);
  q.RoomHF = std::clamp(p.RoomHF, -10000, 0);
  q.DecayTime = lim(p.DecayTime, 0.1f, 20.0f);
  q.DecayHFRatio = lim(p.DecayHFRatio, 0.1f, 2.0f);
  q.Reflections = std::clamp(p.Reflections, -10000, 1000);
  q.ReflectionsDelay = lim(p.ReflectionsDelay, 0.0f, 0.3f);
  q.Reverb = std::clamp(p.Reverb, -10000, 2000);
  q.ReverbDelay = lim(p.ReverbDelay, 0.0f, 0.1f);
  q.Diffusion = lim(p.Diffusion, 0.0f, 100.0f);
  q.Density = lim(p.Density, 0.0f, 100.0f);
  q.HFReference = lim(p.HFReference, 20.0f, 20000.0f);
  return q;
}

float LimitRatio(float r) { return std::isfinite(r) ? std::clamp(r, 0.0f, 1.0f) : 0.0f; }

// Designs a shelf and loads it (which clears the filter's states).
void LoadShelf(CFirstOrderIIR* f, float gainLF, float gainHF, float w) {
  float b = 1.0f, a = 0.0f;
  DesignShelf(gainLF, gainHF, w, &b, &a);
  f->SetCoefs((1.0f - a) * b, a);
}

}  // namespace

const I3DL2ListenerParams* CReverbConfig::StandardRows() { return kI3DL2Rows; }

// The preset rows come from one of three places. A non-empty shared table is used where it lies,
// so it must outlive this object; the variant's own rows are copied, cut at kMaxRows; otherwise
// the built-in rows are copied, followed by any extra rows.
CReverbConfig::CReverbConfig(const SReverbVariant& v) {
  CDynamicFrame::SetFrameSize(kFrame);
  m_nDirty = kDirtyAll;
  m_fWetLevel = v.fWetLevel;
  m_nMinRate = v.nMinRate;
  m_nMaxRate = v.nMaxRate;
  m_bFullDelayLines = v.bFullDelayLines;
  m_bStereoOutput = v.bStereoOutput;
  m_bSixChannelMean = v.bSixChannelMean;
  m_bEightChannels = v.bEightChannels;
  m_bSinglePrecisionGains = v.bSinglePrecisionGains;
  if (v.pSharedRows && v.nRows > 0) {
    m_pRows = v.pSharedRows;
    m_nRows = v.nRows;
  } else {
    const I3DL2ListenerParams* src = v.pRows ? v.pRows : kI3DL2Rows;
    m_nRows = v.pRows ? std::min(v.nRows, kMaxRows) : kStandardRows;
    // An own table with no rows falls back to the built-in one, so there is a row 0 to select.
    if (m_nRows == 0) {
      src = kI3DL2Rows;
      m_nRows = kStandardRows;
    }
    std::memcpy(m_Presets, src, sizeof(I3DL2ListenerParams) * m_nRows);
    if (!v.pRows && v.pExtraRows) {
      // The cap keeps the built-in and extra rows together within kMaxRows.
      const UINT32 extra = std::min(v.nExtraRows, kMaxRows - kStandardRows);
      std::memcpy(m_Presets + kStandardRows, v.pExtraRows, sizeof(I3DL2ListenerParams) * extra);
      m_nRows += extra;
    }
    m_pRows = m_Presets;
  }
  m_nEnvironment = v.nInitialRow < m_nRows ? v.nInitialRow : 0;
}

CReverbConfig::~CReverbConfig() {
  delete m_pDirectIir;
  delete m_pSourceIir;
  // The mix, wet and send pointers lead into this one allocation and must not be freed themselves.
  delete[] m_pWork;
  delete m_ReverbNet;
  delete m_pERDelay;
  delete m_RoomFilter;
  delete m_pERFilter;
  delete m_pTapLine;
}

// An index past the table is ignored and the current row stays. Choosing the current row again
// still marks everything dirty, so the next Update reloads the filters and clears their states.
void CReverbConfig::SetEnvironment(UINT32 row) {
  if (row >= m_nRows) return;
  m_nEnvironment = row;
  m_nDirty = kDirtyAll;
}

// Values are stored as given; Update limits them when it uses them. Obstruction affects only the
// direct shelf.
void CReverbConfig::SetObstruction(INT32 mB, float lfRatio) {
  m_Source.Obstruction = mB;
  m_Source.ObstructionLFRatio = lfRatio;
  m_nDirty |= kDirtyObstruction;
}

// Occlusion enters two shelves in Update, so its dirty bit triggers both.
void CReverbConfig::SetOcclusion(INT32 mB, float lfRatio) {
  m_Source.Occlusion = mB;
  m_Source.OcclusionLFRatio = lfRatio;
  m_nDirty |= kDirtyOcclusion;
}

// Either pointer may be null. The values come back as they were set, not as Update limits them.
void CReverbConfig::GetObstruction(INT32* mB, float* lfRatio) const {
  if (mB) *mB = m_Source.Obstruction;
  if (lfRatio) *lfRatio = m_Source.ObstructionLFRatio;
}

void CReverbConfig::GetOcclusion(INT32* mB, float* lfRatio) const {
  if (mB) *mB = m_Source.Occlusion;
  if (lfRatio) *lfRatio = m_Source.OcclusionLFRatio;
}

// Existing units are kept and initialised again, so a change of rate does not recreate them. After
// a failure the units built so far stay for the next attempt or the destructor.
INT32 CReverbConfig::BuildSubUnits(const WAVEFORMATEXTENSIBLE* working) {
  if (!m_pDirectIir) m_pDirectIir = new (std::nothrow) CFirstOrderIIR();
  if (!m_pSourceIir) m_pSourceIir = new (std::nothrow) CFirstOrderIIR();
  if (!m_pDirectIir || !m_pSourceIir) return -1;
  m_pDirectIir->SetFormat(working);
  m_pSourceIir->SetFormat(working);

  if (!m_pWork) {
    m_pWork = new (std::nothrow) float[kWorkBlocks * static_cast<std::size_t>(kFrame)]();
    // The blocks are laid out in the order mix, wet, send, send input: 4 + 4 + 4 + 1 is
    // kWorkBlocks. A block added here needs that constant raised.
    if (!m_pWork) return -1;
    float* p = m_pWork;
    for (int i = 0; i < 4; ++i, p += kFrame) m_Mix[i] = p;
    for (int i = 0; i < 4; ++i, p += kFrame) m_Wet[i] = p;
    for (int i = 0; i < 4; ++i, p += kFrame) m_Send[i] = p;
    m_SendIn = p;
  }

  if (!m_ReverbNet) m_ReverbNet = new (std::nothrow) CReverbNet();
  if (!m_ReverbNet || m_ReverbNet->Init(working, kFrame) != 0) return -1;
  if (!m_pERFilter) m_pERFilter = new (std::nothrow) CERFilter(m_bFullDelayLines);
  if (!m_pERFilter || m_pERFilter->Init(working, kFrame) != 0) return -1;
  if (!m_RoomFilter) m_RoomFilter = new (std::nothrow) CFirstOrderIIR();
  if (!m_RoomFilter) return -1;
  m_RoomFilter->SetFormat(working);

  if (!m_pERDelay) m_pERDelay = new (std::nothrow) CDelayBuffer();
  if (!m_pERDelay || m_pERDelay->Init(working, 0.5f, kFrame) != 0) return -1;
  if (!m_pTapLine) m_pTapLine = new (std::nothrow) CDelayBuffer();
  // The early line keeps one channel per side, while the tap line holds the single filtered send.
  WAVEFORMATEXTENSIBLE mono = *working;
  mono.Format.nChannels = 1;
  if (!m_pTapLine || m_pTapLine->Init(&mono, 0.5f, kFrame) != 0) return -1;
  return 0;
}

// Uses the units without null checks, so it may run only when they are all built. SetFormat calls
// it only when m_nBuiltRate matches, and that is set only after a complete build.
void CReverbConfig::ClearState() {
  std::memset(m_pWork, 0, kWorkBlocks * kFrameBytes);
  m_ReverbNet->Clear();
  m_pERFilter->Clear();
  m_pERDelay->Clear();
  m_pTapLine->Clear();
  // The filters are reloaded (and their states cleared) by the next Update.
}

// A rate outside the variant's range clears m_nBuiltRate, which makes ProcessFrameMulti pass its
// input through. A null format is refused before anything changes, so the previous setup keeps
// running.
INT32 CReverbConfig::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  if (!format) return -1;
  const UINT32 rate = format->Format.nSamplesPerSec;
  if (rate < m_nMinRate || rate > m_nMaxRate) {
    m_nBuiltRate = 0;
    return -1;
  }
  CDynamicFrame::SetFormat(format);
  // Changes only the output side and must follow the base call that sets the formats; InputStage
  // still sees the real input channel count.
  if (m_bStereoOutput) m_OutFormat.Format.nChannels = 2;
  if (m_nError != 0) {
    m_nBuiltRate = 0;
    return -1;
  }
  // Cleared here and computed again by the next Update, since all dirty bits are set.
  m_LateTap[0] = m_LateTap[1] = m_LateTap[2] = m_LateTap[3] = 0;
  m_nDirty = kDirtyAll;
  if (m_nBuiltRate == rate) {
    // A restart at the same rate: every allocation stays, lines and states clear.
    ClearState();
    return 0;
  }
  // Zero during the build, so a failure part way leaves the unit in pass-through and the next
  // SetFormat builds again.
  m_nBuiltRate = 0;
  WAVEFORMATEXTENSIBLE working = *GetOutputFormat();
  // The units work on a left and a right side whatever the layout of the stream.
  working.Format.nChannels = 2;
  if (BuildSubUnits(&working) != 0) return -1;
  std::memset(m_pWork, 0, kWorkBlocks * kFrameBytes);
  m_nBuiltRate = rate;
  return 0;
}

// The two paths round differently: one computes the power in double and then narrows, the other
// stays in single precision. Either way -1000 mB gives about 0.316.
float CReverbConfig::Gain(INT32 mB) const {
  if (!m_bSinglePrecisionGains) return MillibelToGain(mB);
  return std::pow(10.0f, static_cast<float>(mB) / 2000.0f);
}

INT32 CReverbConfig::Update() {
  const UINT32 d = m_nDirty;
  // Before a successful SetFormat the dirty bits are kept, so properties set early take effect
  // once the units exist.
  if (d == 0 || m_nBuiltRate == 0) return 0;
  const I3DL2ListenerParams p = Limited(Row());
  const float fs = static_cast<float>(m_nBuiltRate);
  // The reference frequency as an angle per sample, capped at pi (half the sample rate). 20000 Hz
  // at a rate of 16000 would give 2.5 pi and is held at pi.
  const float w = std::min(kPi, 2.0f * kPi * p.HFReference / fs);
  UINT32 late = 0;

  // RoomHF counts relative to Room, hence the sum for the high gain: row 1 has -1000 and -100,
  // which give gains of about 0.316 and 0.282.
  if (d & (kDirtyRoom | kDirtyRoomHF | kDirtyHFReference))
    LoadShelf(m_RoomFilter, Gain(p.Room), Gain(p.Room + p.RoomHF), w);
  if (d & kDirtyReflectionsDelay) {
    m_ReflectionDelay = static_cast<INT32>(fs * p.ReflectionsDelay);
    late = 1;
  }
  if (d & (kDirtyHFReference | kDirtyDecayTime | kDirtyDiffusion | kDirtyDecayHFRatio | kDirtyDensity)) {
    // Grows with decay time and as density falls, held within 1 to 60. Row 1 (1.49 s, 100 %) gives
    // 1 * 0.49 * 5 = 2.45; a decay under 1 s turns the product negative and gives 1; 20 s at 100 %
    // would be 95 and gives 60.
    const float size = std::min(60.0f, std::max(1.0f, (2.0f - 0.01f * p.Density) * (p.DecayTime - 1.0f) * 5.0f));
    m_ReverbNet->SetParams(size, 0.01f * p.Diffusion, p.DecayTime, p.HFReference, p.DecayHFRatio);
    late = 1;
  }
  // The late times depend on more than their own property: the reflections delay is part of the
  // sum, and SetParams can change the minimum delay subtracted below. Either change must therefore
  // lead here, after SetParams has run.
  if (late || (d & kDirtyReverbDelay)) {
    const INT32 delay = static_cast<INT32>((p.ReverbDelay + p.ReflectionsDelay) * fs);
    // kFrame is added because WetStage writes the current frame into the tap line before reading
    // it. A delay of 864 samples puts the taps at kFrame plus 864, 974, 1184 and 1264.
    for (int k = 0; k < 4; ++k) m_LateTap[k] = kLateTapOffset[k] + kFrame + delay;
    // The network's own minimum delay is taken off the delay before it, so that it is not counted
    // twice. When that minimum is the longer of the two, the result is held at 0.
    m_ReverbDelay = std::max(0, delay - m_ReverbNet->GetMinDelay());
  }
  if (d & kDirtyReflections) m_ReflectionGain = Gain(p.Reflections);
  if (d & kDirtyReverb) m_ReverbNetGain = Gain(p.Reverb);

  const I3DL2SourceParams& s = m_Source;
  const float obsLF = LimitRatio(s.ObstructionLFRatio), occLF = LimitRatio(s.OcclusionLFRatio);
  const INT32 obstruction = std::clamp(s.Obstruction, -10000, 0), occlusion = std::clamp(s.Occlusion, -10000, 0);
  if (d & (kDirtyHFReference | kDirtyDirect | kDirtyDirectHF | kDirtyObstruction | kDirtyOcclusion)) {
    // The ratio splits each attenuation between low and high: occlusion of -1000 mB at ratio 0.25,
    // with the rest at 0, gives -250 mB low and -750 mB high, gains of about 0.75 and 0.42.
    const INT32 lf = static_cast<INT32>(obsLF * obstruction + occLF * occlusion) + std::clamp(s.Direct, -10000, 1000);
    const INT32 hf = static_cast<INT32>((1.0f - obsLF) * obstruction + (1.0f - occLF) * occlusion) +
                     std::clamp(s.DirectHF, -10000, 0);
    LoadShelf(m_pDirectIir, Gain(lf), Gain(hf), w);
  }
  if (d & (kDirtyHFReference | kDirtySourceRoom | kDirtySourceRoomHF | kDirtySourceRolloff | kDirtyOcclusion)) {
    const INT32 lf = static_cast<INT32>(occLF * occlusion) + std::clamp(s.Room, -10000, 1000);
    const INT32 hf = static_cast<INT32>((1.0f - occLF) * occlusion) + std::clamp(s.RoomHF, -10000, 0);
    LoadShelf(m_pSourceIir, Gain(lf), Gain(hf), w);
  }
  m_nDirty = 0;
  return 1;
}

// Adds the channels from index 0 upwards and scales last. Float addition depends on order, so
// changing it here would break the bit match with the SSE2 version.
void CReverbConfig::SumChannelsScalar(const float* const* in, INT32 channels, float scale, float* dst, INT32 n) {
  for (INT32 k = 0; k < n; ++k) {
    float sum = 0.0f;
    for (INT32 c = 0; c < channels; ++c) sum += in[c][k];
    dst[k] = sum * scale;
  }
}

// The instruction set is checked at run time on each call.
void CReverbConfig::SumChannels(const float* const* in, INT32 channels, float scale, float* dst, INT32 n) {
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {
    nvreverb::SumChannelsAvx2(in, channels, scale, dst, n);
  } else {
    SumChannelsSse2(in, channels, scale, dst, n);
  }
}

// Returns false and leaves dst untouched when the processor has no AVX2, so the caller can tell
// that nothing was computed.
bool CReverbConfig::SumChannelsAvx2(const float* const* in, INT32 channels, float scale, float* dst, INT32 n) {
  if (!nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) return false;
  nvreverb::SumChannelsAvx2(in, channels, scale, dst, n);
  return true;
}

void CReverbConfig::SumChannelsSse2(const float* const* in, INT32 channels, float scale, float* dst, INT32 n) {
  // Four frames a step (SSE2, the x86-64 baseline), each lane adding the
  // channels from 0 in the plain loop's order: its bits.
  const __m128 g = _mm_set1_ps(scale);
  INT32 k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128 sum = _mm_setzero_ps();
    for (INT32 c = 0; c < channels; ++c) sum = _mm_add_ps(sum, _mm_loadu_ps(in[c] + k));
    _mm_storeu_ps(dst + k, _mm_mul_ps(sum, g));
  }
  // Takes the samples left after the steps of four: for n = 10, the last two.
  for (; k < n; ++k) {
    float sum = 0.0f;
    for (INT32 c = 0; c < channels; ++c) sum += in[c][k];
    dst[k] = sum * scale;
  }
}

// Fills the four mix blocks with the dry signal and m_SendIn with the mono send. The caller must
// have checked the layout, because the default case reads channels 4 and 5. The input is copied,
// so OutputStage may later write to the same buffers.
void CReverbConfig::InputStage(float** in, INT32 channels) {
  float* m0 = m_Mix[0];
  float* m1 = m_Mix[1];
  float* m2 = m_Mix[2];
  float* m3 = m_Mix[3];
  float* s = m_SendIn;
  switch (channels) {
    case 1:
      std::memcpy(m0, in[0], kFrameBytes);
      std::memcpy(m1, in[0], kFrameBytes);
      std::memcpy(s, in[0], kFrameBytes);
      break;
    case 2: {
      const float* i0 = in[0];
      const float* i1 = in[1];
      std::memcpy(m0, i0, kFrameBytes);
      std::memcpy(m1, i1, kFrameBytes);
      const __m128 h = _mm_set1_ps(0.5f);
      for (INT32 k = 0; k < kFrame; k += 4)
        _mm_storeu_ps(s + k, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(i0 + k), _mm_loadu_ps(i1 + k)), h));
      break;
    }
    case 4: {
      const float* i0 = in[0];
      const float* i1 = in[1];
      const float* i2 = in[2];
      const float* i3 = in[3];
      std::memcpy(m0, i0, kFrameBytes);
      std::memcpy(m1, i1, kFrameBytes);
      std::memcpy(m2, i2, kFrameBytes);
      std::memcpy(m3, i3, kFrameBytes);
      const __m128 q = _mm_set1_ps(0.25f), two = _mm_set1_ps(2.0f);
      for (INT32 k = 0; k < kFrame; k += 4) {
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(i0 + k), _mm_loadu_ps(i1 + k)),
                                                 _mm_loadu_ps(i2 + k)),
                                      _mm_loadu_ps(i3 + k));
        // A quarter of the sum, doubled, is half the sum: four channels at 0.5 send 1.0.
        _mm_storeu_ps(s + k, _mm_mul_ps(_mm_mul_ps(sum, q), two));
      }
      break;
    }
    default: {  // 6 and 8: the rear pair sits on channels 4 and 5
      // Six channels at 0.2 send 0.2 with the mean and 0.6 without it; eight channels are scaled
      // by 0.5.
      const float scale = channels == 6 ? (m_bSixChannelMean ? 1.0f / 6.0f : 3.0f / 6.0f) : 4.0f * 0.125f;
      SumChannels(in, channels, scale, s, kFrame);
      std::memcpy(m0, in[0], kFrameBytes);
      std::memcpy(m1, in[1], kFrameBytes);
      std::memcpy(m2, in[4], kFrameBytes);
      std::memcpy(m3, in[5], kFrameBytes);
      break;
    }
  }
  // Mono and stereo have no rear pair; without this the previous frame's rear mix would be heard
  // again.
  if (channels <= 2) {
    std::memset(m2, 0, kFrameBytes);
    std::memset(m3, 0, kFrameBytes);
  }
}

// Needs m_SendIn and m_Mix from InputStage and the delays and gains from Update. It adds to m_Mix,
// where dry and wet signals meet. Both lines are fed even with early and late parts switched off,
// so a part that is switched on again finds the recent signal in them.
void CReverbConfig::WetStage() {
  // The send is one channel: the room's left and right sides filter and delay
  // the same signal, so one filter state and one tap line serve both. The
  // filtered send and the early reflections go straight into their lines when
  // the frame does not cross the end of the ring.
  float* const tapSpan = m_pTapLine->WriteSpan(0, kFrame);
  float* send = tapSpan ? tapSpan : m_Send[0];
  if (m_bDirectFilterEnable) {
    // Runs the direct shelf and then the room shelf over the send; with the direct filter off only
    // the room shelf applies.
    CFirstOrderIIR::ProcessCascade(*m_pDirectIir, *m_RoomFilter, m_SendIn, send, kFrame);
  } else {
    m_RoomFilter->Process(m_SendIn, send, kFrame);
  }
  // With the dry signal off, the mix must be emptied before the first wet part is added below. The
  // send is not affected, as it lies in a block of its own.
  if (!m_bDryEnable)
    for (int i = 0; i < 4; ++i) std::memset(m_Mix[i], 0, kFrameBytes);
  if (tapSpan) {
    m_pTapLine->CommitWrite(kFrame);
  } else {
    m_pTapLine->ProcessInPlace(send, kFrame);
  }
  float* sides[2] = {send, send};
  float* er[2] = {m_pERDelay->WriteSpan(0, kFrame), m_pERDelay->WriteSpan(1, kFrame)};
  if (er[0] && er[1]) {
    // A refused frame would leave old ring contents in the spans, so the wet blocks are stored
    // instead, as the other branch does when the filter refuses.
    if (m_pERFilter->ProcessMulti(sides, er, kFrame) != kFrame) {
      std::memcpy(er[0], m_Wet[0], kFrameBytes);
      std::memcpy(er[1], m_Wet[1], kFrameBytes);
    }
    m_pERDelay->CommitWrite(kFrame);
  } else {
    m_pERFilter->ProcessMulti(sides, m_Wet, kFrame);
    m_pERDelay->ProcessMultiInPlace(m_Wet, kFrame);
  }

  // The frame just written is already in the line, so one frame is added to each delay. Full delay
  // lines read one frame further back.
  const INT32 lineLag = m_bFullDelayLines ? 2 * kFrame : kFrame;
  // A delayed block is used where it lies in its line when it does not cross
  // the end of the ring, else read into a work block.
  if (m_bEarlyEnable) {
    const INT32 delay = m_ReflectionDelay + lineLag;
    const float* w0 = m_pERDelay->ReadSpan(0, kFrame, delay);
    const float* w1 = m_pERDelay->ReadSpan(1, kFrame, delay);
    if (!w0 || !w1) {
      m_pERDelay->ReadDelayedMulti(m_Wet, kFrame, delay);
      w0 = m_Wet[0];
      w1 = m_Wet[1];
    }
    const nvdelay::ScaleAddFn scaleAdd = nvdelay::ActiveKernels().scaleAdd;
    const float g = m_ReflectionGain * m_fWetLevel;
    // Each side feeds the front and rear mix blocks on its own side: 0 and 2 for the left, 1 and 3
    // for the right.
    scaleAdd(w0, g, m_Mix[0], m_Mix[2], kFrame);
    scaleAdd(w1, g, m_Mix[1], m_Mix[3], kFrame);
  }
  if (m_bLateEnable) {
    const INT32 delay = m_ReverbDelay + lineLag;
    const float* in[2] = {m_pERDelay->ReadSpan(0, kFrame, delay), m_pERDelay->ReadSpan(1, kFrame, delay)};
    if (!in[0] || !in[1]) {
      // m_Wet may be overwritten here because the early part has already been added to the mix.
      m_pERDelay->ReadDelayedMulti(m_Wet, kFrame, delay);
      in[0] = m_Wet[0];
      in[1] = m_Wet[1];
    }
    const float* taps[4];
    for (int k = 0; k < 4; ++k) {
      taps[k] = m_pTapLine->ReadSpan(0, kFrame, m_LateTap[k]);
      if (!taps[k]) {
        // m_Send[0] may have held this frame's filtered send, but by now that is in the tap line
        // and has passed the early filter, so the block is free to reuse.
        m_pTapLine->ReadDelayed(m_Send[k], kFrame, m_LateTap[k]);
        taps[k] = m_Send[k];
      }
    }
    // The network gets both delayed early channels and the four late taps, and adds its output to
    // the four mix blocks.
    m_ReverbNet->StepInto(in, taps, m_Mix, m_ReverbNetGain * m_fWetLevel, kFrame);
  }
}

void CReverbConfig::OutputStage(float** in, float** out, INT32 channels) {
  const float* m0 = m_Mix[0];
  const float* m1 = m_Mix[1];
  const float* m2 = m_Mix[2];
  const float* m3 = m_Mix[3];
  auto pass = [&](INT32 c) {
    // In place there is nothing to move, and memcpy must not be given the same buffer twice.
    if (out[c] != in[c]) std::memcpy(out[c], in[c], kFrameBytes);
  };
  switch (channels) {
    // Half the sum of the four blocks brings a mono input back at its own level: the dry x lies in
    // both front blocks and the rear ones are zero, so 0.5 * (x + x) is x.
    case 1: {
      float* o = out[0];
      const __m128 h = _mm_set1_ps(0.5f);
      for (INT32 k = 0; k < kFrame; k += 4) {
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(m0 + k), _mm_loadu_ps(m1 + k)),
                                                 _mm_loadu_ps(m2 + k)),
                                      _mm_loadu_ps(m3 + k));
        _mm_storeu_ps(o + k, _mm_mul_ps(h, sum));
      }
      break;
    }
    // The rear blocks fold onto the front channel of their side at full level.
    case 2: {
      float* o0 = out[0];
      float* o1 = out[1];
      for (INT32 k = 0; k < kFrame; k += 4) {
        _mm_storeu_ps(o0 + k, _mm_add_ps(_mm_loadu_ps(m0 + k), _mm_loadu_ps(m2 + k)));
        _mm_storeu_ps(o1 + k, _mm_add_ps(_mm_loadu_ps(m1 + k), _mm_loadu_ps(m3 + k)));
      }
      break;
    }
    case 4:
      for (int i = 0; i < 4; ++i) std::memcpy(out[i], m_Mix[i], kFrameBytes);
      break;
    default:  // 6 and 8: centre, LFE and the side pair pass as they came
      std::memcpy(out[0], m0, kFrameBytes);
      std::memcpy(out[1], m1, kFrameBytes);
      pass(2);
      pass(3);
      std::memcpy(out[4], m2, kFrameBytes);
      std::memcpy(out[5], m3, kFrameBytes);
      if (channels == 8) {
        pass(6);
        pass(7);
      }
      break;
  }
}

// The channel counts that InputStage and OutputStage can lay out; eight needs the variant's
// permission. Others, such as 3 or 5, make ProcessFrameMulti pass the input through.
bool CReverbConfig::IsLayout(INT32 channels) const {
  return channels == 1 || channels == 2 || channels == 4 || channels == 6 || (channels == 8 && m_bEightChannels);
}

// Handles exactly kFrame samples per channel and returns 1 on every path, so the result does not
// tell whether the room was applied.
INT32 CReverbConfig::ProcessFrameMulti(float** in, float** out) {
  const INT32 channels = InChannels();
  const INT32 outChannels = OutChannels();
  if (channels < 1) return 1;
  if (m_nBuiltRate == 0 || !IsLayout(channels)) {
    // Not ready or a layout without a room: the input passes unchanged (an
    // output channel the input lacks repeats its last channel).
    for (INT32 c = 0; c < outChannels; ++c) {
      const float* src = in[std::min(c, channels - 1)];
      if (out[c] != src) std::memcpy(out[c], src, kFrameBytes);
    }
    return 1;
  }
  // Runs between frames, so a property change takes effect at a frame boundary and not within one.
  Update();
  InputStage(in, channels);
  if (m_bWetEnable) {
    WetStage();
  } else if (!m_bDryEnable) {
    for (int i = 0; i < 4; ++i) std::memset(m_Mix[i], 0, kFrameBytes);
  }
  OutputStage(in, out, outChannels);
  return 1;
}

// The allocation does not throw, so m_pUnit is null when memory runs out; users of the wrapper
// must check it. The destructor accepts null.
CReverbWrap::CReverbWrap() { m_pUnit = new (std::nothrow) CReverbConfig(); }

CReverbWrap::CReverbWrap(const SReverbVariant& variant) { m_pUnit = new (std::nothrow) CReverbConfig(variant); }

CReverbWrap::~CReverbWrap() { delete m_pUnit; }
