// CDelayBuffer: multi-channel circular delay line sized in seconds. Written a
// block at a time, read back from any delay up to its capacity. All channels
// share one write index. At most 8 channels.
//
// Reading a block before writing the current one yields the input delayed by
// `delay` samples (delay >= n); reading after writing yields it delayed by
// delay - n. Nothing is allocated after Init.
#pragma once

#include "foundation/ProUnitBase.h"

class CDelayBuffer : public CProUnitBase2 {
 public:
  CDelayBuffer() = default;
  ~CDelayBuffer() override;

  INT32 Update() override { return 0; }
  INT32 Process(const float*, float*, INT32) override { return 0; }
  INT32 ProcessMulti(float**, float**, INT32) override { return 0; }
  // Writes n samples of channel 0; returns n, or 0 (nothing written) when n is
  // negative or above the capacity.
  INT32 ProcessInPlace(float* x, INT32 n) override;
  // Writes n samples of every channel.
  INT32 ProcessMultiInPlace(float** x, INT32 n) override;
  INT32 Prepare() override { return 0; }

  // Writes n zeros into every channel.
  virtual INT32 WriteZeros(INT32 n);
  // Reads n samples at `delay` behind the write index; 0 (out untouched) when
  // delay or n is negative or above the capacity.
  virtual INT32 ReadDelayed(float* out, INT32 n, INT32 delay);
  virtual INT32 ReadDelayedMulti(float** out, INT32 n, INT32 delay);
  // out[i] = gain * (line 0 at `delay`)[i] when first, else out[i] += that:
  // ReadDelayed into a block and a scale-add from it, without the block.
  // Returns n, or 0 (out untouched) when ReadDelayed would refuse.
  INT32 AccumulateDelayed(float* out, INT32 n, INT32 delay, float gain, bool first) const;
  // out[i] = the sum over the count taps of gains[k] * (line 0 at delays[k])[i]:
  // AccumulateDelayed for tap 0 (first) and each further tap in turn, the same
  // bits, in one pass over out. Returns n, or 0 (out untouched) when count is
  // outside 1 .. 16 or a tap's delay cannot be read. out is not in the line.
  INT32 AccumulateTaps(float* out, INT32 n, const INT32* delays, const float* gains, INT32 count) const;
  // The n samples of line `channel` at `delay` behind the write index, in place,
  // when they do not cross the end of the ring; null when they do or when
  // ReadDelayed would refuse. Valid until the next write.
  const float* ReadSpan(INT32 channel, INT32 n, INT32 delay) const {
    if (!CanRead(n, delay) || channel < 0 || channel >= m_nLines) return nullptr;
    INT32 start = m_nWrite - delay;
    if (start < 0) start += m_nCapacity;
    return n <= m_nCapacity - start ? m_pLine[channel] + start : nullptr;
  }
  // The n samples of line `channel` the next write of n fills, in place, when
  // they do not cross the end of the ring (null otherwise, or when a write of n
  // would be refused). The caller fills every line it writes, then CommitWrite(n):
  // as ProcessMultiInPlace with what was filled (a line not filled keeps old samples).
  float* WriteSpan(INT32 channel, INT32 n) {
    if (!CanWrite(n) || channel < 0 || channel >= m_nLines) return nullptr;
    return n <= m_nCapacity - m_nWrite ? m_pLine[channel] + m_nWrite : nullptr;
  }
  // Moves the write index on by n after WriteSpan; n, or 0 when a write of n is refused.
  INT32 CommitWrite(INT32 n);
  // Capacity: whole frames covering rate x maxDelaySec plus one spare frame.
  // 0, or -1 when frameLen < 1, the delay is not a finite non-negative time, or
  // the allocation fails. Not for the real-time thread.
  virtual INT32 Init(const WAVEFORMATEXTENSIBLE* format, float maxDelaySec, INT32 frameLen);
  // Zeroes all lines (the write index stays); -1 without lines.
  virtual INT32 Clear();

  INT32 GetCapacity() const { return m_nCapacity; }
  INT32 GetWriteIndex() const { return m_nWrite; }

 protected:
  INT32 m_nCapacity = 0;
  INT32 m_nWrite = 0;
  float* m_pLine[kMaxChannels] = {};

 private:
  void Free();
  bool CanWrite(INT32 n) const { return m_nError == 0 && m_pLine[0] && n >= 0 && n <= m_nCapacity; }
  bool CanRead(INT32 n, INT32 delay) const { return CanWrite(n) && delay >= 0 && delay <= m_nCapacity; }
  void Advance(INT32 n);
  void ReadLine(const float* line, float* out, INT32 n, INT32 delay) const;
  INT32 m_nLines = 0;
  // No sample but zeros written since Init or the last Clear.
  bool m_bSilent = true;
};
