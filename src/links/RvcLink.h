// Voice-conversion service link: one pipe, strict request and reply.
//
// Audio: the client writes n mono 32-bit floats at the service rate (1 <= n <=
// kMaxBlock, no header) and reads back exactly n floats. Settings: the client
// writes the text "<name> <value>" (no terminator) and reads one reply of at
// most kReplyBytes, whose content is ignored. The stream has no framing beyond
// this alternation, so any miss (deadline, short reply, error) closes the link;
// it stays closed until the owner opens it again (never from the real-time
// thread).
//
// Threads: the owner serialises every call (the module's lock); Exchange runs
// on the real-time thread with a deadline of a fraction of the block period and
// allocates nothing.
#pragma once

#include "links/NvPipe.h"

class CRvcLink {
 public:
  static constexpr unsigned kMaxBlock = 160;     // samples per audio request
  static constexpr unsigned kReplyBytes = 640;   // largest setting reply
  static constexpr unsigned kMaxSettingText = 96;

  // Opens the pipe at path (closing an open one first); false when the service is absent.
  bool Open(const wchar_t* path) { return m_Pipe.Open(path); }
  bool IsOpen() const { return m_Pipe.IsOpen(); }
  void Close() { m_Pipe.Close(); }
  // Any thread: cuts a transfer short (it then fails and the link closes).
  void Cancel() { m_Pipe.Cancel(); }

  // Real-time thread. Sends n samples (1..kMaxBlock) and reads the n converted
  // ones into reply, all within timeoutMs. False, with the link closed, when any
  // part of the exchange misses; reply then holds nothing usable.
  bool Exchange(const float* block, float* reply, unsigned n, DWORD timeoutMs);

  // Not real-time. Sends "<name> <value>" and waits up to timeoutMs for the
  // service's reply. False (link closed) when the exchange fails; false (link
  // left open) when the text does not fit kMaxSettingText or the link is closed.
  bool SendSetting(const char* name, const char* value, DWORD timeoutMs);

 private:
  CNvPipe m_Pipe;
};
