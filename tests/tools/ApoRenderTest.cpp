#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <string>

#include "WavFile.h"

namespace {
std::string WinPath(std::string p) {
  if (!p.empty() && p[0] == '/') p.insert(0, "Z:");
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Runs apo-render with the arguments; returns its exit code (-1 when it cannot start).
int RunTool(const std::string& args) {
  std::string cmd = "\"";
  cmd += WinPath(NV_APO_RENDER_EXE);
  cmd += "\" ";
  cmd += args;
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
}  // namespace

TEST(ApoRenderTool, RendersAGeneratedToneWithChannelConversion) {
  CreateDirectoryW(L"C:\\Temp", nullptr);
  const std::string out = "C:\\Temp\\apo-render-tone.wav";
  ASSERT_EQ(RunTool("--tone 1000 --seconds 0.5 --rate 44100 --channels 2 --out-channels 6 --class PlaybackSFX "
                    "--record 88 --raw --out " + out),
            0);
  WavData wav;
  std::string error;
  ASSERT_TRUE(ReadWav(out, &wav, &error)) << error;
  EXPECT_EQ(wav.rate, 44100u);
  EXPECT_EQ(wav.channels, 6u);
  EXPECT_TRUE(wav.isFloat);
  ASSERT_EQ(wav.samples.size(), 22050u * 6);
  for (size_t n = 0; n < 22050; n += 997) {
    const float want = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * n / 44100.0));
    EXPECT_FLOAT_EQ(wav.samples[n * 6], want) << n;
    EXPECT_FLOAT_EQ(wav.samples[n * 6 + 1], want) << n;
    for (int c = 2; c < 6; ++c) EXPECT_EQ(wav.samples[n * 6 + c], 1e-12f) << n << " channel " << c;
  }
  DeleteFileA(out.c_str());
}

TEST(ApoRenderTool, SixteenBitFilesRoundTripThroughRaw) {
  CreateDirectoryW(L"C:\\Temp", nullptr);
  const std::string in = "C:\\Temp\\apo-render-in16.wav", out = "C:\\Temp\\apo-render-out16.wav";
  WavData src;
  src.rate = 16000;
  src.channels = 1;
  src.isFloat = false;
  for (int i = 0; i < 1600; ++i) src.samples.push_back(static_cast<float>((i * 37) % 2001 - 1000) / 32768.0f);
  std::string error;
  ASSERT_TRUE(WriteWav(in, src, &error)) << error;
  ASSERT_EQ(RunTool("--in " + in + " --class RecordingMFX --record 80 --raw --out " + out), 0);
  WavData got;
  ASSERT_TRUE(ReadWav(out, &got, &error)) << error;
  EXPECT_FALSE(got.isFloat);
  EXPECT_EQ(got.rate, 16000u);
  EXPECT_EQ(got.channels, 1u);
  EXPECT_EQ(got.samples, src.samples);
  EXPECT_NE(RunTool("--class NoSuchClass --tone 1000 --out " + out), 0);
  DeleteFileA(in.c_str());
  DeleteFileA(out.c_str());
}
