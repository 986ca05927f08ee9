// Helpers of the block-framing framework:
//
// CLinearPhaseIIR     IIR run forward then backward over each block: zero phase
//                     (magnitude squared) with a fixed delay of tailLen samples;
//                     or forward only (ProcessCausal).
// CSimpleSampleDelay  block delay line of a fixed number of samples.
// CIntegerSRC         rate conversion by an integer factor (2, 3, 4; 1 for two
//                     rates less than a factor of two apart) with Butterworth
//                     anti-alias / anti-image low-passes.
//
// Blocks are limited to EachChannelSampleCntMax (1024) samples per call at the
// stream side (4096 after up-sampling); a call beyond a limit is refused and
// reported once. Nothing is allocated after construction.
#pragma once

#include <cstdint>

inline constexpr std::int32_t EachChannelSampleCntMax = 1024;

namespace nvdsp {
struct IirState;
}

class CLinearPhaseIIR {
 public:
  explicit CLinearPhaseIIR(std::int32_t tailLen);
  ~CLinearPhaseIIR();
  CLinearPhaseIIR(const CLinearPhaseIIR&) = delete;
  CLinearPhaseIIR& operator=(const CLinearPhaseIIR&) = delete;

  // Builds the forward and backward filters (order nTaps/2 - 1) with zero delay lines.
  void SetTaps(const float* taps, std::int32_t nTaps);
  // Replaces the taps of both filters in place, keeping their delay lines: for a
  // filter that changes while it runs. nTaps must give the order of the last
  // SetTaps; false (nothing changed) otherwise. Allocates nothing; real-time.
  bool UpdateTaps(const float* taps, std::int32_t nTaps);
  // Zero-phase filtering delayed by tailLen; n <= 1024 (else out is left untouched).
  void Process(float* out, const float* in, std::int32_t n);
  // a.Process(outA, inA, n) and b.Process(outB, inB, n) with the two filters'
  // recursions side by side (the same bits); a's buffers must not overlap b's.
  static void ProcessPair(CLinearPhaseIIR& a, float* outA, const float* inA, CLinearPhaseIIR& b, float* outB,
                          const float* inB, std::int32_t n);
  // Four filters f[k] from in[k] to out[k] side by side (four lanes where the
  // CPU has AVX2): the same bits as f[k]->Process(out[k], in[k], n); no
  // filter's buffers may overlap another's. Filters of different tails or
  // orders run as two ProcessPair calls.
  static void ProcessQuad(CLinearPhaseIIR* const* f, float* const* out, const float* const* in, std::int32_t n);
  // Forward pass only.
  void ProcessCausal(float* out, const float* in, std::int32_t n);
  // Zeroes the work arrays; the filters keep their delay lines.
  void Reset();
  void FreeStates();
  bool IsValid() const { return m_pHistory != nullptr; }
  std::int32_t GetTailLen() const { return m_nTailLen; }

 private:
  // Non-finite input leaves the delay lines non-finite: start again from zeros.
  void ClearAfterNonFinite();
  std::int32_t m_nMaxBlock = EachChannelSampleCntMax;
  std::int32_t m_nWindowLen;
  std::int32_t m_nTailLen;
  float* m_pHistory = nullptr;
  float* m_pBackward = nullptr;
  std::int32_t m_nStatus = 0;
  nvdsp::IirState* m_pForward = nullptr;
  nvdsp::IirState* m_pBackwardState = nullptr;
};

class CSimpleSampleDelay {
 public:
  CSimpleSampleDelay(std::int32_t delay, std::int32_t bufSize);
  ~CSimpleSampleDelay();
  CSimpleSampleDelay(const CSimpleSampleDelay&) = delete;
  CSimpleSampleDelay& operator=(const CSimpleSampleDelay&) = delete;

  // Shifts the window and appends the block; afterwards window[0..n-1] is the
  // input delayed by GetDelay() (same n every call). n <= bufSize, else 0.
  std::int32_t Process(const float* in, std::int32_t n);
  // Process, then out[0..n) = GetWindow()[0..n), without building the window:
  // the delayed samples go straight into out (n + delay samples copied
  // instead of 2 n + delay). The delay line carries on as after Process, but
  // GetWindow is not the output of this call. out == in or n < GetDelay()
  // takes the plain way. Returns as Process.
  std::int32_t ProcessInto(const float* in, float* out, std::int32_t n);
  void Reset();
  std::int32_t GetDelay() const { return m_nDelay; }
  void SetDelay(std::int32_t nDelay, std::int32_t bufSize);
  const float* GetWindow() const { return m_pWindow; }
  bool IsValid() const { return m_bValid != 0; }

 private:
  std::int32_t m_bValid = 1;
  std::int32_t m_nBufSize;
  float* m_pWindow = nullptr;
  std::int32_t m_nDelay;
  std::int32_t m_nCapacity = 0;
};

class CIntegerSRC {
 public:
  CIntegerSRC(std::int32_t rateIn, std::int32_t rateOut, std::int32_t quality);
  ~CIntegerSRC();
  CIntegerSRC(const CIntegerSRC&) = delete;
  CIntegerSRC& operator=(const CIntegerSRC&) = delete;

  void Init();
  // Low-pass then keep every factor-th sample: len/factor samples out.
  void Down(float* out, const float* in, std::int32_t len);
  // Zero-stuff by the factor, low-pass, scale by the factor: len*factor samples out.
  void Up(float* out, const float* in, std::int32_t len);
  // 64 (the zero-phase tail) with quality != 0, else 0.
  std::int32_t GetDelay() const;
  void Reset();

  std::int32_t GetDirection() const { return m_nDirection; }
  std::int32_t GetFactor() const { return m_nSrcFactor; }
  std::int32_t GetProducedLength() const { return m_nProduced; }
  bool IsValid() const { return m_pWork != nullptr; }

 private:
  void Filter(CLinearPhaseIIR* f, float* out, const float* in, std::int32_t n);
  std::int32_t m_nRateOut;
  std::int32_t m_nRateIn;
  std::int32_t m_nDirection = 0;
  std::int32_t m_nSrcFactor = 1;
  std::int32_t m_nProduced = 0;
  std::int32_t m_nPhase = 0;
  CLinearPhaseIIR* m_pDownFilter = nullptr;
  CLinearPhaseIIR* m_pUpFilter = nullptr;
  float* m_pWork = nullptr;
  std::int32_t m_nQuality;
};

// The third-order high-pass row of a factor (1 -> the factor-2 row), 8 taps.
const float* IntegerSrcHighPassTaps(std::int32_t factor);
