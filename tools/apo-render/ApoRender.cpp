// apo-render: runs a WAV file (or a generated tone) through one APO class of the
// built DLL, loaded and driven the way the audio engine does it, and writes the
// result block by block; or measures the class's frequency response. Settings go
// into the effects property store by name or as {format id},property id pairs.
#include <algorithm>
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
// The render-loopback double the chain tests use: --reference plays through it.
#include "../../tests/chains/FakeRenderDevice.h"

using namespace nvhost;

namespace {
// Upper bound that ParseArgs puts on --channels, --in-channels and --out-channels. Streams wider
// than 8 channels are still accepted; PassThroughReasons then explains why the stages leave them
// alone.
constexpr uint32_t kMaxChannels = 32;
constexpr double kProgressSeconds = 30.0;  // renders longer than this show their progress
// --response's sweep amplitude unless --level says otherwise: -26 dBFS leaves 26 dB
// of boost before the render stages' output limiter (ceiling at full scale) acts.
constexpr double kResponseLevel = 0.05;

// A bad command line: exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text is itself the printf format, so a literal percent sign has to be doubled:
// %%NV_DIST_DIR%% prints as %NV_DIST_DIR%. Run prints it to stdout for --help, while a bad command
// line gets just the one-line message from main.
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
               "  --level A           tone or sweep amplitude, 0..1 (default 0.25; 0.05 for a sweep, so the\n"
               "                      output limiter does not act)\n"
               "  --out-channels N    output channels (default: as the input stream)\n"
               "  --layout 5.1|7.1    places the file (or tone) on the front channels of a 6- or 8-channel\n"
               "                      stream, the others silent (surround upmix, virtualisers, speaker shifter)\n"
               "  --in-channels N     the same for any stream width N\n"
               "  --reference FAR.wav far-end file the capture mode stage's echo canceller hears through the\n"
               "                      render loopback (RecordingMFX; the input's rate)\n"
               "  --settings FILE     SETTING=VALUE lines ('#' starts a comment)\n"
               "  --change S SETTING=VALUE\n"
               "                      changes a setting S seconds into the stream, as a control panel does\n"
               "                      (settings a stage reads only when the stream starts are refused)\n"
               "  --block N           frames per APOProcess call (default: 10 ms)\n"
               "  --record 56|80|88   initialisation record (default 56)\n"
               "  --raw               RAW processing mode (80 and 88 byte records; 56 uses disable-sysfx)\n"
               "  --pcm16, --pcm24, --float\n"
               "                      output samples (default: as the input; float for a tone)\n"
               "  --dll-dir DIR       folder of NVAPO_Effect.dll (default: %%NV_DIST_DIR%%, the tool's folder,\n"
               "                      then dist/ of the tree the tool was built in)\n"
               "  --list              the settings each class reads, with kind, range, default and meaning\n"
               "  SETTING=VALUE       SETTING is a name from --list (parametric-eq.band6.gain=12) or\n"
               "                      {format id},property id; --set SETTING=VALUE is the same\n");
}

// Accepts the text only if strtoull consumes all of it, so "48k" is refused at the 'k'. A leading
// minus is refused by hand because strtoull would take "-1" and wrap it to the largest unsigned
// value instead of failing.
uint64_t ParseUInt(const std::string& option, const std::string& text, uint64_t min, uint64_t max) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE from an
  // earlier call would make a good number look out of range.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || text[0] == '+' || end == text.c_str() || *end != 0 || errno == ERANGE ||
      v < min || v > max)
    throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                     ", not '" + text + "'");
  return v;
}

// With minOpen the minimum itself is refused: --tone 0 is an error while --level 0 is accepted.
// The isfinite test is needed because strtod also reads "inf" and "nan", and a NaN would slip
// through the range check, where comparisons with it are false.
double ParseReal(const std::string& option, const std::string& text, double min, double max, bool minOpen) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  char range[96];
  // Builds the range part of the message ahead of the test; --tone 0 ends up as "takes a number
  // above 0 and at most 384000, not '0'".
  std::snprintf(range, sizeof(range), "%s %g and at most %g", minOpen ? "above" : "from", min, max);
  if (text.empty() || end == text.c_str() || *end != 0 || errno == ERANGE || !std::isfinite(v) ||
      (minOpen ? v <= min : v < min) || v > max)
    throw UsageError(option + " takes a number " + range + ", not '" + text + "'");
  return v;
}

// Wine hands a Windows path through; a Unix path is reached through Z:.
std::string WinPath(const std::string& p) {
  // "/home/a.wav" becomes "Z:\home\a.wav". A relative path such as "out/a.wav" just has its
  // slashes turned, and an empty path stays empty.
  std::string r = (!p.empty() && p[0] == '/') ? "Z:" + p : p;
  for (char& c : r)
    if (c == '/') c = '\\';
  return r;
}
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
// Characters outside ASCII come out as '?', so the result has one char for each wide character and
// can go into a printf string as it is.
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
  // The last entry is Windows error 126 wrapped as an HRESULT: 0x8007 marks a Win32 error and 0x7E
  // is 126. The cast is needed because the unsigned literal does not fit HRESULT's signed type in
  // a braced initialiser.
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
  // A listed code reads as "E_FAIL, 0x80004005", and one that is not in the table gives the number
  // alone. The cast to unsigned long matches %08lX.
  if (name) std::snprintf(buf, sizeof(buf), "%s, 0x%08lX", name, static_cast<unsigned long>(hr));
  else std::snprintf(buf, sizeof(buf), "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// Borrows KeyText for the formatting: the GUID is put into a key with property id 0, and the text
// is then cut at its last comma to drop that id again.
std::string GuidText(const GUID& g) {
  PROPERTYKEY k{g, 0};
  const std::string t = KeyText(k);
  return t.substr(0, t.rfind(','));
}

// The sample type is fixed text because Run builds both lock formats with Format::Float. Whatever
// the WAV files hold, the stage itself is asked for 32-bit float.
std::string FormatText(const Format& f) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%u channel%s, %u Hz, 32-bit float, channel mask 0x%lX", f.channels,
                f.channels == 1 ? "" : "s", f.rate, static_cast<unsigned long>(f.channelMask));
  return buf;
}

// Reads the attributes without opening the file, so this says nothing about whether the DLL can be
// loaded. That shows when Run asks Module::Get().Loaded().
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Picks the folder of NVAPO_Effect.dll and hands it to the host through NV_DIST_DIR.
// False with the places it looked when the DLL is in none of them.
bool FindDll(const std::string& dllDir, std::string* error) {
  std::vector<std::wstring> dirs;
  // A folder given with --dll-dir is the sole candidate: if the DLL is not in it, the search fails
  // rather than falling back to another build. Without it the order is NV_DIST_DIR, the tool's own
  // folder, then the build tree's folder where one was compiled in.
  if (!dllDir.empty()) {
    dirs.push_back(Wide(WinPath(dllDir)));
  } else {
    wchar_t buf[1024];
    const DWORD n = GetEnvironmentVariableW(L"NV_DIST_DIR", buf, 1024);
    // GetEnvironmentVariableW returns 0 when the variable is unset and the needed size when the
    // buffer is too small, so a result of 1024 or more means buf holds no usable path.
    if (n > 0 && n < 1024) dirs.push_back(Wide(WinPath(Narrow(std::wstring(buf, n)))));
    const DWORD m = GetModuleFileNameW(nullptr, buf, 1024);
    // GetModuleFileNameW returns the buffer size when it truncates, so m == 1024 stands for a cut
    // path and is skipped.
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
      // Replaces the variable for this process with the folder that won. Run calls FindDll ahead
      // of Module::Get for this reason: set later, the choice could miss the load.
      SetEnvironmentVariableW(L"NV_DIST_DIR", d.c_str());
      return true;
    }
  }
  *error = "NVAPO_Effect.dll not found; looked in:\n";
  for (const std::wstring& d : dirs) *error += "  " + Narrow(d) + "\n";
  *error += "--dll-dir DIR (or the environment variable NV_DIST_DIR) points to another folder";
  return false;
}

// A --change as typed. The setting stays text here because it can be parsed only for a known
// class; Run turns it into a TimedSetting.
struct Change {
  double seconds;
  std::string setting;
};

// Zero, -1 or an empty string stands for "not given". ParseArgs fills in seconds and level once
// all options are read, Run derives block, inChannels and outChannels from the source, and a drive
// of -1 means every input channel.
struct Options {
  std::string className, inPath, outPath, responsePath, dllDir, referencePath, layout;
  std::vector<std::string> settingsFiles;
  std::vector<Change> changes;
  double toneHz = 0, seconds = 0, level = 0.25;
  // Tells an explicit --level 0.25 from the default of the same value. Without it a sweep could
  // not know whether to replace the level with kResponseLevel.
  bool haveLevel = false;
  uint32_t rate = 48000, channels = 2, outChannels = 0, inChannels = 0, block = 0, record = 56;
  int drive = -1;
  bool raw = false, list = false, version = false, help = false;
  // Needed because outSample's default is also what --float sets; only this flag shows that the
  // user chose a type, and otherwise the output follows the input's.
  bool forceFormat = false;
  SampleFormat outSample = SampleFormat::Float32;
  std::vector<std::string> settings;
};

// Works in two steps: the loop just stores values, and the checks that compare options come after
// it, since options may be given in any order. Problems are thrown as UsageError, which main turns
// into exit code 2.
Options ParseArgs(int argc, char** argv) {
  Options o;
  // Kept as text until the loop is over, because the highest allowed index depends on --channels,
  // --in-channels or --layout, which may follow --drive.
  std::string driveText;
  bool haveRate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it. Each call consumes
    // one argument, which makes the order of calls matter for options with two values.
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
    else if (a == "--level") o.level = ParseReal(a, next(), 0, 1, false), o.haveLevel = true;
    else if (a == "--in-channels") o.inChannels = static_cast<uint32_t>(ParseUInt(a, next(), 1, kMaxChannels));
    else if (a == "--layout") {
      o.layout = next();
      // The layout is a shorthand for --in-channels and writes the same field, so the later of the
      // two options on the command line decides the width.
      if (o.layout == "5.1") o.inChannels = 6;
      else if (o.layout == "7.1") o.inChannels = 8;
      else throw UsageError("--layout takes 5.1 or 7.1, not '" + o.layout + "'");
    } else if (a == "--reference") o.referencePath = next();
    else if (a == "--settings") o.settingsFiles.push_back(next());
    else if (a == "--change") {
      // The time is read in a statement of its own so that it is taken before the setting:
      // "--change 2.5 parametric-eq.band6.gain=12" gives 2.5 here and the text on the next line.
      const double at = ParseReal(a, next(), 0, 86400, false);
      o.changes.push_back({at, next()});
    }
    else if (a == "--out-channels") o.outChannels = static_cast<uint32_t>(ParseUInt(a, next(), 1, kMaxChannels));
    else if (a == "--block") o.block = static_cast<uint32_t>(ParseUInt(a, next(), 1, 192000));
    else if (a == "--record") {
      const std::string v = next();
      // The range check alone would let 57 or 79 through, so the three valid sizes are tested
      // separately afterwards; v is kept for that message.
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
  // These three modes need neither a class nor a source, so they leave before the completeness
  // checks. A malformed or unknown option in the loop still throws first, even next to --help.
  if (o.help || o.version || o.list) return o;
  if (o.className.empty()) throw UsageError("--class is missing (PlaybackEFX, PlaybackMFX, PlaybackSFX, RecordingEFX or RecordingMFX)");
  const bool response = !o.responsePath.empty();
  if (response) {
    if (!o.inPath.empty() || o.toneHz > 0 || !o.outPath.empty())
      throw UsageError("--response measures with its own sweep: --in, --tone and --out do not go with it");
  } else {
    // Both sides are equal when neither source is given (true == true) or when both are (false ==
    // false), so this one comparison demands exactly one of them.
    if (o.inPath.empty() == (o.toneHz <= 0)) throw UsageError("give one of --in FILE and --tone HZ");
    if (o.outPath.empty()) throw UsageError("--out is missing");
    if (!driveText.empty()) throw UsageError("--drive goes with --response");
  }
  // haveRate rather than the value is tested, since an explicit --rate 48000 looks the same as the
  // default.
  if (!o.inPath.empty() && haveRate) throw UsageError("--rate is for a tone or a sweep; the file gives its own rate");
  // At exactly half the rate a sine that starts at phase zero is sampled at its zero crossings and
  // would be silent. At 48000 Hz, 23999 is accepted and 24000 refused.
  if (o.toneHz > 0 && o.toneHz >= o.rate / 2.0)
    throw UsageError("--tone must lie below half the rate (" + std::to_string(o.rate / 2) + " Hz)");
  // Indexes count from 0 and run over the stream's width, not the source's: with --layout 7.1 the
  // range is 0 to 7. "all" leaves drive at -1.
  if (!driveText.empty() && driveText != "all")
    o.drive = static_cast<int>(ParseUInt("--drive", driveText, 0, (o.inChannels ? o.inChannels : o.channels) - 1));
  if (o.seconds == 0) o.seconds = response ? 2.0 : 1.0;
  if (response && !o.haveLevel) o.level = kResponseLevel;
  if (response && (!o.changes.empty() || !o.referencePath.empty()))
    throw UsageError("--change and --reference go with a render, not with --response");
  // With 0 for a file the check below cannot fail, and Run repeats it against the real channel
  // count after opening the file.
  const uint32_t sourceChannels = o.inPath.empty() ? o.channels : 0;  // a file's width is checked once it is open
  if (o.inChannels && sourceChannels > o.inChannels)
    throw UsageError("--in-channels/--layout: the stream must be at least as wide as the " + std::to_string(sourceChannels) +
                     " channels of the tone");
  return o;
}

// Prints what the stage reports active: the APO's own effect list.
void PrintEffects(Apo& apo) {
  // A stage without this interface is no error: nothing is printed and the render goes on.
  IAudioSystemEffects2* fx = apo.Effects2();
  if (!fx) return;
  LPGUID ids = nullptr;
  UINT count = 0;
  // The null third argument is the event for later changes of the list, which this one-time print
  // does not wait for.
  const HRESULT hr = fx->GetEffectsList(&ids, &count, nullptr);
  const char* name = Info(apo.Class()).name;
  if (FAILED(hr)) {
    std::printf("apo-render: %s gives no effect list (%s)\n", name, HrText(hr).c_str());
  } else if (count == 0) {
    std::printf("apo-render: %s reports no active effects (the classes always report an empty list)\n", name);
  } else {
    std::printf("apo-render: %s reports %u active effect%s:", name, count, count == 1 ? "" : "s");
    for (UINT i = 0; i < count; ++i) std::printf(" %s", GuidText(ids[i]).c_str());
    std::printf("\n");
  }
  // GetEffectsList hands the array over to the caller, so it is freed here on every path that
  // received one.
  if (ids) CoTaskMemFree(ids);
}

// Asks the stage about both formats before the lock, so a refusal says which format.
bool CheckFormats(Apo& apo, const Format& in, const Format& out, std::string* error) {
  const char* name = Info(apo.Class()).name;
  Format suggested;
  // The planned output format goes along as the opposite side, so the stage can judge the pair.
  // The test is against S_OK and not FAILED because a refusal with a suggestion is S_FALSE, which
  // counts as a success code.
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

// One SETTING=VALUE a line; blank lines and what follows '#' are skipped.
// A setting's text and where it came from ("FILE:LINE"; empty for the command line).
struct SettingText {
  std::string text, where;
};

// Collects characters into line and calls take at each newline. The entries are appended in file
// order with their FILE:LINE, which Run puts in front of a parse error. A file that cannot be
// opened is a usage error, not a runtime failure.
void ReadSettingsFile(const std::string& path, std::vector<SettingText>* settings) {
  FILE* f = std::fopen(WinPath(path).c_str(), "rb");
  if (!f) throw UsageError("--settings: cannot open " + path);
  std::string line;
  int number = 0;
  auto take = [&]() {
    // Counts blank and comment lines too, so the number in a message matches what an editor shows.
    ++number;
    // Everything from the first '#' is dropped wherever it stands, so a text value given in a file
    // cannot contain that character.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    // Carriage returns are in the trimmed set because the file is opened in binary mode, where a
    // CRLF line still ends in '\r'.
    const size_t b = line.find_first_not_of(" \t\r\n"), e = line.find_last_not_of(" \t\r\n");
    std::string t = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    // Must come before the early return: a blank or comment line would otherwise stay in the
    // buffer and be glued to the front of the next one.
    line.clear();
    if (t.empty()) return;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
      // A plain FILE* is not closed by unwinding, so it has to be closed by hand before the throw.
      std::fclose(f);
      throw UsageError(path + ":" + std::to_string(number) + ": '" + t + "' is not SETTING=VALUE");
    }
    // Blanks around the '=' are not part of the name or the value.
    std::string name = t.substr(0, eq), value = t.substr(eq + 1);
    // "parametric-eq.band6.gain = 12" becomes "parametric-eq.band6.gain=12". If the name is all
    // blanks or empty, find_last_not_of gives npos, npos + 1 wraps to 0, and erase(0) leaves an
    // empty name for ParseSetting to judge.
    name.erase(name.find_last_not_of(" \t") + 1);
    const size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    settings->push_back({name + "=" + value, path + ":" + std::to_string(number)});
  };
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') take();
    else line.push_back(static_cast<char>(c));
  }
  // Handles a last line without a newline. If the file does end in one, this sees an empty line
  // and adds nothing.
  take();
  std::fclose(f);
}

// True when both paths name one existing file, whatever the spelling (links, case,
// relative parts): the volume serial number and file index are the file's identity.
bool SameFile(const std::string& a, const std::string& b) {
  auto identify = [](const std::string& p, BY_HANDLE_FILE_INFORMATION* info) {
    // Access 0 asks for metadata alone, and the full sharing flags let the open succeed while
    // someone else uses the file. The backup flag is what lets CreateFileW open a folder.
    HANDLE h = CreateFileW(Wide(WinPath(p)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  // A path that cannot be opened counts as different. That is the ordinary case for an output file
  // that does not exist yet.
  if (!identify(a, &x) || !identify(b, &y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// Stream rates the render stages convert to their 44.1 or 48 kHz working rate (or
// work at); at any other rate their modules never run.
bool RenderRateServed(uint32_t rate) {
  // Consulted just for the explanation in PassThroughReasons. It blocks nothing: a file at another
  // rate is still rendered, and a change to the rates the stages convert has to be copied here by
  // hand.
  static const uint32_t kServed[] = {8000, 11025, 14700, 16000, 22050, 24000, 44100, 48000, 88200, 96000, 176400, 192000};
  return std::find(std::begin(kServed), std::end(kServed), rate) != std::end(kServed);
}

std::string ValueText(const Setting& s) {
  if (s.kind == nv_catalog::ValueKind::Text) return "\"" + Narrow(s.text) + "\"";
  // The number is stored unsigned, so a signed setting is read back as 32-bit two's complement:
  // 4294967284 prints as -12.
  if (s.kind == nv_catalog::ValueKind::Signed) return std::to_string(static_cast<int32_t>(s.number));
  return std::to_string(s.number);
}

// What the stream was: for the reasons a stage may have passed everything through.
struct RunFacts {
  ApoClass cls;
  uint32_t rate, inChannels, outChannels;
  // reference says that --reference was given, referenceHeard that the stage also opened the
  // loopback at the lock. The two lead to different advice for the echo canceller.
  bool raw, reference, referenceHeard;
};

// rfind with position 0 tests the start of the string alone, where find would go on searching the
// rest of it.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The likely reasons, as far as the tool can know them, that the stage passed the
// stream through; empty when it knows none.
std::vector<std::string> PassThroughReasons(const RunFacts& f, const std::vector<Setting>& settings) {
  // Reasons that concern the whole stream come first, then at most one for each effect that is
  // switched on. Several can apply at once, so they are collected rather than the search stopping
  // at the first.
  std::vector<std::string> why;
  const bool render = Info(f.cls).render;
  if (f.raw) why.push_back("RAW mode: the stage runs no effect");
  if (f.inChannels > 8 || f.outChannels > 8) why.push_back("more than 8 channels: the stages pass such streams through");
  if (render && !RenderRateServed(f.rate))
    why.push_back(std::to_string(f.rate) + " Hz: the render stages work at 44.1 or 48 kHz and have no conversion from "
                  "this rate, so their effects do not run (44100 or 48000 Hz do)");
  if (!render && f.rate != 44100 && f.rate != 48000)
    why.push_back(std::to_string(f.rate) + " Hz: several capture effects run only at 44.1 or 48 kHz");
  std::vector<std::string> on;
  for (const Setting& s : settings) {
    // A setting counts as an effect switched on when it is a non-zero switch whose name ends in
    // "enable", as in echo-cancel.enable. The three names listed below turn something on without
    // that ending and would otherwise be missed.
    const bool enable = s.kind == nv_catalog::ValueKind::Switch && s.number != 0 &&
                        ((s.name.size() > 6 && s.name.compare(s.name.size() - 6, 6, "enable") == 0) ||
                         s.name == "vocal-drc.compressor" || s.name == "vocal-drc.gate" || s.name == "noise-reduction.hd");
    if (enable) on.push_back(s.name);
  }
  if (on.empty()) why.push_back("no effect is switched on (every *.enable setting of the class is absent or 0; --list shows them)");
  // The order of the tests matters for the echo canceller: without a reference referenceHeard is
  // false too, so the missing file has to be tested before the unopened loopback.
  for (const std::string& n : on) {
    if (StartsWith(n, "head-tracking.") || StartsWith(n, "ai-effect.") || StartsWith(n, "ai-capture."))
      why.push_back(n + ": this build has no module for it");
    else if (StartsWith(n, "ai-render.") || StartsWith(n, "voice-conversion."))
      why.push_back(n + ": it runs in an outside service, which is not running here");
    else if ((StartsWith(n, "surround-upmix.") || StartsWith(n, "headphone-surround.") || StartsWith(n, "speaker-shifter.")) &&
             f.inChannels != 8)
      why.push_back(n + ": it needs an 8-channel stream (--layout 7.1)");
    else if ((StartsWith(n, "headset-nc.") || StartsWith(n, "mic-array.")) && f.inChannels != 2)
      why.push_back(n + ": it needs two microphones (a 2-channel input)");
    else if (StartsWith(n, "echo-cancel.") && !f.reference)
      why.push_back(n + ": it needs a far-end reference (--reference FAR.wav)");
    else if (StartsWith(n, "echo-cancel.") && !f.referenceHeard)
      why.push_back(n + ": the stage did not open the render loopback, so the reference went unheard");
    else if (n == "channel-swap.enable")
      why.push_back(n + ": the swap acts only while another effect of the stage runs, on more than 4 output channels");
  }
  return why;
}

// Levels of the input and the output per output channel, whether each output
// channel is its input channel bit for bit, and by how much it differs at most.
// A stage passing a stream through may leave the chains' 1e-12 denormal guard in it.
constexpr double kUnchanged = 1e-9;  // far below the step of 24-bit PCM (1.2e-7)

// The input channel an output channel is measured against: its own, or the one
// channel of a mono input (-1: none).
int Source(uint32_t c, uint32_t inCh) { return c < inCh ? static_cast<int>(c) : (inCh == 1 ? 0 : -1); }

// The vectors are sized by the first Add, so a stream without frames leaves them empty;
// ReportLevels checks frames before it indexes them. Sums are kept in double so that small samples
// still count late in a long stream.
struct LevelMeter {
  std::vector<double> in, out;  // sums of squares of the source and of the output channel
  std::vector<double> diff;     // largest |output - input| (an added channel: |output|)
  std::vector<bool> exact;
  uint64_t frames = 0;

  void Add(const float* x, uint32_t inCh, const float* y, uint32_t outCh, size_t n) {
    if (in.empty()) {
      in.assign(outCh, 0.0), out.assign(outCh, 0.0), diff.assign(outCh, 0.0), exact.assign(outCh, true);
    }
    for (size_t i = 0; i < n; ++i)
      for (uint32_t c = 0; c < outCh; ++c) {
        const float v = y[i * outCh + c];
        out[c] += static_cast<double>(v) * v;
        const int k = Source(c, inCh);
        const float u = k >= 0 ? x[i * inCh + k] : 0.0f;
        in[c] += static_cast<double>(u) * u;
        // Compares bits, not values: 0.0 and -0.0 count as different here although == calls them
        // equal, and two identical NaN patterns count as the same although == does not.
        if (std::memcmp(&u, &v, sizeof u) != 0) exact[c] = false;
        diff[c] = std::max(diff[c], std::fabs(static_cast<double>(v) - u));
      }
    frames += n;
  }
};

// "FL", "FR" ... for the channels of a mask.
std::string ChannelName(DWORD mask, uint32_t c) {
  static const char* kNames[] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};
  uint32_t k = 0;
  // Channels follow the set bits of the mask from the lowest up. With mask 0x63F, channel 6 is the
  // seventh set bit, bit 9, which is "SL". A channel beyond the named speakers falls through to
  // its plain number.
  for (uint32_t bit = 0; bit < 11; ++bit)
    if (mask & (1u << bit)) {
      if (k == c) return kNames[bit];
      ++k;
    }
  return "channel " + std::to_string(c);
}

// For amplitudes, not powers: 0.5 gives -6.02 dB. A ratio of 0 gives minus infinity, which is why
// ReportLevels tests for silence before printing a ratio.
double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Prints what the stage did to each output channel; true when it passed the whole stream through.
bool ReportLevels(const LevelMeter& m, uint32_t inCh, uint32_t outCh, DWORD outMask) {
  // Starts false for a stream without frames, so an empty input is not reported as passed through.
  bool all = m.frames > 0;
  for (uint32_t c = 0; c < outCh && m.frames; ++c) {
    const std::string name = "out " + std::to_string(c) + " (" + ChannelName(outMask, c) + ")";
    const double rOut = std::sqrt(m.out[c] / m.frames);
    const bool same = m.diff[c] <= kUnchanged;
    const int k = Source(c, inCh);
    if (k >= 0) {
      const double rIn = std::sqrt(m.in[c] / m.frames);
      // The order goes from the narrowest statement to the widest: a silent channel is normally
      // also bit-exact, and a bit-exact one is also within kUnchanged, so a later test placed
      // first would hide the more precise message.
      if (rIn == 0 && same) std::printf("apo-render: %s: silent, as its input\n", name.c_str());
      else if (m.exact[c]) std::printf("apo-render: %s: passed through unchanged\n", name.c_str());
      else if (same) std::printf("apo-render: %s: passed through unchanged (to within %.0e)\n", name.c_str(), kUnchanged);
      else if (rIn > 0 && rOut > 0) std::printf("apo-render: %s: %+.2f dB against input %d\n", name.c_str(), Db(rOut / rIn), k);
      else if (rOut > 0) std::printf("apo-render: %s: %.1f dBFS RMS from a silent input\n", name.c_str(), Db(rOut));
      else std::printf("apo-render: %s: silent, input %d was not\n", name.c_str(), k);
    } else if (!same) {
      std::printf("apo-render: %s: %.1f dBFS RMS (no input channel of its own)\n", name.c_str(), Db(rOut));
    } else {
      std::printf("apo-render: %s: silent (no input channel of its own)\n", name.c_str());
    }
    // For an added channel same means that it stayed silent. A stereo stream locked to 8 output
    // channels therefore still counts as passed through when the first two match and the other six
    // are empty.
    all = all && same;
  }
  return all;
}

// Works from cheap checks to costly steps: command line, settings, source and far end, then the
// DLL, the APO, its property store, Initialize, the format check and Lock. After that either the
// sweep or the block loop runs. Usage errors are thrown; runtime failures print their reason and
// return 1. The output file is opened after the lock, so a stage that refuses the stream leaves an
// earlier result untouched.
int Run(int argc, char** argv) {
  Options o = ParseArgs(argc, argv);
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
  // Settings files first, so the command line's own settings follow them (the last value of a key wins).
  std::vector<SettingText> texts;
  for (const std::string& file : o.settingsFiles) ReadSettingsFile(file, &texts);
  for (const std::string& s : o.settings) texts.push_back({s, ""});
  std::vector<Setting> settings;
  for (const SettingText& t : texts) {
    Setting setting;
    std::string error;
    if (!ParseSetting(t.text, stage, &setting, &error)) throw UsageError(t.where.empty() ? error : t.where + ": " + error);
    settings.push_back(setting);
  }
  // The frame needs the stream's rate, which is known only after the source is opened. Entries are
  // therefore pushed with frame 0 and completed once inFormat is set.
  struct TimedSetting {
    uint64_t frame;
    double seconds;
    Setting setting;
  };
  std::vector<TimedSetting> changes;
  for (const Change& c : o.changes) {
    Setting setting;
    std::string error;
    if (!ParseSetting(c.setting, stage, &setting, &error)) throw UsageError("--change: " + error);
    if (setting.row && setting.row->atLock)
      throw UsageError("--change: " + setting.name + " is read only when the stream starts; give it as a setting");
    changes.push_back({0, c.seconds, setting});
  }
  if (!o.referencePath.empty() && cls != ApoClass::RecordingMFX)
    throw UsageError("--reference feeds the echo canceller of RecordingMFX, not " + std::string(stage));

  // Never write over a file the run reads.
  const std::string& target = o.responsePath.empty() ? o.outPath : o.responsePath;
  for (const std::string* source : {&o.inPath, &o.referencePath})
    if (!source->empty() && SameFile(*source, target))
      throw UsageError("the output " + target + " is the input file " + *source + "; writing it would destroy the input");
  for (const std::string& file : o.settingsFiles)
    if (SameFile(file, target)) throw UsageError("the output " + target + " is the settings file " + file);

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
    // The product is truncated to whole frames: 0.5 s at 44100 Hz is 22050 frames.
    totalFrames = static_cast<uint64_t>(o.seconds * o.rate);
  }
  // The stream: the source's channels, or the source on the first channels of a wider stream.
  const uint32_t sourceChannels = response ? (o.inChannels ? o.inChannels : inFormat.channels) : inFormat.channels;
  // A stereo file with --layout 7.1 has 2 source channels and 8 stream channels. A sweep fills the
  // stream's full width by itself, so for --response the source count is set equal to the
  // stream's.
  const uint32_t streamChannels = o.inChannels ? o.inChannels : inFormat.channels;
  if (streamChannels < sourceChannels)
    throw UsageError("--in-channels/--layout: the stream must be at least as wide as the " + std::to_string(sourceChannels) +
                     " channels of " + o.inPath);
  const uint32_t outChannels = o.outChannels ? o.outChannels : streamChannels;
  // 10 ms is 480 frames at 48000 Hz, and 110 at 11025 Hz after integer division. A file below 100
  // Hz would give 0, and since a block of no frames ends the loop, 1 is used instead.
  const uint32_t block = o.block ? o.block : (inFormat.rate / 100 ? inFormat.rate / 100 : 1);
  // Rounded, not truncated, because a decimal time is rarely exact in binary and a product just
  // under a whole frame would otherwise land one frame early.
  for (TimedSetting& c : changes) c.frame = static_cast<uint64_t>(std::llround(c.seconds * inFormat.rate));

  // The far end: a file of the input's rate, played into the render loopback block by block.
  WavReader farEnd;
  if (!o.referencePath.empty()) {
    if (!farEnd.Open(WinPath(o.referencePath), &error)) {
      std::fprintf(stderr, "apo-render: %s\n", error.c_str());
      return 1;
    }
    if (farEnd.Format().rate != inFormat.rate || farEnd.Format().channels > 8)
      throw UsageError("--reference: " + o.referencePath + " is " + Describe(farEnd.Format()) + "; it must have the input's rate (" +
                       std::to_string(inFormat.rate) + " Hz) and at most 8 channels");
  }
  // Declared ahead of apo on purpose: locals are destroyed in reverse order, so these doubles
  // outlive the stage that holds interface pointers to them.
  captest::FakeCaptureClient loopCapture;
  captest::FakeAudioClient loopClient(&loopCapture);
  if (!o.referencePath.empty()) {
    loopClient.SetMix(static_cast<WORD>(farEnd.Format().channels), farEnd.Format().rate);
    // Answers just for the audio client of a render endpoint; other activations get E_NOINTERFACE.
    // It has to be installed before the lock, since that is when the stage opens its loopback.
    Engine::Get().SetActivateHook([&loopClient](const DeviceDesc& d, REFIID iid, DWORD, PROPVARIANT*, void** out) {
      if (d.flow != eRender || !IsEqualIID(iid, __uuidof(IAudioClient))) return E_NOINTERFACE;
      return loopClient.QueryInterface(iid, out);
    });
  }
  // The hook refers to the local loopClient, while the engine object outlives this function. The
  // guard takes the hook out on every return path and, being declared later, is destroyed before
  // loopClient is.
  struct HookReset {
    bool on;
    ~HookReset() {
      if (on) Engine::Get().SetActivateHook(nullptr);
    }
  } hookReset{!o.referencePath.empty()};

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
  // The store is filled before Initialize, so the stage finds its settings from the start and no
  // change notification is needed. Switches and signed values go in as unsigned numbers; for a
  // repeated key the later write replaces the earlier one.
  for (const Setting& s : settings) {
    hr = s.kind == nv_catalog::ValueKind::Text ? SetString(apo.FxStore(), s.key, s.text.c_str())
                                               : SetUInt(apo.FxStore(), s.key, s.number);
    if (FAILED(hr)) {
      std::fprintf(stderr, "apo-render: cannot write setting '%s' into the effects store (%s)\n", s.name.c_str(),
                   HrText(hr).c_str());
      return 1;
    }
    std::printf("apo-render: %s = %s (%s)\n", s.name.c_str(), ValueText(s).c_str(), KeyText(s.key).c_str());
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
  // The 56-byte record has no field for the processing mode, so raw is imitated by setting the
  // endpoint's disable property once the stage is initialised. The larger records already carried
  // the mode in init.
  if (o.raw && o.record == 56) apo.ChangeProperty(NV_PKEY_AudioEndpoint_Disable_SysFx, 1);

  Format inLock = Format::Float(streamChannels, inFormat.rate);
  // The file's own speaker mask is kept only if it is non-zero and the stream was not widened; for
  // a wider stream it would name too few speakers.
  inLock.channelMask = streamChannels == inFormat.channels && inFormat.channelMask ? inFormat.channelMask
                                                                                   : DefaultChannelMask(streamChannels);
  Format outLock = Format::Float(outChannels, inFormat.rate);
  // Equal widths share one mask. A default here could differ from the file's, for example back
  // instead of side speakers, and the stage would see a change of layout that nobody asked for.
  outLock.channelMask = outChannels == streamChannels ? inLock.channelMask : DefaultChannelMask(outChannels);
  if (!CheckFormats(apo, inLock, outLock, &error)) {
    std::fprintf(stderr, "apo-render: %s\n", error.c_str());
    return 1;
  }
  // block is the largest frame count a later call may carry; the last block of a source can be
  // shorter.
  hr = apo.Lock(inLock, outLock, block);
  if (FAILED(hr)) {
    std::fprintf(stderr, "apo-render: %s refused to lock %u -> %u channels at %u Hz, %u frames a block (%s)\n", stage,
                 streamChannels, outChannels, inFormat.rate, block, HrText(hr).c_str());
    return 1;
  }
  std::printf("apo-render: %s locked: %u channels (mask 0x%lX) -> %u channels (mask 0x%lX), %u Hz, %u frames a block\n",
              stage, inLock.channels, static_cast<unsigned long>(inLock.channelMask), outLock.channels,
              static_cast<unsigned long>(outLock.channelMask), inLock.rate, block);
  if (streamChannels != inFormat.channels && !response)
    std::printf("apo-render: the %u channels of the source go to the first %u of the stream, the others are silent\n",
                inFormat.channels, inFormat.channels);
  PrintEffects(apo);
  // The loopback starts at the lock when the stage wants the far end.
  const bool loopbackOpen = !o.referencePath.empty() && loopClient.startCalls > 0 && loopClient.event != nullptr;
  if (!o.referencePath.empty() && !loopbackOpen)
    std::printf("apo-render: %s opened no render loopback (echo cancellation is off): the reference goes unheard\n", stage);

  // One block through the stage, as the engine reads it: a silent output is zeros.
  size_t unwritten = 0;
  bool overrun = false;
  double peak = 0;
  // Shared by the sweep and the block loop, so unwritten, overrun and peak cover whichever one
  // ran. A false return ends the run as a failure.
  auto process = [&](const float* in, size_t frames, std::vector<float>* out) {
    Block b = apo.Process(in, static_cast<UINT32>(frames));
    // The callers index the result by frames and outChannels, so a buffer of another size is
    // refused here rather than read out of step.
    if (b.out.size() != frames * outChannels) return false;
    // With the silent flag the buffer's contents carry no meaning, so they are zeroed, and samples
    // the stage left untouched are not held against it.
    if (b.flags == BUFFER_SILENT) std::fill(b.out.begin(), b.out.end(), 0.0f);
    else unwritten += b.unwritten;
    overrun = overrun || !b.guardIntact;
    for (float v : b.out) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    *out = std::move(b.out);
    return true;
  };
  // Runs once after the last block, unlocking before the interfaces are released. Unwritten
  // samples just give a warning, while a write past the buffer makes the whole run fail.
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
    rq.inChannels = streamChannels;
    rq.outChannels = outChannels;
    rq.drive = o.drive;
    rq.seconds = o.seconds;
    rq.level = o.level;
    std::vector<ResponsePoint> points;
    const bool measured = MeasureResponse(rq, block, process, &points);
    // finish() stands first so that the stage is unlocked even when the measurement failed; with
    // the operands swapped, the short circuit would skip it.
    if (!finish() || !measured) {
      std::fprintf(stderr, "apo-render: the measurement failed\n");
      return 1;
    }
    std::vector<std::string> comments;
    char level[48];
    std::snprintf(level, sizeof(level), "%.1f dBFS", Db(o.level));
    comments.push_back(std::string("apo-render ") + NV_VERSION_STRING + " response of " + stage + ", " +
                       std::to_string(inFormat.rate) + " Hz, " + std::to_string(streamChannels) + " -> " +
                       std::to_string(outChannels) + " channels, sweep at " + level + " on " +
                       (o.drive < 0 ? std::string("every input channel") : "input channel " + std::to_string(o.drive)));
    // Each setting goes into the CSV as SETTING=VALUE, so the curve records how it was made. Text
    // is written without the quotes that ValueText adds, as it would be typed.
    for (const Setting& s : settings) comments.push_back(s.name + "=" + (s.kind == nv_catalog::ValueKind::Text ? Narrow(s.text) : ValueText(s)));
    // Near full scale the render stages' output limiter (and any clipping) bends the curve.
    const bool loud = peak >= 0.97;
    // 0.97 is -0.26 dBFS. A loud sweep still writes its CSV and returns 0; the warning is put into
    // the file as well as on stderr so that it stays with the data.
    if (loud) {
      char msg[200];
      std::snprintf(msg, sizeof(msg),
                    "warning: the output reached %.1f dBFS, where the output limiter acts: the response is too low "
                    "where the output is loudest; measure again with a lower --level",
                    Db(peak));
      comments.push_back(msg);
      std::fprintf(stderr, "apo-render: %s\n", msg);
    }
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
  // Without a format option a 16-bit file gives a 16-bit result. A tone's format was set to float
  // above, so it is written as float.
  outFormat.sample = o.forceFormat ? o.outSample : inFormat.sample;
  outFormat.channelMask = outLock.channelMask;
  WavWriter writer;
  if (!writer.Open(WinPath(o.outPath), outFormat, &error)) {
    std::fprintf(stderr, "apo-render: %s\n", error.c_str());
    return 1;
  }
  // At 48000 Hz this means more than 1,440,000 frames. It also ensures that totalFrames is not
  // zero in the percentage below.
  const bool showProgress = totalFrames > kProgressSeconds * inFormat.rate;
  int shown = -1;
  uint64_t done = 0;
  std::vector<float> src, in, out, ref;
  LevelMeter meter;
  // heard starts as loopbackOpen and drops to false when the loopback stops taking packets. The
  // render then goes on without feeding the far end, while loopbackOpen keeps the original answer
  // for PassThroughReasons.
  bool ok = true, heard = loopbackOpen;
  size_t nextChange = 0;
  // Changes may be given in any order, but the loop walks them with one index. The sort is stable
  // so that two changes of one setting at the same time keep their command-line order and the last
  // one wins.
  std::stable_sort(changes.begin(), changes.end(), [](const TimedSetting& a, const TimedSetting& b) { return a.frame < b.frame; });
  // Each pass makes the changes that are due, reads or generates one block, widens it if needed,
  // queues the far end, runs the stage, writes the result and meters it. done counts the frames
  // finished so far and drives both the change times and the tone's phase.
  for (;;) {
    // Settings due by this block's first frame, as a control panel writes them between calls.
    for (; nextChange < changes.size() && changes[nextChange].frame <= done; ++nextChange) {
      // A change waits for the next block boundary. At 48000 Hz with 480-frame blocks, 1.005 s is
      // frame 48240, which is made before the block at frame 48480; the message therefore gives
      // 1.010 s, the time it took effect.
      const Setting& s = changes[nextChange].setting;
      hr = s.kind == nv_catalog::ValueKind::Text ? apo.ChangePropertyString(s.key, s.text.c_str())
                                                 : apo.ChangeProperty(s.key, s.number);
      std::printf("apo-render: at %.3f s: %s = %s%s\n", static_cast<double>(done) / inFormat.rate, s.name.c_str(),
                  ValueText(s).c_str(), FAILED(hr) ? (" (the notification failed: " + HrText(hr) + ")").c_str() : "");
    }
    size_t n;
    if (!o.inPath.empty()) {
      n = reader.Read(block, &src);
    } else {
      // The final block is cut to what is left: 1 s at 11025 Hz in blocks of 110 gives 100 full
      // blocks, then 25 frames, then 0, which ends the loop.
      n = static_cast<size_t>(std::min<uint64_t>(block, totalFrames - done));
      src.resize(n * inFormat.channels);
      for (size_t i = 0; i < n; ++i) {
        // The phase comes from the absolute frame number, so the sine runs on smoothly across
        // block borders and no rounding error builds up over a long tone.
        const float v = static_cast<float>(o.level * std::sin(2.0 * M_PI * o.toneHz * static_cast<double>(done + i) / inFormat.rate));
        for (uint32_t c = 0; c < inFormat.channels; ++c) src[i * inFormat.channels + c] = v;
      }
    }
    // The common end for files and tones, placed before the stage is called so that it is not
    // handed an empty block.
    if (n == 0) break;
    const std::vector<float>* stream = &src;
    if (streamChannels != inFormat.channels) {
      // assign clears the whole buffer for each block, which is what keeps the added channels
      // silent; the copy then fills just the first channels of each frame.
      in.assign(n * streamChannels, 0.0f);
      for (size_t i = 0; i < n; ++i)
        std::copy_n(src.data() + i * inFormat.channels, inFormat.channels, in.data() + i * streamChannels);
      stream = &in;
    }
    if (heard) {
      // The far end of this block reaches the reference before the block is processed.
      const uint32_t fc = farEnd.Format().channels;
      // A far-end file shorter than the input is padded with zeros to n frames, which keeps both
      // streams in step: 100 frames read for a block of 480 are followed by 380 silent ones. The
      // packet is flagged silent once nothing at all was read.
      const size_t got = farEnd.Read(n, &ref);
      ref.resize(n * fc, 0.0f);
      captest::Packet packet{ref, static_cast<UINT32>(n), got == 0 ? static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_SILENT) : 0u};
      if (!loopClient.Play(std::move(packet))) {
        std::fprintf(stderr, "apo-render: the render loopback stopped taking the reference at %.2f s\n",
                     static_cast<double>(done) / inFormat.rate);
        heard = false;
      }
    }
    if (!process(stream->data(), n, &out) || !writer.Write(out.data(), n, &error)) {
      ok = false;
      break;
    }
    // Metered against the widened stream, not the file, so with --layout 7.1 the six empty
    // channels have a silent input of their own and are not reported as added.
    meter.Add(stream->data(), streamChannels, out.data(), outChannels, n);
    done += n;
    if (showProgress) {
      // Printing on a change of the whole percentage keeps the output to about a hundred updates
      // however small the blocks are. It goes to stderr, so redirected reports stay clear of it.
      const int pct = static_cast<int>(100 * done / totalFrames);
      if (pct != shown) {
        std::fprintf(stderr, "\rapo-render: %3d%% (%.0f of %.0f s)", pct, static_cast<double>(done) / inFormat.rate,
                     static_cast<double>(totalFrames) / inFormat.rate);
        shown = pct;
      }
    }
  }
  if (showProgress) std::fprintf(stderr, "\n");
  // finish() comes first for the same reason as in the sweep: after a failed block, ok && finish()
  // would leave the stage locked.
  ok = finish() && ok;
  // Close is the first operand so that the file is closed after a failed render too. An empty
  // error text means that the stage and not the writer failed.
  if (!writer.Close(&error) || !ok) {
    std::fprintf(stderr, "apo-render: %s\n", error.empty() ? "the render failed" : error.c_str());
    return 1;
  }
  std::printf("apo-render: %s, %u Hz, %u -> %u channels, %llu frames -> %s (%s)\n", stage, inFormat.rate,
              streamChannels, outChannels, static_cast<unsigned long long>(done), o.outPath.c_str(),
              SampleFormatName(outFormat.sample));
  if (outFormat.sample != SampleFormat::Float32)
    std::printf("apo-render: %llu samples clipped to the %s range\n", static_cast<unsigned long long>(writer.Clipped()),
                SampleFormatName(outFormat.sample));
  // What is left lies after the final frame, because the loop makes due changes once more before
  // it finds the source empty. For a 1 s tone at 48000 Hz in 480-frame blocks, a change at 0.995 s
  // is made after the last block and alters no output, while one at 1.5 s is reported here.
  for (; nextChange < changes.size(); ++nextChange)
    std::printf("apo-render: --change at %.3f s came after the end of the stream and was not made\n",
                changes[nextChange].seconds);
  if (o.referencePath.empty())
    for (const Setting& s : settings)
      if (s.name == "echo-cancel.enable" && s.number != 0 && cls == ApoClass::RecordingMFX)
        std::printf("apo-render: echo-cancel.enable: the canceller needs a far-end reference (--reference FAR.wav); "
                    "without one it hears silence\n");
  // The reasons are printed only when every output channel counted as unchanged; one altered
  // channel is enough to show that some effect ran.
  if (ReportLevels(meter, streamChannels, outChannels, outLock.channelMask)) {
    const RunFacts facts{cls, inFormat.rate, streamChannels, outChannels, o.raw, !o.referencePath.empty(), loopbackOpen};
    const std::vector<std::string> why = PassThroughReasons(facts, settings);
    if (why.empty()) std::printf("apo-render: %s passed the stream through; the tool knows no reason\n", stage);
    else std::printf("apo-render: %s passed the stream through; likely because:\n", stage);
    for (const std::string& w : why) std::printf("  %s\n", w.c_str());
  }
  return 0;
}
}  // namespace

// Maps the outcome to the exit code: 0 for success, 1 for a runtime failure, 2 for a bad command
// line. UsageError derives from std::exception, so its handler has to stand first or usage errors
// would end as 1.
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
