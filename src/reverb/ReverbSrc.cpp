/*
 * Filters a source's blocks for the reverberation and mixes the directly filtered signal into two
 * or four outputs with position-dependent gains. Process runs the filters, keeps the direct signal
 * in m_Scratch and sets kFlagFiltered; a Mix call then renders that block once and clears the
 * flag. Setters only store values and raise flags, and the next render turns them into new pan
 * gains with a short cross-fade. Separate helpers clear part of a ring and design a damping
 * low-pass.
 */
#include "reverb/ReverbSrc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "reverb/I3DL2Params.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kPanC = 0.707f;

}  // namespace

// --- CReverbSrc -------------------------------------------------------------

CReverbSrc::~CReverbSrc() {
  m_nFlags &= ~(kFlagFiltered | kFlagEnabled);
  m_nRate = m_nFrame = 0;
  ReplaceSink(&m_pSink, nullptr);
}

HRESULT CReverbSrc::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown is the one interface answered here, through the ISource base each time, so callers
  // comparing identity get the same pointer. The reference is counted before it is handed out.
  if (IsEqualIID(riid, IID_IUnknown)) {
    ISource* face = this;
    *ppv = face;
    face->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

INT32 CReverbSrc::Init(UINT32 rate, UINT32 frame, UINT32 channels) {
  // Must come first, because it also zeroes m_nRate and m_nFrame.
  ResetFlags();
  m_nRate = rate;
  m_nFrame = frame;
  m_nChannels = channels;
  for (float& g : m_fPan) g = 0.0f;
  return 1;
}

INT32 CReverbSrc::ResetAll() {
  m_nRate = m_nFrame = m_nChannels = m_nMaxOut = m_nBytesPerSample = 0;
  m_nFlags = 0;
  return 0;
}

INT32 CReverbSrc::ResetFlags() {
  m_nFlags &= ~(kFlagFiltered | kFlagEnabled);
  m_nRate = m_nFrame = 0;
  return 0;
}

void CReverbSrc::SetVolumes(UINT32 left, UINT32 right) {
  m_nVolumeL = left;
  m_nVolumeR = right;
  m_nFlags |= kFlagGain | kFlagVolumes;
}

void CReverbSrc::SetGain(float gain, const float* position) {
  m_fGain = gain < 1.0f ? gain : 1.0f;  // a NaN counts as full gain
  // Only the pointer is kept. A later render reads its three floats when it recomputes the pan
  // gains, so they must live until then.
  m_pPosition = position;
  m_nFlags |= kFlagGain;
}

INT32 CReverbSrc::Process(float* a, float* b, UINT32 n) {
  if (n == 0 || n > m_nFrame || !a || !b) return 0;
  if (m_nChannels == 1) {
    FilterMono(a, b, n);
  } else if (m_nChannels == 2) {
    FilterStereo(a, b, n);
  } else {
    return 0;
  }
  m_nFlags |= kFlagFiltered;
  return 0;
}

HRESULT CReverbSrc::MixTo(float* outL, float* outR, UINT32 n) {
  // Starting at 0 makes the render overwrite the outputs instead of adding to them.
  UINT32 written = 0;
  return RenderPan2(outL, outR, &written, n) ? S_OK : E_INVALIDARG;
}

HRESULT CReverbSrc::MixStereo(float* outL, float* outR, UINT32* written, UINT32 n, UINT32 skip) {
  if (skip || !(m_nFlags & kFlagEnabled)) return S_OK;
  return RenderPan2(outL, outR, written, n) ? S_OK : E_INVALIDARG;
}

HRESULT CReverbSrc::MixQuad(float* out0, float* out1, UINT32* writtenFront, float* out2, float* out3,
                            UINT32* writtenRear, UINT32 n, UINT32 skip) {
  if (skip || !(m_nFlags & kFlagEnabled)) return S_OK;
  return RenderPan4(out0, out1, writtenFront, out2, out3, writtenRear, n) ? S_OK : E_INVALIDARG;
}

// --- CHSSwReverbSrc ---------------------------------------------------------

CHSSwReverbSrc::~CHSSwReverbSrc() { FreeAll(); }

void CHSSwReverbSrc::FreeAll() {
  delete m_pDirectFilter;
  delete m_pRoomFilter;
  // m_Scratch[0] owns the one sample block; the other m_Scratch and m_Out pointers lie inside it
  // and must not be deleted.
  delete[] m_Scratch[0];
  m_pDirectFilter = m_pRoomFilter = nullptr;
  for (auto& p : m_Scratch) p = nullptr;
  for (auto& p : m_Out) p = nullptr;
}

INT32 CHSSwReverbSrc::Init(UINT32 rate, UINT32 frame, UINT32 channels) {
  FreeAll();
  m_nFrame = 0;  // unusable until everything is built
  if (rate == 0 || frame == 0 || frame > 0x100000u || (channels != 1 && channels != 2)) return 0;
  m_Format = WAVEFORMATEXTENSIBLE{};
  m_Format.Format.wFormatTag = WAVE_FORMAT_PCM;
  m_Format.Format.nChannels = static_cast<WORD>(channels);
  m_Format.Format.nSamplesPerSec = rate;
  m_Format.Format.wBitsPerSample = 16;
  m_Format.Format.nBlockAlign = static_cast<WORD>(channels * 16);
  m_Format.Format.nAvgBytesPerSec = m_Format.Format.nBlockAlign * rate;
  m_pDirectFilter = new (std::nothrow) CFirstOrderIIR();
  if (!m_pDirectFilter || m_pDirectFilter->SetFormat(&m_Format) != 0) return 0;
  m_pRoomFilter = new (std::nothrow) CFirstOrderIIR();
  if (!m_pRoomFilter || m_pRoomFilter->SetFormat(&m_Format) != 0) return 0;
  // One row per channel for m_Scratch, then one per channel for m_Out. Stereo with a frame of 480
  // takes 1920 floats, and m_Out[0] starts at 960.
  float* block = new (std::nothrow) float[static_cast<std::size_t>(frame) * channels * 2]();
  if (!block) return 0;
  for (UINT32 c = 0; c < channels; ++c) {
    m_Scratch[c] = block + static_cast<std::size_t>(c) * frame;
    m_Out[c] = block + static_cast<std::size_t>(channels + c) * frame;
  }
  ResetFlags();
  m_nRate = rate;
  m_nFrame = frame;
  m_nChannels = channels;
  m_nMaxOut = 4;
  m_nBytesPerSample = 4;
  for (float& g : m_fPan) g = 0.0f;
  return 1;
}

void CHSSwReverbSrc::FilterMono(const float* in, float* out, UINT32 n) {
  if (!m_Scratch[0]) return;
  float* src[1] = {const_cast<float*>(in)};
  float* direct[1] = {m_Scratch[0]};
  float* dst[1] = {out};
  // The filters run in series: the direct result stays in m_Scratch for the later render, and the
  // room filter works on that result, not on the input.
  m_pDirectFilter->ProcessMulti(src, direct, static_cast<INT32>(n));
  m_pRoomFilter->ProcessMulti(direct, dst, static_cast<INT32>(n));
}

void CHSSwReverbSrc::FilterStereo(float* out, const float* in, UINT32 n) {
  if (!m_Scratch[1]) return;
  for (UINT32 i = 0; i < n; ++i) {
    // in is read completely before out is written, so both may be the same buffer of 2 * n
    // interleaved samples.
    m_Scratch[0][i] = in[2 * i];
    m_Scratch[1][i] = in[2 * i + 1];
  }
  m_pDirectFilter->ProcessMultiInPlace(m_Scratch, static_cast<INT32>(n));
  m_pRoomFilter->ProcessMulti(m_Scratch, m_Out, static_cast<INT32>(n));
  for (UINT32 i = 0; i < n; ++i) {
    out[2 * i] = m_Out[0][i];
    out[2 * i + 1] = m_Out[1][i];
  }
}

void CHSSwReverbSrc::DesignInto(CFirstOrderIIR* f, INT32 lowLevel, INT32 highLevel, float hfReference) {
  if (!f || m_nRate == 0) return;
  float w = 2.0f * kPi * hfReference / static_cast<float>(m_nRate);
  // A reference above half the rate is held at pi: 5000 Hz at a rate of 8000 would give 3.93. A
  // NaN fails the comparison and ends at pi too.
  w = w < kPi ? w : kPi;
  float g = 0.0f, a = 0.0f;
  DesignShelf(MillibelToGain(lowLevel), MillibelToGain(highLevel), w, &g, &a);
  f->SetCoefs((1.0f - a) * g, a);
  m_nFlags |= kFlagFilter;
}

void CHSSwReverbSrc::SetDirectFilter(INT32 lowLevel, INT32 highLevel, float hfReference) {
  DesignInto(m_pDirectFilter, lowLevel, highLevel, hfReference);
}

void CHSSwReverbSrc::SetRoomFilter(INT32 lowLevel, INT32 highLevel, float hfReference) {
  DesignInto(m_pRoomFilter, lowLevel, highLevel, hfReference);
}

void CHSSwReverbSrc::UpdatePan2() {
  static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  const float* p = m_pPosition ? m_pPosition : kOrigin;
  // For finite coordinates this is just -x. With x = 0.5 the left factor is 0.5 and the right 1.5;
  // without a position both are 1.
  const float s = 0.0f * p[1] - p[0] + 0.0f * p[2];
  m_fPan[0] = (1.0f + s) * m_fGain * static_cast<float>(m_nVolumeL) / 65535.0f;
  m_fPan[1] = (1.0f - s) * m_fGain * static_cast<float>(m_nVolumeR) / 65535.0f;
}

void CHSSwReverbSrc::UpdatePan4() {
  static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  const float* p = m_pPosition ? m_pPosition : kOrigin;
  const float x = p[0], y = p[1], z = p[2];
  const float l = m_fGain * static_cast<float>(m_nVolumeL) / 65535.0f;
  const float r = m_fGain * static_cast<float>(m_nVolumeR) / 65535.0f;
  // Front left, front right, rear left, rear right, each leaning on one diagonal of x and z. A
  // source at x = z = 0.707 gives factors of about 1, 2, 0 and 1.
  m_fPan[0] = (1.0f - kPanC * x + kPanC * z + 0.0f * y) * l;
  m_fPan[1] = (1.0f + kPanC * x + kPanC * z) * r;
  m_fPan[2] = (1.0f - kPanC * x - kPanC * z) * l;
  m_fPan[3] = (1.0f + kPanC * x - kPanC * z) * r;
}

// Mode 0 is a flat gain, mode 1 fades out and mode 2 fades in. For n = 4 the weights are 1, 0.75,
// 0.5, 0.25 and 0, 0.25, 0.5, 0.75; they add up to 1 at each sample, so equal old and new gains
// leave the level unchanged.
void CHSSwReverbSrc::ApplyGain(UINT32 mode, float* out, const float* in, float gain, UINT32 n, UINT32 accumulate) {
  if (mode > 2 || n == 0) return;
  const float len = static_cast<float>(n);
  for (UINT32 i = 0; i < n; ++i) {
    float v;
    if (mode == 0) {
      v = gain * in[i];
    } else if (mode == 1) {
      v = static_cast<float>(n - i) * gain * in[i] / len;
    } else {
      v = static_cast<float>(i) * gain * in[i] / len;
    }
    out[i] = accumulate ? out[i] + v : v;
  }
}

UINT32 CHSSwReverbSrc::Ramp(UINT32 n) const {
  // Scales 128 frames at 44100 Hz to the current rate, 139 at 48000. The product is 64 bits wide
  // so that a high rate cannot overflow it.
  const UINT32 ramp = static_cast<UINT32>(static_cast<std::uint64_t>(m_nRate) * 128u / 44100u);
  return std::min(ramp, n);
}

INT32 CHSSwReverbSrc::RenderPan2(float* outL, float* outR, UINT32* written, UINT32 n) {
  // With no filtered block waiting, nothing is written and *written keeps its value, so the next
  // source still knows whether to overwrite.
  if (!(m_nFlags & kFlagFiltered) || !CanRender(n) || !outL || !outR) return 1;
  UINT32 was = written ? *written : 0;
  const float* inL = m_Scratch[0];
  const float* inR = m_nChannels >= 2 ? m_Scratch[1] : m_Scratch[0];
  const UINT32 ramp = Ramp(n);
  if (m_nFlags & (kFlagLastPan4 | kFlagGain | kFlagFilter)) {
    // The old gains must fade out before UpdatePan2 replaces them in m_fPan. This pass obeys was
    // and may overwrite; the fade-in then has to add, or it would erase the fade-out.
    ApplyGain(1, outL, inL, m_fPan[0], ramp, was);
    ApplyGain(1, outR, inR, m_fPan[1], ramp, was);
    UpdatePan2();
    m_nFlags &= ~(kFlagGain | kFlagFilter);
    ApplyGain(2, outL, inL, m_fPan[0], ramp, 1);
    ApplyGain(2, outR, inR, m_fPan[1], ramp, 1);
    if (ramp < n) {
      ApplyGain(0, outL + ramp, inL + ramp, m_fPan[0], n - ramp, was);
      ApplyGain(0, outR + ramp, inR + ramp, m_fPan[1], n - ramp, was);
    }
  } else {
    ApplyGain(0, outL, inL, m_fPan[0], n, was);
    ApplyGain(0, outR, inR, m_fPan[1], n, was);
  }
  if (written) *written = 1;
  m_nFlags = (m_nFlags & ~(kFlagFiltered | kFlagLastPan4)) | kFlagLastPan2;
  return 1;
}

INT32 CHSSwReverbSrc::RenderPan4(float* out0, float* out1, UINT32* writtenFront, float* out2, float* out3,
                                 UINT32* writtenRear, UINT32 n) {
  if (!(m_nFlags & kFlagFiltered) || !CanRender(n) || !out0 || !out1 || !out2 || !out3) return 1;
  const UINT32 front = writtenFront ? *writtenFront : 0;
  const UINT32 rear = writtenRear ? *writtenRear : 0;
  const float* in[4] = {m_Scratch[0], m_nChannels >= 2 ? m_Scratch[1] : m_Scratch[0], nullptr, nullptr};
  // The rear pair repeats the front pair's signals, and only the gains differ. A mono source feeds
  // all four outputs.
  in[2] = in[0];
  in[3] = in[1];
  float* out[4] = {out0, out1, out2, out3};
  const UINT32 was[4] = {front, front, rear, rear};
  const UINT32 ramp = Ramp(n);
  if (m_nFlags & (kFlagLastPan2 | kFlagGain | kFlagFilter)) {
    for (int k = 0; k < 4; ++k) ApplyGain(1, out[k], in[k], m_fPan[k], ramp, was[k]);
    UpdatePan4();
    m_nFlags &= ~(kFlagGain | kFlagFilter);
    for (int k = 0; k < 4; ++k) ApplyGain(2, out[k], in[k], m_fPan[k], ramp, 1);
    if (ramp < n)
      for (int k = 0; k < 4; ++k) ApplyGain(0, out[k] + ramp, in[k] + ramp, m_fPan[k], n - ramp, was[k]);
  } else {
    for (int k = 0; k < 4; ++k) ApplyGain(0, out[k], in[k], m_fPan[k], n, was[k]);
  }
  if (writtenFront) *writtenFront = 1;
  if (writtenRear) *writtenRear = 1;
  m_nFlags = (m_nFlags & ~(kFlagFiltered | kFlagLastPan2)) | kFlagLastPan4;
  return 1;
}

// --- helpers ----------------------------------------------------------------

void ZeroWrapped(unsigned char* buffer, UINT32 start, UINT32 capacity, UINT32 count, UINT32 elementSize) {
  if (!buffer || capacity == 0 || elementSize == 0) return;
  count = std::min(count, capacity);
  start %= capacity;
  const UINT32 first = std::min(count, capacity - start);
  std::memset(buffer + static_cast<std::size_t>(start) * elementSize, 0, static_cast<std::size_t>(first) * elementSize);
  if (count > first) std::memset(buffer, 0, static_cast<std::size_t>(count - first) * elementSize);
}

// Gives the pole a, the input gain b and a kind: 0 passes unchanged, 1 is silence, 2 is a flat
// gain and 3 a low-pass. Levels are in hundredths of a decibel.
void DesignHFDamping(INT32 level, INT32 levelHF, float frequency, float rate, UINT32* kind, float* a, float* b) {
  *a = 0.0f;
  *b = 0.0f;
  UINT32 k;
  if (level <= -10000) {
    k = 1;
  } else if (levelHF == 0) {
    if (level != 0) {
      k = 2;
      *b = MillibelToGain(level);
    } else {
      k = 0;
      *b = 1.0f;
    }
  } else {
    k = 3;
    const float g = MillibelToGain(level);
    INT32 hf = levelHF;
    // A level of exactly -10000 becomes -9990, which keeps h just above zero.
    if (hf <= -10000) hf += 10;
    const double h = hf <= -10000 ? 0.0 : static_cast<double>(MillibelToGain(hf));
    const double w = static_cast<double>(frequency) * 2.0 * 3.14159265358979323846 / static_cast<double>(rate);
    const double c = std::cos(w);
    double pole = 0.0;
    if (h < 1.0 && std::isfinite(c)) {
      // A low-pass cannot lift the high band: h of 1 or more stays flat.
      const double root = 2.0 * h * (1.0 - c) - (1.0 - c * c) * h * h;
      // Solves for the pole where the squared gain at w, relative to DC, equals h. With c = 0 and
      // h = 0.5, root is 0.75 and the pole about 0.268. The max keeps a rounding error from giving
      // the square root a negative value.
      pole = (1.0 - c * h - std::sqrt(std::max(0.0, root))) / (1.0 - h);
    }
    *a = static_cast<float>(pole);
    *b = (1.0f - *a) * g;
  }
  if (kind) *kind = k;
}
