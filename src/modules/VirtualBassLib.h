// CVirtualBassLib: virtual bass of the playback stream stage. Builds both
// enhancers at every Init, the multirate CVirtualBassApp and the spectral
// CVirtualBassApp1 (cutoff 200 Hz, level 5), gives both every setting and runs
// one of them in place; a nonzero Init option adds a first-order high-pass at
// that corner (Hz) on channels 0 and 1 (a corner at or above half the rate adds
// none). Parameters: 42 algorithm (one byte, nonzero selects the spectral one;
// taken also before Init), 43 level 0..10 (one byte), 44 cutoff 100, 150, 200,
// 250 (as 300), 300, 350 (as 400) or 400 Hz (four bytes). After a pause both
// apps restart in place and the input passes unprocessed for 512 samples, then
// one cross-fade block. Threads as CPlaybackAppLib.
#pragma once

#include "modules/PlaybackAppLib.h"
#include "spatial/VirtualBassApp.h"
#include "spatial/VirtualBassApp1.h"

class CVirtualBassLib : public CPlaybackAppLib {
 public:
  ~CVirtualBassLib() override { ReleaseApps(); }

  // The checks and apps of CPlaybackAppLib::Init, then the optional high-pass.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // E_POINTER for null data; id 42 any time; 43 and 44 E_UNEXPECTED before
  // Init; E_INVALIDARG for anything the module does not take.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;

 protected:
  HRESULT BuildApps(UINT32 rate, UINT32 channels, UINT32 maxFrames) override;
  void ReleaseApps() override;
  bool HasApps() const override { return m_pVirtualBass && m_pVirtualBassFft; }
  void ResetApps() override;
  void RunApps(float** io, UINT32 frames) override;
  INT32 DryHoldSamples(UINT32) const override { return 512; }
  HRESULT ApplyParameter(BYTE id, BYTE size, const void* value) override;

 private:
  // First-order high-pass y = b0 (x - x1) - a1 y1.
  struct HighPassRecord {
    float x1 = 0.0f;
    float y1 = 0.0f;
    float a1 = 0.0f;
    float b0 = 1.0f;
  };
  // In place or not; real-time.
  static void HighPass(HighPassRecord* r, const float* in, float* out, UINT32 frames);

  CVirtualBassApp* m_pVirtualBass = nullptr;      // guarded by m_cs
  CVirtualBassApp1* m_pVirtualBassFft = nullptr;  // guarded by m_cs
  bool m_bUseFft = false;                         // guarded by m_cs; survives Init
  HighPassRecord m_HighPass[2];
  UINT32 m_nHighPassHz = 0;
  bool m_bHighPass = false;
};
