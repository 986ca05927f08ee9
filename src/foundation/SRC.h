// CSRC: one resampler stage, converting single-channel blocks in place by one fixed ratio.
//
// Ratios: up or down by 2, 3, 4, 6 and 12, up 3:2, down 2:3, and 44100 <-> 48000 Hz.
// The integer ratios run polyphase kernels vectorised across outputs (SRCKernels.h), 3:2 and
// 2:3 the multirate FIR of the primitives layer, all with the stage's Kaiser-windowed sinc
// tables (pass-band gain 1 in every direction, the up gain folded into the taps); the
// 44100/48000 Hz ratios run own polyphase kernels on 160-phase and 147-phase tables that
// carry their phase and position from block to block. A second, own ring-buffer path exists
// for the integer ratios other than 4 (useIpp = 0).
//
// Up to 8 channels, each with its own filter history. Init allocates; Process allocates
// nothing. Init and every Process take the stage's own lock, so a stage may be prepared on a
// control thread while the real-time thread runs other stages.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/SRCKernels.h"
#include "platform/dsp/Primitives.h"

class CSRC {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kRingSize = 256;
  static constexpr int kMaxTaps = 192;

  CSRC();
  ~CSRC();
  CSRC(const CSRC&) = delete;
  CSRC& operator=(const CSRC&) = delete;

  // Prepares the stage for the ratio inRate:outRate, for blocks of at most inFrames input and
  // outFrames output frames on channels 0 .. channels-1 (clamped to 8). Returns false for a
  // ratio outside the stage's set (and writes a line to standard output) or when memory runs
  // out. Re-preparing keeps work buffers that are long enough but clears them, the filter
  // histories, phases and positions. Not real-time.
  bool Init(std::uint32_t inRate, std::uint32_t outRate, std::uint32_t inFrames,
            std::uint32_t outFrames, std::uint8_t channels);

  // Converts the inFrames samples at the front of buf into output samples written from the
  // front of buf, for one channel; returns the number of samples written (0 when nothing was
  // converted, buf then untouched). The conversion follows the two rates; outFrames caps the
  // outputs of the down stages. The integer down stages keep the first sample of every group
  // of the whole stream and complete a group a block leaves open with the next block, so a
  // block of n inputs makes floor(n / M) or ceil(n / M) outputs and any split of a stream
  // gives the same outputs. Refuses (returns 0) an unprepared channel, an input count above
  // the prepared one, or a ratio that does not match the preparation's filters. buf must hold
  // the larger of the input count and the returned count. The 44100 -> 48000 Hz kernel makes
  // floor(inFrames * 160 / 147) or one sample more, the 48000 -> 44100 Hz kernel
  // floor(inFrames * 147 / 160) or one more or fewer, as the carried phase walk yields.
  // Real-time: allocates nothing; takes the stage lock.
  std::uint32_t Process(float* buf, std::uint8_t channel, std::uint32_t inFrames,
                        std::uint32_t outFrames, std::uint32_t inRate, std::uint32_t outRate,
                        std::uint8_t useIpp);

  // As Process, from in to out (in == out converts in place; otherwise they must not
  // overlap and out must hold the larger of the input and the returned count). Real-time.
  std::uint32_t ProcessTo(const float* in, float* out, std::uint8_t channel, std::uint32_t inFrames,
                          std::uint32_t outFrames, std::uint32_t inRate, std::uint32_t outRate,
                          std::uint8_t useIpp);

  // As ProcessTo for channels 0..7 at once, in[c] to out[c] (each pair as ProcessTo takes it);
  // made[c] gets channel c's count. The up and down by 2 stages run all eight channels a
  // vector where the CPU has AVX2, every other case channel by channel; the same samples either
  // way. Real-time.
  void ProcessTo8(const float* const* in, float* const* out, std::uint32_t inFrames, std::uint32_t outFrames,
                  std::uint32_t inRate, std::uint32_t outRate, std::uint8_t useIpp, std::uint32_t* made);

  // Re-prepares the stage from its stored counts and ratio (filters, histories, phases).
  // Not real-time.
  void InitMultirate();

  // The 44100/48000 Hz kernels with eight outputs per AVX2 vector (on by default where the
  // CPU has it; the same outputs to the bit) or one output at a time, for the tests. Not
  // real-time.
  void UseAvx2Groups(bool on);

  // Prepared counts and channels (for tests and the chain).
  std::uint32_t PreparedInFrames() const { return m_nInFrames; }
  std::uint32_t PreparedOutFrames() const { return m_nOutFrames; }
  std::uint8_t PreparedChannels() const { return m_nChannels; }

 private:
  enum Kind : std::uint8_t {
    kNone = 0, kUp2, kDown2, kUp3, kDown3, kDown4, kUp4, kUp6, kDown6, kUp12, kDown12,
    kUp3_2, kDown2_3, k44To48, k48To44
  };

  static Kind KindOf(std::uint32_t inRate, std::uint32_t outRate, bool ownPath);
  bool PrepareFilters();
  void ReleaseFilters();
  void ClearHistories();
  std::uint32_t RunFir(const float* in, float* out, int ch, std::uint32_t inFrames);
  std::uint32_t RunPoly(const float* in, float* out, int ch, std::uint32_t inFrames,
                        std::uint32_t outFrames);
  // RunPoly's steps around the sums: the block into the channel's work buffer (returning the
  // kernel's sources) and the history kept for the next block.
  const float* PolyUpTake(const float* in, int ch, std::uint32_t inFrames);
  void PolyUpKeep(int ch, std::uint32_t inFrames);
  bool PolyDownFits(std::uint32_t inFrames) const;
  std::uint32_t PolyDownTake(const float* in, int ch, std::uint32_t inFrames, std::uint32_t outFrames,
                             const float** src);
  void PolyDownKeep(int ch, std::uint32_t J);
  bool RunLanes8(const float* const* in, float* const* out, std::uint32_t inFrames, std::uint32_t outFrames,
                 std::uint32_t inRate, std::uint32_t outRate, std::uint8_t useIpp, std::uint32_t* made);
  static void PolyLayout(int kind, std::uint32_t inFrames, std::uint32_t* hist, std::uint32_t* stride,
                         std::uint64_t* need);
  std::uint32_t Run44To48(const float* in, float* out, int ch, std::uint32_t inFrames);
  std::uint32_t Run48To44(const float* in, float* out, int ch, std::uint32_t inFrames);
  std::uint32_t RunOwn(const float* in, float* out, int ch, std::uint32_t inFrames, int kind);

  float* m_pWork[kMaxChannels];
  std::uint32_t m_nWorkLen;
  std::uint32_t m_nPhase[kMaxChannels];
  std::uint32_t m_nCarry[kMaxChannels];  // input samples the 48 -> 44.1 kHz walk already used
  std::uint32_t m_nInFrames;
  std::uint32_t m_nOutFrames;
  std::uint8_t m_nChannels;
  Kind m_eKind;             // the ratio of the last successful preparation
  std::uint32_t m_nL, m_nM;  // its up and down factors (filter paths)
  float m_fRing[kMaxChannels][kRingSize];
  std::uint32_t m_nRingPos[kMaxChannels];
  nvdsp::FirState* m_pFirState[kMaxChannels];
  void* m_pFirMem;
  float m_fTaps[kMaxTaps];  // the stage's table with its gain folded in
  int m_nTaps;
  // Integer ratios: polyphase branches and the layout of each work buffer (history of
  // m_nHist samples before the block; down stages keep one stream per input phase, m_nStride
  // floats apart).
  nvsrc::PolyBank m_Bank;
  float m_fPoly[nvsrc::kMaxBranches][nvsrc::kMaxBranchTaps];
  std::uint32_t m_nHist;
  std::uint32_t m_nStride;
  const nvsrc::Kernels* m_pKernels;
  // The lanes kernels' scratch (up and down by 2 on eight channels), m_nLanesFloats long.
  float* m_pLanes = nullptr;
  int m_nLanesFloats = 0;
  bool m_bAvx2Groups;
  std::mutex m_Lock;
};
