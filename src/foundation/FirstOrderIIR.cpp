/*
 * Runs a one-pole recursion over one channel, a pair of channels or two filters in series, and
 * designs the coefficients of a shelf. Each loop works on a local copy of the state and writes it
 * back after the block, replacing a non-finite value with 0.
 */
#include "foundation/FirstOrderIIR.h"

#include <algorithm>
#include <cmath>

INT32 CFirstOrderIIR::SetCoefs(float b, float a) {
  m_fB = b;
  m_fA = a;
  for (float& s : m_fState) s = 0.0f;
  return 0;
}

// The output is also the next state: with b = a = 0.5 and state 0, inputs 1, 1 give 0.5, 0.75.
// Each input is read before its output is written, so in may equal out.
void CFirstOrderIIR::Run(const float* in, float* out, INT32 n, float* state) const {
  float s = *state;
  for (INT32 i = 0; i < n; ++i) {
    const float y = in[i] * m_fB + s * m_fA;
    s = y;
    out[i] = y;
  }
  *state = std::isfinite(s) ? s : 0.0f;
}

INT32 CFirstOrderIIR::Process(const float* in, float* out, INT32 n) {
  if (n < 1) return 0;
  Run(in, out, n, &m_fState[0]);
  return n;
}

INT32 CFirstOrderIIR::ProcessCascade(CFirstOrderIIR& first, CFirstOrderIIR& second, const float* in, float* out,
                                     INT32 n) {
  if (n < 1) return 0;
  const float b1 = first.m_fB, a1 = first.m_fA, b2 = second.m_fB, a2 = second.m_fA;
  float s1 = first.m_fState[0], s2 = second.m_fState[0];
#pragma GCC unroll 4
  for (INT32 i = 0; i < n; ++i) {
    s1 = in[i] * b1 + s1 * a1;
    s2 = s1 * b2 + s2 * a2;
    out[i] = s2;
  }
  // Each state checked at the end of the block, as two passes would.
  first.m_fState[0] = std::isfinite(s1) ? s1 : 0.0f;
  second.m_fState[0] = std::isfinite(s2) ? s2 : 0.0f;
  return n;
}

INT32 CFirstOrderIIR::ProcessMulti(float** in, float** out, INT32 n) {
  if (n < 1) return 0;
  const INT32 channels = OutChannels();
  INT32 c = 0;
  // Two channels side by side (two independent recursions per step), where no
  // channel's output is the other's input.
  for (; c + 2 <= channels; c += 2) {
    const float *x0 = in[c], *x1 = in[c + 1];
    float *y0 = out[c], *y1 = out[c + 1];
    // With shared buffers, interleaving would change which samples are read, so the channels run
    // one after the other.
    if (y0 == x1 || y1 == x0 || y0 == y1) {
      Run(x0, y0, n, &m_fState[c]);
      Run(x1, y1, n, &m_fState[c + 1]);
      continue;
    }
    float s0 = m_fState[c], s1 = m_fState[c + 1];
    for (INT32 i = 0; i < n; ++i) {
      const float v0 = x0[i] * m_fB + s0 * m_fA;
      const float v1 = x1[i] * m_fB + s1 * m_fA;
      s0 = v0;
      s1 = v1;
      y0[i] = v0;
      y1[i] = v1;
    }
    m_fState[c] = std::isfinite(s0) ? s0 : 0.0f;
    m_fState[c + 1] = std::isfinite(s1) ? s1 : 0.0f;
  }
  // Takes the last channel when the count is odd.
  for (; c < channels; ++c) Run(in[c], out[c], n, &m_fState[c]);
  return n;
}

void DesignShelf(float gainLF, float gainHF, float w, float* b, float* a) {
  const float g = std::min(1.0f, gainLF);
  const float h = std::min(g, gainHF);
  // Also taken when gainHF is at or above g, since h is capped at g: the result is flat, with no
  // boost.
  if (static_cast<double>(g) - static_cast<double>(h) < 1e-10) {
    *b = g;
    *a = 0.0f;
    return;
  }
  // Setting the gain at w to r times the gain at 0 Hz gives q*a*a + p*a + q = 0. Its roots
  // multiply to 1, and the one taken below lies inside the unit circle. For r = 0.5 and cos(w) =
  // 0, q = -0.75 and p = 2 give a of about 0.451.
  const double r = static_cast<double>(h / g);
  const double q = r * r - 1.0;
  const double p = 2.0 - 2.0 * r * r * std::cos(static_cast<double>(w));
  *b = g;
  // Guards the division by 2q.
  if (q == 0.0) {
    *a = 0.0f;
    return;
  }
  *a = static_cast<float>((std::sqrt(p * p - 4.0 * q * q) - p) / (2.0 * q));
}
