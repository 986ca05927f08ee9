// Head tracking: a HID head tracker's reports turned into yaw, pitch and roll.
//
// The object opens the tracker through g_HidHeadTracker, tells it to stream and
// reads its input reports on a reader thread of its own. A quaternion device
// (report 0x87) sends its orientation; a raw device (report 0x88) sends gyroscope
// and accelerometer samples, which a Mahony filter (2Kp = 1, 2Ki = 0) fuses after
// a gyroscope calibration of 100 samples. Angles are relative to a reference that
// a re-centre request (the chain, the raw device's button, or stillness of the
// head over a window of 50-report blocks) moves linearly over 50 reports. Each
// report's angles go to the target as parameters 100..102, each the integer
// part of angle + 180 (180 is straight ahead); every step is also written as a
// text line to the monitor pipe "\\.\pipe\HeadTrackingPipeServer_VVVV_PPPP",
// one connection per line; a line that no monitor takes within 100 ms is dropped.
//
// Threads: the fusion state belongs to the reader thread (or, while no reader
// runs, to the caller of ReportAngles). SetTrackingEnabled and RequestRecentre
// may come from any thread: the tracking switch and the re-centre request are
// atomics. One object at a time owns the device; a second one while the first
// lives opens nothing. Destruction stops the stream and joins the reader within
// about one write time-out. Nothing here runs on the real-time path.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "links/HidControl.h"
#include "platform/wincompat.h"

// What head tracking needs of its module: one setting at a time (parameter id,
// value size, value), serialised by the module against its own processing.
struct IHeadTrackingTarget {
  virtual HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) = 0;

 protected:
  ~IHeadTrackingTarget() = default;
};

// The head tracker the render endpoint chain looks for. No tracker is configured
// in this build: ids of 0 match no device.
inline constexpr UINT32 kNvHeadTrackerVendorId = 0;
inline constexpr UINT32 kNvHeadTrackerProductId = 0;
inline constexpr const wchar_t* kNvHeadTrackerDeviceName = L"NV7310_Quillmere";

class HeadTrackingSensorFusion {
 public:
  // One supported device, selected by exact name.
  struct DeviceRecord {
    wchar_t name[64];
    INT32 reportType;   // of the HID search: 0 input, 1 output
    INT32 openLength;   // report length of the HID search
    INT32 readLength;   // size of each input report read and output report written
    BYTE startCode;     // third byte of the start report
    BYTE spare;
    INT32 axisCodes[3];
    INT32 quaternionDevice;  // 1: the device reports its own orientation
  };

  static constexpr BYTE kReportId = 0x55;
  static constexpr BYTE kQuaternionReport = 0x87;
  static constexpr BYTE kRawReport = 0x88;
  static constexpr INT32 kMinReportBytes = 18;
  static constexpr INT32 kQuaternionReportBytes = 32;  // q0..q3 and six raw values
  static constexpr INT32 kRecentreSteps = 50;          // K
  static constexpr INT32 kReportsPerBlock = 50;
  static constexpr INT32 kMaxBlocks = 20;
  static constexpr INT32 kCalibrationSamples = 100;
  static constexpr DWORD kReadWaitMs = 5000;
  static constexpr DWORD kMonitorWriteMs = 100;
  static constexpr double kMaxStepSeconds = 0.1;  // longest time step of the filter

  // Selects the record named deviceName (none: an all-zero record), sets up the
  // fusion with option (> 0: automatic re-centre; clamped to 1..20: blocks in the
  // stillness window) and opens the device. target may be null.
  HeadTrackingSensorFusion(UINT32 vid, UINT32 pid, const wchar_t* deviceName, IHeadTrackingTarget* target,
                           INT32 option);
  // StopSendingData.
  virtual ~HeadTrackingSensorFusion();
  HeadTrackingSensorFusion(const HeadTrackingSensorFusion&) = delete;
  HeadTrackingSensorFusion& operator=(const HeadTrackingSensorFusion&) = delete;

  // Any thread: the line "HeadTracking,Angles,0,0,0", parameters 100..102 = 180,
  // then reports are processed while on.
  void SetTrackingEnabled(bool on);
  // Any thread: the next processed report re-centres.
  void RequestRecentre() { m_bRecentreRequest.store(true); }
  bool RecentreRequested() const { return m_bRecentreRequest.load(); }
  bool TrackingEnabled() const { return m_bTracking.load(); }

  // The reader's work for one report of len bytes: -1 when len < 18, 1 when
  // tracking is off, else 0 (also for a report that is not used: a foreign id, a
  // quaternion report shorter than 32 bytes, non-finite values). A used report
  // updates the fusion, writes its angle line and sends parameters 100..102.
  INT32 ReportAngles(const BYTE* report, INT32 len);

  // Quaternion device: the calibrate report; raw device: a new gyroscope
  // calibration. Then the line "HeadTracking,DoCalibrate".
  void DoCalibrate();
  // The stop report and its line; the reader is stopped and joined (not from
  // the reader itself) and the device released.
  void StopSendingData();

  // Whether a reader thread is running on the device.
  bool ReaderRunning() const { return m_ReaderThread.joinable(); }
  const wchar_t* PipeName() const { return m_wszPipeName; }
  const DeviceRecord& Record() const { return m_Record; }

  // The time source of the report times in milliseconds (timeGetTime unless set).
  using Clock = DWORD (*)();
  void SetClock(Clock clock) { m_pfnClock = clock ? clock : &DefaultClock; }

  // Reads and writes the reference of the process (yaw, pitch, roll, then the
  // previous yaw, pitch, roll), which a new object continues from.
  static void GetSavedAngles(double* yaw, double* pitch, double* roll, double* prevYaw, double* prevPitch,
                             double* prevRoll);
  static void SaveAngles(double yaw, double pitch, double roll, double prevYaw, double prevPitch, double prevRoll);

  // Building blocks, on the owner thread of the fusion state.
  // One used report to angles (degrees), gyroscope (deg/s) and accelerometer (g, normalised); 0.
  INT32 ProcessReport(const BYTE* report, double* yaw, double* pitch, double* roll, double* gx, double* gy,
                      double* gz, double* ax, double* ay, double* az);
  // Six signed 16-bit values at offset: gyroscope (0.035 deg/s) and accelerometer (1/16384 g).
  void ParseRawSensor(const BYTE* report, INT32 offset);
  // Gyroscope calibration step of a raw report, offset removal, then DetectStillness.
  void Calibrate();
  // Stillness detection over the block window: raises the re-centre request.
  void DetectStillness();
  // One filter step (gyroscope in rad/s, dt in s); q receives the filter quaternion.
  void UpdateAhrs(double q[4], float gx, float gy, float gz, float ax, float ay, float az, float dt);
  // UpdateAhrs, then QuaternionToEuler of (q0, q1, -q2, -q3).
  void AhrsStep(double euler[3], float gx, float gy, float gz, float ax, float ay, float az, float dt);
  // Roll, pitch, yaw of q relative to the reference, re-centring when requested.
  void QuaternionToEuler(double euler[3], const double q[4]);
  // Absolute roll, pitch, yaw of a unit quaternion, in degrees.
  static void EulerHelper(double euler[3], const double q[4]);
  // r = q (x) v (x) conj(q).
  static void QuaternionRotate(double r[4], const double v[4], const double q[4]);
  // q tilted about its own x axis by rollOffset, then about its own y axis by pitchOffset (degrees).
  static void ApplyTiltOffset(double r[4], const double q[4], double pitchOffset, double rollOffset);

  // Wraps to (-180, 180] and (-90, 90].
  static double Wrap180(double degrees);
  static double Wrap90(double degrees);

  // Filter outputs of the last report, for observers on the owner thread.
  const double* Gyroscope() const { return m_dGyro; }
  const double* GyroscopeOffsets() const { return m_dGyroOffset; }
  INT32 CalibrationCount() const { return m_nCalibCount; }

 private:
  static DWORD DefaultClock() { return timeGetTime(); }
  static void AsyncHIDeventCallback(HeadTrackingSensorFusion* self);
  void InitFusion(INT32 code0, INT32 code1, INT32 code2, INT32 option);
  INT32 OpenDevice(UINT16 vid, UINT16 pid, const DeviceRecord* record);
  void SendReport(BYTE code);
  void SendAngles(double yaw, double pitch, double roll);
  void PipeLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ReleaseDevice();

  wchar_t m_wszPipeName[288] = {};
  IHeadTrackingTarget* m_pTarget = nullptr;  // not owned
  std::thread m_ReaderThread;
  CHidInputReader m_Reader;         // reader thread, Wake from the stopping thread
  std::vector<BYTE> m_ReadBuffer;   // sized at open; the reader's only
  std::atomic<bool> m_bStop{false};
  bool m_bOwnsDevice = false;       // this object holds g_HidHeadTracker
  DeviceRecord m_Record = {};
  INT32 m_nOpenLength = 0;
  INT32 m_nReadLength = 0;
  std::atomic<bool> m_bTracking{true};
  std::atomic<bool> m_bRecentreRequest{false};
  Clock m_pfnClock = &DefaultClock;

  // Fusion state (reader thread).
  DWORD m_dwLastRawTime = 0;
  bool m_bHaveRawTime = false;  // a raw report has set the filter's clock
  double m_dRef[3] = {};        // yaw, pitch, roll
  double m_dPrevRef[3] = {};
  double m_dRefStep[3] = {};
  double m_dGyroSum[3] = {};
  double m_dGyroOffset[3] = {};
  double m_dCalib[3][kCalibrationSamples] = {};
  double m_dYawChange = 0;
  double m_dStillSum[kMaxBlocks] = {};
  double m_dStillAbsSum[kMaxBlocks] = {};
  double m_dPrevYaw = 0;
  INT32 m_nRecentreStep = 0;  // k, 0..K
  double m_dDriftLimit = 3.0;
  double m_dMotionLimit = 20.0;
  INT32 m_nCalibCount = kCalibrationSamples + 1;
  INT32 m_nReportsInBlock = 0;
  INT32 m_nBlockIndex = 0;
  INT32 m_nBlocksInWindow = 10;
  bool m_bWarmedUp = false;
  double m_dGyro[3] = {};
  double m_dAccel[3] = {};
  double m_dAccelMagnitude = 0;
  DWORD m_dwLastReportTime = 0;
  double m_dEuler[3] = {};  // roll, pitch, yaw
  bool m_bAutoRecentre = false;
  bool m_bQuaternionReport = false;
  bool m_bQuaternionDevice = false;
  float m_fTwoKp = 1.0f;
  float m_fTwoKi = 0.0f;
  float m_fQ[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float m_fIntegral[3] = {};
  INT32 m_nAxisIndex[3] = {};
  INT32 m_nAxisSign[3] = {};
};

#if !defined(_WIN32)
// Native test hook: the native form has no named pipes; a sink set here
// receives every monitor line in their place.
using NvMonitorLineSink = void (*)(const char* line);
void NvTestSetMonitorLineSink(NvMonitorLineSink sink);
#endif
