// Named-pipe client over overlapped I/O (Windows build only).
#include "links/NvPipe.h"

namespace {

// Milliseconds left until the deadline (in performance-counter ticks), rounded up.
DWORD MsLeft(LONGLONG deadline, LONGLONG freq) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (now.QuadPart >= deadline) return 0;
  const LONGLONG ticks = deadline - now.QuadPart;
  const LONGLONG ms = (ticks * 1000 + freq - 1) / freq;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
}

}  // namespace

ULONGLONG NvPipeClockUs() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return static_cast<ULONGLONG>(t.QuadPart / f.QuadPart * 1000000 + t.QuadPart % f.QuadPart * 1000000 / f.QuadPart);
}

CNvPipe::~CNvPipe() {
  Close();
  if (m_hIoEvent) CloseHandle(m_hIoEvent);
  if (m_hCancelEvent) CloseHandle(m_hCancelEvent);
}

bool CNvPipe::Open(const wchar_t* path, NvPipeAccess access) {
  Close();
  if (!m_hIoEvent) m_hIoEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hCancelEvent) m_hCancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hIoEvent || !m_hCancelEvent || !path) return false;
  ResetEvent(m_hCancelEvent);
  const DWORD rights = access == NvPipeAccess::WriteOnly ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
  HANDLE h = CreateFileW(path, rights, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeW(path, 50)) {
    h = CreateFileW(path, rights, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  m_hPipe = h;
  return true;
}

void CNvPipe::Cancel() {
  if (m_hCancelEvent) SetEvent(m_hCancelEvent);
}

void CNvPipe::Close() {
  if (m_hPipe) {
    CloseHandle(m_hPipe);
    m_hPipe = nullptr;
  }
}

NvPipeIo CNvPipe::Write(const void* data, DWORD bytes, DWORD timeoutMs) {
  return Transfer(Dir::Write, const_cast<void*>(data), bytes, timeoutMs, false, nullptr);
}

NvPipeIo CNvPipe::Read(void* data, DWORD bytes, DWORD timeoutMs, DWORD* got) {
  return Transfer(Dir::Read, data, bytes, timeoutMs, false, got);
}

NvPipeIo CNvPipe::ReadSome(void* data, DWORD maxBytes, DWORD timeoutMs, DWORD* got) {
  return Transfer(Dir::Read, data, maxBytes, timeoutMs, true, got);
}

NvPipeIo CNvPipe::Transfer(Dir dir, void* data, DWORD bytes, DWORD timeoutMs, bool some, DWORD* got) {
  if (got) *got = 0;
  if (!m_hPipe || (!data && bytes)) return NvPipeIo::Failed;
  if (WaitForSingleObject(m_hCancelEvent, 0) == WAIT_OBJECT_0) return NvPipeIo::Cancelled;
  LARGE_INTEGER freq, start;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  const LONGLONG deadline = start.QuadPart + static_cast<LONGLONG>(timeoutMs) * freq.QuadPart / 1000;
  auto* p = static_cast<BYTE*>(data);
  DWORD done = 0;
  NvPipeIo result = NvPipeIo::Ok;
  while (done < bytes) {
    OVERLAPPED ov = {};
    ov.hEvent = m_hIoEvent;
    ResetEvent(m_hIoEvent);
    const DWORD want = bytes - done;
    BOOL ok = dir == Dir::Read ? ReadFile(m_hPipe, p + done, want, nullptr, &ov)
                               : WriteFile(m_hPipe, p + done, want, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
      result = NvPipeIo::Failed;
      break;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(m_hPipe, &ov, &n, FALSE)) {
      if (GetLastError() != ERROR_IO_INCOMPLETE) {
        result = NvPipeIo::Failed;
        break;
      }
      const HANDLE waits[2] = {m_hIoEvent, m_hCancelEvent};
      const DWORD w = WaitForMultipleObjects(2, waits, FALSE, MsLeft(deadline, freq.QuadPart));
      if (w != WAIT_OBJECT_0) {
        // Deadline or cancel: take the I/O back before the buffer goes out of use.
        CancelIoEx(m_hPipe, &ov);
        if (GetOverlappedResult(m_hPipe, &ov, &n, TRUE)) done += n;
        result = w == WAIT_OBJECT_0 + 1 ? NvPipeIo::Cancelled : NvPipeIo::Timeout;
        break;
      }
      if (!GetOverlappedResult(m_hPipe, &ov, &n, FALSE)) {
        result = NvPipeIo::Failed;
        break;
      }
    }
    if (n == 0 && want > 0) {  // a zero-byte completion is a closed server end
      result = NvPipeIo::Failed;
      break;
    }
    done += n;
    if (some) break;
  }
  if (got) *got = done;
  return result;
}

CNvWake::CNvWake() : m_p(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
CNvWake::~CNvWake() {
  if (m_p) CloseHandle(m_p);
}
bool CNvWake::Valid() const { return m_p != nullptr; }
void CNvWake::Set() {
  if (m_p) SetEvent(m_p);
}
bool CNvWake::Wait(DWORD timeoutMs) { return m_p && WaitForSingleObject(m_p, timeoutMs) == WAIT_OBJECT_0; }
