/*
 * Feeds the speaker renderer eight channel pointers per piece of a block, taken from the input
 * where the format has the channel and from zeroed memory otherwise. Init must succeed before
 * Process renders; until then Process returns without touching the buffers. Both take m_cs, so a
 * block sees either the old stage or the new one.
 */
#include "modules/HRTFLib.h"

#include <algorithm>
#include <cstring>

#include "modules/ModuleUtil.h"

CHRTFLib::~CHRTFLib() = default;

HRESULT CHRTFLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, false);
  if (FAILED(hr)) return hr;
  std::unique_ptr<CHrtfSpeakerSet> stage(new (std::nothrow) CHrtfSpeakerSet());
  if (!stage) return E_POINTER;
  stage->Init();
  stage->SetSampleRate(in->nSamplesPerSec);
  const UINT32 channels = in->nChannels;
  std::unique_ptr<float[]> silence;
  if (channels < 8) {
    silence = nvmod::AllocArray<float>(static_cast<std::size_t>(8 - channels) * maxFrames);
    if (!silence) return E_OUTOFMEMORY;
  }
  // All allocations come before the lock, so an Init that fails leaves the previous stage and its
  // sizes in use.
  CNVDSPLock lock(&m_cs);
  m_pSpeakers = std::move(stage);
  m_pSilence = std::move(silence);
  m_nChannels = channels;
  m_nMaxFrames = maxFrames;
  return S_OK;
}

HRESULT CHRTFLib::SetParameter(BYTE /*id*/, BYTE /*size*/, const void* /*value*/) { return S_OK; }

HRESULT CHRTFLib::Process(float** in, float** /*out*/, UINT32 frames, UINT32 /*timeMs*/, float** /*scratch*/) {
  CNVDSPLock lock(&m_cs);
  if (!m_pSpeakers || frames == 0) return S_OK;
  if (!in) return E_POINTER;
  const UINT32 present = std::min<UINT32>(m_nChannels, 8);
  for (UINT32 c = 0; c < present; ++c)
    if (!in[c]) return E_POINTER;
  NvBoundChannels(in, present, frames);
  float* ch[8];
  // Blocks longer than the Init maximum go through in pieces of that maximum.
  for (UINT32 off = 0; off < frames; off += m_nMaxFrames) {
    const UINT32 n = std::min(m_nMaxFrames, frames - off);
    for (UINT32 c = 0; c < 8; ++c) {
      if (c < present) {
        ch[c] = in[c] + off;
      } else {
        ch[c] = m_pSilence.get() + static_cast<std::size_t>(c - present) * m_nMaxFrames;
        std::memset(ch[c], 0, n * sizeof(float));
      }
    }
    m_pSpeakers->Process(ch, nullptr, n);
  }
  return S_OK;
}
