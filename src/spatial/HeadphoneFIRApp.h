// CHeadphoneFIRApp: the headphone virtualiser on the block-framing base.
//
// Collects the stream into 512-sample frames at the working rate of 44100 Hz and renders each
// with CHeadphoneFIR (two output channels). At 48000 Hz the rate-bridging mode decides: 1 runs
// the 44.1 kHz filters on the 48 kHz samples; 2 converts each chunk of at most 128 frames to
// 44100 Hz (CSrc44_48, all input channels), frames and renders it there and converts the two
// rendered channels back, a queue of up to six samples per channel keeping the frames
// delivered equal to the frames received. Mode 0 at 48000 Hz, which the framing cannot serve
// (no integer ratio), runs as mode 1.
// Latency: one 512-sample frame (at 48000 Hz with mode 2 one 44.1 kHz frame plus both
// converters' delay and the two queued samples), plus the crosstalk stage's.
//
// Threads: one owner, which serialises configuration against processing with its lock.
// Reconfigure, SetSrcMode, CreateSrc and FreeSrc allocate; Process is real-time.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/AudioApp.h"
#include "foundation/Src44_48.h"
#include "spatial/HeadphoneFIR.h"

class CHeadphoneFIRApp : public CHeadphoneFIR, public CAudioApp {
 public:
  static constexpr std::int32_t kWorkingRate = 44100;
  static constexpr std::int32_t kChunk = 128;
  static constexpr std::int32_t kInStaging = 138;
  static constexpr std::int32_t kOutStaging = 132;
  static constexpr std::int32_t kQueue = 6;
  static constexpr std::int32_t kQueueStart = 2;

  // 44100 Hz, 6 inputs, 2 outputs, once-data length 512, mode 0.
  CHeadphoneFIRApp();
  CHeadphoneFIRApp(std::uint32_t rate, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut, float gain);
  ~CHeadphoneFIRApp() override;

  // CHeadphoneFIR::Process on one frame.
  void ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len) override;
  // Every reset: the convolution's signal state, the framing's and the bridge's (converters
  // and queue). Real-time (clears in place).
  void InitAlgorithm() override;

  // Sets the stream rate, the channel capacities (nIn up to 8, 2 <= nOut <= nIn) and the
  // frame lengths, rebuilds the framing buffers (and at 48000 Hz in mode 2 the converters) and
  // resets all signal state; filters, crosstalk pair, tail flag and mode survive. Returns 1, or
  // 0 when the buffers or converters cannot be built or the convolution is not valid (then
  // Process passes the first two channels through).
  std::uint32_t Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut, std::uint32_t onceLen);
  // Mode 0, 1 or 2, then Reconfigure with the stored settings; 0 (nothing changed) above 2.
  std::uint32_t SetSrcMode(std::uint32_t mode);
  // n stream frames from in[0..nIn-1] to out[0], out[1]; out may be in. Channels beyond nIn
  // count as silence. Real-time.
  std::int32_t Process(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t n);

  // The staging buffers, both converters and the output queue; false (nothing kept) when an
  // allocation fails.
  bool CreateSrc();
  void FreeSrc();

  std::uint32_t SrcMode() const { return m_nSrcMode; }
  bool Bridging() const { return m_bBridging; }
  std::int32_t QueueFill() const { return m_nQueueFill; }
  std::int32_t StreamRate() const { return m_nStreamRate; }
  std::int32_t WorkingRate() const { return m_nInternalRate; }

 private:
  std::int32_t ProcessBridged(float** out, float** in, std::int32_t nIn, std::int32_t n);

  std::uint32_t m_nSrcMode = 0;
  bool m_bBridging = false;
  bool m_bReadyToRun = false;
  std::uint32_t m_nConfiguredRate = kWorkingRate;
  std::unique_ptr<float[]> m_pInStagingBlock;
  std::unique_ptr<float[]> m_pOutStagingBlock;
  float* m_pInStaging[kMaxChannels] = {};
  float* m_pOutStaging[kMaxChannels] = {};
  float m_fQueue[2][kQueue] = {};
  std::int32_t m_nQueueFill = 0;
  std::unique_ptr<CSrc44_48> m_pDown;
  std::unique_ptr<CSrc44_48> m_pUp;
  float* m_pDownIn[kMaxChannels] = {};
  float* m_pUpIn[kMaxChannels] = {};
};
