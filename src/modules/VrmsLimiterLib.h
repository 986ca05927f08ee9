// CVrmsLimiterLib: windowed-RMS limiter of the playback endpoint stage, around
// CVrmsLimiterApp. Every input sample is multiplied by the input scale (0.91
// until set; it survives Init), then limited in place. Parameters: 66 level
// 0..100 (one byte; the app's level = value x scale / 100), 67 window time
// 50..200 ms and 68 release time 1000..8000 ms (four bytes each), 69 scale
// 0..100 (one byte; value / 100). The limiter keeps its state across pauses.
// Threads: SetParameter and Process hold m_cs; Init runs while the stream is
// stopped. Process runs on the real-time thread and allocates nothing.
#pragma once

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"
#include "spatial/VrmsLimiter.h"

class CVrmsLimiterLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 8;

  CVrmsLimiterLib() = default;
  ~CVrmsLimiterLib() override { delete m_pApp; }

  // Equal formats of 1..8 channels at 44100 or 48000 Hz; a new app at level 0.7.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread. E_UNEXPECTED without an app, else S_OK.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

 private:
  CVrmsLimiterApp* m_pApp = nullptr;  // guarded by m_cs
  BYTE m_nChannels = 0;
  UINT32 m_nFs = 48000;
  float m_fScale = 0.91f;  // guarded by m_cs
};
