// Head-tracking fusion fed with synthetic reports: quaternion and raw devices,
// parameters sent to the module, re-centring, stillness, gyroscope calibration,
// time steps, refused reports and the monitor lines (a pipe server in this
// program under Windows, the native line hook elsewhere).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "links/HeadTrackingSensorFusion.h"

namespace {

constexpr UINT32 kVid = 0x4E56;
constexpr UINT32 kPid = 0xAB54;
// Ids of the objects whose lines a monitor reads; every other object's lines find no pipe.
constexpr UINT32 kMonitoredPid = 0xAB55;
const wchar_t* const kMonitorPipe = L"\\\\.\\pipe\\HeadTrackingPipeServer_4E56_AB55";
constexpr double kPi = 3.14159265358979323846;

// Records the parameters the fusion sends.
struct Target final : IHeadTrackingTarget {
  struct Call {
    BYTE id, size;
    INT32 value;
  };
  std::mutex lock;
  std::vector<Call> calls;
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override {
    INT32 v;
    std::memcpy(&v, value, sizeof(v));
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back({id, size, v});
    return S_OK;
  }
  // The last yaw, pitch, roll values sent.
  std::vector<INT32> Last() {
    std::lock_guard<std::mutex> hold(lock);
    if (calls.size() < 3) return {};
    const size_t n = calls.size();
    return {calls[n - 3].value, calls[n - 2].value, calls[n - 1].value};
  }
};

// The monitor lines written while it lives.
class Monitor {
 public:
  explicit Monitor(const wchar_t* path);
  ~Monitor();
  // Waits up to two seconds until n lines have arrived; all lines so far.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Arrived.wait_for(hold, std::chrono::seconds(2), [&] { return m_Lines.size() >= n; });
    return m_Lines;
  }
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Lines.push_back(std::move(line));
    m_Arrived.notify_all();
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Arrived;
  std::vector<std::string> m_Lines;
#if defined(_WIN32)
  std::wstring m_Path;
  std::thread m_Server;
#endif
};

#if defined(_WIN32)
// A monitor that only reads: each line is one connection. Every instance is
// listening (an overlapped connect issued) before any client can look for it:
// the first one before the constructor returns, the next one before the
// current line is read.
struct Listener {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED ov = {};
};
Listener Listen(const std::wstring& path) {
  Listener l;
  l.pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                            nullptr);
  l.ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (l.pipe != INVALID_HANDLE_VALUE && !ConnectNamedPipe(l.pipe, &l.ov) && GetLastError() == ERROR_PIPE_CONNECTED)
    SetEvent(l.ov.hEvent);
  return l;
}
void Release(Listener& l) {
  if (l.pipe != INVALID_HANDLE_VALUE) CloseHandle(l.pipe);
  CloseHandle(l.ov.hEvent);
}
std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buf[2048];
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    DWORD n = 0;
    ResetEvent(ov.hEvent);
    if (!ReadFile(pipe, buf, sizeof(buf), nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) break;
    if (!GetOverlappedResult(pipe, &ov, &n, TRUE) || n == 0) break;
    text.append(buf, n);
  }
  CloseHandle(ov.hEvent);
  return text;
}

Monitor::Monitor(const wchar_t* path) : m_Path(path) {
  Listener first = Listen(m_Path);
  EXPECT_NE(first.pipe, INVALID_HANDLE_VALUE);
  m_Server = std::thread([this, first]() mutable {
    Listener l = first;
    while (l.pipe != INVALID_HANDLE_VALUE && WaitForSingleObject(l.ov.hEvent, 10000) == WAIT_OBJECT_0) {
      Listener next = Listen(m_Path);
      const std::string line = ReadAll(l.pipe);
      DisconnectNamedPipe(l.pipe);
      Release(l);
      l = next;
      if (line == "\x01stop") break;
      Add(line);
    }
    Release(l);
  });
}
Monitor::~Monitor() {
  // The stop line waits for an instance (one that is still reading a line is busy).
  HANDLE c = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 500 && c == INVALID_HANDLE_VALUE; ++i) {
    c = CreateFileW(m_Path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c == INVALID_HANDLE_VALUE) Sleep(10);
  }
  if (c != INVALID_HANDLE_VALUE) {
    DWORD n = 0;
    WriteFile(c, "\x01stop", 5, &n, nullptr);
    CloseHandle(c);
  }
  m_Server.join();
}
#else
Monitor* g_pMonitor = nullptr;
void ToMonitor(const char* line) {
  if (g_pMonitor) g_pMonitor->Add(line);
}
Monitor::Monitor(const wchar_t*) {
  g_pMonitor = this;
  NvTestSetMonitorLineSink(&ToMonitor);
}
Monitor::~Monitor() {
  NvTestSetMonitorLineSink(nullptr);
  g_pMonitor = nullptr;
}
#endif

DWORD g_dwNow = 0;
DWORD TestClock() { return g_dwNow; }

using Report = std::vector<BYTE>;

void PutFloat(Report& r, size_t at, float f) { std::memcpy(&r[at], &f, 4); }
void PutInt16(Report& r, size_t at, int v) {
  r[at] = static_cast<BYTE>(v & 0xFF);
  r[at + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
}

// A quaternion report of 64 bytes.
Report Quaternion(double q0, double q1, double q2, double q3) {
  Report r(64, 0);
  r[0] = 0x55;
  r[1] = 0x87;
  PutFloat(r, 4, static_cast<float>(q0));
  PutFloat(r, 8, static_cast<float>(q1));
  PutFloat(r, 12, static_cast<float>(q2));
  PutFloat(r, 16, static_cast<float>(q3));
  return r;
}

// Orientation from yaw about z, then pitch about y, then roll about x (degrees).
Report Orientation(double yaw, double pitch, double roll) {
  const double cy = std::cos(yaw * kPi / 360), sy = std::sin(yaw * kPi / 360);
  const double cp = std::cos(pitch * kPi / 360), sp = std::sin(pitch * kPi / 360);
  const double cr = std::cos(roll * kPi / 360), sr = std::sin(roll * kPi / 360);
  return Quaternion(cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
                    cr * cp * sy - sr * sp * cy);
}

// A raw report of 18 bytes: gyroscope and accelerometer units, the button bit.
Report Raw(int gx, int gy, int gz, int ax, int ay, int az, bool button = false) {
  Report r(18, 0);
  r[0] = 0x55;
  r[1] = 0x88;
  const int v[6] = {gx, gy, gz, ax, ay, az};
  for (int i = 0; i < 6; ++i) PutInt16(r, 4 + 2 * static_cast<size_t>(i), v[i]);
  r[16] = button ? 1 : 0;
  return r;
}
// Gravity for the raw device: its sensor x axis points down.
constexpr int kDown = -16384;

// Each fixture starts from a straight-ahead reference of the process.
struct ResetReference {
  ResetReference() { HeadTrackingSensorFusion::SaveAngles(0, 0, 0, 0, 0, 0); }
};

struct Fusion {
  ResetReference reset;
  Target target;
  HeadTrackingSensorFusion ht;
  Fusion(const wchar_t* device, INT32 option, UINT32 vid = kVid, UINT32 pid = kPid)
      : ht(vid, pid, device, &target, option) {
    g_dwNow = 1000;
    ht.SetClock(&TestClock);
  }
  INT32 Feed(const Report& r) { return ht.ReportAngles(r.data(), static_cast<INT32>(r.size())); }
  // Raw reports 10 ms apart.
  void FeedRaw(const Report& r, int times) {
    for (int i = 0; i < times; ++i) {
      g_dwNow += 10;
      Feed(r);
    }
  }
  size_t Calls() {
    std::lock_guard<std::mutex> hold(target.lock);
    return target.calls.size();
  }
};

const wchar_t* const kQuaternionDevice = L"NV7310_Quillmere";
const wchar_t* const kRawDevice = L"4218Q5";

}  // namespace

TEST(HeadTrackingSensorFusion, SelectsTheDeviceRecordAndNamesTheMonitorPipe) {
  Fusion q(kQuaternionDevice, 15, 0x12ab, 0x0c);
  EXPECT_STREQ(q.ht.PipeName(), L"\\\\.\\pipe\\HeadTrackingPipeServer_12AB_000C");
  EXPECT_EQ(q.ht.Record().readLength, 64);
  EXPECT_EQ(q.ht.Record().quaternionDevice, 1);
  Fusion r(kRawDevice, 15);
  EXPECT_EQ(r.ht.Record().reportType, 1);
  EXPECT_EQ(r.ht.Record().openLength, 17);
  EXPECT_EQ(r.ht.Record().readLength, 18);
  Fusion none(L"4218q5", 15);  // names compare case-sensitively
  EXPECT_EQ(none.ht.Record().readLength, 0);
  // No such device here: no reader runs and destruction does not wait for one.
  EXPECT_FALSE(q.ht.ReaderRunning());
  EXPECT_FALSE(none.ht.ReaderRunning());
}

#if !defined(_WIN32)
namespace {
std::vector<std::wstring> g_DebugLines;
void CollectDebugLine(const wchar_t* line) { g_DebugLines.push_back(line); }
}  // namespace

TEST(HeadTrackingSensorFusion, ADeviceThatCannotBeOpenedIsLoggedWithItsSearch) {
  g_DebugLines.clear();
  NvTestSetDebugLineSink(&CollectDebugLine);
  { Fusion q(kQuaternionDevice, 15, 0x12ab, 0x0c); }
  { Fusion none(L"other", 15, 0x12ab, 0x0c); }
  NvTestSetDebugLineSink(nullptr);
  ASSERT_EQ(g_DebugLines.size(), 2u);
  EXPECT_EQ(g_DebugLines[0],
            L"[NV][APO][L:70] - HeadTrackingSensorFusion::OpenDevice Error: Failed to open device. VID: 12AB, PID: "
            L"000C, ReportType: 0, dwInputReportByteLength: 64");
  EXPECT_NE(g_DebugLines[1].find(L"ReportType: 0, dwInputReportByteLength: 0"), std::wstring::npos);
}
#endif

TEST(HeadTrackingSensorFusion, QuaternionReportsGiveTheAnglesPlus180Truncated) {
  struct Case {
    double yaw, pitch, roll;
    INT32 yawParam, pitchParam, rollParam;
  };
  const Case cases[] = {
      {0, 0, 0, 180, 180, 180},           {30.5, 0, 0, 210, 180, 180},    {-179.96, 0, 0, 0, 180, 180},
      {179.96, 0, 0, 359, 180, 180},      {0, 20.5, 0, 180, 200, 180},    {0, 0, -45.5, 180, 180, 134},
      {-60.25, 10.75, 5.5, 119, 190, 185},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaw);
    Fusion f(kQuaternionDevice, 0);
    ASSERT_EQ(f.Feed(Orientation(c.yaw, c.pitch, c.roll)), 0);
    ASSERT_EQ(f.Calls(), 3u);
    EXPECT_EQ(f.target.calls[0].id, 100);
    EXPECT_EQ(f.target.calls[1].id, 101);
    EXPECT_EQ(f.target.calls[2].id, 102);
    for (const Target::Call& call : f.target.calls) EXPECT_EQ(call.size, 4);
    EXPECT_EQ(f.target.Last(), (std::vector<INT32>{c.yawParam, c.pitchParam, c.rollParam}));
  }
}

TEST(HeadTrackingSensorFusion, ReportsThatAreShortForeignOrBrokenChangeNothing) {
  Fusion f(kQuaternionDevice, 0);
  Report good = Orientation(30.5, 0, 0);
  EXPECT_EQ(f.ht.ReportAngles(good.data(), 17), -1);
  EXPECT_EQ(f.ht.ReportAngles(nullptr, 64), -1);
  Report foreign = good;
  foreign[0] = 0x54;
  EXPECT_EQ(f.Feed(foreign), 0);
  foreign = good;
  foreign[1] = 0x86;
  EXPECT_EQ(f.Feed(foreign), 0);
  // A quaternion report needs its 32 bytes (q3 ends at 20, the raw values at 32).
  EXPECT_EQ(f.ht.ReportAngles(good.data(), 31), 0);
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    Report broken = good;
    PutFloat(broken, 12, bad);
    EXPECT_EQ(f.Feed(broken), 0);
  }
  EXPECT_EQ(f.Calls(), 0u);
  // The fusion state is untouched: the next good report is the first one.
  EXPECT_EQ(f.ht.ReportAngles(good.data(), 32), 0);
  EXPECT_EQ(f.target.Last(), (std::vector<INT32>{210, 180, 180}));
}

TEST(HeadTrackingSensorFusion, TrackingSwitchCentresTheModuleAndGatesReports) {
  Monitor monitor(kMonitorPipe);
  Fusion f(kQuaternionDevice, 0, kVid, kMonitoredPid);
  // Each line is awaited before the next one is made, so the monitor always listens.
  f.ht.SetTrackingEnabled(false);
  EXPECT_EQ(f.target.Last(), (std::vector<INT32>{180, 180, 180}));
  EXPECT_EQ(monitor.WaitFor(1).size(), 1u);
  EXPECT_EQ(f.Feed(Orientation(30.5, 0, 0)), 1);
  EXPECT_EQ(f.Calls(), 3u);
  f.ht.SetTrackingEnabled(true);
  EXPECT_EQ(f.Calls(), 6u);
  EXPECT_EQ(monitor.WaitFor(2).size(), 2u);
  EXPECT_EQ(f.Feed(Orientation(30.5, -12.25, 2.5)), 0);
  EXPECT_EQ(monitor.WaitFor(3), (std::vector<std::string>{"HeadTracking,Angles,0,0,0", "HeadTracking,Angles,0,0,0",
                                                          "HeadTracking,Angles,  30.5, -12.2,   2.5"}));
}

TEST(HeadTrackingSensorFusion, RecentreMovesTheReferenceLinearlyOver50Reports) {
  Fusion f(kQuaternionDevice, 0);
  const Report turned = Orientation(60.5, 0, 0);
  f.Feed(turned);
  f.ht.RequestRecentre();
  std::vector<INT32> yaw;
  for (int i = 0; i < 52; ++i) {
    f.Feed(turned);
    yaw.push_back(f.target.Last()[0]);
  }
  EXPECT_FALSE(f.ht.RecentreRequested());
  // Report k after the request shows 60.5 * (1 - k/50) degrees.
  for (int k : {0, 1, 10, 25, 49}) {
    EXPECT_EQ(yaw[static_cast<size_t>(k)], static_cast<INT32>(60.5 * (1 - k / 50.0) + 180)) << k;
  }
  EXPECT_EQ(yaw[50], 180);
  EXPECT_EQ(yaw[51], 180);
  double saved[6];
  HeadTrackingSensorFusion::GetSavedAngles(&saved[0], &saved[1], &saved[2], &saved[3], &saved[4], &saved[5]);
  EXPECT_NEAR(saved[0], 60.5, 1e-4);
  EXPECT_NEAR(saved[3], 0.0, 1e-9);
}

TEST(HeadTrackingSensorFusion, StraightAheadAfterARecentreOnATiltedHead) {
  Fusion f(kQuaternionDevice, 0);
  const Report tilted = Orientation(-120.3, 15.4, -8.7);
  f.ht.RequestRecentre();
  for (int i = 0; i < 51; ++i) f.Feed(tilted);
  EXPECT_EQ(f.target.Last(), (std::vector<INT32>{180, 180, 180}));
  // Turning 20.5 degrees from there reads as 20.5 degrees.
  f.Feed(Orientation(-99.8, 15.4, -8.7));
  EXPECT_EQ(f.target.Last()[0], 200);
}

TEST(HeadTrackingSensorFusion, OnlyTheRawReportsButtonRecentres) {
  // In a quaternion report byte 16 is the low byte of q3: an odd one must not re-centre.
  Fusion q(kQuaternionDevice, 0);
  Report r = Orientation(0, 0, 40.5);
  r[16] |= 1;
  q.Feed(r);
  EXPECT_FALSE(q.ht.RecentreRequested());
  double saved[6];
  HeadTrackingSensorFusion::GetSavedAngles(&saved[0], &saved[1], &saved[2], &saved[3], &saved[4], &saved[5]);
  EXPECT_EQ(saved[2], 0.0);

  Fusion raw(kRawDevice, 0);
  raw.FeedRaw(Raw(0, 0, 0, kDown, 0, 0), 5);
  raw.FeedRaw(Raw(0, 0, 0, kDown, 0, 0, true), 1);
  EXPECT_FALSE(raw.ht.RecentreRequested());  // raised and consumed by the same report
  HeadTrackingSensorFusion::GetSavedAngles(&saved[0], &saved[1], &saved[2], &saved[3], &saved[4], &saved[5]);
  EXPECT_NEAR(saved[1], 0.0, 1e-3);
}

TEST(HeadTrackingSensorFusion, StillnessRaisesARecentreOnlyWhenAutomatic) {
  struct Case {
    INT32 option;
    double yawStep;  // per report
    bool zigzag;     // alternate the direction of each step
    bool request;
  };
  // One block of 50 reports (the warm-up looks at blocks 0 and 1). Each report's
  // yaw change counts from the next report on, so the block holds 48 steps.
  for (Case c : {Case{10, 0.0, false, true}, Case{10, 0.05, false, true}, Case{0, 0.0, false, false},
                 Case{-3, 0.0, false, false}, Case{10, 0.07, false, false}, Case{10, 0.4, true, true},
                 Case{10, 0.45, true, false}}) {
    SCOPED_TRACE(c.option);
    SCOPED_TRACE(c.yawStep);
    Fusion f(kQuaternionDevice, c.option);
    for (int i = 0; i < 50; ++i) {
      const double yaw = c.zigzag ? (i % 2) * c.yawStep : c.yawStep * i;
      f.Feed(Orientation(yaw, 0, 0));
      if (i < 49) {
        EXPECT_FALSE(f.ht.RecentreRequested()) << i;
      }
    }
    EXPECT_EQ(f.ht.RecentreRequested(), c.request);
  }
}

TEST(HeadTrackingSensorFusion, StillnessAfterTheWarmUpLooksAtTheWholeWindow) {
  // Two warm-up blocks, then a window of `option` blocks: a 4-degree turn in one
  // block holds the request back until that block leaves the window. A request
  // made while turned re-centres over the next block, which then reads as a
  // 4-degree turn back.
  struct Case {
    INT32 option;
    std::vector<bool> requests;  // at the end of each block
  };
  for (const Case& c : {Case{4, {true, true, false, false, false, false, true}},
                        Case{1, {true, true, false, true, false, true, true}}}) {
    SCOPED_TRACE(c.option);
    Fusion f(kQuaternionDevice, c.option);
    double yaw = 0;
    for (size_t b = 0; b < c.requests.size(); ++b) {
      for (int i = 0; i < 50; ++i) {
        if (b == 2) yaw += 0.08;
        f.Feed(Orientation(yaw, 0, 0));
      }
      EXPECT_EQ(f.ht.RecentreRequested(), c.requests[b]) << b;
    }
  }
}

TEST(HeadTrackingSensorFusion, RawCalibrationAcceptsASteadyGyroscope) {
  Monitor monitor(kMonitorPipe);
  Fusion f(kRawDevice, 0, kVid, kMonitoredPid);
  f.ht.DoCalibrate();
  EXPECT_EQ(f.ht.CalibrationCount(), 0);
  f.FeedRaw(Raw(100, -40, 20, kDown, 0, 0), 100);
  EXPECT_EQ(f.ht.CalibrationCount(), 100);
  f.FeedRaw(Raw(107, -40, 30, kDown, 0, 0), 1);  // evaluation; offsets removed from this sample
  EXPECT_EQ(f.ht.CalibrationCount(), 101);
  EXPECT_NEAR(f.ht.GyroscopeOffsets()[0], 3.5, 1e-9);
  EXPECT_NEAR(f.ht.GyroscopeOffsets()[1], -1.4, 1e-9);
  EXPECT_NEAR(f.ht.GyroscopeOffsets()[2], 0.7, 1e-9);
  // 0.245 deg/s after the offset is below the dead band; 0.35 is not.
  EXPECT_EQ(f.ht.Gyroscope()[0], 0.0);
  EXPECT_EQ(f.ht.Gyroscope()[1], 0.0);
  EXPECT_NEAR(f.ht.Gyroscope()[2], 0.35, 1e-9);
#if !defined(_WIN32)
  // The line texts (the pipe itself is shown above; a burst of 100 lines may lose some).
  const std::vector<std::string> lines = monitor.WaitFor(2 + 101);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "HeadTracking,DoCalibrate");
  size_t at = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("HeadTracking,Calibration,", 0) == 0) at = i;
  ASSERT_NE(at, 0u);
  EXPECT_EQ(lines[at], "HeadTracking,Calibration,3.500000,-1.400000,0.700000");
#endif
}

TEST(HeadTrackingSensorFusion, RawCalibrationStartsOverWhenAnAxisVaries) {
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    Fusion f(kRawDevice, 0);
    f.ht.DoCalibrate();
    for (int i = 0; i < 100; ++i) {
      int g[3] = {0, 0, 0};
      g[axis] = (i % 2) ? 10 : -10;  // +-0.35 deg/s: sigma 0.35 > 0.3
      f.FeedRaw(Raw(g[0], g[1], g[2], kDown, 0, 0), 1);
    }
    f.FeedRaw(Raw(0, 0, 0, kDown, 0, 0), 1);
    EXPECT_EQ(f.ht.CalibrationCount(), 0);
  }
  // Just inside the limit: +-8 units is 0.28 deg/s.
  Fusion f(kRawDevice, 0);
  f.ht.DoCalibrate();
  for (int i = 0; i < 100; ++i) f.FeedRaw(Raw((i % 2) ? 8 : -8, 0, 0, kDown, 0, 0), 1);
  f.FeedRaw(Raw(0, 0, 0, kDown, 0, 0), 1);
  EXPECT_EQ(f.ht.CalibrationCount(), 101);
}

TEST(HeadTrackingSensorFusion, RawGyroscopeTurnsTheHeadWithBoundedTimeSteps) {
  Fusion f(kRawDevice, 0);
  // The first report only starts the clock: the time since construction is not integrated.
  g_dwNow += 3000;
  f.Feed(Raw(1000, 0, 0, kDown, 0, 0));
  EXPECT_EQ(f.target.Last()[0], 180);
  // Turning at 35 deg/s about the vertical for 100 reports of 10 ms: 35 degrees.
  f.FeedRaw(Raw(1000, 0, 0, kDown, 0, 0), 100);
  const INT32 turned = f.target.Last()[0] - 180;
  EXPECT_GE(std::abs(turned), 34);
  EXPECT_LE(std::abs(turned), 35);
  EXPECT_EQ(f.target.Last()[1], 180);
  EXPECT_EQ(f.target.Last()[2], 180);
  // A pause of 5 s integrates at most 0.1 s (3.5 degrees), not 175.
  g_dwNow += 5000;
  f.Feed(Raw(1000, 0, 0, kDown, 0, 0));
  const INT32 after = f.target.Last()[0] - 180;
  EXPECT_LE(std::abs(after - turned), 4);
}

TEST(HeadTrackingSensorFusion, RawAccelerometerLevelsTheFilterAndAZeroVectorIsHarmless) {
  Fusion f(kRawDevice, 0);
  // A head tilted 20 degrees about the forward axis: the filter converges to it.
  const double t = 20.0 * kPi / 180;
  f.FeedRaw(Raw(0, 0, 0, static_cast<int>(kDown * std::cos(t)), 0, static_cast<int>(16384 * std::sin(t))), 800);
  const std::vector<INT32> tilted = f.target.Last();
  EXPECT_EQ(tilted[0], 180);
  EXPECT_TRUE(std::abs(tilted[1] - 180) >= 19 || std::abs(tilted[2] - 180) >= 19);
  // A free-fall (zero) accelerometer sample keeps the angles finite and in place.
  f.FeedRaw(Raw(0, 0, 0, 0, 0, 0), 5);
  EXPECT_EQ(f.target.Last(), tilted);
}

TEST(HeadTrackingSensorFusion, ANewObjectContinuesFromTheLastReference) {
  {
    Fusion a(kQuaternionDevice, 0);
    a.ht.RequestRecentre();
    a.Feed(Orientation(45.5, 0, 0));
  }
  // Constructed after a, without the fixture's reset of the saved angles.
  Target target;
  HeadTrackingSensorFusion b(kVid, kPid, kQuaternionDevice, &target, 0);
  for (int i = 0; i < 51; ++i) b.ReportAngles(Orientation(45.5, 0, 0).data(), 64);
  EXPECT_EQ(target.Last(), (std::vector<INT32>{180, 180, 180}));
}

TEST(HeadTrackingSensorFusion, EulerHelperStaysRealAtThePoles) {
  // |q0 q2 - q3 q1| just above 1/2 through rounding: pitch is +-90, not NaN.
  const double h = std::sqrt(0.5) * (1 + 1e-15);
  double e[3];
  const double up[4] = {h, 0, h, 0};
  HeadTrackingSensorFusion::EulerHelper(e, up);
  EXPECT_NEAR(e[1], 90.0, 1e-6);
  const double down[4] = {h, 0, -h, 0};
  HeadTrackingSensorFusion::EulerHelper(e, down);
  EXPECT_NEAR(e[1], -90.0, 1e-6);
}

TEST(HeadTrackingSensorFusion, WrapsToHalfOpenRanges) {
  EXPECT_EQ(HeadTrackingSensorFusion::Wrap180(180.0), 180.0);
  EXPECT_EQ(HeadTrackingSensorFusion::Wrap180(-180.0), 180.0);
  EXPECT_EQ(HeadTrackingSensorFusion::Wrap180(540.0), 180.0);
  EXPECT_NEAR(HeadTrackingSensorFusion::Wrap180(-190.0), 170.0, 1e-12);
  EXPECT_EQ(HeadTrackingSensorFusion::Wrap90(-90.0), 90.0);
  EXPECT_NEAR(HeadTrackingSensorFusion::Wrap90(100.0), -80.0, 1e-12);
  EXPECT_TRUE(std::isnan(HeadTrackingSensorFusion::Wrap180(NAN)));
}
