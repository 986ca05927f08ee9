#include "foundation/FirstOrderIIR.h"

#include <algorithm>
#include <cmath>

INT32 CFirstOrderIIR::SetCoefs(float b, float a) {
  m_fB = b;
  m_fA = a;
  for (float& s : m_fState) s = 0.0f;
  return 0;
}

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

INT32 CFirstOrderIIR::ProcessMulti(float** in, float** out, INT32 n) {
  if (n < 1) return 0;
  for (INT32 c = 0; c < OutChannels(); ++c) Run(in[c], out[c], n, &m_fState[c]);
  return n;
}

void DesignShelf(float gainLF, float gainHF, float w, float* b, float* a) {
  const float g = std::min(1.0f, gainLF);
  const float h = std::min(g, gainHF);
  if (static_cast<double>(g) - static_cast<double>(h) < 1e-10) {
    *b = g;
    *a = 0.0f;
    return;
  }
  const double r = static_cast<double>(h / g);
  const double q = r * r - 1.0;
  const double p = 2.0 - 2.0 * r * r * std::cos(static_cast<double>(w));
  *b = g;
  if (q == 0.0) {
    *a = 0.0f;
    return;
  }
  *a = static_cast<float>((std::sqrt(p * p - 4.0 * q * q) - p) / (2.0 * q));
}
