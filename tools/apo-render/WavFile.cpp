#include "WavFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<unsigned char>& b, uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void PutTag(std::vector<unsigned char>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
}  // namespace

bool ReadWav(const std::string& path, WavData* wav, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<unsigned char> b;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    *error = path + " is not a RIFF/WAVE file";
    return false;
  }
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const unsigned char* data = nullptr;
  size_t dataSize = 0;
  for (size_t pos = 12; pos + 8 <= b.size();) {
    const uint32_t size = U32(&b[pos + 4]);
    const unsigned char* body = &b[pos + 8];
    const size_t avail = b.size() - pos - 8;
    if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
      tag = U16(body);
      channels = U16(body + 2);
      rate = U32(body + 4);
      bits = U16(body + 14);
      if (tag == 0xFFFE && size >= 40 && avail >= 40) tag = U16(body + 24);  // sub-format's first word
    } else if (std::memcmp(&b[pos], "data", 4) == 0) {
      data = body;
      dataSize = size < avail ? size : avail;
    }
    // In size_t: a chunk size near 4 GiB moves past the end instead of wrapping to 0.
    pos += 8 + static_cast<size_t>(size) + (size & 1);
  }
  if (!data || channels == 0) {
    *error = path + ": no fmt or data chunk";
    return false;
  }
  wav->rate = rate;
  wav->channels = channels;
  wav->samples.clear();
  if (tag == 3 && bits == 32) {
    wav->isFloat = true;
    wav->samples.resize(dataSize / 4);
    if (!wav->samples.empty()) std::memcpy(wav->samples.data(), data, wav->samples.size() * 4);
  } else if (tag == 1 && bits == 16) {
    wav->isFloat = false;
    wav->samples.resize(dataSize / 2);
    for (size_t i = 0; i < wav->samples.size(); ++i)
      wav->samples[i] = static_cast<int16_t>(U16(data + 2 * i)) / 32768.0f;
  } else {
    *error = path + ": only 16-bit PCM and 32-bit float are supported";
    return false;
  }
  wav->samples.resize(wav->samples.size() / channels * channels);
  return true;
}

bool WriteWav(const std::string& path, const WavData& wav, std::string* error) {
  const uint16_t bits = wav.isFloat ? 32 : 16;
  const uint16_t block = static_cast<uint16_t>(wav.channels * bits / 8);
  const uint32_t dataSize = static_cast<uint32_t>(wav.samples.size() * bits / 8);
  std::vector<unsigned char> b;
  PutTag(b, "RIFF");
  Put32(b, 4 + 8 + 16 + 8 + dataSize);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, 16);
  Put16(b, wav.isFloat ? 3 : 1);
  Put16(b, static_cast<uint16_t>(wav.channels));
  Put32(b, wav.rate);
  Put32(b, wav.rate * block);
  Put16(b, block);
  Put16(b, bits);
  PutTag(b, "data");
  Put32(b, dataSize);
  for (float v : wav.samples) {
    if (wav.isFloat) {
      uint32_t u;
      std::memcpy(&u, &v, 4);
      Put32(b, u);
    } else {
      float c = std::isfinite(v) ? v : 0.0f;
      c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
      Put16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(c * 32767.0f))));
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path;
    return false;
  }
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  std::fclose(f);
  if (!ok) *error = "short write to " + path;
  return ok;
}
