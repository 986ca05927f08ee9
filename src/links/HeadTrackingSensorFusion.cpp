/*
 * Turns the reports of a head tracker into yaw, pitch and roll and hands them to a target as
 * integer parameters. The constructor prepares the reference and the axis map, then opens the
 * device and starts a reader thread, which passes each report to ReportAngles. Quaternion reports
 * are used directly; raw ones go through gyro calibration and an orientation filter first, and
 * both paths meet in QuaternionToEuler, which removes the reference. Re-centring is asked for
 * through a flag that the next conversion consumes. The device claim and the saved reference are
 * shared by all objects of the process.
 */
#include "links/HeadTrackingSensorFusion.h"

#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <system_error>

#include "diagnostics/Diagnostics.h"
#include "links/NvPipe.h"

namespace {

constexpr double kRadToDeg = 57.29577957855229;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kHalfPi = 1.570796325;
constexpr double kPi = 3.14159265;
constexpr double kGyroScale = 0.035;              // deg/s per unit
// This is 2 / 32768, so the signed 16-bit range covers -2 g to just under 2 g.
constexpr double kAccelScale = 6.103515625e-5;    // g per unit
constexpr double kCalibrationSigmaLimit = 0.3;    // deg/s
constexpr double kGyroDeadband = 0.3;             // deg/s
constexpr BYTE kCommand = 0x6F;
constexpr BYTE kStopCode = 0x00;
constexpr BYTE kCalibrateCode = 0x4B;
constexpr INT32 kParamYaw = 100;  // NVParamId_HTE_Yaw; 101 pitch, 102 roll

const HeadTrackingSensorFusion::DeviceRecord kDevices[] = {
    {L"NV7310_Quillmere", 0, 64, 64, 0x49, 9, {5, 0, 4}, 1},
    {L"4218Q5", 1, 17, 18, 0x40, 0, {2, 0, 1}, 0},
};

// The reference of the process: a new object continues from the last re-centre.
struct SavedAngles {
  std::mutex lock;
  double angles[6] = {};
};
// The function-local static is built on first use, thread-safely, and then serves every object.
SavedAngles& Saved() {
  static SavedAngles s;
  return s;
}

// The object that holds g_HidHeadTracker, or null.
std::atomic<const HeadTrackingSensorFusion*> g_pDeviceOwner{nullptr};

#if !defined(_WIN32)
std::atomic<NvMonitorLineSink> g_pMonitorSink{nullptr};
#endif

// Copied bytewise because the report gives no alignment for a float; the value is taken in the
// machine's byte order.
float ReadFloat(const BYTE* p) {
  float f;
  std::memcpy(&f, p, sizeof(f));
  return f;
}

// Low byte first: bytes 0x00, 0x80 give -32768.
std::int16_t ReadInt16(const BYTE* p) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8))); }

// Integer part of angle + 180 (180: straight ahead). The re-centred angles carry
// rounding of about 1e-6 degrees either side of a whole degree; a tolerance of
// 1e-4 degrees keeps straight ahead at 180 instead of 179.
constexpr double kParamTolerance = 1e-4;
// The cast truncates, so -30 gives 150 and -0.000001 gives 180. A yaw from Wrap180 therefore lands
// in 0 to 360. The angle must be finite, since casting a NaN is undefined.
INT32 ParamValue(double angle) { return static_cast<INT32>(angle + 180.0 + kParamTolerance); }

bool AllFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Hamilton product with the scalar part first; the order of a and b matters. The result must not
// share storage with an input, as r[0] is written before the other rows are computed.
void QuaternionMultiply(double r[4], const double a[4], const double b[4]) {
  r[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  r[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
  r[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
  r[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// Rotation of q by angle (degrees) about the axis given by v rotated into q's frame.
void TiltAbout(double r[4], const double q[4], const double axis[4], double degrees) {
  // The axis is carried through q first, so multiplying by turn on the left equals turning q about
  // the head's own axis on the right. A turn of 90 degrees uses h = 45 degrees, as quaternions
  // take the half angle.
  double a[4];
  HeadTrackingSensorFusion::QuaternionRotate(a, axis, q);
  const double h = degrees * kPi / 180.0 / 2.0;
  const double s = std::sin(h);
  const double turn[4] = {std::cos(h), s * a[1], s * a[2], s * a[3]};
  QuaternionMultiply(r, turn, q);
}

}  // namespace

#if !defined(_WIN32)
// A null sink turns the monitor lines off.
void NvTestSetMonitorLineSink(NvMonitorLineSink sink) { g_pMonitorSink.store(sink); }
#endif

// --- Construction and device ------------------------------------------------------

HeadTrackingSensorFusion::HeadTrackingSensorFusion(UINT32 vid, UINT32 pid, const wchar_t* deviceName,
                                                   IHeadTrackingTarget* target, INT32 option)
    : m_pTarget(target) {
  // The match is exact and case-sensitive. A null or unlisted name leaves m_Record as it was
  // initialised.
  if (deviceName) {
    for (const DeviceRecord& r : kDevices)
      if (std::wcscmp(r.name, deviceName) == 0) m_Record = r;
  }
  wchar_t name[256];
  // Ids are padded to four hex digits: 0x12 and 0xAB end the name in _0012_00AB.
  if (std::swprintf(name, 256, L"HeadTrackingPipeServer_%04X_%04X", vid, pid) < 0) name[0] = 0;
  std::swprintf(m_wszPipeName, sizeof(m_wszPipeName) / sizeof(m_wszPipeName[0]), L"\\\\.\\pipe\\%ls", name);
  m_bQuaternionDevice = m_bQuaternionReport = m_Record.quaternionDevice == 1;
  InitFusion(m_Record.axisCodes[0], m_Record.axisCodes[1], m_Record.axisCodes[2], option);
  // This must come last: it starts the reader thread, which uses the pipe name, axis map and
  // reference set above, and its calibration step depends on m_bQuaternionDevice.
  OpenDevice(static_cast<UINT16>(vid), static_cast<UINT16>(pid), &m_Record);
}

// The reader thread uses the members, and destroying a std::thread that is still joinable ends the
// process, so the thread is joined first.
HeadTrackingSensorFusion::~HeadTrackingSensorFusion() { StopSendingData(); }

void HeadTrackingSensorFusion::InitFusion(INT32 code0, INT32 code1, INT32 code2, INT32 option) {
  m_dwLastRawTime = m_pfnClock();
  m_bHaveRawTime = false;
  m_bAutoRecentre = option > 0;
  GetSavedAngles(&m_dRef[0], &m_dRef[1], &m_dRef[2], &m_dPrevRef[0], &m_dPrevRef[1], &m_dPrevRef[2]);
  // The steps are the short way from the previous reference to the current one: from 170 to -170
  // is +20, not -340.
  m_dRefStep[0] = Wrap180(m_dRef[0] - m_dPrevRef[0]);
  m_dRefStep[1] = Wrap90(m_dRef[1] - m_dPrevRef[1]);
  m_dRefStep[2] = Wrap180(m_dRef[2] - m_dPrevRef[2]);
  // One option does two jobs: above 0 it allows automatic re-centring, and clamped to
  // 1..kMaxBlocks it sets the length of the stillness window.
  m_nBlocksInWindow = option < 1 ? 1 : option > kMaxBlocks ? kMaxBlocks : option;
  const INT32 codes[3] = {code0, code1, code2};
  // Code j says which filter axis sensor axis j feeds, and with which sign. Codes 2, 0, 1 make
  // filter x the sensor's axis 1, y its negated axis 2 and z its negated axis 0. An unknown code
  // leaves the existing mapping alone.
  for (INT32 j = 0; j < 3; ++j) {
    int axis = -1, sign = 0;
    switch (codes[j]) {
      case 0: axis = 0, sign = 1; break;
      case 3: case -3: axis = 0, sign = -1; break;
      case 4: axis = 1, sign = 1; break;
      case 1: case 7: axis = 1, sign = -1; break;
      case 5: axis = 2, sign = 1; break;
      case 2: case 8: axis = 2, sign = -1; break;
      default: break;
    }
    if (axis < 0) continue;
    m_nAxisIndex[axis] = j;
    m_nAxisSign[axis] = sign;
  }
}

// Returns 1 with the reader running, else 0 with any claim made here given back. The claim comes
// before the open, and the start and calibration commands go out before the thread exists.
INT32 HeadTrackingSensorFusion::OpenDevice(UINT16 vid, UINT16 pid, const DeviceRecord* record) {
  m_nOpenLength = record->openLength;
  m_nReadLength = record->readLength;
  // A variable is needed because a failed exchange writes the current owner into it.
  const HeadTrackingSensorFusion* none = nullptr;
  if (!g_pDeviceOwner.compare_exchange_strong(none, this)) {
    // g_HidHeadTracker has one handle: a second object would steal the first one's reports.
    NvLog(__LINE__, "HeadTrackingSensorFusion::OpenDevice Error: the head tracker is in use by another object.");
    return 0;
  }
  // Set before the first SendReport, which sends nothing for an object that does not own the
  // device.
  m_bOwnsDevice = true;
  if (!g_HidHeadTracker.OpenDevice(vid, pid, kReportId, record->reportType,
                                   static_cast<UINT32>(record->openLength))) {
    NvLog(70,
          "HeadTrackingSensorFusion::OpenDevice Error: Failed to open device. VID: %04X, PID: %04X, ReportType: %d, "
          "dwInputReportByteLength: %d",
          vid, pid, record->reportType, record->openLength);
    ReleaseDevice();
    return 0;
  }
  SendReport(record->startCode);
  PipeLog("HeadTracking,StartSendingData");
  DoCalibrate();
  m_bStop.store(false);
  try {
    // Sized here so that the reader loop works in a ready buffer; a failed allocation lands in the
    // same handler as a failed thread start.
    m_ReadBuffer.assign(static_cast<size_t>(m_nReadLength > 0 ? m_nReadLength : 0), 0);
    m_ReaderThread = std::thread(&HeadTrackingSensorFusion::AsyncHIDeventCallback, this);
  } catch (...) {
    // No reader: the device goes back, and nothing waits for a thread that never ran.
    NvLog(__LINE__, "HeadTrackingSensorFusion::OpenDevice Error: Failed to start the reader thread.");
    g_HidHeadTracker.Close();
    ReleaseDevice();
    return 0;
  }
  return 1;
}

// The flag keeps an object that never got the device from clearing another object's claim.
void HeadTrackingSensorFusion::ReleaseDevice() {
  if (!m_bOwnsDevice) return;
  m_bOwnsDevice = false;
  g_pDeviceOwner.store(nullptr);
}

// Sends a command of three bytes, padded with zeros to the read length of the device and at most
// 256 bytes.
void HeadTrackingSensorFusion::SendReport(BYTE code) {
  if (!m_bOwnsDevice || m_nReadLength < 3) return;
  BYTE report[256] = {};
  const INT32 len = m_nReadLength < 256 ? m_nReadLength : 256;
  report[0] = kReportId;
  report[1] = kCommand;
  report[2] = code;
  g_HidHeadTracker.Write(report, static_cast<UINT32>(len));
}

// The stop flag is set before Wake so that the woken reader sees it and leaves its loop. The claim
// is released after the join, because until then the reader may still be using or closing the
// shared handle. A call from the reader thread itself skips the join, which could never finish. A
// second call finds no thread to join and no device to write to.
void HeadTrackingSensorFusion::StopSendingData() {
  SendReport(kStopCode);
  PipeLog("HeadTracking,StopSendingData");
  m_bStop.store(true);
  m_Reader.Wake();
  if (m_ReaderThread.joinable() && m_ReaderThread.get_id() != std::this_thread::get_id()) {
    m_ReaderThread.join();
    ReleaseDevice();  // the reader closed the device on its way out
  }
}

// Body of the reader thread. Each wait is limited by kReadWaitMs, after which the stop flag is
// looked at again. Every way out closes the device, but the claim stays with the object until
// StopSendingData has joined the thread.
void HeadTrackingSensorFusion::AsyncHIDeventCallback(HeadTrackingSensorFusion* self) {
  CHidInputReader& reader = self->m_Reader;
  const HANDLE device = g_HidHeadTracker.Handle();
  if (!reader.Valid()) {
    NvLog(22, "AsyncHIDeventCallback Error: Failed to create event.");
  } else {
    BYTE* buf = self->m_ReadBuffer.data();
    const DWORD len = static_cast<DWORD>(self->m_ReadBuffer.size());
    while (!self->m_bStop.load()) {
      DWORD got = 0;
      const CHidInputReader::Result r = reader.Next(device, buf, len, kReadWaitMs, &got);
      if (r == CHidInputReader::Result::Failed) break;  // the device is gone: reading again would spin
      // Checked again because a stop may have come during the wait; a report that arrives with it
      // is dropped.
      if (r == CHidInputReader::Result::Report && !self->m_bStop.load())
        self->ReportAngles(buf, static_cast<INT32>(got));
    }
    reader.Finish(device);
  }
  g_HidHeadTracker.Close();
}

// --- Reports ------------------------------------------------------------------------

INT32 HeadTrackingSensorFusion::ReportAngles(const BYTE* report, INT32 len) {
  if (!report || len < kMinReportBytes) return -1;
  if (!m_bTracking.load()) return 1;
  if (report[0] != kReportId || (report[1] != kQuaternionReport && report[1] != kRawReport)) return 0;
  if (report[1] == kQuaternionReport) {
    if (len < kQuaternionReportBytes) return 0;  // q3 or the raw values missing
    // A NaN let through here could become the reference if a re-centre is pending.
    for (INT32 i = 0; i < 4; ++i)
      if (!std::isfinite(ReadFloat(report + 4 + 4 * i))) return 0;
  } else if (report[16] & 1) {
    // The button byte exists only in raw reports; in a quaternion report byte 16 is part of q3.
    m_bRecentreRequest.store(true);
  }
  double yaw, pitch, roll, g[3], a[3];
  ProcessReport(report, &yaw, &pitch, &roll, &g[0], &g[1], &g[2], &a[0], &a[1], &a[2]);
  // ParamValue could not convert a NaN or infinity.
  if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(roll)) return 0;
  PipeLog("HeadTracking,Angles,%6.1f,%6.1f,%6.1f", yaw, pitch, roll);
  SendAngles(yaw, pitch, roll);
  return 0;
}

void HeadTrackingSensorFusion::SendAngles(double yaw, double pitch, double roll) {
  if (!m_pTarget) return;
  const double angles[3] = {yaw, pitch, roll};
  for (INT32 i = 0; i < 3; ++i) {
    const INT32 v = ParamValue(angles[i]);
    // The 4 is the byte size of the value; yaw, pitch and roll go to parameters 100, 101 and 102.
    m_pTarget->SetParameter(static_cast<BYTE>(kParamYaw + i), 4, &v);
  }
}

INT32 HeadTrackingSensorFusion::ProcessReport(const BYTE* report, double* yaw, double* pitch, double* roll,
                                              double* gx, double* gy, double* gz, double* ax, double* ay,
                                              double* az) {
  const DWORD t = m_pfnClock();
  if (report[1] == kQuaternionReport) {
    // The kind of report received overrides the device record, so a later DoCalibrate takes the
    // branch that fits.
    m_bQuaternionReport = m_bQuaternionDevice = true;
    double q[4];
    for (INT32 i = 0; i < 4; ++i) q[i] = ReadFloat(report + 4 + 4 * i);
    QuaternionToEuler(m_dEuler, q);
    // m_dYawChange is updated at the end of this method, so the detector works on the change of
    // the previous report. A request it raises here takes effect with the next report; in the raw
    // branch it still applies to the current one.
    DetectStillness();
    // The raw values follow 4 leading bytes and the 16 bytes of the quaternion. They are passed
    // out without offset correction and do not affect the angles.
    ParseRawSensor(report, 20);
  } else {
    m_bQuaternionReport = m_bQuaternionDevice = false;
    ParseRawSensor(report, 4);
    Calibrate();
    m_dAccelMagnitude = std::sqrt(m_dAccel[0] * m_dAccel[0] + m_dAccel[1] * m_dAccel[1] + m_dAccel[2] * m_dAccel[2]);
    if (m_dAccelMagnitude > 0) {  // a zero vector stays zero (the filter then skips its correction)
      for (double& v : m_dAccel) v /= m_dAccelMagnitude;
    }
    // The first raw report only starts the clock; later steps are bounded, so a
    // pause (tracking off, a slow device) is not integrated as one long turn.
    double dt = 0.0;
    if (m_bHaveRawTime) {
      // The unsigned difference survives a wrap of the clock: from 0xFFFFFFFB to 5 is 10 ms.
      dt = static_cast<double>(static_cast<DWORD>(t - m_dwLastRawTime)) / 1000.0;
      if (dt > kMaxStepSeconds) dt = kMaxStepSeconds;
    }
    m_bHaveRawTime = true;
    m_dwLastRawTime = t;
    float g[3], a[3];
    for (INT32 axis = 0; axis < 3; ++axis) {
      const double sign = m_nAxisSign[axis];
      // The filter integrates radians, hence the conversion; the acceleration is by now a unit
      // direction.
      g[axis] = static_cast<float>(sign * m_dGyro[m_nAxisIndex[axis]] * kDegToRad);
      a[axis] = static_cast<float>(sign * m_dAccel[m_nAxisIndex[axis]]);
    }
    AhrsStep(m_dEuler, g[0], g[1], g[2], a[0], a[1], a[2], static_cast<float>(dt));
  }
  // Wrapped so that passing from 179 to -179 counts as 2 degrees and not as -358.
  m_dYawChange = Wrap180(m_dEuler[2] - m_dPrevYaw);
  m_dPrevYaw = m_dEuler[2];
  *roll = m_dEuler[0];
  *pitch = m_dEuler[1];
  *yaw = m_dEuler[2];
  *gx = m_dGyro[0];
  *gy = m_dGyro[1];
  *gz = m_dGyro[2];
  *ax = m_dAccel[0];
  *ay = m_dAccel[1];
  *az = m_dAccel[2];
  m_dwLastReportTime = t;
  return 0;
}

// Reads twelve bytes, three gyro values and then three acceleration values: a raw 100 is 3.5 deg/s
// and a raw 16384 is 1 g.
void HeadTrackingSensorFusion::ParseRawSensor(const BYTE* report, INT32 offset) {
  for (INT32 i = 0; i < 3; ++i) {
    m_dGyro[i] = ReadInt16(report + offset + 2 * i) * kGyroScale;
    m_dAccel[i] = ReadInt16(report + offset + 6 + 2 * i) * kAccelScale;
  }
}

// A quaternion device gets a command to calibrate. For a raw one, clearing the sums and the count
// makes Calibrate collect anew, with the old offsets in use until then.
void HeadTrackingSensorFusion::DoCalibrate() {
  if (m_bQuaternionDevice) {
    SendReport(kCalibrateCode);
  } else {
    for (double& s : m_dGyroSum) s = 0;
    m_nCalibCount = 0;
  }
  PipeLog("HeadTracking,DoCalibrate");
}

// m_nCalibCount is the state: below kCalibrationSamples it collects, at that value the next report
// judges the set without joining it, and one above means done. The correction at the end runs in
// every state.
void HeadTrackingSensorFusion::Calibrate() {
  if (m_nCalibCount < kCalibrationSamples) {
    for (INT32 i = 0; i < 3; ++i) {
      m_dCalib[i][m_nCalibCount] = m_dGyro[i];
      m_dGyroSum[i] += m_dGyro[i];
    }
    ++m_nCalibCount;
  } else if (m_nCalibCount == kCalibrationSamples) {
    bool steady = true;
    for (INT32 i = 0; i < 3; ++i) {
      m_dGyroOffset[i] = m_dGyroSum[i] / kCalibrationSamples;
      double var = 0;
      for (INT32 n = 0; n < kCalibrationSamples; ++n) {
        const double d = m_dCalib[i][n] - m_dGyroOffset[i];
        var += d * d;
      }
      // Every axis must have a standard deviation of at most 0.3 deg/s, taken about its own mean,
      // so a constant bias does not count as motion.
      steady = steady && std::sqrt(var / kCalibrationSamples) <= kCalibrationSigmaLimit;
    }
    if (steady) {
      m_nCalibCount = kCalibrationSamples + 1;
      PipeLog("HeadTracking,Calibration,%f,%f,%f", m_dGyroOffset[0], m_dGyroOffset[1], m_dGyroOffset[2]);
    } else {
      DoCalibrate();  // the head moved: start over, keeping these offsets meanwhile
    }
  }
  // With an offset of 1.0, a reading of 1.2 leaves 0.2 and becomes 0. This stops slow drift, but
  // turns below 0.3 deg/s are not seen by the filter either.
  for (INT32 i = 0; i < 3; ++i) {
    m_dGyro[i] -= m_dGyroOffset[i];
    if (std::fabs(m_dGyro[i]) < kGyroDeadband) m_dGyro[i] = 0;
  }
  DetectStillness();
}

// Adds up yaw changes in a ring of blocks and asks for a re-centre when the window was still. Both
// sums are needed: swings of +5 and -5 cancel to 0 in the signed sum but leave 10 in the absolute
// one.
void HeadTrackingSensorFusion::DetectStillness() {
  m_dStillSum[m_nBlockIndex] += m_dYawChange;
  m_dStillAbsSum[m_nBlockIndex] += std::fabs(m_dYawChange);
  if (++m_nReportsInBlock < kReportsPerBlock) return;
  // Until two blocks have been filled the window is two blocks long, whatever the option says.
  const INT32 blocks = m_bWarmedUp ? m_nBlocksInWindow : 2;
  double s = 0, a = 0;
  for (INT32 b = 0; b < blocks; ++b) {
    s += m_dStillSum[b];
    a += m_dStillAbsSum[b];
  }
  if (m_bAutoRecentre && std::fabs(s) < m_dDriftLimit && a < m_dMotionLimit) m_bRecentreRequest.store(true);
  m_nReportsInBlock = 0;
  if (++m_nBlockIndex >= blocks) {
    m_nBlockIndex = 0;
    m_bWarmedUp = true;
  }
  // Clears the block about to be filled, so the oldest data leaves the window.
  m_dStillSum[m_nBlockIndex] = 0;
  m_dStillAbsSum[m_nBlockIndex] = 0;
}

// --- Orientation ----------------------------------------------------------------------

void HeadTrackingSensorFusion::UpdateAhrs(double q[4], float gx, float gy, float gz, float ax, float ay, float az,
                                          float dt) {
  float q0 = m_fQ[0], q1 = m_fQ[1], q2 = m_fQ[2], q3 = m_fQ[3];
  // A zero vector has no direction and would divide by zero; such a step uses the gyro rates as
  // they come.
  if (!(ax == 0.0f && ay == 0.0f && az == 0.0f)) {
    const float inv = 1.0f / std::sqrt(ax * ax + ay * ay + az * az);
    ax *= inv;
    ay *= inv;
    az *= inv;
    // Half the gravity direction the quaternion predicts: (0, 0, 0.5) for the identity. The error
    // below is halved with it, which is why the gains are stored doubled.
    const float vx = q1 * q3 - q0 * q2;
    const float vy = q0 * q1 + q2 * q3;
    const float vz = q0 * q0 - 0.5f + q3 * q3;
    // The cross product of measured and predicted gravity is zero when they agree, else the axis
    // to turn about.
    const float ex = ay * vz - az * vy;
    const float ey = az * vx - ax * vz;
    const float ez = ax * vy - ay * vx;
    if (m_fTwoKi > 0.0f) {
      m_fIntegral[0] += m_fTwoKi * ex * dt;
      m_fIntegral[1] += m_fTwoKi * ey * dt;
      m_fIntegral[2] += m_fTwoKi * ez * dt;
      gx += m_fIntegral[0];
      gy += m_fIntegral[1];
      gz += m_fIntegral[2];
    } else {
      m_fIntegral[0] = m_fIntegral[1] = m_fIntegral[2] = 0.0f;
    }
    gx += m_fTwoKp * ex;
    gy += m_fTwoKp * ey;
    gz += m_fTwoKp * ez;
  }
  gx *= 0.5f * dt;
  gy *= 0.5f * dt;
  gz *= 0.5f * dt;
  // The old values are kept because each line must see the state before the step. q3 needs no
  // copy, being updated last.
  const float a = q0, b = q1, c = q2;
  q0 += -b * gx - c * gy - q3 * gz;
  q1 += a * gx + c * gz - q3 * gy;
  q2 += a * gy - b * gz + q3 * gx;
  q3 += a * gz + b * gy - c * gx;
  // The step is first order and lengthens the quaternion slightly; without this the length would
  // creep up.
  const float inv = 1.0f / std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
  m_fQ[0] = q0 * inv;
  m_fQ[1] = q1 * inv;
  m_fQ[2] = q2 * inv;
  m_fQ[3] = q3 * inv;
  for (int i = 0; i < 4; ++i) q[i] = m_fQ[i];
}

void HeadTrackingSensorFusion::AhrsStep(double euler[3], float gx, float gy, float gz, float ax, float ay, float az,
                                        float dt) {
  double q[4];
  UpdateAhrs(q, gx, gy, gz, ax, ay, az, dt);
  // Negating these two parts reverses pitch and yaw and leaves roll as it is.
  const double turned[4] = {q[0], q[1], -q[2], -q[3]};
  QuaternionToEuler(euler, turned);
}

// Yields roll, pitch and yaw relative to the reference. A re-centre does not jump: the offset
// glides from the previous reference to the new one over kRecentreSteps calls, starting at step 0
// with the old reference in full.
void HeadTrackingSensorFusion::QuaternionToEuler(double euler[3], const double q[4]) {
  double e[3];
  EulerHelper(e, q);
  // The exchange takes the request exactly once, even if another thread sets it again meanwhile.
  if (m_bRecentreRequest.exchange(false)) {
    for (int i = 0; i < 3; ++i) m_dPrevRef[i] = m_dRef[i];
    // The reference is stored as yaw, pitch, roll, the reverse of the Euler order.
    m_dRef[0] = e[2];
    m_dRef[1] = e[1];
    m_dRef[2] = e[0];
    m_dRefStep[0] = Wrap180(m_dRef[0] - m_dPrevRef[0]);
    m_dRefStep[1] = Wrap90(m_dRef[1] - m_dPrevRef[1]);
    m_dRefStep[2] = Wrap180(m_dRef[2] - m_dPrevRef[2]);
    SaveAngles(m_dRef[0], m_dRef[1], m_dRef[2], m_dPrevRef[0], m_dPrevRef[1], m_dPrevRef[2]);
    m_nRecentreStep = 0;
  }
  const double k = m_nRecentreStep;
  const double pitchOffset = -Wrap180(k * m_dRefStep[1] / kRecentreSteps + m_dPrevRef[1]);
  const double rollOffset = -Wrap180(k * m_dRefStep[2] / kRecentreSteps + m_dPrevRef[2]);
  double tilted[4];
  // Pitch and roll are taken out by turning the quaternion, since subtracting these angles would
  // be wrong once they combine. Yaw, the outermost turn, can be subtracted afterwards.
  ApplyTiltOffset(tilted, q, pitchOffset, rollOffset);
  EulerHelper(e, tilted);
  // Facing 175 with a reference of -170 gives 345, wrapped to -15.
  e[2] = Wrap180(e[2] - (k * m_dRefStep[0] / kRecentreSteps + m_dPrevRef[0]));
  if (m_nRecentreStep < kRecentreSteps) ++m_nRecentreStep;
  euler[0] = e[0];
  euler[1] = e[1];
  euler[2] = e[2];
}

void HeadTrackingSensorFusion::EulerHelper(double euler[3], const double q[4]) {
  euler[0] = std::atan2(2 * (q[0] * q[1] + q[2] * q[3]), 1 - 2 * (q[1] * q[1] + q[2] * q[2])) * kRadToDeg;
  // Rounding can carry |s| of a unit quaternion past 1/2: the square roots below stay real.
  double s = q[0] * q[2] - q[3] * q[1];
  s = s > 0.5 ? 0.5 : s < -0.5 ? -0.5 : s;
  // Equals asin(2s) in degrees: s = 0.25 gives 2 * 60 - 90 = 30.
  euler[1] = (2 * std::atan2(std::sqrt(1 + 2 * s), std::sqrt(1 - 2 * s)) - kHalfPi) * kRadToDeg;
  euler[2] = std::atan2(2 * (q[0] * q[3] + q[1] * q[2]), 1 - 2 * (q[2] * q[2] + q[3] * q[3])) * kRadToDeg;
}

// Computes q * v * conj(q), where v is a vector with scalar part 0 and q has unit length.
void HeadTrackingSensorFusion::QuaternionRotate(double r[4], const double v[4], const double q[4]) {
  const double conj[4] = {q[0], -q[1], -q[2], -q[3]};
  double t[4];
  QuaternionMultiply(t, q, v);
  QuaternionMultiply(r, t, conj);
}

void HeadTrackingSensorFusion::ApplyTiltOffset(double r[4], const double q[4], double pitchOffset,
                                               double rollOffset) {
  static constexpr double kX[4] = {0, 1, 0, 0};
  static constexpr double kY[4] = {0, 0, 1, 0};
  double q1[4];
  // Roll goes first because it is the innermost turn: once it is undone, the pitch axis lines up,
  // and a head at the reference keeps just its yaw.
  TiltAbout(q1, q, kX, rollOffset);
  TiltAbout(r, q1, kY, pitchOffset);
}

// The result lies in (-180, 180], so -180 becomes 180 and 540 becomes 180. NaN and infinity come
// back unchanged for the caller to catch.
double HeadTrackingSensorFusion::Wrap180(double degrees) {
  if (!std::isfinite(degrees)) return degrees;
  double r = std::fmod(degrees, 360.0);  // (-360, 360)
  if (r > 180.0) r -= 360.0;
  if (r <= -180.0) r += 360.0;
  return r;
}

// The result lies in (-90, 90]: 170 becomes -10.
double HeadTrackingSensorFusion::Wrap90(double degrees) {
  if (!std::isfinite(degrees)) return degrees;
  double r = std::fmod(degrees, 180.0);
  if (r > 90.0) r -= 180.0;
  if (r <= -90.0) r += 180.0;
  return r;
}

// --- Tracking switch, saved reference, monitor --------------------------------------

void HeadTrackingSensorFusion::SetTrackingEnabled(bool on) {
  PipeLog("HeadTracking,Angles,0,0,0");
  SendAngles(0, 0, 0);
  m_bTracking.store(on);
}

void HeadTrackingSensorFusion::GetSavedAngles(double* yaw, double* pitch, double* roll, double* prevYaw,
                                              double* prevPitch, double* prevRoll) {
  SavedAngles& s = Saved();
  // All six values are read under one lock, so a reference is not mixed with the previous angles
  // of another.
  std::lock_guard<std::mutex> hold(s.lock);
  double* out[6] = {yaw, pitch, roll, prevYaw, prevPitch, prevRoll};
  for (int i = 0; i < 6; ++i)
    if (out[i]) *out[i] = s.angles[i];
}

void HeadTrackingSensorFusion::SaveAngles(double yaw, double pitch, double roll, double prevYaw, double prevPitch,
                                          double prevRoll) {
  const double in[6] = {yaw, pitch, roll, prevYaw, prevPitch, prevRoll};
  if (!AllFinite(in, 6)) return;  // a broken reference would stick to every later object
  SavedAngles& s = Saved();
  std::lock_guard<std::mutex> hold(s.lock);
  for (int i = 0; i < 6; ++i) s.angles[i] = in[i];
}

void HeadTrackingSensorFusion::PipeLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had; a longer line is cut to 1023
  // characters.
  const DWORD len = static_cast<DWORD>(n < static_cast<int>(sizeof(text)) ? n : static_cast<int>(sizeof(text)) - 1);
#if defined(_WIN32)
  // One connection per line; no monitor listening, or one that does not take the
  // line in time, drops it.
  CNvPipe pipe;
  if (!pipe.Open(m_wszPipeName, NvPipeAccess::WriteOnly)) return;
  pipe.Write(text, len, kMonitorWriteMs);
  pipe.Close();
#else
  (void)len;
  if (NvMonitorLineSink sink = g_pMonitorSink.load()) sink(text);
#endif
}
