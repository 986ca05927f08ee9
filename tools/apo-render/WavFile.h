// WAV reading and writing, block by block: 16- and 24-bit PCM and 32-bit float,
// plain or extensible headers. Samples are handed over as interleaved float in
// -1..1 (PCM k reads as k / 2^(bits-1) and is written back with the same scale,
// rounded and clamped, so a PCM file passes through unchanged).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class SampleFormat { Pcm16, Pcm24, Float32 };

// "16-bit PCM", "24-bit PCM", "32-bit float".
const char* SampleFormatName(SampleFormat f);
unsigned SampleBytes(SampleFormat f);
// The usual speaker mask for a channel count (mono, stereo, quad, 5.1, 7.1 ...), 0 when there is none.
uint32_t DefaultChannelMask(uint32_t channels);

struct WavFormat {
  uint32_t rate = 48000;
  uint32_t channels = 2;
  SampleFormat sample = SampleFormat::Float32;
  uint32_t channelMask = 0;  // from an extensible header, else 0
};

// "2 channels, 48000 Hz, 24-bit PCM".
std::string Describe(const WavFormat& f);

// Reads the header at Open and the samples in blocks. The data chunk's size is
// trusted only as far as the file goes.
class WavReader {
 public:
  WavReader() = default;
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // False with a message naming the file and what is wrong with it.
  bool Open(const std::string& path, std::string* error);
  const WavFormat& Format() const { return m_format; }
  uint64_t Frames() const { return m_frames; }
  // Reads up to maxFrames frames into out (resized to frames x channels); returns
  // the frames read (0 at the end or on a read error).
  size_t Read(size_t maxFrames, std::vector<float>* out);

 private:
  FILE* m_file = nullptr;
  WavFormat m_format;
  uint64_t m_frames = 0;
  uint64_t m_left = 0;
  std::vector<unsigned char> m_bytes;
};

// Writes the header at Open, the samples in blocks, and the sizes at Close.
// Files of more than two channels get the extensible header with the mask.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path, const WavFormat& format, std::string* error);
  // Writes frames x channels samples; non-finite samples are written as 0.
  bool Write(const float* samples, size_t frames, std::string* error);
  bool Close(std::string* error);
  // PCM samples that lay outside what the format holds and were clamped.
  uint64_t Clipped() const { return m_clipped; }

 private:
  FILE* m_file = nullptr;
  std::string m_path;
  WavFormat m_format;
  uint64_t m_dataBytes = 0;
  uint64_t m_clipped = 0;
  uint32_t m_headerBytes = 0;
  std::vector<unsigned char> m_bytes;
};

// A whole file in memory (for tests and small files).
struct WavData {
  WavFormat format;
  std::vector<float> samples;  // interleaved
};
bool ReadWav(const std::string& path, WavData* wav, std::string* error);
bool WriteWav(const std::string& path, const WavData& wav, std::string* error);
