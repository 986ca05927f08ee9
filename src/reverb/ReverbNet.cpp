/*
 * Runs a feedback loop a block at a time: four delay lines are read, each is damped by a one-pole
 * low-pass, and the results go to the caller and, mixed by a matrix with the mono input, back into
 * the lines. Init builds the lines and SetParams must follow it, since lengths and coefficients
 * come from the format's rate. Step, StepInto and ProcessMulti each fill a Block for Run, which
 * chooses the line memory and leaves the arithmetic to Network. lp_State carries the filters
 * across blocks.
 */
#include "reverb/ReverbNet.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/dsp/Cpu.h"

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
  // Stays 0 until the last step, so after a failed Init Run returns 0 and touches no line.
  m_bReady = 0;
  if (!format || frameLen < 1 || frameLen > 0x7FFFFFFFu) return -1;
  CProUnitBase::SetFormat(format);
  CProUnitBase::SetFrameSize(frameLen);
  const INT32 n = static_cast<INT32>(frameLen);
  if (!m_pBlock) {
    // Eight zeroed rows of n floats, four for line input and four for line output. Later calls
    // reuse them and may pass a shorter frame.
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
  // Takes bits 16 to 30 of the state. From the initial state 1 the first r is 41, giving a factor
  // of about 0.9501.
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
    // The two branches meet at size 2.5, where both give 17.5, so the lengths do not jump there.
    const float f = size < 2.5f ? (size + 1.0f) * 5.0f : size + 15.0f;
    tM[i] = static_cast<INT32>(static_cast<double>(f * l0) / 330.0);
    tMin = std::min(tMin, tM[i]);
    // Each pass must lose its share of 60 dB. With tM = 4800, fs = 48000 and a decay of 1 s, expo
    // is -0.3 and g about 0.5; ten such passes make 0.001.
    const float expo = static_cast<float>(-3.0 * tM[i] / (static_cast<double>(fs) * decayTime));
    const float g = static_cast<float>(std::pow(10.0, static_cast<double>(expo)));
    float a = 0.0f;
    if (hfRatio < 0.99f) {
      // The squared gain at DC over that at hfReference, less one. For hfRatio 0.5 and g 0.5 it is
      // 0.5^-2 - 1 = 3. A g of 0 makes it infinite, and the line stays undamped.
      const float den = std::pow(g, 2.0f * (1.0f - 1.0f / hfRatio)) - 1.0f;
      if (den > 0.0f && std::isfinite(den)) {
        const float b = 1.0f + (1.0f - cosw) / den;
        // The smaller root of a + 1/a = 2b, so the pole lies inside the unit circle. A positive
        // den keeps b at 1 or more and the square root real; 0.99 holds the pole below 1 even at b
        // = 1.
        a = 0.99f * (b - std::sqrt(b * b - 1.0f));
      }
    }
    lp_B[i] = a;
    // The factor 1 - a makes the low-pass's gain at DC equal g whatever the pole.
    lp_K[i] = (1.0f - a) * g;
    // Samples stored under the old lengths would otherwise be replayed at the new delays.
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

void CReverbNet::NetworkScalar(const Block& b, INT32 n) {
  if (n < 1) return;
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
  float* const* li = b.li;
  // The mono input is formed before any output is written, so out may be in.
  for (INT32 j = 0; j < n; ++j) li[0][j] = (b.in0[j] + b.in1[j]) * b.inScale;
  for (int i = 1; i < kLines; ++i) std::memcpy(li[i], li[0], bytes);
  // The four lines' low-passes side by side: four independent recursions per
  // step, one frame's outputs at a time.
  static_assert(kLines == 4);
  float s[kLines] = {b.state[0], b.state[1], b.state[2], b.state[3]};
  for (INT32 j = 0; j < n; ++j) {
    float o[kLines];
    for (int i = 0; i < kLines; ++i) {
      // s keeps the damped line alone. The tap is added to o, so it reaches the output and the
      // feedback but not the filter's state.
      s[i] = b.k[i] * b.x[i][j] + b.a[i] * s[i];
      o[i] = s[i];
      if (b.taps) o[i] += 0.5f * b.taps[i][j];
    }
    // Row i of 0.5·J - I.
    const float half = 0.5f * (o[0] + o[1] + o[2] + o[3]);
    // The matrix keeps energy, so loss comes from the low-passes: o = {1, 0, 0, 0} returns -0.5,
    // 0.5, 0.5, 0.5, whose squares add up to 1.
    for (int i = 0; i < kLines; ++i) {
      li[i][j] += half - o[i];
      if (b.mix) {
        b.mix[i][j] += b.mixGain * o[i];
      } else {
        b.out[i][j] = o[i];
      }
    }
  }
  for (int i = 0; i < kLines; ++i) b.state[i] = s[i];
}

void CReverbNet::NetworkSse2(const Block& b, INT32 n) {
  // Four frames a step: each line's four inputs scaled in a vector, turned so
  // the lanes hold the four lines, the four recursions stepped side by side,
  // turned back; every operation as the plain loops do it, so the same bits.
  // Each step reads its frames of in and taps before it writes out.
  static_assert(kLines == 4);
  const __m128 va = _mm_loadu_ps(b.a);
  const __m128 k0 = _mm_set1_ps(b.k[0]), k1 = _mm_set1_ps(b.k[1]), k2 = _mm_set1_ps(b.k[2]), k3 = _mm_set1_ps(b.k[3]);
  const __m128 vScale = _mm_set1_ps(b.inScale), vHalf = _mm_set1_ps(0.5f), vMix = _mm_set1_ps(b.mixGain);
  // The pointers in locals: a vector store may alias anything, the arrays too.
  const float *in0 = b.in0, *in1 = b.in1;
  const float *x0 = b.x[0], *x1 = b.x[1], *x2 = b.x[2], *x3 = b.x[3];
  float *l0 = b.li[0], *l1 = b.li[1], *l2 = b.li[2], *l3 = b.li[3];
  float* const* dst = b.mix ? b.mix : b.out;
  float *o0 = dst[0], *o1 = dst[1], *o2 = dst[2], *o3 = dst[3];
  const float *t0 = b.taps ? b.taps[0] : nullptr, *t1 = b.taps ? b.taps[1] : nullptr;
  const float *t2 = b.taps ? b.taps[2] : nullptr, *t3 = b.taps ? b.taps[3] : nullptr;
  const bool mix = b.mix != nullptr;
  __m128 s = _mm_loadu_ps(b.state);
  INT32 j = 0;
  auto step = [&](INT32 at, auto withTaps, auto intoMix) __attribute__((always_inline)) {
    const __m128 mono = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(in0 + at), _mm_loadu_ps(in1 + at)), vScale);
    __m128 r0 = _mm_mul_ps(k0, _mm_loadu_ps(x0 + at));
    __m128 r1 = _mm_mul_ps(k1, _mm_loadu_ps(x1 + at));
    __m128 r2 = _mm_mul_ps(k2, _mm_loadu_ps(x2 + at));
    __m128 r3 = _mm_mul_ps(k3, _mm_loadu_ps(x3 + at));
    // Now r0 holds frame 0 of all four lines, r1 frame 1 and so on. Each frame needs the state of
    // the one before, while the lines are independent of each other.
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    s = _mm_add_ps(r0, _mm_mul_ps(va, s));
    r0 = s;
    s = _mm_add_ps(r1, _mm_mul_ps(va, s));
    r1 = s;
    s = _mm_add_ps(r2, _mm_mul_ps(va, s));
    r2 = s;
    s = _mm_add_ps(r3, _mm_mul_ps(va, s));
    r3 = s;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    if constexpr (decltype(withTaps)::value) {
      r0 = _mm_add_ps(r0, _mm_mul_ps(vHalf, _mm_loadu_ps(t0 + at)));
      r1 = _mm_add_ps(r1, _mm_mul_ps(vHalf, _mm_loadu_ps(t1 + at)));
      r2 = _mm_add_ps(r2, _mm_mul_ps(vHalf, _mm_loadu_ps(t2 + at)));
      r3 = _mm_add_ps(r3, _mm_mul_ps(vHalf, _mm_loadu_ps(t3 + at)));
    }
    if constexpr (decltype(intoMix)::value) {
      _mm_storeu_ps(o0 + j, _mm_add_ps(_mm_loadu_ps(o0 + at), _mm_mul_ps(vMix, r0)));
      _mm_storeu_ps(o1 + j, _mm_add_ps(_mm_loadu_ps(o1 + at), _mm_mul_ps(vMix, r1)));
      _mm_storeu_ps(o2 + j, _mm_add_ps(_mm_loadu_ps(o2 + at), _mm_mul_ps(vMix, r2)));
      _mm_storeu_ps(o3 + j, _mm_add_ps(_mm_loadu_ps(o3 + at), _mm_mul_ps(vMix, r3)));
    } else {
      _mm_storeu_ps(o0 + j, r0);
      _mm_storeu_ps(o1 + j, r1);
      _mm_storeu_ps(o2 + j, r2);
      _mm_storeu_ps(o3 + j, r3);
    }
    // Summed left to right like the scalar expression; another grouping could round differently
    // and break the bit match.
    const __m128 h = _mm_mul_ps(vHalf, _mm_add_ps(_mm_add_ps(_mm_add_ps(r0, r1), r2), r3));
    _mm_storeu_ps(l0 + j, _mm_add_ps(mono, _mm_sub_ps(h, r0)));
    _mm_storeu_ps(l1 + j, _mm_add_ps(mono, _mm_sub_ps(h, r1)));
    _mm_storeu_ps(l2 + j, _mm_add_ps(mono, _mm_sub_ps(h, r2)));
    _mm_storeu_ps(l3 + j, _mm_add_ps(mono, _mm_sub_ps(h, r3)));
  };
  if (t0 && mix) {
    for (; j + 4 <= n; j += 4) step(j, std::true_type{}, std::true_type{});
  } else if (t0) {
    for (; j + 4 <= n; j += 4) step(j, std::true_type{}, std::false_type{});
  } else if (mix) {
    for (; j + 4 <= n; j += 4) step(j, std::false_type{}, std::true_type{});
  } else {
    for (; j + 4 <= n; j += 4) step(j, std::false_type{}, std::false_type{});
  }
  alignas(16) float st[kLines];
  _mm_store_ps(st, s);
  // Takes the last n % 4 frames, starting from the state the vectors left: n = 10 makes two steps
  // and two turns here.
  for (; j < n; ++j) {
    const float mono = (in0[j] + in1[j]) * b.inScale;
    float o[kLines];
    for (int i = 0; i < kLines; ++i) {
      st[i] = b.k[i] * b.x[i][j] + b.a[i] * st[i];
      o[i] = b.taps ? st[i] + 0.5f * b.taps[i][j] : st[i];
    }
    const float h = 0.5f * (o[0] + o[1] + o[2] + o[3]);
    for (int i = 0; i < kLines; ++i) {
      if (mix) {
        dst[i][j] += b.mixGain * o[i];
      } else {
        dst[i][j] = o[i];
      }
      b.li[i][j] = mono + (h - o[i]);
    }
  }
  for (int i = 0; i < kLines; ++i) b.state[i] = st[i];
}

bool CReverbNet::NetworkAvx2(const Block& b, INT32 n) {
  if (!nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) return false;
  nvreverb::NetworkAvx2(b, n);
  return true;
}

void CReverbNet::Network(const Block& b, INT32 n) {
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {
    nvreverb::NetworkAvx2(b, n);
  } else {
    NetworkSse2(b, n);
  }
}

INT32 CReverbNet::Run(Block& b, INT32 n) {
  if (!m_bReady || n < 1 || n > static_cast<INT32>(m_nFrameSize)) return 0;
  // Straight from and into the lines when no line's read or write crosses the
  // end of its ring (read before write: each delay is exactly tM, at least n,
  // so the two never overlap).
  const float* x[kLines];
  float* li[kLines];
  bool inPlace = true;
  // An early stop leaves x and li partly set; the fallback below refills all four.
  for (int i = 0; i < kLines && inPlace; ++i) {
    x[i] = m_pLine[i]->ReadSpan(0, n, tM[i]);
    li[i] = m_pLine[i]->WriteSpan(0, n);
    inPlace = x[i] && li[i] && tM[i] >= n && tM[i] <= m_pLine[i]->GetCapacity() - n;
  }
  if (!inPlace) {
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    for (int i = 0; i < kLines; ++i) {
      // After a short read the whole row becomes silence, so stale samples in m_LineOut do not
      // enter the loop.
      if (m_pLine[i]->ReadDelayed(m_LineOut[i], n, tM[i]) != n) std::memset(m_LineOut[i], 0, bytes);
      x[i] = m_LineOut[i];
      li[i] = m_LineIn[i];
    }
  }
  b.x = x;
  b.li = li;
  b.k = lp_K;
  b.a = lp_B;
  b.state = lp_State;
  Network(b, n);
  // A NaN or infinity in the state would feed itself through the recursion for ever, so it is
  // dropped between blocks.
  for (float& s : lp_State) s = std::isfinite(s) ? s : 0.0f;
  for (int i = 0; i < kLines; ++i) {
    // In place, the new input already lies in the span from WriteSpan and needs only the commit;
    // otherwise it is still in m_LineIn.
    if (inPlace) {
      m_pLine[i]->CommitWrite(n);
    } else {
      m_pLine[i]->ProcessInPlace(m_LineIn[i], n);
    }
  }
  return n;
}

INT32 CReverbNet::Step(const float* const* in, const float* const* taps, float* const* out, INT32 n) {
  Block b{in[0], in[1], 0.5f, nullptr, taps, out, nullptr, 1.0f, nullptr, nullptr, nullptr, nullptr};
  return Run(b, n);
}

INT32 CReverbNet::StepInto(const float* const* in, const float* const* taps, float* const* mix, float gain, INT32 n) {
  Block b{in[0], in[1], 0.5f, nullptr, taps, nullptr, mix, gain, nullptr, nullptr, nullptr, nullptr};
  return Run(b, n);
}

INT32 CReverbNet::ProcessMulti(float** in, float** out, INT32 n) {
  Block b{in[0], in[1], 1.0f / 1.414f, nullptr, nullptr, out, nullptr, 1.0f, nullptr, nullptr, nullptr, nullptr};
  return Run(b, n);
}
