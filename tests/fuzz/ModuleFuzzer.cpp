// Fuzzes every DSP module through its factory and INVDSP directly: the first
// byte picks the factory (a factory that answers S_FALSE has no module yet and
// ends the input), then Init with drawn formats, SetParameter with any id, size
// and value, and Process in place on blocks with hostile samples, with and
// without the scratch bank, with time stamps that pause and go back.
//
// Checks: no sanitizer report; after S_OK the output of input within ±1 is
// finite, and none exceeds the module's bound, from Init on and again one
// second of clean input after any hostile block (recovery). A twin module
// takes every call too, with the hostile samples of each block replaced by 0:
// one second after a hostile block both give the same output within 10 %
// (and 1e-3) in level.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "ModuleFactoryList.h"
#include "modules/ModuleFactories.h"

namespace {

using nvtest::kModuleFactories;

// The largest level a module gives from input within ±1 with any setting it
// takes, with room for transients. The equalisers may stack all their bands
// (+20 dB each) on one frequency, so only finiteness is checked for them.
float BoundFor(NVModuleFactory which) {
  switch (which) {
    case NVModuleFactory::EQ15BandLib_Playback:
    case NVModuleFactory::EQ15BandLib_ChannelEQ:
    case NVModuleFactory::EQ15BandLib_Recording:
      return 0.0f;
    default:
      return 1000.0f;  // +60 dB
  }
}

// Modules left out of the comparison with the twin: the service clients and the
// head tracker (their output follows a service or another thread).
bool Compared(NVModuleFactory which) {
  switch (which) {
    case NVModuleFactory::RVCLib:
    case NVModuleFactory::TSRLib:
    case NVModuleFactory::AIEffectLib:
    case NVModuleFactory::HeadTrackingLib:
      return false;
    default:
      return true;
  }
}

// Output of a block against the twin's: the level of the difference within
// 10 % of the twin's level plus 1e-3.
void CheckNearTwin(const float* y, const float* twin, UINT32 frames) {
  double diff = 0.0, ref = 0.0;
  for (UINT32 i = 0; i < frames; ++i) {
    diff += (static_cast<double>(y[i]) - twin[i]) * (static_cast<double>(y[i]) - twin[i]);
    ref += static_cast<double>(twin[i]) * twin[i];
  }
  if (frames && std::sqrt(diff / frames) > 0.1 * std::sqrt(ref / frames) + 1e-3)
    nvfuzz::Fail("module output one second after a hostile block, against a clean run (level of the difference)",
                 std::sqrt(diff / frames));
}

constexpr int kMaxSteps = 40;
constexpr UINT32 kMaxBlock = 1u << 16;

// Sizes the modules take (id 38 carries 280 bytes under the size byte 24).
BYTE DrawSize(FuzzedDataProvider& d) {
  static const BYTE kSizes[] = {4, 1, 2, 12, 200, 24, 8, 0};
  if (d.ConsumeIntegralInRange<int>(0, 7) != 7) return kSizes[d.ConsumeIntegralInRange<size_t>(0, std::size(kSizes) - 1)];
  return d.ConsumeIntegral<BYTE>();
}

// A value: raw bytes, or one 32-bit word repeated (small integers, dB values,
// floats including NaN, infinities and huge ones).
void DrawValue(FuzzedDataProvider& d, std::vector<uint8_t>& v) {
  const int kind = d.ConsumeIntegralInRange<int>(0, 3);
  if (kind == 0) {
    for (auto& b : v) b = d.ConsumeIntegral<uint8_t>();
    return;
  }
  uint32_t word;
  if (kind == 1) {
    word = static_cast<uint32_t>(d.ConsumeIntegralInRange<int>(-50, 20000));
  } else if (kind == 2) {
    const float f = d.ConsumeBool() ? nvfuzz::DrawHostile(d, true) : d.ConsumeIntegralInRange<int>(-400, 400) / 4.0f;
    std::memcpy(&word, &f, 4);
  } else {
    word = d.ConsumeIntegral<uint32_t>();
  }
  for (size_t i = 0; i + 4 <= v.size(); i += 4) {
    std::memcpy(&v[i], &word, 4);
    // Now and then a field of its own (band records mix integers and floats).
    if (d.ConsumeIntegralInRange<int>(0, 7) == 0) word = d.ConsumeIntegral<uint32_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider d(data, size);
  const auto which = static_cast<NVModuleFactory>(d.ConsumeIntegralInRange<int>(0, static_cast<int>(NVModuleFactory::Count) - 1));
  INVDSP* raw = nullptr;
  if (kModuleFactories[static_cast<int>(which)](&raw) != S_OK || !raw) return 0;  // no module in this build
  struct Releaser {
    void operator()(INVDSP* p) const { p->Release(); }
  };
  std::unique_ptr<INVDSP, Releaser> m(raw);
  INVDSP* rawTwin = nullptr;
  std::unique_ptr<INVDSP, Releaser> twin;
  if (Compared(which) && kModuleFactories[static_cast<int>(which)](&rawTwin) == S_OK && rawTwin) twin.reset(rawTwin);
  bool twinSame = twin != nullptr;  // the twin answered every call as the module did
  const float bound = BoundFor(which);
  NV_FUZZ_TRACE("factory %d\n", static_cast<int>(which));

  bool ready = false;
  nvfuzz::Recovery recovery;
  UINT32 channels = 0, rate = 48000, maxFrames = 0, timeMs = d.ConsumeIntegral<UINT32>();
  std::vector<std::vector<float>> bufs, scratch, twinBufs, twinScratch;
  std::vector<float*> ptrs, scratchPtrs, twinPtrs, twinScratchPtrs;
  std::vector<uint8_t> value;
  uint64_t budget = nvfuzz::kFrameBudget;
  for (int step = 0; step < kMaxSteps && d.remaining_bytes() > 0; ++step) {
    switch (d.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {  // Init (again)
        rate = nvfuzz::DrawRate(d);
        const UINT32 inCh = nvfuzz::DrawChannels(d);
        const UINT32 outCh = d.ConsumeIntegralInRange<int>(0, 3) ? inCh : nvfuzz::DrawChannels(d);
        const nvfuzz::FormatRecord fi = nvfuzz::DrawFormat(d, inCh, rate);
        const nvfuzz::FormatRecord fo = nvfuzz::DrawFormat(d, outCh, d.ConsumeIntegralInRange<int>(0, 9) ? rate : nvfuzz::DrawRate(d));
        const UINT32 frames = nvfuzz::DrawMaxFrames(d);
        const UINT32 option = d.ConsumeBool() ? 0u : d.ConsumeIntegral<UINT32>();
        const HRESULT hr = m->Init(fi.Get(), fo.Get(), frames, option);
        if (twin && twin->Init(fi.Get(), fo.Get(), frames, option) != hr) twinSame = false;
        NV_FUZZ_TRACE("Init tag %04x/%04x bits %u/%u %u->%u ch, %u/%u Hz, %u frames, option %u: %08x\n",
                      fi.Get()->wFormatTag, fo.Get()->wFormatTag, fi.Get()->wBitsPerSample, fo.Get()->wBitsPerSample,
                      inCh, outCh, rate, fo.Rate(), frames, option, static_cast<unsigned>(hr));
        // A refused Init may leave the module without a format: the chains never run it then.
        ready = hr == S_OK;
        channels = inCh > outCh ? inCh : outCh;
        maxFrames = frames;
        recovery.Restart(rate);
        break;
      }
      case 1:
      case 2: {  // SetParameter
        const BYTE id = d.ConsumeIntegralInRange<int>(0, 7) ? d.ConsumeIntegralInRange<BYTE>(0, 115) : d.ConsumeIntegral<BYTE>();
        const BYTE sz = DrawSize(d);
        // Exactly the bytes the size announces, except where the size byte is not
        // examined: the channel gains (id 38) are a 280-byte table, the settings
        // of the two service clients (ids 106 to 115) 4-byte words.
        size_t bytes = sz;
        if (id == 38) bytes = 280;
        if (id >= 106 && id <= 115 && bytes < 4) bytes = 4;
        value.assign(bytes, 0);
        DrawValue(d, value);
        const void* v = d.ConsumeIntegralInRange<int>(0, 31) ? value.data() : nullptr;
        const HRESULT hr = m->SetParameter(id, sz, v);
        if (twin && twin->SetParameter(id, sz, v) != hr) twinSame = false;
        if (nvfuzz::Tracing()) {
          std::fprintf(stderr, "SetParameter id %u size %u:", id, sz);
          for (size_t i = 0; i < value.size() && i < 40; ++i) std::fprintf(stderr, " %02x", value[i]);
          std::fprintf(stderr, "%s: %08x\n", value.size() > 40 ? " ..." : "", static_cast<unsigned>(hr));
        }
        break;
      }
      default: {  // Process in place
        if (!ready || channels == 0 || channels > 64) break;
        UINT32 frames = d.ConsumeIntegralInRange<UINT32>(0, maxFrames);
        if (d.ConsumeIntegralInRange<int>(0, 31) == 0) frames = maxFrames + 1;
        if (frames > kMaxBlock || frames > budget) break;
        budget -= frames;
        // As the chains hand them over: a bank of at least eight channel buffers.
        const UINT32 bank = channels > 8 ? channels : 8;
        bool clean = true;
        bufs.assign(bank, {});
        ptrs.assign(bank, nullptr);
        for (UINT32 c = 0; c < bank; ++c) {
          bufs[c].assign(frames ? frames : 1, 0.0f);
          ptrs[c] = bufs[c].data();
          clean = nvfuzz::DrawBlock(d, ptrs[c], frames, 1, true) && clean;
        }
        const float check = recovery.Before(clean, bound);
        // The twin's block: the hostile samples dropped.
        twinBufs.assign(bank, {});
        twinPtrs.assign(bank, nullptr);
        for (UINT32 c = 0; c < bank; ++c) {
          twinBufs[c] = bufs[c];
          for (float& x : twinBufs[c]) x = std::fabs(x) <= 1.0f ? x : 0.0f;
          twinPtrs[c] = twinBufs[c].data();
        }
        // The chains' scratch bank: eight buffers of the block's length, or none.
        const bool withScratch = d.ConsumeBool();
        scratch.assign(8, std::vector<float>(frames ? frames : 1, 0.0f));
        scratchPtrs.assign(8, nullptr);
        for (UINT32 c = 0; c < 8; ++c) scratchPtrs[c] = scratch[c].data();
        twinScratch = scratch;
        twinScratchPtrs.assign(8, nullptr);
        for (UINT32 c = 0; c < 8; ++c) twinScratchPtrs[c] = twinScratch[c].data();
        // Time goes on by the block, pauses, or goes back.
        const int t = d.ConsumeIntegralInRange<int>(0, 7);
        timeMs += t == 0 ? d.ConsumeIntegral<UINT32>() : (rate ? static_cast<UINT32>(uint64_t{frames} * 1000 / rate) : 0u);
        const bool recovered = recovery.Recovered();
        const HRESULT hr = m->Process(ptrs.data(), ptrs.data(), frames, timeMs, withScratch ? scratchPtrs.data() : nullptr);
        if (twin && twin->Process(twinPtrs.data(), twinPtrs.data(), frames, timeMs,
                                  withScratch ? twinScratchPtrs.data() : nullptr) != hr)
          twinSame = false;
        NV_FUZZ_TRACE("Process %u frames at %u ms%s%s: %08x\n", frames, timeMs, withScratch ? ", scratch" : "",
                      !clean ? ", hostile" : recovery.AfterHostile() ? ", clean after a hostile block" : "",
                      static_cast<unsigned>(hr));
        if (hr == S_OK && clean)
          for (UINT32 c = 0; c < bank; ++c)
            nvfuzz::CheckOutput(ptrs[c], frames, check,
                                recovery.AfterHostile() ? "module output after a hostile block" : "module output");
        if (hr == S_OK && recovered && twinSame)
          for (UINT32 c = 0; c < bank; ++c) CheckNearTwin(ptrs[c], twinPtrs[c], frames);
        recovery.After(frames);
        break;
      }
    }
  }
  return 0;
}
