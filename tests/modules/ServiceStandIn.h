// Stand-in services for the pipe-client modules: a server end of one named pipe
// on a thread of the test program, answering the way a test asks.
//
// Each program sets a pipe-name suffix of its own (NvSetServicePipeSuffix), so
// stand-ins of programs running side by side never meet. Windows build only.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/ServicePipes.h"

namespace nvtest {

// Gives this program its own pipe names.
inline void UseOwnServicePipes() {
  wchar_t suffix[32];
  swprintf(suffix, 32, L"_t%lu", GetCurrentProcessId());
  NvSetServicePipeSuffix(suffix);
}

// Fixture of the service tests: the program's own pipe names, and a generous
// deadline floor for healthy stand-ins (a loaded machine schedules them late);
// a test of the deadlines themselves calls RealDeadlines first.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnServicePipes();
    NvSetServiceDeadlineFloor(2000);
  }
  void TearDown() override { NvSetServiceDeadlineFloor(0); }
  static void RealDeadlines() { NvSetServiceDeadlineFloor(0); }
};

// One server instance of the pipe; serves one client connection with `serve`
// (which reads and writes through the handle) on its own thread.
class StandIn {
 public:
  using Serve = std::function<void(HANDLE pipe, StandIn& self)>;

  StandIn(NvServicePipe which, Serve serve) {
    std::wstring path = NvServicePipePath(which);
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    m_path = path;
    m_pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                              65536, 65536, 0, nullptr);
    m_thread = std::thread([this, serve] {
      if (!ConnectNamedPipe(m_pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      m_connected = true;
      if (!m_stop) serve(m_pipe, *this);
    });
  }
  ~StandIn() {
    m_stop = true;
    if (!m_connected) {  // wake ConnectNamedPipe with a client of our own
      HANDLE h = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    m_thread.join();
    DisconnectNamedPipe(m_pipe);
    CloseHandle(m_pipe);
  }
  bool Stopping() const { return m_stop; }

  // Texts and counts the serve function records for the test.
  void Record(const std::string& s) {
    std::lock_guard<std::mutex> l(m_lock);
    m_log.push_back(s);
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_log;
  }
  std::atomic<int> requests{0};
  std::atomic<int> replies{0};

  // Reads exactly n bytes; false when the client went away.
  static bool ReadAll(HANDLE h, void* p, DWORD n) {
    auto* b = static_cast<BYTE*>(p);
    while (n) {
      DWORD got = 0;
      if (!ReadFile(h, b, n, &got, nullptr) || got == 0) return false;
      b += got;
      n -= got;
    }
    return true;
  }
  static bool WriteAll(HANDLE h, const void* p, DWORD n) {
    DWORD put = 0;
    return WriteFile(h, p, n, &put, nullptr) && put == n;
  }

 private:
  std::wstring m_path;
  HANDLE m_pipe = INVALID_HANDLE_VALUE;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_connected{false};
  std::mutex m_lock;
  std::vector<std::string> m_log;
};

// Waits until the client is gone (the serve function of a mute service).
inline void HoldUntilClosed(HANDLE h, StandIn& self) {
  char b[4096];
  DWORD got = 0;
  while (!self.Stopping() && ReadFile(h, b, sizeof b, &got, nullptr) && got) {
  }
}

}  // namespace nvtest
