// CVocalCancellationLib: removes the centre-panned part of a playback stream.
//
// Each left/right speaker pair is mixed with depth k = level / 100:
// L' = (1 - 2k)·L + k·R, R' = R - k·L; the centre channel of a stream with more
// than four channels is scaled by 1 - k. No filters, no delay. A mono stream
// passes unchanged (there is no pair to mix). After a pause the block fades in
// from the dry input held in the chain's scratch bank.
// Threads: SetParameter (notification threads) and Process (real-time thread)
// share the coefficients under m_cs.
#pragma once

#include <cstdint>

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"

namespace nvvocal {

// The mix of one pair, ol = a l + b r, orr = r + c l, products rounded before
// they are added (in place allowed: ol == l, orr == r). The AVX2 form gives the
// plain loop's bits; PairMix takes the best this CPU has.
void PairMixScalar(const float* l, const float* r, float* ol, float* orr, std::int32_t n, float a, float b, float c);
void PairMixAvx2(const float* l, const float* r, float* ol, float* orr, std::int32_t n, float a, float b, float c);
void PairMix(const float* l, const float* r, float* ol, float* orr, std::int32_t n, float a, float b, float c);

}  // namespace nvvocal

class CVocalCancellationLib : public CNVDSP {
 public:
  CVocalCancellationLib() = default;

  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Id 15, one byte, level 0..100.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; in place.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

 private:
  void MixPair(float** in, float** out, UINT32 l, UINT32 r, UINT32 frames) const;

  UINT32 m_nChannels = 0;
  UINT32 m_nFs = 48000;
  // Guarded by m_cs.
  float m_fA = 0.0f;
  float m_fB = 0.5f;
  float m_fC = -0.5f;
  nvmod::CResumeClock m_clock;
  bool m_bResume = false;
};
