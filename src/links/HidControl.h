// Access to one USB HID device: search, open handle, output reports, input reads.
//
// CHidControl finds a device among the present HID interfaces by vendor id,
// product id and report (id, type, length), keeps one handle opened for
// overlapped I/O, writes output reports and closes the handle. The process holds
// one instance, g_HidHeadTracker, for the head tracker. CHidInputReader keeps
// one overlapped input-report read pending on that handle for a reader thread.
//
// Threads: OpenDevice and Close take no lock (the owner calls them while no
// other thread uses the handle); Write holds the object's lock for the whole
// write, so reports from several threads never interleave, and waits at most
// kWriteTimeoutMs before it cancels. Nothing here runs on the real-time path.
// Without HID (the native build) OpenDevice always fails.
#pragma once

#include "platform/wincompat.h"

#if defined(_WIN32)
// Windows SDK HID types (MinGW's hidpi.h); the native build never names them.
// MinGW's HID headers declare C functions without extern "C"; hidpi.h uses USAGE
// from hidusage.h without including it.
extern "C" {
#include <hidusage.h>
#include <hidpi.h>
}
#endif

class CHidControl {
 public:
  // Report types of the HID search.
  enum : INT32 { kInput = 0, kOutput = 1, kFeature = 2 };
  // How long Write waits for the device before it cancels the report.
  static constexpr DWORD kWriteTimeoutMs = 500;

  CHidControl();
  // Closes a handle still open.
  virtual ~CHidControl();
  CHidControl(const CHidControl&) = delete;
  CHidControl& operator=(const CHidControl&) = delete;

  // Opens the first present HID interface whose attributes carry vid and pid and,
  // for reportId >= 1, whose report length of reportType equals reportLength and
  // whose capabilities of that type carry reportId. A vid or pid of 0 matches no
  // device. On success the handle stays open here (call Close before reopening).
  BOOL OpenDevice(UINT16 vid, UINT16 pid, UINT32 reportId, INT32 reportType, UINT32 reportLength);
  // Writes one report of len bytes; 0 when closed, when the write fails or when it
  // does not complete within kWriteTimeoutMs (it is then cancelled).
  BOOL Write(const void* buf, UINT32 len);
  // Cancels pending I/O of this thread and closes the handle; always 1.
  BOOL Close();
  // The open handle, or null; input reads go straight to it.
  HANDLE Handle() const { return m_hDevice; }

#if defined(_WIN32)
  // Whether any button or value capability of reportType carries reportId.
  static BOOL HasReportId(const HIDP_CAPS* caps, PHIDP_PREPARSED_DATA pp, UINT32 reportId, UINT32 reportType);
#endif

 private:
  HANDLE m_hDevice = nullptr;
  CRITICAL_SECTION m_csWrite;
};

// The head tracker's device, for the whole process.
extern CHidControl g_HidHeadTracker;

// One overlapped input-report read at a time on a device handle, for one reader
// thread, with a wake signal that any thread may raise to end a wait early.
// The buffer given to Next stays in use while a read is pending: it must live
// until Next returns Report or Failed, or Finish returns.
class CHidInputReader {
 public:
  enum class Result { Report, Timeout, Woken, Failed };

  CHidInputReader();
  ~CHidInputReader();
  CHidInputReader(const CHidInputReader&) = delete;
  CHidInputReader& operator=(const CHidInputReader&) = delete;

  // Both signals exist.
  bool Valid() const;
  // Reader thread: starts a read of len bytes into buf unless one is pending, then
  // waits up to timeoutMs for it or for Wake. Report puts the byte count in *got.
  Result Next(HANDLE device, BYTE* buf, DWORD len, DWORD timeoutMs, DWORD* got);
  // Reader thread: cancels a pending read and waits for it to end.
  void Finish(HANDLE device);
  // Any thread: the current or next wait answers Woken.
  void Wake();

 private:
  HANDLE m_hRead = nullptr;  // manual reset: completion of the pending read
  HANDLE m_hWake = nullptr;  // manual reset: set by Wake
  bool m_bPending = false;
#if defined(_WIN32)
  OVERLAPPED m_Overlapped = {};
#endif
};
