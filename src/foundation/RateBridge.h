// CNvRateBridge: carries a stream of blocks of any length through a staged
// resampler to a working rate and back without losing a sample. Used by the
// render chains (stream rate to 48000 or 44100 Hz) and by the capture modules
// (stream rate to 16000 or 14700 Hz).
#pragma once

#include <cstring>
#include <new>

#include "platform/wincompat.h"

// Smallest block of stream frames that every stage of the plan from streamRate
// to workRate converts exactly (1 where no plan exists or every stage is exact).
UINT32 NvBridgeFactor(UINT32 streamRate, UINT32 workRate);

// Bridges stream-rate blocks of any length through a staged resampler (TSrc with
// CSRCChain's Setup/Process) without losing a sample. With D = NvBridgeFactor:
// each input channel keeps a pending remainder of fewer than D samples, only the
// largest multiple of D is converted, and each output channel keeps a stream-rate
// queue primed with D - 1 zeros from which exactly the call's frames are taken.
// The path therefore delays the stream by D - 1 frames (besides the resampler's
// own filter delay). The resampler is planned for ((maxFrames + D - 1) / D) * D
// frames, so modules never see more working frames than Plan returns.
// Owned by one chain or module; Plan on the configuration thread, Forward/Back on the
// real-time thread, exactly one Back per Forward with the same frames.
class CNvRateBridge {
 public:
  // Channels the remainders and queues hold.
  static constexpr UINT32 kMaxChannels = 8;

  CNvRateBridge() = default;
  ~CNvRateBridge();
  CNvRateBridge(const CNvRateBridge&) = delete;
  CNvRateBridge& operator=(const CNvRateBridge&) = delete;

  // Plans src for streamRate -> workRate (channels: the largest count either
  // direction runs, at most 8) and resets the remainders and queues. Returns the
  // largest working-rate frame count the modules may get (maxFrames when the
  // rates are equal or the pair has no plan).
  template <class TSrc>
  UINT32 Plan(TSrc& src, UINT32 streamRate, UINT32 workRate, UINT32 maxFrames, UINT32 channels);

  // Rates differ (the chain bridges, whether or not a plan exists).
  bool Bridging() const { return m_ulStreamRate != m_ulWorkRate; }
  // Rates differ and the resampler has stages: Forward/Back convert.
  bool Active() const { return m_bActive; }
  UINT32 Factor() const { return m_nFactor; }
  // Frames every channel buffer that Forward/Back touch must hold.
  UINT32 BufferFrames() const { return m_nBufferFrames; }

  // Real-time. bufs[0..channels) hold frames new stream samples; converts in
  // place and returns the working frame count (0 without a plan, buffers untouched).
  template <class TSrc>
  UINT32 Forward(TSrc& src, float* const* bufs, UINT32 channels, UINT32 frames);
  // Real-time. bufs[0..channels) hold work working samples; afterwards each holds
  // exactly frames stream samples. Without a plan nothing changes.
  template <class TSrc>
  void Back(TSrc& src, float* const* bufs, UINT32 channels, UINT32 work, UINT32 frames);

 private:
  void Release();
  UINT32 m_ulStreamRate = 0;
  UINT32 m_ulWorkRate = 0;
  UINT32 m_nFactor = 1;
  UINT32 m_nBufferFrames = 0;
  bool m_bActive = false;
  UINT32 m_nPending = 0;    // stream samples held back per input channel (< D)
  UINT32 m_nQueued = 0;     // stream samples waiting per output channel (< D)
  UINT32 m_nLastBlock = 0;  // stream samples the last Forward converted
  float* m_pPending = nullptr;  // kMaxChannels x D
  float* m_pQueue = nullptr;    // kMaxChannels x D
};

template <class TSrc>
UINT32 CNvRateBridge::Plan(TSrc& src, UINT32 streamRate, UINT32 workRate, UINT32 maxFrames, UINT32 channels) {
  Release();
  m_ulStreamRate = streamRate;
  m_ulWorkRate = workRate;
  m_nFactor = 1;
  m_bActive = false;
  m_nPending = m_nQueued = m_nLastBlock = 0;
  m_nBufferFrames = maxFrames;
  if (streamRate == workRate) return maxFrames;
  const UINT32 d = NvBridgeFactor(streamRate, workRate);
  const UINT32 planned = (maxFrames + d - 1) / d * d;
  UINT32 workMax = planned;
  if (channels > kMaxChannels) channels = kMaxChannels;
  BYTE stages = src.Setup(streamRate, workRate, planned, &workMax, static_cast<BYTE>(channels));
  if (stages == 0) return maxFrames;
  if (d > 1) {
    m_pPending = new (std::nothrow) float[kMaxChannels * d]();
    m_pQueue = new (std::nothrow) float[kMaxChannels * d]();
    if (!m_pPending || !m_pQueue) {
      Release();
      return maxFrames;
    }
  }
  m_nFactor = d;
  m_nQueued = d - 1;
  // The largest rate any stage reaches is the stream rate or 48000 Hz.
  const UINT64 top = streamRate > 48000u ? streamRate : 48000u;
  const UINT64 inter = (static_cast<UINT64>(planned) * top + streamRate - 1) / streamRate;
  UINT64 need = planned + d;
  if (inter > need) need = inter;
  if (workMax > need) need = workMax;
  m_nBufferFrames = static_cast<UINT32>(need + 1);
  m_bActive = true;
  return workMax;
}

template <class TSrc>
UINT32 CNvRateBridge::Forward(TSrc& src, float* const* bufs, UINT32 channels, UINT32 frames) {
  if (!m_bActive) return 0;
  const UINT32 d = m_nFactor;
  const UINT32 p = m_nPending;
  const UINT32 total = p + frames;
  const UINT32 block = total - total % d;
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    if (p) {
      std::memmove(b + p, b, sizeof(float) * frames);
      std::memcpy(b, m_pPending + c * d, sizeof(float) * p);
    }
    if (total > block) std::memcpy(m_pPending + c * d, b + block, sizeof(float) * (total - block));
  }
  m_nPending = total - block;
  m_nLastBlock = block;
  UINT32 work = 0;
  if (block == 0) return 0;
  if constexpr (requires { src.Process8(bufs, block, BYTE{0}, &work); }) {
    if (channels == kMaxChannels) {
      src.Process8(bufs, block, 0, &work);  // all eight channels at once
      return work;
    }
  }
  for (UINT32 c = 0; c < channels; ++c) {
    UINT32 n = 0;
    src.Process(bufs[c], static_cast<BYTE>(c), block, 0, &n);
    if (c == 0) work = n;
  }
  return work;
}

template <class TSrc>
void CNvRateBridge::Back(TSrc& src, float* const* bufs, UINT32 channels, UINT32 work, UINT32 frames) {
  if (!m_bActive) return;
  const UINT32 d = m_nFactor;
  const UINT32 q = m_nQueued;
  const UINT32 block = m_nLastBlock;
  const UINT32 total = q + block;
  bool converted = false;
  if constexpr (requires { src.Process8(bufs, work, BYTE{1}, nullptr); }) {
    if (block && channels == kMaxChannels) {
      src.Process8(bufs, work, 1, nullptr);  // all eight channels at once
      converted = true;
    }
  }
  for (UINT32 c = 0; c < channels; ++c) {
    float* b = bufs[c];
    if (block && !converted) src.Process(b, static_cast<BYTE>(c), work, 1, nullptr);
    if (q) {
      std::memmove(b + q, b, sizeof(float) * block);
      std::memcpy(b, m_pQueue + c * d, sizeof(float) * q);
    }
    if (total > frames) {
      std::memcpy(m_pQueue + c * d, b + frames, sizeof(float) * (total - frames));
    } else if (total < frames) {
      std::memset(b + total, 0, sizeof(float) * (frames - total));  // never with the invariant below
    }
  }
  // pending + queued stays D - 1, so total >= frames on every call.
  m_nQueued = total > frames ? total - frames : 0;
  m_nLastBlock = 0;
}
