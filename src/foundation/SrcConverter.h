// CSrcConverter: converts interleaved audio of one format into a byte ring of another, with
// one or two fixed-ratio converters for the rate (CSrcAny where no fixed ratio fits).
//
// Init picks the converters; Process reads 16- or 32-bit integer or float input, converts the
// rate and writes the result into the ring in the ring's sample format (float or 16-, 24- or
// 32-bit integers, saturated; 16-bit values rounded half away from zero), wrapping at its end.
// The ring holds the minimum length given to Init, in frames of the output format. One
// thread at a time; Init allocates, Process does not.
#pragma once

#include <cstdint>

#include "foundation/SrcCommon.h"
#include "platform/wincompat.h"

class CSrcConverter {
 public:
  static constexpr std::uint32_t kOk = 0;
  static constexpr std::uint32_t kFailed = 0x10000000;         // length, channels or memory
  static constexpr std::uint32_t kMixedFloat = 0xC000000D;     // one side float, one integer

  CSrcConverter();
  ~CSrcConverter();
  CSrcConverter(const CSrcConverter&) = delete;
  CSrcConverter& operator=(const CSrcConverter&) = delete;

  // Prepares for input of format `in` into a ring of `minLength` frames of format `out`.
  // Returns kOk, kFailed (minLength below 32, more than 8 channels, unsupported sample width,
  // no memory) or kMixedFloat; after a success further calls return kOk at once.
  std::uint32_t Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, std::uint32_t minLength);
  // Converts `frames` interleaved input frames into the ring; returns 0. Real-time.
  std::uint32_t Process(const void* input, std::uint32_t frames);
  // Resets both converters and empties the ring. Real-time.
  void Reset();
  // Deletes both converters and the staging area and ring.
  void Release();

  const std::uint8_t* Ring() const { return m_pRing; }
  std::uint32_t RingBytes() const { return m_nRingBytes; }
  std::uint32_t WriteOffset() const { return m_nWrite; }  // next byte written
  std::uint64_t FramesWritten() const { return m_nFramesWritten; }

 private:
  struct Side {
    std::uint32_t rate, channels, bits, blockAlign;
    bool isFloat;
  };
  static bool Describe(const WAVEFORMATEX* f, Side* s);
  CSrcCommon* MakeStage(std::uint32_t from, std::uint32_t to, std::int32_t len, float* out[8]);
  void WriteFrames(const float* const* planar, std::uint32_t frames);
  void WriteBytes(const std::uint8_t* src, std::uint32_t bytes);

  Side m_In{}, m_Out{};
  bool m_bReady = false;
  CSrcCommon* m_pFirst = nullptr;
  CSrcCommon* m_pSecond = nullptr;
  std::uint32_t m_nMidRate = 0;
  std::uint32_t m_nChunk = 0;  // input frames per run of the converters
  float* m_pStaging = nullptr;
  std::uint32_t m_nRingFrames = 0;
  std::uint8_t* m_pRing = nullptr;
  std::uint32_t m_nRingBytes = 0;
  std::uint32_t m_nWrite = 0;
  std::uint64_t m_nFramesWritten = 0;
};
