// Fuzzes the WAV reader of tools/apo-render through its public entry point: the
// input is written to a file of its own and read back. Checks: no sanitizer
// report; a file that is read gives a channel count and whole frames.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "WavFile.h"

namespace {
// The channel count, whether the reader keeps it in the record or in its format.
template <class W>
auto Channels(const W& w) {
  if constexpr (requires { w.format.channels; }) {
    return w.format.channels;
  } else {
    return w.channels;
  }
}
}  // namespace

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
    const auto channels = Channels(wav);
    if (channels == 0 || wav.samples.size() % channels != 0) {
      std::fprintf(stderr, "read %zu samples for %u channels\n", wav.samples.size(), static_cast<unsigned>(channels));
      std::abort();
    }
  } else if (error.empty()) {
    std::fprintf(stderr, "refused without a message\n");
    std::abort();
  }
  return 0;
}
