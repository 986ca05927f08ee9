/*
 * Turns two rows of reflection times into tap delays and gains, and runs each of the first two
 * channels through its own sparse filter. Init designs the taps, creates the filters and keeps the
 * delays they need for a whole frame; ProcessMulti only moves those delays when the block length
 * changes. m_bReady is set last in Init, so after a failed Init ProcessMulti returns 0.
 */
#include "reverb/ERFilter.h"

#include <algorithm>
#include <new>

namespace {

// Reflection times in ms: set 0 is the left side, set 1 the right; sets 2 and 3
// are alternatives the unit does not use.
constexpr float kReflectionMs[4][CERFilter::kTaps] = {
    {4.0f, 5.5f, 8.0f, 9.8f, 11.7f, 13.6f},
    {5.0f, 7.7f, 9.0f, 11.0f, 13.4f, 15.0f},
    {4.2f, 5.8f, 8.0f, 9.3f, 12.7f, 14.6f},
    {6.0f, 7.2f, 9.5f, 10.5f, 12.4f, 14.0f},
};

// Delays are truncated to whole samples and the gains are taken from the truncated values. Left
// side at 48000 Hz: 4.0 ms gives 192 and 13.6 ms gives 652, so the span is 460 and the 8.0 ms tap
// (384) gets 1 - 0.5 * 192 / 460, about 0.79. At a rate so low that the first and last delays
// coincide, the gains are 1 and nothing divides by zero.
void DesignSide(const float* ms, float fs, INT32* delay, float* gain) {
  for (int k = 0; k < CERFilter::kTaps; ++k)
    delay[k] = static_cast<INT32>(static_cast<double>(fs * ms[k]) / 1000.0);
  const double span = static_cast<double>(delay[CERFilter::kTaps - 1] - delay[0]);
  for (int k = 0; k < CERFilter::kTaps; ++k)
    gain[k] = span > 0.0 ? static_cast<float>(1.0 - 0.5 * (delay[k] - delay[0]) / span) : 1.0f;
}

}  // namespace

CERFilter::~CERFilter() {
  delete m_pLeft;
  delete m_pRight;
}

INT32 CERFilter::Init(const WAVEFORMATEXTENSIBLE* format, UINT32 frameLen) {
  m_bReady = 0;
  if (!format || frameLen < 1 || frameLen > 0x7FFFFFFFu) return -1;
  CProUnitBase::SetFormat(format);
  CProUnitBase::SetFrameSize(frameLen);
  const float fs = static_cast<float>(format->Format.nSamplesPerSec);
  DesignSide(kReflectionMs[0], fs, m_DelayL, m_GainL);
  DesignSide(kReflectionMs[1], fs, m_DelayR, m_GainR);

  if (!m_pLeft) m_pLeft = new (std::nothrow) CDFIRFilter();
  if (!m_pRight) m_pRight = new (std::nothrow) CDFIRFilter();
  if (!m_pLeft || !m_pRight) return -1;

  // The sparse filter's delay d lags by d - frameLen; hand it the lag wanted.
  const INT32 n = static_cast<INT32>(frameLen);
  INT32* left = m_StoredL;
  INT32* right = m_StoredR;
  for (int k = 0; k < kTaps; ++k) {
    // With a 256-sample frame, a tap of 192 is stored as 256 (lag 0) and a tap of 264 stays 264
    // (lag 8).
    left[k] = m_bFullDelay ? m_DelayL[k] + n : std::max(m_DelayL[k], n);
    right[k] = m_bFullDelay ? m_DelayR[k] + n : std::max(m_DelayR[k], n);
  }
  m_nBlock = n;
  WAVEFORMATEXTENSIBLE mono = *GetOutputFormat();
  mono.Format.nChannels = 1;
  mono.Format.nBlockAlign = static_cast<WORD>(mono.Format.wBitsPerSample / 8);
  mono.Format.nAvgBytesPerSec = mono.Format.nSamplesPerSec * mono.Format.nBlockAlign;
  if (m_pLeft->Init(&mono, n) != 0 || m_pRight->Init(&mono, n) != 0) return -1;
  if (m_pLeft->SetTapGains(kTaps, m_GainL) != 0 || m_pRight->SetTapGains(kTaps, m_GainR) != 0) return -1;
  if (m_pLeft->SetTapDelays(left) != 0 || m_pRight->SetTapDelays(right) != 0) return -1;
  m_bReady = 1;
  return 0;
}

void CERFilter::Clear() {
  if (m_pLeft) m_pLeft->Clear();
  if (m_pRight) m_pRight->Clear();
}

INT32 CERFilter::ProcessMulti(float** in, float** out, INT32 n) {
  if (!m_bReady || n < 1 || n > static_cast<INT32>(m_nFrameSize)) return 0;
  if (n != m_nBlock) {
    // The sparse filter lags a stored delay d by d - n: move the delays with n.
    const INT32 shift = n - static_cast<INT32>(m_nFrameSize);
    INT32 left[kTaps], right[kTaps];
    for (int k = 0; k < kTaps; ++k) {
      // For a frame of 256 and n = 64 the shift is -192: a stored 264 becomes 72, and 72 - 64 is
      // again a lag of 8. Stored delays are at least the frame length, so shifted ones are at
      // least n.
      left[k] = m_StoredL[k] + shift;
      right[k] = m_StoredR[k] + shift;
    }
    if (m_pLeft->SetTapDelays(left) != 0 || m_pRight->SetTapDelays(right) != 0) return 0;
    m_nBlock = n;
  }
  if (m_pLeft->Process(in[0], out[0], n) != n) return 0;
  if (m_pRight->Process(in[1], out[1], n) != n) return 0;
  return n;
}
