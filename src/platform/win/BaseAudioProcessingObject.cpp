#include "platform/win/BaseAudioProcessingObject.h"

#include <cstring>

#include "platform/win/AudioMediaType.h"
#include "platform/win/RegApoProperties.h"

namespace {

bool GetUncompressed(IAudioMediaType* type, UNCOMPRESSEDAUDIOFORMAT* out) {
  BOOL compressed = TRUE;
  if (FAILED(type->IsCompressedFormat(&compressed)) || compressed) return false;
  return SUCCEEDED(type->GetUncompressedAudioFormat(out));
}

bool SameUncompressed(const UNCOMPRESSEDAUDIOFORMAT& a, const UNCOMPRESSEDAUDIOFORMAT& b) {
  return IsEqualGUID(a.guidFormatType, b.guidFormatType) && a.dwSamplesPerFrame == b.dwSamplesPerFrame &&
         a.dwBytesPerSampleContainer == b.dwBytesPerSampleContainer && a.dwValidBitsPerSample == b.dwValidBitsPerSample &&
         a.fFramesPerSecond == b.fFramesPerSecond && a.dwChannelMask == b.dwChannelMask;
}

// Byte range a connection may touch: maximum frames x container x channels.
bool Overlap(const APO_CONNECTION_DESCRIPTOR* a, const UNCOMPRESSEDAUDIOFORMAT& fa, const APO_CONNECTION_DESCRIPTOR* b,
             const UNCOMPRESSEDAUDIOFORMAT& fb) {
  if (a->pBuffer == 0 || b->pBuffer == 0) return false;
  if (a->pBuffer == b->pBuffer) return true;
  unsigned long long sa = 1ull * a->u32MaxFrameCount * fa.dwBytesPerSampleContainer * fa.dwSamplesPerFrame;
  unsigned long long sb = 1ull * b->u32MaxFrameCount * fb.dwBytesPerSampleContainer * fb.dwSamplesPerFrame;
  unsigned long long a0 = a->pBuffer, b0 = b->pBuffer;
  return a0 < b0 + sb && b0 < a0 + sa;
}

}  // namespace

CBaseAudioProcessingObject::CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties)
    : m_pRegProperties(pRegProperties) {
  InitializeCriticalSection(&m_csLock);
}

CBaseAudioProcessingObject::~CBaseAudioProcessingObject() { DeleteCriticalSection(&m_csLock); }

HRESULT CBaseAudioProcessingObject::Reset() { return S_OK; }

HRESULT CBaseAudioProcessingObject::GetLatency(HNSTIME* pTime) {
  if (!pTime) return E_POINTER;
  *pTime = 0;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) {
  if (!ppRegProps) return E_POINTER;
  *ppRegProps = nullptr;
  if (!m_pRegProperties) return E_UNEXPECTED;
  size_t n = NvRegPropertiesSize(m_pRegProperties);
  auto* p = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(n));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, m_pRegProperties, n);
  *ppRegProps = p;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  if (m_bIsInitialized) return APOERR_ALREADY_INITIALIZED;
  m_bIsInitialized = true;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::GetInputChannelCount(UINT32* pu32ChannelCount) {
  if (!pu32ChannelCount) return E_POINTER;
  if (!m_bIsInitialized) return APOERR_NOT_INITIALIZED;
  *pu32ChannelCount = m_u32SamplesPerFrame;
  return S_OK;
}

UINT32 CBaseAudioProcessingObject::CalcInputFrames(UINT32 u32OutputFrameCount) { return u32OutputFrameCount; }
UINT32 CBaseAudioProcessingObject::CalcOutputFrames(UINT32 u32InputFrameCount) { return u32InputFrameCount; }

bool CBaseAudioProcessingObject::IsDefaultApoFormat(const UNCOMPRESSEDAUDIOFORMAT& f) {
  return IsEqualGUID(f.guidFormatType, NV_SUBTYPE_IEEE_FLOAT) && f.dwBytesPerSampleContainer == 4 &&
         f.dwValidBitsPerSample == 32 && f.dwSamplesPerFrame >= AUDIO_MIN_CHANNELS &&
         f.dwSamplesPerFrame <= AUDIO_MAX_CHANNELS && f.fFramesPerSecond >= AUDIO_MIN_FRAMERATE &&
         f.fFramesPerSecond <= AUDIO_MAX_FRAMERATE;
}

HRESULT CBaseAudioProcessingObject::IsFormatSupportedByBase(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                                           IAudioMediaType** ppSupported) const {
  if (!pRequested || !ppSupported) return E_POINTER;
  const UINT32 flags = m_pRegProperties ? static_cast<UINT32>(m_pRegProperties->Flags) : 0;

  UNCOMPRESSEDAUDIOFORMAT opp{};
  if (pOpposite && (!GetUncompressed(pOpposite, &opp) || !IsDefaultApoFormat(opp))) return APOERR_FORMAT_NOT_SUPPORTED;

  UNCOMPRESSEDAUDIOFORMAT req{};
  if (!GetUncompressed(pRequested, &req)) return APOERR_FORMAT_NOT_SUPPORTED;

  UNCOMPRESSEDAUDIOFORMAT fit = req;
  fit.guidFormatType = NV_SUBTYPE_IEEE_FLOAT;
  fit.dwBytesPerSampleContainer = 4;
  fit.dwValidBitsPerSample = 32;
  if (fit.dwSamplesPerFrame < AUDIO_MIN_CHANNELS) fit.dwSamplesPerFrame = AUDIO_MIN_CHANNELS;
  if (fit.dwSamplesPerFrame > AUDIO_MAX_CHANNELS) fit.dwSamplesPerFrame = AUDIO_MAX_CHANNELS;
  if (!(fit.fFramesPerSecond >= AUDIO_MIN_FRAMERATE)) fit.fFramesPerSecond = AUDIO_MIN_FRAMERATE;  // NaN too
  if (fit.fFramesPerSecond > AUDIO_MAX_FRAMERATE) fit.fFramesPerSecond = AUDIO_MAX_FRAMERATE;
  if (pOpposite) {
    if (flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) fit.fFramesPerSecond = opp.fFramesPerSecond;
    if (flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) {
      fit.dwBytesPerSampleContainer = opp.dwBytesPerSampleContainer;
      fit.dwValidBitsPerSample = opp.dwValidBitsPerSample;
    }
    if (flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) fit.dwSamplesPerFrame = opp.dwSamplesPerFrame;
  }

  if (SameUncompressed(fit, req)) {
    pRequested->AddRef();
    *ppSupported = pRequested;
    return S_OK;
  }
  IAudioMediaType* suggestion = nullptr;
  HRESULT hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&fit, &suggestion);
  if (FAILED(hr)) return hr;
  *ppSupported = suggestion;
  return S_FALSE;
}

HRESULT CBaseAudioProcessingObject::IsInputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                           IAudioMediaType* pRequestedInputFormat,
                                                           IAudioMediaType** ppSupportedInputFormat) {
  return IsFormatSupportedByBase(pOppositeFormat, pRequestedInputFormat, ppSupportedInputFormat);
}

HRESULT CBaseAudioProcessingObject::IsOutputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                            IAudioMediaType* pRequestedOutputFormat,
                                                            IAudioMediaType** ppSupportedOutputFormat) {
  return IsFormatSupportedByBase(pOppositeFormat, pRequestedOutputFormat, ppSupportedOutputFormat);
}

HRESULT CBaseAudioProcessingObject::ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32,
                                                                   APO_CONNECTION_DESCRIPTOR**) {
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::LockForProcess(UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                                                   APO_CONNECTION_DESCRIPTOR** ppOut) {
  struct Guard {
    CRITICAL_SECTION* cs;
    ~Guard() { LeaveCriticalSection(cs); }
  };
  EnterCriticalSection(&m_csLock);
  Guard guard{&m_csLock};

  if (m_bIsLocked) return APOERR_APO_LOCKED;
  if (!ppIn || !ppOut) return E_POINTER;
  if (!m_pRegProperties) return E_UNEXPECTED;
  const APO_REG_PROPERTIES& reg = *m_pRegProperties;
  if (nIn < reg.u32MinInputConnections || nIn > reg.u32MaxInputConnections || nOut < reg.u32MinOutputConnections ||
      nOut > reg.u32MaxOutputConnections)
    return APOERR_NUM_CONNECTIONS_INVALID;
  for (UINT32 i = 0; i < nIn; ++i)
    if (!ppIn[i] || !ppIn[i]->pFormat) return E_POINTER;
  for (UINT32 j = 0; j < nOut; ++j)
    if (!ppOut[j] || !ppOut[j]->pFormat) return E_POINTER;

  // The object's own format questions, for every pair.
  for (UINT32 i = 0; i < nIn; ++i) {
    for (UINT32 j = 0; j < nOut; ++j) {
      IAudioMediaType* in = ppIn[i]->pFormat;
      IAudioMediaType* out = ppOut[j]->pFormat;
      IAudioMediaType* supported = nullptr;
      HRESULT hr = IsInputFormatSupported(out, in, &supported);
      if (supported) supported->Release();
      if (hr != S_OK) return APOERR_FORMAT_NOT_SUPPORTED;
      supported = nullptr;
      hr = IsOutputFormatSupported(in, out, &supported);
      if (supported) supported->Release();
      if (hr != S_OK) return APOERR_FORMAT_NOT_SUPPORTED;
    }
  }

  for (UINT32 i = 0; i < nIn; ++i)
    if (ppIn[i]->u32Signature != APO_CONNECTION_DESCRIPTOR_SIGNATURE) return E_INVALIDARG;
  for (UINT32 j = 0; j < nOut; ++j)
    if (ppOut[j]->u32Signature != APO_CONNECTION_DESCRIPTOR_SIGNATURE) return E_INVALIDARG;

  const UINT32 flags = static_cast<UINT32>(reg.Flags);
  for (UINT32 i = 0; i < nIn; ++i) {
    UNCOMPRESSEDAUDIOFORMAT fi{};
    if (!GetUncompressed(ppIn[i]->pFormat, &fi)) return APOERR_INVALID_CONNECTION_FORMAT;
    for (UINT32 j = 0; j < nOut; ++j) {
      UNCOMPRESSEDAUDIOFORMAT fo{};
      if (!GetUncompressed(ppOut[j]->pFormat, &fo)) return APOERR_INVALID_CONNECTION_FORMAT;
      if ((flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) && fi.fFramesPerSecond != fo.fFramesPerSecond)
        return APOERR_INVALID_CONNECTION_FORMAT;
      if ((flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) &&
          (fi.dwBytesPerSampleContainer != fo.dwBytesPerSampleContainer || fi.dwValidBitsPerSample != fo.dwValidBitsPerSample))
        return APOERR_INVALID_CONNECTION_FORMAT;
      if ((flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) && fi.dwSamplesPerFrame != fo.dwSamplesPerFrame)
        return APOERR_INVALID_CONNECTION_FORMAT;
    }
  }

  if (flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) {
    for (UINT32 i = 0; i < nIn; ++i)
      for (UINT32 j = 0; j < nOut; ++j)
        if (ppIn[i]->u32MaxFrameCount > ppOut[j]->u32MaxFrameCount) return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
  }

  if (!(flags & APO_FLAG_INPLACE)) {
    for (UINT32 i = 0; i < nIn; ++i) {
      UNCOMPRESSEDAUDIOFORMAT fi{};
      GetUncompressed(ppIn[i]->pFormat, &fi);
      for (UINT32 j = 0; j < nOut; ++j) {
        UNCOMPRESSEDAUDIOFORMAT fo{};
        GetUncompressed(ppOut[j]->pFormat, &fo);
        if (Overlap(ppIn[i], fi, ppOut[j], fo)) return APOERR_BUFFERS_OVERLAP;
      }
    }
  }

  m_u32InputMaxFrames = nIn > 0 ? ppIn[0]->u32MaxFrameCount : 0;
  m_u32OutputMaxFrames = nOut > 0 ? ppOut[0]->u32MaxFrameCount : 0;
  if (flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) {
    UNCOMPRESSEDAUDIOFORMAT fi{};
    if (nIn > 0 && GetUncompressed(ppIn[0]->pFormat, &fi)) m_u32SamplesPerFrame = fi.dwSamplesPerFrame;
  }

  HRESULT hr = ValidateAndCacheConnectionInfo(nIn, ppIn, nOut, ppOut);
  if (SUCCEEDED(hr)) m_bIsLocked = true;
  return hr;
}

HRESULT CBaseAudioProcessingObject::UnlockForProcess() {
  EnterCriticalSection(&m_csLock);
  HRESULT hr = S_OK;
  if (!m_bIsLocked)
    hr = APOERR_ALREADY_UNLOCKED;
  else
    m_bIsLocked = false;
  LeaveCriticalSection(&m_csLock);
  return hr;
}
