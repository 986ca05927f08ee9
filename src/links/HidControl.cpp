// HID search, handle and overlapped reports (Windows build only).
#include "links/HidControl.h"

#include <cstdlib>

extern "C" {
#include <hidsdi.h>  // no extern "C" of its own
}
#include <setupapi.h>

CHidControl g_HidHeadTracker;

namespace {

// Closes a device handle that the search does not keep.
void CloseIfOpen(HANDLE h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// The three counts of one report type in the capabilities (none for other types).
struct TypeCounts {
  HIDP_REPORT_TYPE type;
  USHORT buttons, values, length;
  bool valid;
};

TypeCounts CountsOf(const HIDP_CAPS& caps, UINT32 reportType) {
  switch (reportType) {
    case CHidControl::kInput:
      return {HidP_Input, caps.NumberInputButtonCaps, caps.NumberInputValueCaps, caps.InputReportByteLength, true};
    case CHidControl::kOutput:
      return {HidP_Output, caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps, caps.OutputReportByteLength,
              true};
    case CHidControl::kFeature:
      return {HidP_Feature, caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps,
              caps.FeatureReportByteLength, true};
    default: return {HidP_Input, 0, 0, 0, false};
  }
}

// Whether any of the count button or value capabilities that get fills carries reportId.
template <typename Caps>
bool CapsCarry(NTSTATUS(NTAPI* get)(HIDP_REPORT_TYPE, Caps*, PUSHORT, PHIDP_PREPARSED_DATA), HIDP_REPORT_TYPE type,
               USHORT count, PHIDP_PREPARSED_DATA pp, UINT32 reportId) {
  if (count == 0) return false;
  auto* caps = static_cast<Caps*>(std::calloc(count, sizeof(Caps)));
  if (!caps) return false;
  USHORT n = count;
  bool found = false;
  if (get(type, caps, &n, pp) == HIDP_STATUS_SUCCESS) {
    for (USHORT i = 0; i < n && i < count; ++i) found = found || caps[i].ReportID == reportId;
  }
  std::free(caps);
  return found;
}

}  // namespace

CHidControl::CHidControl() { InitializeCriticalSection(&m_csWrite); }

CHidControl::~CHidControl() {
  Close();
  DeleteCriticalSection(&m_csWrite);
}

BOOL CHidControl::OpenDevice(UINT16 vid, UINT16 pid, UINT32 reportId, INT32 reportType, UINT32 reportLength) {
  // An id of 0 names no device: it must never open whatever HID interface comes first.
  if (vid == 0 || pid == 0) return FALSE;
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO list = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return FALSE;

  BOOL found = FALSE;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof(iface);
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, &hidGuid, index, &iface)) break;

    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(list, &iface, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(std::malloc(size));
    if (!detail) break;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &iface, detail, size, nullptr, nullptr)) {
      std::free(detail);
      continue;
    }
    HANDLE h = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    std::free(detail);
    if (!h || h == INVALID_HANDLE_VALUE) continue;

    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(h, &attributes) || attributes.VendorID != vid || attributes.ProductID != pid) {
      CloseIfOpen(h);
      continue;
    }

    PHIDP_PREPARSED_DATA pp = nullptr;
    HIDP_CAPS caps = {};
    if (!HidD_GetPreparsedData(h, &pp)) {
      CloseIfOpen(h);
      break;  // the parser refuses the device that carries the ids: the search ends
    }
    if (HidP_GetCaps(pp, &caps) != HIDP_STATUS_SUCCESS) {
      HidD_FreePreparsedData(pp);
      CloseIfOpen(h);
      break;
    }

    bool accept = reportId < 1;
    if (!accept) {
      const TypeCounts counts = CountsOf(caps, static_cast<UINT32>(reportType));
      accept = counts.valid && counts.length == reportLength &&
               HasReportId(&caps, pp, reportId, static_cast<UINT32>(reportType));
    }
    HidD_FreePreparsedData(pp);
    if (!accept) {
      CloseIfOpen(h);
      continue;
    }
    m_hDevice = h;
    found = TRUE;
    break;
  }
  SetupDiDestroyDeviceInfoList(list);
  return found;
}

BOOL CHidControl::HasReportId(const HIDP_CAPS* caps, PHIDP_PREPARSED_DATA pp, UINT32 reportId, UINT32 reportType) {
  if (!caps) return FALSE;
  const TypeCounts counts = CountsOf(*caps, reportType);
  if (!counts.valid) return FALSE;
  const bool found = CapsCarry<HIDP_BUTTON_CAPS>(HidP_GetButtonCaps, counts.type, counts.buttons, pp, reportId) ||
                     CapsCarry<HIDP_VALUE_CAPS>(HidP_GetValueCaps, counts.type, counts.values, pp, reportId);
  return found ? TRUE : FALSE;
}

BOOL CHidControl::Write(const void* buf, UINT32 len) {
  if (!m_hDevice) return FALSE;
  if (!buf && len) return FALSE;
  EnterCriticalSection(&m_csWrite);
  BOOL ok = FALSE;
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent) {
    DWORD n = 0;
    if (WriteFile(m_hDevice, buf, len, nullptr, &ov) || GetLastError() == ERROR_IO_PENDING) {
      if (WaitForSingleObject(ov.hEvent, kWriteTimeoutMs) == WAIT_OBJECT_0) {
        ok = GetOverlappedResult(m_hDevice, &ov, &n, FALSE) && n == len;
      } else {
        // The device does not take the report: take the write back before ov goes away.
        CancelIoEx(m_hDevice, &ov);
        GetOverlappedResult(m_hDevice, &ov, &n, TRUE);
      }
    }
    CloseHandle(ov.hEvent);
  }
  LeaveCriticalSection(&m_csWrite);
  return ok;
}

BOOL CHidControl::Close() {
  if (m_hDevice) {
    CancelIo(m_hDevice);
    CloseHandle(m_hDevice);
    m_hDevice = nullptr;
  }
  return TRUE;
}

CHidInputReader::CHidInputReader()
    : m_hRead(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_hWake(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CHidInputReader::~CHidInputReader() {
  if (m_hRead) CloseHandle(m_hRead);
  if (m_hWake) CloseHandle(m_hWake);
}

bool CHidInputReader::Valid() const { return m_hRead && m_hWake; }

CHidInputReader::Result CHidInputReader::Next(HANDLE device, BYTE* buf, DWORD len, DWORD timeoutMs, DWORD* got) {
  if (got) *got = 0;
  if (!Valid() || !device || !buf) return Result::Failed;
  if (!m_bPending) {
    ResetEvent(m_hRead);
    m_Overlapped = {};
    m_Overlapped.hEvent = m_hRead;
    if (!ReadFile(device, buf, len, nullptr, &m_Overlapped) && GetLastError() != ERROR_IO_PENDING)
      return Result::Failed;
    m_bPending = true;
  }
  const HANDLE waits[2] = {m_hRead, m_hWake};
  const DWORD w = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
  if (w == WAIT_OBJECT_0) {
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(device, &m_Overlapped, &n, FALSE);
    m_bPending = false;
    if (!ok) return Result::Failed;
    if (got) *got = n;
    return Result::Report;
  }
  return w == WAIT_OBJECT_0 + 1 ? Result::Woken : Result::Timeout;
}

void CHidInputReader::Finish(HANDLE device) {
  if (!m_bPending) return;
  DWORD n = 0;
  CancelIo(device);
  GetOverlappedResult(device, &m_Overlapped, &n, TRUE);
  m_bPending = false;
}

void CHidInputReader::Wake() {
  if (m_hWake) SetEvent(m_hWake);
}
