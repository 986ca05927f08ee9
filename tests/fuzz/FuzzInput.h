// What the fuzz targets share: formats, sample blocks and a property store,
// all drawn from the fuzzer's bytes, and the checks on what comes out.
//
// Every draw comes from one FuzzedDataProvider, so an input replays exactly.
// Once the bytes run out every draw answers its smallest choice (zero).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "platform/wincompat.h"

namespace nvfuzz {

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what, double value = 0.0) {
  std::fprintf(stderr, "fuzz check failed: %s (%g)\n", what, value);
  std::abort();
}

// With NV_FUZZ_TRACE set in the environment the targets print every step (for
// reading a finding: `NV_FUZZ_TRACE=1 target crash-file`).
inline bool Tracing() {
  static const bool on = std::getenv("NV_FUZZ_TRACE") != nullptr;
  return on;
}
#define NV_FUZZ_TRACE(...)                                   \
  do {                                                       \
    if (::nvfuzz::Tracing()) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)

// --- Formats --------------------------------------------------------------------

// The integer PCM sub-format: an extensible record that is not float.
inline constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Room for the largest format record a target hands out.
struct FormatRecord {
  WAVEFORMATEXTENSIBLE x{};
  const WAVEFORMATEX* Get() const { return &x.Format; }
  UINT32 Channels() const { return x.Format.nChannels; }
  UINT32 Rate() const { return x.Format.nSamplesPerSec; }
};

// Rates the engine offers, the edges of its range and a few it never offers;
// otherwise any rate up to maxRate (the chains see only what the APO's format
// negotiation lets through: at most 384000 Hz).
inline UINT32 DrawRate(FuzzedDataProvider& d, UINT32 maxRate = 0xFFFFFFFFu) {
  static const UINT32 kRates[] = {48000, 44100, 16000, 96000, 192000, 8000, 32000, 22050, 11025,
                                  88200, 176400, 384000, 10, 1, 0, 24000, 12000, 1000, 2222, 47999};
  if (d.ConsumeIntegralInRange<int>(0, 7) != 7) return kRates[d.ConsumeIntegralInRange<size_t>(0, std::size(kRates) - 1)];
  return d.ConsumeIntegralInRange<UINT32>(0, maxRate);
}
// The largest rate the APO's format negotiation accepts.
inline constexpr UINT32 kApoMaxRate = 384000;

// Mostly the counts the chains run (1 to 8), sometimes beyond their tables.
inline UINT32 DrawChannels(FuzzedDataProvider& d) {
  switch (d.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return d.ConsumeIntegralInRange<UINT32>(0, 64);
    case 1: return d.ConsumeBool() ? 4096 : 65535;
    default: {
      static const UINT32 kCounts[] = {2, 1, 6, 8, 4, 3, 5, 7};
      return kCounts[d.ConsumeIntegralInRange<size_t>(0, 7)];
    }
  }
}

// A format record: float (plain or extensible) most of the time, else integer,
// a wrong sub-format, odd sample sizes or a short extension.
inline FormatRecord DrawFormat(FuzzedDataProvider& d, UINT32 channels, UINT32 rate) {
  FormatRecord f;
  WAVEFORMATEX& w = f.x.Format;
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = 32;
  w.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  switch (d.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
    case 1:
      w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
      w.cbSize = 22;
      f.x.Samples.wValidBitsPerSample = 32;
      f.x.SubFormat = NV_SUBTYPE_IEEE_FLOAT;
      break;
    case 2:
      w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
      w.cbSize = d.ConsumeBool() ? 22 : static_cast<WORD>(d.ConsumeIntegralInRange<int>(0, 21));
      f.x.SubFormat = kSubtypePcm;
      break;
    case 3:
      w.wFormatTag = d.ConsumeBool() ? WAVE_FORMAT_PCM : d.ConsumeIntegral<WORD>();
      w.wBitsPerSample = d.ConsumeBool() ? 16 : d.ConsumeIntegral<WORD>();
      break;
    default:
      break;
  }
  w.nBlockAlign = static_cast<WORD>(channels * (w.wBitsPerSample / 8u));
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  return f;
}

// A frame maximum: the engine's usual periods, the edges, sometimes odd ones.
inline UINT32 DrawMaxFrames(FuzzedDataProvider& d) {
  static const UINT32 kFrames[] = {480, 441, 1024, 960, 4096, 1, 160, 512, 0, 8192, 2048, 17};
  if (d.ConsumeIntegralInRange<int>(0, 5) != 5) return kFrames[d.ConsumeIntegralInRange<size_t>(0, std::size(kFrames) - 1)];
  return d.ConsumeIntegralInRange<UINT32>(0, 16384);
}

// Frames one input may process in all: keeps every input well under a second,
// so the fuzzer's time goes into variety rather than long blocks (it still
// holds a hostile block and the second of clean input that must follow it).
inline constexpr uint64_t kFrameBudget = 1u << 17;

// --- Recovery -------------------------------------------------------------------

// After a hostile block, clean input must come out finite at once, and within
// the bound of clean input again (full scale plus the designed gain) once one
// second of clean input has passed: whatever a block held, a stage is back to
// normal within a second. Counts per lock or Init.
class Recovery {
 public:
  void Restart(UINT32 rate) {
    m_rate = rate ? rate : 1;
    m_hostile = false;
    m_clean = 0;
  }
  // Before a block: whether it holds clean input; returns the bound its output
  // must keep (0: only finiteness, for a hostile block or the second after one).
  float Before(bool clean, float bound) {
    m_blockClean = clean;
    if (!clean) {
      m_hostile = true;
      m_clean = 0;
      return 0.0f;
    }
    return !m_hostile || m_clean >= m_rate ? bound : 0.0f;
  }
  // After the block: the stream moved on by frames.
  void After(UINT32 frames) {
    if (m_blockClean) m_clean += frames;
  }
  // Whether the output of a clean block is checked: always for finiteness.
  bool Clean() const { return m_blockClean; }
  bool AfterHostile() const { return m_hostile; }
  // A clean block one second or more after a hostile one.
  bool Recovered() const { return m_blockClean && m_hostile && m_clean >= m_rate; }

 private:
  UINT64 m_rate = 1, m_clean = 0;
  bool m_hostile = false, m_blockClean = true;
};

// --- Sample blocks --------------------------------------------------------------

// Values no chain or module must turn into a crash or a non-finite output.
inline float DrawHostile(FuzzedDataProvider& d, bool nonFinite) {
  const float kFinite[] = {3e38f, -3e38f, 1e-40f, -1e-40f, std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -0.0f, 1e20f,
                           1e10f, -1e10f};
  const float kNonFinite[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
  if (nonFinite && d.ConsumeBool()) return kNonFinite[d.ConsumeIntegralInRange<size_t>(0, 2)];
  return kFinite[d.ConsumeIntegralInRange<size_t>(0, std::size(kFinite) - 1)];
}

// Fills n samples. Returns true when every sample lies within ±1 (a bounded
// block), false when hostile values went in: a few among noise, or a whole
// block of them. nonFinite allows NaN and infinities.
inline bool DrawBlock(FuzzedDataProvider& d, float* x, size_t n, UINT32 stride, bool nonFinite) {
  const int kind = d.ConsumeIntegralInRange<int>(0, 7);
  if (kind == 7) {
    // One value throughout, or two alternating (a full-scale square wave's extremes).
    const float a = DrawHostile(d, nonFinite), b = d.ConsumeBool() ? -a : DrawHostile(d, nonFinite);
    for (size_t i = 0; i < n; ++i) x[i] = (stride ? i / stride : i) % 2 ? b : a;
    return false;
  }
  const double freq = d.ConsumeIntegralInRange<int>(1, 20000);
  const float amp = d.ConsumeIntegralInRange<int>(0, 100) / 100.0f;
  for (size_t i = 0; i < n; ++i) {
    const size_t frame = stride ? i / stride : i;
    switch (kind) {
      case 0: x[i] = 0.0f; break;
      case 1: x[i] = amp * static_cast<float>(std::sin(2.0 * 3.141592653589793 * freq * frame / 48000.0)); break;
      case 2: x[i] = (frame / 24) % 2 ? amp : -amp; break;
      case 3: x[i] = amp; break;
      default: x[i] = (static_cast<float>(d.ConsumeIntegral<uint8_t>()) - 127.5f) / 127.5f; break;
    }
  }
  if (kind < 5) return true;
  // Hostile values at a few places.
  const int count = d.ConsumeIntegralInRange<int>(1, 16);
  for (int k = 0; k < count && n; ++k) x[d.ConsumeIntegralInRange<size_t>(0, n - 1)] = DrawHostile(d, nonFinite);
  return false;
}

// Every sample is finite; with bound > 0 none exceeds bound.
inline void CheckOutput(const float* y, size_t n, float bound, const char* what) {
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(y[i])) Fail(what, y[i]);
    if (bound > 0.0f && std::fabs(y[i]) > bound) Fail(what, y[i]);
  }
}

// --- Property store -------------------------------------------------------------

// An effects property store whose every answer is drawn: the right type with any
// value, small values (switches), the wrong types, long texts, empty values and
// failed reads. It remembers each key it was asked for, so the live changes can
// name the keys the chain actually reads. One thread only.
class FuzzPropertyStore : public IPropertyStore {
 public:
  explicit FuzzPropertyStore(FuzzedDataProvider* d) : m_d(d) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyStore)) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyStore*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_refs); }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* n) override {
    if (!n) return E_POINTER;
    *n = static_cast<DWORD>(m_keys.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD i, PROPERTYKEY* key) override {
    if (!key || i >= m_keys.size()) return E_INVALIDARG;
    *key = m_keys[i];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    if (!pv) return E_POINTER;
    Remember(key);
    PropVariantInit(pv);
    const HRESULT hr = Draw(pv);
    if (Tracing()) {
      std::fprintf(stderr, "  read {%08x...} pid %u: ", key.fmtid.Data1, key.pid);
      if (FAILED(hr)) std::fprintf(stderr, "fails %08x\n", static_cast<unsigned>(hr));
      else if (pv->vt == VT_UI4) std::fprintf(stderr, "VT_UI4 %u (%d)\n", pv->ulVal, static_cast<int>(pv->ulVal));
      else if (pv->vt == VT_LPWSTR) std::fprintf(stderr, "text of %zu\n", std::wcslen(pv->pwszVal));
      else std::fprintf(stderr, "type %u\n", pv->vt);
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

 private:
  HRESULT Draw(PROPVARIANT* pv) {
    FuzzedDataProvider& d = *m_d;
    switch (d.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1:
        pv->vt = VT_UI4;
        pv->ulVal = d.ConsumeIntegralInRange<ULONG>(0, 3);
        return S_OK;
      case 2:
        pv->vt = VT_UI4;
        pv->ulVal = static_cast<ULONG>(d.ConsumeIntegralInRange<int>(-40, 120));
        return S_OK;
      case 3:
        pv->vt = VT_UI4;
        pv->ulVal = d.ConsumeIntegral<ULONG>();
        return S_OK;
      case 4:
        return S_OK;  // VT_EMPTY: the key is absent
      case 5: {
        static const VARTYPE kWrong[] = {VT_I4, VT_UI8, VT_BOOL, VT_R4, VT_UI1, VT_I8};
        pv->vt = kWrong[d.ConsumeIntegralInRange<size_t>(0, std::size(kWrong) - 1)];
        pv->uhVal = d.ConsumeIntegral<UINT64>();
        return S_OK;
      }
      case 6:
      case 7:
        SetText(pv, DrawText(d));
        return S_OK;
      case 8:
        return d.ConsumeBool() ? E_FAIL : E_INVALIDARG;
      default:
        pv->vt = VT_UI4;
        pv->ulVal = static_cast<ULONG>(d.ConsumeIntegralInRange<int>(-20000, 20000));
        return S_OK;
    }
  }

 public:
  // A key the chain asked for, or a neighbour of one, or a stranger.
  PROPERTYKEY DrawKey() {
    FuzzedDataProvider& d = *m_d;
    PROPERTYKEY k{};
    if (!m_keys.empty() && d.ConsumeIntegralInRange<int>(0, 7) != 0) {
      k = m_keys[d.ConsumeIntegralInRange<size_t>(0, m_keys.size() - 1)];
      if (d.ConsumeIntegralInRange<int>(0, 5) == 0) k.pid += d.ConsumeIntegralInRange<DWORD>(0, 64);
      return k;
    }
    k.fmtid.Data1 = d.ConsumeIntegral<uint32_t>();
    k.pid = d.ConsumeIntegral<DWORD>();
    return k;
  }
  long Refs() const { return m_refs; }

 private:
  // Lists of numbers (the channel-equaliser form), garbage, or very long texts.
  static std::wstring DrawText(FuzzedDataProvider& d) {
    std::wstring t;
    switch (d.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        const int n = d.ConsumeIntegralInRange<int>(0, 14);
        for (int i = 0; i < n; ++i) {
          if (i) t += L';';
          t += std::to_wstring(d.ConsumeIntegralInRange<int>(-40, 40));
        }
        break;
      }
      case 1: {
        const std::string raw = d.ConsumeRandomLengthString(64);
        for (char c : raw) t += static_cast<wchar_t>(static_cast<unsigned char>(c));
        break;
      }
      case 2:
        t.assign(static_cast<size_t>(d.ConsumeIntegralInRange<int>(1, 70000)), d.ConsumeBool() ? L'9' : L';');
        break;
      default:
        for (int i = 0; i < 2000; ++i) t += L"-2147483649;";
        break;
    }
    return t;
  }
  static void SetText(PROPVARIANT* pv, const std::wstring& t) {
    auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((t.size() + 1) * sizeof(wchar_t)));
    if (!p) return;
    std::wmemcpy(p, t.c_str(), t.size() + 1);
    pv->vt = VT_LPWSTR;
    pv->pwszVal = p;
  }
  void Remember(const PROPERTYKEY& key) {
    for (const PROPERTYKEY& k : m_keys)
      if (k.pid == key.pid && IsEqualGUID(k.fmtid, key.fmtid)) return;
    if (m_keys.size() < 1024) m_keys.push_back(key);
  }

  FuzzedDataProvider* m_d;
  std::vector<PROPERTYKEY> m_keys;
  long m_refs = 0;
};

}  // namespace nvfuzz
