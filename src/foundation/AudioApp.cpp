/*
 * Cuts audio calls of arbitrary length into fixed frames, runs each full frame through the derived
 * app and plays the result while the next frame fills. Init works out the rate direction and
 * builds the buffers, converters and high-band parts; a failure leaves the object not ready, and
 * Process then copies input to output. Process uses one fill position for both the input and
 * output frames, so each sample stored is matched by one delivered. The setters rebuild only the
 * parts that depend on the changed value.
 */
#include "foundation/AudioApp.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"
#include "platform/dsp/Cpu.h"

namespace {

// At least one element is requested, so a null result means a failed allocation and not a zero
// length. The trailing parentheses zero the array.
float* NewZeroed(std::int32_t n) { return new (std::nothrow) float[static_cast<std::size_t>(n > 0 ? n : 1)](); }

}  // namespace

CAudioApp::CAudioApp(std::uint32_t fs, std::int32_t onceLen, std::int32_t nIn, std::int32_t nOut, float dcGuard)
    : m_nInChannels(nIn), m_nOutChannels(nOut), m_fDcGuard(dcGuard), m_nOnceDataLen(onceLen) {}

CAudioApp::~CAudioApp() { FreeBuffers(); }

// Walks all the slots, whatever the channel count, since deleting null does nothing. Clearing the
// pointers lets Init, the destructor and the failure paths call it repeatedly.
void CAudioApp::FreeBuffers() {
  for (int c = 0; c < kMaxChannels; ++c) {
    delete[] m_pInFrame[c];
    delete[] m_pOutFrame[c];
    delete m_pHighBandFilter[c];
    delete m_pSrc[c];
    delete[] m_pHighBand[c];
    delete[] m_pIntInFrame[c];
    delete[] m_pIntOutFrame[c];
    delete m_pHighBandDelay[c];
    m_pInFrame[c] = m_pOutFrame[c] = m_pHighBand[c] = m_pIntInFrame[c] = m_pIntOutFrame[c] = nullptr;
    m_pHighBandFilter[c] = nullptr;
    m_pSrc[c] = nullptr;
    m_pHighBandDelay[c] = nullptr;
  }
  m_bReady = false;
}

bool CAudioApp::Init() {
  FreeBuffers();
  if (m_nStreamRate <= 0 || m_nInternalRate <= 0 || m_nDataLen <= 0) return false;
  if (!NV_CHECK(m_nInChannels >= 1 && m_nInChannels <= kMaxChannels)) return false;
  if (!NV_CHECK(m_nOutChannels >= 1 && m_nOutChannels <= m_nInChannels)) return false;

  // Direction 1 converts down on input and back up on output. For example, 48000 to 16000 with
  // m_nDataLen 160 gives factor 3 and frames of 480 stream samples.
  if (m_nStreamRate > m_nInternalRate) {
    m_nDirection = 1;
    m_nSrcFactor = m_nStreamRate / m_nInternalRate;
    m_nRealDataLen = m_nSrcFactor * m_nDataLen;
  } else if (m_nStreamRate < m_nInternalRate) {
    m_nDirection = -1;
    m_nSrcFactor = m_nInternalRate / m_nStreamRate;
    // Going up, a stream frame must be a whole number of samples: factor 3 turns 480 into 160, but
    // 100 would leave a remainder and is refused.
    if (!NV_CHECK_TEXT((m_nDataLen % m_nSrcFactor) == 0, "(m_nDataLen%m_nSrcFactor)==0")) return false;
    m_nRealDataLen = m_nDataLen / m_nSrcFactor;
  } else {
    m_nDirection = 0;
    m_nSrcFactor = 1;
    m_nRealDataLen = m_nDataLen;
  }
  if (!NV_CHECK_TEXT(m_nRealDataLen <= EachChannelSampleCntMax, "m_nRealDataLen<=EachChannelSampleCntMax")) return false;
  if (m_nDirection != 0 && !NV_CHECK(m_nSrcFactor <= 4)) return false;
  // The zero-phase converters take at most one 1024-sample block per call.
  const std::int32_t convLimit = (m_bKeepHighBand || m_nSrcQuality != 0) ? EachChannelSampleCntMax
                                                                          : EachChannelSampleCntMax * 4;
  if (m_nDirection != 0 && !NV_CHECK(m_nDataLen <= convLimit)) return false;

  bool ok = true;
  // Once ok is false, the && skips the remaining allocations. The single check near the end then
  // frees whatever was built.
  for (std::int32_t c = 0; c < m_nInChannels; ++c) ok = ok && (m_pInFrame[c] = NewZeroed(m_nRealDataLen));
  for (std::int32_t c = 0; c < m_nOutChannels; ++c) ok = ok && (m_pOutFrame[c] = NewZeroed(m_nRealDataLen));

  if (ok && m_nDirection != 0) {
    const std::int32_t quality = m_bKeepHighBand ? 1 : m_nSrcQuality;
    for (std::int32_t c = 0; c < m_nInChannels && ok; ++c) {
      m_pSrc[c] = new (std::nothrow) CIntegerSRC(m_nStreamRate, m_nInternalRate, quality);
      ok = m_pSrc[c] && m_pSrc[c]->IsValid();
    }
    if (ok && m_bKeepHighBand) {
      // The extra delay counts internal-rate samples while the high band runs at the stream rate,
      // hence the factor: 10 extra samples at factor 3 add 30.
      m_nHighBandDelay = m_pSrc[0]->GetDelay() + m_nExtraDelay * m_nSrcFactor;
      for (std::int32_t c = 0; c < m_nInChannels && ok; ++c) {
        m_pHighBandFilter[c] = new (std::nothrow) CLinearPhaseIIR(64);
        ok = m_pHighBandFilter[c] && m_pHighBandFilter[c]->IsValid();
        if (ok) m_pHighBandFilter[c]->SetTaps(IntegerSrcHighPassTaps(m_nSrcFactor), 8);
        ok = ok && (m_pHighBand[c] = NewZeroed(m_nRealDataLen));
      }
      ok = ok && RebuildHighBandDelays();
    }
  }
  for (std::int32_t c = 0; c < m_nInChannels && ok; ++c) {
    // Output frames are made for the input channels too, because Process offers them to the app in
    // place of channels it does not deliver.
    ok = (m_pIntInFrame[c] = NewZeroed(m_nDataLen)) && (m_pIntOutFrame[c] = NewZeroed(m_nDataLen));
  }
  m_nAccumulated = 0;
  m_nFillPos = 0;
  if (!ok) {
    FreeBuffers();
    return false;
  }
  m_bReady = true;
  return true;
}

bool CAudioApp::RebuildHighBandDelays() {
  // Replaces the delay lines outright, so the audio they held is dropped. A false return can leave
  // some channels without a usable line, so the callers free everything.
  for (std::int32_t c = 0; c < m_nInChannels; ++c) {
    delete m_pHighBandDelay[c];
    m_pHighBandDelay[c] = new (std::nothrow) CSimpleSampleDelay(m_nHighBandDelay, m_nRealDataLen);
    if (!m_pHighBandDelay[c] || !m_pHighBandDelay[c]->IsValid()) return false;
  }
  return true;
}

void CAudioApp::ResampleInput(const float** in, std::int32_t nIn) {
  if (!m_bReady) return;
  nIn = std::min(nIn, m_nInChannels);
  if (m_nDirection == 0) {
    CopyChannelBuffers(m_pIntInFrame, nIn, in, nIn, m_nRealDataLen);
    return;
  }
  for (std::int32_t c = 0; c < nIn; ++c) {
    if (m_nDirection < 0) {
      m_pSrc[c]->Up(m_pIntInFrame[c], in[c], m_nRealDataLen);
    } else {
      m_pSrc[c]->Down(m_pIntInFrame[c], in[c], m_nRealDataLen);
      // Reads the same stream-rate input as the converter. The result stays in m_pHighBand until
      // ResampleOutput of the same frame, so the two calls must come in that order.
      if (m_bKeepHighBand) m_pHighBandFilter[c]->ProcessCausal(m_pHighBand[c], in[c], m_nRealDataLen);
    }
  }
}

void CAudioApp::ResampleOutput(float** out, std::int32_t nOut, std::int32_t nIn) {
  if (!m_bReady) return;
  nOut = std::min(nOut, m_nOutChannels);
  if (m_nDirection == 0) {
    CopyChannelBuffers(out, nOut, m_pIntOutFrame, nOut, m_nRealDataLen);
    return;
  }
  for (std::int32_t c = 0; c < nOut; ++c) {
    if (m_nDirection < 0) {
      // The length passed is that of the source, as in ResampleInput, so here it is the
      // internal-rate count.
      m_pSrc[c]->Down(out[c], m_pIntOutFrame[c], m_nDataLen);
    } else {
      m_pSrc[c]->Up(out[c], m_pIntOutFrame[c], m_nDataLen);
      if (m_bKeepHighBand) {
        m_pHighBandDelay[c]->Process(m_pHighBand[c], m_nRealDataLen);
        const float* delayed = m_pHighBandDelay[c]->GetWindow();
        // Adds to what Up has just written, so the conversion has to come first.
        for (std::int32_t i = 0; i < m_nRealDataLen; ++i) out[c][i] += delayed[i];
      }
    }
  }
}

// Runs one frame directly, without the accumulation in Process: in and out must hold
// m_nRealDataLen samples per channel. When not ready it leaves out untouched.
void CAudioApp::ProcessOneFrame(float** out, std::int32_t nOut, const float** in, std::int32_t nIn) {
  if (!m_bReady) return;
  nIn = std::min(nIn, m_nInChannels);
  nOut = std::min(nOut, m_nOutChannels);
  ResampleInput(in, nIn);
  ProcessFrame(m_pIntOutFrame, nOut, m_pIntInFrame, nIn, m_nDataLen);
  ResampleOutput(out, nOut, nIn);
}

std::int32_t CAudioApp::Process(float** out, std::int32_t nOut, const float** in, std::int32_t nIn, std::int32_t n) {
  if (n <= 0) return 0;
  nIn = std::min(nIn, m_nInChannels);
  nOut = std::min(nOut, std::min(m_nOutChannels, nIn));
  if (!m_bReady || m_nRealDataLen <= 0) {
    // Not set up (or an app without framing): the audio passes unchanged.
    CopyChannelBuffers(out, nOut, in, nIn, n);
    return 0;
  }
  const float g = m_fDcGuard * 1e-10f;
  const __m128 gv = _mm_set1_ps(g);
  const bool wide = nvdsp::IsaAvailable(nvdsp::Isa::kAvx2);
  for (std::int32_t c = 0; c < nIn; ++c) m_pReadCursor[c] = in[c];
  for (std::int32_t c = 0; c < nOut; ++c) m_pWriteCursor[c] = out[c];

  std::int32_t left = n;
  // The first chunk only completes the frame left open by the previous call; later ones are whole
  // frames or the tail. With frames of 480, 400 accumulated and n = 1000, the chunks are 80, 480
  // and 440.
  std::int32_t chunk = std::min(m_nRealDataLen - m_nAccumulated, left);
  while (chunk > 0) {
    // All input channels are stored before any output is written, which is what allows in and out
    // to share buffers.
    for (std::int32_t c = 0; c < nIn; ++c) {
      float* dst = m_pInFrame[c] + m_nFillPos;
      const float* src = m_pReadCursor[c];
      // The helper returns how far it got. A chunk of 30 takes 24 samples there, 4 in the SSE loop
      // and 2 singly; without AVX2 the SSE loop starts at 0.
      std::int32_t k = wide ? AudioAppAddConstAvx2(src, g, dst, chunk) : 0;
      for (; k + 4 <= chunk; k += 4) _mm_storeu_ps(dst + k, _mm_add_ps(_mm_loadu_ps(src + k), gv));
      for (; k < chunk; ++k) dst[k] = src[k] + g;
      m_pReadCursor[c] += chunk;
    }
    for (std::int32_t c = 0; c < nOut; ++c) {
      // Delivers the previous frame's result, or zeros during the first frame. This must precede
      // the processing below, which overwrites m_pOutFrame once its last samples are out.
      std::memcpy(m_pWriteCursor[c], m_pOutFrame[c] + m_nFillPos, sizeof(float) * chunk);
      m_pWriteCursor[c] += chunk;
    }
    m_nFillPos += chunk;
    if (m_nFillPos >= m_nRealDataLen) {
      if (m_nDirection == 0) {
        // No conversion: the app reads the filled frame and writes the next
        // output frame in place of the copies in and out of the internal
        // frames (those stand in for the channels past nIn / nOut, as before).
        float* ins[kMaxChannels] = {};
        float* outs[kMaxChannels] = {};
        for (std::int32_t c = 0; c < m_nInChannels; ++c) {
          ins[c] = c < nIn ? m_pInFrame[c] : m_pIntInFrame[c];
          outs[c] = c < nOut ? m_pOutFrame[c] : m_pIntOutFrame[c];
        }
        ProcessFrame(outs, nOut, ins, nIn, m_nDataLen);
      } else {
        ResampleInput(const_cast<const float**>(m_pInFrame), nIn);
        ProcessFrame(m_pIntOutFrame, nOut, m_pIntInFrame, nIn, m_nDataLen);
        ResampleOutput(m_pOutFrame, nOut, nIn);
      }
      m_nFillPos = 0;
    }
    left -= chunk;
    chunk = std::min(m_nRealDataLen, left);
  }
  // Summed in 64 bits so that a large n cannot overflow. Continuing the example, 1400 / 480
  // reports 2 frames and leaves 440, the same value m_nFillPos now holds.
  const std::int64_t total = static_cast<std::int64_t>(m_nAccumulated) + n;
  m_nAccumulated = static_cast<std::int32_t>(total % m_nRealDataLen);
  return static_cast<std::int32_t>(total / m_nRealDataLen);
}

// Clears audio and filter history but keeps the rates, delays and allocations, so processing can
// continue without another Init.
void CAudioApp::Reset() {
  if (!m_bReady || m_nRealDataLen <= 0) return;
  for (std::int32_t c = 0; c < m_nInChannels; ++c)
    std::memset(m_pInFrame[c], 0, sizeof(float) * m_nRealDataLen);
  for (std::int32_t c = 0; c < m_nOutChannels; ++c)
    std::memset(m_pOutFrame[c], 0, sizeof(float) * m_nRealDataLen);
  if (m_nDirection != 0) {
    for (std::int32_t c = 0; c < m_nInChannels; ++c) {
      m_pSrc[c]->Reset();
      if (m_bKeepHighBand) {
        m_pHighBandFilter[c]->Reset();
        m_pHighBandDelay[c]->Reset();
      }
    }
  }
  m_nAccumulated = 0;
  m_nFillPos = 0;
}

void CAudioApp::SetExtraDelay(std::int32_t n) {
  if (n == m_nExtraDelay) return;
  m_nExtraDelay = n;
  // Otherwise the value is only stored, and the next Init picks it up.
  if (m_bReady && m_nDirection != 0 && m_bKeepHighBand) {
    m_nHighBandDelay = m_pSrc[0]->GetDelay() + m_nSrcFactor * n;
    if (!RebuildHighBandDelays()) FreeBuffers();
  }
}

void CAudioApp::SetSrcQuality(std::int32_t q) {
  // An unchanged quality returns early, which keeps the converters and their running state.
  if (q == m_nSrcQuality) return;
  m_nSrcQuality = q;
  if (!m_bReady || m_nDirection == 0) return;
  for (int c = 0; c < kMaxChannels; ++c) {
    delete m_pSrc[c];
    m_pSrc[c] = new (std::nothrow) CIntegerSRC(m_nStreamRate, m_nInternalRate, q);
    if (!m_pSrc[c] || !m_pSrc[c]->IsValid()) {
      // One failed converter gives up the whole setup, so Process passes audio through until Init
      // succeeds again.
      FreeBuffers();
      return;
    }
  }
}
