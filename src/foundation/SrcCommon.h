// CSrcCommon: base of the fixed-ratio converter family.
//
// A converter owns one input buffer per channel (a short history followed by the input area)
// and writes each block's converted samples to output arrays the caller names at
// initialisation. Streaming: history, position and phase carry every block into the next, so
// all blocks of a stream pass through the same converter in order. Up to 8 channels advance
// together through one phase walk.
//
// Use: Init (or InitRates), Reset, GetChannelBuffers once, then per block write n input
// frames through the channel pointers and call Process(n). A block larger than the input
// capacity is cut to it; when the outputs fill before a block is used up, the rest of the
// block is dropped and the next block starts at its own first sample (the phase carries).
// One thread at a time; Process allocates nothing, takes no lock.
#pragma once

#include <cstdint>

class CSrcCommon {
 public:
  static constexpr int kMaxChannels = 8;

  CSrcCommon();
  virtual ~CSrcCommon();
  CSrcCommon(const CSrcCommon&) = delete;
  CSrcCommon& operator=(const CSrcCommon&) = delete;

  // Any-rate initialisation (CSrcAny); false on every other class, changing nothing.
  virtual bool InitRates(std::int32_t inRate, std::int32_t outRate, std::int32_t len,
                         float* out[kMaxChannels]);
  // Fixed-ratio initialisation: direction 0 converts from the higher rate to the lower, any
  // other value from the lower to the higher; outputs of len samples each. False when a
  // channel buffer cannot be allocated, and on classes without a fixed ratio. Not real-time.
  virtual bool Init(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]);
  // Converts the n frames written into the input areas into the output arrays; returns the
  // samples written per channel. Real-time.
  virtual std::int32_t Process(std::int32_t n) = 0;
  // Zeroes the channel buffers and clears position, block length and phase. Real-time.
  virtual void Reset() = 0;

  // Copies the 8 input pointers into in and returns true; false (nothing written) when the
  // converter has no channel buffers.
  bool GetChannelBuffers(float* in[kMaxChannels]) const;

  std::int64_t InputCapacity() const { return m_nInCapacity; }
  std::int32_t ChannelCount() const { return m_nChannels; }
  std::int32_t Position() const { return m_nPos; }

 protected:
  // Stores len, direction and the outputs; the channel count becomes 1 plus the highest index
  // of a non-null output (unchanged when all are null).
  void SetOutputs(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]);
  // Replaces the buffers of the used channels with history + capacity floats (zeroed).
  bool AllocateBuffers(std::int64_t capacity, std::int32_t history);
  // Zeroes history + capacity floats of every used channel buffer.
  void ClearBuffers(std::int32_t history);
  // Moves the last `history` samples before in[n] to the front of each buffer.
  void KeepHistory(std::int32_t n, std::int32_t history);
  // Cuts a block to the input capacity (negative counts to 0).
  std::int32_t ClampBlock(std::int32_t n) const;

  float* m_pIn[kMaxChannels];
  float* m_pBuf[kMaxChannels];
  float* m_pOut[kMaxChannels];
  float* m_pOutEnd;
  std::int64_t m_nInCapacity;
  std::int64_t m_nLen;
  std::int32_t m_nPos;
  std::int32_t m_nBlock;
  std::int32_t m_nChannels;
  std::uint8_t m_nDirection;
};
