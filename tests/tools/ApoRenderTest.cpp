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
// An absolute Unix path gets the drive letter under which Wine shows the root of the Unix file
// system, so "/opt/x.exe" becomes "Z:\opt\x.exe". A relative or already Windows path only has its
// slashes turned, and an empty string stays empty because the first character is read after the
// empty check.
std::string WinPath(std::string p) {
  if (!p.empty() && p[0] == '/') p.insert(0, "Z:");
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// The trailing backslash lets names be appended directly. AnOutputThatIsTheInputIsRefused spells
// the last folder name out again in a path with "..", so a rename must be made there too.
const std::string kDir = "C:\\Temp\\apo-render-test\\";
// The parent folder comes first, since CreateDirectoryA makes one level at a time. The results are
// ignored because the folders normally exist already. Callers paste the returned path into the
// command line without quotes, so neither the folder nor a name may hold a space.
std::string TempPath(const std::string& name) {
  CreateDirectoryA("C:\\Temp", nullptr);
  CreateDirectoryA(kDir.c_str(), nullptr);
  return kDir + name;
}

// A run that could not start returns with code still -1 and the reason in output, so a test that
// prints output on failure shows it. A peakBytes of 0 means no memory counter could be read, and
// the test of long files skips its memory check on it.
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
  // The TRUE makes the log handle inheritable. It works together with the inherit flag given to
  // CreateProcessA below: without either one the child could not write to the log.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE out = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    r.output = "cannot create " + log + ", error " + std::to_string(GetLastError());
    return r;
  }
  std::string cmd = "\"";  // appended piece by piece: GCC 12 warns falsely on the chained form
  // The program path is put in quotes because with no separate application name CreateProcessA
  // takes the program from the first token of this string. The arguments follow as given, so a
  // value with spaces would need quotes from the caller.
  cmd += WinPath(NV_APO_RENDER_EXE);
  cmd += "\" ";
  cmd += args;
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  // Without this flag the three handles set below are ignored. Standard output and standard error
  // share one handle, so a test can look for a message without knowing which stream the tool used.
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
  // The elapsed time is taken below as an unsigned difference, which stays right when the tick
  // count wraps to 0 during a run.
  const DWORD start = GetTickCount();
  bool hung = false;
  // The memory is sampled before the wait, so even a run shorter than the 20 ms poll gets a sample
  // attempt. The loop ends when the child exits or the time limit has passed.
  for (;;) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    // A failed query leaves the earlier peak in place. The maximum is taken over the samples so
    // far, the peak the system reports and the current size, so the value cannot fall during a
    // run.
    if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof(pmc)))
      r.peakBytes = std::max<size_t>({r.peakBytes, pmc.PeakWorkingSetSize, pmc.WorkingSetSize});
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    if (GetTickCount() - start > timeoutMs) {
      // Termination is asynchronous, so the wait that follows gives the process up to five seconds
      // to be gone before its log is read and deleted. The exit code 3 set here does not reach the
      // test, because the hung flag turns it into -2.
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
  // Read in binary so the bytes arrive as the child wrote them. The loop below then drops the
  // carriage returns, which lets tests compare with plain "\n", as the one for --version does with
  // the whole output.
  std::ifstream f(log, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // Closed before the delete, since Windows refuses to delete a file that is still open without
  // delete sharing.
  f.close();
  DeleteFileA(log.c_str());
  for (char c : ss.str())
    if (c != '\r') r.output.push_back(c);  // the console runtime writes text lines with CR LF
  return r;
}

// A file that cannot be opened gives an empty vector, not an error. Two missing files would
// therefore compare equal, which is why the tests assert the exit code of the run before they
// compare its output.
std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// An existing file is replaced. An empty vector leaves a file of zero length, which the "empty
// file" case of the malformed headers relies on.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Little-endian header pieces for hand-made files.
void Put16(std::vector<unsigned char>& b, uint32_t v) {
  // Lowest byte first, and bits above the sixteenth are dropped: 0xFFFE is stored as FE FF.
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put32(std::vector<unsigned char>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Exactly four characters are taken and no terminator is written, so a shorter name must be padded
// by the caller, as in "fmt " with its trailing space.
void Tag(std::vector<unsigned char>& b, const char* t) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(t[i]));  // GCC 12 warns falsely on insert here
}
// A fmt body: tag, channels, rate, block align, bits (16 bytes).
void FmtBody(std::vector<unsigned char>& b, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align,
             uint16_t bits) {
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  // The byte rate is derived from the block align that was passed in, so the two agree even in a
  // malformed header: 48000 Hz with an align of 6 gives 288000. A case with a wrong align thus
  // tests the align against channels and bits, not against the byte rate.
  Put32(b, rate * align);
  Put16(b, align);
  Put16(b, bits);
}

// The samples are interleaved and `from` counts frames, not samples: with 2 channels, channel 0
// and from 12000 the sum starts at sample 24000 and steps by 2. When no frame is left the result
// is 0 and not a division by zero.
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
    // Lines starting with '#' carry notes such as the limiter warning, and a line starting with
    // 'f' is the column heading. They must be skipped here, because std::stod throws on text that
    // is not a number.
    if (line.empty() || line[0] == '#' || line[0] == 'f') continue;
    std::vector<double> row;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) row.push_back(std::stod(cell));
    rows.push_back(row);
  }
  return rows;
}
// The distance is measured on a logarithmic scale, so 500 Hz and 2000 Hz are equally far from 1000
// Hz, and the earlier row wins a tie. The result is null for no rows. It points into `rows`, so it
// must not be kept after that vector changes.
const std::vector<double>* Nearest(const std::vector<std::vector<double>>& rows, double hz) {
  const std::vector<double>* best = nullptr;
  for (const auto& r : rows)
    if (!best || std::fabs(std::log(r[0] / hz)) < std::fabs(std::log((*best)[0] / hz))) best = &r;
  return best;
}

// The format id of the equaliser settings. A key in the command line is this text, a comma and the
// property id: id 0 is parametric-eq.enable and id 6 is parametric-eq.band6.gain, which
// SettingsByNameAndByGuidGiveTheSameOutput checks by comparing whole files.
constexpr const char* kEqFamily = "{F5ACD66C-F8FC-49F7-B756-1749ACB1A375}";
}  // namespace

// Half a second at 44100 Hz is 22050 frames, and the stage turns two channels into six. In RAW
// mode the tone must come out on the first two as generated, so the expected values can be
// computed here instead of stored.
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
    // With no --level given the tone has an amplitude of 0.25. The loop's step of 997 frames is
    // not a multiple of the 44.1-sample period, so the checks land on different phases of the
    // sine.
    const float want = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * n / 44100.0));
    EXPECT_FLOAT_EQ(wav.samples[n * 6], want) << n;
    EXPECT_FLOAT_EQ(wav.samples[n * 6 + 1], want) << n;
    // The added channels hold exactly 1e-12 and not 0, hence the exact comparison. In
    // LayoutPlacesAStereoFileOnTheFrontPair the extra channels are true zeros, because there the
    // stream is already six wide when it enters the stage.
    for (int c = 2; c < 6; ++c) EXPECT_EQ(wav.samples[n * 6 + c], 1e-12f) << n << " channel " << c;
  }
}

// RAW mode passes samples through, so a PCM file must come back bit for bit,
// full-scale values included, and a multichannel file keeps its mask.
TEST(ApoRenderTool, PcmFilesRoundTripThroughRawIncludingFullScale) {
  // `full` is the size of the most negative sample, 32768 for 16 bits and 8388608 for 24 bits. A
  // mask of 0 means that the case does not check the channel mask.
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
    // Both ends of the range, their neighbours, the steps around zero and the half-scale values:
    // the places where a wrong scale, rounding or clamp would show first.
    const int32_t edge[] = {-c.full, c.full - 1, -c.full + 1, -1, 0, 1, c.full / 2, -c.full / 2};
    for (int i = 0; i < 1600 * static_cast<int>(c.channels); ++i) {
      // After the edge values a pattern spreads over -full to full - 1. For 16 bits, i = 8 gives
      // 63352 % 65536 - 32768 = 30584. The largest product is 9599 * 7919, about 76 million, so it
      // fits an int.
      const int32_t k = i < 8 ? edge[i] : ((i * 7919) % (2 * c.full)) - c.full;
      // The division is exact: a float holds any 24-bit integer, and `full` is a power of two.
      // This is what allows the exact comparison of the samples after the round trip.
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
    // Only the sample data at the end of both files is compared, since the headers need not match.
    // The last case has 1600 * 6 * 3 = 28800 bytes of it. The byte count is even in every case, so
    // no pad byte follows the samples and shifts them.
    EXPECT_TRUE(std::equal(a.end() - static_cast<long>(src.samples.size() * SampleBytes(c.sample)), a.end(),
                           b.end() - static_cast<long>(src.samples.size() * SampleBytes(c.sample))));
  }
}

// The input must keep values beyond full scale, so the file is written with the default sample
// format and not as PCM. In RAW mode the values reach the writer unchanged, and the clipping
// counted is that of the conversion to 16 bits alone.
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
  // The 16-bit range is not symmetric: 1.5 stops at 32767, which reads back as 32767 / 32768,
  // while -2.0 stops at -32768, which is exactly -1.0.
  EXPECT_EQ(got.samples[1], 32767 / 32768.0f);
  EXPECT_EQ(got.samples[2], -1.0f);
  EXPECT_EQ(got.samples[4], -1.0f);
}

// Malformed headers: a clear message and exit 1, never a crash or a hang.
TEST(ApoRenderTool, MalformedFilesAreRefusedWithAMessage) {
  // `bytes` is the whole file as written to disk. `message` is a fragment that must appear both in
  // the error of ReadWav and in the output of the tool, so a changed wording in the reader must be
  // followed here.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  // The RIFF size counts what follows it, which is the four bytes of "WAVE" plus the body. A body
  // of 48 bytes, a 16-byte fmt and 16 bytes of data with their chunk headers, gives 52.
  auto riff = [](std::vector<unsigned char> body) {
    std::vector<unsigned char> b;
    Tag(b, "RIFF");
    Put32(b, static_cast<uint32_t>(4 + body.size()));
    Tag(b, "WAVE");
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  // The declared size and the body are separate on purpose: 16 bytes are written even when `size`
  // says 14. A larger size is filled up with zeros, and an odd one gets the pad byte that RIFF
  // requires.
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
    // cbSize counts the bytes after itself, so a 40-byte record should say 40 - 18 = 22. With size
    // 18 the loop below adds nothing. With 40 it fills the rest with zeros, which leaves a
    // sub-format that matches no known one.
    Put16(b, cbSize);
    while (b.size() < 8 + size) b.push_back(0);
    return b;
  };
  // A valid file body on which two cases build. Its first 14 bytes are the 8-byte chunk header and
  // 6 of the 16 format bytes, which gives the cut-off fmt chunk. Placed after the huge chunk it
  // must not be found.
  const std::vector<unsigned char> good = cat(fmt(16, 1, 2, 48000, 4, 16), data(16, 16));
  std::vector<unsigned char> hugeChunk;
  Tag(hugeChunk, "LIST");
  // The chunk starts at byte 12 and its body at byte 20. In 32 bits 20 + 0xFFFFFFF8 is 12 again,
  // so a reader that wraps would meet the same chunk for ever, or go on to read what follows as
  // valid.
  Put32(hugeChunk, 0xFFFFFFF8u);  // wraps a 32-bit position back into the file
  // Most cases keep the other fields consistent, so the named fault is the one refused. With 4000
  // channels of 16 bits, for example, the align is the matching 8000, while the block align case
  // says 6 where 2 channels of 16 bits need 4.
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
      {"ADPCM", riff(cat(fmt(16, 2, 2, 48000, 2, 4), data(16, 16))), "format tag 0x0002 (neither PCM nor float)"},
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
    // The same file goes through the tool, which must add the file name to the message. A hang
    // shows as code -2 after 20 seconds and so fails the check for exit code 1.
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
    // The bound includes the pad byte. For a size of 17 two zeros are written, one that belongs to
    // the body and one as padding; without the second the data chunk would start one byte too
    // early.
    for (uint32_t i = 16; i < fmtSize + (fmtSize & 1); ++i) fmt.push_back(0);
    Tag(data, "data");
    Put32(data, dataSize);
    for (int16_t v : {int16_t(-32768), int16_t(32767), int16_t(1)}) Put16(data, static_cast<uint16_t>(v));
    if (!dataFirst) data.push_back(0);  // pad byte of an odd size, or a stray byte at the end
    Tag(b, "RIFF");
    // The RIFF size is the largest possible value in every case here, so the reader must find its
    // way by the chunks and the real end of the file.
    Put32(b, 0xFFFFFFFFu);
    Tag(b, "WAVE");
    const auto& first = dataFirst ? data : fmt;
    const auto& second = dataFirst ? fmt : data;
    b.insert(b.end(), first.begin(), first.end());
    b.insert(b.end(), second.begin(), second.end());
    return b;
  };
  // `dataSize` is what the header claims, while the file holds three 16-bit samples whatever it
  // says. `frames` is what must be read: a claim of 5 bytes gives 5 / 2 = 2 whole frames, and a
  // claim of 0xFFFFFFFF gives the 3 that are there.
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
  // A complete and valid command by itself, so whatever a case appends is the mistake that must be
  // reported. Cases that need another class, tone or mode spell out the whole command.
  const std::string base = "--class PlaybackMFX --tone 1000 --seconds 0.1 --out " + out + " ";
  struct Case {
    std::string args;
    const char* message;
  };
  // Some values are chosen to slip through a careless parser: 4294967297 is 2^32 + 1 and would
  // become 1 in 32 bits, 1e400 is too large for a double, and "48k" starts with a valid number. A
  // tone of 30000 Hz lies above half of the 48000 Hz rate, which is 24000.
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
      // Values the stage would refuse, clamp or not send, said as the stage would treat them.
      {base + "parametric-eq.enable=2", "'parametric-eq.enable' takes 0 or 1, not 2"},
      {base + "reverb.preset=28", "outside 0..27 (the stage refuses it"},
      {base + "key-shift.semitones=13", "outside -12..12 (the stage would use 12)"},
      {base + "channel-eq.channel1=12;12;99", "gain 3 '99' is outside -20..20 dB"},
      {base + "channel-eq.channel2=1,2,3", "gain 1 '1,2,3' has more than a number"},
      {base + "channel-eq.channel3=a;b", "gain 1 'a' is not a whole number"},
      {base + "channel-eq.channel4=1;2;3;4;5;6;7;8;9;10;11", "11 gains, more than the ten bands"},
      {base + "channel-eq.channel5=1;;2", "gain 2 '' is not a whole number"},
      {"--class PlaybackSFX --tone 1000 --out " + out + " virtual-bass.freq=120", "120 is not one of 100,150,200,250,300,350,400"},
      {"--class PlaybackEFX --tone 1000 --out " + out + " ai-render.tde-enable=2", "takes 0 or 1, not 2"},
      {"--class RecordingMFX --tone 1000 --out " + out + " voice-changer.preset=4", "outside 0..3 (the stage would not send it"},
      // The new options.
      {base + "--layout 6.1", "--layout takes 5.1 or 7.1"},
      {base + "--channels 6 --in-channels 2", "at least as wide"},
      {base + "--reference " + out, "--reference feeds the echo canceller of RecordingMFX"},
      {base + "--change 0.5", "--change needs a value"},
      {base + "--change -1 parametric-eq.enable=1", "--change takes a number"},
      {base + "--change 0.5 parametric-eq.enable=7", "--change: setting 'parametric-eq.enable' takes 0 or 1"},
      {"--class PlaybackSFX --tone 1000 --out " + out + " --change 0.1 virtual-bass.corner=100",
       "virtual-bass.corner is read only when the stream starts"},
      {base + "--settings C:\\no-such-settings.txt", "--settings: cannot open"},
      {"--class PlaybackMFX --response " + out + " --change 0.1 parametric-eq.enable=1", "go with a render"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = RunTool(c.args, 20000);
    // Exit code 2 is for mistakes in the command line. It is kept apart from 1, which the tool
    // returns for an unreadable file, a missing DLL or a refused format.
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

// The arguments are well formed here and the failure comes from the machine, so the exit code is
// 1. The message must give the DLL, the folder searched and the option that changes it.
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
  // The rate passes the argument check and is refused later by the stage, so the code is 1 and not
  // the 2 of a bad argument.
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("input format 2 channels, 768000 Hz"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("APOERR_FORMAT_NOT_SUPPORTED"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("PlaybackMFX does not"), std::string::npos) << r.output;
}

TEST(ApoRenderTool, VersionListAndHelp) {
  ToolRun r = RunTool("--version");
  EXPECT_EQ(r.code, 0);
  // The whole output is compared, so --version must print nothing else.
  EXPECT_EQ(r.output, std::string("apo-render ") + NV_VERSION_STRING + "\n");
  r = RunTool("--list");
  EXPECT_EQ(r.code, 0);
  for (const char* s : {"PlaybackEFX", "PlaybackMFX", "PlaybackSFX", "RecordingEFX", "RecordingMFX",
                        "parametric-eq.band{n}.gain", "-20..20", "mic-eq.enable", "{F5ACD66C-F8FC-49F7-B756-1749ACB1A375},0"})
    EXPECT_NE(r.output.find(s), std::string::npos) << s;
  r = RunTool("--list --class RecordingEFX");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("mic-eq.enable"), std::string::npos);
  // With a class given, the list must leave out what that class does not read; parametric-eq is
  // listed when no class is named.
  EXPECT_EQ(r.output.find("parametric-eq"), std::string::npos);
  EXPECT_EQ(RunTool("--help").code, 0);
}

// The DLL's version resource carries the same version as the tool.
TEST(ApoRenderTool, DllVersionResourceHasTheProjectVersion) {
  wchar_t dir[1024];
  const DWORD n = GetEnvironmentVariableW(L"NV_DIST_DIR", dir, 1024);
  // The call returns 0 when the variable is not set, and the needed size, terminator included,
  // when the buffer is too small. The two bounds together therefore mean that `dir` holds the
  // complete value.
  ASSERT_TRUE(n > 0 && n < 1024);
  std::wstring path(dir, n);
  if (path[0] == L'/') path = L"Z:" + path;
  path += L"\\NVAPO_Effect.dll";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  // This pointer and `text` below are set to point into `info`, so that buffer must live as long
  // as they are used.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // Each 32-bit field packs two 16-bit parts. Version 1.2.3 would give 0x00010002 here and
  // 0x00030000 in the lower field, whose last part must be 0.
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(NV_VERSION_MAJOR << 16 | NV_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(NV_VERSION_PATCH << 16));
  wchar_t* text = nullptr;
  // The block name combines the language 0409, US English, with the code page 04b0, which is 1200
  // for Unicode. The resource must use the same block, or the query fails.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", reinterpret_cast<void**>(&text), &len));
  const std::string want = NV_VERSION_RESOURCE_STRING;
  // The string is widened one character at a time, which is right as long as the version text is
  // plain ASCII.
  EXPECT_EQ(std::wstring(text), std::wstring(want.begin(), want.end()));
}

// Every catalog name resolves to one key, and that key's GUID form back to the same name.
TEST(ApoRenderSettings, NamesAndKeysResolveToEachOther) {
  for (const nv_catalog::StageKeys& s : nv_catalog::kStages) {
    for (size_t r = 0; r < s.count; ++r) {
      const nv_catalog::KeyRow& row = s.rows[r];
      // One row can stand for several settings. The "{n}" in its name is replaced by first + i, so
      // a row that starts at 1 and has a count of 10 is checked as the names 1 to 10.
      for (uint32_t i = 0; i < row.count; ++i) {
        std::string name = row.name;
        const size_t at = name.find("{n}");
        if (at != std::string::npos) name.replace(at, 3, std::to_string(row.first + i));
        // A text row takes a list, so two gains serve as its value. For a number the upper end of
        // the range is used, which must be accepted.
        const std::string value = row.kind == nv_catalog::ValueKind::Text ? "1;2" : std::to_string(row.max);
        Setting byName, byKey;
        std::string error;
        ASSERT_TRUE(ParseSetting(name + "=" + value, s.stage, &byName, &error)) << error;
        const PROPERTYKEY key = nv_catalog::RowKey(row, i);
        EXPECT_EQ(KeyText(byName.key), KeyText(key)) << name;
        ASSERT_TRUE(ParseSetting(KeyText(key) + "=" + value, s.stage, &byKey, &error)) << error;
        EXPECT_EQ(byKey.name, name);
        EXPECT_EQ(byKey.number, byName.number);
        if (row.kind == nv_catalog::ValueKind::Text) continue;
        // One step beyond either end is refused (where the kind holds it), and so is a value
        // inside the range that is not in the row's set.
        const int64_t lowest = row.kind == nv_catalog::ValueKind::Signed ? INT32_MIN : 0;
        const int64_t highest = row.kind == nv_catalog::ValueKind::Signed ? INT32_MAX : nv_catalog::kU32Max;
        ASSERT_TRUE(ParseSetting(name + "=" + std::to_string(row.min), s.stage, &byName, &error)) << error;
        // The guard leaves out the step below when the type cannot hold it, for example -1 for an
        // unsigned row that starts at 0. The limits are 64-bit, so one step past a 32-bit end does
        // not wrap back into the range.
        if (row.min > lowest) {
          EXPECT_FALSE(ParseSetting(name + "=" + std::to_string(row.min - 1), s.stage, &byName, &error)) << name;
        }
        if (row.max < highest) {
          EXPECT_FALSE(ParseSetting(name + "=" + std::to_string(row.max + 1), s.stage, &byName, &error)) << name;
        }
        // This runs for rows with a fixed set of values and is skipped when there is none. Each
        // number from the minimum to the maximum is tried, and the parser must agree with Takes on
        // it.
        for (int64_t v = row.min; row.values && v <= row.max; ++v)
          EXPECT_EQ(ParseSetting(name + "=" + std::to_string(v), s.stage, &byName, &error), row.Takes(v)) << name << "=" << v;
      }
    }
  }
  // Names are matched without regard to case. The number is kept in an unsigned 32-bit field, so
  // -12 is stored as 4294967284 and must be converted back to a signed type to be read as a gain.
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
  // One key is given bare and the other after --set, so both ways of passing a setting are covered
  // by the comparison of the two files.
  r = RunTool(base + guid + " " + kEqFamily + ",0=1 --set " + kEqFamily + ",6=12");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(ReadBytes(named), ReadBytes(guid));
  WavData a, b;
  std::string error;
  ASSERT_TRUE(ReadWav(plain, &a, &error)) << error;
  ASSERT_TRUE(ReadWav(named, &b, &error)) << error;
  // The first 12000 of 24000 frames are left out so that the filter's start does not count. A lift
  // of 12 dB is a factor of about 3.98, which takes the tone from 0.25 to about 0.995, still below
  // full scale.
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
  // Column 1 is the level of the first channel and column 3 that of the second. The points at 50
  // and 15000 Hz below show that the lift stays near its band.
  EXPECT_NEAR((*Nearest(rows, 1000))[1], 12.0, 0.5);
  EXPECT_NEAR((*Nearest(rows, 1000))[3], 12.0, 0.5);
  EXPECT_NEAR((*Nearest(rows, 50))[1], 0.0, 0.5);
  EXPECT_NEAR((*Nearest(rows, 15000))[1], 0.0, 0.5);
  // RAW mode: flat and in phase, one channel driven, the other silent.
  r = RunTool("--class PlaybackMFX --record 88 --raw --drive 1 --rate 44100 --response " + csv);
  ASSERT_EQ(r.code, 0) << r.output;
  rows = ReadCsv(csv);
  // With --drive 1 the signal goes into the second channel, so its level and phase in columns 3
  // and 4 must be near 0 while the first channel stays below -100 dB.
  for (const auto& row : rows) {
    EXPECT_NEAR(row[3], 0.0, 0.01) << row[0];
    EXPECT_NEAR(row[4], 0.0, 0.1) << row[0];
    EXPECT_LT(row[1], -100.0) << row[0];
  }
}

// A long file streams through with memory that does not grow with its length.
TEST(ApoRenderTool, LongFilesStreamWithBoundedMemory) {
  // A one-second block is written over and over, so the file is made without holding it in memory;
  // a fraction of a second is dropped. An ASSERT that fails in here leaves the lambda and not the
  // test.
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
  // 240 seconds at 48000 Hz are 11520000 frames.
  EXPECT_NE(big.output.find("11520000 frames"), std::string::npos) << big.output;
  EXPECT_EQ(ReadBytes(out).size(), ReadBytes(longIn).size());
  std::printf("peak working set: %zu bytes for 2 s, %zu bytes for 240 s\n", small.peakBytes, big.peakBytes);
  if (small.peakBytes == 0 || big.peakBytes == 0) GTEST_SKIP() << "no memory counters for child processes";
  // The allowance of 16 MiB covers the normal variation between two runs but is far below the 92
  // MB the samples would take as floats, so a tool that loads the whole file fails here.
  EXPECT_LT(big.peakBytes, small.peakBytes + 16u * 1024 * 1024) << small.peakBytes << " " << big.peakBytes;
  DeleteFileA(longIn.c_str());
  DeleteFileA(out.c_str());
}

// An output that names the input file, however it is spelt, is refused before
// anything is written: the input stays as it was.
TEST(ApoRenderTool, AnOutputThatIsTheInputIsRefused) {
  const std::string in = TempPath("keep.wav");
  WavData src;
  src.format.rate = 48000;
  src.format.channels = 2;
  src.samples.assign(9600, 0.125f);
  std::string error;
  ASSERT_TRUE(WriteWav(in, src, &error)) << error;
  const std::string link = TempPath("keep-link.wav");
  // A link left over from an earlier run would make CreateHardLinkA fail, and the case would be
  // dropped without a word.
  DeleteFileA(link.c_str());
  // Some file systems have no hard links. The link case is then left out and the others still run.
  const bool linked = CreateHardLinkA(link.c_str(), in.c_str(), nullptr) != 0;
  const std::vector<unsigned char> before = ReadBytes(in);
  struct Case {
    std::string out, args;
  };
  // The input is named by the same text, in other letter case, through "..", and as the reference
  // of a generated tone. Comparing the path strings would miss the second and third.
  std::vector<Case> cases = {
      {in, "--in " + in},
      {kDir + "KEEP.WAV", "--in " + in},
      {kDir + "..\\apo-render-test\\.\\keep.wav", "--in " + in},
      {in, "--tone 1000 --reference " + in},
  };
  if (linked) cases.push_back({link, "--in " + in});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + " / " + c.args);
    const ToolRun r = RunTool("--class RecordingMFX " + c.args + " --out " + c.out);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("is the input file"), std::string::npos) << r.output;
    EXPECT_EQ(ReadBytes(in), before);
  }
  // Another file of the same name elsewhere is a different file.
  CreateDirectoryA((kDir + "other").c_str(), nullptr);
  // Shows that the check goes by the file and not by its name: the same name in another folder
  // must be accepted and rendered.
  const ToolRun r = RunTool("--class RecordingMFX --in " + in + " --out " + kDir + "other\\keep.wav");
  EXPECT_EQ(r.code, 0) << r.output;
  DeleteFileA(link.c_str());
}

// After the render, a line per output channel says what the stage did; when it
// passed everything through, the reasons the tool can know follow.
TEST(ApoRenderTool, SaysWhyAStagePassedTheStreamThrough) {
  struct Case {
    std::string args;
    const char* reason;  // null: the stage processed the stream
  };
  const std::string out = TempPath("why.wav");
  const std::vector<Case> cases = {
      {"--class PlaybackSFX --rate 32000 hf-enhancer.enable=1", "32000 Hz: the render stages work at 44.1 or 48 kHz"},
      {"--class PlaybackMFX", "no effect is switched on"},
      {"--class PlaybackMFX --record 88 --raw parametric-eq.enable=1 parametric-eq.band6.gain=6", "RAW mode"},
      {"--class PlaybackEFX headphone-surround.enable=1", "headphone-surround.enable: it needs an 8-channel stream"},
      {"--class PlaybackMFX --channels 6 channel-swap.enable=1", "the swap acts only while another effect"},
      {"--class RecordingMFX --channels 1 --out-channels 2 echo-cancel.enable=1", "needs a far-end reference"},
      {"--class RecordingMFX --channels 1 headset-nc.enable=1", "needs two microphones"},
      {"--class RecordingMFX ai-capture.nr-enable=1", "this build has no module for it"},
      {"--class PlaybackMFX parametric-eq.enable=1 parametric-eq.band6.gain=6", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = RunTool("--tone 1000 --seconds 0.3 --out " + out + " " + c.args);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("out 0 ("), std::string::npos) << r.output;
    if (c.reason) {
      EXPECT_NE(r.output.find("passed through unchanged"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("passed the stream through; likely because:"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.output.find("passed"), std::string::npos) << r.output;
      // The band's lift at its centre, read from the line.
      const size_t at = r.output.find("out 0 (FL): ");
      // The prefix "out 0 (FL): " is 12 characters long, so the conversion starts at the level and
      // stops at the first character that is not part of the number.
      EXPECT_NEAR(std::stod(r.output.substr(at + 12)), 6.0, 0.5) << r.output;
    }
  }
  // The rates the tool names as unserved are the ones at which the render stages pass audio through.
  struct Rate {
    unsigned hz;
    bool served;
  };
  // 8000 and 88200 Hz are served although the message speaks of 44.1 and 48 kHz, so each rate is
  // checked against the actual result. The pass-through line and the reason must appear together
  // or not at all.
  for (const Rate& c : {Rate{8000, true}, Rate{12000, false}, Rate{32000, false}, Rate{88200, true}, Rate{384000, false}}) {
    SCOPED_TRACE(c.hz);
    const ToolRun r = RunTool("--class PlaybackSFX --tone 100 --seconds 0.3 --rate " + std::to_string(c.hz) + " --out " +
                              out + " speech-clarity.enable=1");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find("passed the stream through") == std::string::npos, c.served) << r.output;
    EXPECT_EQ(r.output.find(" Hz: the render stages work at 44.1 or 48 kHz") == std::string::npos, c.served) << r.output;
  }
}

TEST(ApoRenderTool, ListShowsDefaultsAndWhatTheStagesDo) {
  const ToolRun r = RunTool("--list");
  ASSERT_EQ(r.code, 0);
  // Cuts the entry of one setting out of the list. The end is searched from the "default" line on,
  // since a name such as parametric-eq.band{n}.freq holds a brace itself and would end the entry
  // too soon. An unknown name gives an empty string, which the caller asserts against.
  auto entry = [&](const std::string& name) {
    const size_t at = r.output.find("  " + name + " ");
    if (at == std::string::npos) return std::string();
    const size_t end = r.output.find('{', r.output.find("\n      default", at));  // the key's GUID closes the entry
    return r.output.substr(at, end - at);
  };
  struct Case {
    const char* name;
    std::vector<const char*> says;
  };
  const std::vector<Case> cases = {
      {"virtual-bass.freq", {"100,150,200,250,300,350,400", "default 200"}},
      {"channel-swap.enable", {"centre and LFE", "default 0"}},
      {"bass-manager.speaker-flags", {"full-range"}},
      {"bass-manager.crossover", {"40..1000 clamped", "default 100"}},
      {"mic-eq.pregain", {"-20..20 clamped", "only while a band gain is not 0"}},
      {"mic-echo.level", {"-100..23 clamped", "default -96"}},
      {"noise-reduction.level", {"6..20 clamped", "default 15"}},
      {"echo-cancel.tail", {"does not estimate", "default 20"}},
      {"virtual-bass.corner", {"read when the stream starts"}},
      {"parametric-eq.band{n}.freq  (n = 1..10)", {"default 30, 60, 120"}},
  };
  for (const Case& c : cases) {
    const std::string e = entry(c.name);
    ASSERT_FALSE(e.empty()) << c.name;
    for (const char* s : c.says) EXPECT_NE(e.find(s), std::string::npos) << c.name << ": " << s << "\n" << e;
  }
  EXPECT_EQ(entry("channel-swap.enable").find("rear"), std::string::npos);
  EXPECT_EQ(entry("bass-manager.speaker-flags").find("small speakers)"), std::string::npos);
}

// A stereo file on the front pair of a 7.1 stream reaches the endpoint stage's
// virtualiser; on its own two channels it does not.
TEST(ApoRenderTool, LayoutPlacesAStereoFileOnTheFrontPair) {
  const std::string in = TempPath("stereo.wav"), out = TempPath("wide.wav");
  WavData src;
  src.format.rate = 48000;
  src.format.channels = 2;
  src.format.sample = SampleFormat::Pcm16;
  for (int i = 0; i < 14400; ++i) {
    // Values are rounded to whole 16-bit steps first, so writing the file loses nothing and the
    // output can be compared exactly. The two channels carry different frequencies, so a swap of
    // left and right would be noticed.
    src.samples.push_back(static_cast<float>(std::lround(8000 * std::sin(i * 0.05))) / 32768.0f);
    src.samples.push_back(static_cast<float>(std::lround(8000 * std::sin(i * 0.031))) / 32768.0f);
  }
  std::string error;
  ASSERT_TRUE(WriteWav(in, src, &error)) << error;
  ToolRun r = RunTool("--class PlaybackMFX --in " + in + " --layout 5.1 --record 88 --raw --out " + out);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("6 channels (mask 0x3F)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("out 0 (FL): passed through unchanged"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("out 5 (BR): silent, as its input"), std::string::npos) << r.output;
  WavData got;
  ASSERT_TRUE(ReadWav(out, &got, &error)) << error;
  ASSERT_EQ(got.format.channels, 6u);
  ASSERT_EQ(got.samples.size(), 14400u * 6);
  for (size_t i = 0; i < 14400; i += 97) {
    EXPECT_EQ(got.samples[i * 6], src.samples[i * 2]) << i;
    EXPECT_EQ(got.samples[i * 6 + 1], src.samples[i * 2 + 1]) << i;
    for (int c = 2; c < 6; ++c) EXPECT_EQ(got.samples[i * 6 + c], 0.0f) << i << " channel " << c;
  }
  // The same stereo file in an eight-channel layout gives the stage the width it needs. The run
  // after it leaves the layout out, and the stage then passes the two channels through and the
  // tool gives the reason.
  r = RunTool("--class PlaybackEFX --in " + in + " --layout 7.1 --out " + out + " headphone-surround.enable=1");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("8 channels (mask 0x63F)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("passed the stream through"), std::string::npos) << r.output;
  r = RunTool("--class PlaybackEFX --in " + in + " --out " + out + " headphone-surround.enable=1");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("needs an 8-channel stream"), std::string::npos) << r.output;
}

// The far end played through the render loopback is what the echo canceller
// removes: a microphone holding only the delayed far end comes out far quieter
// with the reference than without it.
TEST(ApoRenderTool, ReferenceFeedsTheEchoCanceller) {
  const std::string farPath = TempPath("farEnd.wav"), mic = TempPath("mic.wav"), out = TempPath("aec.wav");
  WavData farEnd, nearEnd;
  farEnd.format.rate = nearEnd.format.rate = 48000;
  farEnd.format.channels = nearEnd.format.channels = 1;
  // A fixed seed makes the noise the same in every run, so the measured reduction can be compared
  // between runs.
  uint32_t seed = 12345;
  const size_t n = 48000 * 4, delay = 960;  // 20 ms of echo path
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits of the seed divided by 2^24 give a value from 0 up to but not including 1,
    // which becomes -0.3 to 0.3. The next line makes the level swing between 0.2 and 1.0 of that,
    // three times a second.
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.6;
    farEnd.samples.push_back(static_cast<float>(noise * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * i / 48000))));
  }
  // The microphone holds the far end at half its amplitude and nothing else, so whatever is left
  // in the output is echo that was not removed.
  for (size_t i = 0; i < n; ++i) nearEnd.samples.push_back(i >= delay ? 0.5f * farEnd.samples[i - delay] : 0.0f);
  std::string error;
  ASSERT_TRUE(WriteWav(farPath, farEnd, &error)) << error;
  ASSERT_TRUE(WriteWav(mic, nearEnd, &error)) << error;
  const std::string base = "--class RecordingMFX --in " + mic + " --out-channels 2 --out " + out +
                           " echo-cancel.enable=1 noise-reduction.enable=1";
  // Measures the last of the four seconds, which gives the canceller three to adapt. Both runs
  // write the same output file, so it must be called before the next run. The 1e-30 keeps the
  // logarithm finite for pure silence.
  auto lastSecondDb = [&]() {
    WavData got;
    std::string e;
    EXPECT_TRUE(ReadWav(out, &got, &e)) << e;
    return 20 * std::log10(Rms(got.samples, 2, 0, got.samples.size() / 2 - 48000) + 1e-30);
  };
  ToolRun r = RunTool(base);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("needs a far-end reference"), std::string::npos) << r.output;
  const double without = lastSecondDb();
  r = RunTool(base + " --reference " + farPath);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output.find("unheard"), std::string::npos) << r.output;
  const double with = lastSecondDb();
  std::printf("echo left: %.1f dBFS without the reference, %.1f dBFS with it\n", without, with);
  // 20 dB less means that at most a tenth of the amplitude is left.
  EXPECT_LT(with, without - 20.0);
  // Without echo cancellation the stage opens no loopback, and the tool says so.
  r = RunTool("--class RecordingMFX --in " + mic + " --out " + out + " --reference " + farPath);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("opened no render loopback"), std::string::npos) << r.output;
  // The farEnd end must have the input's rate.
  farEnd.format.rate = 44100;
  ASSERT_TRUE(WriteWav(farPath, farEnd, &error)) << error;
  r = RunTool(base + " --reference " + farPath);
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_NE(r.output.find("the input's rate (48000 Hz)"), std::string::npos) << r.output;
}

// A settings file gives the same render as the same settings on the command line;
// its mistakes are named by line.
TEST(ApoRenderTool, SettingsFileReadsOneSettingALine) {
  const std::string file = TempPath("eq.txt"), a = TempPath("file.wav"), b = TempPath("args.wav");
  {
    // Binary mode keeps the mixed line ends as typed. The block closes the stream before the tool
    // runs, so the whole text is on disk by then.
    std::ofstream f(file, std::ios::binary);
    // The text covers a comment line, a blank line, spaces around the equals sign and before the
    // name, a comment after a value, and a last line without a line end.
    f << "# a lift at 1 kHz\r\n\r\nparametric-eq.enable = 1\r\n  parametric-eq.band6.gain=9   # centre band\n"
         "channel-eq.enable=1\nchannel-eq.channel1=0;0;0;0;0;3";
  }
  ToolRun r = RunTool("--class PlaybackMFX --tone 1000 --seconds 0.3 --settings " + file + " --out " + a);
  ASSERT_EQ(r.code, 0) << r.output;
  r = RunTool("--class PlaybackMFX --tone 1000 --seconds 0.3 --out " + b +
              " parametric-eq.enable=1 parametric-eq.band6.gain=9 channel-eq.enable=1 channel-eq.channel1=0;0;0;0;0;3");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(ReadBytes(a), ReadBytes(b));
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {Case{"parametric-eq.enable=1\n\nreverb.preset=99\n", "eq.txt:3: setting 'reverb.preset'"},
                        Case{"# only a comment\nloud\n", "eq.txt:2: 'loud' is not SETTING=VALUE"},
                        Case{"mic-eq.enable=1\n", "eq.txt:1: setting 'mic-eq.enable' is read by RecordingEFX"}}) {
    {
      std::ofstream f(file, std::ios::binary);
      f << c.text;
    }
    r = RunTool("--class PlaybackMFX --tone 1000 --seconds 0.1 --settings " + file + " --out " + a);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

// A setting changed mid-stream takes effect from then on, as a control panel's change does.
TEST(ApoRenderTool, ChangeSetsASettingMidStream) {
  const std::string out = TempPath("change.wav");
  const ToolRun r = RunTool("--class PlaybackMFX --tone 1000 --seconds 1 --out " + out +
                            " parametric-eq.enable=1 --change 0.5 parametric-eq.band6.gain=12");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("at 0.500 s: parametric-eq.band6.gain = 12"), std::string::npos) << r.output;
  WavData got;
  std::string error;
  ASSERT_TRUE(ReadWav(out, &got, &error)) << error;
  // The level of the first channel in dB against the unchanged tone, whose RMS is 0.25 / sqrt(2).
  // `from` and `to` are frames, with `to` not included.
  auto levelDb = [&](size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(got.samples[2 * i]) * got.samples[2 * i];
    return 20 * std::log10(std::sqrt(sum / (to - from)) / (0.25 / std::sqrt(2.0)));
  };
  // The change falls at frame 24000. The first range ends before it, and the second starts at
  // 33600, which is 0.2 seconds after it, so the transition is in neither.
  EXPECT_NEAR(levelDb(4800, 23000), 0.0, 0.3);
  EXPECT_NEAR(levelDb(33600, 48000), 12.0, 0.7);
}

// The sweep stays below the output limiter unless asked otherwise, and a loud one is flagged.
TEST(ApoRenderTool, ResponseWarnsWhenTheLimiterActs) {
  const std::string csv = TempPath("loud.csv");
  ToolRun r = RunTool("--class PlaybackMFX --response " + csv + " parametric-eq.enable=1 parametric-eq.band6.gain=20");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
  auto rows = ReadCsv(csv);
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR((*Nearest(rows, 1000))[1], 20.0, 0.5);
  // A lift of 20 dB is a factor of 10, so a sweep at 0.5 would reach 5.0 at the centre of the
  // band. The limiter must hold that down, and the measured lift falls below its true value.
  r = RunTool("--class PlaybackMFX --level 0.5 --response " + csv + " parametric-eq.enable=1 parametric-eq.band6.gain=20");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("warning: the output reached"), std::string::npos) << r.output;
  std::ifstream f(csv);
  std::stringstream ss;
  ss << f.rdbuf();
  // The warning is also kept in the CSV, as a line starting with '#', so that it stays with the
  // numbers. ReadCsv skips such lines, so the rows can still be read below.
  EXPECT_NE(ss.str().find("# warning: the output reached"), std::string::npos);
  rows = ReadCsv(csv);
  EXPECT_LT((*Nearest(rows, 1000))[1], 15.0);  // the limiter's doing, which the warning names
}
