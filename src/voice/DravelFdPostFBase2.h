// DSP_OSTREL::CDravelFdPostFBase2 and COstrelDes: the spectral estimators of
// the speech enhancer's channel processors. Each frame's power spectrum (two
// in clarity mode) becomes one gain per FFT bin in m_pBinGain.
//
// Noise mode (0, one input): a stationary-noise suppressor. The bin powers up
// to 8 kHz (smoothed across 7 bins from 1 kHz and 15 bins from 3.4 kHz; the
// bands of CPellamBQT2 at 8000 and 16000 Hz) feed CDravelFdStatNoiseEst2; the
// presence-weighted Wiener gain follows its posterior SNR, floored by
// SetGainFloor. Bins from 8 kHz up pass with gain 1.
// Clarity mode (1, mid and side spectra): keeps the bins below 3.4 kHz where
// the smoothed mid power clearly exceeds the side power (speech panned to the
// centre; the excess ratio between the thresholds lo and hi maps to a
// side-dominance probability) and pulls the rest to the floor.
// In both modes bins 0 and 1 carry the floor, and the presence probability is
// smoothed [0.2, 0.6, 0.2] across frequency. After Reset the absence
// probability is 1, so the first frames are held at the floor.
//
// No latency of its own (the framing is COstrelChannel's). No locks; Process,
// Reset, SetGainFloor and SetRatioThresholds allocate nothing and may run on
// the real-time thread.
#pragma once

#include <memory>

#include "platform/dsp/Cpu.h"
#include "platform/wincompat.h"
#include "voice/DravelFdStatNoiseEst.h"
#include "voice/PellamBQT.h"

namespace DSP_OSTREL {

// out[i] = in[i] for the first and last h entries of [first, end); inside,
// the symmetric kernel of 2h + 1 taps over in (added in tap order). The plain
// loop, and the SSE2 form the estimator uses (the same bits).
void SmoothRangeScalar(float* out, const float* in, INT32 first, INT32 end, const float* kernel, INT32 h);
void SmoothRange(float* out, const float* in, INT32 first, INT32 end, const float* kernel, INT32 h);
// SmoothRange with an explicit kernel set (kAvx2: eight outputs to a lane
// register where the CPU has AVX2; kSse2 otherwise): the same bits. For tests.
void SmoothRangeWith(nvdsp::Isa isa, float* out, const float* in, INT32 first, INT32 end, const float* kernel,
                     INT32 h);
// The AVX2 part of SmoothRange: outputs i, i + 1, ... in steps of 32 while they
// stay below hi, then in steps of 8, the rest as the 8 ending at hi where there
// are 8 (first + h <= i, hi <= end - h; out not in); returns the next output.
INT32 SmoothRangeAvx2(float* out, const float* in, INT32 i, INT32 hi, const float* kernel, INT32 h);

// The gain rule's presence probabilities for bins [first, end): w = xi / (xi + 1)
// (times 1 - interf where interf is given), prevGain = max(w, floor) and
// prob = nvpostf::PresenceProb of w. The plain loop, and the SSE2 form the
// estimator uses: the same prevGain bits; prob through a polynomial e^x
// (within 2e-6 relative of the plain loop's).
void PresenceProbsScalar(float* prob, float* prevGain, const float* xi, const float* gamma, const float* q,
                         const float* floor, const float* interf, INT32 first, INT32 end);
void PresenceProbs(float* prob, float* prevGain, const float* xi, const float* gamma, const float* q,
                   const float* floor, const float* interf, INT32 first, INT32 end);
// The same through the kernel of an instruction set (kScalar: the plain loop;
// AVX2 eight bins at a time where the CPU has it, else SSE2).
void PresenceProbsWith(nvdsp::Isa isa, float* prob, float* prevGain, const float* xi, const float* gamma,
                       const float* q, const float* floor, const float* interf, INT32 first, INT32 end);

// AVX2 forms of the estimator's per-band rules (nvpostf's, and the clarity
// mode's own loops below), eight bands at a time from first while eight
// remain; each returns the first band it left for the SSE2 or plain loop.
// Compiled without fused multiply-adds, with the operations and operand
// order of the SSE2 forms: the same bits.
namespace avx2 {
INT32 NoiseOnlyProb(float* out, const float* gamma, INT32 first, INT32 end, float lo, float hi);
INT32 InterfProb(float* out, const float* num, const float* den, const float* lo, const float* hi, INT32 first,
                 INT32 end);
INT32 SmoothAbsence(float* q, const float* prior, INT32 first, INT32 end, float a);
INT32 PostSnr(float* gamma, const float* pow, const float* noise, float floor, INT32 first, INT32 end);
INT32 PrioriSnr(float* xi, float* prevPostSnr, const float* gamma, const float* prevGain, float alpha, INT32 first,
                INT32 end);
// Clarity input: s = 0.15 p + 0.85 s, e = max(s - ref, lo) for both inputs (lo
// 0 for the first, eps for the second).
INT32 ClarityInput(float* s1, float* e1, const float* p1, const float* ref1, float* s2, float* e2, const float* p2,
                   const float* ref2, float eps, INT32 first, INT32 end);
// Clarity noise: a = an + (1 - an) sp; n = max(a n + (1 - a) s - eps, 0) interf + eps.
INT32 ClarityNoise(float* noise, const float* sp, const float* s, const float* interf, float an, float eps,
                   INT32 first, INT32 end);
// sp[k] = 0.2 w[k-1] + 0.6 w[k] + 0.2 w[k+1] (w not sp).
INT32 SmoothProb(float* sp, const float* w, INT32 first, INT32 end);
// g = max(floor, pg sp).
INT32 FlooredGain(float* g, const float* floor, const float* pg, const float* sp, INT32 first, INT32 end);
// avg = 0.5 (avg + g).
INT32 HalfAverage(float* avg, const float* g, INT32 first, INT32 end);
}  // namespace avx2

// The rules above through AVX2 where the CPU has it (the SSE2 form finishes);
// SetRulesWide(false) keeps to the SSE2 form. For the estimator and its tests.
bool RulesWide();
void SetRulesWide(bool wide);

class CDravelFdPostFBase2 {
 public:
  // mode 0 or 1; fftLen a power of two; dataLen the hop in samples at rate.
  // Any failure clears m_bValid.
  CDravelFdPostFBase2(INT32 mode, INT32 fftLen, INT32 rate, INT32 dataLen, float dcGuard);
  virtual ~CDravelFdPostFBase2();
  CDravelFdPostFBase2(const CDravelFdPostFBase2&) = delete;
  CDravelFdPostFBase2& operator=(const CDravelFdPostFBase2&) = delete;

  // Clarity mode: after the side-dominance probability, before its smoothing.
  virtual void Hook0() {}
  virtual void Hook1() {}
  // Never called.
  virtual void Hook2() {}
  virtual void Hook3() {}
  virtual void Hook4() {}
  // At the end of Process, after m_pBinGain is written.
  virtual void Hook5() {}
  // One frame: pow1 (and pow2 in clarity mode) of m_nBinNum power values;
  // flags is not read. Afterwards m_pBinGain holds the gains.
  virtual void Process(const float* pow1, const float* pow2, INT32 flags);

  // m_fGainFloor = max(g, 0.01) on every floor, bins 0 and 1 and (clarity
  // mode, or noise mode on bins) the bins outside the estimated range (noise
  // mode on bins: 1.0 there).
  void SetGainFloor(float g);
  // Probabilities, previous gains and SNRs to 1, the gain rule's noise to 0,
  // clarity mode's smoothed powers to the power floor. The noise estimator
  // runs on and m_pBinGain is kept.
  void Reset();
  // Clarity mode: every lo threshold takes lo[0], every hi threshold hi[0].
  void SetRatioThresholds(const float* lo, const float* hi);
  // The power bins Process reads: [0, PowerBins()).
  INT32 PowerBins() const { return m_pBqt ? m_nBinNum : m_nBandNum; }

  INT32 m_bValid = 0;
  INT32 m_nMode = 0;
  INT32 m_nFftLen = 0;
  INT32 m_nBinNum = 0;
  INT32 m_nStartBand = 2;
  INT32 m_nBandNum = 0;  // K
  INT32 m_nFs = 0;
  float m_fPowFloor2 = 0.0f;  // epsilon
  float m_fGainFloor = 0.1f;
  float* m_pRatioHi = nullptr;
  float* m_pRatioLo = nullptr;
  float m_fAlphaSnr = 0.92f;
  float m_fAlphaNoise = 0.85f;
  float m_fAlphaAbsence = 0.95f;
  float m_fSnrLo = 0.8f;
  float m_fSnrHi = 2.4f;
  float* m_pNoisePow = nullptr;
  float* m_pPrevPostSnr = nullptr;
  float* m_pPrioriSnr = nullptr;
  float* m_pSpeechProb = nullptr;
  float* m_pAbsenceProb = nullptr;
  float* m_pPrevGain = nullptr;
  float* m_pBandPow = nullptr;
  float* m_pNoiseOnly = nullptr;
  float* m_pInterfProb = nullptr;
  float* m_pBandFloor = nullptr;
  float* m_pBinFloor = nullptr;
  float* m_pBinGain = nullptr;
  float* m_pWork = nullptr;
  float* m_pSmoothPow = nullptr;   // S1
  float* m_pSmoothPow2 = nullptr;  // S2
  float* m_pExcess = nullptr;      // D1
  float* m_pExcess2 = nullptr;     // D2
  float* m_pRefFloor = nullptr;
  float* m_pRefFloor2 = nullptr;
  CDravelFdStatNoiseEst2* m_pNoiseEst = nullptr;
  CPellamBQT2* m_pBqt = nullptr;
  const float* m_pIn = nullptr;
  const float* m_pIn2 = nullptr;
  INT32 m_nBin1k = 0;
  INT32 m_nBin3k4 = 0;

 protected:
  void SmoothInput(const float* pow1);
  void UpdateSpeechAbsence();
  void UpdateNoise();
  void UpdatePrioriSnr();
  void UpdateGain();

 private:
  std::unique_ptr<float[]> m_pClarityBlock;
  std::unique_ptr<float[]> m_pBlock;
  std::unique_ptr<float[]> m_pRatioBlock;
};

}  // namespace DSP_OSTREL

// COstrelDes: the clarity estimator of the speech enhancer, excess-ratio
// thresholds 3 and 7; below 500 Hz its gain is a recursive average over
// frames (halfway to each new frame's gain).
class COstrelDes final : public DSP_OSTREL::CDravelFdPostFBase2 {
 public:
  COstrelDes(INT32 fftLen, INT32 rate, INT32 dataLen, float dcGuard);
  ~COstrelDes() override;

  void Hook5() override;
  // The base reset, and the gain average back to 0.
  void ResetDes();

  float* m_pGainAvg = nullptr;
  INT32 m_nBin500 = 0;

 private:
  std::unique_ptr<float[]> m_pAvgBlock;
};
