// CUpmix2to5: stereo to five channels (front left, centre, front right, left
// surround, right surround) in the frequency domain.
//
// Blocks of 512 samples, 1024-point real FFT with a square-root Hann window at
// half overlap. For each of 88 mel-spaced bands it tracks the balance between
// left and right and the correlation (in phase or in anti-phase), turns them
// into a direction index in whole degrees, looks up one gain from each input
// per output in the direction tables and blends it with the diffuse-content
// gains by how directional the band is. The band gains are spread over the bins
// and each output spectrum is mixed from the two inputs and resynthesised by
// overlap-add. Latency: 512 samples (each output block carries the previous
// input block). The band layout is built for 44100 Hz whatever the stream rate.
//
// Threads: constructed with its owner (it allocates its FFT set-up then);
// Process and Reset run under the owner's lock on the real-time thread and
// allocate nothing.
#pragma once

#include <cstdint>

namespace nvdsp {
struct RfftPlan;
}

class CUpmix2to5 {
 public:
  static constexpr int kFftLen = 1024;
  static constexpr int kBins = 513;
  static constexpr int kBlock = 512;
  static constexpr int kBands = 88;
  static constexpr int kInputs = 2;
  static constexpr int kOutputs = 5;
  static constexpr int kColumns = 10;

  CUpmix2to5();
  ~CUpmix2to5();
  CUpmix2to5(const CUpmix2to5&) = delete;
  CUpmix2to5& operator=(const CUpmix2to5&) = delete;

  // False when the FFT set-up could not be allocated; Process then writes nothing.
  bool IsValid() const { return m_pSpec != nullptr && m_pBuffer != nullptr; }

  // One block: nOutCh must be 5, nInCh 2 and len 512 (otherwise the call is
  // reported and nothing is written). Reads in[0] (left) and in[1] (right),
  // writes out[0..4] in the order front left, centre, front right, left
  // surround, right surround. Real-time.
  void Process(float** out, int nOutCh, float** in, int nInCh, int len);
  // Zeroes every history, spectrum and smoothing state; the next output block
  // starts from silence. Real-time.
  void Reset();

  // Builds the triangular mel band weights (nBands rows of fftLen / 2 + 1 bins).
  static void InitBands(int fftLen, int fs, int nBands, int fLo, int fHi, float* weights);

  // The direction index of a band with balance x and correlation y: (a + 180)
  // modulo 360 with a = floor(90 - atan2(y, -x) / pi * 180 + 0.5), the angle in
  // double (a faster float arctangent decides wherever it gives the same index).
  static int DirectionIndexOf(float x, float y);
  // The same for n pairs at once (eight at a time with AVX2 where the CPU has it; every index
  // the one DirectionIndexOf gives).
  static void DirectionIndicesOf(const float* x, const float* y, int* index, int n);

  // Read-back for the tests: the direction index and directionality the last
  // block found in band b.
  int DirectionIndex(int b) const { return m_nIndex[b]; }
  float Balance(int b) const { return m_fBalance[b]; }
  float Correlation(int b) const { return m_fCorrelation[b]; }
  const float* BandWeights(int b) const { return m_fBandWeights[b]; }
  // True when the gains are spread bin by bin (the bands of every bin are adjacent);
  // UseBinSpreading(false) makes the band-by-band loop run, for the tests that compare
  // the two. Not real-time.
  bool SpreadsByBin() const { return m_bBinRuns; }
  void UseBinSpreading(bool on) { m_bBinRuns = on && m_bBinLayout; }
  // The AVX2 kernels of the bin spreading and the output mix (on by default where the CPU
  // has it) or their SSE2 loops. Not real-time.
  void UseAvx2Spreading(bool on);
  bool SpreadsWithAvx2() const { return m_bAvx2; }

 private:
  void AnalyzeFrame(const float* in, float* history, float* spectrum);
  void BandSums(const float* left, const float* right, float* sumsLeft, float* sumsRight) const;
  void SpreadGains();
  // One output spectrum from the two inputs with the bin gains of columns column (left
  // input) and column + 1 (right input).
  void MixSpectra(const float* left, const float* right, int column, float* out, float scale) const;
  void OverlapAdd(const float* frame, float* overlap, float* out) const;
  void SetBandGains(int b, float r, int index);

  float m_fHistory[kInputs][kFftLen];
  float m_fOverlap[kOutputs][kFftLen];
  float m_fInSpec[kInputs][kFftLen];
  float m_fOutSpec[kFftLen];  // one output's spectrum and frame at a time
  float m_fBandSums[kInputs][kBands];
  float m_fWindow[kFftLen];
  float m_fWindowScale = 1.0f;
  float m_fBandWeights[kBands][kBins];
  // First and one-past-last bin of each band's nonzero weights.
  int m_nBandLo[kBands];
  int m_nBandHi[kBands];
  nvdsp::RfftPlan* m_pSpec = nullptr;
  float* m_pBuffer = nullptr;
  std::int32_t m_nBufferSize = 0;
  float m_fMagnitude[4][kBands];
  float m_fBalance[kBands];
  float m_fCorrelation[kBands];
  int m_nIndex[kBands];
  float m_fRadius[kBands];  // the direction's radius, sqrt(balance^2 + correlation^2)
  // Band gains held band by band (ten columns and two zero pads), so that the
  // spreading runs four columns per vector.
  static constexpr int kPaddedColumns = 12;
  static constexpr int kMaxBandsPerBin = 4;
  alignas(16) float m_fBandGains[kBands][kPaddedColumns];
  // Bin gains held bin by bin, like the band gains.
  alignas(16) float m_fBinGains[kBins][kPaddedColumns];
  // The bands whose weights cover each bin (first band and count; they are adjacent),
  // found at construction; false when a bin's bands are not adjacent or too many, and
  // the spreading then runs band by band.
  int m_nBinFirstBand[kBins];
  int m_nBinBandCount[kBins];
  int m_nBinRunEnd[kBins];  // one past the last bin of the run of bins with the same bands
  bool m_bBinRuns = false;
  bool m_bBinLayout = false;
  bool m_bAvx2 = false;
  // The band sums eight bands at a time (one per lane), each lane over its band's bins
  // in order: bins 1 .. kBins - 2 of band b start at m_nLaneLo[b] and number
  // m_nLaneLen[b]; step j of group g takes the weights m_fLaneWeights[first step of g
  // + j]; DC and Nyquist weights apart. False when the steps do not fit.
  static constexpr int kBandGroups = kBands / 8;
  static constexpr int kMaxLaneSteps = 256;
  static_assert(kBands % 8 == 0);
  alignas(32) float m_fLaneWeights[kMaxLaneSteps][8];
  alignas(32) int m_nLaneLo[kBands];
  alignas(32) int m_nLaneLen[kBands];
  alignas(32) float m_fEdgeWeights[2][kBands];
  int m_nGroupSteps[kBandGroups];
  bool m_bLaneSums = false;
};
