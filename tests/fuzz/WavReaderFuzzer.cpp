// Fuzzes the WAV reader of tools/apo-render through its public entry point: the
// input is written to a file of its own and read back. Checks: no sanitizer
// report; a file that is read gives a channel count and whole frames.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/nv-wavreader-fuzz-" + std::to_string(getpid()) + ".wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  WavData wav;
  std::string error;
  if (ReadWav(path, &wav, &error)) {
    if (wav.channels == 0 || wav.samples.size() % wav.channels != 0) {
      std::fprintf(stderr, "read %zu samples for %u channels\n", wav.samples.size(), wav.channels);
      std::abort();
    }
  } else if (error.empty()) {
    std::fprintf(stderr, "refused without a message\n");
    std::abort();
  }
  return 0;
}
