// CAudioApp: block framing for the playback algorithm apps.
//
// Accumulates each input channel into frames of m_nRealDataLen samples at the
// stream rate, converts a full frame by an integer factor to the internal rate
// (m_nDataLen samples), runs the derived ProcessFrame, converts back and hands
// the result out while the next frame fills: the output lags by one stream-rate
// frame plus the filter and algorithm latency. Optionally keeps the band above
// the internal Nyquist frequency aside and adds it back, delayed to match.
//
// Derived classes set the rates, m_nDataLen, the keep-high-band flag and the
// extra delay, then call Init, then their InitAlgorithm. Init allocates; Process
// and Reset do not. At most 8 input channels; output channels <= input channels.
// The owner serialises calls (a module's lock).
#pragma once

#include <cstdint>

#include "foundation/LinearPhaseIIR.h"

class CAudioApp {
 public:
  static constexpr int kMaxChannels = 8;

  CAudioApp(std::uint32_t fs, std::int32_t onceLen, std::int32_t nIn, std::int32_t nOut, float dcGuard);
  virtual ~CAudioApp();
  CAudioApp(const CAudioApp&) = delete;
  CAudioApp& operator=(const CAudioApp&) = delete;

  // One internal-rate frame of len samples per channel from in into out.
  virtual void ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len) {}
  // Builds the derived app's own state after Init.
  virtual void InitAlgorithm() {}

  // Computes the conversion and allocates everything; false when the rates,
  // lengths or channel counts are unusable or an allocation fails (then Process
  // passes the audio through).
  bool Init();
  // Consumes n samples per input channel, writes n per output channel; returns
  // the stream-rate frames completed. In and out may be the same buffers.
  std::int32_t Process(float** out, std::int32_t nOut, const float** in, std::int32_t nIn, std::int32_t n);
  void Reset();
  void SetExtraDelay(std::int32_t n);
  void SetSrcQuality(std::int32_t q);
  void FreeBuffers();
  void ResampleInput(const float** in, std::int32_t nIn);
  void ProcessOneFrame(float** out, std::int32_t nOut, const float** in, std::int32_t nIn);
  void ResampleOutput(float** out, std::int32_t nOut, std::int32_t nIn);

  std::int32_t GetRealDataLen() const { return m_nRealDataLen; }
  std::int32_t GetSrcFactor() const { return m_nSrcFactor; }
  std::int32_t GetDirection() const { return m_nDirection; }
  std::int32_t GetAccumulated() const { return m_nAccumulated; }
  std::int32_t GetHighBandDelay() const { return m_nHighBandDelay; }
  bool IsReady() const { return m_bReady; }

 protected:
  // For a derived app whose own state failed to build (false: Process passes the
  // audio through), or one that uses none of the framing and is complete once
  // constructed (true).
  void SetReady(bool ready) { m_bReady = ready; }

  std::int32_t m_nStreamRate = 0;
  std::int32_t m_nRealDataLen = 0;
  std::int32_t m_nInternalRate = 0;
  std::int32_t m_nDataLen = 0;
  std::int32_t m_nFrmLen = 0;
  std::int32_t m_nFFTLen = 0;
  std::int32_t m_nInChannels;
  std::int32_t m_nOutChannels;
  float m_fDcGuard;
  std::int32_t m_nAccumulated = 0;
  std::int32_t m_nFillPos = 0;
  float* m_pInFrame[kMaxChannels] = {};
  float* m_pOutFrame[kMaxChannels] = {};
  const float* m_pReadCursor[kMaxChannels] = {};
  float* m_pWriteCursor[kMaxChannels] = {};
  std::int32_t m_nOnceDataLen;
  std::int32_t m_nSrcQuality = 1;
  std::int32_t m_nDirection = 0;
  std::int32_t m_nSrcFactor = 1;
  CLinearPhaseIIR* m_pHighBandFilter[kMaxChannels] = {};
  CIntegerSRC* m_pSrc[kMaxChannels] = {};
  float* m_pHighBand[kMaxChannels] = {};
  float* m_pIntInFrame[kMaxChannels] = {};
  float* m_pIntOutFrame[kMaxChannels] = {};
  std::int32_t m_bKeepHighBand = 0;
  std::int32_t m_nHighBandDelay = 0;
  std::int32_t m_nExtraDelay = 0;
  CSimpleSampleDelay* m_pHighBandDelay[kMaxChannels] = {};

 private:
  bool RebuildHighBandDelays();
  bool m_bReady = false;
};

// dst[k] = src[k] + g for k below n's last multiple of eight, on AVX2 (the
// caller checks the CPU); returns that multiple. The framing's input copy.
std::int32_t AudioAppAddConstAvx2(const float* src, float g, float* dst, std::int32_t n);
