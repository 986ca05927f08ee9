// apo-render end to end (started as its own process under Wine, as a user runs it):
// WAV reading and writing, malformed files and bad arguments, settings by name and
// by GUID, streaming, the response measurement; and its setting parser directly.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NvVersion.h"
#include "SettingParser.h"
#include "WavFile.h"

namespace {
std::string WinPath(std::string p) {
  if (!p.empty() && p[0] == '/') p.insert(0, "Z:");
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

const std::string kDir = "C:\\Temp\\apo-render-test\\";
std::string TempPath(const std::string& name) {
  CreateDirectoryA("C:\\Temp", nullptr);
  CreateDirectoryA(kDir.c_str(), nullptr);
  return kDir + name;
}

struct ToolRun {
  int code = -1;        // exit code; -1 when it could not start, -2 when it hung
  std::string output;   // standard output and standard error together
  size_t peakBytes = 0; // largest working set seen while it ran
};

// Runs apo-render with the arguments, its output into a file; kills it after timeoutMs.
ToolRun RunTool(const std::string& args, DWORD timeoutMs = 60000) {
  ToolRun r;
  // A log of its own for every run: under Wine a child that has just exited can still hold the last one.
  static int runs = 0;
  const std::string log = TempPath("tool-output-" + std::to_string(++runs) + ".txt");
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE out = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    r.output = "cannot create " + log + ", error " + std::to_string(GetLastError());
    return r;
  }
  std::string cmd = "\"";  // appended piece by piece: GCC 12 warns falsely on the chained form
  cmd += WinPath(NV_APO_RENDER_EXE);
  cmd += "\" ";
  cmd += args;
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    r.output = "cannot start the tool, error " + std::to_string(GetLastError());
    CloseHandle(out);
    return r;
  }
  const DWORD start = GetTickCount();
  bool hung = false;
  for (;;) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof(pmc)))
      r.peakBytes = std::max<size_t>({r.peakBytes, pmc.PeakWorkingSetSize, pmc.WorkingSetSize});
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    if (GetTickCount() - start > timeoutMs) {
      TerminateProcess(pi.hProcess, 3);
      WaitForSingleObject(pi.hProcess, 5000);
      hung = true;
      break;
    }
  }
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(out);
  r.code = hung ? -2 : static_cast<int>(code);
  std::ifstream f(log, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  f.close();
  DeleteFileA(log.c_str());
  for (char c : ss.str())
    if (c != '\r') r.output.push_back(c);  // the console runtime writes text lines with CR LF
  return r;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void WriteBytes(const std::string& path, const std::vector<unsigned char>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Little-endian header pieces for hand-made files.
void Put16(std::vector<unsigned char>& b, uint32_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put32(std::vector<unsigned char>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Tag(std::vector<unsigned char>& b, const char* t) { b.insert(b.end(), t, t + 4); }
// A fmt body: tag, channels, rate, block align, bits (16 bytes).
void FmtBody(std::vector<unsigned char>& b, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align,
             uint16_t bits) {
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * align);
  Put16(b, align);
  Put16(b, bits);
}

double Rms(const std::vector<float>& s, size_t channels, size_t channel, size_t from) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from * channels + channel; i < s.size(); i += channels, ++n) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0.0;
}

// The response CSV as rows of numbers.
std::vector<std::vector<double>> ReadCsv(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'f') continue;
    std::vector<double> row;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) row.push_back(std::stod(cell));
    rows.push_back(row);
  }
  return rows;
}
const std::vector<double>* Nearest(const std::vector<std::vector<double>>& rows, double hz) {
  const std::vector<double>* best = nullptr;
  for (const auto& r : rows)
    if (!best || std::fabs(std::log(r[0] / hz)) < std::fabs(std::log((*best)[0] / hz))) best = &r;
  return best;
}

constexpr const char* kEqFamily = "{F5ACD66C-F8FC-49F7-B756-1749ACB1A375}";
}  // namespace

TEST(ApoRenderTool, RendersAGeneratedToneWithChannelConversion) {
  const std::string out = TempPath("tone.wav");
  const ToolRun r = RunTool("--tone 1000 --seconds 0.5 --rate 44100 --channels 2 --out-channels 6 --class PlaybackSFX "
                            "--record 88 --raw --out " + out);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("PlaybackSFX reports no active effects"), std::string::npos) << r.output;
  WavData wav;
  std::string error;
  ASSERT_TRUE(ReadWav(out, &wav, &error)) << error;
  EXPECT_EQ(wav.format.rate, 44100u);
  EXPECT_EQ(wav.format.channels, 6u);
  EXPECT_EQ(wav.format.sample, SampleFormat::Float32);
  EXPECT_EQ(wav.format.channelMask, DefaultChannelMask(6));  // more than two channels: extensible with the mask
  ASSERT_EQ(wav.samples.size(), 22050u * 6);
  for (size_t n = 0; n < 22050; n += 997) {
    const float want = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * n / 44100.0));
    EXPECT_FLOAT_EQ(wav.samples[n * 6], want) << n;
    EXPECT_FLOAT_EQ(wav.samples[n * 6 + 1], want) << n;
    for (int c = 2; c < 6; ++c) EXPECT_EQ(wav.samples[n * 6 + c], 1e-12f) << n << " channel " << c;
  }
}

// RAW mode passes samples through, so a PCM file must come back bit for bit,
// full-scale values included, and a multichannel file keeps its mask.
TEST(ApoRenderTool, PcmFilesRoundTripThroughRawIncludingFullScale) {
  struct Case {
    SampleFormat sample;
    uint32_t channels, mask;
    int32_t full;
  };
  for (const Case& c : {Case{SampleFormat::Pcm16, 1, 0, 32768}, Case{SampleFormat::Pcm24, 2, 0, 8388608},
                        Case{SampleFormat::Pcm24, 6, 0x60F, 8388608}}) {
    SCOPED_TRACE(SampleFormatName(c.sample) + std::string(" x") + std::to_string(c.channels));
    const std::string in = TempPath("in-pcm.wav"), out = TempPath("out-pcm.wav");
    WavData src;
    src.format.rate = 16000;
    src.format.channels = c.channels;
    src.format.sample = c.sample;
    src.format.channelMask = c.mask;
    const int32_t edge[] = {-c.full, c.full - 1, -c.full + 1, -1, 0, 1, c.full / 2, -c.full / 2};
    for (int i = 0; i < 1600 * static_cast<int>(c.channels); ++i) {
      const int32_t k = i < 8 ? edge[i] : ((i * 7919) % (2 * c.full)) - c.full;
      src.samples.push_back(static_cast<float>(k) / static_cast<float>(c.full));
    }
    std::string error;
    ASSERT_TRUE(WriteWav(in, src, &error)) << error;
    const ToolRun r = RunTool("--in " + in + " --class RecordingMFX --record 80 --raw --out " + out);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(SampleFormatName(c.sample)), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("0 samples clipped"), std::string::npos) << r.output;
    WavData got;
    ASSERT_TRUE(ReadWav(out, &got, &error)) << error;
    EXPECT_EQ(got.format.sample, c.sample);
    EXPECT_EQ(got.format.channels, c.channels);
    if (c.mask) {
      EXPECT_EQ(got.format.channelMask, c.mask);
      EXPECT_NE(r.output.find("6 channels (mask 0x60F) -> 6 channels (mask 0x60F)"), std::string::npos) << r.output;
    }
    EXPECT_EQ(got.samples, src.samples);
    // The bytes too: what is read is written back with the same scale.
    std::vector<unsigned char> a = ReadBytes(in), b = ReadBytes(out);
    ASSERT_GE(b.size(), 44u);
    EXPECT_TRUE(std::equal(a.end() - static_cast<long>(src.samples.size() * SampleBytes(c.sample)), a.end(),
                           b.end() - static_cast<long>(src.samples.size() * SampleBytes(c.sample))));
  }
}

TEST(ApoRenderTool, SixteenBitOutputCountsTheSamplesItClips) {
  const std::string in = TempPath("loud.wav"), out = TempPath("loud16.wav");
  WavData src;
  src.format.rate = 48000;
  src.format.channels = 1;
  src.samples = {0.5f, 1.5f, -2.0f, 1.0f, -1.0f, 0.0f, 0.25f, -0.25f};
  std::string error;
  ASSERT_TRUE(WriteWav(in, src, &error)) << error;
  const ToolRun r = RunTool("--in " + in + " --class PlaybackMFX --record 88 --raw --pcm16 --out " + out);
  ASSERT_EQ(r.code, 0) << r.output;
  // 1.5, -2.0 and +1.0 (one step above the largest 16-bit value); -1.0 fits.
  EXPECT_NE(r.output.find("3 samples clipped to the 16-bit PCM range"), std::string::npos) << r.output;
  WavData got;
  ASSERT_TRUE(ReadWav(out, &got, &error)) << error;
  ASSERT_EQ(got.samples.size(), 8u);
  EXPECT_EQ(got.samples[1], 32767 / 32768.0f);
  EXPECT_EQ(got.samples[2], -1.0f);
  EXPECT_EQ(got.samples[4], -1.0f);
}

// Malformed headers: a clear message and exit 1, never a crash or a hang.
TEST(ApoRenderTool, MalformedFilesAreRefusedWithAMessage) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  auto riff = [](std::vector<unsigned char> body) {
    std::vector<unsigned char> b;
    Tag(b, "RIFF");
    Put32(b, static_cast<uint32_t>(4 + body.size()));
    Tag(b, "WAVE");
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  auto fmt = [](uint32_t size, uint16_t tag, uint16_t ch, uint32_t rate, uint16_t align, uint16_t bits) {
    std::vector<unsigned char> b;
    Tag(b, "fmt ");
    Put32(b, size);
    FmtBody(b, tag, ch, rate, align, bits);
    for (uint32_t i = 16; i < size; ++i) b.push_back(0);
    if (size & 1) b.push_back(0);
    return b;
  };
  auto data = [](uint32_t size, size_t actual) {
    std::vector<unsigned char> b;
    Tag(b, "data");
    Put32(b, size);
    b.resize(b.size() + actual, 0);
    return b;
  };
  auto cat = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // An extensible record with the given fmt size and cbSize.
  auto extensible = [](uint32_t size, uint16_t cbSize) {
    std::vector<unsigned char> b;
    Tag(b, "fmt ");
    Put32(b, size);
    FmtBody(b, 0xFFFE, 2, 48000, 4, 16);
    Put16(b, cbSize);
    while (b.size() < 8 + size) b.push_back(0);
    return b;
  };
  const std::vector<unsigned char> good = cat(fmt(16, 1, 2, 48000, 4, 16), data(16, 16));
  std::vector<unsigned char> hugeChunk;
  Tag(hugeChunk, "LIST");
  Put32(hugeChunk, 0xFFFFFFF8u);  // wraps a 32-bit position back into the file
  const std::vector<Case> cases = {
      {"empty file", {}, "not a RIFF/WAVE file"},
      {"truncated RIFF header", {'R', 'I', 'F', 'F', 0, 0}, "not a RIFF/WAVE file"},
      {"no fmt chunk", riff(data(16, 16)), "no fmt chunk"},
      {"no data chunk", riff(fmt(16, 1, 2, 48000, 4, 16)), "no data chunk"},
      {"fmt shorter than 16", riff(cat(fmt(14, 1, 2, 48000, 4, 16), data(16, 16))), "at least 16"},
      {"fmt cut off by the end of the file", riff(std::vector<unsigned char>(good.begin(), good.begin() + 14)),
       "truncated fmt chunk"},
      {"zero channels", riff(cat(fmt(16, 1, 0, 48000, 4, 16), data(16, 16))), "0 channels"},
      {"zero rate", riff(cat(fmt(16, 1, 2, 0, 4, 16), data(16, 16))), "0 Hz"},
      {"too many channels", riff(cat(fmt(16, 1, 4000, 48000, 8000, 16), data(16, 16))), "4000 channels"},
      {"8-bit PCM", riff(cat(fmt(16, 1, 2, 48000, 2, 8), data(16, 16))), "8-bit PCM"},
      {"A-law", riff(cat(fmt(16, 6, 2, 48000, 2, 8), data(16, 16))), "format tag 0x0006"},
      {"block align mismatch", riff(cat(fmt(16, 1, 2, 48000, 6, 16), data(16, 16))), "block align"},
      {"extensible with 18-byte fmt", riff(cat(extensible(18, 0), data(16, 16))), "extensible fmt chunk of 18"},
      {"extensible with short cbSize", riff(cat(extensible(40, 10), data(16, 16))), "10 extra bytes"},
      {"extensible with unknown sub-format", riff(cat(extensible(40, 22), data(16, 16))), "unknown sub-format"},
      {"chunk size near 4 GiB", riff(cat(hugeChunk, good)), "no fmt chunk"},
  };
  const std::string out = TempPath("malformed-out.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = TempPath("malformed.wav");
    WriteBytes(in, c.bytes);
    WavData wav;
    std::string error;
    EXPECT_FALSE(ReadWav(in, &wav, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    const ToolRun r = RunTool("--in " + in + " --class PlaybackMFX --out " + out, 20000);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("malformed.wav"), std::string::npos) << r.output;
  }
}

// Files a reader must take: odd fmt lengths with their pad byte, a data size past
// the end of the file (as a streamed file writes it), fmt after data.
TEST(ApoRenderTool, UnusualButValidHeadersAreRead) {
  auto build = [](uint32_t fmtSize, uint32_t dataSize, bool dataFirst) {
    std::vector<unsigned char> fmt, data, b;
    Tag(fmt, "fmt ");
    Put32(fmt, fmtSize);
    FmtBody(fmt, 1, 1, 8000, 2, 16);
    for (uint32_t i = 16; i < fmtSize + (fmtSize & 1); ++i) fmt.push_back(0);
    Tag(data, "data");
    Put32(data, dataSize);
    for (int16_t v : {int16_t(-32768), int16_t(32767), int16_t(1)}) Put16(data, static_cast<uint16_t>(v));
    if (!dataFirst) data.push_back(0);  // pad byte of an odd size, or a stray byte at the end
    Tag(b, "RIFF");
    Put32(b, 0xFFFFFFFFu);
    Tag(b, "WAVE");
    const auto& first = dataFirst ? data : fmt;
    const auto& second = dataFirst ? fmt : data;
    b.insert(b.end(), first.begin(), first.end());
    b.insert(b.end(), second.begin(), second.end());
    return b;
  };
  struct Case {
    const char* what;
    uint32_t fmtSize, dataSize;
    bool dataFirst;
    size_t frames;
  };
  for (const Case& c : {Case{"fmt of 17 bytes", 17, 6, false, 3}, Case{"fmt of 18 bytes", 18, 6, false, 3},
                        Case{"data size 0xFFFFFFFF", 16, 0xFFFFFFFFu, false, 3}, Case{"data of 5 bytes", 16, 5, false, 2},
                        Case{"fmt after data", 16, 6, true, 3}}) {
    SCOPED_TRACE(c.what);
    const std::string path = TempPath("unusual.wav");
    WriteBytes(path, build(c.fmtSize, c.dataSize, c.dataFirst));
    WavData wav;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &wav, &error)) << error;
    EXPECT_EQ(wav.format.rate, 8000u);
    ASSERT_EQ(wav.samples.size(), c.frames);
    EXPECT_EQ(wav.samples[0], -1.0f);
    EXPECT_EQ(wav.samples[1], 32767 / 32768.0f);
  }
}

// Bad arguments: exit 2 with a message naming the option or setting; never a crash.
TEST(ApoRenderTool, BadArgumentsExitTwoNamingTheOption) {
  const std::string out = TempPath("bad-args.wav");
  const std::string base = "--class PlaybackMFX --tone 1000 --seconds 0.1 --out " + out + " ";
  struct Case {
    std::string args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {base + "--block -5", "--block"},
      {base + "--block 0", "--block"},
      {base + "--block 99999999999999999999999", "--block"},
      {base + "--rate 0", "--rate"},
      {base + "--rate -48000", "--rate"},
      {base + "--rate 48k", "--rate"},
      {base + "--channels 0", "--channels"},
      {base + "--channels 4294967297", "--channels"},
      {base + "--out-channels -1", "--out-channels"},
      {base + "--out-channels 1000", "--out-channels"},
      {base + "--seconds -1", "--seconds"},
      {base + "--seconds 1e400", "--seconds"},
      {base + "--seconds nan", "--seconds"},
      {base + "--level 2", "--level"},
      {base + "--record 57", "--record"},
      {base + "--block", "--block needs a value"},
      {base + "--bogus", "unknown option --bogus"},
      {"--class PlaybackMFX --tone 30000 --rate 48000 --out " + out, "--tone"},
      {"--class NoSuchClass --tone 1000 --out " + out, "unknown class 'NoSuchClass'"},
      {"--class PlaybackMFX --out " + out, "--in FILE and --tone HZ"},
      {base + std::string(kEqFamily) + ",=1", "property id"},
      {base + std::string(kEqFamily) + ",99999999999=1", "property id"},
      {base + "{F5ACD66C-F8FC-49F7-B756},1=1", "format id"},
      {base + "parametric-eq.band1.gain=99999999999999999999", "parametric-eq.band1.gain"},
      {base + "parametric-eq.band1.gain=21", "outside -20..20"},
      {base + "parametric-eq.band1.gain=loud", "parametric-eq.band1.gain' takes a signed whole number"},
      {base + "parametric-eq.enable=", "parametric-eq.enable' needs a value"},
      {base + std::string(kEqFamily) + ",0=on", "parametric-eq.enable' takes a whole number"},
      {base + "{00000000-0000-0000-0000-000000000001},3=1", "read by no class"},
      {base + "no-such.setting=1", "'no-such.setting' is read by no class"},
      {base + "mic-eq.enable=1", "read by RecordingEFX, not by PlaybackMFX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = RunTool(c.args, 20000);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST(ApoRenderTool, MissingDllSaysWhereItLooked) {
  const ToolRun r = RunTool("--class PlaybackMFX --tone 1000 --seconds 0.1 --dll-dir C:\\no-such-folder --out " +
                            TempPath("nodll.wav"));
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("NVAPO_Effect.dll not found"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("C:\\no-such-folder"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--dll-dir"), std::string::npos) << r.output;
}

TEST(ApoRenderTool, UnsupportedFormatIsNamedInWords) {
  // 768 kHz is above every rate the stages take.
  const ToolRun r = RunTool("--class PlaybackMFX --tone 1000 --seconds 0.1 --rate 768000 --out " + TempPath("fmt.wav"));
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("input format 2 channels, 768000 Hz"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("APOERR_FORMAT_NOT_SUPPORTED"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("PlaybackMFX does not"), std::string::npos) << r.output;
}

TEST(ApoRenderTool, VersionListAndHelp) {
  ToolRun r = RunTool("--version");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, std::string("apo-render ") + NV_VERSION_STRING + "\n");
  r = RunTool("--list");
  EXPECT_EQ(r.code, 0);
  for (const char* s : {"PlaybackEFX", "PlaybackMFX", "PlaybackSFX", "RecordingEFX", "RecordingMFX",
                        "parametric-eq.band{n}.gain", "-20..20", "mic-eq.enable", "{F5ACD66C-F8FC-49F7-B756-1749ACB1A375},0"})
    EXPECT_NE(r.output.find(s), std::string::npos) << s;
  r = RunTool("--list --class RecordingEFX");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("mic-eq.enable"), std::string::npos);
  EXPECT_EQ(r.output.find("parametric-eq"), std::string::npos);
  EXPECT_EQ(RunTool("--help").code, 0);
}

// The DLL's version resource carries the same version as the tool.
TEST(ApoRenderTool, DllVersionResourceHasTheProjectVersion) {
  wchar_t dir[1024];
  const DWORD n = GetEnvironmentVariableW(L"NV_DIST_DIR", dir, 1024);
  ASSERT_TRUE(n > 0 && n < 1024);
  std::wstring path(dir, n);
  if (path[0] == L'/') path = L"Z:" + path;
  path += L"\\NVAPO_Effect.dll";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(NV_VERSION_MAJOR << 16 | NV_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(NV_VERSION_PATCH << 16));
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", reinterpret_cast<void**>(&text), &len));
  const std::string want = NV_VERSION_RESOURCE_STRING;
  EXPECT_EQ(std::wstring(text), std::wstring(want.begin(), want.end()));
}

// Every catalog name resolves to one key, and that key's GUID form back to the same name.
TEST(ApoRenderSettings, NamesAndKeysResolveToEachOther) {
  for (const nv_catalog::StageKeys& s : nv_catalog::kStages) {
    for (size_t r = 0; r < s.count; ++r) {
      const nv_catalog::KeyRow& row = s.rows[r];
      for (uint32_t i = 0; i < row.count; ++i) {
        std::string name = row.name;
        const size_t at = name.find("{n}");
        if (at != std::string::npos) name.replace(at, 3, std::to_string(row.first + i));
        const std::string value = row.kind == nv_catalog::ValueKind::Text ? "1;2" : std::to_string(row.max);
        Setting byName, byKey;
        std::string error;
        ASSERT_TRUE(ParseSetting(name + "=" + value, s.stage, &byName, &error)) << error;
        const PROPERTYKEY key = nv_catalog::RowKey(row, i);
        EXPECT_EQ(KeyText(byName.key), KeyText(key)) << name;
        ASSERT_TRUE(ParseSetting(KeyText(key) + "=" + value, s.stage, &byKey, &error)) << error;
        EXPECT_EQ(byKey.name, name);
        EXPECT_EQ(byKey.number, byName.number);
      }
    }
  }
  Setting s;
  std::string error;
  ASSERT_TRUE(ParseSetting("Parametric-EQ.Band1.Gain=-12", "PlaybackMFX", &s, &error)) << error;
  EXPECT_EQ(s.number, static_cast<uint32_t>(-12));
  ASSERT_TRUE(ParseSetting("disable-sysfx=1", "RecordingEFX", &s, &error)) << error;
}

// A band lifted by name and the same band by GUID give the same file, and the lift is heard.
TEST(ApoRenderTool, SettingsByNameAndByGuidGiveTheSameOutput) {
  const std::string plain = TempPath("eq-plain.wav"), named = TempPath("eq-named.wav"), guid = TempPath("eq-guid.wav");
  const std::string base = "--class PlaybackMFX --tone 1000 --seconds 0.5 --out ";
  ToolRun r = RunTool(base + plain);
  ASSERT_EQ(r.code, 0) << r.output;
  r = RunTool(base + named + " parametric-eq.enable=1 parametric-eq.band6.gain=12");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("parametric-eq.band6.gain = 12"), std::string::npos) << r.output;
  r = RunTool(base + guid + " " + kEqFamily + ",0=1 --set " + kEqFamily + ",6=12");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(ReadBytes(named), ReadBytes(guid));
  WavData a, b;
  std::string error;
  ASSERT_TRUE(ReadWav(plain, &a, &error)) << error;
  ASSERT_TRUE(ReadWav(named, &b, &error)) << error;
  const double lift = 20 * std::log10(Rms(b.samples, 2, 0, 12000) / Rms(a.samples, 2, 0, 12000));
  EXPECT_NEAR(lift, 12.0, 1.0);
}

TEST(ApoRenderTool, ResponseShowsTheEqualiserBand) {
  const std::string csv = TempPath("response.csv");
  ToolRun r = RunTool("--class PlaybackMFX --response " + csv + " parametric-eq.enable=1 parametric-eq.band6.gain=12");
  ASSERT_EQ(r.code, 0) << r.output;
  auto rows = ReadCsv(csv);
  ASSERT_GT(rows.size(), 200u);
  ASSERT_EQ(rows[0].size(), 5u);  // frequency, then dB and degrees for two channels
  EXPECT_NEAR((*Nearest(rows, 1000))[1], 12.0, 0.5);
  EXPECT_NEAR((*Nearest(rows, 1000))[3], 12.0, 0.5);
  EXPECT_NEAR((*Nearest(rows, 50))[1], 0.0, 0.5);
  EXPECT_NEAR((*Nearest(rows, 15000))[1], 0.0, 0.5);
  // RAW mode: flat and in phase, one channel driven, the other silent.
  r = RunTool("--class PlaybackMFX --record 88 --raw --drive 1 --rate 44100 --response " + csv);
  ASSERT_EQ(r.code, 0) << r.output;
  rows = ReadCsv(csv);
  for (const auto& row : rows) {
    EXPECT_NEAR(row[3], 0.0, 0.01) << row[0];
    EXPECT_NEAR(row[4], 0.0, 0.1) << row[0];
    EXPECT_LT(row[1], -100.0) << row[0];
  }
}

// A long file streams through with memory that does not grow with its length.
TEST(ApoRenderTool, LongFilesStreamWithBoundedMemory) {
  auto make = [](const std::string& path, double seconds) {
    WavWriter w;
    WavFormat f;
    f.rate = 48000;
    f.channels = 2;
    f.sample = SampleFormat::Pcm16;
    std::string error;
    ASSERT_TRUE(w.Open(path, f, &error)) << error;
    std::vector<float> block(48000 * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(0.1 * std::sin(i * 0.01));
    for (int s = 0; s < static_cast<int>(seconds); ++s) ASSERT_TRUE(w.Write(block.data(), 48000, &error)) << error;
    ASSERT_TRUE(w.Close(&error)) << error;
  };
  const std::string shortIn = TempPath("short.wav"), longIn = TempPath("long.wav"), out = TempPath("long-out.wav");
  make(shortIn, 2);
  make(longIn, 240);  // 46 MB of 16-bit samples, 92 MB as float in memory
  const ToolRun small = RunTool("--in " + shortIn + " --class PlaybackMFX --record 88 --raw --block 4800 --out " + out);
  ASSERT_EQ(small.code, 0) << small.output;
  const ToolRun big = RunTool("--in " + longIn + " --class PlaybackMFX --record 88 --raw --block 4800 --out " + out);
  ASSERT_EQ(big.code, 0) << big.output;
  EXPECT_NE(big.output.find("100%"), std::string::npos);  // progress for a long render
  EXPECT_NE(big.output.find("11520000 frames"), std::string::npos) << big.output;
  EXPECT_EQ(ReadBytes(out).size(), ReadBytes(longIn).size());
  std::printf("peak working set: %zu bytes for 2 s, %zu bytes for 240 s\n", small.peakBytes, big.peakBytes);
  if (small.peakBytes == 0 || big.peakBytes == 0) GTEST_SKIP() << "no memory counters for child processes";
  EXPECT_LT(big.peakBytes, small.peakBytes + 16u * 1024 * 1024) << small.peakBytes << " " << big.peakBytes;
  DeleteFileA(longIn.c_str());
  DeleteFileA(out.c_str());
}
