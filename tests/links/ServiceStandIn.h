// Stand-in services for the pipe-client modules: a server end of one named pipe
// on a thread of the test program, answering the way a test asks.
//
// Each module-level program sets a pipe-name suffix of its own
// (NvSetServicePipeSuffix), so stand-ins of programs running side by side never
// meet; the program that drives the built DLL serves the well-known names and
// runs alone. Windows build only.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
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
// (which reads and writes through the handle) on its own thread. With `again`
// it listens for the next client whenever one has gone, as a service that
// outlives its clients does.
class StandIn {
 public:
  using Serve = std::function<void(HANDLE pipe, StandIn& self)>;

  StandIn(NvServicePipe which, Serve serve, bool again = false) {
    std::wstring path = NvServicePipePath(which);
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    m_path = path;
    m_pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                              65536, 65536, 0, nullptr);
    m_thread = std::thread([this, serve, again] {
      for (;;) {
        if (!ConnectNamedPipe(m_pipe, nullptr)) {
          const DWORD e = GetLastError();
          if (e == ERROR_NO_DATA && !m_stop) {  // a client came and left before this thread ran: listen again
            DisconnectNamedPipe(m_pipe);
            continue;
          }
          if (e != ERROR_PIPE_CONNECTED) break;
        }
        m_connected = true;
        if (m_stop) break;
        {
          LARGE_INTEGER t;
          QueryPerformanceCounter(&t);
          std::lock_guard<std::mutex> l(m_lock);
          m_connectedAt.push_back(t.QuadPart);
        }
        ++connections;
        serve(m_pipe, *this);
        if (!again || m_stop) break;
        DisconnectNamedPipe(m_pipe);
        m_connected = false;
      }
      m_done = true;
    });
  }
  ~StandIn() {
    m_stop = true;
    while (!m_done) {
      if (!m_connected) {  // wake ConnectNamedPipe with a client of our own
        HANDLE h = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
      Sleep(1);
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
  // When each client connected (performance counter).
  std::vector<LONGLONG> ConnectedAt() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_connectedAt;
  }
  std::atomic<int> requests{0};
  std::atomic<int> replies{0};
  std::atomic<int> connections{0};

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
  std::atomic<bool> m_done{false};
  std::mutex m_lock;
  std::vector<std::string> m_log;
  std::vector<LONGLONG> m_connectedAt;
};

// Waits until the client is gone (the serve function of a mute service).
inline void HoldUntilClosed(HANDLE h, StandIn& self) {
  char b[4096];
  DWORD got = 0;
  while (!self.Stopping() && ReadFile(h, b, sizeof b, &got, nullptr) && got) {
  }
}

// AI render audio pipe: halves every sample of each 10 ms stereo block and
// answers with its length and 16-bit PCM.
inline void HalvingService(HANDLE h, StandIn& self) {
  std::vector<float> block(960);
  std::vector<int16_t> pcm(960);
  while (StandIn::ReadAll(h, block.data(), 3840)) {
    ++self.requests;
    for (int i = 0; i < 960; ++i) pcm[i] = static_cast<int16_t>(std::lround(block[i] * 0.5f * 32768.0f));
    const uint32_t len = 1920;
    if (!StandIn::WriteAll(h, &len, 4) || !StandIn::WriteAll(h, pcm.data(), len)) return;
    ++self.replies;
  }
}

// AI render setting pipe: records each setting text.
inline void SettingRecorder(HANDLE h, StandIn& self) {
  uint32_t n = 0;
  char text[256];
  while (StandIn::ReadAll(h, &n, 4) && n < sizeof text && StandIn::ReadAll(h, text, n))
    self.Record(std::string(text, n));
}

// Voice conversion: converts by negating every sample; records setting texts and answers them.
inline void NegatingService(HANDLE h, StandIn& self) {
  char b[640];
  DWORD got = 0;
  while (ReadFile(h, b, sizeof b, &got, nullptr) && got) {
    if (got >= 3 && std::memcmp(b, "Set", 3) == 0) {
      self.Record(std::string(b, got));
      if (!StandIn::WriteAll(h, "OK", 2)) return;
      continue;
    }
    ++self.requests;
    float f[160];
    const DWORD n = got / 4;
    std::memcpy(f, b, n * 4);
    for (DWORD i = 0; i < n; ++i) f[i] = -f[i];
    if (!StandIn::WriteAll(h, f, n * 4)) return;
    ++self.replies;
  }
}

// Waits until `us` microseconds after the performance-counter time `start`.
// Busy (a service at work) only yields the processor, so that a loaded
// machine, which wakes a sleeping thread late, does not make the service
// slower than asked; otherwise it sleeps while far from the end.
inline void BusyUntil(LONGLONG start, double us, bool busy = true) {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  const LONGLONG end = start + static_cast<LONGLONG>(us * f.QuadPart / 1e6);
  for (;;) {
    QueryPerformanceCounter(&t);
    const double left = (end - t.QuadPart) * 1e6 / f.QuadPart;
    if (left <= 0) return;
    if (!busy && left > 2000) Sleep(1);
    else SwitchToThread();
  }
}

// Answer times of a service that varies around meanMs by up to +-spreadMs
// (triangular: the sum of two uniform draws, so the extremes are rare), with
// one answer, number `slowAt` (counted over every connection), taking slowMs;
// or, with a negative slowAt, every (-slowAt)th answer.
class AnswerTimes {
 public:
  AnswerTimes(double meanMs, double spreadMs, unsigned seed, int slowAt = -1, double slowMs = 0)
      : m_mean(meanMs), m_spread(spreadMs), m_slowAt(slowAt), m_slow(slowMs), m_rng(seed) {}
  double NextUs(int request) {
    if (request == m_slowAt || (m_slowAt < -1 && request % -m_slowAt == 0)) return m_slow * 1000.0;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    return (m_mean + m_spread * (u(m_rng) + u(m_rng) - 1.0)) * 1000.0;
  }

 private:
  double m_mean, m_spread;
  int m_slowAt;
  double m_slow;
  std::mt19937 m_rng;
};

inline LONGLONG Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// What a timed stand-in answered: each answer with the first sample of its
// block, its connection (counted from 1) and when the request came and the
// answer was written (performance counter).
struct AnswerLog {
  struct Answer {
    float first;
    int connection;
    LONGLONG arrived, written;
  };
  std::mutex lock;
  std::vector<Answer> answers;

  void Add(float first, int connection, LONGLONG arrived) {
    std::lock_guard<std::mutex> l(lock);
    answers.push_back({first, connection, arrived, Now()});
  }
  // Voice conversion: answers the client took in time, on connections from
  // `fromConnection` on. The client drops its connection at its first miss, so
  // every answer on a connection but the last one reached it in time.
  int TakenInTime(int fromConnection = 1) {
    std::lock_guard<std::mutex> l(lock);
    int n = 0;
    for (size_t i = 0; i + 1 < answers.size(); ++i)
      n += answers[i].connection >= fromConnection && answers[i + 1].connection == answers[i].connection;
    return n;
  }
};

// Voice conversion that negates each block after its answer time (settings
// answered at once and recorded as "<connection>: <text>"). Serve it with
// `again`: a client that missed an answer comes back on a new connection.
// Logs each answer when log is given.
inline StandIn::Serve TimedNegatingService(std::shared_ptr<AnswerTimes> times, std::shared_ptr<AnswerLog> log = nullptr) {
  return [times, log](HANDLE h, StandIn& self) {
    char b[640];
    DWORD got = 0;
    while (ReadFile(h, b, sizeof b, &got, nullptr) && got) {
      const LONGLONG start = Now();
      if (got >= 3 && std::memcmp(b, "Set", 3) == 0) {
        self.Record(std::to_string(self.connections.load()) + ": " + std::string(b, got));
        if (!StandIn::WriteAll(h, "OK", 2)) return;
        continue;
      }
      const int request = self.requests++;
      float f[160];
      const DWORD n = got / 4;
      std::memcpy(f, b, n * 4);
      for (DWORD i = 0; i < n; ++i) f[i] = -f[i];
      BusyUntil(start, times->NextUs(request));
      if (!StandIn::WriteAll(h, f, n * 4)) return;
      ++self.replies;
      if (log) log->Add(n ? -f[0] : 0.0f, self.connections.load(), start);
    }
  };
}

// AI render that halves each block after its answer time (and logs the answer when log is given).
inline StandIn::Serve TimedHalvingService(std::shared_ptr<AnswerTimes> times, std::shared_ptr<AnswerLog> log = nullptr) {
  return [times, log](HANDLE h, StandIn& self) {
    std::vector<float> block(960);
    std::vector<int16_t> pcm(960);
    while (StandIn::ReadAll(h, block.data(), 3840)) {
      const LONGLONG start = Now();
      const int request = self.requests++;
      for (int i = 0; i < 960; ++i) pcm[i] = static_cast<int16_t>(std::lround(block[i] * 0.5f * 32768.0f));
      BusyUntil(start, times->NextUs(request));
      const uint32_t len = 1920;
      if (!StandIn::WriteAll(h, &len, 4) || !StandIn::WriteAll(h, pcm.data(), len)) return;
      ++self.replies;
      if (log) log->Add(block[0], self.connections.load(), start);
    }
  };
}

// Calls at the engine's pace: waits until `periodMs` x (k + 1) after `start`
// (a late call is not made up for by a short gap, as with the engine's clock).
inline void PaceCall(LONGLONG start, int k, double periodMs) { BusyUntil(start, periodMs * 1000.0 * (k + 1), false); }

}  // namespace nvtest
