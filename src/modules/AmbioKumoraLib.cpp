/*
 * Rebuffers calls of varying length into the fixed 512-sample blocks the upmixer takes, then mixes
 * its scaled outputs into the caller's channel buffers. Init sets the largest piece and allocates
 * the input copy; Process splits longer calls into such pieces, and ProcessPiece moves them
 * through an input and an output queue. The fill counts of both queues carry over from call to
 * call.
 */
#include "modules/AmbioKumoraLib.h"

#include <algorithm>
#include <cstring>

#include "modules/NVParamId.h"
#include "platform/dsp/Primitives.h"

namespace {
constexpr float kGainNormal = 1.5f;
constexpr float kGainReduced = 1.258f;
}  // namespace

HRESULT CAmbioKumoraLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  if (!in || !out) return E_POINTER;
  if (maxFrames == 0 || in->nChannels != 2 || out->nChannels != 6) return E_INVALIDARG;
  if (in->nSamplesPerSec != out->nSamplesPerSec) return E_INVALIDARG;
  if (in->nSamplesPerSec != 44100 && in->nSamplesPerSec != 48000) return E_INVALIDARG;
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, false);
  if (FAILED(hr)) return hr;
  if (!m_Upmix.IsValid()) return E_OUTOFMEMORY;
  m_nFs = in->nSamplesPerSec;
  CNVDSPLock lock(&m_cs);
  m_pCopy.reset();
  // Zero until the new block exists: if the allocation fails, Process sees it and leaves the
  // samples unprocessed.
  m_nMaxFrames = 0;
  m_pCopy = nvmod::AllocArray<float>(2 * static_cast<std::size_t>(maxFrames));
  if (!m_pCopy) return E_OUTOFMEMORY;
  m_nMaxFrames = maxFrames;
  // A full input queue makes the first pass upmix at once, so 512 samples are waiting before any
  // input has been taken in.
  m_nFill = kBlock;
  m_clock = {};
  m_fGain = option != 0 ? kGainReduced : kGainNormal;
  return S_OK;
}

HRESULT CAmbioKumoraLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (size != 4) return E_INVALIDARG;
  if (id != NVParamId_AmbioKumora_GainMode) return E_INVALIDARG;
  UINT32 v = 0;
  std::memcpy(&v, value, sizeof(v));
  CNVDSPLock lock(&m_cs);
  m_fGain = v != 0 ? kGainReduced : kGainNormal;
  return S_OK;
}

HRESULT CAmbioKumoraLib::Process(float** in, float** /*out*/, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (!in) return E_POINTER;
  if (frames == 0) return S_OK;
  for (UINT32 c : {0u, 1u, 2u, 6u, 7u})
    if (!in[c]) return E_POINTER;
  NvBoundChannels(in, 8, frames);
  // Tick stands first so that it runs with or without a scratch bank; a restart needs both.
  const bool resume = m_clock.Tick(frames, m_nFs, timeMs) && scratch;
  CNVDSPLock lock(&m_cs);
  if (!m_pCopy || m_nMaxFrames == 0) return S_OK;
  if (resume) {
    std::memset(m_fInput, 0, sizeof(m_fInput));
    std::memset(m_fOutput, 0, sizeof(m_fOutput));
    m_nFill = kBlock;
    m_nWaiting = 0;
    m_Upmix.Reset();
  }
  // Blocks longer than the Init maximum go through in pieces of that maximum.
  float* ch[8];
  // With a maximum of 480, 1000 frames go through as 480, 480 and 40.
  for (UINT32 off = 0; off < frames; off += m_nMaxFrames) {
    for (UINT32 c = 0; c < 8; ++c) ch[c] = in[c] ? in[c] + off : nullptr;
    ProcessPiece(ch, std::min(m_nMaxFrames, frames - off));
  }
  return S_OK;
}

// Input is copied first because output overwrites channels 0 and 1 before all of it is read. With
// the input queue full and n = 480, the first pass upmixes 512, delivers 480 and keeps 32 waiting;
// the second takes the 480 in. The fill and waiting counts then add up to 512, which is why each
// call can deliver as many samples as it takes.
void CAmbioKumoraLib::ProcessPiece(float** ch, UINT32 n) {
  float* copyL = m_pCopy.get();
  float* copyR = copyL + m_nMaxFrames;
  std::memcpy(copyL, ch[0], n * sizeof(float));
  std::memcpy(copyR, ch[1], n * sizeof(float));
  UINT32 consumed = 0;
  UINT32 produced = 0;
  while (consumed < n) {
    if (m_nFill < kBlock) {
      const UINT32 k = std::min(n - consumed, kBlock - m_nFill);
      std::memcpy(m_fInput[0] + m_nFill, copyL + consumed, k * sizeof(float));
      std::memcpy(m_fInput[1] + m_nFill, copyR + consumed, k * sizeof(float));
      m_nFill += k;
      consumed += k;
    }
    if (m_nFill >= kBlock) {
      float* outs[CUpmix2to5::kOutputs];
      // New output goes behind what still waits, at most 512 samples, hence the double-length rows
      // of m_fOutput.
      for (int o = 0; o < CUpmix2to5::kOutputs; ++o) outs[o] = m_fOutput[o] + m_nWaiting;
      float* ins[2] = {m_fInput[0], m_fInput[1]};
      m_Upmix.Process(outs, CUpmix2to5::kOutputs, ins, CUpmix2to5::kInputs, kBlock);
      for (float* o : outs) nvdsp::MulCInPlace(m_fGain, o, kBlock);
      m_nFill -= kBlock;
      m_nWaiting += kBlock;
    }
    if (m_nWaiting > 0 && produced < n) {
      const UINT32 k = std::min(m_nWaiting, n - produced);
      std::memcpy(ch[0] + produced, m_fOutput[0], k * sizeof(float));
      std::memcpy(ch[1] + produced, m_fOutput[2], k * sizeof(float));
      nvdsp::AddInPlace(m_fOutput[1], ch[2] + produced, static_cast<std::int32_t>(k));
      nvdsp::AddInPlace(m_fOutput[3], ch[6] + produced, static_cast<std::int32_t>(k));
      nvdsp::AddInPlace(m_fOutput[4], ch[7] + produced, static_cast<std::int32_t>(k));
      produced += k;
      const UINT32 rest = m_nWaiting - k;
      if (rest > 0) {
        // Only the upmixer's five outputs are queued.
        for (int q = 0; q < CUpmix2to5::kOutputs; ++q) std::memmove(m_fOutput[q], m_fOutput[q] + k, rest * sizeof(float));
      }
      m_nWaiting = rest;
    }
  }
}
