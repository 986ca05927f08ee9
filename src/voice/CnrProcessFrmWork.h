// CCnrProcessFrmWork: the block framework of the voice-capture apps (echo
// canceller, microphone array, headset canceller).
//
// Calls of any length are cut into blocks of m_nDataLen samples per channel
// (up to three channels). Each completed block is DC-filtered in place, per
// channel, by H(z) = a (1 - z^-1)^2 / (1 - 2a z^-1 + b z^-2) (poles inside the
// unit circle at every rate; a state that turns non-finite restarts at rest) and handed to the
// derived class's ProcessFrame, which writes one output block. The output of
// a call is read from the previous output block before it is replaced, so
// the output is the processed signal exactly one block (m_nDataLen samples)
// later; as many samples leave as arrive.
//
// The framework owns the time-domain post-filter interface the derived apps
// use (m_pTdiPostF, when the post-filter mode is not 0) and a two-stage gain
// control (m_pAgc) that Process does not run.
//
// An object whose m_bValid is 0 is never processed: Process then copies
// input 0 to the output. No locks inside: the owning module serialises every
// call under its lock. Process and Reset allocate nothing (real-time).
#pragma once

#include "platform/wincompat.h"
#include "voice/AgcBase.h"
#include "voice/DravelTdiPostF.h"

class CCnrProcessFrmWork {
 public:
  static constexpr INT32 MAX_CH_NUM = 3;

  // fs 8000, 16000 or 32000; nCh 1..3; frmMs the analysis frame, dataMs the
  // block (dataMs x 2 >= frmMs); postFilterMode 0 none, 1 own single-input
  // post filter, 2 or 3 a post filter the derived app installs. Any failure
  // or refused argument clears m_bValid.
  CCnrProcessFrmWork(UINT32 fs, INT32 nCh, UINT32 postFilterMode, float frmMs, float dataMs, float noiseFloor);
  virtual ~CCnrProcessFrmWork();
  CCnrProcessFrmWork(const CCnrProcessFrmWork&) = delete;
  CCnrProcessFrmWork& operator=(const CCnrProcessFrmWork&) = delete;

  // Consumes n samples of each of the first m_nCh inputs, writes n samples to
  // out (one block later); returns the number of blocks completed. out may be
  // in0. Real-time.
  INT32 Process(INT32 n, float* out, const float* in0, const float* in1, const float* in2);
  // One completed block: writes the output block out from the pre-filtered
  // channel blocks (with two channels ch2 is out itself). Real-time.
  virtual void ProcessFrame(float* out, float* ch0, float* ch1, float* ch2) {}

  // Empty blocks, pre-filter states zeroed, first gain stage off and reset.
  // The post filter is the derived app's to reset.
  void Reset();
  // Stores both switches and sets the gain control's steps and limits.
  void SetAgc(INT32 agcOn, INT32 weightingOn, float decayRate, float minGainDb, float maxGainDb);
  // Noise-reduction depth: post-filter gain floor 10^(-max(6, |dB|) / 20).
  void SetNrLevel(float dB);
  void SetPostFilterMode(INT32 mode) { m_nPostFilterMode = mode; }
  // The DC filter on the m_nCh channel blocks, in place.
  void PreFilter();
  // The pre-filter on n samples of ch (1 .. 3) channel blocks with their states;
  // vector runs two or three channels side by side in SSE2 lanes (the same bits
  // as the scalar loop, which is the reference).
  static void PreFilterBlock(float* const* buf, float (*state)[2], INT32 ch, INT32 n, float a, float b, bool vector);
  // First gain stage on a block, when switched on.
  void ApplyAgc(float* frame);
  // Second, speech-weighted stage on a block, when switched on.
  void UpdateAgcWeight(float* frame);

  INT32 m_bValid = 0;
  float m_fNearEndWeight = 1.0f;  // written by the derived app once per block
  float m_fDataLenInMs = 0.0f;
  INT32 m_nFs = 0;
  INT32 m_nFrmLen = 0;
  INT32 m_nBinNum = 0;
  INT32 m_nDataLen = 0;
  INT32 m_nFftLen = 0;
  INT32 m_nShiftLen = 0;
  INT32 m_nOverlapLen = 0;
  INT32 m_nRemain = 0;
  float* m_pBuf[MAX_CH_NUM + 1] = {};  // channel blocks 0 .. m_nCh - 1, then the output block
  INT32 m_nFilled = 0;
  INT32 m_nReadPos = 0;
  INT32 m_nCh = 0;
  const float* m_ppIn[MAX_CH_NUM] = {};
  float m_fPowFloor = 0.0f;
  float m_fPowFloor2 = 0.0f;
  float m_fNoiseFloor = 1.0f;
  INT32 m_bPreFilter = 1;
  float m_fPreB = 0.0f;
  float m_fPreA = 0.0f;
  float m_fPreState[MAX_CH_NUM][2] = {};
  INT32 m_bAgc = 0;
  INT32 m_bAgcWeight = 0;
  float m_fAgcGain = 1.0f;
  CAgcBase* m_pAgc = nullptr;
  INT32 m_bPostFilter = 1;
  INT32 m_nPostFilterMode = 0;
  CDravelTdiPostF* m_pTdiPostF = nullptr;

 private:
  float* m_pBlock = nullptr;  // the channel and output blocks in one allocation
};
