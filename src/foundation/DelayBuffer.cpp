/*
 * Keeps recent samples of each channel in a ring, with all rings in one allocation and sharing one
 * write position. Writers copy a block at m_nWrite, in two pieces when it crosses the end, and
 * then advance. Readers count their delay back from the advanced position, so a delay of n returns
 * the newest n samples. m_bSilent records that the rings hold only zeros, so any writer that may
 * store something else has to reset it.
 */
#include "foundation/DelayBuffer.h"

#include "foundation/DelayKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

CDelayBuffer::~CDelayBuffer() { Free(); }

void CDelayBuffer::Free() {
  delete[] m_pLine[0];
  for (auto& p : m_pLine) p = nullptr;
  m_nLines = 0;
}

INT32 CDelayBuffer::Init(const WAVEFORMATEXTENSIBLE* format, float maxDelaySec, INT32 frameLen) {
  if (!format || frameLen < 1 || !std::isfinite(maxDelaySec) || maxDelaySec < 0.0f) return -1;
  CProUnitBase::SetFormat(format);
  CProUnitBase::SetFrameSize(static_cast<UINT32>(frameLen));
  Free();
  // The length is checked in double first, so that the conversion to INT32 below stays in range.
  const double samples = static_cast<double>(format->Format.nSamplesPerSec) * maxDelaySec;
  if (samples > 0x3FFFFFFF) return -1;
  const INT32 d = static_cast<INT32>(static_cast<float>(format->Format.nSamplesPerSec) * maxDelaySec);
  // Rounds down to whole frames and adds one, so the capacity is a multiple of frameLen and larger
  // than d. At 48000 Hz, 0.05 s and a frame of 512, d is 2400 and the capacity 2048 + 512 = 2560.
  m_nCapacity = d - (d % frameLen) + frameLen;
  m_nLines = OutChannels();
  const std::size_t total = static_cast<std::size_t>(m_nLines) * static_cast<std::size_t>(m_nCapacity);
  float* block = new (std::nothrow) float[total > 0 ? total : 1]();
  if (!block) {
    m_nError = -1;
    m_nCapacity = 0;
    m_nLines = 0;
    return -1;
  }
  for (INT32 k = 0; k < m_nLines; ++k) m_pLine[k] = block + static_cast<std::size_t>(k) * m_nCapacity;
  if (m_nLines == 0) m_pLine[0] = block;
  m_nWrite = 0;
  m_nError = 0;
  m_bSilent = true;  // allocated zeroed
  return 0;
}

INT32 CDelayBuffer::Clear() {
  if (!m_pLine[0]) return -1;
  // Nothing but zeros written since the last clear: the lines are clear already
  // (a reverb clears its lines on every parameter change, the first one included).
  if (m_bSilent) return 0;
  std::memset(m_pLine[0], 0, sizeof(float) * static_cast<std::size_t>(m_nLines) * m_nCapacity);
  m_bSilent = true;
  return 0;
}

// One subtraction is enough as long as n does not exceed the capacity, and it keeps m_nWrite below
// m_nCapacity.
void CDelayBuffer::Advance(INT32 n) {
  m_nWrite += n;
  if (m_nWrite >= m_nCapacity) m_nWrite -= m_nCapacity;
}

INT32 CDelayBuffer::ProcessInPlace(float* x, INT32 n) {
  if (!CanWrite(n) || m_nLines < 1) return 0;
  if (n > 0) m_bSilent = false;
  // The part that fits before the end of the ring. With capacity 2560, write position 2500 and n =
  // 100, 60 samples go here and 40 to the start.
  const INT32 first = std::min(m_nCapacity, m_nWrite + n) - m_nWrite;
  std::memcpy(m_pLine[0] + m_nWrite, x, sizeof(float) * first);
  if (first < n) std::memcpy(m_pLine[0], x + first, sizeof(float) * (n - first));
  Advance(n);
  return n;
}

INT32 CDelayBuffer::ProcessMultiInPlace(float** x, INT32 n) {
  if (!CanWrite(n)) return 0;
  if (n > 0 && m_nLines > 0) m_bSilent = false;
  const INT32 first = std::min(m_nCapacity, m_nWrite + n) - m_nWrite;
  for (INT32 k = 0; k < m_nLines; ++k) {
    std::memcpy(m_pLine[k] + m_nWrite, x[k], sizeof(float) * first);
    if (first < n) std::memcpy(m_pLine[k], x[k] + first, sizeof(float) * (n - first));
  }
  Advance(n);
  return n;
}

// m_bSilent is left alone: zeros keep a silent ring silent, but cannot prove that older samples in
// the others are gone.
INT32 CDelayBuffer::WriteZeros(INT32 n) {
  if (!CanWrite(n)) return 0;
  const INT32 first = std::min(m_nCapacity, m_nWrite + n) - m_nWrite;
  for (INT32 k = 0; k < m_nLines; ++k) {
    std::memset(m_pLine[k] + m_nWrite, 0, sizeof(float) * first);
    if (first < n) std::memset(m_pLine[k], 0, sizeof(float) * (n - first));
  }
  Advance(n);
  return n;
}

void CDelayBuffer::ReadLine(const float* line, float* out, INT32 n, INT32 delay) const {
  // With capacity 2560, write position 100 and delay 480, the start is -380 + 2560 = 2180. A read
  // of 480 then takes 380 samples up to the end and 100 from the beginning.
  INT32 start = m_nWrite - delay;
  if (start < 0) start += m_nCapacity;
  const INT32 first = std::min(n, m_nCapacity - start);
  std::memcpy(out, line + start, sizeof(float) * first);
  if (first < n) std::memcpy(out + first, line, sizeof(float) * (n - first));
}

INT32 CDelayBuffer::ReadDelayed(float* out, INT32 n, INT32 delay) {
  if (!CanRead(n, delay) || m_nLines < 1) return 0;
  ReadLine(m_pLine[0], out, n, delay);
  return n;
}

INT32 CDelayBuffer::AccumulateDelayed(float* out, INT32 n, INT32 delay, float gain, bool first) const {
  if (!CanRead(n, delay) || m_nLines < 1) return 0;
  const float* line = m_pLine[0];
  INT32 start = m_nWrite - delay;
  if (start < 0) start += m_nCapacity;
  const INT32 head = std::min(n, m_nCapacity - start);
  // Both calls use the same value of first, because they fill separate parts of out.
  auto run = [&](float* dst, const float* src, INT32 len) {
    if (first) {
      for (INT32 i = 0; i < len; ++i) dst[i] = src[i] * gain;
    } else {
      for (INT32 i = 0; i < len; ++i) dst[i] += src[i] * gain;
    }
  };
  run(out, line + start, head);
  if (head < n) run(out + head, line, n - head);
  return n;
}

// Every delay is checked before out is touched, so a return of 0 leaves out unchanged and
// CDFIRFilter::Process can fall back to single taps.
INT32 CDelayBuffer::AccumulateTaps(float* out, INT32 n, const INT32* delays, const float* gains, INT32 count) const {
  if (count < 1 || count > nvdelay::kMaxTaps || m_nLines < 1) return 0;
  INT32 pos[nvdelay::kMaxTaps];
  const float* src[nvdelay::kMaxTaps];
  const float* line = m_pLine[0];
  INT32 last = 0;  // the latest start
  for (INT32 k = 0; k < count; ++k) {
    if (!CanRead(n, delays[k])) return 0;
    pos[k] = m_nWrite - delays[k];
    if (pos[k] < 0) pos[k] += m_nCapacity;
    src[k] = line + pos[k];
    last = std::max(last, pos[k]);
  }
  const nvdelay::SumTapsFn sum = nvdelay::ActiveKernels().sumTaps;
  if (n <= m_nCapacity - last) {
    // No tap crosses the end of the ring.
    sum(src, gains, count, out, n);
    return n;
  }
  // Runs over which no tap crosses the end of the ring: at most count + 1 of them.
  for (INT32 done = 0; done < n;) {
    // Each run stops where the tap nearest the end wraps. With capacity 2560, n = 480 and starts
    // 2300 and 2500, the runs are 60, 200 and 220 samples.
    INT32 len = n - done;
    for (INT32 k = 0; k < count; ++k) {
      len = std::min(len, m_nCapacity - pos[k]);
      src[k] = line + pos[k];
    }
    sum(src, gains, count, out + done, len);
    done += len;
    for (INT32 k = 0; k < count; ++k) {
      pos[k] += len;
      // Equality is enough, since len never carries a tap past the end.
      if (pos[k] == m_nCapacity) pos[k] = 0;
    }
  }
  return n;
}

// Moves the write position without copying or looking at samples, so the rings can no longer be
// assumed silent.
INT32 CDelayBuffer::CommitWrite(INT32 n) {
  if (!CanWrite(n)) return 0;
  if (n > 0 && m_nLines > 0) m_bSilent = false;
  Advance(n);
  return n;
}

INT32 CDelayBuffer::ReadDelayedMulti(float** out, INT32 n, INT32 delay) {
  // One check covers all the rings because they share the write position and capacity.
  if (!CanRead(n, delay)) return 0;
  for (INT32 k = 0; k < m_nLines; ++k) ReadLine(m_pLine[k], out[k], n, delay);
  return n;
}
