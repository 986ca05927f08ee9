// The native build has no named pipes: no service can be reached.
#include "links/NvPipe.h"

#include <chrono>

ULONGLONG NvPipeClockUs() {
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

CNvPipe::~CNvPipe() = default;
bool CNvPipe::Open(const wchar_t*, NvPipeAccess) { return false; }
void CNvPipe::Cancel() {}
void CNvPipe::Close() {}
NvPipeIo CNvPipe::Write(const void*, DWORD, DWORD) { return NvPipeIo::Failed; }
NvPipeIo CNvPipe::Read(void*, DWORD, DWORD, DWORD* got) {
  if (got) *got = 0;
  return NvPipeIo::Failed;
}
NvPipeIo CNvPipe::ReadSome(void*, DWORD, DWORD, DWORD* got) {
  if (got) *got = 0;
  return NvPipeIo::Failed;
}
NvPipeIo CNvPipe::Transfer(Dir, void*, DWORD, DWORD, bool, DWORD* got) {
  if (got) *got = 0;
  return NvPipeIo::Failed;
}

// Nothing waits in the native build (no pipe opens, so no worker starts): the
// signal only has to be well formed.
CNvWake::CNvWake() = default;
CNvWake::~CNvWake() = default;
bool CNvWake::Valid() const { return true; }
void CNvWake::Set() {}
bool CNvWake::Wait(DWORD) { return false; }
