/*
 * Runs playback blocks in place through the apps of a derived module and covers each restart with
 * unprocessed audio. Init must have built the apps before SetParameter or Process can use them. A
 * tick of the clock resets the apps and arms a hold, which calls count down before one cross-fade
 * block.
 */
#include "modules/PlaybackAppLib.h"

#include "foundation/VectorHelpers.h"

HRESULT CPlaybackAppLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32) {
  const HRESULT hr = nvmod::CheckPlaybackAppFormats(in, out, maxFrames);
  if (FAILED(hr)) return hr;
  CNVDSPLock lock(&m_cs);
  m_nChannels = static_cast<BYTE>(in->nChannels);
  m_nFs = in->nSamplesPerSec;
  // Must precede BuildApps, which in the single-app form overwrites m_pApp without deleting it.
  ReleaseApps();
  m_clock = {};
  m_nDryHold = 0;
  m_bFadeIn = false;
  return BuildApps(m_nFs, m_nChannels, maxFrames);
}

HRESULT CPlaybackAppLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  CNVDSPLock lock(&m_cs);
  if (!HasApps()) return E_INVALIDARG;
  return ApplyParameter(id, size, value);
}

HRESULT CPlaybackAppLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (!in || !out) return E_POINTER;
  const INT32 n = static_cast<INT32>(frames);
  bool dry = false;
  {
    CNVDSPLock lock(&m_cs);
    if (!HasApps()) return E_UNEXPECTED;
    if (frames == 0) return S_OK;
    if (m_clock.Tick(frames, m_nFs, timeMs)) {
      ResetApps();
      m_nDryHold = DryHoldSamples(frames);
      m_bFadeIn = true;
    }
    if (in != out) CopyChannelBuffers(out, m_nChannels, in, m_nChannels, n);
    NvBoundChannels(out, m_nChannels, frames);
    dry = scratch && (m_nDryHold > 0 || m_bFadeIn);
    // Taken before RunApps overwrites out, the only place the input is sure to be.
    if (dry) CopyChannelBuffers(scratch, m_nChannels, out, m_nChannels, n);
    RunApps(out, frames);
    // State that overflowed all the same starts again from rest, in place.
    if (!NvClearNonFinite(out, m_nChannels, frames)) ResetApps();
  }
  // Hold and fade touch only this call's buffers: outside the lock.
  if (m_nDryHold > 0) {
    if (dry) CopyChannelBuffers(out, m_nChannels, scratch, m_nChannels, n);
    // With a hold of 512 and 480-frame calls this goes 512, 32, -448: two dry calls, then the
    // fade.
    m_nDryHold -= n;
  } else if (m_bFadeIn) {
    if (dry)
      for (UINT32 c = 0; c < m_nChannels; ++c) nvmod::FadeInFromDry(out[c], scratch[c], frames);
    m_bFadeIn = false;
  }
  return S_OK;
}
