// apo-render: runs a WAV file (or a generated tone) through one APO class of the
// built DLL, loaded and driven the way the audio engine does it, and writes the
// result. Settings go into the effects property store as key=value pairs.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NvTestHost.h"
#include "WavFile.h"

using namespace nvhost;

namespace {
void Usage() {
  std::fprintf(stderr,
               "usage: apo-render --class NAME (--in IN.wav | --tone HZ) --out OUT.wav [options] [KEY=VALUE ...]\n"
               "  --class NAME        PlaybackEFX, PlaybackMFX, PlaybackSFX, RecordingEFX or RecordingMFX\n"
               "  --in FILE           16-bit PCM or 32-bit float WAV\n"
               "  --tone HZ           generate a sine tone instead (with --seconds, --rate, --channels, --level)\n"
               "  --seconds S         tone length (default 1)\n"
               "  --rate R            tone rate (default 48000)\n"
               "  --channels N        tone channels (default 2)\n"
               "  --level A           tone amplitude (default 0.25)\n"
               "  --out-channels N    output channels (default: as the input)\n"
               "  --block N           frames per APOProcess call (default: 10 ms)\n"
               "  --record 56|80|88   initialisation record (default 56)\n"
               "  --raw               RAW processing mode (80 and 88 byte records; 56 uses Disable_SysFx)\n"
               "  --pcm16             write 16-bit PCM (default: the input's sample format, float for a tone)\n"
               "  --dll-dir DIR       folder of NVAPO_Effect.dll (default: %%NV_DIST_DIR%% or dist)\n"
               "  KEY=VALUE           KEY is {format id},property id; VALUE a number (VT_UI4) or text (VT_LPWSTR)\n"
               "                      (--set KEY=VALUE is the same)\n");
}

bool ParseKey(const std::string& text, PROPERTYKEY* key) {
  if (text == "PKEY_AudioEndpoint_Disable_SysFx") {
    *key = NV_PKEY_AudioEndpoint_Disable_SysFx;
    return true;
  }
  const size_t comma = text.rfind(',');
  if (comma == std::string::npos) return false;
  std::string guid = text.substr(0, comma);
  if (guid.empty()) return false;
  if (guid.front() != '{') guid = "{" + guid + "}";
  std::wstring wide(guid.begin(), guid.end());
  if (FAILED(CLSIDFromString(wide.c_str(), &key->fmtid))) return false;
  char* end = nullptr;
  key->pid = static_cast<DWORD>(std::strtoul(text.c_str() + comma + 1, &end, 0));
  return end && *end == 0;
}

struct Setting {
  PROPERTYKEY key;
  std::string value;
};

HRESULT Apply(IPropertyStore* store, const Setting& s) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.value.c_str(), &end, 0);
  if (!s.value.empty() && end && *end == 0) return SetUInt(store, s.key, static_cast<UINT32>(v));
  std::wstring wide(s.value.begin(), s.value.end());
  return SetString(store, s.key, wide.c_str());
}

// Wine hands a Windows path through; a Unix path is reached through Z:.
std::string WinPath(const std::string& p) {
  std::string r = (!p.empty() && p[0] == '/') ? "Z:" + p : p;
  for (char& c : r)
    if (c == '/') c = '\\';
  return r;
}
}  // namespace

int main(int argc, char** argv) {
  std::string className, inPath, outPath, dllDir;
  double toneHz = 0, seconds = 1, level = 0.25;
  UINT32 rate = 48000, channels = 2, outChannels = 0, block = 0, record = 56;
  bool raw = false, pcm16 = false;
  std::vector<Setting> settings;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "apo-render: %s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--class") className = next("--class");
    else if (a == "--in") inPath = next("--in");
    else if (a == "--out") outPath = next("--out");
    else if (a == "--tone") toneHz = std::atof(next("--tone").c_str());
    else if (a == "--seconds") seconds = std::atof(next("--seconds").c_str());
    else if (a == "--rate") rate = static_cast<UINT32>(std::atoi(next("--rate").c_str()));
    else if (a == "--channels") channels = static_cast<UINT32>(std::atoi(next("--channels").c_str()));
    else if (a == "--level") level = std::atof(next("--level").c_str());
    else if (a == "--out-channels") outChannels = static_cast<UINT32>(std::atoi(next("--out-channels").c_str()));
    else if (a == "--block") block = static_cast<UINT32>(std::atoi(next("--block").c_str()));
    else if (a == "--record") record = static_cast<UINT32>(std::atoi(next("--record").c_str()));
    else if (a == "--raw") raw = true;
    else if (a == "--pcm16") pcm16 = true;
    else if (a == "--dll-dir") dllDir = next("--dll-dir");
    else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      const std::string kv = a == "--set" ? next("--set") : a;
      const size_t eq = kv.find('=');
      Setting s;
      if (eq == std::string::npos || !ParseKey(kv.substr(0, eq), &s.key)) {
        std::fprintf(stderr, "apo-render: cannot read setting or option '%s'\n", kv.c_str());
        Usage();
        return 2;
      }
      s.value = kv.substr(eq + 1);
      settings.push_back(s);
    }
  }

  ApoClass cls;
  if (!ParseClass(className, &cls) || outPath.empty() || (inPath.empty() && toneHz <= 0) ||
      (record != 56 && record != 80 && record != 88)) {
    Usage();
    return 2;
  }
  if (!dllDir.empty()) SetEnvironmentVariableA("NV_DIST_DIR", dllDir.c_str());

  WavData wav;
  std::string error;
  if (!inPath.empty()) {
    if (!ReadWav(WinPath(inPath), &wav, &error)) {
      std::fprintf(stderr, "apo-render: %s\n", error.c_str());
      return 1;
    }
  } else {
    wav.rate = rate;
    wav.channels = channels;
    wav.isFloat = true;
    const size_t frames = static_cast<size_t>(seconds * rate);
    wav.samples.resize(frames * channels);
    for (size_t n = 0; n < frames; ++n)
      for (UINT32 c = 0; c < channels; ++c)
        wav.samples[n * channels + c] = static_cast<float>(level * std::sin(2.0 * M_PI * toneHz * n / rate));
  }
  if (outChannels == 0) outChannels = wav.channels;
  if (block == 0) block = wav.rate / 100 ? wav.rate / 100 : 1;

  Module& module = Module::Get();
  if (!module.Loaded()) {
    std::fprintf(stderr, "apo-render: cannot load %ls\n", module.Path().c_str());
    return 1;
  }
  Apo apo;
  HRESULT hr = apo.Create(cls);
  if (FAILED(hr)) {
    std::fprintf(stderr, "apo-render: cannot create %s: 0x%08lX\n", Info(cls).name, static_cast<unsigned long>(hr));
    return 1;
  }
  for (const Setting& s : settings) Apply(apo.FxStore(), s);
  InitOptions options;
  options.recordSize = record;
  if (raw) options.mode = AUDIO_SIGNALPROCESSINGMODE_RAW;
  hr = apo.Initialize(options);
  if (FAILED(hr)) {
    std::fprintf(stderr, "apo-render: Initialize failed: 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  if (raw && record == 56) apo.ChangeProperty(NV_PKEY_AudioEndpoint_Disable_SysFx, 1);
  hr = apo.Lock(Format::Float(wav.channels, wav.rate), Format::Float(outChannels, wav.rate), block);
  if (FAILED(hr)) {
    std::fprintf(stderr, "apo-render: LockForProcess failed: 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }

  WavData out;
  out.rate = wav.rate;
  out.channels = outChannels;
  out.isFloat = !pcm16 && wav.isFloat;
  out.samples = apo.Run(wav.samples, block);
  apo.Unlock();
  apo.ReleaseAll();

  if (!WriteWav(WinPath(outPath), out, &error)) {
    std::fprintf(stderr, "apo-render: %s\n", error.c_str());
    return 1;
  }
  std::printf("apo-render: %s, %u Hz, %u -> %u channels, %zu frames -> %s\n", Info(cls).name, wav.rate, wav.channels,
              outChannels, out.samples.size() / outChannels, outPath.c_str());
  return 0;
}
