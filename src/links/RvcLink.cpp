#include "links/RvcLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "links/ServicePipes.h"

bool CRvcLink::Open(const wchar_t* path) {
  Close();
  if (!path || std::wcslen(path) >= kMaxPath || !m_Wake.Valid()) return false;
  std::wcscpy(m_szPath, path);
  if (!m_Pipe.Open(m_szPath)) return false;
  m_bStop.store(false);
  m_bDown.store(false);
  m_bReady.store(false);
  m_nAnswers.store(0);
  try {
    m_Keeper = std::thread(&CRvcLink::Keep, this);
  } catch (...) {
    m_Pipe.Close();
    return false;
  }
  return true;
}

void CRvcLink::Close() {
  if (m_Keeper.joinable()) {
    m_bStop.store(true);
    m_Spare.Cancel();  // cuts a setting replay short
    m_Wake.Set();
    m_Keeper.join();
  }
  m_Pipe.Close();
  m_Spare.Close();
  m_bDown.store(false);
  m_bReady.store(false);
}

bool CRvcLink::IsOpen() {
  if (m_Pipe.IsOpen()) return true;
  if (!m_bReady.load(std::memory_order_acquire)) return false;
  m_Pipe.Swap(m_Spare);  // the dropped connection was closed: the spare is empty now
  m_bDown.store(false);  // before the spare goes back, so the keeper does not fill it again
  m_bReady.store(false, std::memory_order_release);
  return true;
}

void CRvcLink::Drop() {
  m_Pipe.Close();
  m_bDown.store(true);
  m_Wake.Set();
}

void CRvcLink::Keep() {
  unsigned fails = 0;  // attempts in a row whose connection carried no answer (or did not open)
  while (!m_bStop.load()) {
    if (!m_bDown.load() || m_bReady.load()) {
      m_Wake.Wait(200);
      continue;
    }
    // The lost connection carried answers: reopen at once. After a few quick
    // retries, wait twice as long each time. (Nothing answers while the link
    // is down, so the count is the lost connection's.)
    if (m_nAnswers.exchange(0) > 0) fails = 0;
    DWORD backoff = 0;
    if (fails >= kQuickRetries) {
      backoff = kFirstBackoffMs << std::min(fails - kQuickRetries + 1, 5u);
      if (backoff > kMaxBackoffMs) backoff = kMaxBackoffMs;
    } else if (fails > 0) {
      backoff = kFirstBackoffMs;
    }
    if (backoff) {
      m_Wake.Wait(backoff);
      if (m_bStop.load()) break;
    }
    ++fails;
    if (!m_Spare.Open(m_szPath)) continue;
    if (!Replay()) m_Spare.Close();
  }
}

bool CRvcLink::Replay() {
  Setting settings[kMaxSettings];
  for (;;) {
    unsigned n, version;
    {
      std::lock_guard<std::mutex> lock(m_SettingLock);
      n = m_nSettings;
      version = m_nSettingVersion;
      std::memcpy(settings, m_Settings, sizeof settings);
    }
    for (unsigned i = 0; i < n; ++i) {
      if (m_bStop.load() ||
          !SettingExchange(m_Spare, settings[i].text, settings[i].len, NvServiceDeadline(kSettingTimeoutMs)))
        return false;
    }
    // Handed over under the lock: a setting given after this goes out on the new connection itself.
    std::lock_guard<std::mutex> lock(m_SettingLock);
    if (version != m_nSettingVersion) continue;
    m_bReady.store(true, std::memory_order_release);
    return true;
  }
}

void CRvcLink::Remember(const char* name, const char* text, int len) {
  std::lock_guard<std::mutex> lock(m_SettingLock);
  unsigned i = 0;
  while (i < m_nSettings && std::strcmp(m_Settings[i].name, name) != 0) ++i;
  if (i == kMaxSettings) return;
  if (i == m_nSettings) ++m_nSettings;
  std::snprintf(m_Settings[i].name, sizeof m_Settings[i].name, "%s", name);
  std::memcpy(m_Settings[i].text, text, static_cast<size_t>(len));
  m_Settings[i].len = len;
  ++m_nSettingVersion;
}

bool CRvcLink::SettingExchange(CNvPipe& pipe, const char* text, int len, DWORD timeoutMs) {
  if (pipe.Write(text, static_cast<DWORD>(len), timeoutMs) != NvPipeIo::Ok) return false;
  char reply[kReplyBytes];
  DWORD got = 0;
  return pipe.ReadSome(reply, sizeof reply, timeoutMs, &got) == NvPipeIo::Ok;
}

bool CRvcLink::Exchange(const float* block, float* reply, unsigned n, DWORD timeoutMs) {
  if (!block || !reply || n == 0 || n > kMaxBlock || !IsOpen()) return false;
  const DWORD bytes = static_cast<DWORD>(n * sizeof(float));
  // The write and the read share the one deadline: split it so that a slow
  // write leaves the read no more than what is left.
  const ULONGLONG t0 = NvPipeClockUs();
  if (m_Pipe.Write(block, bytes, timeoutMs) != NvPipeIo::Ok) {
    Drop();
    return false;
  }
  const ULONGLONG usedMs = (NvPipeClockUs() - t0) / 1000;
  const DWORD left = usedMs >= timeoutMs ? 0 : timeoutMs - static_cast<DWORD>(usedMs);
  if (m_Pipe.Read(reply, bytes, left) != NvPipeIo::Ok) {
    Drop();
    return false;
  }
  m_nAnswers.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool CRvcLink::SendSetting(const char* name, const char* value, DWORD timeoutMs) {
  if (!name || !value) return false;
  char text[kMaxSettingText];
  const int len = std::snprintf(text, sizeof text, "%s %s", name, value);
  if (len <= 0 || static_cast<unsigned>(len) >= sizeof text) return false;
  Remember(name, text, len);
  if (!IsOpen()) return false;
  if (!SettingExchange(m_Pipe, text, len, timeoutMs)) {
    Drop();
    return false;
  }
  return true;
}
