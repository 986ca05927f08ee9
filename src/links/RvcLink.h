// Voice-conversion service link: one pipe, strict request and reply, reopened
// by a keeper thread after a loss.
//
// Audio: the client writes n mono 32-bit floats at the service rate (1 <= n <=
// kMaxBlock, no header) and reads back exactly n floats. Settings: the client
// writes the text "<name> <value>" (no terminator) and reads one reply of at
// most kReplyBytes, whose content is ignored. The stream has no framing beyond
// this alternation, so any miss (deadline, short reply, error) drops the
// connection: a late answer would otherwise be read as the next one.
//
// A dropped connection is reopened by the link's keeper thread, never by the
// real-time one: the keeper opens a new connection into a spare pipe and hands
// it over through an atomic flag; the next call that finds the link down
// adopts it (an exchange of handles, no system call). A connection that carried
// an answer in time is reopened at once after its loss. After one that did not
// (a service that accepts but never keeps the deadline) and after a failed
// open (a service that is restarting) the keeper waits kFirstBackoffMs, and
// from the kQuickRetries-th such attempt in a row twice as long each time, up
// to kMaxBackoffMs: such a service is tried a few times a second and never
// hammered, while a busy machine that delays a few answers costs no more than
// those blocks. Every connection starts with the service's
// settings: the link remembers the latest value of each setting it was given
// and the keeper sends them on the new connection before handing it over (the
// owner sends them itself after Open).
//
// Threads: Open and Close on the owner's thread; the owner serialises IsOpen,
// Exchange and SendSetting (the module's lock). Exchange runs on the real-time
// thread with a deadline of a fraction of the block period; it allocates
// nothing and never waits on the keeper. The remembered settings are shared
// by the setting side and the keeper under a lock of their own.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "links/NvPipe.h"

class CRvcLink {
 public:
  static constexpr unsigned kMaxBlock = 160;     // samples per audio request
  static constexpr unsigned kReplyBytes = 640;   // largest setting reply
  static constexpr unsigned kMaxSettingText = 96;
  static constexpr DWORD kFirstBackoffMs = 10;
  static constexpr unsigned kQuickRetries = 3;
  static constexpr DWORD kMaxBackoffMs = 250;
  static constexpr unsigned kMaxPath = 128;
  static constexpr unsigned kMaxSettings = 8;  // setting names remembered
  static constexpr DWORD kSettingTimeoutMs = 200;  // the keeper's wait for each setting reply

  CRvcLink() = default;
  ~CRvcLink() { Close(); }
  CRvcLink(const CRvcLink&) = delete;
  CRvcLink& operator=(const CRvcLink&) = delete;

  // Owner thread. Opens the pipe at path and starts the keeper (closing an
  // open link first); false, with nothing open or running, when the service is
  // absent, the path is too long or the keeper cannot start.
  bool Open(const wchar_t* path);
  // Owner thread. Stops the keeper (it ends within one open attempt) and closes.
  void Close();
  // Serialised. True while a connection is up, adopting one the keeper has
  // reopened; false while the link is down or was never opened.
  bool IsOpen();
  // True between a successful Open and Close, whether or not a connection is up.
  bool IsStarted() const { return m_Keeper.joinable(); }

  // Real-time thread. Sends n samples (1..kMaxBlock) and reads the n converted
  // ones into reply, all within timeoutMs. False when the link is down or any
  // part of the exchange misses: the connection is then dropped for the keeper
  // to reopen, and reply holds nothing usable.
  bool Exchange(const float* block, float* reply, unsigned n, DWORD timeoutMs);

  // Not real-time. Remembers value as the latest of name and sends "<name>
  // <value>", waiting up to timeoutMs for the service's reply. False
  // (connection dropped) when the exchange fails; false when the text does not
  // fit kMaxSettingText; false when the link is down (the keeper's next
  // connection gets it).
  bool SendSetting(const char* name, const char* value, DWORD timeoutMs);

 private:
  struct Setting {
    char name[kMaxSettingText];
    char text[kMaxSettingText];
    int len;
  };
  static bool SettingExchange(CNvPipe& pipe, const char* text, int len, DWORD timeoutMs);
  void Remember(const char* name, const char* text, int len);
  bool Replay();
  void Drop();
  void Keep();

  CNvPipe m_Pipe;   // the serialised side's connection
  CNvPipe m_Spare;  // the keeper's while m_bReady is clear, the serialised side's while set
  std::atomic<bool> m_bDown{false};   // m_Pipe was dropped; set and cleared by the serialised side
  std::atomic<bool> m_bReady{false};  // m_Spare holds a new connection
  std::atomic<bool> m_bStop{false};
  std::atomic<unsigned> m_nAnswers{0};  // answers on the current connection
  CNvWake m_Wake;                       // a drop or Close wakes the keeper
  std::thread m_Keeper;
  wchar_t m_szPath[kMaxPath] = {};

  std::mutex m_SettingLock;  // guards the three below
  Setting m_Settings[kMaxSettings] = {};
  unsigned m_nSettings = 0;
  unsigned m_nSettingVersion = 0;  // counts changes, so the keeper sees one made during its replay
};
