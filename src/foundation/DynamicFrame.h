// CDynamicFrame: lets a unit whose algorithm works on fixed frames of mFixLen
// samples accept blocks of any length. The derived unit does its per-frame work
// in ProcessFrameMulti (between the adapter's frame buffers) and
// ProcessFrameMultiInPlace (on the caller's buffers).
//
// Direct mode (no latency) while every block is a whole number of frames; the
// first other block switches to buffered mode for good (until SetFormat), where
// the output lags the input by mFixLen - 1 samples. Frame buffers are made by
// SetFormat and SetFrameSize, never by a processing call.
#pragma once

#include "foundation/ProUnitBase.h"

class CDynamicFrame : public CProUnitBase2 {
 public:
  CDynamicFrame() = default;
  ~CDynamicFrame() override;

  // Sets the fixed frame length (at least 1; smaller values are ignored) and
  // resizes the frame buffers when a format is set. Not for the real-time thread.
  void SetFrameSize(UINT32 n) override;
  // Leaves buffered mode and (re)makes the frame buffers; returns 0.
  INT32 SetFormat(const WAVEFORMATEXTENSIBLE* format) override;
  INT32 Update() override { return 0; }
  INT32 Process(const float*, float*, INT32) override { return 0; }
  INT32 ProcessInPlace(float*, INT32) override { return 0; }
  // Real-time safe: returns n, or 0 in buffered mode without frame buffers.
  // in holds the input format's channels, out the output's.
  INT32 ProcessMulti(float** in, float** out, INT32 n) override;
  INT32 ProcessMultiInPlace(float** io, INT32 n) override { return ProcessMulti(io, io, n); }

 protected:
  float* m_pInFrame[kMaxChannels] = {};
  float* m_pOutFrame[kMaxChannels] = {};
  INT32 mFixLen = 1;
  INT32 mResultLeft = 0;
  INT32 mDataLeft = 0;
  INT32 m_bBuffered = 0;

 private:
  void FreeFrames();
  bool AllocFrames();
  INT32 m_nAllocLen = 0;
};
