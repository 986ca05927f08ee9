#include "modules/ReverbLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/DelayKernels.h"
#include "modules/NVParamId.h"
#include "modules/ReverbPresetBank.h"

namespace {

// T[k] = 262144 · 10^((k - 100) / 20) for -99 .. +23 dB (T[0] = 0): 262144 is 0 dB.
struct CLevelTable {
  INT32 v[124];
  CLevelTable() {
    v[0] = 0;
    for (int k = 1; k < 124; ++k) v[k] = static_cast<INT32>(std::lround(262144.0 * std::pow(10.0, (k - 100) / 20.0)));
  }
};

const CLevelTable& LevelTable() {
  static const CLevelTable t;
  return t;
}

}  // namespace

float CReverbLib::DecibelToLinear(INT32 db) {
  // Whole decibels are limited first, so the 16.16 form cannot overflow.
  return DecibelQ16ToLinear(std::clamp(db, -100, 23) * 65536);
}

float CReverbLib::DecibelQ16ToLinear(INT32 x) {
  INT32 q;
  if (x <= -100 * 65536) {
    q = 0;
  } else if (x >= 23 * 65536) {
    q = 14464;
  } else {
    const INT32 i = x >> 16;              // whole decibels below x
    const INT32 f = (x & 0xFFFF) >> 8;    // the rest in 1/256 dB
    const INT32* t = LevelTable().v;
    const std::int64_t mix = static_cast<std::int64_t>(256 - f) * t[i + 100] + static_cast<std::int64_t>(f) * t[i + 101];
    q = static_cast<INT32>(std::min<std::int64_t>(mix / 65536, 32767));
  }
  return static_cast<float>(q) * 16.0f / 65535.0f;
}

CReverbLib::~CReverbLib() { FreeDry(); }

void CReverbLib::FreeDry() {
  delete[] m_pDry[0];
  for (auto& p : m_pDry) p = nullptr;
  m_nMaxFrames = 0;
}

HRESULT CReverbLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  if (in->nChannels < 1 || in->nChannels > kMaxChannels) return E_INVALIDARG;
  (void)LevelTable();  // built here, never on the real-time thread
  CNVDSPLock lock(&m_cs);
  m_bReady = false;
  if (!m_Reverb.HasUnit()) return E_OUTOFMEMORY;
  // The unit reads the header and the cbSize bytes after it.
  if (m_Reverb.SetFormat(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(in)) != 0) return E_INVALIDARG;
  m_nChannels = static_cast<BYTE>(in->nChannels);
  m_nFs = in->nSamplesPerSec;
  const BYTE family = m_nFamily, row = m_nPreset;
  LoadPreset(family, row);
  m_Reverb.SetDryEnable(option);
  m_Reverb.SetEarlyEnable(1);
  m_Reverb.SetLateEnable(1);
  m_Reverb.SetWetEnable(1);
  const bool dry = m_Reverb.GetDryEnable() != 0;
  m_bMixDry = dry ? 0 : 1;
  m_fWetLevel = DecibelToLinear(dry ? 0 : -96);
  m_Clock = {};
  m_nDryHold = 0;
  m_bFadeIn = 0;

  if (maxFrames != m_nMaxFrames || !m_pDry[0]) {
    FreeDry();
    float* block = new (std::nothrow) float[static_cast<std::size_t>(kMaxChannels) * maxFrames]();
    if (!block) return E_OUTOFMEMORY;
    for (UINT32 c = 0; c < kMaxChannels; ++c) m_pDry[c] = block + static_cast<std::size_t>(c) * maxFrames;
    m_nMaxFrames = maxFrames;
  } else {
    std::memset(m_pDry[0], 0, sizeof(float) * kMaxChannels * maxFrames);
  }
  m_bReady = true;
  return S_OK;
}

bool CReverbLib::LoadPreset(BYTE family, BYTE row) {
  if (family >= kReverbFamilies || row >= kReverbRows) return false;
  const I3DL2ListenerParams& p = kReverbPresetBank[family][row];
  m_Reverb.SetRoom(p.Room);
  m_Reverb.SetRoomHF(p.RoomHF);
  m_Reverb.SetRoomRolloffFactor(p.RoomRolloffFactor);
  m_Reverb.SetDecayTime(p.DecayTime);
  m_Reverb.SetDecayHFRatio(p.DecayHFRatio);
  m_Reverb.SetReflections(p.Reflections);
  m_Reverb.SetReflectionsDelay(p.ReflectionsDelay);
  m_Reverb.SetReverb(p.Reverb);
  m_Reverb.SetReverbDelay(p.ReverbDelay);
  m_Reverb.SetDiffusion(p.Diffusion);
  m_Reverb.SetDensity(p.Density);
  m_Reverb.SetHFReference(p.HFReference);
  return true;
}

HRESULT CReverbLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (id == NVParamId_Reverb_Preset && size == 2) {
    if (!value) return E_INVALIDARG;
    const BYTE* v = static_cast<const BYTE*>(value);
    CNVDSPLock lock(&m_cs);
    if (v[0] == m_nFamily && v[1] == m_nPreset) return S_OK;
    if (!LoadPreset(v[0], v[1])) return E_INVALIDARG;
    m_nFamily = v[0];
    m_nPreset = v[1];
    return S_OK;
  }
  if (id == NVParamId_Reverb_Level && size == 4) {
    if (!value) return S_OK;
    INT32 db;
    std::memcpy(&db, value, sizeof(db));
    const float level = DecibelToLinear(db);
    CNVDSPLock lock(&m_cs);
    m_fWetLevel = level;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT CReverbLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (!in || !out) return E_POINTER;
  if (!m_bReady) return E_UNEXPECTED;
  if (frames == 0) return S_OK;
  if (frames > m_nMaxFrames) return E_INVALIDARG;
  const UINT32 n = m_nChannels;
  const std::size_t bytes = sizeof(float) * frames;
  for (UINT32 c = 0; c < n; ++c)
    if (!in[c] || !out[c]) return E_POINTER;
  if (scratch)
    for (UINT32 c = 0; c < n; ++c)
      if (!scratch[c]) scratch = nullptr;

  // A resume after a pause restarts the reverb with empty lines; the listener
  // hears the dry input for the hold, then one cross-faded block.
  const bool resume = m_Clock.Tick(frames, m_nFs, timeMs);
  if (resume && scratch) {
    CNVDSPLock lock(&m_cs);
    const WAVEFORMATEXTENSIBLE* own = m_Reverb.GetOutputFormat();
    if (own) {
      const WAVEFORMATEXTENSIBLE fmt = *own;
      m_Reverb.SetFormat(&fmt);
    }
    m_nDryHold = kDryHold;
    m_bFadeIn = 1;
  }
  const bool hold = scratch && (m_nDryHold > 0 || m_bFadeIn);
  for (UINT32 c = 0; c < n; ++c)
    if (out[c] != in[c]) std::memcpy(out[c], in[c], bytes);
  // What is no signal enters neither the reverb nor the dry path: the dry copies
  // are taken from the bounded block.
  NvBoundChannels(out, n, frames);
  if (m_bMixDry)
    for (UINT32 c = 0; c < n; ++c) std::memcpy(m_pDry[c], out[c], bytes);
  if (hold)
    for (UINT32 c = 0; c < n; ++c) std::memcpy(scratch[c], out[c], bytes);

  INT32 done;
  float wet;
  {
    CNVDSPLock lock(&m_cs);
    done = m_Reverb.ProcessMultiInPlace(out, static_cast<INT32>(frames));
    wet = m_fWetLevel;
  }
  // A reverb that processes nothing leaves the block as it came.
  if (done != static_cast<INT32>(frames)) return E_FAIL;
  if (!NvClearNonFinite(out, n, frames)) {
    // Overflowed lines start again empty, in place (as after a pause).
    CNVDSPLock lock(&m_cs);
    const WAVEFORMATEXTENSIBLE* own = m_Reverb.GetOutputFormat();
    if (own) {
      const WAVEFORMATEXTENSIBLE fmt = *own;
      m_Reverb.SetFormat(&fmt);
    }
  }

  if (m_nDryHold > 0) {
    if (scratch)
      for (UINT32 c = 0; c < n; ++c) std::memcpy(out[c], scratch[c], bytes);
    m_nDryHold -= static_cast<INT32>(frames);
  } else if (m_bFadeIn) {
    if (scratch)
      for (UINT32 c = 0; c < n; ++c) nvmod::FadeInFromDry(out[c], scratch[c], frames);
    m_bFadeIn = 0;
  }

  if (m_bMixDry) {
    const nvdelay::ScaleThenAddFn mix = nvdelay::ActiveKernels().scaleThenAdd;
    for (UINT32 c = 0; c < n; ++c) mix(out[c], wet, m_pDry[c], static_cast<INT32>(frames));
  }
  return S_OK;
}
