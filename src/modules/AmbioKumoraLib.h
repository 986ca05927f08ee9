// CAmbioKumoraLib ("Ambio Kumora"): widens the front pair of the playback
// endpoint chain into front, centre and side channels.
//
// Feeds channels 0 and 1 to the two-to-five upmixer in fixed blocks of 512
// samples, scales its five outputs by the output gain (1.5, or 1.258 with the
// gain mode on) and writes front left and front right over channels 0 and 1
// and adds the centre and the two surrounds into channels 2, 6 and 7;
// channels 3 to 5 pass unchanged. Latency: one block of 512 samples of its
// own framing plus the upmixer's 512. After a pause the framing and the
// upmixer restart from silence.
// Threads: SetParameter (notification threads) and Process (real-time
// thread) share the gain under m_cs; Init replaces the copy block under m_cs.
#pragma once

#include <memory>

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"
#include "spatial/Upmix2to5.h"

class CAmbioKumoraLib : public CNVDSP {
 public:
  static constexpr UINT32 kBlock = 512;

  CAmbioKumoraLib() = default;

  // Input 2 channels, output 6, equal rates of 44100 or 48000 Hz, 32-bit float.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Id 3, four bytes: nonzero selects the gain 1.258, zero 1.5.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; in place on the chain's eight channel buffers.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

 private:
  void ProcessPiece(float** ch, UINT32 frames);

  CUpmix2to5 m_Upmix;
  UINT32 m_nFs = 44100;
  nvmod::CResumeClock m_clock;
  float m_fInput[2][kBlock] = {};
  float m_fOutput[8][2 * kBlock] = {};
  UINT32 m_nFill = 0;
  UINT32 m_nWaiting = 0;
  UINT32 m_nMaxFrames = 0;
  std::unique_ptr<float[]> m_pCopy;
  // Guarded by m_cs.
  float m_fGain = 1.5f;
};
