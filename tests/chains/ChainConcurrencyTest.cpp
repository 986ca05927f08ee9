// One thread processes while another changes keys and sends the notifications,
// for every chain with its real modules: the engine's real-time thread against
// its notification threads, switch-offs followed at once by switch-ons among
// them. Built under ThreadSanitizer by the tsan preset (a race is a report and
// a failed run); everywhere it checks that the output stays finite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RenderChainFixture.h"
#include "chains/IAPOCommon.h"

namespace {

// The in-memory store with a lock: the notification thread writes values and
// the chain reads them on that thread, and the test reads the keys the chain
// asked for. Every value is VT_UI4; a key never set reads empty.
class SharedPropertyStore : public FakePropertyStore {
 public:
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_asked.insert(Id(key)).second) m_order.push_back(key);
    return FakePropertyStore::GetValue(key, pv);
  }
  void Set(const PROPERTYKEY& key, DWORD v) {
    std::lock_guard<std::mutex> g(m_mutex);
    SetDword(key, v);
  }
  void ClearValues() {
    std::lock_guard<std::mutex> g(m_mutex);
    Clear();
  }
  // Every key the chain has read so far, in the order it first asked.
  std::vector<PROPERTYKEY> Asked() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_order;
  }

 private:
  static std::string Id(const PROPERTYKEY& k) {
    return std::string(reinterpret_cast<const char*>(&k), sizeof(k));
  }
  std::mutex m_mutex;
  std::set<std::string> m_asked;
  std::vector<PROPERTYKEY> m_order;
};

struct ChainCase {
  const char* name;
  const IID* iid;
  UINT32 rate;
  UINT32 channels;
};

const ChainCase kChains[] = {
    {"render endpoint", &IID_IPlaybackEFXLib, 48000, 8},  {"render mode", &IID_IPlaybackMFXLib, 44100, 6},
    {"render stream", &IID_IPlaybackSFXLib, 96000, 2},    {"capture endpoint", &IID_IRecordingEFXLib, 16000, 2},
    {"capture mode", &IID_IRecordingMFXLib, 48000, 2},
};

// Values a key may take: switches, levels, frequencies, signed gains.
constexpr DWORD kValues[] = {0, 1, 2, 3, 6, 50, 100, 120, 1000, 4000, static_cast<DWORD>(-6), static_cast<DWORD>(-30)};

constexpr UINT32 kFrames = 480;
constexpr int kBlocks = 1500;

class ChainConcurrency : public ::testing::TestWithParam<ChainCase> {};

}  // namespace

TEST_P(ChainConcurrency, ProcessingWhileKeysChange) {
  const ChainCase& cc = GetParam();
  SharedPropertyStore store;
  IAPOCommon* raw = nullptr;
  ASSERT_EQ(CreateEffectLib(*cc.iid, &raw), S_OK);
  struct Releaser {
    void operator()(IAPOCommon* c) const { c->Release(); }
  };
  std::unique_ptr<IAPOCommon, Releaser> chain(raw);
  ASSERT_TRUE(SUCCEEDED(chain->Init(&store, &store)));
  const WAVEFORMATEX f = FloatFormat(cc.channels, cc.rate);
  // A first lock learns the keys the chain reads; every one is then switched on
  // (1) so that the second lock starts with every module running. A chain that
  // refuses 1 for some setting locks with the keys absent instead.
  ASSERT_EQ(chain->ValidateFormat(&f, &f, kFrames, &store), S_OK);
  for (const PROPERTYKEY& k : store.Asked()) store.Set(k, 1);
  if (chain->ValidateFormat(&f, &f, kFrames, &store) != S_OK) {
    store.ClearValues();
    ASSERT_EQ(chain->ValidateFormat(&f, &f, kFrames, &store), S_OK);
  }
  std::vector<PROPERTYKEY> keys = store.Asked();
  // A key of no family the chain knows (a chain without modules reads none).
  keys.push_back(PROPERTYKEY{{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 0});

  std::atomic<bool> done{false};
  std::atomic<int> processed{0};
  std::atomic<long> nonFinite{0};
  std::thread realtime([&] {
    std::vector<float> x(kFrames * cc.channels), y(kFrames * cc.channels);
    std::uint64_t phase = 0;
    for (int b = 0; b < kBlocks; ++b) {
      for (UINT32 i = 0; i < kFrames; ++i, ++phase)
        for (UINT32 c = 0; c < cc.channels; ++c)
          x[i * cc.channels + c] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(phase) * (c + 1)));
      if (chain->Process(x.data(), y.data(), kFrames) == S_OK) {
        for (float v : y) nonFinite += !std::isfinite(v);
      }
      processed.store(b + 1, std::memory_order_release);
    }
    done = true;
  });

  // The notification thread: random keys to random values, and now and then a
  // switch-off followed at once by a switch-on of the same key (the switch-on
  // may meet the real-time thread finishing the switch-off).
  std::mt19937 rng(1234);
  int changes = 0;
  while (!done.load()) {
    const PROPERTYKEY& k = keys[rng() % keys.size()];
    if (rng() % 4 == 0) {
      store.Set(k, 0);
      chain->PropertyValueChanged(&k, &store);
      store.Set(k, 1);
    } else {
      store.Set(k, kValues[rng() % std::size(kValues)]);
    }
    chain->PropertyValueChanged(&k, &store);
    ++changes;
  }
  realtime.join();
  EXPECT_EQ(nonFinite.load(), 0) << cc.name;
  EXPECT_GT(changes, 0) << cc.name;
  chain.reset();
  EXPECT_EQ(store.Refs(), 0) << cc.name;
}

INSTANTIATE_TEST_SUITE_P(EveryChain, ChainConcurrency, ::testing::ValuesIn(kChains),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });
