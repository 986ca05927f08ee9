#include "reverb/ReverbNet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Base spreads of the four lines (the second line's length depends on neither
// the diffusion nor the random spread).
constexpr float kBaseSpread[CReverbNet::kLines] = {0.746f, 0.0f, 0.273f, 0.638f};
constexpr float kTwoPi = 6.28318530717958647692f;

}  // namespace

CReverbNet::~CReverbNet() {
  for (auto* p : m_pLine) delete p;
  delete[] m_pBlock;
}

INT32 CReverbNet::Init(const WAVEFORMATEXTENSIBLE* format, UINT32 frameLen) {
  m_bReady = 0;
  if (!format || frameLen < 1 || frameLen > 0x7FFFFFFFu) return -1;
  CProUnitBase::SetFormat(format);
  CProUnitBase::SetFrameSize(frameLen);
  const INT32 n = static_cast<INT32>(frameLen);
  if (!m_pBlock) {
    m_pBlock = new (std::nothrow) float[static_cast<std::size_t>(2 * kLines) * n]();
    if (!m_pBlock) return -1;
    m_nBlockLen = n;
  }
  if (n > m_nBlockLen) return -1;  // the block is sized by the first call
  WAVEFORMATEXTENSIBLE mono = *GetOutputFormat();
  mono.Format.nChannels = 1;
  for (int i = 0; i < kLines; ++i) {
    if (!m_pLine[i]) m_pLine[i] = new (std::nothrow) CDelayBuffer();
    if (!m_pLine[i] || m_pLine[i]->Init(&mono, 1.2f, n) != 0) return -1;
    m_LineIn[i] = m_pBlock + static_cast<std::size_t>(i) * n;
    m_LineOut[i] = m_pBlock + static_cast<std::size_t>(kLines + i) * n;
  }
  for (float& s : lp_State) s = 0.0f;
  m_bReady = 1;
  return 0;
}

float CReverbNet::DrawSpread() {
  // Linear congruential generator on 0 .. 32767, owned by this instance.
  m_nRand = m_nRand * 214013u + 2531011u;
  const INT32 r = static_cast<INT32>((m_nRand >> 16) & 0x7FFFu);
  return 1.0f + 0.05f * static_cast<float>(2 * r - 32767) / 32767.0f;
}

void CReverbNet::SetParams(float size, float diffusion, float decayTime, float hfReference, float hfRatio) {
  const float fs = static_cast<float>(GetOutputFormat()->Format.nSamplesPerSec);
  const float w = kTwoPi * hfReference / fs;
  const float cosw = std::cos(w);
  tMin = 65535;
  for (int i = 0; i < kLines; ++i) {
    const float j = DrawSpread();
    const float l0 = std::trunc((j * kBaseSpread[i] * diffusion + 1.0f) * fs);
    const float f = size < 2.5f ? (size + 1.0f) * 5.0f : size + 15.0f;
    tM[i] = static_cast<INT32>(static_cast<double>(f * l0) / 330.0);
    tMin = std::min(tMin, tM[i]);
    const float expo = static_cast<float>(-3.0 * tM[i] / (static_cast<double>(fs) * decayTime));
    const float g = static_cast<float>(std::pow(10.0, static_cast<double>(expo)));
    float a = 0.0f;
    if (hfRatio < 0.99f) {
      const float den = std::pow(g, 2.0f * (1.0f - 1.0f / hfRatio)) - 1.0f;
      if (den > 0.0f && std::isfinite(den)) {
        const float b = 1.0f + (1.0f - cosw) / den;
        a = 0.99f * (b - std::sqrt(b * b - 1.0f));
      }
    }
    lp_B[i] = a;
    lp_K[i] = (1.0f - a) * g;
    if (m_pLine[i]) m_pLine[i]->Clear();
    lp_State[i] = 0.0f;
  }
}

void CReverbNet::Clear() {
  for (int i = 0; i < kLines; ++i) {
    if (m_pLine[i]) m_pLine[i]->Clear();
    lp_State[i] = 0.0f;
  }
}

INT32 CReverbNet::Run(float** in, float** taps, float** out, INT32 n, float inScale) {
  if (!m_bReady || n < 1 || n > static_cast<INT32>(m_nFrameSize)) return 0;
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
  // The mono input is formed before any output is written, so out may be in.
  for (INT32 k = 0; k < n; ++k) m_LineIn[0][k] = (in[0][k] + in[1][k]) * inScale;
  for (int i = 1; i < kLines; ++i) std::memcpy(m_LineIn[i], m_LineIn[0], bytes);
  for (int i = 0; i < kLines; ++i) {
    // Read before this block is written: the delay is exactly tM.
    if (m_pLine[i]->ReadDelayed(m_LineOut[i], n, tM[i]) != n) std::memset(m_LineOut[i], 0, bytes);
  }
  // The four lines' low-passes side by side: four independent recursions per step.
  static_assert(kLines == 4);
  float s0 = lp_State[0], s1 = lp_State[1], s2 = lp_State[2], s3 = lp_State[3];
  const float b0 = lp_K[0], b1 = lp_K[1], b2 = lp_K[2], b3 = lp_K[3];
  const float a0 = lp_B[0], a1 = lp_B[1], a2 = lp_B[2], a3 = lp_B[3];
  const float *x0 = m_LineOut[0], *x1 = m_LineOut[1], *x2 = m_LineOut[2], *x3 = m_LineOut[3];
  float *o0 = out[0], *o1 = out[1], *o2 = out[2], *o3 = out[3];
  for (INT32 k = 0; k < n; ++k) {
    s0 = b0 * x0[k] + a0 * s0;
    s1 = b1 * x1[k] + a1 * s1;
    s2 = b2 * x2[k] + a2 * s2;
    s3 = b3 * x3[k] + a3 * s3;
    o0[k] = s0;
    o1[k] = s1;
    o2[k] = s2;
    o3[k] = s3;
  }
  lp_State[0] = std::isfinite(s0) ? s0 : 0.0f;
  lp_State[1] = std::isfinite(s1) ? s1 : 0.0f;
  lp_State[2] = std::isfinite(s2) ? s2 : 0.0f;
  lp_State[3] = std::isfinite(s3) ? s3 : 0.0f;
  if (taps) {
    for (int i = 0; i < kLines; ++i) {
      float* o = out[i];
      const float* t = taps[i];
      for (INT32 k = 0; k < n; ++k) o[k] += 0.5f * t[k];
    }
  }
  // Row i of 0.5·J - I, one line per pass; the read-back block (consumed above)
  // holds the half sum.
  float* const half = m_LineOut[0];
  for (INT32 k = 0; k < n; ++k) half[k] = 0.5f * (o0[k] + o1[k] + o2[k] + o3[k]);
  for (int i = 0; i < kLines; ++i) {
    float* li = m_LineIn[i];
    const float* o = out[i];
    for (INT32 k = 0; k < n; ++k) li[k] += half[k] - o[k];
  }
  for (int i = 0; i < kLines; ++i) m_pLine[i]->ProcessInPlace(m_LineIn[i], n);
  return n;
}

INT32 CReverbNet::Step(float** in, float** taps, float** out, INT32 n) { return Run(in, taps, out, n, 0.5f); }

INT32 CReverbNet::ProcessMulti(float** in, float** out, INT32 n) { return Run(in, nullptr, out, n, 1.0f / 1.414f); }
