/*
 * Walks the input with a 16.16 accumulator, whose step InitRates derives from the rate ratio, and
 * blends the two samples around each position. At the end of a block Process saves the last sample
 * at index -1 and rebases the accumulator, so the next block carries on where this one stopped.
 * Reset clears both for a new stream.
 */
#include "foundation/SrcAny.h"

CSrcAny::CSrcAny() : m_nInRate(0), m_nOutRate(0), m_nAcc(0), m_nStep(0) {}

bool CSrcAny::InitRates(std::int32_t inRate, std::int32_t outRate, std::int32_t len,
                        float* out[kMaxChannels]) {
  if (inRate <= 0 || outRate <= 0) return false;
  m_nInRate = inRate;
  m_nOutRate = outRate;
  SetOutputs(0, len, out);
  const float ratio = static_cast<float>(inRate) / static_cast<float>(outRate);
  std::int64_t cap = (static_cast<std::int64_t>(static_cast<float>(m_nLen) * ratio) + 2) & ~std::int64_t{3};
  if (cap > 32764) cap = 32764;  // the position is 16-bit
  m_nInCapacity = cap;
  const float step = ratio * 65536.0f;
  // A step below 1 would truncate to 0 and the walk would never advance; the upper bound keeps the
  // cast within 32 bits.
  if (!(step >= 1.0f && step < 2147483648.0f)) return false;
  m_nStep = static_cast<std::int32_t>(step);
  return AllocateBuffers(m_nInCapacity, 1);
}

void CSrcAny::Reset() {
  ClearBuffers(1);
  m_nPos = 0;
  m_nBlock = 0;
  m_nAcc = 0;
}

std::int32_t CSrcAny::Process(std::int32_t n) {
  n = ClampBlock(n);
  m_nBlock = n;
  if (m_pIn[0] == nullptr || n == 0) return 0;
  const std::int32_t len = static_cast<std::int32_t>(m_nLen);
  std::int64_t acc = m_nAcc;
  std::int32_t pos = static_cast<std::int32_t>(acc >> 16);
  std::int32_t o = 0;
  // Stops short of n - 1 because x[pos + 1] is read: with n = 4, position 3 becomes -1 after the
  // rebase and pairs the saved sample with the next block's first.
  while (pos < n - 1 && o < len) {
    const float f = static_cast<float>(acc & 0xFFFF) / 65536.0f;
    for (int c = 0; c < m_nChannels; ++c) {
      if (m_pOut[c] == nullptr || m_pIn[c] == nullptr) continue;
      const float* x = m_pIn[c];
      m_pOut[c][o] = f * x[pos + 1] + (1.0f - f) * x[pos];
    }
    ++o;
    acc += m_nStep;
    pos = static_cast<std::int32_t>(acc >> 16);
  }
  for (int c = 0; c < m_nChannels; ++c)
    if (m_pIn[c] != nullptr) m_pIn[c][-1] = m_pIn[c][n - 1];
  acc -= static_cast<std::int64_t>(n) << 16;
  // Outputs full before the block was used: drop its rest, start the next block clean.
  if (acc < -(std::int64_t{1} << 16)) acc &= 0xFFFF;
  m_nAcc = static_cast<std::int32_t>(acc);
  m_nPos = static_cast<std::int32_t>(acc >> 16);
  return o;
}
