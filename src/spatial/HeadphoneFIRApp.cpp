/*
 * Wraps the convolution so that it accepts arbitrary stream lengths, and at 48000 Hz in mode 2
 * runs it at 44100 Hz between two sample rate converters. Reconfigure decides on the path, builds
 * the converters and sets m_bReadyToRun; Process then copies through, uses the framing of
 * CAudioApp directly, or goes through ProcessBridged. The bridge evens out the varying converter
 * output with m_fQueue, whose fill level m_nQueueFill carries over from chunk to chunk.
 * InitAlgorithm restarts all of this signal state together.
 */
#include "spatial/HeadphoneFIRApp.h"

#include <algorithm>
#include <cstring>
#include <new>

CHeadphoneFIRApp::CHeadphoneFIRApp() : CHeadphoneFIRApp(kWorkingRate, HEADPHONEFIR_N, 6, 2, 1.0f) {}

CHeadphoneFIRApp::CHeadphoneFIRApp(std::uint32_t rate, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut,
                                   float gain)
    : CHeadphoneFIR(),
      CAudioApp(rate, static_cast<std::int32_t>(onceLen), static_cast<std::int32_t>(nIn),
                static_cast<std::int32_t>(nOut), gain) {
  // Reconfigure takes the once-data length last, while this constructor takes it second; all are
  // plain integers, so a mix-up would compile.
  Reconfigure(rate, nIn, nOut, onceLen);
}

CHeadphoneFIRApp::~CHeadphoneFIRApp() { FreeSrc(); }

void CHeadphoneFIRApp::ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len) {
  // The qualification is needed: plain Process would name the framed method of this class.
  CHeadphoneFIR::Process(out, nOut, in, nIn, len);
}

void CHeadphoneFIRApp::InitAlgorithm() {
  CHeadphoneFIR::Reset();
  CAudioApp::Reset();
  if (m_pDown && m_pUp) {
    m_pDown->Reset();
    m_pUp->Reset();
  }
  std::memset(m_fQueue, 0, sizeof(m_fQueue));
  // The queue restarts holding kQueueStart samples of silence, a reserve for chunks in which the
  // converters deliver less than is asked for. It delays the bridged output by the same amount.
  m_nQueueFill = kQueueStart;
}

// Readiness is withdrawn first and granted again only if every step succeeds. At least two outputs
// and no fewer inputs than outputs are required, so a single output channel gives 0.
std::uint32_t CHeadphoneFIRApp::Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut,
                                            std::uint32_t onceLen) {
  m_bReadyToRun = false;
  // Kept apart from m_nStreamRate, which bridging overwrites with the working rate; SetSrcMode
  // needs the rate originally asked for.
  m_nConfiguredRate = fs;
  m_nOnceDataLen = static_cast<std::int32_t>(onceLen);
  m_nStreamRate = static_cast<std::int32_t>(fs);
  m_nInChannels = static_cast<std::int32_t>(std::min<std::uint32_t>(nIn, kMaxChannels));
  m_nOutChannels = static_cast<std::int32_t>(std::min<std::uint32_t>(nOut, kMaxChannels));
  m_nInternalRate = kWorkingRate;
  m_nDataLen = HEADPHONEFIR_N;
  m_nFrmLen = HEADPHONEFIR_N;
  m_bBridging = false;
  // The output framing of the bridge restarts with every configuration.
  std::memset(m_fQueue, 0, sizeof(m_fQueue));
  m_nQueueFill = kQueueStart;

  bool ok = IsValid() && m_nOutChannels >= 2 && m_nInChannels >= m_nOutChannels;
  if (fs == 48000 && m_nSrcMode == 2) {
    m_bBridging = true;
    m_nStreamRate = kWorkingRate;
    // CreateSrc frees old converters too, but it is not reached when ok is already false.
    FreeSrc();
    ok = ok && CreateSrc();
  } else if (fs != static_cast<std::uint32_t>(kWorkingRate)) {
    // No integer ratio to 44100 Hz: the filters run at the stream rate.
    m_nInternalRate = m_nStreamRate;
  }
  ok = ok && CAudioApp::Init();
  // Runs after a failure as well, so no signal from the former configuration remains.
  InitAlgorithm();
  m_bReadyToRun = ok;
  if (!ok) m_bBridging = false;
  return ok ? 1u : 0u;
}

std::uint32_t CHeadphoneFIRApp::SetSrcMode(std::uint32_t mode) {
  // Rejected before anything changes, so the running configuration continues.
  if (mode > 2) return 0;
  m_nSrcMode = mode;
  return Reconfigure(m_nConfiguredRate, static_cast<std::uint32_t>(m_nInChannels),
                     static_cast<std::uint32_t>(m_nOutChannels), static_cast<std::uint32_t>(m_nOnceDataLen));
}

bool CHeadphoneFIRApp::CreateSrc() {
  FreeSrc();
  std::memset(m_fQueue, 0, sizeof(m_fQueue));
  m_nQueueFill = kQueueStart;
  // ProcessBridged handles two channels throughout, so at least two staging channels are needed.
  const std::int32_t nIn = std::max(m_nInChannels, 2);
  const std::int32_t nOut = std::max(m_nOutChannels, 2);
  m_pInStagingBlock.reset(new (std::nothrow) float[static_cast<std::size_t>(nIn) * kInStaging]());
  m_pOutStagingBlock.reset(new (std::nothrow) float[static_cast<std::size_t>(nOut) * kOutStaging]());
  m_pDown.reset(new (std::nothrow) CSrc44_48());
  m_pUp.reset(new (std::nothrow) CSrc44_48());
  if (!m_pInStagingBlock || !m_pOutStagingBlock || !m_pDown || !m_pUp) {
    FreeSrc();
    return false;
  }
  for (std::int32_t c = 0; c < nIn; ++c) m_pInStaging[c] = m_pInStagingBlock.get() + c * kInStaging;
  for (std::int32_t c = 0; c < nOut; ++c) m_pOutStaging[c] = m_pOutStagingBlock.get() + c * kOutStaging;
  // Every input channel goes down; only the two rendered channels come back up.
  float* upOut[kMaxChannels] = {m_pInStaging[0], m_pInStaging[1]};
  // The up converter writes into the first two input staging channels, which the renderer has
  // finished with by then. The capacity test matters because ProcessBridged copies up to kChunk
  // frames into the down converter's buffers at once.
  if (!m_pDown->Init(0, kInStaging, m_pInStaging) || !m_pDown->GetChannelBuffers(m_pDownIn) ||
      !m_pUp->Init(1, kInStaging, upOut) || !m_pUp->GetChannelBuffers(m_pUpIn) ||
      m_pDown->InputCapacity() < kChunk) {
    FreeSrc();
    return false;
  }
  m_pDown->Reset();
  m_pUp->Reset();
  return true;
}

void CHeadphoneFIRApp::FreeSrc() {
  m_pDown.reset();
  m_pUp.reset();
  m_pInStagingBlock.reset();
  m_pOutStagingBlock.reset();
  // These pointers refer to the converters and blocks just released and must not outlive them.
  for (int c = 0; c < kMaxChannels; ++c) {
    m_pInStaging[c] = m_pOutStaging[c] = nullptr;
    m_pDownIn[c] = m_pUpIn[c] = nullptr;
  }
}

std::int32_t CHeadphoneFIRApp::Process(float** out, std::int32_t nOut, float** in, std::int32_t nIn,
                                       std::int32_t n) {
  if (n <= 0 || !out || !in) return 0;
  if (!m_bReadyToRun) {
    // Without a working configuration up to two channels are passed through unprocessed; memmove
    // tolerates overlapping buffers.
    for (std::int32_t c = 0; c < 2 && c < nOut && c < nIn; ++c)
      if (out[c] != in[c]) std::memmove(out[c], in[c], sizeof(float) * static_cast<std::size_t>(n));
    return 0;
  }
  // The caller may offer more channels than were configured; the excess is ignored.
  nIn = std::min(nIn, m_nInChannels);
  if (!m_bBridging) return CAudioApp::Process(out, std::min(nOut, 2), const_cast<const float**>(in), nIn, n);
  return ProcessBridged(out, in, nIn, n);
}

// Each chunk of input is read completely before the same range of output is written, so out may be
// in. The return value sums what the framing reports at 44100 Hz, not the number of samples
// delivered.
std::int32_t CHeadphoneFIRApp::ProcessBridged(float** out, float** in, std::int32_t nIn, std::int32_t n) {
  const std::int32_t downChannels = m_pDown->ChannelCount();
  std::int32_t frames = 0;
  for (std::int32_t off = 0; off < n; off += kChunk) {
    const std::int32_t chunk = std::min(kChunk, n - off);
    // 1. Down to 44100 Hz into the input staging channels; absent channels are silent.
    for (std::int32_t c = 0; c < downChannels; ++c) {
      if (c < nIn) {
        std::memcpy(m_pDownIn[c], in[c] + off, sizeof(float) * chunk);
      } else {
        std::memset(m_pDownIn[c], 0, sizeof(float) * chunk);
      }
    }
    const std::int32_t m = m_pDown->Process(chunk);
    // 2. Framing and rendering at 44100 Hz.
    frames += CAudioApp::Process(m_pOutStaging, 2, const_cast<const float**>(m_pInStaging), nIn, m);
    // 3. The two rendered channels back up to 48000 Hz, into the first two staging channels.
    for (int c = 0; c < 2; ++c) std::memcpy(m_pUpIn[c], m_pOutStaging[c], sizeof(float) * m);
    const std::int32_t produced = m_pUp->Process(m);
    // 4. Deliver the chunk: queued samples first, then the new ones; keep the rest queued.
    const std::int32_t fromQueue = std::min(chunk, m_nQueueFill);
    const std::int32_t fromNew = std::min(chunk - fromQueue, produced);
    // With 100 samples queued, a chunk of 256 and 250 produced, 100 come from the queue and 156
    // are new, which leaves 94. With only 3 queued, 3 + 250 falls short and the last 3 are silent.
    std::int32_t rest = m_nQueueFill - fromQueue + produced - fromNew;
    for (int c = 0; c < 2; ++c) {
      float* dst = out[c] + off;
      const float* fresh = m_pInStaging[c];
      std::memcpy(dst, m_fQueue[c], sizeof(float) * fromQueue);
      std::memcpy(dst + fromQueue, fresh, sizeof(float) * fromNew);
      // A converter that fell short leaves silence rather than stale samples.
      std::memset(dst + fromQueue + fromNew, 0, sizeof(float) * (chunk - fromQueue - fromNew));
      // The remainder is gathered here first because the queue is both its source and its
      // destination.
      float keep[kQueue + 2 * kChunk];
      std::int32_t k = 0;
      for (std::int32_t i = fromQueue; i < m_nQueueFill; ++i) keep[k++] = m_fQueue[c][i];
      for (std::int32_t i = fromNew; i < produced; ++i) keep[k++] = fresh[i];
      // More than the queue holds cannot arise from the converters' ratio; drop the excess.
      std::memcpy(m_fQueue[c], keep, sizeof(float) * std::min(k, kQueue));
    }
    // Updated only after both channels are done, since each of them reads the old fill level.
    m_nQueueFill = std::min(rest, kQueue);
  }
  return frames;
}
