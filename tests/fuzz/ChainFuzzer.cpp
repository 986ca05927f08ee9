// Fuzzes one effect chain (NV_FUZZ_CHAIN: 0 render endpoint, 1 render mode,
// 2 render stream, 3 capture endpoint, 4 capture mode) through the chain
// factory, without COM: drawn formats and frame maxima, every key the chain
// reads answered with right and wrong types and long texts, re-Init, live
// changes, format questions and blocks holding NaN, infinities, ±3e38 and
// denormals, in an order the input chooses.
//
// Checks: no sanitizer report; after S_OK every output sample is finite, and
// for input within ±1 none exceeds kBound, from the lock on and again one
// second of clean input after any hostile block (recovery).
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "chains/IAPOCommon.h"

#ifndef NV_FUZZ_CHAIN
#error "NV_FUZZ_CHAIN names the chain (0 to 4)"
#endif

namespace {

constexpr const IID* kChainIds[] = {&IID_IPlaybackEFXLib, &IID_IPlaybackMFXLib, &IID_IPlaybackSFXLib,
                                    &IID_IRecordingEFXLib, &IID_IRecordingMFXLib};
constexpr const IID& kChainId = *kChainIds[NV_FUZZ_CHAIN];
constexpr bool kRender = NV_FUZZ_CHAIN <= 2;
// Highest level a chain gives from input within ±1 with any settings: +80 dB,
// and +120 dB for the capture endpoint, whose microphone equaliser reaches
// +89 dB with its pre-gain and all ten overlapping bands at +20 dB (+69 dB
// near 2 kHz); a broadband block adds its harmonics' peaks to that.
constexpr float kBound = NV_FUZZ_CHAIN == 3 ? 1e6f : 1e4f;
// Steps of one input.
constexpr int kMaxSteps = 48;

// The render chains answer the output-format question on their own interface.
HRESULT AskOutputFormat(IAPOCommon* chain, const WAVEFORMATEX* f) {
  if constexpr (kRender) {
    void* p = nullptr;
    if (chain->QueryInterface(kChainId, &p) != S_OK || !p) nvfuzz::Fail("render chain without its interface");
    HRESULT hr;
    if constexpr (NV_FUZZ_CHAIN == 0) {
      auto* c = static_cast<IPlaybackEFXLib*>(p);
      hr = c->IsOutputFormatSupported(f);
      c->Release();
    } else if constexpr (NV_FUZZ_CHAIN == 1) {
      auto* c = static_cast<IPlaybackMFXLib*>(p);
      hr = c->IsOutputFormatSupported(f);
      c->Release();
    } else {
      auto* c = static_cast<IPlaybackSFXLib*>(p);
      hr = c->IsOutputFormatSupported(f);
      c->Release();
    }
    return hr;
  }
  return E_NOTIMPL;
}

struct Lock {
  bool locked = false;
  UINT32 in = 0, out = 0, maxFrames = 0;
  nvfuzz::Recovery recovery;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider d(data, size);
  nvfuzz::FuzzPropertyStore store(&d);
  IAPOCommon* chain = nullptr;
  if (CreateEffectLib(kChainId, &chain) != S_OK || !chain) nvfuzz::Fail("chain factory");
  // The endpoint store is missing now and then: Init must refuse, not crash.
  chain->Init(d.ConsumeIntegralInRange<int>(0, 15) ? &store : nullptr, &store);

  Lock lock;
  uint64_t budget = nvfuzz::kFrameBudget;
  std::vector<float> x, y;
  for (int step = 0; step < kMaxSteps && d.remaining_bytes() > 0; ++step) {
    switch (d.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: {  // a lock with drawn formats
        const UINT32 rate = nvfuzz::DrawRate(d, nvfuzz::kApoMaxRate);
        const UINT32 inCh = nvfuzz::DrawChannels(d);
        const UINT32 outCh = d.ConsumeBool() ? inCh : nvfuzz::DrawChannels(d);
        const nvfuzz::FormatRecord fi = nvfuzz::DrawFormat(d, inCh, rate);
        const nvfuzz::FormatRecord fo = nvfuzz::DrawFormat(d, outCh, d.ConsumeIntegralInRange<int>(0, 9) ? rate : nvfuzz::DrawRate(d, nvfuzz::kApoMaxRate));
        const UINT32 maxFrames = nvfuzz::DrawMaxFrames(d);
        const HRESULT hr = chain->ValidateFormat(fi.Get(), fo.Get(), maxFrames, d.ConsumeIntegralInRange<int>(0, 15) ? &store : nullptr);
        // The APO processes only after a lock that succeeded.
        lock = Lock{hr == S_OK, fi.Channels(), fo.Channels(), maxFrames, {}};
        lock.recovery.Restart(rate);
        NV_FUZZ_TRACE("ValidateFormat tag %04x/%04x %u->%u ch, %u/%u Hz, %u frames: %08x\n", fi.Get()->wFormatTag,
                      fo.Get()->wFormatTag, inCh, outCh, rate, fo.Rate(), maxFrames, static_cast<unsigned>(hr));
        break;
      }
      case 1:
      case 2:
      case 3:
      case 4: {  // one block
        if (!lock.locked) break;
        UINT32 frames = d.ConsumeIntegralInRange<UINT32>(0, lock.maxFrames);
        if (d.ConsumeIntegralInRange<int>(0, 31) == 0) frames = lock.maxFrames + 1;  // refused
        if (static_cast<uint64_t>(frames) * (lock.in > lock.out ? lock.in : lock.out) > (1u << 22)) break;
        if (frames > budget) break;
        budget -= frames;
        // Exact sizes, so any read or write beyond the block is an ASan report.
        x.assign(static_cast<size_t>(frames) * lock.in, 0.0f);
        y.assign(static_cast<size_t>(frames) * lock.out, 0.0f);
        const float bound = lock.recovery.Before(nvfuzz::DrawBlock(d, x.data(), x.size(), lock.in, true), kBound);
        const HRESULT hr = chain->Process(x.data(), y.data(), frames);
        NV_FUZZ_TRACE("Process %u frames%s: %08x\n", frames,
                      !lock.recovery.Clean() ? " (hostile)" : bound == 0.0f ? " (within a second of a hostile block)" : "",
                      static_cast<unsigned>(hr));
        if (hr == S_OK)
          nvfuzz::CheckOutput(y.data(), y.size(), bound,
                              lock.recovery.AfterHostile() && lock.recovery.Clean() ? "chain output after a hostile block" : "chain output");
        lock.recovery.After(frames);
        break;
      }
      case 5:
      case 6: {  // a live change of one key
        const PROPERTYKEY key = store.DrawKey();
        NV_FUZZ_TRACE("PropertyValueChanged {%08x...} pid %u\n", key.fmtid.Data1, key.pid);
        chain->PropertyValueChanged(d.ConsumeIntegralInRange<int>(0, 31) ? &key : nullptr,
                                    d.ConsumeIntegralInRange<int>(0, 31) ? &store : nullptr);
        break;
      }
      case 7: {  // format questions
        const UINT32 rate = nvfuzz::DrawRate(d, nvfuzz::kApoMaxRate);
        const nvfuzz::FormatRecord req = nvfuzz::DrawFormat(d, nvfuzz::DrawChannels(d), rate);
        const nvfuzz::FormatRecord opp = nvfuzz::DrawFormat(d, nvfuzz::DrawChannels(d), rate);
        WAVEFORMATEXTENSIBLE suggestion{};
        chain->IsInputFormatSupported(req.Get(), d.ConsumeBool() ? opp.Get() : nullptr, d.ConsumeBool() ? &suggestion : nullptr);
        AskOutputFormat(chain, req.Get());
        break;
      }
      case 8: {  // Init again; the APO locks again before it processes
        chain->Init(&store, &store);
        lock.locked = false;
        break;
      }
      default: {
        GUID* list = reinterpret_cast<GUID*>(1);
        UINT count = 7;
        chain->GetEffectList(&list, &count, nullptr);
        if (count != 0) CoTaskMemFree(list);
        break;
      }
    }
  }
  chain->Release();
  if (store.Refs() != 0) nvfuzz::Fail("chain kept a reference to the store", store.Refs());
  return 0;
}
