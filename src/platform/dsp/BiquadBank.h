// BiquadBank8: a cascade of second-order sections run on 8 planar channels at
// once, vectorised across the channels (each channel is one vector lane).
//
// Each section of each channel has its own coefficients and state, so one bank
// serves a shared-band equaliser (same coefficients in every lane) as well as
// per-channel equalisers. Per section and channel:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
// (coefficients already divided by a0), in transposed direct form II,
// single precision: y = b0 x + w1; w1 = (b1 x + w2) - a1 y; w2 = b2 x - a2 y. The sections run in order 0 .. sections-1.
//
// A section that must pass its channel unchanged gets (1, 0, 0, 0, 0). A band
// whose output is ADDED to its input (x + H(x), as the peaking bands of the
// equalisers do) is the single section (b0 + 1, b1 + a1, b2 + a2, a1, a2).
//
// Threads: a bank belongs to one thread at a time; SetSection and Reset must
// not run concurrently with Process (the owner's lock serialises them).
// Process allocates nothing and may run on the real-time thread.
#pragma once

#include <cstdint>

namespace nvdsp {

// Normalised coefficients of one section (a0 = 1).
struct BiquadCoefs {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

class BiquadBank8 {
 public:
  static constexpr std::int32_t kLanes = 8;
  static constexpr std::int32_t kMaxSections = 16;

  // A bank of `sections` pass-through sections (clamped to 0 .. kMaxSections)
  // with zero state. No allocation (the bank is a plain object).
  explicit BiquadBank8(std::int32_t sections = 0);

  std::int32_t Sections() const { return m_nSections; }
  // Changes the number of sections; new sections pass through with zero state.
  void SetSections(std::int32_t sections);
  // Sets one section's coefficients for one channel (out-of-range indices are
  // ignored); the state is kept, so coefficients can change between blocks.
  void SetSection(std::int32_t section, std::int32_t channel, const BiquadCoefs& c);
  // Sets one section's coefficients for every channel.
  void SetSectionAll(std::int32_t section, const BiquadCoefs& c);
  BiquadCoefs GetSection(std::int32_t section, std::int32_t channel) const;
  // Zeroes every section's state.
  void Reset();
  // Zeroes the state of one channel.
  void ResetChannel(std::int32_t channel);

  // Filters `frames` samples of the 8 planar channels in place. A null channel
  // pointer is a silent input whose output is dropped (its lane's state still
  // evolves from zeros). Real-time.
  void Process(float* const* channels, std::int32_t frames);

  // Per-lane storage, section-major: m_coef[s][k][lane] with k = b0 b1 b2 a1 a2,
  // m_state[s][k][lane] with k = the two transposed-form state words.
  alignas(64) float m_coef[kMaxSections][5][kLanes];
  alignas(64) float m_state[kMaxSections][2][kLanes];

 private:
  std::int32_t m_nSections = 0;
};

// The plain scalar form of BiquadBank8::Process (channel by channel, section by
// section), the reference for tests and benchmarks.
void BiquadBank8ProcessScalar(BiquadBank8& bank, float* const* channels, std::int32_t frames);

}  // namespace nvdsp
