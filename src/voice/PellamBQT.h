// CPellamBQT: the quasi-octave band table of the voice post filters.
//
// A power spectrum of one 32 ms frame (fftLen / 2 + 1 bins) maps onto bands:
// one band per bin up to a quarter of the sub-band length L = fftLen / D, then
// K - 1 levels of W bands each, 2, 4, ... bins apart, each band a symmetric
// kernel sum across its neighbouring bins (wider kernels at higher levels), and
// a last band on the Nyquist bin. The spectrum is mirrored at both ends before
// the sums, so no sum needs a bounds test.
//
//   rate    fftLen  D  K  L    W   bands
//   8000    256     4  3  64   16   65
//   16000   512     8  4  64   16   81
//   32000   1024    4  3  256  64  257
//
// Immutable after construction except for its work buffer, which BinsToBands
// uses: one object per thread. Nothing allocates after construction; the
// mapping functions may run on the real-time thread.
#pragma once

#include <memory>

#include "platform/wincompat.h"

class CPellamBQT {
 public:
  // fs: 8000, 16000 or 32000 (another rate clears m_bValid); fftLen: the
  // 32 ms frame of that rate (256, 512 or 1024).
  CPellamBQT(UINT32 fs, INT32 fftLen);
  CPellamBQT(const CPellamBQT&) = delete;
  CPellamBQT& operator=(const CPellamBQT&) = delete;

  // bands[m_nBandNum] from the power spectrum bins[m_nBinNum].
  void BinsToBands(float* bands, const float* bins) { BinsToBands(bands, bins, true); }
  // The same with the bands of a level four at a time in SSE2 lanes (vector) or
  // one by one: each band's sum in the same order, so the same bits.
  void BinsToBands(float* bands, const float* bins, bool vector);
  // bins[m_nBinNum]: each band's value on every bin it covers (a band covers
  // its centre bin up to the next band's centre; the last bin takes the last
  // band).
  void BandsToBins(float* bins, const float* bands) const;
  // Band index of a frequency in Hz (the offsets 32, 48 and 64 of the 1, 2 and
  // 4 kHz bands hold at every rate); 0 from a refused table.
  INT32 FreqToBand(float hz) const;

  INT32 m_bValid = 0;
  INT32 m_nDecim = 4;        // D
  INT32 m_nLevels = 3;       // K
  INT32 m_nSubLen = 0;       // L = fftLen / D
  INT32 m_nSubBins = 0;      // L / 2 + 1
  float* m_pWork = nullptr;  // 2 (E + bins) floats; the mirrored spectrum starts bins floats in
  INT32 m_nLevelBands = 0;   // W = fftLen / 2^(K + 1)
  INT32 m_nLevelBands2 = 0;  // round(L / 4), the same W, used by the expansion
  INT32 m_nFftLen = 0;
  INT32 m_nBinNum = 0;
  INT32 m_nBandNum = 0;      // (K - 1) W + L / 2 + 1
  INT32 m_nFs = 0;
  INT32 m_nExtLen = 0;       // E: half the widest kernel used, 7 (K = 3) or 15 (K = 4)

 protected:
  // with32k false: the narrow-band table, which refuses 32000 Hz.
  CPellamBQT(UINT32 fs, INT32 fftLen, bool with32k);

 private:
  float KernelSum(const float* ext, INT32 level, INT32 centre) const;
  // KernelSum of the four centres centre + j step into out[0 .. 3].
  void KernelSum4(const float* ext, INT32 level, INT32 centre, INT32 step, float* out) const;

  std::unique_ptr<float[]> m_pWorkBlock;
};

// CPellamBQT2: the same table for the speech enhancer's noise mode, which
// builds it only at 8000 and 16000 Hz (another rate clears m_bValid).
class CPellamBQT2 : public CPellamBQT {
 public:
  CPellamBQT2(UINT32 fs, INT32 fftLen) : CPellamBQT(fs, fftLen, false) {}
};
