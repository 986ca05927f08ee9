// CAmbioSurrLib ("Ambio Halvora"): the surround virtualiser of the playback endpoint chain.
//
// Renders a 2-, 6- or 8-channel signal to two channels through one of two headphone
// virtualisers (CHeadSetDipoleWrap): wrapper 0 for the stream's own channel count with angle
// set 0, wrapper 1 for eight channels with angle set 1. The mode (id 5) chooses the wrapper; a
// change cross-fades from the old wrapper's rendering to the new one over ten blocks. Crosstalk
// cancellation (id 4), room (6), speaker angle (7) and crosstalk angle (8) configure both
// wrappers alike; id 10 sets the output gain. The rendering lands in channels 0 and 1;
// channels 2 up to the input channel count minus 1 are cleared.
// Latency: one 512-sample frame of the virtualiser (at 48 kHz plus its converters).
// Threads: Init (format lock) and SetParameter (notification threads) change the wrappers
// under m_cs; Process (real-time thread) renders under m_cs and allocates nothing.
#pragma once

#include "modules/NVDSP.h"
#include "spatial/HeadSetDipoleWrap.h"

class CAmbioSurrLib : public CNVDSP {
 public:
  static constexpr UINT32 kFadeBlocks = 10;

  CAmbioSurrLib() = default;

  // Input 2, 6 or 8 channels, output 8, equal rates of 44100 or 48000 Hz, 32-bit float.
  // E_OUTOFMEMORY (and no rendering until the next good Init) when a virtualiser cannot run.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 4..10, four bytes each.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; in place on the chain's channel buffers (in and out are the same), the
  // scratch bank holding the other wrapper's rendering during a cross-fade (without it the
  // switch is immediate). Before a successful Init the audio is left as it is.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // Read-back for the tests.
  const CHeadSetDipoleWrap& Wrapper(int i) const { return m_Wrap[i]; }
  float OutputGain() const { return m_fGain; }
  UINT32 Mode() const { return m_nMode; }

 private:
  CHeadSetDipoleWrap& Active() { return m_Wrap[m_nMode]; }

  UINT32 m_nInChannels = 2;
  CHeadSetDipoleWrap m_Wrap[2];
  WAVEFORMATEX m_Format[2] = {};
  // Guarded by m_cs, like everything Process reads.
  float m_fGain = 1.2f;
  UINT32 m_nMode = 0;
  UINT32 m_nRenderedMode = 0;
  INT32 m_nFadeLeft = 0;
  float m_fFadePos = 0.0f;
  float m_fFadeStep = 0.0f;
  bool m_bReady = false;
};
