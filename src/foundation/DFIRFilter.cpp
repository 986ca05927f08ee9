/*
 * Applies a set of delayed, weighted taps to a signal held in a CDelayBuffer. Init makes the delay
 * line and scratch, then the gain setters fix the tap count and allocate, and the delay setters
 * fill in the delays, so gains must be set before delays. Each processing call first writes the
 * whole input block to the line and then sums the taps from there, which is why input and output
 * may be the same buffer. The setters replace arrays that processing reads, with no locking
 * between them.
 */
#include "foundation/DFIRFilter.h"

#include <cstring>
#include <new>

CDFIRFilter::~CDFIRFilter() {
  FreeTaps();
  delete[] m_pScratch[0];
  delete m_pDelay;
}

// Only slot 0 owns memory; the other channel pointers point into the same two blocks and are just
// cleared.
void CDFIRFilter::FreeTaps() {
  delete[] m_pTapDelay[0];
  delete[] m_pTapGain[0];
  for (int c = 0; c < kMaxChannels; ++c) {
    m_pTapDelay[c] = nullptr;
    m_pTapGain[c] = nullptr;
  }
  m_nTaps = 0;
  m_nTapChannels = 0;
}

bool CDFIRFilter::AllocTaps(INT32 count, INT32 channels) {
  FreeTaps();
  if (count < 0) return false;
  const std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels);
  // At least one element is requested, so a count of zero still gives real pointers. The trailing
  // parentheses zero the arrays, so delays are 0 until they are set.
  INT32* delays = new (std::nothrow) INT32[total > 0 ? total : 1]();
  float* gains = new (std::nothrow) float[total > 0 ? total : 1]();
  if (!delays || !gains) {
    delete[] delays;
    delete[] gains;
    return false;
  }
  m_pTapDelay[0] = delays;  // slot 0 owns the blocks, whatever the channel count
  m_pTapGain[0] = gains;
  for (INT32 c = 0; c < channels; ++c) {
    m_pTapDelay[c] = delays + static_cast<std::size_t>(c) * count;
    m_pTapGain[c] = gains + static_cast<std::size_t>(c) * count;
  }
  m_nTaps = count;
  m_nTapChannels = channels;
  return true;
}

INT32 CDFIRFilter::Init(const WAVEFORMATEXTENSIBLE* format, INT32 frameLen) {
  if (!format || frameLen < 1) return -1;
  CProUnitBase::SetFormat(format);
  CProUnitBase::SetFrameSize(static_cast<UINT32>(frameLen));
  if (!m_pDelay) {
    m_pDelay = new (std::nothrow) CDelayBuffer();
    if (!m_pDelay) return -1;
  }
  // The scratch is dropped before the delay line is set up again, so if a later step fails,
  // m_pScratch[0] is null and both processing methods return 0.
  delete[] m_pScratch[0];
  for (auto& p : m_pScratch) p = nullptr;
  if (m_pDelay->Init(format, 0.05f, frameLen) != 0) return -1;
  const INT32 channels = OutChannels();
  float* block = new (std::nothrow) float[static_cast<std::size_t>(channels > 0 ? channels : 1) * frameLen]();
  if (!block) return -1;
  for (INT32 c = 0; c < channels; ++c) m_pScratch[c] = block + static_cast<std::size_t>(c) * frameLen;
  // With no output channels the loop above stores nothing, so slot 0 must take the block for it to
  // be freed later.
  if (channels == 0) m_pScratch[0] = block;
  return 0;
}

INT32 CDFIRFilter::SetTapGains(INT32 count, const float* gains) {
  if (count < 0 || (count > 0 && !gains)) return -1;
  // The old taps are released before the new ones are allocated, so a failure here leaves the
  // filter with none, and success resets the delays to 0.
  if (!AllocTaps(count, 1)) return -1;
  if (count > 0) std::memcpy(m_pTapGain[0], gains, sizeof(float) * count);
  return 0;
}

INT32 CDFIRFilter::SetTapDelays(const INT32* delays) {
  if (m_nTaps == 0) return 0;
  if (!delays || !m_pTapDelay[0]) return -1;
  // All delays are checked before the copy, so a rejected set leaves the previous one intact.
  for (INT32 k = 0; k < m_nTaps; ++k)
    if (delays[k] < 0) return -1;
  std::memcpy(m_pTapDelay[0], delays, sizeof(INT32) * m_nTaps);
  return 0;
}

INT32 CDFIRFilter::SetTapGainsMulti(INT32 count, const float** gains) {
  const INT32 channels = OutChannels();
  if (count < 0 || (count > 0 && !gains)) return -1;
  if (!AllocTaps(count, channels)) return -1;
  for (INT32 c = 0; c < channels && count > 0; ++c) std::memcpy(m_pTapGain[c], gains[c], sizeof(float) * count);
  return 0;
}

INT32 CDFIRFilter::SetTapDelaysMulti(const INT32** delays) {
  if (m_nTaps == 0) return 0;
  if (!delays) return -1;
  for (INT32 c = 0; c < m_nTapChannels; ++c)
    for (INT32 k = 0; k < m_nTaps; ++k)
      if (delays[c][k] < 0) return -1;
  for (INT32 c = 0; c < m_nTapChannels; ++c) std::memcpy(m_pTapDelay[c], delays[c], sizeof(INT32) * m_nTaps);
  return 0;
}

// The first tap overwrites out and later taps add to it, which saves clearing out beforehand.
void CDFIRFilter::Accumulate(float* out, const float* scratch, float gain, bool first, INT32 n) const {
  if (first) {
    for (INT32 i = 0; i < n; ++i) out[i] = scratch[i] * gain;
  } else {
    for (INT32 i = 0; i < n; ++i) out[i] += scratch[i] * gain;
  }
}

INT32 CDFIRFilter::Process(const float* in, float* out, INT32 n) {
  if (!m_pDelay || !m_pScratch[0] || n < 1 || n > static_cast<INT32>(m_nFrameSize)) return 0;
  // The line now ends with this block. With n = 480, a stored delay of 480 reads the block just
  // written and 960 reads the one before it.
  if (m_pDelay->ProcessInPlace(const_cast<float*>(in), n) != n) return 0;
  // Every tap in one pass over out when all can be read (the same bits as tap by tap).
  if (m_nTaps > 0 && m_pDelay->AccumulateTaps(out, n, m_pTapDelay[0], m_pTapGain[0], m_nTaps) == n) return n;
  for (INT32 k = 0; k < m_nTaps; ++k) {
    // Straight from the line; a tap that cannot be read contributes silence.
    if (m_pDelay->AccumulateDelayed(out, n, m_pTapDelay[0][k], m_pTapGain[0][k], k == 0) == n) continue;
    // An unreadable tap still goes through Accumulate with zeros, because when it is the first tap
    // it has to overwrite the old contents of out.
    for (INT32 c = 0; c < OutChannels(); ++c) std::memset(m_pScratch[c], 0, sizeof(float) * n);
    Accumulate(out, m_pScratch[0], m_pTapGain[0][k], k == 0, n);
  }
  return n;
}

INT32 CDFIRFilter::ProcessMulti(float** in, float** out, INT32 n) {
  if (!m_pDelay || !m_pScratch[0] || n < 1 || n > static_cast<INT32>(m_nFrameSize)) return 0;
  if (m_pDelay->ProcessMultiInPlace(in, n) != n) return 0;
  const INT32 channels = OutChannels();
  for (INT32 k = 0; k < m_nTaps; ++k) {
    for (INT32 c = 0; c < channels; ++c) {
      // Channels without taps of their own use channel 0's, so taps set with SetTapGains apply to
      // every channel here.
      const INT32 tc = c < m_nTapChannels ? c : 0;
      // Delays can differ per channel, so all channels are read again for each c although only
      // m_pScratch[c] is used.
      if (m_pDelay->ReadDelayedMulti(m_pScratch, n, m_pTapDelay[tc][k]) != n) {
        for (INT32 j = 0; j < channels; ++j) std::memset(m_pScratch[j], 0, sizeof(float) * n);
      }
      Accumulate(out[c], m_pScratch[c], m_pTapGain[tc][k], k == 0, n);
    }
  }
  return n;
}
