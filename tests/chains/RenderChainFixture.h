// Shared helpers of the render endpoint and render stream chain tests.
#pragma once

#include <cmath>
#include <vector>

#include "FakePropertyStore.h"
#include "FakeRenderModule.h"
#include "modules/ModuleCommon.h"
#include "platform/wincompat.h"

inline WAVEFORMATEX FloatFormat(UINT32 channels, UINT32 rate) { return NvMakeFloatFormat(channels, rate); }

// Owns one reference to a chain made with new.
template <class T>
class ChainRef {
 public:
  ChainRef() : m_p(new T) { m_p->AddRef(); }
  ~ChainRef() { m_p->Release(); }
  ChainRef(const ChainRef&) = delete;
  ChainRef& operator=(const ChainRef&) = delete;
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }

 private:
  T* m_p;
};

// Interleaved block of `frames` frames with every sample of channel c = level[c].
inline std::vector<float> Constant(UINT32 frames, const std::vector<float>& level) {
  std::vector<float> v(frames * level.size());
  for (UINT32 i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < level.size(); ++c) v[i * level.size() + c] = level[c];
  return v;
}

// Sample (frame, channel) of an interleaved block.
inline float At(const std::vector<float>& v, UINT32 channels, UINT32 frame, UINT32 channel) {
  return v[frame * channels + channel];
}

// Largest magnitude over frames [from, to) of one channel.
inline float PeakOf(const std::vector<float>& v, UINT32 channels, UINT32 channel, UINT32 from, UINT32 to) {
  float p = 0;
  for (UINT32 i = from; i < to; ++i) p = std::fmax(p, std::fabs(v[i * channels + channel]));
  return p;
}

struct ToneFit {
  double level, sinadDb;
};
// Least-squares fit of a tone of angular frequency w (rad/sample) to y over
// [from, end): its amplitude, and signal to residual (noise and distortion) in dB.
inline ToneFit FitTone(const std::vector<float>& y, double w, std::size_t from) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t i = from; i < y.size(); ++i) {
    const double s = std::sin(w * i), c = std::cos(w * i);
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sig = 0, err = 0;
  for (std::size_t i = from; i < y.size(); ++i) {
    const double fit = a * std::sin(w * i) + b * std::cos(w * i);
    sig += fit * fit;
    err += (y[i] - fit) * (y[i] - fit);
  }
  return {std::hypot(a, b), 10 * std::log10(sig / (err > 1e-30 ? err : 1e-30))};
}

// A chain of class ChainT with the modules of `modules` injected, both stores and
// the last lock's formats. Init's result is kept for the tests that check it.
template <class ChainT>
struct RenderChainFixture {
  explicit RenderChainFixture(std::vector<ScopedModules::Entry> modules) : scope(std::move(modules)) {
    initResult = chain->Init(&endpoint, &store);
  }
  HRESULT Lock(UINT32 inCh, UINT32 outCh, UINT32 rate, UINT32 maxFrames) {
    in = FloatFormat(inCh, rate);
    out = FloatFormat(outCh, rate);
    nIn = inCh;
    nOut = outCh;
    return chain->ValidateFormat(&in, &out, maxFrames, &store);
  }
  // Runs one block of constant levels; returns the interleaved output.
  std::vector<float> Run(UINT32 frames, const std::vector<float>& level, HRESULT* hr = nullptr) {
    std::vector<float> input = Constant(frames, level);
    std::vector<float> output(frames * nOut, -7.0f);
    HRESULT r = chain->Process(input.data(), output.data(), frames);
    if (hr) *hr = r;
    return output;
  }
  void Change(const PROPERTYKEY& key, DWORD value) {
    store.SetDword(key, value);
    chain->PropertyValueChanged(&key, &store);
  }

  ScopedModules scope;
  FakePropertyStore endpoint;
  FakePropertyStore store;
  ChainRef<ChainT> chain;
  HRESULT initResult = E_FAIL;
  WAVEFORMATEX in{}, out{};
  UINT32 nIn = 0, nOut = 0;
};
