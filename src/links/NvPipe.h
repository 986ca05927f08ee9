// Client end of a named pipe to a local service, with deadlines and cancellation.
//
// The pipe is opened by name for overlapped byte I/O with SECURITY_SQOS_PRESENT |
// SECURITY_IDENTIFICATION, so the server may identify the caller but never act
// as it. Every transfer waits at most its time-out for the whole count and can be
// cut short from another thread with Cancel; a transfer that does not complete is
// cancelled before it returns, so no I/O is left pending on the caller's buffer.
// The pipe keeps no message framing of its own: after any result but Ok the
// stream position is unknown and the caller closes the pipe.
//
// Threads: one thread at a time transfers on a pipe (the owner serialises reads
// and writes); Cancel may be called from any thread while Open, Close and
// destruction belong to the owner. Open, Close and the transfers allocate
// nothing after Open; a transfer waits only on its own I/O and the cancel signal,
// so a real-time caller passes a time-out of a fraction of its block period.
// Without named pipes (the native build) Open always fails.
#pragma once

#include <utility>

#include "platform/wincompat.h"

// A monotonic clock in microseconds, for callers that share one deadline among transfers.
ULONGLONG NvPipeClockUs();

// Result of one transfer.
enum class NvPipeIo {
  Ok,         // every byte was transferred
  Timeout,    // the deadline passed first (what arrived is in the buffer)
  Cancelled,  // Cancel was called
  Failed,     // the pipe is closed, broken, or the call failed
};

// What the client end may do: both directions, or only write (a server that only reads
// its pipe refuses a client that asks for read access).
enum class NvPipeAccess { ReadWrite, WriteOnly };

class CNvPipe {
 public:
  CNvPipe() = default;
  ~CNvPipe();
  CNvPipe(const CNvPipe&) = delete;
  CNvPipe& operator=(const CNvPipe&) = delete;

  // Opens the pipe "\\.\pipe\<name>" given in full; false when no server listens
  // (or every instance is busy) or an event cannot be made. Closes a pipe
  // already open first. Clears an earlier Cancel. Not real-time.
  bool Open(const wchar_t* path, NvPipeAccess access = NvPipeAccess::ReadWrite);
  bool IsOpen() const { return m_hPipe != nullptr; }

  // Writes exactly bytes bytes within timeoutMs milliseconds.
  NvPipeIo Write(const void* data, DWORD bytes, DWORD timeoutMs);
  // Reads exactly bytes bytes within timeoutMs, through as many reads as the
  // server's writes take; *got (when not null) receives the count that arrived.
  NvPipeIo Read(void* data, DWORD bytes, DWORD timeoutMs, DWORD* got = nullptr);
  // One read of at most maxBytes within timeoutMs: Ok as soon as anything
  // arrives, with the count in *got.
  NvPipeIo ReadSome(void* data, DWORD maxBytes, DWORD timeoutMs, DWORD* got);

  // Any thread: a transfer in progress (or the next one) answers Cancelled until
  // the pipe is opened again.
  void Cancel();
  // Closes the pipe (a pending transfer was cancelled by its own call).
  void Close();
  // Exchanges the connections of two pipes, with their signals; no system call,
  // so the real-time thread may take over a connection another thread opened.
  void Swap(CNvPipe& other) noexcept {
    std::swap(m_hPipe, other.m_hPipe);
    std::swap(m_hIoEvent, other.m_hIoEvent);
    std::swap(m_hCancelEvent, other.m_hCancelEvent);
  }

 private:
  enum class Dir { Read, Write };
  NvPipeIo Transfer(Dir dir, void* data, DWORD bytes, DWORD timeoutMs, bool some, DWORD* got);

  HANDLE m_hPipe = nullptr;
  HANDLE m_hIoEvent = nullptr;      // completion of the transfer in progress
  HANDLE m_hCancelEvent = nullptr;  // manual reset: set by Cancel
};

// Wakes one waiting thread; Set never blocks, so the real-time thread may call it.
// An auto-reset signal: one Set releases one Wait (or the next one).
class CNvWake {
 public:
  CNvWake();
  ~CNvWake();
  CNvWake(const CNvWake&) = delete;
  CNvWake& operator=(const CNvWake&) = delete;
  bool Valid() const;
  void Set();
  // Waits up to timeoutMs; true when set.
  bool Wait(DWORD timeoutMs);

 private:
  void* m_p = nullptr;
};
