/*
 * CAudUnitBase holds an input and an output format, which SetFormat replaces together, and their
 * channel counts decide how many channel pointers the fade, downmix and copy helpers touch.
 * CProWrap forwards calls to the unit it holds and gives fixed results when it has none.
 */
#include "foundation/ProUnitBase.h"

#include <algorithm>
#include <cstring>

namespace {

// The fields must agree: 2 channels of 16 bits make 4 bytes per frame, and 44100 * 4 = 176400
// bytes per second.
void InitPcmFormat(WAVEFORMATEXTENSIBLE* f) {
  std::memset(f, 0, sizeof(*f));
  f->Format.wFormatTag = WAVE_FORMAT_PCM;
  f->Format.nChannels = 2;
  f->Format.nSamplesPerSec = 44100;
  f->Format.nAvgBytesPerSec = 176400;
  f->Format.nBlockAlign = 4;
  f->Format.wBitsPerSample = 16;
  f->Format.cbSize = 0;
}

}  // namespace

CAudUnitBase::CAudUnitBase() {
  InitPcmFormat(&m_InFormat);
  InitPcmFormat(&m_OutFormat);
}

void CAudUnitBase::SetFrameSize(UINT32 n) {
  m_nFrameSizeA = n;
  m_nFrameSize = n;
}

UINT32 CAudUnitBase::GetFrameSize() { return m_nFrameSize; }

INT32 CAudUnitBase::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  if (!format) return -1;
  // The caller's record may be a plain 18-byte WAVEFORMATEX: read the header and
  // at most cbSize bytes of extension, and zero what the record does not carry.
  // The record may also be one of this unit's own formats.
  WAVEFORMATEXTENSIBLE copy{};
  // Caps an oversized cbSize at the 22 bytes that the extensible record adds to the 18-byte
  // header.
  const std::size_t extra = std::min<std::size_t>(format->Format.cbSize, sizeof(copy) - sizeof(WAVEFORMATEX));
  std::memcpy(&copy, format, sizeof(WAVEFORMATEX) + extra);
  m_InFormat = copy;
  m_OutFormat = copy;
  m_nFormatState = 0;
  return 0;
}

WAVEFORMATEXTENSIBLE* CAudUnitBase::GetOutputFormat() { return &m_OutFormat; }
WAVEFORMATEXTENSIBLE* CAudUnitBase::GetInputFormat() { return &m_InFormat; }
void CAudUnitBase::SetMode(UINT32 mode) { m_nMode = mode; }
UINT32 CAudUnitBase::GetMode() { return m_nMode; }

INT32 CAudUnitBase::Update() {
  m_nDirty = 0;
  return 0;
}

INT32 CAudUnitBase::FadeIn(float* x, INT32 n) {
  if (n < 1) return -1;
  if (!x) return -1;
  // The gain runs from 0 to (n - 1) / n, so full level falls on the sample after the block: n = 4
  // gives 0, 0.25, 0.5, 0.75.
  for (INT32 i = 0; i < n; ++i) x[i] *= static_cast<float>(i) / static_cast<float>(n);
  return 0;
}

INT32 CAudUnitBase::FadeInMulti(float** x, INT32 n) {
  if (n < 1) return -1;
  if (!x) return -1;
  // A null channel is skipped, because FadeIn rejects it and its result is ignored.
  for (INT32 c = 0; c < OutChannels(); ++c) FadeIn(x[c], n);
  return 0;
}

// The cap bounds the channel loops even if a format announces more channels.
INT32 CAudUnitBase::InChannels() const { return std::min<INT32>(m_InFormat.Format.nChannels, kMaxChannels); }
INT32 CAudUnitBase::OutChannels() const { return std::min<INT32>(m_OutFormat.Format.nChannels, kMaxChannels); }

INT32 CProUnitBase2::Downmix5_1ToStereo(float** in, float** out, INT32 n) {
  if (n < 1) return n;
  if (InChannels() < 6) return 0;  // the channels read must exist
  const float c = 0.707f, g = 1.414f, d = 2.707f;
  for (INT32 i = 0; i < n; ++i) {
    // Nothing is clipped: 1.0 on all four contributing channels gives 3.414 * 1.414 / 2.707, about
    // 1.78. Both sums are formed before either output is written, so out may reuse the input
    // arrays.
    const float l = (in[0][i] + c * in[2][i] + c * in[3][i] + in[4][i]) * g / d;
    const float r = (in[1][i] + c * in[2][i] + c * in[3][i] + in[5][i]) * g / d;
    out[0][i] = l;
    out[1][i] = r;
  }
  return n;
}

INT32 CProUnitBase2::Downmix7_1ToStereo(float** in, float** out, INT32 n) {
  if (n < 1) return n;
  if (InChannels() < 8) return 0;
  const float c = 0.707f, g = 1.414f, d = 2.707f;
  for (INT32 i = 0; i < n; ++i) {
    const float l = (in[0][i] + c * in[2][i] + c * in[3][i] + in[4][i] + in[6][i]) * g / d;
    const float r = (in[1][i] + c * in[2][i] + c * in[3][i] + in[5][i] + in[7][i]) * g / d;
    out[0][i] = l;
    out[1][i] = r;
  }
  return n;
}

// Surplus outputs are silenced and surplus inputs ignored. Channels are copied in ascending order,
// so out[k] must not be the buffer of a later input channel.
INT32 CProUnitBase2::CopyChannels(float** in, float** out, INT32 n) {
  if (n < 1) return n;
  const INT32 nIn = InChannels();
  const INT32 nOut = OutChannels();
  for (INT32 k = 0; k < nOut; ++k) {
    if (k < nIn) {
      if (in[k] != out[k]) std::memmove(out[k], in[k], sizeof(float) * static_cast<std::size_t>(n));
    } else {
      std::memset(out[k], 0, sizeof(float) * static_cast<std::size_t>(n));
    }
  }
  return n;
}

// Without a unit the processing calls return 0 and leave the buffers untouched.
INT32 CProWrap::Process(const float* in, float* out, INT32 n) { return m_pUnit ? m_pUnit->Process(in, out, n) : 0; }
INT32 CProWrap::ProcessInPlace(float* io, INT32 n) { return m_pUnit ? m_pUnit->ProcessInPlace(io, n) : 0; }
INT32 CProWrap::ProcessMulti(float** in, float** out, INT32 n) {
  return m_pUnit ? m_pUnit->ProcessMulti(in, out, n) : 0;
}
INT32 CProWrap::ProcessMultiInPlace(float** io, INT32 n) { return m_pUnit ? m_pUnit->ProcessMultiInPlace(io, n) : 0; }
INT32 CProWrap::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  if (!m_pUnit) return -1;
  // Folds every non-zero code of the unit into -1.
  return m_pUnit->SetFormat(format) == 0 ? 0 : -1;
}
INT32 CProWrap::Prepare() { return m_pUnit ? m_pUnit->Prepare() : 0; }
WAVEFORMATEXTENSIBLE* CProWrap::GetOutputFormat() { return m_pUnit ? m_pUnit->GetOutputFormat() : nullptr; }
WAVEFORMATEXTENSIBLE* CProWrap::GetInputFormat() { return m_pUnit ? m_pUnit->GetInputFormat() : nullptr; }
