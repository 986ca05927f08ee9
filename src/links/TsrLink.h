// AI render-service link: two pipes, two worker threads, fixed rings.
//
// Audio pipe: the audio worker writes each queued block (kBlockSamples
// interleaved stereo 32-bit floats, 10 ms at 48000 Hz, no header) and reads the
// reply: a 32-bit byte count L, then L bytes of interleaved 16-bit PCM. L = 0
// means "no block"; L above what one block carries (kBlockSamples x 2 bytes) is
// a broken peer. Setting pipe: the command worker writes each queued text as a
// 32-bit length and the ASCII bytes; nothing comes back.
//
// Blocks carry a sequence number: the real-time side submits block s and asks
// for the reply to an earlier block by its number, so a late reply is dropped,
// never played in the wrong place; the worker sends only the newest
// kQueueBlocks blocks waiting, the older ones are dropped. Every pipe transfer has a deadline; any miss,
// error or broken reply closes that pipe and the link is down (reported once,
// through the event callback on the worker's thread) until the next Start.
//
// Threads: Start, Stop and destruction on the owner's thread; Submit, Take and
// AudioUp on the real-time thread (lock-free single-producer/single-consumer
// rings, no allocation, a non-blocking wake); QueueSetting on any other thread
// (a short lock). Stop cancels any transfer in progress and joins both workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "links/NvPipe.h"

enum class NvTsrEvent {
  AudioDown,    // the audio pipe failed; the link passes nothing any more
  SettingDown,  // the setting pipe failed; settings are dropped
  SettingSent,  // one setting text went out
};
// Called on a worker's thread (never the real-time one); text is the setting or null.
using NvTsrEventSink = void (*)(void* context, NvTsrEvent event, const char* text);

class CTsrLink {
 public:
  static constexpr unsigned kBlockFrames = 480;
  static constexpr unsigned kChannels = 2;
  static constexpr unsigned kBlockSamples = kBlockFrames * kChannels;
  static constexpr unsigned kMaxReplyBytes = kBlockSamples * 2;
  static constexpr unsigned kSlots = 8;          // blocks in flight each way
  // Blocks the audio worker keeps waiting for the service: a block with this
  // many newer ones behind it is dropped unsent, so a service that fell behind
  // (a stall, a loaded machine) starts again from the newest blocks instead of
  // answering blocks whose turn to be played has passed or is about to.
  static constexpr unsigned kQueueBlocks = 2;
  static constexpr unsigned kSettingSlots = 16;  // setting texts waiting
  static constexpr unsigned kMaxSettingText = 64;
  static constexpr DWORD kIoTimeoutMs = 250;     // a worker's deadline per transfer

  CTsrLink() = default;
  ~CTsrLink() { Stop(); }
  CTsrLink(const CTsrLink&) = delete;
  CTsrLink& operator=(const CTsrLink&) = delete;

  // Opens both pipes and starts both workers; false (nothing left open or
  // running) when a pipe cannot be opened or a worker cannot be started. Stops
  // a running link first. sink may be null.
  bool Start(const wchar_t* audioPath, const wchar_t* settingPath, NvTsrEventSink sink, void* context);
  // Cancels transfers, wakes and joins both workers, closes both pipes, empties the rings.
  void Stop();

  // Real-time thread. True while the audio worker runs and its pipe is healthy.
  bool AudioUp() const { return m_bAudioUp.load(std::memory_order_acquire); }
  // True while the command worker runs and its pipe is healthy.
  bool SettingUp() const { return m_bSettingUp.load(std::memory_order_acquire); }
  // Real-time thread. Queues one block (kBlockSamples floats) as number seq;
  // false when the link is down or kSlots blocks already wait.
  bool Submit(const float* block, std::uint32_t seq);
  // Real-time thread. Copies the reply to block seq (kBlockSamples floats) to
  // out when it has arrived; replies to earlier blocks are dropped on the way.
  bool Take(float* out, std::uint32_t seq);

  // Not the real-time thread. Queues "<name> <value>" in order for the command
  // worker; false when the setting pipe is down, the queue is full or the text too long.
  bool QueueSetting(const char* name, const char* value);

 private:
  struct AudioSlot {
    std::uint32_t seq;
    float samples[kBlockSamples];
  };
  struct Setting {
    std::uint32_t len;
    char text[kMaxSettingText];
  };

  void AudioWorker();
  void SettingWorker();
  void Report(NvTsrEvent e, const char* text) {
    if (m_pSink) m_pSink(m_pContext, e, text);
  }

  CNvPipe m_AudioPipe;    // audio worker's
  CNvPipe m_SettingPipe;  // command worker's
  std::thread m_AudioThread;
  std::thread m_SettingThread;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bAudioUp{false};
  std::atomic<bool> m_bSettingUp{false};
  NvTsrEventSink m_pSink = nullptr;
  void* m_pContext = nullptr;

  // Blocks to send: the real-time thread writes at m_nInHead, the audio worker reads at m_nInTail.
  AudioSlot m_In[kSlots] = {};
  std::atomic<std::uint32_t> m_nInHead{0}, m_nInTail{0};
  CNvWake m_InWake;
  // Replies: the audio worker writes at m_nOutHead, the real-time thread reads at m_nOutTail.
  AudioSlot m_Out[kSlots] = {};
  std::atomic<std::uint32_t> m_nOutHead{0}, m_nOutTail{0};
  // The worker's transfer area: one block out, one reply in.
  float m_fSend[kBlockSamples] = {};
  std::int16_t m_nReply[kBlockSamples + 1] = {};

  // Settings, in order, under m_SettingLock.
  std::mutex m_SettingLock;
  std::condition_variable m_SettingSignal;
  Setting m_Settings[kSettingSlots] = {};
  unsigned m_nSettingHead = 0, m_nSettingCount = 0;
};
