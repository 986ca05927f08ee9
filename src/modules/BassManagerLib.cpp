/*
 * Splits every channel into a high and a low band and decides by speaker flags where the lows go:
 * back to their own channel, into the other full-range speakers, or into the low-frequency
 * channel. Init allocates one low-band buffer per channel plus a sum buffer and designs the
 * filters; SetParameter stores targets and flags under m_cs; Process reads them under the same
 * lock, moves the crossover towards its target and renders in place. Channels are handled by
 * module index, which the order tables map to stream channels.
 */
#include "modules/BassManagerLib.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "modules/BassManagerKernels.h"
#include "modules/NVParamId.h"

namespace {

// Stream channel of each module index, by channel count (the last entry of the
// 6- and 8-channel layouts is the low-frequency channel).
constexpr UINT32 kOrder4[4] = {0, 1, 2, 3};
constexpr UINT32 kOrder6[6] = {0, 1, 4, 5, 2, 3};
constexpr UINT32 kOrder8[8] = {0, 1, 4, 5, 2, 6, 7, 3};
// Speaker-mask bit of each module index 0..6.
constexpr UINT32 kMaskBit[7] = {0, 1, 4, 5, 2, 9, 10};
constexpr float kFourChannelSum = 0.5956621f;  // -4.5 dB
constexpr float kToLfe = 0.31622776f;          // -10 dB

}  // namespace

void CBassManagerFilter::Clear() {
  std::memset(m_dX, 0, sizeof(m_dX));
  std::memset(m_dY1, 0, sizeof(m_dY1));
  std::memset(m_dY2, 0, sizeof(m_dY2));
}

// Computes the taps from one coefficient a and leaves the histories alone, so the crossover can
// move while audio runs. For 1000 Hz at 48000, t is 1/48 and a about 0.877; a falls to 0 as fc
// reaches a quarter of the rate.
void CBassManagerFilter::Redesign(double fc, double fs) {
  const double t = fc / fs;
  const double pi = std::numbers::pi;
  const double a = std::sin(pi * (0.25 - t)) / std::sin(pi * (0.25 + t));
  const double a2 = a * a;
  m_dAlpha = a;
  const double d1 = 1.0 + 0.12 * a2;
  m_dA0 = (a2 + 0.12) / d1;
  m_dA1 = -2.0 * 1.12 * a / d1;
  const double d2 = 1.0 + 0.5545 * a2;
  m_dB0 = -a * (a2 + 0.5545) / d2;
  m_dB1 = (4.109 * a2 + 0.5545) / d2;
  m_dB2 = -a * (0.5545 * a2 + 4.109) / d2;
}

void CBassManagerFilter::Design(double fc, double fs) {
  Redesign(fc, fs);
  Clear();
}

// Both all-pass branches have gain 1 at zero frequency and opposite signs at half the sample rate,
// so half their sum keeps the lows and half their difference the highs. Adding the bands gives
// back the first branch: full level, altered phase. in may equal high, as each sample is read
// before it is written.
void CBassManagerFilter::Process(const float* in, float* high, float* low, UINT32 frames) {
  double x1 = m_dX[0], x2 = m_dX[1], x3 = m_dX[2];
  double p1 = m_dY1[0], p2 = m_dY1[1];
  double q1 = m_dY2[0], q2 = m_dY2[1], q3 = m_dY2[2];
  const double a0 = m_dA0, a1 = m_dA1, b0 = m_dB0, b1 = m_dB1, b2 = m_dB2;
  for (UINT32 n = 0; n < frames; ++n) {
    const double x = static_cast<double>(in[n]) + 0.00001;
    const double y1 = a0 * x + a1 * x1 + x2 - a1 * p1 - a0 * p2;
    const double y2 = b0 * x + b1 * x1 + b2 * x2 + x3 - b2 * q1 - b1 * q2 - b0 * q3;
    x3 = x2; x2 = x1; x1 = x;
    p2 = p1; p1 = y1;
    q3 = q2; q2 = q1; q1 = y2;
    high[n] = static_cast<float>((y1 - y2) * 0.5);
    low[n] = static_cast<float>((y1 + y2) * 0.5);
  }
  m_dX[0] = x1; m_dX[1] = x2; m_dX[2] = x3;
  m_dY1[0] = p1; m_dY1[1] = p2;
  m_dY2[0] = q1; m_dY2[1] = q2; m_dY2[2] = q3;
  // One non-finite sample must not silence the channel for ever.
  if (!std::isfinite(x1 + x2 + x3 + p1 + p2 + q1 + q2 + q3)) Clear();
}

// Gathers the filters' taps and histories into lanes and scatters the histories back; the four
// pointers must name different filters, or the last one written would win. A lane that went
// non-finite is cleared alone.
void CBassManagerFilter::ProcessFour(CBassManagerFilter* const f[4], const float* const in[4], float* const high[4],
                                     float* const low[4], UINT32 frames, nvdsp::Isa isa) {
  nvbass::SplitLanes s;
  for (int k = 0; k < 4; ++k) {
    const CBassManagerFilter& g = *f[k];
    s.a0[k] = g.m_dA0;
    s.a1[k] = g.m_dA1;
    s.b0[k] = g.m_dB0;
    s.b1[k] = g.m_dB1;
    s.b2[k] = g.m_dB2;
    s.x1[k] = g.m_dX[0];
    s.x2[k] = g.m_dX[1];
    s.x3[k] = g.m_dX[2];
    s.p1[k] = g.m_dY1[0];
    s.p2[k] = g.m_dY1[1];
    s.q1[k] = g.m_dY2[0];
    s.q2[k] = g.m_dY2[1];
    s.q3[k] = g.m_dY2[2];
  }
  nvbass::SplitFourWith(isa, s, in, high, low, static_cast<std::int32_t>(frames));
  for (int k = 0; k < 4; ++k) {
    CBassManagerFilter& g = *f[k];
    g.m_dX[0] = s.x1[k];
    g.m_dX[1] = s.x2[k];
    g.m_dX[2] = s.x3[k];
    g.m_dY1[0] = s.p1[k];
    g.m_dY1[1] = s.p2[k];
    g.m_dY2[0] = s.q1[k];
    g.m_dY2[1] = s.q2[k];
    g.m_dY2[2] = s.q3[k];
    if (!std::isfinite(s.x1[k] + s.x2[k] + s.x3[k] + s.p1[k] + s.p2[k] + s.q1[k] + s.q2[k] + s.q3[k])) g.Clear();
  }
}

HRESULT CBassManagerLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                              UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  const UINT32 ch = in->nChannels;
  if (ch != 1 && ch != 2 && ch != 4 && ch != 6 && ch != 8) return E_INVALIDARG;
  // The crossover glides up to 1000 Hz, and its design holds only below a quarter of the rate.
  if (in->nSamplesPerSec <= 4u * 1000u) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  m_pBlock.reset();
  for (UINT32 c = 0; c < kMaxChannels; ++c) m_pLow[c] = nullptr;
  m_pSum = nullptr;
  // Zero channels makes Process return E_UNEXPECTED if the allocation fails; the count is set
  // last, once all buffers are in place.
  m_nChannels = 0;
  m_nMaxFrames = 0;
  // With 6 channels and 480 frames this is 7 x 480 = 3360 floats, the sum buffer starting at 2880.
  auto block = nvmod::AllocArray<float>(static_cast<std::size_t>(ch + 1) * maxFrames);
  if (!block) return E_OUTOFMEMORY;
  m_pBlock = std::move(block);
  for (UINT32 c = 0; c < ch; ++c) {
    m_pLow[c] = m_pBlock.get() + static_cast<std::size_t>(c) * maxFrames;
    m_filter[c].Design(m_nCrossover, in->nSamplesPerSec);
  }
  m_pSum = m_pBlock.get() + static_cast<std::size_t>(ch) * maxFrames;
  m_nFs = in->nSamplesPerSec;
  m_nMaxFrames = maxFrames;
  m_nChannels = static_cast<BYTE>(ch);
  return S_OK;
}

HRESULT CBassManagerLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (size != 4) return E_INVALIDARG;
  UINT32 v;
  std::memcpy(&v, value, 4);
  switch (id) {
    case NVParamId_BassManager_Crossover: {
      CNVDSPLock lock(&m_cs);
      // Only the target moves here, held to 40..1000 Hz: 20 becomes 40, 5000 becomes 1000.
      m_nCrossoverTarget = v < 40 ? 40 : (v > 1000 ? 1000 : v);
      return S_OK;
    }
    case NVParamId_BassManager_SpeakerFlags: {
      CNVDSPLock lock(&m_cs);
      // Index 2 reads bit 4: a mask of 0x33 marks indices 0 to 3 as full range.
      for (UINT32 k = 0; k < 7; ++k) m_bFullRange[k] = ((v >> kMaskBit[k]) & 1u) != 0;
      return S_OK;
    }
    case NVParamId_BassManager_Gain: {
      // The four bytes are a signed dB value: -20 becomes -12.
      INT32 g = static_cast<INT32>(v);
      g = g < -12 ? -12 : (g > 12 ? 12 : g);
      const float gain = static_cast<float>(nvmod::DbToGain(g));
      CNVDSPLock lock(&m_cs);
      m_fBassGain = gain;
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

HRESULT CBassManagerLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                 float** scratch) {
  if (!in) return E_POINTER;
  if (frames == 0) return E_INVALIDARG;
  if (m_nChannels == 0 || !m_pBlock) return E_UNEXPECTED;
  // Every work buffer holds the Init maximum.
  if (frames > m_nMaxFrames) return E_INVALIDARG;

  const UINT32 n = m_nChannels;
  const UINT32* order = n == 4 ? kOrder4 : (n == 6 ? kOrder6 : kOrder8);
  float* ch[kMaxChannels];
  for (UINT32 k = 0; k < n; ++k) {
    ch[k] = in[n <= 2 ? k : order[k]];
    if (!ch[k]) return E_POINTER;
  }
  NvBoundChannels(ch, n, frames);

  CNVDSPLock lock(&m_cs);
  if (m_nCrossover != m_nCrossoverTarget) {
    // One hertz a block, so going from 100 to 120 takes 20 blocks; adding UINT32 -1 wraps round to
    // subtract one.
    m_nCrossover += m_nCrossover < m_nCrossoverTarget ? 1 : static_cast<UINT32>(-1);
    for (UINT32 k = 0; k < n; ++k) m_filter[k].Redesign(m_nCrossover, m_nFs);
  }
  const float g = m_fBassGain;
  const UINT32 mains = n >= 6 ? n - 1 : n;
  // Every channel's crossover (the low-frequency channel's too), four side by
  // side where the kernel has them: each filter reads only its own channel and
  // writes its high band over it (each sample is read before it is written).
  UINT32 k0 = 0;
  // Six channels run indices 0 to 3 as a group and 4 and 5 singly in the loop below; eight make
  // two groups.
  if (m_isa == nvdsp::Isa::kAvx2)
    for (; k0 + 4 <= n; k0 += 4) {
      CBassManagerFilter* const f[4] = {&m_filter[k0], &m_filter[k0 + 1], &m_filter[k0 + 2], &m_filter[k0 + 3]};
      CBassManagerFilter::ProcessFour(f, ch + k0, ch + k0, m_pLow + k0, frames, m_isa);
    }
  for (UINT32 k = k0; k < n; ++k) m_filter[k].Process(ch[k], ch[k], m_pLow[k], frames);

  // ch[k] holds the high band now: a channel that is not full range plays just that.
  if (n <= 2) {
    for (UINT32 k = 0; k < n; ++k) {
      const float* l = m_pLow[k];
      float* o = ch[k];
      if (m_bFullRange[k])
        for (UINT32 i = 0; i < frames; ++i) o[i] = o[i] + g * l[i];
    }
  } else if (n == 4) {
    float* sum = m_pSum;
    std::memset(sum, 0, frames * sizeof(float));
    // Indices 0 and 2 stand for the two pairs. If just one of them is full range, the lows of the
    // limited speakers move over: with 0 and 1 full range, sum is 0.596 x (low 2 + low 3).
    // Otherwise sum stays zero from the memset, and the addition below changes nothing.
    if (m_bFullRange[0] != m_bFullRange[2]) {
      for (UINT32 k = 0; k < 4; ++k) {
        if (m_bFullRange[k]) continue;
        const float* l = m_pLow[k];
        for (UINT32 i = 0; i < frames; ++i) sum[i] += l[i];
      }
      for (UINT32 i = 0; i < frames; ++i) sum[i] *= kFourChannelSum;
    }
    for (UINT32 k = 0; k < 4; ++k) {
      const float* l = m_pLow[k];
      float* o = ch[k];
      if (m_bFullRange[k])
        for (UINT32 i = 0; i < frames; ++i) o[i] = o[i] + g * (l[i] + sum[i]);
    }
  } else {
    const UINT32 lfe = n - 1;
    float* lfeLow = m_pLow[lfe];
    for (UINT32 k = 0; k < mains; ++k) {
      const float* l = m_pLow[k];
      float* o = ch[k];
      if (m_bFullRange[k]) {
        for (UINT32 i = 0; i < frames; ++i) o[i] = o[i] + g * l[i];
      } else {
        // A main that is not full range gives its lows to the low-frequency channel at -10 dB: 0.5
        // adds about 0.158.
        for (UINT32 i = 0; i < frames; ++i) lfeLow[i] += kToLfe * l[i];
      }
    }
    float* o = ch[lfe];
    // Overwrites this channel's high band, so only lows, its own and the redirected ones, are
    // played, scaled by the bass gain.
    for (UINT32 i = 0; i < frames; ++i) o[i] = g * lfeLow[i];
  }
  return S_OK;
}
