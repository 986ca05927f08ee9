/*
 * Reads and writes RIFF/WAVE files, with samples passed as interleaved floats whatever the file
 * holds. WavReader::Open walks the chunks, checks the format and leaves the file at the first
 * sample; Read then hands out blocks until it returns 0. WavWriter::Open writes a header with
 * sizes of 0, Write converts and appends, and Close fills in the sizes, so a file is complete only
 * after Close has succeeded. ReadWav and WriteWav run these sequences for a whole file in memory.
 */
#include "WavFile.h"

#include <cmath>
#include <cstring>

namespace {
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
// Says that the real tag stands in the first two bytes of the sub-format GUID.
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kMaxChannels = 32;
// Bytes 2..15 of the KSDATAFORMAT_SUBTYPE_* GUIDs; bytes 0..1 hold the format tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// WAV numbers are little-endian; joining the bytes by value works on any host. 0x44 0xAC gives
// 0xAC44, or 44100.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  // Each byte is widened first, as shifting a promoted int by 24 would run into the sign bit for
  // bytes from 0x80 up.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<unsigned char>& b, uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& b, uint32_t v) {
  // Low byte first, the inverse of U32.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Appends exactly four characters, without the terminating zero.
void PutTag(std::vector<unsigned char>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Uses the 64-bit calls because long has 32 bits on Windows, where plain fseek cannot reach past 2
// GiB.
bool Seek(FILE* f, uint64_t pos) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(pos), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
#endif
}
// Leaves the position at the end of the file, so the caller must seek before it reads. Gives 0
// when the size cannot be found.
uint64_t FileSize(FILE* f) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return 0;
  const __int64 n = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t n = ftello(f);
#endif
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// "8-bit PCM", "64-bit float", "format tag 0x0055" for what the reader does not take.
std::string EncodingName(uint16_t tag, uint16_t bits) {
  if (tag == kTagPcm) return std::to_string(bits) + "-bit PCM";
  if (tag == kTagFloat) return std::to_string(bits) + "-bit float";
  char hex[8];
  std::snprintf(hex, sizeof(hex), "%04X", static_cast<unsigned>(tag));
  return std::string("format tag 0x") + hex + " (neither PCM nor float)";
}

// Integer steps per 1.0, for the two PCM formats only. Read divides by the same numbers, so a PCM
// sample that is read and written unchanged keeps its value.
float Scale(SampleFormat f) { return f == SampleFormat::Pcm16 ? 32768.0f : 8388608.0f; }
}  // namespace

const char* SampleFormatName(SampleFormat f) {
  switch (f) {
    case SampleFormat::Pcm16: return "16-bit PCM";
    case SampleFormat::Pcm24: return "24-bit PCM";
    case SampleFormat::Float32: return "32-bit float";
  }
  return "?";
}

// Read, Write and the header fields all take their frame size from this, so a new sample format
// has to be added here as well.
unsigned SampleBytes(SampleFormat f) { return f == SampleFormat::Pcm16 ? 2 : (f == SampleFormat::Pcm24 ? 3 : 4); }

// Used by the writer when the format carries no mask. Each mask has as many bits set as there are
// channels; 0 for other counts assigns no speakers.
uint32_t DefaultChannelMask(uint32_t channels) {
  switch (channels) {
    case 1: return 0x4;    // front centre
    case 2: return 0x3;    // front left, right
    case 3: return 0x7;    // + front centre
    case 4: return 0x33;   // front and back pairs
    case 5: return 0x37;   // + front centre
    case 6: return 0x3F;   // 5.1
    case 7: return 0x13F;  // 5.1 + back centre
    case 8: return 0x63F;  // 7.1 with side pair
    default: return 0;
  }
}

// Gives, for example, "2 channels, 48000 Hz, 24-bit PCM".
std::string Describe(const WavFormat& f) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%u channel%s, %u Hz, %s", f.channels, f.channels == 1 ? "" : "s", f.rate,
                SampleFormatName(f.sample));
  return buf;
}

// --- Reading ------------------------------------------------------------------------------
WavReader::~WavReader() {
  if (m_file) std::fclose(m_file);
}

// Gathers the first fmt and the first data chunk in whatever order they come, and judges them only
// after the walk. After a failure no file is open, so Read returns 0.
bool WavReader::Open(const std::string& path, std::string* error) {
  if (m_file) std::fclose(m_file);
  m_file = std::fopen(path.c_str(), "rb");
  if (!m_file) {
    *error = "cannot open " + path;
    return false;
  }
  auto fail = [&](const std::string& what) {
    *error = path + ": " + what;
    // Closing and clearing belong together: the destructor and the next Open close m_file whenever
    // it is set.
    std::fclose(m_file);
    m_file = nullptr;
    return false;
  };
  const uint64_t fileSize = FileSize(m_file);
  unsigned char head[12];
  if (!Seek(m_file, 0) || std::fread(head, 1, 12, m_file) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return fail("not a RIFF/WAVE file");

  bool haveFmt = false, haveData = false;
  uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0, validBits = 0;
  uint32_t rate = 0, mask = 0;
  uint64_t dataPos = 0, dataSize = 0;
  // Positions are 64-bit: a chunk size near 4 GiB moves past the end and ends the walk.
  for (uint64_t pos = 12; pos + 8 <= fileSize;) {
    unsigned char ch[8];
    if (!Seek(m_file, pos) || std::fread(ch, 1, 8, m_file) != 8) return fail("cannot read the chunk at byte " + std::to_string(pos));
    const uint64_t size = U32(ch + 4);
    const uint64_t body = pos + 8;
    // Cannot wrap below zero, as the loop condition puts body at or before the end of the file.
    const uint64_t avail = fileSize - body;
    if (std::memcmp(ch, "fmt ", 4) == 0 && !haveFmt) {
      if (size < 16) return fail("fmt chunk of " + std::to_string(size) + " bytes (a format needs at least 16)");
      // Up to 40 bytes of the chunk are used. A shorter one must be there in full, and the rest of
      // f stays zero.
      if (avail < 16 || avail < (size < 40 ? size : 40)) return fail("truncated fmt chunk");
      unsigned char f[40] = {};
      const size_t n = static_cast<size_t>(size < 40 ? size : 40);
      if (std::fread(f, 1, n, m_file) != n) return fail("truncated fmt chunk");
      tag = U16(f);
      channels = U16(f + 2);
      rate = U32(f + 4);
      blockAlign = U16(f + 12);
      bits = U16(f + 14);
      validBits = bits;
      // The extensible form adds the valid bits at byte 18, the speaker mask at 20 and the
      // sub-format at 24. Once tag is replaced by the one inside the sub-format, the checks after
      // the loop treat both forms alike.
      if (tag == kTagExtensible) {
        const uint16_t cbSize = size >= 18 ? U16(f + 16) : 0;
        if (size < 40 || cbSize < 22)
          return fail("extensible fmt chunk of " + std::to_string(size) + " bytes with " + std::to_string(cbSize) +
                      " extra bytes (it needs 40 and 22)");
        validBits = U16(f + 18);
        mask = U32(f + 20);
        if (std::memcmp(f + 26, kSubFormatTail, 14) != 0) return fail("extensible format with an unknown sub-format");
        tag = U16(f + 24);
      }
      haveFmt = true;
    } else if (std::memcmp(ch, "data", 4) == 0 && !haveData) {
      dataPos = body;
      // With the data starting at byte 44 of a 1044-byte file, a stated size of 0xFFFFFFFF becomes
      // 1000.
      dataSize = size < avail ? size : avail;  // a streamed file may carry 0xFFFFFFFF
      haveData = true;
    }
    // Chunks start at even offsets, so an odd size is followed by one pad byte: a body at 20 with
    // 5 bytes puts the next chunk at 26.
    pos = body + size + (size & 1);
  }
  if (!haveFmt) return fail("no fmt chunk");
  if (!haveData) return fail("no data chunk");
  if (channels == 0) return fail("the format has 0 channels");
  if (channels > kMaxChannels)
    return fail(std::to_string(channels) + " channels (apo-render takes 1 to " + std::to_string(kMaxChannels) + ")");
  if (rate == 0) return fail("the format has a sample rate of 0 Hz");
  SampleFormat sample;
  if (tag == kTagPcm && bits == 16) sample = SampleFormat::Pcm16;
  else if (tag == kTagPcm && bits == 24) sample = SampleFormat::Pcm24;
  else if (tag == kTagFloat && bits == 32) sample = SampleFormat::Float32;
  else return fail(EncodingName(tag, bits) + "; apo-render reads 16- and 24-bit PCM and 32-bit float");
  // For instance, 20 valid bits in a 24-bit sample are refused.
  if (validBits != bits)
    return fail(std::to_string(validBits) + " valid bits in " + std::to_string(bits) + "-bit samples (only full samples are read)");
  // Makes the stated frame size equal to the one Read computes, and not zero for the division
  // below.
  if (blockAlign != channels * SampleBytes(sample))
    return fail("block align of " + std::to_string(blockAlign) + " bytes, but " + std::to_string(channels) +
                " channels of " + SampleFormatName(sample) + " take " + std::to_string(channels * SampleBytes(sample)));
  m_format.rate = rate;
  m_format.channels = channels;
  m_format.sample = sample;
  m_format.channelMask = mask;
  // Counts whole frames only: 1003 bytes of 4-byte frames are 250 frames, and the last 3 bytes are
  // left out.
  m_frames = m_left = dataSize / blockAlign;
  // The walk has moved the position on to later chunk headers, and Read relies on starting at the
  // first sample.
  if (!Seek(m_file, dataPos)) return fail("cannot seek to the data chunk");
  return true;
}

// Returns the frames delivered and sizes *out to exactly that many times the channels. 0 means the
// end, no open file or a request for nothing.
size_t WavReader::Read(size_t maxFrames, std::vector<float>* out) {
  out->clear();
  if (!m_file || m_left == 0 || maxFrames == 0) return 0;
  const size_t frames = static_cast<size_t>(m_left < maxFrames ? m_left : maxFrames);
  const unsigned bytes = SampleBytes(m_format.sample);
  const size_t frameBytes = static_cast<size_t>(m_format.channels) * bytes;
  m_bytes.resize(frames * frameBytes);
  // The division drops a frame that was only partly read.
  const size_t got = std::fread(m_bytes.data(), 1, m_bytes.size(), m_file) / frameBytes;
  // A short read ends the stream, so that the next call returns 0 and does not continue in the
  // middle of a frame.
  m_left = got == frames ? m_left - got : 0;
  const size_t n = got * m_format.channels;
  out->resize(n);
  const unsigned char* p = m_bytes.data();
  switch (m_format.sample) {
    case SampleFormat::Pcm16:
      // The cast to int16_t brings back the sign: 0x8000 becomes -32768 and so -1.0, while 0x7FFF
      // stays just below 1.0.
      for (size_t i = 0; i < n; ++i) (*out)[i] = static_cast<int16_t>(U16(p + 2 * i)) / 32768.0f;
      break;
    case SampleFormat::Pcm24:
      for (size_t i = 0; i < n; ++i) {
        const unsigned char* s = p + 3 * i;
        // The three bytes go to the top of a 32-bit word; the arithmetic shift keeps the sign.
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 | static_cast<uint32_t>(s[1]) << 16 |
                                               static_cast<uint32_t>(s[2]) << 24) >> 8;
        (*out)[i] = v / 8388608.0f;
      }
      break;
    case SampleFormat::Float32:
      // The bytes are taken over unchanged, which needs a little-endian host with 32-bit IEEE
      // floats; Write relies on the same.
      std::memcpy(out->data(), p, n * 4);
      break;
  }
  return got;
}

// --- Writing ------------------------------------------------------------------------------
WavWriter::~WavWriter() {
  // Only closes the file. The sizes in the header stay 0 unless Close has run before.
  if (m_file) std::fclose(m_file);
}

bool WavWriter::Open(const std::string& path, const WavFormat& format, std::string* error) {
  if (m_file) std::fclose(m_file);
  m_path = path;
  m_format = format;
  m_dataBytes = 0;
  m_clipped = 0;
  const uint16_t bits = static_cast<uint16_t>(8 * SampleBytes(format.sample));
  const uint16_t block = static_cast<uint16_t>(format.channels * SampleBytes(format.sample));
  const bool isFloat = format.sample == SampleFormat::Float32;
  // More than two channels need the extensible form, the only one with a place for the speaker
  // mask.
  const bool extensible = format.channels > 2;
  std::vector<unsigned char> b;
  PutTag(b, "RIFF");
  Put32(b, 0);  // patched by Close
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, extensible ? 40 : 16);
  Put16(b, extensible ? kTagExtensible : (isFloat ? kTagFloat : kTagPcm));
  Put16(b, static_cast<uint16_t>(format.channels));
  Put32(b, format.rate);
  Put32(b, format.rate * block);
  Put16(b, block);
  Put16(b, bits);
  if (extensible) {
    // Size of what follows in the chunk: 2 bytes of valid bits, 4 of mask and 16 of sub-format.
    Put16(b, 22);
    Put16(b, bits);
    Put32(b, format.channelMask ? format.channelMask : DefaultChannelMask(format.channels));
    Put16(b, isFloat ? kTagFloat : kTagPcm);
    b.insert(b.end(), kSubFormatTail, kSubFormatTail + 14);
  }
  PutTag(b, "data");
  Put32(b, 0);  // patched by Close
  // 44 bytes for the plain form, 68 for the extensible one. The data size is the last field, and
  // Close finds it by counting 4 back from here.
  m_headerBytes = static_cast<uint32_t>(b.size());
  m_file = std::fopen(path.c_str(), "wb");
  if (!m_file) {
    *error = "cannot write " + path;
    return false;
  }
  if (std::fwrite(b.data(), 1, b.size(), m_file) != b.size()) {
    *error = "short write to " + path;
    return false;
  }
  return true;
}

// Expects frames times channels interleaved values. Blocks may differ in length, as each one is
// appended to the last.
bool WavWriter::Write(const float* samples, size_t frames, std::string* error) {
  if (!m_file) {
    *error = "no open file";
    return false;
  }
  const size_t n = frames * m_format.channels;
  const unsigned bytes = SampleBytes(m_format.sample);
  // Tested before anything is converted, so a refused block leaves the file as it was. Counting
  // the whole header against the limit also leaves room for the pad byte in the 32-bit RIFF size.
  if (m_dataBytes + n * bytes > 0xFFFFFFFFull - m_headerBytes) {
    *error = m_path + ": the output passes the 4 GiB a WAV file can hold";
    return false;
  }
  m_bytes.resize(n * bytes);
  unsigned char* p = m_bytes.data();
  if (m_format.sample == SampleFormat::Float32) {
    for (size_t i = 0; i < n; ++i) {
      // NaN and infinity become silence and are not counted as clipped.
      const float v = std::isfinite(samples[i]) ? samples[i] : 0.0f;
      std::memcpy(p + 4 * i, &v, 4);
    }
  } else {
    const float scale = Scale(m_format.sample);
    // The range is uneven, 32767 down to -32768 for 16 bits, so -1.0 fits and +1.0 does not.
    const long hi = static_cast<long>(scale) - 1, lo = -static_cast<long>(scale);
    for (size_t i = 0; i < n; ++i) {
      const float v = std::isfinite(samples[i]) ? samples[i] : 0.0f;
      // Bounded before the conversion so a huge sample cannot overflow lrint.
      const float scaled = v * scale;
      // Samples beyond the range get a value one step outside it, which the test below then clips
      // and counts. At 16 bits, 1.0 gives 32768 and is stored as 32767; -32768.4 still rounds to
      // -32768 and is not counted.
      long k = scaled >= scale ? hi + 1 : (scaled < -scale - 1.0f ? lo - 1 : std::lrint(scaled));
      if (k > hi || k < lo) {
        ++m_clipped;
        k = k > hi ? hi : lo;
      }
      // As an unsigned number a negative sample gives its two's complement bytes, low byte first:
      // -2 in 24 bits is FE FF FF.
      const uint32_t u = static_cast<uint32_t>(k);
      for (unsigned j = 0; j < bytes; ++j) p[bytes * i + j] = static_cast<unsigned char>(u >> (8 * j));
    }
  }
  if (std::fwrite(p, 1, m_bytes.size(), m_file) != m_bytes.size()) {
    *error = "short write to " + m_path;
    return false;
  }
  // Only blocks written in full are counted, as Close takes the sizes from this sum.
  m_dataBytes += m_bytes.size();
  return true;
}

// Without an open file there is nothing to do and the result is true, so a second call does no
// harm.
bool WavWriter::Close(std::string* error) {
  if (!m_file) return true;
  bool ok = true;
  if (m_dataBytes & 1) ok = std::fputc(0, m_file) != EOF;  // chunks are padded to even sizes
  std::vector<unsigned char> riff, data;
  // The RIFF size leaves out its own tag and size field but includes the pad byte; the data size
  // leaves the pad out. A 44-byte header with 3003 data bytes gives 3040 and 3003.
  Put32(riff, static_cast<uint32_t>(m_headerBytes - 8 + m_dataBytes + (m_dataBytes & 1)));
  Put32(data, static_cast<uint32_t>(m_dataBytes));
  ok = ok && Seek(m_file, 4) && std::fwrite(riff.data(), 1, 4, m_file) == 4;
  ok = ok && Seek(m_file, m_headerBytes - 4) && std::fwrite(data.data(), 1, 4, m_file) == 4;
  // fclose stands first so that the file is closed even after an earlier step has failed.
  ok = std::fclose(m_file) == 0 && ok;
  m_file = nullptr;
  if (!ok) *error = "cannot finish writing " + m_path;
  return ok;
}

// --- Whole files ---------------------------------------------------------------------------
bool ReadWav(const std::string& path, WavData* wav, std::string* error) {
  WavReader r;
  if (!r.Open(path, error)) return false;
  // Taken before the samples, since Open has already settled the format; older content of *wav is
  // replaced.
  wav->format = r.Format();
  wav->samples.clear();
  std::vector<float> block;
  while (r.Read(65536, &block) > 0) wav->samples.insert(wav->samples.end(), block.begin(), block.end());
  return true;
}

bool WriteWav(const std::string& path, const WavData& wav, std::string* error) {
  WavWriter w;
  if (!w.Open(path, wav.format, error)) return false;
  // Samples beyond the last whole frame are not written, and the format must have at least one
  // channel for the division. If this fails, the destructor of w closes the file and leaves what
  // was written so far.
  if (!w.Write(wav.samples.data(), wav.samples.size() / wav.format.channels, error)) return false;
  // Called openly, as only Close fills in the sizes and reports a failure to do so.
  return w.Close(error);
}
