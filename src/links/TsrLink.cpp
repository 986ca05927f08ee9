#include "links/TsrLink.h"

#include <cstdio>
#include <cstring>

#include "links/ServicePipes.h"

bool CTsrLink::Start(const wchar_t* audioPath, const wchar_t* settingPath, NvTsrEventSink sink, void* context) {
  Stop();
  m_pSink = sink;
  m_pContext = context;
  if (!m_InWake.Valid()) return false;
  if (!m_AudioPipe.Open(audioPath)) return false;
  if (!m_SettingPipe.Open(settingPath)) {
    m_AudioPipe.Close();
    return false;
  }
  m_bStop.store(false);
  m_bAudioUp.store(true, std::memory_order_release);
  m_bSettingUp.store(true, std::memory_order_release);
  try {
    m_AudioThread = std::thread(&CTsrLink::AudioWorker, this);
    m_SettingThread = std::thread(&CTsrLink::SettingWorker, this);
  } catch (...) {
    Stop();
    return false;
  }
  return true;
}

void CTsrLink::Stop() {
  m_bStop.store(true);
  m_bAudioUp.store(false, std::memory_order_release);
  m_bSettingUp.store(false, std::memory_order_release);
  m_AudioPipe.Cancel();
  m_SettingPipe.Cancel();
  m_InWake.Set();
  {
    std::lock_guard<std::mutex> lock(m_SettingLock);
    m_nSettingCount = 0;
  }
  m_SettingSignal.notify_all();
  if (m_AudioThread.joinable()) m_AudioThread.join();
  if (m_SettingThread.joinable()) m_SettingThread.join();
  m_AudioPipe.Close();
  m_SettingPipe.Close();
  m_nInTail.store(m_nInHead.load());
  m_nOutTail.store(m_nOutHead.load());
}

bool CTsrLink::Submit(const float* block, std::uint32_t seq) {
  if (!block || !AudioUp()) return false;
  const std::uint32_t head = m_nInHead.load(std::memory_order_relaxed);
  if (head - m_nInTail.load(std::memory_order_acquire) >= kSlots) return false;
  AudioSlot& s = m_In[head % kSlots];
  s.seq = seq;
  std::memcpy(s.samples, block, sizeof s.samples);
  m_nInHead.store(head + 1, std::memory_order_release);
  m_InWake.Set();
  return true;
}

bool CTsrLink::Take(float* out, std::uint32_t seq) {
  if (!out) return false;
  std::uint32_t tail = m_nOutTail.load(std::memory_order_relaxed);
  const std::uint32_t head = m_nOutHead.load(std::memory_order_acquire);
  bool found = false;
  while (tail != head) {
    const AudioSlot& s = m_Out[tail % kSlots];
    const auto age = static_cast<std::int32_t>(s.seq - seq);
    if (age > 0) break;  // a reply to a later block: keep it for its own call
    if (age == 0) {
      std::memcpy(out, s.samples, sizeof s.samples);
      found = true;
    }
    ++tail;
    if (found) break;
  }
  m_nOutTail.store(tail, std::memory_order_release);
  return found;
}

bool CTsrLink::QueueSetting(const char* name, const char* value) {
  if (!name || !value || !m_bSettingUp.load(std::memory_order_acquire)) return false;
  Setting s;
  const int len = std::snprintf(s.text, sizeof s.text, "%s %s", name, value);
  if (len <= 0 || static_cast<unsigned>(len) >= sizeof s.text) return false;
  s.len = static_cast<std::uint32_t>(len);
  {
    std::lock_guard<std::mutex> lock(m_SettingLock);
    if (m_nSettingCount >= kSettingSlots) return false;
    m_Settings[(m_nSettingHead + m_nSettingCount) % kSettingSlots] = s;
    ++m_nSettingCount;
  }
  m_SettingSignal.notify_one();
  return true;
}

void CTsrLink::AudioWorker() {
  std::uint32_t seq = 0;
  while (!m_bStop.load()) {
    std::uint32_t tail = m_nInTail.load(std::memory_order_relaxed);
    const std::uint32_t waiting = m_nInHead.load(std::memory_order_acquire);
    if (tail == waiting) {
      m_InWake.Wait(100);
      continue;
    }
    if (waiting - tail > kQueueBlocks) tail = waiting - kQueueBlocks;  // the oldest are too late to be played
    const AudioSlot& in = m_In[tail % kSlots];
    seq = in.seq;
    std::memcpy(m_fSend, in.samples, sizeof m_fSend);
    m_nInTail.store(tail + 1, std::memory_order_release);

    std::uint32_t len = 0;
    const DWORD timeout = NvServiceDeadline(kIoTimeoutMs);
    bool ok = m_AudioPipe.Write(m_fSend, sizeof m_fSend, timeout) == NvPipeIo::Ok &&
              m_AudioPipe.Read(&len, sizeof len, timeout) == NvPipeIo::Ok && len <= kMaxReplyBytes;
    if (ok && len == 0) continue;  // the service has no block for this one
    if (ok) ok = m_AudioPipe.Read(m_nReply, len, timeout) == NvPipeIo::Ok;
    if (!ok) break;

    const std::uint32_t head = m_nOutHead.load(std::memory_order_relaxed);
    if (head - m_nOutTail.load(std::memory_order_acquire) >= kSlots) continue;  // nobody takes replies
    AudioSlot& out = m_Out[head % kSlots];
    out.seq = seq;
    const unsigned n = len / 2;
    for (unsigned i = 0; i < n; ++i) out.samples[i] = static_cast<float>(m_nReply[i]) * (1.0f / 32768.0f);
    for (unsigned i = n; i < kBlockSamples; ++i) out.samples[i] = 0.0f;
    m_nOutHead.store(head + 1, std::memory_order_release);
  }
  m_bAudioUp.store(false, std::memory_order_release);
  m_AudioPipe.Close();
  if (!m_bStop.load()) Report(NvTsrEvent::AudioDown, nullptr);
}

void CTsrLink::SettingWorker() {
  for (;;) {
    Setting s;
    {
      std::unique_lock<std::mutex> lock(m_SettingLock);
      m_SettingSignal.wait(lock, [this] { return m_bStop.load() || m_nSettingCount > 0; });
      if (m_bStop.load()) return;
      s = m_Settings[m_nSettingHead];
      m_nSettingHead = (m_nSettingHead + 1) % kSettingSlots;
      --m_nSettingCount;
    }
    const DWORD timeout = NvServiceDeadline(kIoTimeoutMs);
    const bool ok = m_SettingPipe.Write(&s.len, sizeof s.len, timeout) == NvPipeIo::Ok &&
                    m_SettingPipe.Write(s.text, s.len, timeout) == NvPipeIo::Ok;
    if (!ok) {
      m_bSettingUp.store(false, std::memory_order_release);
      m_SettingPipe.Close();
      if (!m_bStop.load()) Report(NvTsrEvent::SettingDown, s.text);
      return;
    }
    Report(NvTsrEvent::SettingSent, s.text);
  }
}
