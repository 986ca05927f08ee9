// CPlaybackAppLib: the design the playback modules that wrap block-framing
// algorithm apps share.
//
// Init checks the format (equal formats, 1..8 channels, 44100 or 48000 Hz,
// 32-bit float) and rebuilds the apps at their construction settings; a failed
// build leaves no app and returns E_OUTOFMEMORY. SetParameter forwards accepted
// values to the apps under the module's lock. Process runs the apps in place
// under the lock; after a pause in the stream (nvmod::CResumeClock; the first
// call of a stream counts as one) it resets the apps, outputs the unprocessed
// input for a hold period while they fill their frames, then cross-fades to the
// processed output over one block. Hold and fade need the chain's scratch bank;
// without it the apps' output is used throughout. Samples beyond
// kNvInputLimit enter the apps as 0, and apps whose output turns non-finite
// restart from rest (that block's non-finite samples leave as 0).
//
// A derived module supplies the hooks below. BuildApps runs in Init (it may
// allocate); ResetApps and RunApps run on the real-time thread under the lock
// and allocate nothing.
#pragma once

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"

class CPlaybackAppLib : public CNVDSP {
 public:
  static constexpr UINT32 kMaxChannels = 8;

  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // E_POINTER for null data; E_INVALIDARG without apps (before Init) or for a
  // value the module does not take.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread. E_UNEXPECTED without apps (the audio is left as it is), else S_OK.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

 protected:
  CPlaybackAppLib() = default;

  // Replaces the apps by new ones for the format (the previous ones are already
  // released); S_OK, or E_OUTOFMEMORY with nothing left built.
  virtual HRESULT BuildApps(UINT32 rate, UINT32 channels, UINT32 maxFrames) = 0;
  virtual void ReleaseApps() = 0;
  virtual bool HasApps() const = 0;
  // Real-time, under the lock: the reset after a pause.
  virtual void ResetApps() = 0;
  // Real-time, under the lock: the block through the apps, in place.
  virtual void RunApps(float** io, UINT32 frames) = 0;
  // Samples output unprocessed after a pause, for blocks of `frames`.
  virtual INT32 DryHoldSamples(UINT32 frames) const = 0;
  // Under the lock, with apps present and data not null: S_OK or E_INVALIDARG.
  virtual HRESULT ApplyParameter(BYTE id, BYTE size, const void* value) = 0;

  BYTE m_nChannels = 0;
  UINT32 m_nFs = 48000;

 private:
  nvmod::CResumeClock m_clock;
  INT32 m_nDryHold = 0;
  bool m_bFadeIn = false;
};

// One app of type TApp (a CAudioApp) per module. The derived module supplies
// NewApp (construction and its construction setting) and the remaining hooks.
template <class TApp>
class CPlaybackSingleAppLib : public CPlaybackAppLib {
 public:
  ~CPlaybackSingleAppLib() override { delete m_pApp; }

 protected:
  // A new app for the format with its construction setting applied, or null.
  virtual TApp* NewApp(UINT32 rate, UINT32 channels, UINT32 maxFrames) = 0;

  HRESULT BuildApps(UINT32 rate, UINT32 channels, UINT32 maxFrames) override {
    m_pApp = NewApp(rate, channels, maxFrames);
    if (m_pApp && m_pApp->IsReady()) return S_OK;
    ReleaseApps();
    return E_OUTOFMEMORY;
  }
  void ReleaseApps() override {
    delete m_pApp;
    m_pApp = nullptr;
  }
  bool HasApps() const override { return m_pApp != nullptr; }
  void RunApps(float** io, UINT32 frames) override {
    m_pApp->Process(io, m_nChannels, const_cast<const float**>(io), m_nChannels, static_cast<INT32>(frames));
  }

  TApp* m_pApp = nullptr;
};
