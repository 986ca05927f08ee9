// CVirtualBassAppBase: what the multirate and the spectral virtual-bass apps
// share on top of the block framing: one core and one dry-path delay per input
// channel (only core 0 processes audio), the mix buffer, the frame step and the
// rebuild-or-restart rule of Reconfigure.
//
// Frame step: every input channel passes through its dry-path delay into its
// output, then the bass of core 0 goes onto the front outputs. Mono and stereo
// input feed the core directly and add the bass as it is; 4, 6 or 8 channels
// feed it 0.5 x their sum and add the bass times the multichannel gain (2.0) to
// outputs 0 and 1; other counts get no bass.
//
// TApp supplies MapRate (rates, frame sizes, high-band handling; false when
// the lengths do not fit) and InitAlgorithm, which builds the cores and delays
// and ends with FinishBuild. No lock: the owning module serialises every call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/AudioApp.h"
#include "foundation/LinearPhaseIIR.h"
#include "foundation/VectorHelpers.h"

namespace nvspatial {

// True when onceLen divides the frame length or the frame length divides it
// (reported through the assertion handler otherwise).
bool VirtualBassBlockRelation(std::int32_t dataLen, std::int32_t onceLen);

// mix[k] = 0.5 x (((0 + in[0][k]) + in[1][k]) + ...) over n channels, AVX2 or SSE2
// across k (each sample's sums in that order). Real-time.
void VirtualBassDownmix(const float* const* in, std::int32_t n, std::int32_t len, float* mix);
// Its AVX2 part for m <= 8 channels: 16 samples at a time from 0; returns the
// first sample left.
std::int32_t VirtualBassDownmixAvx2(const float* const* ch, std::int32_t m, std::int32_t len, float* mix);

}  // namespace nvspatial

template <class TApp, class TCore>
class CVirtualBassAppBase : public CAudioApp {
 public:
  ~CVirtualBassAppBase() override { FreeCores(); }

  // Gain of the bass of 4-, 6- and 8-channel input (0 means 1.0).
  void SetGain(float gain) { m_fMultiGain = gain == 0.0f ? 1.0f : gain; }

  // Real-time.
  void ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len) override {
    if (!m_pCore[0] || !m_pMix) return;
    for (std::int32_t c = 0; c < nIn; ++c) {
      if (c < nOut)
        m_pDelay[c]->ProcessInto(in[c], out[c], len);
      else
        m_pDelay[c]->Process(in[c], len);
    }
    const float* bass = nullptr;
    float gain = 1.0f;
    switch (nIn) {
      case 1:
        bass = m_pCore[0]->ProcessMono(in[0], len);
        break;
      case 2:
        bass = m_pCore[0]->ProcessStereo(in[0], in[1], len);
        break;
      case 4:
      case 6:
      case 8:
        nvspatial::VirtualBassDownmix(in, nIn, len, m_pMix);
        bass = m_pCore[0]->ProcessMono(m_pMix, len);
        gain = m_fMultiGain;
        break;
      default:
        return;
    }
    if (!bass) return;
    const std::int32_t targets = std::min(nIn == 1 ? 1 : 2, nOut);
    for (std::int32_t c = 0; c < targets; ++c) VecScaleAdd(bass, out[c], gain, out[c], len);
  }

 protected:
  using CAudioApp::CAudioApp;

  // Construction: map the rate, frame, build.
  void Build(std::int32_t fs, std::int32_t onceLen) {
    if (static_cast<TApp*>(this)->MapRate(fs, onceLen, false) && Init()) this->InitAlgorithm();
  }

  // With the format it already has, clears every state in place and allocates
  // nothing (the restart after a pause); otherwise maps the rate and rebuilds.
  std::int32_t Rebuild(std::int32_t fs, std::int32_t nIn, std::int32_t nOut, std::int32_t onceLen) {
    if (IsReady() && m_pCore[0] && fs == m_nStreamRate && nIn == m_nInChannels && nOut == m_nOutChannels &&
        onceLen == m_nOnceDataLen) {
      ResetChannels();
      return 1;
    }
    m_nInChannels = nIn;
    m_nOutChannels = nOut;
    if (static_cast<TApp*>(this)->MapRate(fs, onceLen, true) && Init()) {
      this->InitAlgorithm();
    } else {
      FreeBuffers();
    }
    return 1;
  }

  // The end of InitAlgorithm: with every core and delay built (ok), allocates
  // the mix buffer and clears the framing; otherwise, or when that fails, frees
  // everything and leaves the app not ready (pass-through).
  void FinishBuild(bool ok) {
    if (ok) ok = (m_pMix = new (std::nothrow) float[static_cast<std::size_t>(2 * m_nDataLen)]()) != nullptr;
    if (!ok) {
      FreeCores();
      SetReady(false);
      return;
    }
    ResetChannels();
  }

  // Real-time: framing, cores, dry delays and mix buffer cleared in place.
  void ResetChannels() {
    CAudioApp::Reset();
    for (std::int32_t c = 0; c < kMaxChannels; ++c) {
      if (m_pCore[c]) m_pCore[c]->Reset();
      if (m_pDelay[c]) m_pDelay[c]->Reset();
    }
    if (m_pMix) std::memset(m_pMix, 0, sizeof(float) * static_cast<std::size_t>(2 * m_nDataLen));
  }

  void FreeCores() {
    for (std::int32_t c = 0; c < kMaxChannels; ++c) {
      delete m_pCore[c];
      delete m_pDelay[c];
      m_pCore[c] = nullptr;
      m_pDelay[c] = nullptr;
    }
    delete[] m_pMix;
    m_pMix = nullptr;
  }

  float m_fMultiGain = 2.0f;
  float* m_pMix = nullptr;
  CSimpleSampleDelay* m_pDelay[kMaxChannels] = {};
  TCore* m_pCore[kMaxChannels] = {};
};
