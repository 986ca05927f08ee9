/*
 * Turns property changes and stereo input blocks into a two- or four-channel room signal. The base
 * class's Process routines run the input step, the prepare hooks and a render in that order, and
 * the two halves meet in m_nTailLeft: SetInput reloads it or counts it down, the renders test it
 * for silence. SetInput also leaves its block in m_In and the tap lines, where Render expects it.
 * Init must succeed first, and SetProperties must then apply the decay fields, because a tail
 * length of 0 mutes even blocks that have input.
 */
#include "reverb/SwReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "reverb/I3DL2Params.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr UINT32 kInitFailed = 5;
// Extra delay in samples of each late tap; taps 0 and 2 read the left line, 1 and 3 the right.
constexpr INT32 kTapOffset[4] = {0, 110, 320, 400};

// Clamps v into lo .. hi; a NaN becomes lo.
float Clampf(float v, float lo, float hi) { return v > hi ? hi : (v >= lo ? v : lo); }

void Zero(float* x, UINT32 n) { std::memset(x, 0, sizeof(float) * n); }

// A delayed read that leaves silence where the line cannot serve the delay.
void ReadOrZero(CDelayBuffer* line, float* out, INT32 n, INT32 delay) {
  // A short count discards the whole block, so a partly filled one is never used.
  if (line->ReadDelayed(out, n, delay) != n) std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(n));
}
void ReadOrZeroMulti(CDelayBuffer* line, float** out, INT32 n, INT32 delay) {
  if (line->ReadDelayedMulti(out, n, delay) != n)
    for (int c = 0; c < 2; ++c) std::memset(out[c], 0, sizeof(float) * static_cast<std::size_t>(n));
}

}  // namespace

UINT32 CSwReverb::Init(UINT32 rate, UINT32 arg, UINT32 frame) {
  m_nLastDirty = 0;
  m_nRate = rate;
  m_nInitArg = arg;
  m_nFrame = frame;
  return 0;
}

// With m_nFrame at 0, Accepts refuses every length, so the Process routines do nothing until the
// next Init.
INT32 CSwReverb::Reset() {
  m_nRate = m_nInitArg = m_nFrame = 0;
  m_nTailFrames = m_nTailLeft = m_nTailPhase = 0;
  return 0;
}

INT32 CSwReverb::ProcessStereo(const float* left, const float* right, UINT32 present, float* outL, float* outR,
                               UINT32 n) {
  // A refused length leaves the output buffers unwritten; the caller must not expect zeros there.
  if (!Accepts(n)) return 0;
  FeedInput(left, right, present, n);
  RenderStereo(outL, outR, n);
  EndRender();
  // The count was taken down before the render, so the call that brings it to 0 is already silent
  // and answers 0.
  return m_nTailLeft != 0 ? 1 : 0;
}

INT32 CSwReverb::ProcessQuad(const float* left, const float* right, UINT32 present, float* out0, float* out1,
                             float* out2, float* out3, UINT32 accumulate, UINT32 n) {
  if (!Accepts(n)) return 0;
  FeedInput(left, right, present, n);
  RenderQuad(out0, out1, out2, out3, accumulate, n);
  EndRender();
  return m_nTailLeft != 0 ? 1 : 0;
}

void CSwReverb::FeedInput(const float* left, const float* right, UINT32 present, UINT32 n) {
  SetInput(left, right, present, n);
  if (m_nTailLeft != 0) {
    BeginRender();
    PrepareRender();
  }
  // Cleared per input block, so GetLastDirty reports only a SetProperties call made since the last
  // one.
  m_nLastDirty = 0;
}

CHSSwReverb::CHSSwReverb() {
  m_Format.Format.wFormatTag = WAVE_FORMAT_PCM;
  m_Format.Format.nChannels = 2;
  m_Format.Format.nSamplesPerSec = 44100;
  m_Format.Format.nAvgBytesPerSec = 1411200;
  m_Format.Format.nBlockAlign = 32;
  m_Format.Format.wBitsPerSample = 16;
}

// Builds the parts in sequence and may return half way. What exists by then stays in the members
// with m_bReady false, and the next Free, from Init or the destructor, deletes it.
UINT32 CHSSwReverb::Init(UINT32 rate, UINT32 arg, UINT32 frame) {
  // Must precede the base Init, since Free ends in Reset, which zeroes the rate and the frame.
  Free();
  CSwReverb::Init(rate, arg, frame);
  if (rate == 0 || frame == 0 || frame > 0x100000u) return kInitFailed;
  m_Format.Format.nChannels = 2;
  m_Format.Format.nSamplesPerSec = rate;
  m_Format.Format.nBlockAlign = static_cast<WORD>(m_Format.Format.wBitsPerSample * m_Format.Format.nChannels);
  m_Format.Format.nAvgBytesPerSec = m_Format.Format.nBlockAlign * rate;

  // One zeroed allocation holds eight buffers, owned through m_In[0]. With frame 512, m_In[3]
  // starts at 1536 and m_Work[0] at 2048. Entries 4 to 7 of both arrays stay null.
  float* work = new (std::nothrow) float[static_cast<std::size_t>(8) * frame]();
  if (!work) return kInitFailed;
  for (int k = 0; k < 4; ++k) {
    m_In[k] = work + static_cast<std::size_t>(k) * frame;
    m_Work[k] = work + static_cast<std::size_t>(4 + k) * frame;
  }
  const INT32 n = static_cast<INT32>(frame);
  m_pNet = new (std::nothrow) CReverbNet();
  if (!m_pNet || m_pNet->Init(&m_Format, frame) != 0) return kInitFailed;
  m_pER = new (std::nothrow) CERFilter();
  if (!m_pER || m_pER->Init(&m_Format, frame) != 0) return kInitFailed;
  m_pRoomFilter = new (std::nothrow) CFirstOrderIIR();
  if (!m_pRoomFilter || m_pRoomFilter->SetFormat(&m_Format) != 0) return kInitFailed;
  m_pERLine = new (std::nothrow) CDelayBuffer();
  if (!m_pERLine || m_pERLine->Init(&m_Format, 0.5f, n) != 0) return kInitFailed;

  // The parts above were set up with two channels, the tap lines take one each, so moving an Init
  // call across this line changes its channel count.
  m_Format.Format.nChannels = 1;
  m_pTapLineL = new (std::nothrow) CDelayBuffer();
  if (!m_pTapLineL || m_pTapLineL->Init(&m_Format, 0.5f, n) != 0) return kInitFailed;
  m_pTapLineR = new (std::nothrow) CDelayBuffer();
  if (!m_pTapLineR || m_pTapLineR->Init(&m_Format, 0.5f, n) != 0) return kInitFailed;
  for (INT32& t : m_LateTap) t = 0;
  // Set last: after any earlier return the renders and SetInput do nothing.
  m_bReady = true;
  return 0;
}

INT32 CHSSwReverb::Free() {
  m_bReady = false;
  // Releases all the sample buffers at once; the other m_In and m_Work pointers lie inside this
  // block and must not be deleted. Null pointers are fine here, so a half-built engine can be
  // freed too.
  delete[] m_In[0];
  delete m_pNet;
  delete m_pER;
  delete m_pERLine;
  delete m_pTapLineL;
  delete m_pTapLineR;
  delete m_pRoomFilter;
  return Reset();
}

INT32 CHSSwReverb::Reset() {
  CSwReverb::Reset();
  m_bReady = false;
  for (auto& p : m_In) p = nullptr;
  for (auto& p : m_Work) p = nullptr;
  m_pNet = nullptr;
  m_pER = nullptr;
  m_pERLine = m_pTapLineL = m_pTapLineR = nullptr;
  m_pRoomFilter = nullptr;
  return 0;
}

// Works on a copy of the dirty word, group by group. A group may set a bit that a later group
// handles, so their order matters: reflections delay and network first, the late delays after
// them.
void CHSSwReverb::SetProperties(const EnvReverbProps* props, UINT32* dirty) {
  if (!props || !dirty) return;
  UINT32 d = *dirty;
  m_nLastDirty = d;
  if (d & kEnvDirtyRoomFilter) d |= 0x1;
  d &= ~(kEnvDirtyRoomFilter | 0x4u);
  if (!m_bReady) return;  // nothing to apply to; the bits wait for Init
  const EnvReverbProps& p = *props;
  const float fs = static_cast<float>(m_nRate);

  if (d & 0x2003u) {
    // Angular frequency per sample: 5000 Hz at 48000 Hz gives about 0.654. A reference above half
    // the rate is held at pi.
    const float w = std::min(kPi, 2.0f * kPi * p.HFReference / fs);
    float g = 0.0f, a = 0.0f;
    DesignShelf(MillibelToGain(p.Room), MillibelToGain(p.Room + p.RoomHF), std::isfinite(w) ? w : kPi, &g, &a);
    m_pRoomFilter->SetCoefs((1.0f - a) * g, a);
    // HFReference's bit 0x2000 stays set, because the network group below needs it as well.
    d &= ~0x3u;
  }
  if (d & 0x18u) {
    float t = p.DecayTime;
    if (p.DecayHFRatio >= 1.0f) t *= p.DecayHFRatio;
    // Tail length in blocks of m_nFrame: 1.8 s with a ratio of 0.6, at 48000 Hz and frame 512,
    // gives 1.8 * 1.25 * 48000 / 512 = 210. NaN, negative or huge results give 0.
    const double frames = static_cast<double>(t) * 1.25 * m_nRate / m_nFrame;
    m_nTailFrames = frames > 0.0 && frames < 1e9 ? static_cast<UINT32>(frames) : 0;
    // A running tail restarts at the new length; a silent engine stays silent.
    if (m_nTailLeft != 0) m_nTailLeft = m_nTailFrames;
  }
  if (d & 0x80u) {
    m_nERDelay = std::max(0, static_cast<INT32>(fs * Clampf(p.ReflectionsDelay, 0.0f, 0.4f)));
    // The late taps are counted from the reflections, so moving these forces the late delays to be
    // worked out again.
    d = (d & ~0x80u) | 0x200u;
  }
  if (d & 0x2C18u) {
    m_pNet->SetParams(p.EnvironmentSize, p.Diffusion, p.DecayTime, p.HFReference, p.DecayHFRatio);
    // The late read subtracts the network's shortest delay, so it is derived again after new
    // network parameters.
    d = (d & ~0x2C18u) | 0x200u;
  }
  if (d & 0x200u) {
    const float delay = Clampf(p.ReflectionsDelay + p.ReverbDelay, 0.0f, 0.45f);
    const INT32 late = static_cast<INT32>(fs * delay);
    // At 48000 Hz, frame 512 and delays of 0.05 + 0.05 s, late is 4800 and the taps are 5312,
    // 5422, 5632 and 5712. Render takes the frame off again and adds the actual block length.
    for (int k = 0; k < 4; ++k) m_LateTap[k] = static_cast<INT32>(m_nFrame) + late + kTapOffset[k];
    // The network's own shortest delay supplies the rest of the wait; a late delay shorter than
    // that is held at 0.
    m_nLateDelay = std::max(0, late - m_pNet->GetMinDelay());
    d &= ~0x200u;
  }
  d &= ~(0xC000u | (1u << 21));
  // Gains take effect with the next rendered block, without a ramp.
  if (d & 0x40u) m_fReflGain = MillibelToGain(p.Reflections);
  if (d & 0x100u) m_fLateGain = MillibelToGain(p.Reverb);
  d &= ~0x140u;
  *dirty = d;
}

// The input pointers are read only when present is non-zero, so they may be null during a tail.
void CHSSwReverb::SetInput(const float* left, const float* right, UINT32 present, UINT32 n) {
  if (!m_bReady || !Accepts(n)) return;
  const INT32 len = static_cast<INT32>(n);
  if (present) {
    for (UINT32 i = 0; i < n; ++i) {
      m_In[0][i] = std::isfinite(left[i]) ? left[i] : 0.0f;
      m_In[1][i] = std::isfinite(right[i]) ? right[i] : 0.0f;
    }
    m_pRoomFilter->ProcessMultiInPlace(m_In, len);
    // Each block with input reloads the full tail and starts a new tail block.
    m_nTailLeft = m_nTailFrames;
    m_nTailPhase = 0;
  } else if (m_nTailLeft != 0) {
    // One tail block passes per m_nFrame samples, whatever the calls' lengths.
    UINT32 blocks = (m_nTailPhase + n - 1) / m_nFrame + (m_nTailPhase == 0 ? 1 : 0);
    // Updated only after blocks was computed from the old phase. With frame 512, four calls of 128
    // count 1, 0, 0, 0 and return to phase 0; two calls of 300 count 1 and 1 and leave phase 88.
    m_nTailPhase = (m_nTailPhase + n) % m_nFrame;
    // The minimum keeps the unsigned count from wrapping below 0.
    m_nTailLeft -= std::min(blocks, m_nTailLeft);
    Zero(m_In[0], n);
    Zero(m_In[1], n);
  } else {
    return;
  }
  // The zeroed input of a tail enters the tap lines as well, so the late taps
  // keep moving through the decaying room rather than repeating one block.
  m_pTapLineL->ProcessInPlace(m_In[0], len);
  m_pTapLineR->ProcessInPlace(m_In[1], len);
}

// Calls emit twice because m_Work[0] and m_Work[1] carry the reflections first and the network's
// output later. Callers must have checked m_bReady, the length and a non-zero tail.
template <class Emit>
void CHSSwReverb::Render(UINT32 n, Emit emit) {
  const INT32 len = static_cast<INT32>(n);
  const INT32 frame = static_cast<INT32>(m_nFrame);
  // Must run before the taps overwrite m_In. On a short count silence goes into the line instead,
  // which still advances by len.
  if (m_pER->ProcessMulti(m_In, m_Work, len) != len) {
    Zero(m_Work[0], n);
    Zero(m_Work[1], n);
  }
  m_pERLine->ProcessMultiInPlace(m_Work, len);
  // The current block is already in the line, so len is added to the delay: with m_nERDelay 0 the
  // read returns that same block.
  ReadOrZeroMulti(m_pERLine, m_Work, len, m_nERDelay + len);
  emit(0, m_Work[0], m_Work[1]);
  ReadOrZeroMulti(m_pERLine, m_Work, len, m_nLateDelay + len);
  // m_In serves as scratch from here on, its input having been consumed. With the 4800-sample late
  // delay and a block of 128, tap 0 reads at 5312 - 512 + 128 = 4928.
  ReadOrZero(m_pTapLineL, m_In[0], len, m_LateTap[0] - frame + len);
  ReadOrZero(m_pTapLineR, m_In[1], len, m_LateTap[1] - frame + len);
  ReadOrZero(m_pTapLineL, m_In[2], len, m_LateTap[2] - frame + len);
  ReadOrZero(m_pTapLineR, m_In[3], len, m_LateTap[3] - frame + len);
  if (m_pNet->ProcessWithTaps(m_Work, m_In, len) != len)
    for (int k = 0; k < 4; ++k) Zero(m_Work[k], n);
  emit(1, m_Work[0], m_Work[1]);
}

void CHSSwReverb::RenderStereo(float* outL, float* outR, UINT32 n) {
  if (!m_bReady || !Accepts(n)) return;
  if (m_nTailLeft == 0) {
    Zero(outL, n);
    Zero(outR, n);
    return;
  }
  Render(n, [&](int stage, const float* b0, const float* b1) {
    // Stage 0 stores and stage 1 adds, so old buffer contents never leak in. The outputs may be
    // the input buffers, since SetInput copied those.
    if (stage == 0) {
      const float g = m_fReflGain;
      for (UINT32 i = 0; i < n; ++i) {
        outL[i] = b0[i] * g;
        outR[i] = b1[i] * g;
      }
    } else {
      const float g = m_fLateGain;
      const float* b2 = m_Work[2];
      const float* b3 = m_Work[3];
      for (UINT32 i = 0; i < n; ++i) {
        outL[i] += (b0[i] - b1[i]) * g;
        outR[i] += (b2[i] + b3[i]) * g;
      }
    }
  });
}

void CHSSwReverb::RenderQuad(float* out0, float* out1, float* out2, float* out3, UINT32 accumulate, UINT32 n) {
  if (!m_bReady || !Accepts(n)) return;
  float* out[4] = {out0, out1, out2, out3};
  if (m_nTailLeft == 0) {
    // When accumulating, silence means leaving the caller's mix as it is.
    if (!accumulate)
      for (float* o : out) Zero(o, n);
    return;
  }
  Render(n, [&](int stage, const float* b0, const float* b1) {
    if (stage == 0) {
      const float g = m_fReflGain;
      for (int k = 0; k < 4; ++k) {
        const float* b = (k & 1) ? b1 : b0;
        float* o = out[k];
        // Only this stage looks at accumulate; the network stage adds in both modes, on top of the
        // reflections.
        if (accumulate) {
          for (UINT32 i = 0; i < n; ++i) o[i] += b[i] * g;
        } else {
          for (UINT32 i = 0; i < n; ++i) o[i] = b[i] * g;
        }
      }
    } else {
      const float g = m_fLateGain;
      for (int k = 0; k < 4; ++k) {
        const float* b = m_Work[k];
        float* o = out[k];
        for (UINT32 i = 0; i < n; ++i) o[i] += b[i] * g;
      }
    }
  });
}
