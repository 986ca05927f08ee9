// CIIRFilter: direct-form IIR filter with circular input and output
// histories, single-precision accumulation:
//   y[t] = sum_{k<nb} b[k] x[t-k] - sum_{1<=k<na} a[k] y[t-k]   (a[0] taken as 1).
// Used for the band filters of the headset noise canceller (nb = na = 5).
// One filter belongs to one channel of one algorithm object (no locking);
// Process allocates nothing and may run on the real-time thread.
#pragma once

#include "platform/wincompat.h"

class CIIRFilter {
 public:
  // Copies nb feed-forward and na feedback coefficients; no feedback section
  // when a is null or na <= 1 (a pure FIR). A failed allocation, null b or
  // nb < 1 leaves the filter invalid.
  CIIRFilter(const float* b, INT32 nb, const float* a, INT32 na);
  ~CIIRFilter();
  CIIRFilter(const CIIRFilter&) = delete;
  CIIRFilter& operator=(const CIIRFilter&) = delete;

  bool IsValid() const { return m_bValid != 0; }
  // Filters n samples into out, or in place over in when out is null; returns
  // the array written. An invalid filter copies in to out unchanged. A block
  // whose last output is non-finite clears the histories (the next block
  // starts from silence).
  float* Process(float* out, const float* in, INT32 n);
  // Zeroes both histories and both positions.
  void Reset();
  // Replaces the coefficients when the counts match the stored ones (histories kept).
  void SetCoefs(const float* b, INT32 nb, const float* a, INT32 na);

 private:
  // Process for nb = na = 5 (the band filters), same output bit for bit.
  void Process55(float* dst, const float* in, INT32 n);

  INT32 m_bValid = 1;
  float* m_pFeedback = nullptr;     // a[0..na-1], then na output-history samples
  float* m_pFeedForward = nullptr;  // b[0..nb-1], then nb input-history samples
  INT32 m_nA = 0;
  INT32 m_nB = 0;
  INT32 m_nInIndex = 0;
  INT32 m_nOutIndex = 0;
  float* m_pInHist = nullptr;
  float* m_pOutHist = nullptr;
};
