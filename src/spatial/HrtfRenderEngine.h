// CHrtfRenderEngine: eight point sources (a 7.1 layout) rendered to two ears.
//
// Each source but the low-frequency one (index 3) runs through a 25-tap
// left-ear and right-ear head-related response; each ear path is delayed by a
// whole number of samples (its interaural delay, up to 40) and the delayed ear
// signals of all sources are summed with a per-source gain held as 10-bit
// fixed point. Source 3 is added to both ears unfiltered at half amplitude.
// The sum is scaled by 1.1875 into out[0] (left ear) and out[1] (right ear);
// out[2] and out[4..7] are zeroed, out[3] is left as it is. No latency beyond
// the responses and delays; blocks of any length give the same output as one
// long run (the histories carry across calls).
//
// Threads: Init and SetSource run while the owner is set up; Process runs on the
// real-time thread and allocates nothing. Nothing inside is locked.
#pragma once

#include <cstdint>
#include <memory>

#include "spatial/HrtfKernels.h"

// One ear's response as LookupHrir hands it to SetSource: 25 Q15 taps
// (value / 32768) and the ear's delay in samples (its low byte is used).
struct HRIR {
  std::int16_t taps[25];
  std::int16_t delay;
};

class CHrtfRenderEngine {
 public:
  static constexpr std::uint32_t kMaxSources = 8;
  static constexpr std::uint32_t kLfeSource = 3;
  static constexpr std::uint32_t kTaps = 25;
  static constexpr std::uint32_t kMaxFrames = 64;
  static constexpr std::uint32_t kMaxDelay = 40;

  CHrtfRenderEngine() = default;
  ~CHrtfRenderEngine();
  CHrtfRenderEngine(const CHrtfRenderEngine&) = delete;
  CHrtfRenderEngine& operator=(const CHrtfRenderEngine&) = delete;

  // Sets up nSources (1..8) sources: both low-frequency flags on, every
  // history, tap and delay zeroed (sources must be set again). The work block
  // is reused when it is large enough and reallocated when it is not. False
  // when the count is out of range or the allocation fails (then nothing is
  // live and Process passes through). Not real-time.
  bool Init(std::uint32_t nSources);

  // Loads one source: for an index other than 3 (and after Init) the taps and
  // delays of both ears (a delay above 40 is held at 40); for every index the
  // angles and the gain (front gain = trunc(gain x 1024), or the low-frequency
  // gain for index 3). Indices of 8 and above are ignored. Not real-time.
  void SetSource(int index, float azimuth, float elevation, float gain, const HRIR* left, const HRIR* right);

  // Renders n frames from in[0..7] to out[0], out[1] (see the class comment);
  // out may equal in (channel by channel). Blocks above 64 frames are rendered in pieces of 64.
  // Sources beyond the Init count are not read. Without a successful Init the
  // buffers are left as they are. Real-time.
  void Process(float* const* in, float* const* out, std::uint32_t n);

  // Recomputes the source's fixed-point gains from its stored gain.
  void UpdateGains(int index);
  // Does nothing (the engine keeps no state a pause should clear).
  void Reset() {}
  // Sets the mode word to stereo (2), the only mode this engine renders.
  void SetStereoMode() { m_nMode = 2; }
  // Sets the flag that adds the low-frequency source to output 0 (left) or 1 (right).
  void SetLfeMix(int output, std::uint8_t flag);

  // Runs the filter and mix loops with the given kernel set (the tests compare each
  // set the CPU has with the scalar one). Not real-time.
  void UseKernels(const nvspatial::HrtfKernels& kernels) { m_pKernels = &kernels; }

  // Read-back for the owner and the tests.
  std::uint32_t SourceCount() const { return m_nSources; }
  std::int16_t FrontGain(int index) const { return m_sFrontGain[index]; }
  std::int16_t LfeGain() const { return m_sLfeGain; }
  std::uint8_t LeftDelay(int index) const { return m_ucLeftItd[index]; }
  std::uint8_t RightDelay(int index) const { return m_ucRightItd[index]; }
  std::uint32_t BlockBytes() const { return m_nBlockBytes; }

 private:
  void ProcessPiece(float* const* in, float* const* out, std::uint32_t n, std::uint32_t offset);

  struct FreeFloats {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], FreeFloats> m_pBlock;
  const nvspatial::HrtfKernels* m_pKernels = &nvspatial::ActiveHrtfKernels();
  std::uint32_t m_nAllocatedBytes = 0;

  std::uint32_t m_nSources = 0;
  std::uint32_t m_nMode = 2;
  std::uint32_t m_nLastSource = 0;
  std::uint8_t m_ucLfeLeft = 0;
  std::uint8_t m_ucLfeRight = 0;
  float* m_pInput[kMaxSources] = {};
  float* m_pLeft[kMaxSources] = {};
  float* m_pRight[kMaxSources] = {};
  // The dry stream's slot of each source: kept in the block's layout, but nothing reads the
  // unfiltered input again, so the render neither fills nor shifts it.
  float* m_pDry[kMaxSources] = {};
  float* m_pLeftTaps[kMaxSources] = {};
  float* m_pRightTaps[kMaxSources] = {};
  std::uint8_t m_ucLeftItd[kMaxSources] = {};
  std::uint8_t m_ucRightItd[kMaxSources] = {};
  float m_fAzimuth[kMaxSources] = {};
  float m_fElevation[kMaxSources] = {};
  float m_fGain[kMaxSources] = {};
  std::int16_t m_sFrontGain[kMaxSources] = {};
  std::int16_t m_sBackGain[kMaxSources] = {};
  std::int16_t m_sLfeGain = 0;
  std::uint32_t m_nBlockBytes = 0;
};

// Quantises a direction as the response lookup does: the elevation to the
// nearest multiple of 6 degrees (halves away from zero), the azimuth to a step
// of 3, 6 or 12 degrees by elevation (0 at the poles), below -177 moved up by
// 360. Writes both and returns the quantised azimuth.
int QuantizeDirection(float azimuth, float elevation, int* azimuthOut, int* elevationOut);

// Fills the two ears' responses of loudspeaker `speaker` (0..7) at `rate`
// (44100 or 48000 Hz) for a source in the given direction: a direction on the
// right (quantised azimuth >= 0) gets the stored far ear on the left, one on
// the left the two exchanged. False (both left as they were) for another rate
// or speaker index 8 and above.
bool LookupHrir(std::uint32_t speaker, int rate, float azimuth, float elevation, HRIR* left, HRIR* right);
