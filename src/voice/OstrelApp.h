// COstrelApp: the speech enhancer of the playback stream stage, and
// COstrelChannel, its per-channel spectral processor.
//
// Per frame of 256 samples (44.1 and 48 kHz; other rates are framed as the
// rate table in OstrelApp.cpp says) on the front pair:
//   band path     the mid signal (L + R) x -3 dB through a speech band-pass
//                 (about 760 Hz .. 4.9 kHz) and two presence peaks (1750 and
//                 3250 Hz, +3 .. +6 dB with the level), scaled by the band
//                 gain, added to L and R;
//   clarity path  the centre-dominant part of the mid signal (COstrelChannel
//                 in clarity mode on mid and side), 300 Hz high-passed, scaled
//                 by the make-up gain and the speech mix gain, added to L and
//                 R; the direct path is delayed by the overlap (256 samples)
//                 to match it;
//   noise stage   stationary-noise reduction (COstrelChannel in noise mode) in
//                 place on the output channels 0 and 1 (and the centre of six-
//                 and eight-channel input); it cannot be switched off, so the
//                 adaptive make-up gain never runs and the make-up gain stays
//                 at its maximum.
// Mono input gets the presence peaks and noise reduction; four-channel input
// the core on the front pair only; three, five and seven channels the stereo
// processing on channels 0 and 1; channels past those processed pass
// unchanged. Latency: the CAudioApp frame, plus the overlap for the core's
// front-pair alignment, plus the overlap on every channel through a noise
// processor (768 samples on a noise-reduced front pair, 512 on mono, a
// centre and the front pair of four channels, 256 on passed channels at 44.1
// and 48 kHz).
//
// Settings: enhancement level 0..10 (SetLevel), noise-reduction level 0..20
// (SetNrLevel, 6 .. 21 dB of maximum suppression). Both replace filter taps
// and floors in place and allocate nothing; SetLevel restarts the presence
// filters from silence. Reset clears every frame state in place and keeps
// settings and filter states. The owner serialises all calls (a module's
// lock); ProcessFrame and Reset run on the real-time thread. An object whose
// construction failed (m_bValid 0) is not ready: CAudioApp passes the audio
// through, and owners refuse it.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/AudioApp.h"
#include "platform/dsp/Primitives.h"
#include "voice/DravelFdPostFBase2.h"

namespace nvdsp {
struct RfftPlan;
}

class COstrelChannel {
 public:
  // mode 0 noise reduction (gain floor -30 dB until SetNrLevel), 1 clarity
  // (COstrelDes, floor 0.1). fftLen a power of two >= frmLen; frmLen <= 2
  // dataLen. Any failure clears m_bValid.
  COstrelChannel(INT32 mode, INT32 Fs, INT32 fftLen, INT32 frmLen, INT32 dataLen, float dcGuard);
  ~COstrelChannel();
  COstrelChannel(const COstrelChannel&) = delete;
  COstrelChannel& operator=(const COstrelChannel&) = delete;

  // One frame of dataLen samples from in (and in2, the side signal, in
  // clarity mode) to out, delayed by frmLen - dataLen. out may be in.
  // Real-time. Clarity mode transforms the mid and side frames together as
  // one complex frame (mid + j side) and parts the two spectra; a lone real
  // frame (noise mode, and the clarity output) goes through the real
  // transform of the same size. The frames sit in zero-padded buffers whose
  // padding is cleared only by Reset, and every transform runs out of place
  // (the real one on a copy), so nothing is cleared per frame.
  void Process(float* out, const float* in, const float* in2, INT32 flags);
  // Two noise-mode channels of the same lengths, one frame each: the same
  // result as a.Process(outA, inA) and b.Process(outB, inB) (to rounding),
  // with one transform for both frames in each direction (a + j b).
  static void ProcessPair(COstrelChannel& a, float* outA, const float* inA, COstrelChannel& b, float* outB,
                          const float* inB);
  // The plain form of Process: each frame framed, zero-padded and transformed
  // on its own through the shared frame helpers. The reference the transform
  // pairing is tested against; nothing in the audio path calls it.
  void ProcessReference(float* out, const float* in, const float* in2, INT32 flags);
  // Lets the spectrum loops use their AVX2 forms where the CPU has them (the
  // default) or keeps them on SSE2, for every channel processor: for tests of
  // both forms.
  static void AllowAvx2(bool allow);
  // Gain floor 10^(-max(6, x) / 20). No allocation.
  void SetNrLevel(float x);
  // Clears the frame state and the estimator's state (the noise tracker of
  // noise mode runs on). Real-time.
  void Reset();

  INT32 m_bValid = 0;
  INT32 m_nMode = 0;
  DSP_OSTREL::CDravelFdPostFBase2* m_pEstimator = nullptr;  // a COstrelDes in clarity mode
  float m_fDcGuard = 1.0f;
  INT32 m_nFs = 0;
  INT32 m_nFftLen = 0;
  INT32 m_nFrmLen = 0;
  INT32 m_nDataLen = 0;
  INT32 m_nBins = 0;
  INT32 m_nOverlap = 0;
  float* m_pP1 = nullptr;
  float* m_pP2 = nullptr;
  float* m_pWindow = nullptr;
  float* m_pRe = nullptr;
  float* m_pIm = nullptr;
  float* m_pRe2 = nullptr;
  float* m_pIm2 = nullptr;
  float* m_pTail = nullptr;
  float* m_pHist1 = nullptr;
  float* m_pHist2 = nullptr;
  float* m_pFrame1 = nullptr;  // windowed frames, zero past frmLen (fftLen each)
  float* m_pFrame2 = nullptr;
  const float* m_pGain = nullptr;
  float m_fGainFloor = 0.0316227766f;

 private:
  INT32 BlockSize() const;
  // frame[0 .. frmLen) = window x (hist, then dataLen samples of in); hist
  // keeps the last overlap samples. The padding is left as it is.
  void Frame(const float* in, float* hist, float* frame) const;
  // out[0 .. dataLen) from y = fftLen x the frame's inverse (not yet scaled):
  // windowed, the tail added on the overlap; the tail becomes the frame's end.
  void OverlapAdd(float* out, const float* y) const;
  // The gains on the spectrum X[0 .. bins) in m_pRe / m_pIm, extended to the
  // full Hermitian spectrum there, inverse-transformed into m_pIm2 (fftLen x
  // the real frame) and overlap-added into out.
  void SynthesizeReal(float* out);

  std::unique_ptr<float[]> m_pBlock;
  std::unique_ptr<float[]> m_pFftWork;
  nvdsp::RfftPlan* m_pRfft = nullptr;  // the lone real frames' transforms
};

class COstrelApp : public CAudioApp {
 public:
  static constexpr INT32 kWorkLen = 1024;

  // Builds the framing and everything else for the format; level 5 (stored 6)
  // and noise-reduction level 1 (stored 2) until set.
  COstrelApp(std::uint32_t Fs, std::uint32_t onceLen, std::uint32_t nIn, std::uint32_t nOut, float dcGuard);
  ~COstrelApp() override;

  // Only the constructor calls it. Returns 1.
  INT32 Reconfigure(std::uint32_t Fs, std::uint32_t nIn, std::uint32_t nOut, std::uint32_t onceLen);
  void InitAlgorithm() override;
  // Enhancement level 0..10 (larger values act as 10).
  void SetLevel(std::uint32_t level);
  // Noise-reduction level 0..20.
  void SetNrLevel(std::uint32_t level);
  // Real-time: clears framing, processors and work buffers in place.
  void Reset();
  // Real-time: one frame of m_nDataLen samples per channel; len is not used.
  void ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t len) override;

  INT32 GetDataLen() const { return m_nDataLen; }
  INT32 GetWorkingRate() const { return m_nInternalRate; }
  INT32 GetOverlap() const { return m_nOverlapLen; }

  INT32 m_bValid = 0;
  float m_fEnergyFloor = 1e-5f;
  INT32 m_nOverlapLen = 0;
  nvdsp::IirState* m_pBandPass = nullptr;
  nvdsp::IirState* m_pHighPass = nullptr;
  nvdsp::IirState* m_pPresence1 = nullptr;
  nvdsp::IirState* m_pPresence2 = nullptr;
  nvdsp::IirState* m_pCentre1 = nullptr;
  nvdsp::IirState* m_pCentre2 = nullptr;
  float* m_pWork = nullptr;  // ten buffers of kWorkLen
  float m_fMidSideScale = 0.70794578f;
  float m_fDownmixGain = 0.50118723f;
  float m_fBandGain = 0.50118723f;
  float m_fDirectGain = 1.0f;
  float m_fMaxMakeupGain = 1.12201845f;
  COstrelChannel* m_pClarity = nullptr;
  float m_fMaxLevel = 11.0f;
  float m_fCentreGain = 1.0f;
  float m_fSpeechMixGain = 0.50118723f;
  INT32 m_nLevel = 5;
  float m_fOmega1 = 0.0f, m_fOmega2 = 0.0f, m_fPeakGain1 = 0.0f, m_fPeakGain2 = 0.0f;
  float m_fBwDiv1 = 2.0f, m_fBwDiv2 = 2.0f;
  float m_fCoefs[12] = {};  // b0 b1 b2 of filters 1 and 2, then a0 a1 a2 of filters 1 and 2
  float m_fLongDur = 0.0f, m_fShortDur = 0.0f;
  float m_fGainDownStep = 1.0f, m_fGainUpStep = 1.0f;
  float m_fRatioState = -10.0f;
  float m_fTargetRatio = -10.0f;
  float m_fMinMakeupGain = 0.63095734f;
  float m_fMakeupGain = 0.63095734f;
  float m_fMidEnergy = 0.0f, m_fSpeechEnergy = 0.0f;
  INT32 m_bAdaptiveGain = 1;
  INT32 m_bNoiseReduction = 1;
  COstrelChannel* m_pNoise[3] = {};
  INT32 m_nNrLevel = 1;

 private:
  float* Buf(INT32 i) const { return m_pWork + static_cast<std::size_t>(i) * kWorkLen; }
  void FreeFilters();
  void FreeProcessors();
  void ResetFrameState();
  void DesignPresence(float g);
  void UpdateMakeupGain(const float* mid, const float* speech);
  void StereoCore(float** out, INT32 nOut, float** in, INT32 nIn);

  std::unique_ptr<float[]> m_pWorkBlock;
};
