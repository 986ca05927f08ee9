#include "links/RvcLink.h"

#include <cstdio>

bool CRvcLink::Exchange(const float* block, float* reply, unsigned n, DWORD timeoutMs) {
  if (!IsOpen() || !block || !reply || n == 0 || n > kMaxBlock) return false;
  const DWORD bytes = static_cast<DWORD>(n * sizeof(float));
  // The write and the read share the one deadline: split it so that a slow
  // write leaves the read no more than what is left.
  const ULONGLONG t0 = NvPipeClockUs();
  if (m_Pipe.Write(block, bytes, timeoutMs) != NvPipeIo::Ok) {
    Close();
    return false;
  }
  const ULONGLONG usedMs = (NvPipeClockUs() - t0) / 1000;
  const DWORD left = usedMs >= timeoutMs ? 0 : timeoutMs - static_cast<DWORD>(usedMs);
  if (m_Pipe.Read(reply, bytes, left) != NvPipeIo::Ok) {
    Close();
    return false;
  }
  return true;
}

bool CRvcLink::SendSetting(const char* name, const char* value, DWORD timeoutMs) {
  if (!IsOpen() || !name || !value) return false;
  char text[kMaxSettingText];
  const int len = std::snprintf(text, sizeof text, "%s %s", name, value);
  if (len <= 0 || static_cast<unsigned>(len) >= sizeof text) return false;
  if (m_Pipe.Write(text, static_cast<DWORD>(len), timeoutMs) != NvPipeIo::Ok) {
    Close();
    return false;
  }
  char reply[kReplyBytes];
  DWORD got = 0;
  if (m_Pipe.ReadSome(reply, sizeof reply, timeoutMs, &got) != NvPipeIo::Ok) {
    Close();
    return false;
  }
  return true;
}
