// CNvPipe against a server end in the same program (Windows): whole transfers,
// deadlines, cancellation from another thread, a server that goes away, and
// the identification-only access the server gets.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "links/NvPipe.h"

namespace {

std::wstring PipePath(const wchar_t* name) {
  wchar_t p[128];
  swprintf(p, 128, L"\\\\.\\pipe\\NvPipeTest_%ls_%lu", name, GetCurrentProcessId());
  return p;
}

// One server instance, connected on a thread of its own.
struct Server {
  HANDLE h;
  std::thread connect;
  explicit Server(const std::wstring& path)
      : h(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                           4096, 4096, 0, nullptr)) {
    connect = std::thread([this] { ConnectNamedPipe(h, nullptr); });
  }
  void Connected() {
    if (connect.joinable()) connect.join();
  }
  ~Server() {
    Connected();
    DisconnectNamedPipe(h);
    CloseHandle(h);
  }
};

double MsSince(ULONGLONG t0) { return static_cast<double>(NvPipeClockUs() - t0) / 1000.0; }

}  // namespace

TEST(NvPipe, OpenWithoutServerFails) {
  CNvPipe p;
  EXPECT_FALSE(p.Open(PipePath(L"absent").c_str()));
  EXPECT_FALSE(p.IsOpen());
  char b[4];
  EXPECT_EQ(p.Write(b, 4, 10), NvPipeIo::Failed);
  EXPECT_EQ(p.Read(b, 4, 10), NvPipeIo::Failed);
}

TEST(NvPipe, ReadGathersTheServersPiecesAndTimesOutOnAShortOne) {
  const std::wstring path = PipePath(L"pieces");
  Server s(path);
  CNvPipe p;
  ASSERT_TRUE(p.Open(path.c_str()));
  s.Connected();
  ASSERT_EQ(p.Write("ping", 4, 100), NvPipeIo::Ok);
  char got[8] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(s.h, got, 4, &n, nullptr));
  EXPECT_EQ(std::string(got, n), "ping");

  std::thread writer([&] {
    DWORD w;
    WriteFile(s.h, "abc", 3, &w, nullptr);
    Sleep(20);
    WriteFile(s.h, "defgh", 5, &w, nullptr);
  });
  char buf[8] = {};
  EXPECT_EQ(p.Read(buf, 8, 1000, &n), NvPipeIo::Ok);
  writer.join();
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");

  // Three bytes of four: the deadline ends the read, with what arrived counted.
  DWORD w;
  WriteFile(s.h, "xyz", 3, &w, nullptr);
  const ULONGLONG t0 = NvPipeClockUs();
  EXPECT_EQ(p.Read(buf, 4, 30, &n), NvPipeIo::Timeout);
  const double ms = MsSince(t0);
  EXPECT_EQ(n, 3u);
  EXPECT_GE(ms, 25.0);
  EXPECT_LT(ms, 500.0);

  // ReadSome returns as soon as anything is there.
  WriteFile(s.h, "q", 1, &w, nullptr);
  EXPECT_EQ(p.ReadSome(buf, 8, 1000, &n), NvPipeIo::Ok);
  EXPECT_EQ(n, 1u);
}

TEST(NvPipe, CancelFromAnotherThreadEndsAWaitingRead) {
  const std::wstring path = PipePath(L"cancel");
  Server s(path);
  CNvPipe p;
  ASSERT_TRUE(p.Open(path.c_str()));
  s.Connected();
  std::thread canceller([&] {
    Sleep(30);
    p.Cancel();
  });
  char b[4];
  const ULONGLONG t0 = NvPipeClockUs();
  EXPECT_EQ(p.Read(b, 4, 10000), NvPipeIo::Cancelled);
  EXPECT_LT(MsSince(t0), 2000.0);
  canceller.join();
  EXPECT_EQ(p.Write(b, 4, 100), NvPipeIo::Cancelled);  // until the pipe is opened again
}

TEST(NvPipe, ServerGoingAwayFailsTheTransfer) {
  const std::wstring path = PipePath(L"gone");
  Server s(path);
  CNvPipe p;
  ASSERT_TRUE(p.Open(path.c_str()));
  s.Connected();
  std::thread closer([&] {
    Sleep(20);
    DisconnectNamedPipe(s.h);
  });
  char b[4];
  EXPECT_EQ(p.Read(b, 4, 5000), NvPipeIo::Failed);
  closer.join();
  EXPECT_EQ(p.Write(b, 4, 100), NvPipeIo::Failed);
}

// The server may learn who the client is but not act as it. Wine hands every
// pipe server a full impersonation token, so there this can only run on Windows.
TEST(NvPipe, ServerGetsIdentificationOnly) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine does not keep the impersonation level the client asks for";
  const std::wstring path = PipePath(L"sqos");
  Server s(path);
  CNvPipe p;
  ASSERT_TRUE(p.Open(path.c_str()));
  s.Connected();
  ASSERT_EQ(p.Write("x", 1, 100), NvPipeIo::Ok);
  char c;
  DWORD n;
  ASSERT_TRUE(ReadFile(s.h, &c, 1, &n, nullptr));
  std::atomic<int> level{-1};
  std::thread t([&] {
    if (!ImpersonateNamedPipeClient(s.h)) return;
    HANDLE tok = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &tok)) {
      SECURITY_IMPERSONATION_LEVEL l;
      DWORD len = 0;
      if (GetTokenInformation(tok, TokenImpersonationLevel, &l, sizeof l, &len)) level = l;
      CloseHandle(tok);
    }
    RevertToSelf();
  });
  t.join();
  EXPECT_EQ(level.load(), SecurityIdentification);
}
