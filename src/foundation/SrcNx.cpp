/*
 * Runs one table-driven low-pass over each channel, either dropping or creating samples by a whole
 * factor. Init sizes the buffers, Process filters the block already standing in the input area,
 * and the position and the tail of samples it leaves behind let the next block continue without a
 * seam.
 */
#include "foundation/SrcNx.h"

#include "foundation/tables/SRCTables.h"

CSrcFactor::CSrcFactor(std::int32_t factor, const float* table, std::int32_t taps)
    : m_nFactor(factor), m_pTable(table), m_nTaps(taps) {}

CSrc2x::CSrc2x() : CSrcFactor(2, nvsrc::kHalfBand, nvsrc::kHalfBandTaps) {}
CSrc3x::CSrc3x() : CSrcFactor(3, nvsrc::kThirdBand, nvsrc::kThirdBandTaps) {}
CSrc4x::CSrc4x() : CSrcFactor(4, nvsrc::kSrc4x, nvsrc::kSrc4xTaps) {}
// The stored 6x table ends in one zero tap.
CSrc6x::CSrc6x() : CSrcFactor(6, nvsrc::kSrc6x, nvsrc::kSrc6xTaps - 1) {}

bool CSrcFactor::Init(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]) {
  SetOutputs(direction, len, out);
  const std::int64_t x = direction == 0 ? m_nLen * m_nFactor : m_nLen / m_nFactor;
  // Adding 2 before clearing the low two bits rounds to the nearest multiple: 441 gives 440, 442
  // gives 444.
  m_nInCapacity = (x + 2) & ~std::int64_t{3};
  return AllocateBuffers(m_nInCapacity, m_nTaps);
}

void CSrcFactor::Reset() {
  ClearBuffers(m_nTaps);
  m_nPos = 0;
  m_nBlock = 0;
}

std::int32_t CSrcFactor::Process(std::int32_t n) {
  n = ClampBlock(n);
  m_nBlock = n;
  if (m_pIn[0] == nullptr) return 0;
  const std::int32_t F = m_nFactor, len = static_cast<std::int32_t>(m_nLen);
  std::int32_t pos = m_nPos, o = 0;
  if (m_nDirection == 0) {
    for (; pos < n && o < len; pos += F, ++o) {
      for (int c = 0; c < m_nChannels; ++c) {
        if (m_pOut[c] == nullptr || m_pIn[c] == nullptr) continue;
        const float* x = m_pIn[c] + pos;
        float acc = 0.0f;
        for (int k = 0; k < m_nTaps; ++k) acc += m_pTable[k] * x[-k];
        m_pOut[c][o] = acc;
      }
    }
  } else {
    const float gain = static_cast<float>(F);
    for (; pos < n && o + F <= len; ++pos, o += F) {
      for (int c = 0; c < m_nChannels; ++c) {
        if (m_pOut[c] == nullptr || m_pIn[c] == nullptr) continue;
        const float* x = m_pIn[c] + pos;
        for (int q = 0; q < F; ++q) {
          float acc = 0.0f;
          for (int k = q, m = 0; k < m_nTaps; k += F, ++m) acc += m_pTable[k] * x[-m];
          m_pOut[c][o + q] = acc * gain;
        }
      }
    }
  }
  KeepHistory(n, m_nTaps);
  // Carries the overshoot into the next block: with F = 3 and n = 10 the loop uses inputs 0, 3, 6
  // and 9, stops at 12 and leaves 2, so the spacing of 3 holds.
  m_nPos = pos > n ? pos - n : 0;
  return o;
}
