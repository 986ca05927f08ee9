/*
 * Holds the coefficients and state of the 8-lane filter bank and runs blocks through an AVX2, SSE2
 * or scalar cascade, chosen by the active instruction set. Each form gets the same bank, whose
 * m_state carries the filter memory from block to block. Set the section count before the
 * coefficients, because growing the bank overwrites the sections it adds.
 */
#include "platform/dsp/BiquadBank.h"

#include <emmintrin.h>

#include "platform/dsp/Cpu.h"

namespace nvdsp {

void BiquadBank8ProcessAvx2(BiquadBank8& bank, float* const* channels, std::int32_t frames);

namespace {

// Eight lanes as two SSE vectors; the same operation order as the scalar
// reference (no fused multiply-add), so the results are bit-exact.
struct Sse8 {
  struct T {
    __m128 lo, hi;
  };
  // Aligned loads: p must lie on a 16-byte boundary, as the lane rows of the bank's arrays do.
  static T Load(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
  static void Store(float* p, T v) {
    _mm_store_ps(p, v.lo);
    _mm_store_ps(p + 4, v.hi);
  }
  static T Add(T a, T b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
  static T Mul(T a, T b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
  // a * b + c
  static T MulAdd(T a, T b, T c) { return Add(Mul(a, b), c); }
  // c - a * b
  static T NegMulAdd(T a, T b, T c) {
    T p = Mul(a, b);
    return {_mm_sub_ps(c.lo, p.lo), _mm_sub_ps(c.hi, p.hi)};
  }
};

#include "platform/dsp/BiquadKernel.inc"

}  // namespace

// The arrays have no initialisers, so all 16 sections are opened first to fill them before the
// count shrinks to the requested one.
BiquadBank8::BiquadBank8(std::int32_t sections) {
  m_nSections = 0;
  SetSections(kMaxSections);
  Reset();
  SetSections(sections);
}

void BiquadBank8::SetSections(std::int32_t sections) {
  if (sections < 0) sections = 0;
  if (sections > kMaxSections) sections = kMaxSections;
  // Only sections from the old count upward are reset: going from 10 to 4 and then to 6 keeps
  // sections 0 to 3 and turns 4 and 5 back into pass-through.
  for (std::int32_t s = m_nSections; s < sections; ++s) {
    SetSectionAll(s, BiquadCoefs{});
    for (std::int32_t k = 0; k < 2; ++k)
      for (std::int32_t c = 0; c < kLanes; ++c) m_state[s][k][c] = 0.0f;
  }
  m_nSections = sections;
}

void BiquadBank8::SetSection(std::int32_t section, std::int32_t channel, const BiquadCoefs& c) {
  if (section < 0 || section >= kMaxSections || channel < 0 || channel >= kLanes) return;
  m_coef[section][0][channel] = c.b0;
  m_coef[section][1][channel] = c.b1;
  m_coef[section][2][channel] = c.b2;
  m_coef[section][3][channel] = c.a1;
  m_coef[section][4][channel] = c.a2;
}

void BiquadBank8::SetSectionAll(std::int32_t section, const BiquadCoefs& c) {
  for (std::int32_t ch = 0; ch < kLanes; ++ch) SetSection(section, ch, c);
}

BiquadCoefs BiquadBank8::GetSection(std::int32_t section, std::int32_t channel) const {
  BiquadCoefs c;
  if (section < 0 || section >= kMaxSections || channel < 0 || channel >= kLanes) return c;
  c.b0 = m_coef[section][0][channel];
  c.b1 = m_coef[section][1][channel];
  c.b2 = m_coef[section][2][channel];
  c.a1 = m_coef[section][3][channel];
  c.a2 = m_coef[section][4][channel];
  return c;
}

void BiquadBank8::Reset() {
  for (auto& s : m_state)
    for (auto& k : s)
      for (float& v : k) v = 0.0f;
}

void BiquadBank8::ResetChannel(std::int32_t channel) {
  if (channel < 0 || channel >= kLanes) return;
  for (auto& s : m_state)
    for (auto& k : s) k[channel] = 0.0f;
}

void BiquadBank8::Process(float* const* channels, std::int32_t frames) {
  BiquadBank8ProcessWith(ActiveIsa(), *this, channels, frames);
}

void BiquadBank8ProcessScalar(BiquadBank8& bank, float* const* channels, std::int32_t frames) {
  if (channels == nullptr || frames <= 0) return;
  for (std::int32_t c = 0; c < BiquadBank8::kLanes; ++c) {
    float* x = channels[c];
    for (std::int32_t s = 0; s < bank.Sections(); ++s) {
      const float b0 = bank.m_coef[s][0][c], b1 = bank.m_coef[s][1][c], b2 = bank.m_coef[s][2][c];
      const float a1 = bank.m_coef[s][3][c], a2 = bank.m_coef[s][4][c];
      float w1 = bank.m_state[s][0][c], w2 = bank.m_state[s][1][c];
      for (std::int32_t t = 0; t < frames; ++t) {
        const float in = x != nullptr ? x[t] : 0.0f;
        const float y = b0 * in + w1;
        // w1 comes first because it needs the old w2. With b0 = 1, a1 = -0.5 and the rest 0, the
        // input 1, 0, 0 gives 1, 0.5, 0.25.
        w1 = (b1 * in + w2) - a1 * y;
        w2 = b2 * in - a2 * y;
        if (x != nullptr) x[t] = y;
      }
      bank.m_state[s][0][c] = w1;
      bank.m_state[s][1][c] = w2;
    }
  }
}

void BiquadBank8ProcessWith(Isa isa, BiquadBank8& bank, float* const* channels,
                            std::int32_t frames) {
  if (channels == nullptr || frames <= 0) return;
  // A set this CPU lacks would fault on its instructions, so scalar code runs instead. The AVX2
  // form fuses multiply and add, so its last bits can differ from the scalar result.
  if (!IsaAvailable(isa)) isa = Isa::kScalar;
  switch (isa) {
    case Isa::kAvx2: BiquadBank8ProcessAvx2(bank, channels, frames); break;
    case Isa::kSse2: BiquadCascade8<Sse8, 2>(bank, channels, frames); break;
    default: BiquadBank8ProcessScalar(bank, channels, frames); break;
  }
}

}  // namespace nvdsp
