// apo-render: runs a WAV file (or a generated tone) through one APO class of the
// built DLL, loaded and driven the way the audio engine does it, and writes the
// result block by block; or measures the class's frequency response. Settings go
// into the effects property store by name or as {format id},property id pairs.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NvTestHost.h"
#include "NvVersion.h"
#include "ResponseMeter.h"
#include "SettingParser.h"
#include "WavFile.h"

using namespace nvhost;

namespace {
constexpr uint32_t kMaxChannels = 32;
constexpr double kProgressSeconds = 30.0;  // renders longer than this show their progress

// A bad command line: exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Usage(FILE* f) {
  std::fprintf(f,
               "usage: apo-render --class NAME (--in IN.wav | --tone HZ) --out OUT.wav [options] [SETTING=VALUE ...]\n"
               "       apo-render --class NAME --response OUT.csv [options] [SETTING=VALUE ...]\n"
               "       apo-render --list [--class NAME] | --version | --help\n"
               "  --class NAME        PlaybackEFX, PlaybackMFX, PlaybackSFX, RecordingEFX or RecordingMFX\n"
               "  --in FILE           16- or 24-bit PCM or 32-bit float WAV (read block by block)\n"
               "  --tone HZ           a sine tone instead (with --seconds, --rate, --channels, --level)\n"
               "  --response FILE     measures magnitude and phase per output channel with a sweep, as CSV\n"
               "                      (tools/apo-render/plot_response.py draws it)\n"
               "  --drive N|all       --response: the input channel carrying the sweep (default all)\n"
               "  --seconds S         tone or sweep length (default 1 for a tone, 2 for a sweep)\n"
               "  --rate R            tone or sweep rate (default 48000)\n"
               "  --channels N        tone or sweep channels (default 2)\n"
               "  --level A           tone or sweep amplitude, 0..1 (default 0.25)\n"
               "  --out-channels N    output channels (default: as the input)\n"
               "  --block N           frames per APOProcess call (default: 10 ms)\n"
               "  --record 56|80|88   initialisation record (default 56)\n"
               "  --raw               RAW processing mode (80 and 88 byte records; 56 uses disable-sysfx)\n"
               "  --pcm16, --pcm24, --float\n"
               "                      output samples (default: as the input; float for a tone)\n"
               "  --dll-dir DIR       folder of NVAPO_Effect.dll (default: %%NV_DIST_DIR%%, the tool's folder,\n"
               "                      then dist/ of the tree the tool was built in)\n"
               "  --list              the settings each class reads, with kind, range and meaning\n"
               "  SETTING=VALUE       SETTING is a name from --list (parametric-eq.band6.gain=12) or\n"
               "                      {format id},property id; --set SETTING=VALUE is the same\n");
}

uint64_t ParseUInt(const std::string& option, const std::string& text, uint64_t min, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || text[0] == '+' || end == text.c_str() || *end != 0 || errno == ERANGE ||
      v < min || v > max)
    throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                     ", not '" + text + "'");
  return v;
}

double ParseReal(const std::string& option, const std::string& text, double min, double max, bool minOpen) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  char range[96];
  std::snprintf(range, sizeof(range), "%s %g and at most %g", minOpen ? "above" : "from", min, max);
  if (text.empty() || end == text.c_str() || *end != 0 || errno == ERANGE || !std::isfinite(v) ||
      (minOpen ? v <= min : v < min) || v > max)
    throw UsageError(option + " takes a number " + range + ", not '" + text + "'");
  return v;
}

// Wine hands a Windows path through; a Unix path is reached through Z:.
std::string WinPath(const std::string& p) {
  std::string r = (!p.empty() && p[0] == '/') ? "Z:" + p : p;
  for (char& c : r)
    if (c == '/') c = '\\';
  return r;
}
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s) {
  std::string r;
  for (wchar_t c : s) r.push_back(c < 128 ? static_cast<char>(c) : '?');
  return r;
}

// The HRESULT's name where it is one the APO interfaces use, and its number.
std::string HrText(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* name;
  };
  static const Name kNames[] = {
      {APOERR_FORMAT_NOT_SUPPORTED, "APOERR_FORMAT_NOT_SUPPORTED"},
      {APOERR_ALREADY_INITIALIZED, "APOERR_ALREADY_INITIALIZED"},
      {APOERR_NOT_INITIALIZED, "APOERR_NOT_INITIALIZED"},
      {APOERR_INVALID_APO_CLSID, "APOERR_INVALID_APO_CLSID"},
      {APOERR_INVALID_CONNECTION_FORMAT, "APOERR_INVALID_CONNECTION_FORMAT"},
      {APOERR_APO_LOCKED, "APOERR_APO_LOCKED"},
      {APOERR_NUM_CONNECTIONS_INVALID, "APOERR_NUM_CONNECTIONS_INVALID"},
      {APOERR_INVALID_OUTPUT_MAXFRAMECOUNT, "APOERR_INVALID_OUTPUT_MAXFRAMECOUNT"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_POINTER, "E_POINTER"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {static_cast<HRESULT>(0x8007007Eu), "module not found"},
  };
  char buf[80];
  const char* name = nullptr;
  for (const Name& n : kNames)
    if (n.hr == hr) name = n.name;
  if (name) std::snprintf(buf, sizeof(buf), "%s, 0x%08lX", name, static_cast<unsigned long>(hr));
  else std::snprintf(buf, sizeof(buf), "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

std::string GuidText(const GUID& g) {
  PROPERTYKEY k{g, 0};
  const std::string t = KeyText(k);
  return t.substr(0, t.rfind(','));
}

std::string FormatText(const Format& f) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%u channel%s, %u Hz, 32-bit float, channel mask 0x%lX", f.channels,
                f.channels == 1 ? "" : "s", f.rate, static_cast<unsigned long>(f.channelMask));
  return buf;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Picks the folder of NVAPO_Effect.dll and hands it to the host through NV_DIST_DIR.
// False with the places it looked when the DLL is in none of them.
bool FindDll(const std::string& dllDir, std::string* error) {
  std::vector<std::wstring> dirs;
  if (!dllDir.empty()) {
    dirs.push_back(Wide(WinPath(dllDir)));
  } else {
    wchar_t buf[1024];
    const DWORD n = GetEnvironmentVariableW(L"NV_DIST_DIR", buf, 1024);
    if (n > 0 && n < 1024) dirs.push_back(Wide(WinPath(Narrow(std::wstring(buf, n)))));
    const DWORD m = GetModuleFileNameW(nullptr, buf, 1024);
    if (m > 0 && m < 1024) {
      std::wstring exe(buf, m);
      const size_t slash = exe.find_last_of(L"\\/");
      if (slash != std::wstring::npos) dirs.push_back(exe.substr(0, slash));
    }
#ifdef NV_APO_RENDER_DIST_DIR
    dirs.push_back(Wide(WinPath(NV_APO_RENDER_DIST_DIR)));
#endif
  }
  for (const std::wstring& d : dirs) {
    if (FileExists(d + L"\\NVAPO_Effect.dll")) {
      SetEnvironmentVariableW(L"NV_DIST_DIR", d.c_str());
      return true;
    }
  }
  *error = "NVAPO_Effect.dll not found; looked in:\n";
  for (const std::wstring& d : dirs) *error += "  " + Narrow(d) + "\n";
  *error += "--dll-dir DIR (or the environment variable NV_DIST_DIR) points to another folder";
  return false;
}

struct Options {
  std::string className, inPath, outPath, responsePath, dllDir;
  double toneHz = 0, seconds = 0, level = 0.25;
  uint32_t rate = 48000, channels = 2, outChannels = 0, block = 0, record = 56;
  int drive = -1;
  bool raw = false, list = false, version = false, help = false;
  bool forceFormat = false;
  SampleFormat outSample = SampleFormat::Float32;
  std::vector<std::string> settings;
};

Options ParseArgs(int argc, char** argv) {
  Options o;
  std::string driveText;
  bool haveRate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      return argv[++i];
    };
    if (a == "--class") o.className = next();
    else if (a == "--in") o.inPath = next();
    else if (a == "--out") o.outPath = next();
    else if (a == "--response") o.responsePath = next();
    else if (a == "--drive") driveText = next();
    else if (a == "--tone") o.toneHz = ParseReal(a, next(), 0, 384000, true);
    else if (a == "--seconds") o.seconds = ParseReal(a, next(), 0, 86400, true);
    else if (a == "--rate") o.rate = static_cast<uint32_t>(ParseUInt(a, next(), 1000, 768000)), haveRate = true;
    else if (a == "--channels") o.channels = static_cast<uint32_t>(ParseUInt(a, next(), 1, kMaxChannels));
    else if (a == "--level") o.level = ParseReal(a, next(), 0, 1, false);
    else if (a == "--out-channels") o.outChannels = static_cast<uint32_t>(ParseUInt(a, next(), 1, kMaxChannels));
    else if (a == "--block") o.block = static_cast<uint32_t>(ParseUInt(a, next(), 1, 192000));
    else if (a == "--record") {
      const std::string v = next();
      o.record = static_cast<uint32_t>(ParseUInt(a, v, 56, 88));
      if (o.record != 56 && o.record != 80 && o.record != 88) throw UsageError("--record takes 56, 80 or 88, not '" + v + "'");
    } else if (a == "--raw") o.raw = true;
    else if (a == "--pcm16") o.outSample = SampleFormat::Pcm16, o.forceFormat = true;
    else if (a == "--pcm24") o.outSample = SampleFormat::Pcm24, o.forceFormat = true;
    else if (a == "--float") o.outSample = SampleFormat::Float32, o.forceFormat = true;
    else if (a == "--dll-dir") o.dllDir = next();
    else if (a == "--list") o.list = true;
    else if (a == "--version") o.version = true;
    else if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--set") o.settings.push_back(next());
    else if (a.size() > 1 && a[0] == '-' && a.find('=') == std::string::npos) throw UsageError("unknown option " + a);
    else o.settings.push_back(a);
  }
  if (o.help || o.version || o.list) return o;
  if (o.className.empty()) throw UsageError("--class is missing (PlaybackEFX, PlaybackMFX, PlaybackSFX, RecordingEFX or RecordingMFX)");
  const bool response = !o.responsePath.empty();
  if (response) {
    if (!o.inPath.empty() || o.toneHz > 0 || !o.outPath.empty())
      throw UsageError("--response measures with its own sweep: --in, --tone and --out do not go with it");
  } else {
    if (o.inPath.empty() == (o.toneHz <= 0)) throw UsageError("give one of --in FILE and --tone HZ");
    if (o.outPath.empty()) throw UsageError("--out is missing");
    if (!driveText.empty()) throw UsageError("--drive goes with --response");
  }
  if (!o.inPath.empty() && haveRate) throw UsageError("--rate is for a tone or a sweep; the file gives its own rate");
  if (o.toneHz > 0 && o.toneHz >= o.rate / 2.0)
    throw UsageError("--tone must lie below half the rate (" + std::to_string(o.rate / 2) + " Hz)");
  if (!driveText.empty() && driveText != "all")
    o.drive = static_cast<int>(ParseUInt("--drive", driveText, 0, o.channels - 1));
  if (o.seconds == 0) o.seconds = response ? 2.0 : 1.0;
  return o;
}

// Prints what the stage reports active: the APO's own effect list.
void PrintEffects(Apo& apo) {
  IAudioSystemEffects2* fx = apo.Effects2();
  if (!fx) return;
  LPGUID ids = nullptr;
  UINT count = 0;
  const HRESULT hr = fx->GetEffectsList(&ids, &count, nullptr);
  const char* name = Info(apo.Class()).name;
  if (FAILED(hr)) {
    std::printf("apo-render: %s gives no effect list (%s)\n", name, HrText(hr).c_str());
  } else if (count == 0) {
    std::printf("apo-render: %s reports no active effects\n", name);
  } else {
    std::printf("apo-render: %s reports %u active effect%s:", name, count, count == 1 ? "" : "s");
    for (UINT i = 0; i < count; ++i) std::printf(" %s", GuidText(ids[i]).c_str());
    std::printf("\n");
  }
  if (ids) CoTaskMemFree(ids);
}

// Asks the stage about both formats before the lock, so a refusal says which format.
bool CheckFormats(Apo& apo, const Format& in, const Format& out, std::string* error) {
  const char* name = Info(apo.Class()).name;
  Format suggested;
  HRESULT hr = apo.IsInputFormatSupported(&out, in, &suggested);
  if (hr != S_OK) {
    *error = std::string(name) + " does not take the input format " + FormatText(in) + " (" + HrText(hr) + ")";
    if (hr == S_FALSE) *error += "; it suggests " + FormatText(suggested);
    return false;
  }
  hr = apo.IsOutputFormatSupported(&in, out, &suggested);
  if (hr != S_OK) {
    *error = std::string(name) + " does not give the output format " + FormatText(out) + " from " +
             std::to_string(in.channels) + " input channels (" + HrText(hr) + ")";
    if (hr == S_FALSE) *error += "; it suggests " + FormatText(suggested);
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  if (o.help) {
    Usage(stdout);
    return 0;
  }
  if (o.version) {
    std::printf("apo-render %s\n", NV_VERSION_STRING);
    return 0;
  }
  ApoClass cls = ApoClass::PlaybackEFX;
  if (!o.className.empty() && !ParseClass(o.className, &cls))
    throw UsageError("unknown class '" + o.className +
                     "' (PlaybackEFX, PlaybackMFX, PlaybackSFX, RecordingEFX or RecordingMFX)");
  if (o.list) {
    ListSettings(stdout, o.className.empty() ? nullptr : Info(cls).name);
    return 0;
  }
  const char* stage = Info(cls).name;
  std::vector<Setting> settings;
  for (const std::string& s : o.settings) {
    Setting setting;
    std::string error;
    if (!ParseSetting(s, stage, &setting, &error)) throw UsageError(error);
    settings.push_back(setting);
  }

  // The source: a file, a tone, or the response sweep.
  std::string error;
  const bool response = !o.responsePath.empty();
  WavReader reader;
  WavFormat inFormat;
  uint64_t totalFrames = 0;
  if (!o.inPath.empty()) {
    if (!reader.Open(WinPath(o.inPath), &error)) {
      std::fprintf(stderr, "apo-render: %s\n", error.c_str());
      return 1;
    }
    inFormat = reader.Format();
    totalFrames = reader.Frames();
    std::printf("apo-render: %s: %s, %.2f s\n", o.inPath.c_str(), Describe(inFormat).c_str(),
                static_cast<double>(totalFrames) / inFormat.rate);
  } else {
    inFormat.rate = o.rate;
    inFormat.channels = o.channels;
    inFormat.sample = SampleFormat::Float32;
    totalFrames = static_cast<uint64_t>(o.seconds * o.rate);
  }
  const uint32_t outChannels = o.outChannels ? o.outChannels : inFormat.channels;
  const uint32_t block = o.block ? o.block : (inFormat.rate / 100 ? inFormat.rate / 100 : 1);

  // The DLL and the APO.
  if (!FindDll(o.dllDir, &error)) {
    std::fprintf(stderr, "apo-render: %s\n", error.c_str());
    return 1;
  }
  Module& module = Module::Get();
  if (!module.Loaded()) {
    std::fprintf(stderr, "apo-render: cannot load %s (Windows error %lu)\n", Narrow(module.Path()).c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  Apo apo;
  HRESULT hr = apo.Create(cls);
  if (FAILED(hr)) {
    std::fprintf(stderr, "apo-render: %s: cannot create %s (%s)\n", Narrow(module.Path()).c_str(), stage,
                 HrText(hr).c_str());
    return 1;
  }
  for (const Setting& s : settings) {
    hr = s.kind == nv_catalog::ValueKind::Text ? SetString(apo.FxStore(), s.key, s.text.c_str())
                                               : SetUInt(apo.FxStore(), s.key, s.number);
    if (FAILED(hr)) {
      std::fprintf(stderr, "apo-render: cannot write setting '%s' into the effects store (%s)\n", s.name.c_str(),
                   HrText(hr).c_str());
      return 1;
    }
    if (s.kind == nv_catalog::ValueKind::Text)
      std::printf("apo-render: %s = \"%s\" (%s)\n", s.name.c_str(), Narrow(s.text).c_str(), KeyText(s.key).c_str());
    else if (s.kind == nv_catalog::ValueKind::Signed)
      std::printf("apo-render: %s = %d (%s)\n", s.name.c_str(), static_cast<int32_t>(s.number), KeyText(s.key).c_str());
    else
      std::printf("apo-render: %s = %u (%s)\n", s.name.c_str(), s.number, KeyText(s.key).c_str());
  }
  InitOptions init;
  init.recordSize = o.record;
  if (o.raw) init.mode = AUDIO_SIGNALPROCESSINGMODE_RAW;
  hr = apo.Initialize(init);
  if (FAILED(hr)) {
    std::fprintf(stderr, "apo-render: %s refused the %u-byte initialisation record (%s)\n", stage, o.record,
                 HrText(hr).c_str());
    return 1;
  }
  if (o.raw && o.record == 56) apo.ChangeProperty(NV_PKEY_AudioEndpoint_Disable_SysFx, 1);

  Format inLock = Format::Float(inFormat.channels, inFormat.rate);
  inLock.channelMask = inFormat.channelMask ? inFormat.channelMask : DefaultChannelMask(inFormat.channels);
  Format outLock = Format::Float(outChannels, inFormat.rate);
  outLock.channelMask = outChannels == inFormat.channels ? inLock.channelMask : DefaultChannelMask(outChannels);
  if (!CheckFormats(apo, inLock, outLock, &error)) {
    std::fprintf(stderr, "apo-render: %s\n", error.c_str());
    return 1;
  }
  hr = apo.Lock(inLock, outLock, block);
  if (FAILED(hr)) {
    std::fprintf(stderr, "apo-render: %s refused to lock %u -> %u channels at %u Hz, %u frames a block (%s)\n", stage,
                 inFormat.channels, outChannels, inFormat.rate, block, HrText(hr).c_str());
    return 1;
  }
  std::printf("apo-render: %s locked: %u channels (mask 0x%lX) -> %u channels (mask 0x%lX), %u Hz, %u frames a block\n",
              stage, inLock.channels, static_cast<unsigned long>(inLock.channelMask), outLock.channels,
              static_cast<unsigned long>(outLock.channelMask), inLock.rate, block);
  PrintEffects(apo);

  // One block through the stage, as the engine reads it: a silent output is zeros.
  size_t unwritten = 0;
  bool overrun = false;
  auto process = [&](const float* in, size_t frames, std::vector<float>* out) {
    Block b = apo.Process(in, static_cast<UINT32>(frames));
    if (b.out.size() != frames * outChannels) return false;
    if (b.flags == BUFFER_SILENT) std::fill(b.out.begin(), b.out.end(), 0.0f);
    else unwritten += b.unwritten;
    overrun = overrun || !b.guardIntact;
    *out = std::move(b.out);
    return true;
  };
  auto finish = [&]() {
    apo.Unlock();
    apo.ReleaseAll();
    if (unwritten)
      std::fprintf(stderr, "apo-render: the APO left %zu output samples unwritten (written as 0)\n", unwritten);
    if (overrun) std::fprintf(stderr, "apo-render: the APO wrote past the end of its output buffer\n");
    return !overrun;
  };

  if (response) {
    ResponseRequest rq;
    rq.rate = inFormat.rate;
    rq.inChannels = inFormat.channels;
    rq.outChannels = outChannels;
    rq.drive = o.drive;
    rq.seconds = o.seconds;
    rq.level = o.level;
    std::vector<ResponsePoint> points;
    const bool measured = MeasureResponse(rq, block, process, &points);
    if (!finish() || !measured) {
      std::fprintf(stderr, "apo-render: the measurement failed\n");
      return 1;
    }
    std::vector<std::string> comments;
    comments.push_back(std::string("apo-render ") + NV_VERSION_STRING + " response of " + stage + ", " +
                       std::to_string(inFormat.rate) + " Hz, " + std::to_string(inFormat.channels) + " -> " +
                       std::to_string(outChannels) + " channels, sweep on " +
                       (o.drive < 0 ? std::string("every input channel") : "input channel " + std::to_string(o.drive)));
    for (const Setting& s : settings)
      comments.push_back(s.name + "=" + (s.kind == nv_catalog::ValueKind::Text
                                             ? Narrow(s.text)
                                             : (s.kind == nv_catalog::ValueKind::Signed
                                                    ? std::to_string(static_cast<int32_t>(s.number))
                                                    : std::to_string(s.number))));
    if (!WriteResponseCsv(WinPath(o.responsePath), comments, points, &error)) {
      std::fprintf(stderr, "apo-render: %s\n", error.c_str());
      return 1;
    }
    std::printf("apo-render: %s response, %zu frequencies -> %s\n", stage, points.size(), o.responsePath.c_str());
    return 0;
  }

  WavFormat outFormat;
  outFormat.rate = inFormat.rate;
  outFormat.channels = outChannels;
  outFormat.sample = o.forceFormat ? o.outSample : inFormat.sample;
  outFormat.channelMask = outLock.channelMask;
  WavWriter writer;
  if (!writer.Open(WinPath(o.outPath), outFormat, &error)) {
    std::fprintf(stderr, "apo-render: %s\n", error.c_str());
    return 1;
  }
  const bool showProgress = totalFrames > kProgressSeconds * inFormat.rate;
  int shown = -1;
  uint64_t done = 0;
  std::vector<float> in, out;
  bool ok = true;
  for (;;) {
    size_t n;
    if (!o.inPath.empty()) {
      n = reader.Read(block, &in);
    } else {
      n = static_cast<size_t>(std::min<uint64_t>(block, totalFrames - done));
      in.resize(n * inFormat.channels);
      for (size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(o.level * std::sin(2.0 * M_PI * o.toneHz * static_cast<double>(done + i) / inFormat.rate));
        for (uint32_t c = 0; c < inFormat.channels; ++c) in[i * inFormat.channels + c] = v;
      }
    }
    if (n == 0) break;
    if (!process(in.data(), n, &out) || !writer.Write(out.data(), n, &error)) {
      ok = false;
      break;
    }
    done += n;
    if (showProgress) {
      const int pct = static_cast<int>(100 * done / totalFrames);
      if (pct != shown) {
        std::fprintf(stderr, "\rapo-render: %3d%% (%.0f of %.0f s)", pct, static_cast<double>(done) / inFormat.rate,
                     static_cast<double>(totalFrames) / inFormat.rate);
        shown = pct;
      }
    }
  }
  if (showProgress) std::fprintf(stderr, "\n");
  ok = finish() && ok;
  if (!writer.Close(&error) || !ok) {
    std::fprintf(stderr, "apo-render: %s\n", error.empty() ? "the render failed" : error.c_str());
    return 1;
  }
  std::printf("apo-render: %s, %u Hz, %u -> %u channels, %llu frames -> %s (%s)\n", stage, inFormat.rate,
              inFormat.channels, outChannels, static_cast<unsigned long long>(done), o.outPath.c_str(),
              SampleFormatName(outFormat.sample));
  if (outFormat.sample != SampleFormat::Float32)
    std::printf("apo-render: %llu samples clipped to the %s range\n", static_cast<unsigned long long>(writer.Clipped()),
                SampleFormatName(outFormat.sample));
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "apo-render: %s (--help lists the options)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "apo-render: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "apo-render: unexpected failure\n");
    return 1;
  }
}
