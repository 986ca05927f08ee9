// Small helpers shared by the platform tests: format records and media types.
#pragma once

#include "platform/win/AudioMediaType.h"

namespace nvtest {

// Builds wave format records by value and wraps the media types made from them. Format starts from
// a zeroed record and derives block size and byte rate from the arguments; Float, FloatX and Pcm16
// call it with tag and sample width fixed. A MediaType hands such a record to
// CreateAudioMediaType, or adopts a pointer, and releases it once at scope end. Uncompressed goes
// the other way and reads a media type's format into a plain struct.
inline WAVEFORMATEXTENSIBLE Format(WORD tag, WORD channels, DWORD rate, WORD bits, DWORD mask = 0,
                                   const GUID& sub = NV_SUBTYPE_IEEE_FLOAT, WORD validBits = 0) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = tag;
  x.Format.nChannels = channels;
  x.Format.nSamplesPerSec = rate;
  x.Format.wBitsPerSample = bits;
  // Bytes per frame, needed by the next line: 2 channels of 16 bits give 4, so 48000 Hz gives
  // 192000 bytes per second.
  x.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  x.Format.nAvgBytesPerSec = rate * x.Format.nBlockAlign;
  // With other tags cbSize stays 0, and mask, sub and validBits are ignored.
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The extension's size: 40 bytes of WAVEFORMATEXTENSIBLE less 18 of WAVEFORMATEX.
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = validBits ? validBits : bits;
    x.dwChannelMask = mask;
    x.SubFormat = sub;
  }
  return x;
}

inline WAVEFORMATEXTENSIBLE Float(WORD channels, DWORD rate) { return Format(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32); }
inline WAVEFORMATEXTENSIBLE FloatX(WORD channels, DWORD rate, DWORD mask) {
  return Format(WAVE_FORMAT_EXTENSIBLE, channels, rate, 32, mask);
}
inline WAVEFORMATEXTENSIBLE Pcm16(WORD channels, DWORD rate) { return Format(WAVE_FORMAT_PCM, channels, rate, 16); }

// An owned media type (released at scope end).
class MediaType {
 public:
  explicit MediaType(const WAVEFORMATEXTENSIBLE& x) { CreateAudioMediaType(&x.Format, sizeof(x), &m_p); }
  // Takes over the caller's reference without AddRef, so the caller must not release it as well.
  explicit MediaType(IAudioMediaType* adopt) : m_p(adopt) {}
  // A copy would release the same reference twice.
  MediaType(const MediaType&) = delete;
  MediaType& operator=(const MediaType&) = delete;
  ~MediaType() {
    if (m_p) m_p->Release();
  }
  IAudioMediaType* get() const { return m_p; }
  operator IAudioMediaType*() const { return m_p; }
  IAudioMediaType* operator->() const { return m_p; }

 private:
  IAudioMediaType* m_p = nullptr;
};

inline UNCOMPRESSEDAUDIOFORMAT Uncompressed(IAudioMediaType* t) {
  UNCOMPRESSEDAUDIOFORMAT u{};
  t->GetUncompressedAudioFormat(&u);
  return u;
}

}  // namespace nvtest
