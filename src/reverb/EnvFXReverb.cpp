/*
 * Runs a caller's front pair through the engine in blocks and lets the engine write its
 * four-channel result into the caller's buffers. Init sizes the block from the rate, allocates one
 * buffer for both input copies and initialises the engine; Process does nothing until that has
 * succeeded. Start and Stop only change the flag that Process hands to the engine.
 */
#include "reverb/EnvFXReverb.h"

#include <algorithm>
#include <cstring>
#include <new>

CEnvFXReverb::~CEnvFXReverb() {
  if (m_pEngine) m_pEngine->Free();
  ReplaceSink(&m_pSink, nullptr);
  delete[] m_pBuf;
}

// The object inherits IUnknown through two faces, so one is chosen explicitly. The reference is
// taken through that face and therefore lands on the outer unknown when there is one.
HRESULT CEnvFXReverb::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnvFXReverb)) {
    I2dControl* face = this;
    *ppv = face;
    face->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CEnvFXReverb::GetStatus(UINT32* out) {
  if (!out) return E_POINTER;
  *out = 0;
  return S_OK;
}

HRESULT CEnvFXReverb::Init(CSwReverb* engine, CHSSwReverbSrc* source, UINT32 rate) {
  m_bReady = false;
  m_pSourceObj = source;
  ReplaceSink(&m_pSink, nullptr);
  m_bStarted = 0;
  m_bActive = 0;
  delete[] m_pBuf;
  m_pBuf = m_pInCopyL = m_pInCopyR = nullptr;
  if (!engine) return E_POINTER;
  // 44100 gives 128 and 48000 gives 139; a rate below 345 gives 0 and fails below. The 64-bit
  // product cannot overflow.
  m_nFrame = static_cast<UINT32>(static_cast<std::uint64_t>(rate) * 128u / 44100u);
  m_pEngine = engine;
  if (m_nFrame == 0) return E_FAIL;
  m_pBuf = new (std::nothrow) float[2 * static_cast<std::size_t>(m_nFrame)]();
  if (!m_pBuf) return E_OUTOFMEMORY;
  m_pInCopyL = m_pBuf;
  m_pInCopyR = m_pBuf + m_nFrame;
  if (engine->Init(rate, 1, m_nFrame) != 0) return E_FAIL;
  m_bReady = true;
  return S_OK;
}

HRESULT CEnvFXReverb::Process(float* ch0, float* ch1, UINT32* haveFront, float* ch2, float* ch3, UINT32* haveRear,
                              UINT32 frames, UINT32 skip) {
  if (skip) return S_OK;
  if (!ch0 || !ch1 || !ch2 || !ch3 || !haveFront || !haveRear) return E_POINTER;
  if (!m_bReady || frames == 0) return S_OK;
  if (*haveFront && !*haveRear) {
    std::memset(ch2, 0, sizeof(float) * frames);
    std::memset(ch3, 0, sizeof(float) * frames);
  }
  const UINT32 accumulate = *haveFront;
  INT32 r = 0;
  for (UINT32 done = 0; done < frames;) {
    const UINT32 n = std::min(m_nFrame, frames - done);
    // The engine writes to ch0 and ch1, so its input must be copied out first.
    std::memcpy(m_pInCopyL, ch0 + done, sizeof(float) * n);
    std::memcpy(m_pInCopyR, ch1 + done, sizeof(float) * n);
    r = m_pEngine->ProcessQuad(m_pInCopyL, m_pInCopyR, m_bStarted, ch0 + done, ch1 + done, ch2 + done, ch3 + done,
                               accumulate, n);
    done += n;
  }
  // Reflects the last piece only.
  m_bActive = static_cast<UINT32>(r);
  if (r == 1) *haveFront = *haveRear = 1;
  return S_OK;
}
