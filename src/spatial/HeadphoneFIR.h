// CHeadphoneFIR: renders 2, 6 or 8 loudspeaker channels to two ear signals through binaural
// room responses, optionally followed by a crosstalk canceller for a loudspeaker pair.
//
// Uniformly partitioned overlap-save convolution: blocks of HEADPHONEFIR_N = 512 samples, a
// real FFT of 1024 points (Perm spectra, forward unscaled, inverse scaled by 1/1024). The
// source channels are folded into five virtual inputs (0 = ch0 + ch3, 1 = ch1 + ch3, 2 = ch2,
// 3 = ch4, 4 = ch5; with eight channels ch4 and ch5 are first narrowed and ch6, ch7 added).
// Each virtual input has a head response of 1024 taps (2 partitions) per ear; the sum of the
// virtual inputs, delayed by those 1024 samples, runs through one tail per ear of 3072..7168
// taps (6..14 partitions). The result, times 2.0, passes the crosstalk stage: with a pair
// loaded, left = A*left + B*right and right = B*left + A*right (256 taps, computed on the sum
// and the difference); in pass-through a delay of 255 samples.
// Latency: none beyond the responses inside a block; 255 samples in CTC pass-through.
//
// The filters come from the shared read-only bank of spatial/HeadphoneFilters.h, selected by
// room size and filter index; the crosstalk pair by angle. Every buffer is a fixed member and
// the FFT has its own work area, so Process allocates nothing.
// Threads: one owner; selections and Process are serialised by the owner's lock. Process is
// real-time; the constructor, SelectFilter, SetRoomAngle and SetCTCAngle are not.
#pragma once

#include <cstdint>

#include "platform/dsp/Fft.h"
#include "platform/dsp/Primitives.h"
#include "spatial/HeadphoneFIRKernels.h"

namespace nvspatial {
class CHeadphoneFilterBank;
}

inline constexpr int HEADPHONEFIR_N = 512;
inline constexpr int ROOMSIZE_UNDEFINED = -1;
inline constexpr int SPEAKERANGLE_UNDEFINED = -1;
inline constexpr int CTCANGLE_UNDEFINED = -1;

class CHeadphoneFIR {
 public:
  static constexpr int kBlock = HEADPHONEFIR_N;
  static constexpr int kFft = 2 * kBlock;
  static constexpr int kHeads = 10;
  static constexpr int kHeadParts = 2;
  static constexpr int kTails = 2;
  static constexpr int kMaxTailParts = 14;
  static constexpr int kCtcTaps = 256;
  static constexpr int kVirtualInputs = 5;
  // Floats from one spectrum to the next in the arrays of spectra: three cache lines more than
  // a spectrum. Spectra a whole 4 KB apart would all fall into the same sets of the first-level
  // cache, and a block reads some seventy of them side by side.
  static constexpr int kSpectrumStride = kFft + 48;

  // Builds the FFT, selects room size 1 and filter index 29 and leaves the crosstalk stage in
  // pass-through; all signal state zero. Not real-time.
  CHeadphoneFIR();
  ~CHeadphoneFIR();
  CHeadphoneFIR(const CHeadphoneFIR&) = delete;
  CHeadphoneFIR& operator=(const CHeadphoneFIR&) = delete;

  // False when the FFT, the filter bank or the crosstalk filters could not be built: then
  // Process leaves its outputs untouched.
  bool IsValid() const { return m_bValid; }

  // One block: nOut 2, nIn 2, 6 or 8, len 512 (otherwise reported, and nothing is written).
  // Reads in[0..nIn-1] (left unchanged), writes out[0] (left ear) and out[1]; out may be in.
  // Real-time.
  void Process(float** out, int nOut, float** in, int nIn, int len);
  // The crosstalk stage alone on a pair of 512 samples, in place when out == in. Real-time.
  void ProcessCTC(float** out, int nOut, float** in, int nIn, int len);
  // Zeroes the signal state (previous blocks, input rings, accumulators, sum and difference);
  // keeps the filters, the crosstalk pair, its buffers and filter states. Real-time.
  void Reset();

  // Loads the pair of 5, 10, 15, 20 or 30 degrees, or pass-through for any other angle; the
  // stored angle again does nothing. A change restarts the crosstalk filters from silence.
  // Returns 1.
  int SetCTCAngle(int nCTCAngle);
  // Loads the head and tail of room size nRoom (1..3) and filter index nAngle; a pair outside
  // the tables is reported and leaves the convolution silent until a valid selection. The
  // input history is kept. Returns 1.
  int SelectFilter(int nRoom, int nAngle);
  // Room value 0, 1, 2 selects room size 3, 2, 1 (another value: reported, size 2); a filter
  // index outside the tables is reported and 24 is used.
  void SetRoomAngle(std::uint32_t room, int index);

  // Turns nhead head filters (10, or 5 in the symmetric form) of headLen taps and ntail (2)
  // tail filters of tailLen taps into partition spectra (kSpectrumStride floats apart, in the
  // layout of the arrays below); writes the partition counts.
  void BuildPartitions(const float* head, int nhead, int headLen, const float* tail, int ntail, int tailLen,
                       float* headSpectra, float* tailSpectra, int* pOut, int* tOut);
  // acc += a x b for two Perm spectra of n floats.
  static void MulAddPerm(const float* a, const float* b, float* acc, int n);

  // Nonzero: the tail reaches the output. The owner reads and writes it directly.
  std::int32_t m_nTailEnable = 1;

  int Room() const { return m_nRoom; }
  int FilterIndex() const { return m_nFilterIndex; }
  int HeadParts() const { return m_nHeadParts; }
  int TailParts() const { return m_nTailParts; }
  int CtcAngle() const { return m_nCtcAngle; }
  int CtcTaps() const { return m_nCtcTaps; }

 private:
  // The spectrum kernel for this CPU, chosen with the object.
  nvspatial::MulAddPermList2Fn m_pMulSetList = nvspatial::ActiveMulSetPermList2();
  bool BuildCtcFilters();

  const nvspatial::CHeadphoneFilterBank* m_pBank = nullptr;
  std::int32_t m_nRoom = ROOMSIZE_UNDEFINED;
  std::int32_t m_nFilterIndex = SPEAKERANGLE_UNDEFINED;
  std::int32_t m_nHeadParts = -1;
  std::int32_t m_nTailParts = -1;
  alignas(64) float m_fHeadSpectra[kHeads][kHeadParts][kSpectrumStride];
  // The spectra each head filter's terms read: its own, or those of an earlier filter with the
  // same taps (the tables' pairs of mirrored positions), so that a block reads such a spectrum
  // once.
  const float* m_pHeadSpectra[kHeads][kHeadParts] = {};
  alignas(64) float m_fTailSpectra[kTails][kMaxTailParts][kSpectrumStride];
  std::int32_t m_nCtcAngle = CTCANGLE_UNDEFINED;
  std::int32_t m_nCtcTaps = 1;
  alignas(64) float m_fCtcSum[kCtcTaps];
  alignas(64) float m_fCtcDiff[kCtcTaps];
  alignas(64) float m_fSum[kBlock + kCtcTaps];
  alignas(64) float m_fDiff[kBlock + kCtcTaps];
  nvdsp::RfftPlan* m_pFft = nullptr;
  alignas(64) float m_fFftWork[2 * kFft];
  // Filter output, and in pass-through the delay line: 256 history samples then the block.
  alignas(64) float m_fCtc1[kBlock + kCtcTaps];
  alignas(64) float m_fCtc2[kBlock + kCtcTaps];
  alignas(64) float m_fScratchA[kFft];
  alignas(64) float m_fScratchB[kFft];
  // The FIR states live in memory of their own, rebuilt in place on every crosstalk change.
  void* m_pCtcStateMem[2] = {};
  nvdsp::FirState* m_pCtcState[2] = {};
  // The previous block of each virtual input (channel 3 folded in, the premix applied).
  alignas(64) float m_fPrev[kVirtualInputs][kBlock];
  alignas(64) float m_fHeadRing[kVirtualInputs][kHeadParts][kSpectrumStride];
  // Indexed modulo kMaxTailParts whatever the tail length, so a change of tail keeps the
  // history in order.
  alignas(64) float m_fTailRing[kMaxTailParts][kSpectrumStride];
  alignas(64) float m_fAcc[2][kSpectrumStride];
  std::int32_t m_nHeadPos = 0;
  std::int32_t m_nTailPos = 0;
  bool m_bValid = false;
};
