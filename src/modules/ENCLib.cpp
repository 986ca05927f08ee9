/*
 * Runs a two-microphone headset canceller at its own work rate and copies its mono result to one
 * or two output channels. Init builds the canceller, the rate bridge, up to two resampler stages
 * and the buffers, and Process sends each block through bounding, conversion, microphone gains,
 * canceller and back-conversion. The parts are replaced as a set under m_cs, so Process finds a
 * complete set or none. The microphone gains outlive an Init, whereas the noise-reduction level
 * lives in the canceller and starts again at 25.
 */
#include "modules/ENCLib.h"

#include <cstring>
#include <new>

#include "foundation/VectorHelpers.h"
#include "modules/ModuleUtil.h"
#include "modules/NVParamId.h"

// Returns the stage counts added up, or 0 if there is no converter or either one fails. With two
// converters the path runs through 48000 Hz, and the frame count the first reports sizes the
// second.
BYTE CENCLib::CRateChain::Setup(UINT32 inRate, UINT32 outRate, UINT32 maxFrames, UINT32* outFrames, BYTE channels) {
  if (!first) return 0;
  if (!second) return first->Setup(inRate, outRate, maxFrames, outFrames, channels);
  UINT32 mid = 0;
  const BYTE s1 = first->Setup(inRate, 48000, maxFrames, &mid, channels);
  const BYTE s2 = second->Setup(48000, outRate, mid, outFrames, channels);
  return s1 && s2 ? static_cast<BYTE>(s1 + s2) : 0;
}

// Needs first to be set. Direction 0 runs first, then second; the way back runs them in reverse,
// because the audio must return to 48000 Hz before first can take it to the stream rate. Each
// stage works on the count the one before it produced.
void CENCLib::CRateChain::Process(float* buf, BYTE channel, UINT32 frames, BYTE direction, UINT32* outFrames) {
  UINT32 n = 0;
  if (!second) {
    first->Process(buf, channel, frames, direction, &n);
  } else if (direction == 0) {
    UINT32 mid = 0;
    first->Process(buf, channel, frames, 0, &mid);
    second->Process(buf, channel, mid, 0, &n);
  } else {
    UINT32 mid = 0;
    second->Process(buf, channel, frames, 1, &mid);
    first->Process(buf, channel, mid, 1, &n);
  }
  if (outFrames) *outFrames = n;
}

CENCLib::~CENCLib() { ReleaseParts(); }

// The only place that frees the parts. m_Chain merely borrows the two converters, so it is emptied
// along with them. Clearing m_pHeadset is what makes Process refuse to run.
void CENCLib::ReleaseParts() {
  delete m_pHeadset;
  delete m_pBridge;
  delete m_pSrc;
  delete m_pSrc2;
  delete[] m_fMicBuf[0];
  delete[] m_fMicBuf[1];
  delete[] m_fOutBuf;
  m_pHeadset = nullptr;
  m_pBridge = nullptr;
  m_pSrc = m_pSrc2 = nullptr;
  m_Chain = {};
  m_fMicBuf[0] = m_fMicBuf[1] = m_fOutBuf = nullptr;
}

// Works in three steps: drop the old parts under the lock, build new ones outside it, install them
// under it again. A block arriving in between gets E_UNEXPECTED instead of waiting for the
// construction.
HRESULT CENCLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  const HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, false);
  if (FAILED(hr)) return hr;
  if (in->nChannels != 2 || out->nChannels < 1 || out->nChannels > 2) return E_INVALIDARG;
  const UINT32 fs = in->nSamplesPerSec;
  if (fs != 16000 && fs != 14700 && fs != 48000 && fs != 44100) return E_INVALIDARG;

  {
    // Nothing of the previous set-up stays live while the new one is built.
    CNVDSPLock lock(&m_cs);
    ReleaseParts();
    m_nInChannels = 2;
    m_nOutChannels = static_cast<BYTE>(out->nChannels);
    m_nFs = fs;
    m_nMaxFrames = maxFrames;
    m_bTwoStage = fs == 44100;
  }

  auto* headset = new (std::nothrow) CHeadsetApp(static_cast<INT32>(m_nWorkFs), 1, 32.0f, 16.0f, 1.0f);
  auto* bridge = new (std::nothrow) CNvRateBridge();
  CRateChain chain;
  float* mic[2] = {};
  float* outBuf = nullptr;
  bool ok = headset && headset->m_bValid && bridge;
  // At 14700 Hz the canceller is still built, since Process and the level parameter require it,
  // but the buffers stay null, which selects the pass-through in Process.
  if (ok && fs != 14700) {
    if (fs != m_nWorkFs) {
      chain.first = new (std::nothrow) CSRCChain();
      if (m_bTwoStage) chain.second = new (std::nothrow) CSRCChain();
      ok = chain.first && (!m_bTwoStage || chain.second);
      // A plan that converts nothing leaves the bridge idle: the rate cannot be served.
      if (ok) {
        bridge->Plan(chain, fs, m_nWorkFs, maxFrames, 2);
        ok = bridge->Active();
      }
    } else {
      // Plan is called even at equal rates because the buffer length below is read from the
      // bridge.
      bridge->Plan(chain, fs, fs, maxFrames, 2);
    }
    if (ok) {
      const std::size_t len = bridge->BufferFrames();
      mic[0] = new (std::nothrow) float[len]();
      mic[1] = new (std::nothrow) float[len]();
      outBuf = new (std::nothrow) float[len]();
      ok = mic[0] && mic[1] && outBuf;
    }
  }
  if (ok) {
    headset->SetNrLevel(25.0f);
    headset->SetMode(0);
    headset->SetAgc(0, 0, 24.0f, -24.0f, 18.0f);
  }

  CNVDSPLock lock(&m_cs);
  // Parts of a failed build are installed too, so that ReleaseParts can free whatever exists. The
  // lock is held throughout, so Process never sees them.
  m_pHeadset = headset;
  m_pBridge = bridge;
  m_pSrc = chain.first;
  m_pSrc2 = chain.second;
  m_Chain = chain;
  m_fMicBuf[0] = mic[0];
  m_fMicBuf[1] = mic[1];
  m_fOutBuf = outBuf;
  if (ok) return S_OK;
  // A failed Init leaves nothing live: Process refuses until the next Init.
  ReleaseParts();
  // Reported for every failed build, including an invalid canceller or a bridge that stayed idle.
  return E_OUTOFMEMORY;
}

// Values out of range are refused, not clamped. The gains can be set before Init, but the level
// needs an existing canceller.
HRESULT CENCLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (size != 1) return E_INVALIDARG;
  const BYTE v = *static_cast<const BYTE*>(value);
  CNVDSPLock lock(&m_cs);
  switch (id) {
    case NVParamId_ENC_NRLevel:
      if (v < 6 || v > 25 || !m_pHeadset) return E_INVALIDARG;
      m_pHeadset->SetNrLevel(static_cast<float>(v));
      return S_OK;
    case NVParamId_ENC_Mic1Gain:
      if (v < 3 || v > 6) return E_INVALIDARG;
      m_fMic1Gain = static_cast<float>(nvmod::DbToGain(v));
      return S_OK;
    case NVParamId_ENC_Mic2Atten:
      if (v < 3 || v > 6) return E_INVALIDARG;
      // The attenuation arrives as a positive number: 6 means -6 dB.
      m_fMic2Gain = static_cast<float>(nvmod::DbToGain(-static_cast<double>(v)));
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HRESULT CENCLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  CNVDSPLock lock(&m_cs);
  if (!m_pHeadset || !m_pBridge) return E_UNEXPECTED;
  if (!in || !out) return E_POINTER;
  if (frames == 0 || frames > m_nMaxFrames) return E_INVALIDARG;
  if (!in[0] || !in[1]) return E_POINTER;
  for (UINT32 c = 0; c < m_nOutChannels; ++c)
    if (!out[c]) return E_POINTER;
  const INT32 n = static_cast<INT32>(frames);
  if (!m_fOutBuf) {
    // 14700 Hz: no conversion to the canceller's rate; the microphones pass.
    CopyChannelBuffers(out, m_nOutChannels, in, m_nInChannels, n);
    return S_OK;
  }

  // The gains and the canceller's result overwrite these copies, so the caller's input is not
  // modified.
  for (int c = 0; c < 2; ++c) std::memcpy(m_fMicBuf[c], in[c], sizeof(float) * frames);
  NvBoundChannels(m_fMicBuf, 2, frames);
  const bool bridged = m_pBridge->Active();
  const UINT32 k = bridged ? m_pBridge->Forward(m_Chain, m_fMicBuf, 2, frames) : frames;
  if (k > 0) {
    VecScaleInPlace(m_fMicBuf[0], m_fMic1Gain, static_cast<INT32>(k));
    VecScaleInPlace(m_fMicBuf[1], m_fMic2Gain, static_cast<INT32>(k));
    m_pHeadset->Process(static_cast<INT32>(k), m_fOutBuf, m_fMicBuf[0], m_fMicBuf[1], nullptr);
    // Back converts in place in m_fMicBuf, and the output loop reads channel 0 with or without
    // conversion, so the result has to move there.
    std::memcpy(m_fMicBuf[0], m_fOutBuf, sizeof(float) * k);
  }
  if (bridged) m_pBridge->Back(m_Chain, m_fMicBuf, 1, k, frames);
  for (UINT32 c = 0; c < m_nOutChannels; ++c) std::memcpy(out[c], m_fMicBuf[0], sizeof(float) * frames);
  return S_OK;
}
