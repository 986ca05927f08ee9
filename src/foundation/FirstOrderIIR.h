// CFirstOrderIIR: one-pole low-pass y[i] = b*x[i] + a*y[i-1] per channel, and
// DesignShelf, the coefficients of a high-frequency shelf.
//
// A channel whose state becomes non-finite (non-finite input) starts again from 0.
#pragma once

#include "foundation/ProUnitBase.h"

class CFirstOrderIIR : public CProUnitBase2 {
 public:
  CFirstOrderIIR() = default;

  INT32 SetFormat(const WAVEFORMATEXTENSIBLE* format) override { return CProUnitBase::SetFormat(format); }
  INT32 Update() override { return 0; }
  INT32 Prepare() override { return 0; }
  // Stores both coefficients and zeroes the states; returns 0.
  INT32 SetCoefs(float b, float a);
  // Channel 0 with state 0. In place allowed. Returns n.
  INT32 Process(const float* in, float* out, INT32 n) override;
  INT32 ProcessInPlace(float* io, INT32 n) override { return Process(io, io, n); }
  // Every channel of the output format, each with its own state. Returns n.
  INT32 ProcessMulti(float** in, float** out, INT32 n) override;
  INT32 ProcessMultiInPlace(float** io, INT32 n) override { return ProcessMulti(io, io, n); }
  // first.Process(in, out, n) followed by second.ProcessInPlace(out, n), in one
  // pass (the same bits). In place allowed. Returns n.
  static INT32 ProcessCascade(CFirstOrderIIR& first, CFirstOrderIIR& second, const float* in, float* out, INT32 n);

 protected:
  float m_fA = 0.0f;
  float m_fB = 1.0f;
  float m_fState[kMaxChannels] = {};

 private:
  void Run(const float* in, float* out, INT32 n, float* state) const;
};

// Shelf from a low-frequency gain, a high-frequency gain and an angular
// frequency w (radians per sample): b = min(1, gainLF) and the pole a such that
// SetCoefs((1 - a)*b, a) gives the gain b at 0 Hz and b*r at w, r the gain ratio.
void DesignShelf(float gainLF, float gainHF, float w, float* b, float* a);
