#include "platform/win/AudioMediaType.h"

#include <cmath>
#include <cstring>
#include <new>

#include "platform/win/ComModule.h"

namespace {

constexpr UINT32 kWfxSize = sizeof(WAVEFORMATEX);
constexpr UINT32 kMaxFormatSize = kWfxSize + 0xFFFF;

// Bytes of the format record that belong to it, 0 when malformed.
UINT32 FormatBytes(const WAVEFORMATEX* wfx, UINT32 cbFormatSize) {
  if (cbFormatSize < kWfxSize) return 0;
  if (wfx->wFormatTag == WAVE_FORMAT_PCM) return kWfxSize;
  UINT32 need = kWfxSize + wfx->cbSize;
  if (need > cbFormatSize) return 0;
  if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wfx->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - kWfxSize) return 0;
  return need;
}

class CNvAudioMediaType final : public IAudioMediaType {
 public:
  CNvAudioMediaType() { NvModuleLock(); }
  ~CNvAudioMediaType() {
    delete[] m_pFormat;
    NvModuleUnlock();
  }

  HRESULT Init(const WAVEFORMATEX* wfx, UINT32 bytes) {
    m_pFormat = new (std::nothrow) BYTE[bytes];
    if (!m_pFormat) return E_OUTOFMEMORY;
    std::memcpy(m_pFormat, wfx, bytes);
    m_cbFormat = bytes;
    if (Format()->wFormatTag == WAVE_FORMAT_PCM) Format()->cbSize = 0;
    m_bUncompressed = NvGetUncompressedFormat(Format(), m_cbFormat, &m_Uncompressed);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IAudioMediaType)) {
      *ppv = static_cast<IAudioMediaType*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = static_cast<ULONG>(InterlockedDecrement(&m_cRef));
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override {
    if (!pfCompressed) return E_POINTER;
    *pfCompressed = m_bUncompressed ? FALSE : TRUE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* pdwFlags) override {
    if (!other || !pdwFlags) return E_POINTER;
    *pdwFlags = 0;
    const WAVEFORMATEX* b = other->GetAudioFormat();
    if (!b) return E_INVALIDARG;
    const WAVEFORMATEX* a = Format();
    BOOL otherCompressed = TRUE;
    if (FAILED(other->IsCompressedFormat(&otherCompressed))) return E_INVALIDARG;

    DWORD flags = 0;
    UNCOMPRESSEDAUDIOFORMAT ub{};
    bool bUncompressed = !otherCompressed && SUCCEEDED(other->GetUncompressedAudioFormat(&ub));
    if (m_bUncompressed && bUncompressed) {
      if (IsEqualGUID(m_Uncompressed.guidFormatType, ub.guidFormatType)) flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
    } else if (!m_bUncompressed && otherCompressed && a->wFormatTag == b->wFormatTag) {
      // Extensible records of a compressed kind are told apart by their sub-format.
      bool same = true;
      if (a->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const auto* xa = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(a);
        const auto* xb = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(b);
        same = b->cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - kWfxSize && IsEqualGUID(xa->SubFormat, xb->SubFormat);
      }
      if (same) flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
    }
    if (std::memcmp(a, b, kWfxSize) == 0) flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
    // The bytes after the base record (a PCM record has none, whatever its cbSize says).
    UINT32 ea = a->wFormatTag == WAVE_FORMAT_PCM ? 0 : a->cbSize;
    UINT32 eb = b->wFormatTag == WAVE_FORMAT_PCM ? 0 : b->cbSize;
    if (ea == eb && (ea == 0 || std::memcmp(a + 1, b + 1, ea) == 0)) flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
    *pdwFlags = flags;
    constexpr DWORD all =
        AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return flags == all ? S_OK : S_FALSE;
  }

  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return Format(); }

  HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* out) override {
    if (!out) return E_POINTER;
    if (!m_bUncompressed) return APOERR_FORMAT_NOT_SUPPORTED;
    *out = m_Uncompressed;
    return S_OK;
  }

 private:
  WAVEFORMATEX* Format() const { return reinterpret_cast<WAVEFORMATEX*>(m_pFormat); }

  volatile LONG m_cRef = 1;
  BYTE* m_pFormat = nullptr;
  UINT32 m_cbFormat = 0;
  bool m_bUncompressed = false;
  UNCOMPRESSEDAUDIOFORMAT m_Uncompressed{};
};

}  // namespace

bool NvGetUncompressedFormat(const WAVEFORMATEX* wfx, UINT32 cbFormatSize, UNCOMPRESSEDAUDIOFORMAT* out) {
  if (!wfx || !out) return false;
  UINT32 bytes = FormatBytes(wfx, cbFormatSize);
  if (bytes == 0 || wfx->nChannels == 0) return false;
  UNCOMPRESSEDAUDIOFORMAT u{};
  DWORD container = wfx->nBlockAlign / wfx->nChannels;
  DWORD valid = wfx->wBitsPerSample;
  switch (wfx->wFormatTag) {
    case WAVE_FORMAT_PCM: u.guidFormatType = NV_SUBTYPE_PCM; break;
    case WAVE_FORMAT_IEEE_FLOAT: u.guidFormatType = NV_SUBTYPE_IEEE_FLOAT; break;
    case WAVE_FORMAT_EXTENSIBLE: {
      const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
      if (!IsEqualGUID(x->SubFormat, NV_SUBTYPE_PCM) && !IsEqualGUID(x->SubFormat, NV_SUBTYPE_IEEE_FLOAT)) return false;
      u.guidFormatType = x->SubFormat;
      valid = x->Samples.wValidBitsPerSample ? x->Samples.wValidBitsPerSample : wfx->wBitsPerSample;
      u.dwChannelMask = x->dwChannelMask;
      break;
    }
    default: return false;
  }
  u.dwSamplesPerFrame = wfx->nChannels;
  u.dwBytesPerSampleContainer = container;
  u.dwValidBitsPerSample = valid;
  u.fFramesPerSecond = static_cast<FLOAT>(wfx->nSamplesPerSec);
  *out = u;
  return true;
}

HRESULT CreateAudioMediaType(const WAVEFORMATEX* pWfx, UINT32 cbFormatSize, IAudioMediaType** pp) {
  if (!pWfx || !pp) return E_POINTER;
  UINT32 bytes = FormatBytes(pWfx, cbFormatSize > kMaxFormatSize ? kMaxFormatSize : cbFormatSize);
  if (bytes == 0) return E_INVALIDARG;
  auto* p = new (std::nothrow) CNvAudioMediaType();
  if (!p) return E_OUTOFMEMORY;
  HRESULT hr = p->Init(pWfx, bytes);
  if (FAILED(hr)) {
    p->Release();
    return hr;
  }
  *pp = p;
  return S_OK;
}

HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* u, IAudioMediaType** pp) {
  if (!u || !pp) return E_POINTER;
  if (u->dwSamplesPerFrame == 0 || u->dwSamplesPerFrame > 0xFFFF || u->dwBytesPerSampleContainer == 0 ||
      u->dwBytesPerSampleContainer * 8 > 0xFFFF || u->dwValidBitsPerSample > u->dwBytesPerSampleContainer * 8 ||
      u->dwBytesPerSampleContainer * u->dwSamplesPerFrame > 0xFFFF || !(u->fFramesPerSecond >= 1.0f) ||
      !(u->fFramesPerSecond <= 4294967295.0f))
    return E_INVALIDARG;
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  x.Format.nChannels = static_cast<WORD>(u->dwSamplesPerFrame);
  x.Format.nSamplesPerSec = static_cast<DWORD>(std::lround(u->fFramesPerSecond));
  x.Format.nBlockAlign = static_cast<WORD>(u->dwBytesPerSampleContainer * u->dwSamplesPerFrame);
  x.Format.nAvgBytesPerSec = x.Format.nSamplesPerSec * x.Format.nBlockAlign;
  x.Format.wBitsPerSample = static_cast<WORD>(u->dwBytesPerSampleContainer * 8);
  x.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  x.Samples.wValidBitsPerSample = static_cast<WORD>(u->dwValidBitsPerSample);
  x.dwChannelMask = u->dwChannelMask;
  x.SubFormat = u->guidFormatType;
  return CreateAudioMediaType(&x.Format, sizeof(x), pp);
}
