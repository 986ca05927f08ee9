/*
 * Converts interleaved PCM or float audio to another rate or sample width and writes the result
 * into a ring of output frames. Init checks both formats, then picks no converter, one, or two in
 * series, and computes how many input frames one run may take. Process splits its input into such
 * runs, unpacks them to planar floats, runs the converters into the staging area and packs the
 * result into the ring. With two converters, the first writes straight into the second's input
 * buffers, so they are built in reverse order.
 */
#include "foundation/SrcConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/Src32_48.h"
#include "foundation/Src44_48.h"
#include "foundation/SrcAny.h"
#include "foundation/SrcNx.h"
#include "platform/dsp/Primitives.h"

namespace {

bool Listed(std::uint32_t rate) {
  switch (rate) {
    case 192000: case 96000: case 48000: case 44100: case 32000:
    case 24000: case 22050: case 16000: case 8000:
      return true;
    default:
      return false;
  }
}

// A converter for one fixed ratio between from and to, or null when none fits.
CSrcCommon* FixedStage(std::uint32_t from, std::uint32_t to, std::uint8_t* direction) {
  // Only the ratio matters from here on, since each converter handles both directions. Equal rates
  // match no case and give null.
  const std::uint32_t hi = from > to ? from : to, lo = from > to ? to : from;
  *direction = from > to ? 0 : 1;
  if (hi == 48000 && lo == 44100) return new (std::nothrow) CSrc44_48;
  if (hi == 48000 && lo == 32000) return new (std::nothrow) CSrc32_48;
  if (hi == lo * 2) return new (std::nothrow) CSrc2x;
  if (hi == lo * 3) return new (std::nothrow) CSrc3x;
  if (hi == lo * 4) return new (std::nothrow) CSrc4x;
  if (hi == lo * 6) return new (std::nothrow) CSrc6x;
  return nullptr;
}

// Builds a converter and deletes it again, so that the supported ratios are listed in FixedStage
// alone.
bool HasFixed(std::uint32_t a, std::uint32_t b) {
  std::uint8_t d;
  CSrcCommon* s = FixedStage(a, b, &d);
  delete s;
  return s != nullptr;
}

float ReadSample(const std::uint8_t* p, std::uint32_t bits, bool isFloat) {
  if (isFloat) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (bits == 16) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v) / 32768.0f;
  }
  if (bits == 24) {
    // The three bytes go into the top of the word so that the shift back down extends the sign: FF
    // FF FF becomes FFFFFF00, then -1.
    const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                     (static_cast<std::uint32_t>(p[1]) << 16) |
                                                     (static_cast<std::uint32_t>(p[2]) << 24)) >> 8;
    return static_cast<float>(v) / 8388608.0f;
  }
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}

// Float output passes through unclamped. Integer output is scaled, rounded and clamped before the
// cast, because converting an out-of-range double to an integer is undefined; 1.0 at 16 bits
// scales to 32768 and is stored as 32767.
void WriteSample(float x, std::uint8_t* p, std::uint32_t bits, bool isFloat) {
  if (isFloat) {
    std::memcpy(p, &x, 4);
    return;
  }
  // NaN and infinities become silence, as clamping would let a NaN through to the cast.
  const double v = std::isfinite(x) ? static_cast<double>(x) : 0.0;
  if (bits == 16) {
    double s = v * 32768.0;
    s = s < 0 ? -std::floor(-s + 0.5) : std::floor(s + 0.5);  // half away from zero
    const std::int16_t q = static_cast<std::int16_t>(s > 32767.0 ? 32767.0 : s < -32768.0 ? -32768.0 : s);
    std::memcpy(p, &q, 2);
  } else if (bits == 24) {
    // Unlike the 16-bit case, halves round upwards here: -2.5 becomes -2, where the 16-bit path
    // gives -3.
    double s = std::floor(v * 8388608.0 + 0.5);
    s = s > 8388607.0 ? 8388607.0 : s < -8388608.0 ? -8388608.0 : s;
    const std::int32_t q = static_cast<std::int32_t>(s);
    p[0] = static_cast<std::uint8_t>(q);
    p[1] = static_cast<std::uint8_t>(q >> 8);
    p[2] = static_cast<std::uint8_t>(q >> 16);
  } else {
    double s = std::floor(v * 2147483648.0 + 0.5);
    s = s > 2147483647.0 ? 2147483647.0 : s < -2147483648.0 ? -2147483648.0 : s;
    const std::int32_t q = static_cast<std::int32_t>(s);
    std::memcpy(p, &q, 4);
  }
}

}  // namespace

CSrcConverter::CSrcConverter() = default;

CSrcConverter::~CSrcConverter() { Release(); }

bool CSrcConverter::Describe(const WAVEFORMATEX* f, Side* s) {
  if (f == nullptr || f->nChannels == 0 || f->nSamplesPerSec == 0) return false;
  s->rate = f->nSamplesPerSec;
  s->channels = f->nChannels;
  s->bits = f->wBitsPerSample;
  s->blockAlign = f->nBlockAlign;
  s->isFloat = f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  // The SubFormat field exists only when at least 22 extra bytes follow the basic header, so
  // cbSize is tested before the cast.
  if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
    s->isFloat = IsEqualGUID(x->SubFormat, NV_SUBTYPE_IEEE_FLOAT);
  }
  if (s->isFloat ? s->bits != 32 : (s->bits != 16 && s->bits != 24 && s->bits != 32)) return false;
  // Samples must be tightly packed, as the readers and writers step by bits / 8: stereo 24-bit
  // needs a block of 6 bytes, and one of 8 is refused.
  return s->blockAlign == s->channels * (s->bits / 8);
}

// Falls back to linear interpolation when no fixed ratio fits. The caller owns the result, which
// is already reset; null means that allocation or initialisation failed.
CSrcCommon* CSrcConverter::MakeStage(std::uint32_t from, std::uint32_t to, std::int32_t len,
                                     float* out[8]) {
  std::uint8_t dir = 0;
  CSrcCommon* s = FixedStage(from, to, &dir);
  bool ok;
  if (s != nullptr) {
    ok = s->Init(dir, len, out);
  } else {
    s = new (std::nothrow) CSrcAny;
    ok = s != nullptr && s->InitRates(static_cast<std::int32_t>(from), static_cast<std::int32_t>(to), len, out);
  }
  if (s != nullptr && !ok) {
    delete s;
    return nullptr;
  }
  if (s != nullptr) s->Reset();
  return s;
}

std::uint32_t CSrcConverter::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out,
                                  std::uint32_t minLength) {
  // A ready converter ignores the new formats and reports success; Release has to come first to
  // change them.
  if (m_bReady) return kOk;
  Side a{}, b{};
  if (in != nullptr && out != nullptr) {
    const bool fa = in->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                    (in->wFormatTag == WAVE_FORMAT_EXTENSIBLE && in->cbSize >= 22 &&
                     IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(in)->SubFormat, NV_SUBTYPE_IEEE_FLOAT));
    const bool fb = out->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                    (out->wFormatTag == WAVE_FORMAT_EXTENSIBLE && out->cbSize >= 22 &&
                     IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(out)->SubFormat, NV_SUBTYPE_IEEE_FLOAT));
    // Tested before the general checks so that a float and integer pair gets its own result code.
    if (fa != fb) return kMixedFloat;
  }
  if (minLength < 32 || !Describe(in, &a) || !Describe(out, &b) || a.channels > 8 ||
      a.channels != b.channels) {
    return kFailed;
  }
  Release();
  m_In = a;
  m_Out = b;
  m_nRingFrames = minLength;
  const std::uint64_t ringBytes = static_cast<std::uint64_t>(minLength) * b.blockAlign;
  const std::uint64_t staging = static_cast<std::uint64_t>(minLength) * b.channels;
  // The limits keep both sizes within the 32-bit counts passed to the allocators, and the staging
  // area below 2 GB at four bytes a float.
  if (ringBytes > 0x7FFFFFFF || staging > 0x1FFFFFFF) return kFailed;
  m_nRingBytes = static_cast<std::uint32_t>(ringBytes);
  m_pRing = static_cast<std::uint8_t*>(nvdsp::AllocBytes(static_cast<std::int32_t>(ringBytes)));
  m_pStaging = nvdsp::AllocFloats(static_cast<std::int32_t>(staging));
  if (m_pRing == nullptr || m_pStaging == nullptr) {
    Release();
    return kFailed;
  }
  if (a.rate != b.rate) {
    // One converter where a fixed ratio fits; else through 48000 Hz when both halves have
    // fixed ratios (8000 -> 48000 -> 44100 Hz, for instance); else linear interpolation.
    std::uint32_t mid = 0;
    // 48000 is tried first. From 22050 to 48000 it is skipped as the target itself, and 44100
    // serves: a doubling, then the 44100 to 48000 converter. From 22050 to 32000 neither works, so
    // mid stays 0.
    if (!HasFixed(a.rate, b.rate) && Listed(a.rate) && Listed(b.rate)) {
      for (std::uint32_t m : {48000u, 44100u})
        if (m != a.rate && m != b.rate && HasFixed(a.rate, m) && HasFixed(m, b.rate)) {
          mid = m;
          break;
        }
    }
    float* stagingOut[8] = {};
    for (std::uint32_t c = 0; c < b.channels; ++c) stagingOut[c] = m_pStaging + static_cast<std::size_t>(c) * minLength;
    const std::int32_t len = static_cast<std::int32_t>(minLength);
    if (mid != 0) {
      // The second converter comes first because its input buffers are the first one's outputs,
      // and its input capacity is their length.
      m_pSecond = MakeStage(mid, b.rate, len, stagingOut);
      float* midIn[8] = {};
      if (m_pSecond == nullptr || !m_pSecond->GetChannelBuffers(midIn)) {
        Release();
        return kFailed;
      }
      // SetOutputs takes the channel count from the highest non-null entry, so entries past the
      // real channels must be null.
      for (std::uint32_t c = b.channels; c < 8; ++c) midIn[c] = nullptr;
      m_pFirst = MakeStage(a.rate, mid, static_cast<std::int32_t>(m_pSecond->InputCapacity()), midIn);
      m_nMidRate = mid;
    } else {
      m_pFirst = MakeStage(a.rate, b.rate, len, stagingOut);
    }
    if (m_pFirst == nullptr) {
      Release();
      return kFailed;
    }
    // Input per run: what the first converter takes and what its outputs (and the second
    // converter's) can hold, with room for the phase walk's extra sample.
    const std::uint32_t outRate = mid != 0 ? mid : b.rate;
    const std::int64_t firstLen = mid != 0 ? m_pSecond->InputCapacity() : len;
    // Scales the output room back to input frames, two samples short: 480 outputs from 44100 to
    // 48000 give 478 * 44100 / 48000 = 439 frames, before the cut to the input capacity. A larger
    // run could fill the outputs early, and the converter would drop the rest of its input.
    std::int64_t chunk = (firstLen - 2) * a.rate / outRate;
    if (mid != 0) chunk = std::min<std::int64_t>(chunk, (static_cast<std::int64_t>(len) - 2) * a.rate / b.rate);
    chunk = std::min<std::int64_t>(chunk, m_pFirst->InputCapacity());
    // A zero chunk would keep the loop in Process from ever advancing. It arises with steep
    // ratios, such as 32 output frames from 8000 to 384000 Hz, where 30 * 8000 / 384000 truncates
    // to 0.
    if (chunk < 1) {
      Release();
      return kFailed;
    }
    m_nChunk = static_cast<std::uint32_t>(chunk);
  }
  m_bReady = true;
  return kOk;
}

// Leaves each pointer null, so it can run repeatedly, including on an object that was never
// initialised; Init relies on this for its own cleanup.
void CSrcConverter::Release() {
  delete m_pFirst;
  delete m_pSecond;
  m_pFirst = m_pSecond = nullptr;
  nvdsp::Free(m_pStaging);
  nvdsp::Free(m_pRing);
  m_pStaging = nullptr;
  m_pRing = nullptr;
  m_nRingBytes = m_nWrite = 0;
  m_nFramesWritten = 0;
  m_nMidRate = 0;
  m_nChunk = 0;
  m_bReady = false;
}

// Starts a new stream with the same formats and buffers. The staging area needs no clearing, since
// each run writes the samples it then reads.
void CSrcConverter::Reset() {
  if (m_pFirst != nullptr) m_pFirst->Reset();
  if (m_pSecond != nullptr) m_pSecond->Reset();
  if (m_pRing != nullptr) std::memset(m_pRing, 0, m_nRingBytes);
  m_nWrite = 0;
  m_nFramesWritten = 0;
}

void CSrcConverter::WriteBytes(const std::uint8_t* src, std::uint32_t bytes) {
  while (bytes > 0) {
    const std::uint32_t room = m_nRingBytes - m_nWrite;
    // Copies up to the ring's end, then wraps: with 100 bytes and the write place at 80, 50 bytes
    // go in as 20 and 30, leaving it at 30. Input longer than the ring overwrites its own
    // beginning.
    const std::uint32_t n = bytes < room ? bytes : room;
    std::memcpy(m_pRing + m_nWrite, src, n);
    m_nWrite = (m_nWrite + n) % m_nRingBytes;
    src += n;
    bytes -= n;
  }
}

void CSrcConverter::WriteFrames(const float* const* planar, std::uint32_t frames) {
  const std::uint32_t bytes = m_Out.bits / 8;
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint32_t c = 0; c < m_Out.channels; ++c) {
      WriteSample(planar[c][i], m_pRing + m_nWrite + c * bytes, m_Out.bits, m_Out.isFloat);
    }
    // The ring holds a whole number of frames and the write place moves by whole frames, so no
    // frame is split at the wrap and the samples above need no check.
    m_nWrite = (m_nWrite + m_Out.blockAlign) % m_nRingBytes;
  }
  m_nFramesWritten += frames;
}

std::uint32_t CSrcConverter::Process(const void* input, std::uint32_t frames) {
  if (!m_bReady || input == nullptr || frames == 0) return 0;
  const auto* src = static_cast<const std::uint8_t*>(input);
  const std::uint32_t inBytes = m_In.bits / 8;
  // No first converter means equal rates. If the sample layout matches too, the bytes are copied
  // unchanged, with no trip through float.
  if (m_pFirst == nullptr) {
    if (m_In.bits == m_Out.bits && m_In.isFloat == m_Out.isFloat) {
      WriteBytes(src, frames * m_In.blockAlign);
      m_nFramesWritten += frames;
      return 0;
    }
    // Same rate, another width: through the staging area in ring-sized pieces.
    for (std::uint32_t done = 0; done < frames;) {
      const std::uint32_t n = std::min(frames - done, m_nRingFrames);
      const float* planar[8] = {};
      for (std::uint32_t c = 0; c < m_In.channels; ++c) {
        float* dst = m_pStaging + static_cast<std::size_t>(c) * m_nRingFrames;
        for (std::uint32_t i = 0; i < n; ++i)
          dst[i] = ReadSample(src + (static_cast<std::size_t>(done) + i) * m_In.blockAlign + c * inBytes, m_In.bits, m_In.isFloat);
        planar[c] = dst;
      }
      WriteFrames(planar, n);
      done += n;
    }
    return 0;
  }
  float* in[8] = {};
  // These pointers stay valid for the whole call, as the converters keep their buffers between
  // runs.
  m_pFirst->GetChannelBuffers(in);
  float* mid[8] = {};
  if (m_pSecond != nullptr) m_pSecond->GetChannelBuffers(mid);
  const float* planar[8] = {};
  for (std::uint32_t c = 0; c < m_Out.channels; ++c) planar[c] = m_pStaging + static_cast<std::size_t>(c) * m_nRingFrames;
  for (std::uint32_t done = 0; done < frames;) {
    const std::uint32_t n = std::min(frames - done, m_nChunk);
    for (std::uint32_t c = 0; c < m_In.channels; ++c)
      for (std::uint32_t i = 0; i < n; ++i)
        in[c][i] = ReadSample(src + (static_cast<std::size_t>(done) + i) * m_In.blockAlign + c * inBytes, m_In.bits, m_In.isFloat);
    // The first converter's output already lies in the second's input area, so only the sample
    // count is handed on. It can vary from run to run with the phase, which is why WriteFrames
    // takes the count returned.
    std::int32_t made = m_pFirst->Process(static_cast<std::int32_t>(n));
    if (m_pSecond != nullptr) made = m_pSecond->Process(made);
    WriteFrames(planar, static_cast<std::uint32_t>(made));
    done += n;
  }
  return 0;
}
