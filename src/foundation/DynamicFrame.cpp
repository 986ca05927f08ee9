/*
 * Cuts blocks of any length into frames of mFixLen samples for a derived unit. Blocks of whole
 * frames are processed directly in the caller's input buffers. Otherwise samples collect in
 * m_pInFrame, a full frame is processed into m_pOutFrame, and results are handed out from there.
 * mDataLeft counts the samples waiting for a frame and mResultLeft the results not yet handed out.
 */
#include "foundation/DynamicFrame.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/NvAssert.h"

CDynamicFrame::~CDynamicFrame() { FreeFrames(); }

void CDynamicFrame::FreeFrames() {
  for (int k = 0; k < kMaxChannels; ++k) {
    delete[] m_pInFrame[k];
    delete[] m_pOutFrame[k];
    m_pInFrame[k] = nullptr;
    m_pOutFrame[k] = nullptr;
  }
  m_nAllocLen = 0;
}

bool CDynamicFrame::AllocFrames() {
  // Buffers kept here are not cleared; ProcessMulti zeroes them when it enters buffered mode.
  if (m_nAllocLen == mFixLen && m_pInFrame[0]) return true;
  FreeFrames();
  for (int k = 0; k < kMaxChannels; ++k) {
    m_pInFrame[k] = new (std::nothrow) float[static_cast<std::size_t>(mFixLen)]();
    m_pOutFrame[k] = new (std::nothrow) float[static_cast<std::size_t>(mFixLen)]();
    // FreeFrames also copes with a half-made set, since delete[] accepts null.
    if (!m_pInFrame[k] || !m_pOutFrame[k]) {
      FreeFrames();
      m_nError = -1;
      return false;
    }
  }
  m_nAllocLen = mFixLen;
  m_nError = 0;
  return true;
}

void CDynamicFrame::SetFrameSize(UINT32 n) {
  // The upper bound keeps the cast to INT32 positive.
  if (n < 1 || n > 0x7FFFFFFFu) return;
  CProUnitBase::SetFrameSize(n);
  mFixLen = static_cast<INT32>(n);
  // The two counters belong to the old length, so buffered mode must start afresh.
  m_bBuffered = 0;
  if (m_nFormatState == 0) AllocFrames();
}

INT32 CDynamicFrame::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  m_bBuffered = 0;
  CProUnitBase::SetFormat(format);
  AllocFrames();
  return 0;
}

INT32 CDynamicFrame::ProcessMulti(float** in, float** out, INT32 n) {
  if (n <= 0) return n;
  const INT32 nIn = InChannels();
  const INT32 nOut = OutChannels();

  if (!m_bBuffered && n % mFixLen == 0) {
    float* frame[kMaxChannels];
    const INT32 nBoth = std::min(nIn, nOut);
    // The frame is processed inside the input buffers; output channels the
    // input lacks are written where they belong.
    for (INT32 p = 0; p < n; p += mFixLen) {
      for (INT32 k = 0; k < nIn; ++k) frame[k] = in[k] + p;
      for (INT32 k = nIn; k < nOut; ++k) frame[k] = out[k] + p;
      ProcessFrameMultiInPlace(frame);
      // Equal pointer arrays mean every channel is in place already; otherwise each channel is
      // compared on its own.
      if (out != in) {
        for (INT32 k = 0; k < nBoth; ++k)
          if (out[k] != in[k]) std::memmove(out[k] + p, in[k] + p, sizeof(float) * static_cast<std::size_t>(mFixLen));
      }
    }
    return n;
  }

  if (m_nError != 0) return 0;

  if (!m_bBuffered) {
    if (m_nAllocLen != mFixLen || !m_pInFrame[0]) return 0;
    for (int k = 0; k < kMaxChannels; ++k) {
      std::memset(m_pInFrame[k], 0, sizeof(float) * static_cast<std::size_t>(mFixLen));
      std::memset(m_pOutFrame[k], 0, sizeof(float) * static_cast<std::size_t>(mFixLen));
    }
    mDataLeft = 0;
    // Starting with mFixLen - 1 zeros makes the delay. With mFixLen = 4 and blocks of 3, the first
    // call returns three zeros and stores 3 samples. The second completes a frame with 1 sample,
    // stores 2 and returns 3 of the 4 results. After each call mDataLeft + mResultLeft is 3 again.
    mResultLeft = mFixLen - 1;
    m_bBuffered = 1;
  }

  INT32 i = 0, o = 0;
  while (i < n || o < n) {
    const INT32 m = std::min(n - i, mFixLen - mDataLeft);
    if (m > 0) {
      for (INT32 k = 0; k < nIn; ++k)
        std::memcpy(m_pInFrame[k] + mDataLeft, in[k] + i, sizeof(float) * static_cast<std::size_t>(m));
      mDataLeft += m;
      i += m;
    }
    const INT32 r = std::min(n - o, mResultLeft);
    if (r > 0) {
      for (INT32 k = 0; k < nOut; ++k)
        std::memcpy(out[k] + o, m_pOutFrame[k], sizeof(float) * static_cast<std::size_t>(r));
      o += r;
      mResultLeft -= r;
      // Unread results move to the front, as the copy above reads from index 0.
      if (mResultLeft > 0) {
        for (INT32 k = 0; k < nOut; ++k)
          std::memmove(m_pOutFrame[k], m_pOutFrame[k] + r, sizeof(float) * static_cast<std::size_t>(mResultLeft));
      }
    }
    if (!NV_CHECK_TEXT(mDataLeft <= mFixLen, "mDataLeft<=mFixLen")) {
      m_bBuffered = 0;
      return 0;
    }
    if (mDataLeft < mFixLen) {
      if (m <= 0 && r <= 0) break;  // no progress possible: invariant broken
      continue;
    }
    // The next frame overwrites m_pOutFrame, so all earlier results must be gone by now.
    if (!NV_CHECK_TEXT(mResultLeft == 0, "mResultLeft==0")) {
      m_bBuffered = 0;
      return 0;
    }
    ProcessFrameMulti(m_pInFrame, m_pOutFrame);
    mDataLeft -= mFixLen;
    mResultLeft = mFixLen;
  }
  return n;
}
