// CHRTFLib ("HRTF"): the binaural renderer of the playback endpoint chain.
//
// Owns one CHrtfSpeakerSet, rebuilt at every Init for the stream rate, which
// places the eight channels of the chain's buffer on virtual loudspeakers and
// renders them in place to the left ear (channel 0) and the right ear
// (channel 1). Channels the input format lacks count as silence: the module
// reads and writes only the channels of its input format, standing in zeroed
// buffers of its own for the others. No parameters.
// Threads: Init (format lock) replaces the stage under m_cs; Process (real-time
// thread) renders under m_cs and allocates nothing.
#pragma once

#include <memory>

#include "modules/NVDSP.h"
#include "spatial/HrtfSpeakerSet.h"

class CHRTFLib : public CNVDSP {
 public:
  CHRTFLib() = default;
  ~CHRTFLib() override;

  // Any channel counts; equal rates, 32-bit float.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Accepts everything and changes nothing.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; in place on the input channels. S_OK also before Init.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

 private:
  std::unique_ptr<CHrtfSpeakerSet> m_pSpeakers;
  UINT32 m_nChannels = 0;
  UINT32 m_nMaxFrames = 0;
  // Zeroed stand-ins for the channels 0..7 the input format lacks.
  std::unique_ptr<float[]> m_pSilence;
};
