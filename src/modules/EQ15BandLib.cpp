/*
 * Filters audio blocks through cascades of ten biquad sections, one lane per channel, in three
 * equalisers that share CEQ15BandCore for block checks, the saved input and the fades. Init must
 * succeed first: it fixes the rate that all designs depend on and loads flat sections.
 * SetParameter then turns packed records into coefficients under m_cs. Process runs Begin, which
 * moves the input into the output channels, filters there in place under m_cs, and finishes with
 * End. A raised m_bChanged makes the next non-empty block run twice, through the bank as it stands
 * and through the pending sections, and blend the two.
 */
#include "modules/EQ15BandLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/EQDesign.h"
#include "modules/NVParamId.h"

namespace {

// Centre frequencies in Hz that Init gives the bands, one entry per section. They roughly double
// from band to band, so index s names the same band in the settings, the pending sections and the
// bank.
constexpr UINT32 kDefaultFreq[CEQ15BandCore::kBands] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};

#pragma pack(push, 1)
// Byte layout of one band in the parameter block, packed so that ten records make exactly 200
// bytes. The two users read it differently: the playback equaliser does not look at enable, the
// recording one does not look at kind.
struct BandRecord {
  UINT32 enable;
  UINT32 freq;
  INT32 gain;
  float q;
  UINT32 kind;
};
struct ShelfRecord {
  UINT32 freq;
  INT32 gain;
  UINT32 unused;
};
#pragma pack(pop)
// SetParameter compares the incoming size with these sizes, so a field added or widened here would
// make it refuse the blocks that callers send now.
static_assert(sizeof(BandRecord) == 20);
static_assert(sizeof(ShelfRecord) == 12);

// A NaN comes back unchanged because both comparisons are false, so float settings need a
// finiteness check before they get here.
template <class T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Zeroes the two state values of one section in one lane and leaves its coefficients alone, so the
// filter goes on as if silence had come before.
void ClearLane(nvdsp::BiquadBank8& bank, UINT32 section, UINT32 lane) {
  bank.m_state[section][0][lane] = 0.0f;
  bank.m_state[section][1][lane] = 0.0f;
}

// The array reference keeps the full size in sizeof, 200 bytes, so callers check the block's size
// first. Copying also means that value needs no particular alignment.
void ReadBands(const void* value, BandRecord (&rec)[CEQ15BandCore::kBands]) { std::memcpy(rec, value, sizeof(rec)); }

}  // namespace

// ---------------------------------------------------------------------------
// CEQ15BandCore

HRESULT CEQ15BandCore::Init(UINT32 channels, UINT32 rate, UINT32 maxFrames) {
  // Ready() tests the channel count, so clearing it first makes Begin and SetParameter refuse work
  // if the allocation below fails.
  m_nChannels = 0;
  // The buffer only grows. After an Init for 1024 frames, one for 480 keeps the larger buffer and
  // m_nCapacity stays 1024, which is then also the longest block that Begin accepts.
  if (maxFrames > m_nCapacity || !m_pAlt) {
    m_pAlt.reset();
    m_nCapacity = 0;
    auto alt = nvmod::AllocArray<float>(static_cast<std::size_t>(kMaxChannels) * maxFrames);
    if (!alt) return E_OUTOFMEMORY;
    m_pAlt = std::move(alt);
    m_nCapacity = maxFrames;
  }
  m_nChannels = channels;
  m_nFs = rate;
  // Each module's Init loads its bank directly, so a fade or swap left over from the previous
  // stream must not run.
  m_bResume = false;
  m_bChanged = false;
  return S_OK;
}

// Checks everything before it writes, so a refused block leaves the output untouched. S_FALSE
// means an empty block: the modules turn it into S_OK and skip End, and a waiting change stays
// waiting.
HRESULT CEQ15BandCore::Begin(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch, float** ch) {
  if (!Ready()) return E_UNEXPECTED;
  if (!in || !out) return E_POINTER;
  // The work buffers hold the Init maximum; a longer block is refused untouched.
  if (frames > m_nCapacity) return E_INVALIDARG;
  for (UINT32 c = 0; c < m_nChannels; ++c)
    if (!in[c] || !out[c]) return E_POINTER;
  if (frames == 0) return S_FALSE;
  // Tick stands left of the && so that the clock also counts blocks that come without scratch;
  // swapping the operands would make it miss them.
  if (m_clock.Tick(frames, m_nFs, timeMs) && scratch) m_bResume = true;
  // The dry copy has to be taken before any filtering: when in and out are the same buffers, the
  // input is overwritten in place. Copying stops at the first missing scratch channel, and End
  // stops at the same one.
  if (m_bResume && scratch) {
    for (UINT32 c = 0; c < m_nChannels && scratch[c]; ++c) std::memcpy(scratch[c], in[c], frames * sizeof(float));
  }
  for (UINT32 c = 0; c < kMaxChannels; ++c) {
    if (c < m_nChannels) {
      if (out[c] != in[c]) std::memcpy(out[c], in[c], frames * sizeof(float));
      ch[c] = out[c];
    } else {
      // Null marks a lane without a channel; SaveInput and CrossFade skip such lanes.
      ch[c] = nullptr;
    }
  }
  return S_OK;
}

void CEQ15BandCore::End(float** out, UINT32 frames, float** scratch) {
  // m_bResume is raised only in a call that has scratch, so Begin and End of the same Process must
  // get the same scratch pointer for the fade to find its dry copy.
  if (!m_bResume || !scratch) return;
  for (UINT32 c = 0; c < m_nChannels && scratch[c]; ++c) nvmod::FadeInFromDry(out[c], scratch[c], frames);
  m_bResume = false;
}

void CEQ15BandCore::SaveInput(float* const* ch, UINT32 frames, float** saved) {
  for (UINT32 c = 0; c < kMaxChannels; ++c) {
    if (ch[c]) {
      // Channels lie m_nCapacity floats apart, whatever the block length: with a capacity of 480,
      // channel 2 starts at float 960.
      saved[c] = m_pAlt.get() + static_cast<std::size_t>(c) * m_nCapacity;
      std::memcpy(saved[c], ch[c], frames * sizeof(float));
    } else {
      saved[c] = nullptr;
    }
  }
}

void CEQ15BandCore::CrossFade(float* const* ch, float* const* alt, UINT32 frames) const {
  // The division needs a non-empty block, which Begin ensures by returning S_FALSE for 0 frames.
  const float inv = 1.0f / static_cast<float>(frames);
  for (UINT32 c = 0; c < kMaxChannels; ++c) {
    if (!ch[c] || !alt[c]) continue;
    float* a = ch[c];
    const float* b = alt[c];
    for (UINT32 i = 0; i < frames; ++i) {
      // With 4 frames the new signal's weights are 0, 0.25, 0.5 and 0.75. The weight of 1 falls on
      // the first sample of the next block, which comes from the new sections alone, so the ramp
      // has no step.
      const float t = static_cast<float>(i) * inv;
      a[i] = (1.0f - t) * a[i] + t * b[i];
    }
  }
}

// Feedback would carry a NaN or infinity in the state into all later output, so each section and
// lane is checked after the block. Only the affected lane is cleared; the other channels keep
// their history.
void CEQ15BandCore::Run(nvdsp::BiquadBank8& bank, float* const* ch, UINT32 frames) {
  bank.Process(ch, static_cast<std::int32_t>(frames));
  // One non-finite sample must not leave a section non-finite for ever.
  for (std::int32_t s = 0; s < bank.Sections(); ++s) {
    for (UINT32 lane = 0; lane < kMaxChannels; ++lane) {
      if (!std::isfinite(bank.m_state[s][0][lane]) || !std::isfinite(bank.m_state[s][1][lane])) {
        ClearLane(bank, static_cast<UINT32>(s), lane);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// CEQ15BandLib_Playback

CEQ15BandLib_Playback::CEQ15BandLib_Playback() {
  for (auto& p : m_pending) p = nveq::PassThrough();
}

// Kinds 1 and 2 shape the signal even at 0 dB, so they count with any gain; the other kinds need a
// non-zero gain.
bool CEQ15BandLib_Playback::Active(const Band& b) {
  return b.enabled && b.freq != 0 && (b.gain != 0 || b.kind == 1 || b.kind == 2);
}

// Frequencies are capped at 0.49 of the rate, not dropped: at 16000 Hz the cap is 7840 Hz, so the
// default bands at 8000 and 16000 Hz would both be designed there.
nvdsp::BiquadCoefs CEQ15BandLib_Playback::DesignBand(const Band& b, double fs) {
  if (!Active(b)) return nveq::PassThrough();
  // Below the Nyquist frequency whatever the rate, so every kind stays stable.
  const double f = std::min(static_cast<double>(b.freq), 0.49 * fs);
  switch (b.kind) {
    case 0: return nveq::Peaking(f, fs, b.gain, b.q);
    case 1: return nveq::FirstOrderLowPass(f, fs, b.gain);
    case 2: return nveq::FirstOrderHighPass(f, fs, b.gain);
    case 3: return nveq::Notch(f, fs);
    case 4: return nveq::LowShelf(f, fs, b.gain);
    case 5: return nveq::HighShelf(f, fs, b.gain);
    default: return nveq::PassThrough();  // no filter is defined for other kinds
  }
}

void CEQ15BandLib_Playback::DesignPending() {
  for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) m_pending[s] = DesignBand(m_band[s], m_core.m_nFs);
}

HRESULT CEQ15BandLib_Playback::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                    UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  // Every per-channel table has eight entries.
  if (in->nChannels == 0 || in->nChannels > CEQ15BandCore::kMaxChannels) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  // Has to come before DesignPending, which reads the new rate from m_core.
  hr = m_core.Init(in->nChannels, in->nSamplesPerSec, maxFrames);
  if (FAILED(hr)) return hr;
  // Kind 0 with 0 dB is inactive, so after Init all ten sections pass the signal unchanged
  // although their bands are enabled.
  for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
    m_band[s] = Band{true, 0, kDefaultFreq[s], 0, 3.0f};
  }
  m_lowShelf = Shelf{};
  m_highShelf = Shelf{};
  DesignPending();
  // Init writes the bank itself instead of raising m_bChanged, so the first block starts with
  // these sections and without a cross-fade.
  for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) m_bank.SetSectionAll(static_cast<std::int32_t>(s), m_pending[s]);
  m_bank.Reset();
  return S_OK;
}

HRESULT CEQ15BandLib_Playback::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (!m_core.Ready()) return E_UNEXPECTED;
  switch (id) {
    case NVParamId_PbEQ_LowShelfEnable:
    case NVParamId_PbEQ_HighShelfEnable: {
      if (size != 1) return E_INVALIDARG;
      CNVDSPLock lock(&m_cs);
      (id == NVParamId_PbEQ_LowShelfEnable ? m_lowShelf : m_highShelf).enabled = *static_cast<const BYTE*>(value) != 0;
      return S_OK;
    }
    case NVParamId_PbEQ_LowShelf:
    case NVParamId_PbEQ_HighShelf: {
      // A shelf record must be exactly 12 bytes; its last word is not read.
      if (size != sizeof(ShelfRecord)) return E_INVALIDARG;
      ShelfRecord r;
      std::memcpy(&r, value, sizeof(r));
      const bool low = id == NVParamId_PbEQ_LowShelf;
      CNVDSPLock lock(&m_cs);
      Shelf& sh = low ? m_lowShelf : m_highShelf;
      sh.freq = r.freq;
      sh.gain = Clamp<INT32>(r.gain, -20, 20);
      const double fs = m_core.m_nFs;
      const double f = std::min(static_cast<double>(sh.freq), 0.49 * fs);
      sh.coefs = low ? nveq::FirstOrderLowShelfPart(f, fs, sh.gain) : nveq::FirstOrderHighShelfPart(f, fs, sh.gain);
      return S_OK;
    }
    case NVParamId_EQ_Bands: {
      if (size != sizeof(BandRecord) * CEQ15BandCore::kBands) return E_INVALIDARG;
      BandRecord rec[CEQ15BandCore::kBands];
      ReadBands(value, rec);
      // All ten records are checked before the first is stored, so one bad q leaves the whole set
      // of bands as it was.
      for (const auto& r : rec)
        if (!std::isfinite(r.q)) return E_INVALIDARG;
      CNVDSPLock lock(&m_cs);
      // Raised only by a real difference after clamping, so sending the same bands again costs no
      // second filter run. A gain of 25 over a stored 20 counts as no change.
      bool changed = false;
      for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
        Band b = m_band[s];
        b.freq = Clamp<UINT32>(rec[s].freq, 20, 20000);
        b.gain = Clamp<INT32>(rec[s].gain, -20, 20);
        b.q = Clamp(rec[s].q, 0.5f, 10.0f);
        b.kind = rec[s].kind;
        if (b.freq != m_band[s].freq || b.gain != m_band[s].gain || b.q != m_band[s].q || b.kind != m_band[s].kind)
          changed = true;
        m_band[s] = b;
      }
      if (changed) m_core.m_bChanged = true;
      // Several changes between two blocks overwrite m_pending, so Process fades once, straight to
      // the latest set.
      DesignPending();
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

HRESULT CEQ15BandLib_Playback::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  float* ch[CEQ15BandCore::kMaxChannels];
  HRESULT hr = m_core.Begin(in, out, frames, timeMs, scratch, ch);
  if (hr == S_FALSE) return S_OK;
  if (hr != S_OK) return hr;
  NvBoundChannels(ch, m_core.m_nChannels, frames);
  {
    CNVDSPLock lock(&m_cs);
    // The swap runs between the two filter passes. The old sections have then finished the block,
    // and the new ones start from zeroed state on the saved input, where their settling is masked
    // because their weight begins at 0.
    m_core.RunCrossFaded(m_bank, ch, frames, [this] {
      for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
        m_bank.SetSectionAll(static_cast<std::int32_t>(s), m_pending[s]);
        for (UINT32 c = 0; c < CEQ15BandCore::kMaxChannels; ++c) ClearLane(m_bank, s, c);
      }
    });
  }
  m_core.End(out, frames, scratch);
  return S_OK;
}

// ---------------------------------------------------------------------------
// CEQ15BandLib_ChannelEQ

CEQ15BandLib_ChannelEQ::CEQ15BandLib_ChannelEQ() {
  for (auto& row : m_pending)
    for (auto& p : row) p = nveq::PassThrough();
}

// Rows of the gain table are not in channel order: channels 4 and 5 read records 5 and 6, channels
// 6 and 7 read records 3 and 4. Channel 3 and channels out of range get -1, which SetParameter
// turns into 0 dB.
INT32 CEQ15BandLib_ChannelEQ::RecordOfChannel(UINT32 channel) {
  static constexpr INT32 kRecord[CEQ15BandCore::kMaxChannels] = {0, 1, 2, -1, 5, 6, 3, 4};
  return channel < CEQ15BandCore::kMaxChannels ? kRecord[channel] : -1;
}

HRESULT CEQ15BandLib_ChannelEQ::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                     UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  if (in->nChannels == 0 || in->nChannels > CEQ15BandCore::kMaxChannels) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  hr = m_core.Init(in->nChannels, in->nSamplesPerSec, maxFrames);
  if (FAILED(hr)) return hr;
  m_fQ = 1.4f;
  for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
    m_nFreq[s] = kDefaultFreq[s];
    for (UINT32 c = 0; c < CEQ15BandCore::kMaxChannels; ++c) {
      m_nGain[s][c] = 0;
      m_pending[s][c] = nveq::PassThrough();
    }
    // Covers all eight lanes. The later swap writes only the stream's channels, so the unused
    // lanes stay at pass-through.
    m_bank.SetSectionAll(static_cast<std::int32_t>(s), nveq::PassThrough());
  }
  m_bank.Reset();
  return S_OK;
}

HRESULT CEQ15BandLib_ChannelEQ::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (!m_core.Ready()) return E_UNEXPECTED;
  // The 280-byte table does not fit the size byte: it is not examined.
  if (id != NVParamId_ChannelEQ_Gains) return E_INVALIDARG;
  // Seven rows match the records 0 to 6 that RecordOfChannel can return.
  INT32 table[7][CEQ15BandCore::kBands];
  std::memcpy(table, value, sizeof(table));
  CNVDSPLock lock(&m_cs);
  const double fs = m_core.m_nFs;
  for (UINT32 c = 0; c < m_core.m_nChannels; ++c) {
    const INT32 rec = RecordOfChannel(c);
    for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
      const INT32 g = rec < 0 ? 0 : Clamp<INT32>(table[rec][s], -20, 20);
      m_nGain[s][c] = g;
      const double f = std::min(static_cast<double>(m_nFreq[s]), 0.49 * fs);
      m_pending[s][c] = g == 0 ? nveq::PassThrough() : nveq::Peaking(f, fs, g, m_fQ);
    }
  }
  // Set without comparing old and new gains, so each table received makes the next block
  // cross-fade, even if it is identical.
  m_core.m_bChanged = true;
  return S_OK;
}

HRESULT CEQ15BandLib_ChannelEQ::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  float* ch[CEQ15BandCore::kMaxChannels];
  HRESULT hr = m_core.Begin(in, out, frames, timeMs, scratch, ch);
  if (hr == S_FALSE) return S_OK;
  if (hr != S_OK) return hr;
  NvBoundChannels(ch, m_core.m_nChannels, frames);
  {
    CNVDSPLock lock(&m_cs);
    m_core.RunCrossFaded(m_bank, ch, frames, [this] {
      for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
        // Unlike the other two equalisers, each lane gets its own coefficients, because gains
        // differ by channel.
        for (UINT32 c = 0; c < m_core.m_nChannels; ++c) {
          m_bank.SetSection(static_cast<std::int32_t>(s), static_cast<std::int32_t>(c), m_pending[s][c]);
          ClearLane(m_bank, s, c);
        }
      }
    });
  }
  m_core.End(out, frames, scratch);
  return S_OK;
}

// ---------------------------------------------------------------------------
// CEQ15BandLib_Recording

CEQ15BandLib_Recording::CEQ15BandLib_Recording() {
  for (auto& p : m_pending) p = nveq::PassThrough();
}

// Drops bands that lie too high instead of moving them: at 16000 Hz the limit is 7200 Hz, so the
// bands at 8000 and 16000 Hz are flat.
nvdsp::BiquadCoefs CEQ15BandLib_Recording::DesignBand(const Band& b) const {
  const double fs = m_core.m_nFs;
  // A band centred at or above the design limit stays flat: moved down to the
  // limit it would stack on its neighbours there (two +20 dB bands give +40 dB).
  if (static_cast<double>(b.freq) >= DesignLimit(fs)) return nveq::PassThrough();
  return nveq::Peaking(b.freq, fs, b.gain, b.q);
}

// Writes the live bank and zeroes its state, so it must run under m_cs, where it cannot fall into
// the middle of a block.
void CEQ15BandLib_Recording::DesignCurrent() {
  for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s)
    m_bank.SetSectionAll(static_cast<std::int32_t>(s), Active(m_band[s]) ? DesignBand(m_band[s]) : nveq::PassThrough());
  m_bank.Reset();
}

HRESULT CEQ15BandLib_Recording::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                     UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  if (in->nChannels == 0 || in->nChannels > CEQ15BandCore::kMaxChannels) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  hr = m_core.Init(in->nChannels, in->nSamplesPerSec, maxFrames);
  if (FAILED(hr)) return hr;
  for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
    m_band[s].enabled = false;
    m_band[s].freq = kDefaultFreq[s];
    m_band[s].q = 3.0f;
    // Pending sections from an earlier stream were designed for its rate, so they must not be
    // swapped in now.
    m_bHasPending[s] = false;
  }
  // The chain sends the filter settings after every Init; until then they pass.
  m_hp.enabled = false;
  m_hp.freq = 125;
  // Process wants designed as well as enabled, and only a corner setting raises it. Switching a
  // filter on after Init therefore has no effect until its corner has been sent and designed for
  // this rate.
  m_hp.designed = false;
  m_lp.enabled = false;
  m_lp.freq = 16000;
  m_lp.designed = false;
  m_nPreGain = 0;
  DesignCurrent();
  return S_OK;
}

// Takes m_cs again in each case although SetParameter already holds it, so the lock must be one
// that the same thread may enter twice.
HRESULT CEQ15BandLib_Recording::Apply(BYTE id, BYTE size, const void* value) {
  switch (id) {
    case NVParamId_RecEQ_PreGain: {
      if (size != 4) return E_INVALIDARG;
      INT32 v;
      std::memcpy(&v, value, 4);
      CNVDSPLock lock(&m_cs);
      // Limited to the band gains' range: a larger pre-gain only overflows.
      m_nPreGain = Clamp<INT32>(v, -20, 20);
      return S_OK;
    }
    case NVParamId_RecEQ_LPFEnable:
    case NVParamId_RecEQ_HPFEnable: {
      if (size != 4) return E_INVALIDARG;
      CNVDSPLock lock(&m_cs);
      (id == NVParamId_RecEQ_LPFEnable ? m_lp : m_hp).enabled = *static_cast<const BYTE*>(value) != 0;
      return S_OK;
    }
    case NVParamId_RecEQ_LPFFreq:
    case NVParamId_RecEQ_HPFFreq: {
      if (size != 4) return E_INVALIDARG;
      UINT32 v;
      std::memcpy(&v, value, 4);
      const bool low = id == NVParamId_RecEQ_LPFFreq;
      CNVDSPLock lock(&m_cs);
      Filter& f = low ? m_lp : m_hp;
      f.freq = Clamp<UINT32>(v, 30, 16000);
      const double fs = m_core.m_nFs;
      // The stored corner keeps the requested value while the design is limited: at 16000 Hz a
      // request for 12000 Hz is stored as 12000 and designed at 7200.
      const double fd = std::min(static_cast<double>(f.freq), DesignLimit(fs));
      f.bank.SetSectionAll(0, low ? nveq::ButterworthLowPass(fd, fs) : nveq::ButterworthHighPass(fd, fs));
      f.bank.Reset();
      f.designed = true;
      return S_OK;
    }
    case NVParamId_EQ_Bands: {
      if (size != sizeof(BandRecord) * CEQ15BandCore::kBands) return E_INVALIDARG;
      BandRecord rec[CEQ15BandCore::kBands];
      ReadBands(value, rec);
      // The q of a disabled record is never stored, so a non-finite value there does not refuse
      // the block.
      for (const auto& r : rec)
        if ((r.enable & 0xFFu) != 0 && !std::isfinite(r.q)) return E_INVALIDARG;
      CNVDSPLock lock(&m_cs);
      for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
        Band& b = m_band[s];
        // Only the lowest byte of the word decides, so 0x100 counts as off. A disabled band keeps
        // its earlier frequency and q.
        b.enabled = (rec[s].enable & 0xFFu) != 0;
        if (b.enabled) {
          b.freq = Clamp<UINT32>(rec[s].freq, 30, 16000);
          b.gain = Clamp<INT32>(rec[s].gain, -20, 20);
          b.q = Clamp(rec[s].q, 0.5f, 10.0f);
          m_pending[s] = DesignBand(b);
          m_bHasPending[s] = true;
        }
        if (rec[s].gain != b.gain) {
          b.gain = Clamp<INT32>(rec[s].gain, -20, 20);
          m_core.m_bChanged = true;
        }
      }
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

HRESULT CEQ15BandLib_Recording::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (!m_core.Ready()) return E_UNEXPECTED;
  // One lock over the setting and the redesign: Process never sees one without the other.
  CNVDSPLock lock(&m_cs);
  // Apply goes first because DesignCurrent builds the bank from the settings it stores.
  const HRESULT hr = Apply(id, size, value);
  DesignCurrent();
  return hr;
}

HRESULT CEQ15BandLib_Recording::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  float* ch[CEQ15BandCore::kMaxChannels];
  HRESULT hr = m_core.Begin(in, out, frames, timeMs, scratch, ch);
  if (hr == S_FALSE) return S_OK;
  if (hr != S_OK) return hr;
  NvBoundChannels(ch, m_core.m_nChannels, frames);
  {
    CNVDSPLock lock(&m_cs);
    bool active = false;
    for (const auto& b : m_band) active = active || Active(b);
    // The pre-gain belongs to the bands: while none is active it is left out, and the level does
    // not change.
    if (m_nPreGain != 0 && active) {
      const float g = static_cast<float>(nvmod::DbToGain(m_nPreGain));
      for (UINT32 c = 0; c < m_core.m_nChannels; ++c)
        for (UINT32 i = 0; i < frames; ++i) ch[c][i] *= g;
    }
    // Runs before RunCrossFaded saves its input, so both filter passes get the same high-passed
    // signal and this filter's state advances once per block.
    if (m_hp.enabled && m_hp.freq != 0 && m_hp.designed) CEQ15BandCore::Run(m_hp.bank, ch, frames);
    m_core.RunCrossFaded(m_bank, ch, frames, [this] {
      for (UINT32 s = 0; s < CEQ15BandCore::kBands; ++s) {
        // Sections skipped here keep the coefficients and state they already have in the bank.
        if (!m_bHasPending[s] || !Active(m_band[s])) continue;
        m_bank.SetSectionAll(static_cast<std::int32_t>(s), m_pending[s]);
        for (UINT32 c = 0; c < CEQ15BandCore::kMaxChannels; ++c) ClearLane(m_bank, s, c);
      }
    });
    // Follows the cross-fade, so it filters the finished mix once rather than each of the two
    // signals.
    if (m_lp.enabled && m_lp.freq != 0 && m_lp.designed) CEQ15BandCore::Run(m_lp.bank, ch, frames);
  }
  m_core.End(out, frames, scratch);
  return S_OK;
}
