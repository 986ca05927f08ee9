// Minimal WAV reading and writing: 16-bit PCM and 32-bit float, plain or
// extensible headers. Samples are held as interleaved float.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavData {
  uint32_t rate = 48000;
  uint32_t channels = 2;
  bool isFloat = true;  // 32-bit float, else 16-bit PCM
  std::vector<float> samples;  // interleaved
};

// False with a message in *error when the file is missing or in another format.
bool ReadWav(const std::string& path, WavData* wav, std::string* error);
bool WriteWav(const std::string& path, const WavData& wav, std::string* error);
