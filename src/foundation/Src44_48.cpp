#include "foundation/Src44_48.h"

#include "foundation/tables/SRCTables.h"

CSrc44_48::CSrc44_48() : CSrcPolyphase(44100, kHistory) {}

std::int32_t CSrc44_48::Process(std::int32_t n) {
  n = ClampBlock(n);
  m_nBlock = n;
  if (m_pIn[0] == nullptr) return 0;
  std::int32_t pos = m_nPos, p = m_nPhase, o = 0;
  const std::int32_t len = static_cast<std::int32_t>(m_nLen);
  if (m_nDirection == 0) {
    while (pos < n && o < len) {
      const float* row = nvsrc::kPoly147[p];
      for (int c = 0; c < m_nChannels; ++c) {
        if (m_pOwnOut[c] == nullptr || m_pIn[c] == nullptr) continue;
        const float* x = m_pIn[c] + pos;
        float acc = 0.0f;
        for (int t = 0; t < nvsrc::kPoly147Taps; ++t) acc += x[-t] * row[t];
        m_pOwnOut[c][o] = acc;
      }
      ++o;
      p += 13;
      ++pos;
      if (p >= 147) {
        p -= 147;
        ++pos;
      }
    }
  } else {
    while (pos < n && o < len) {
      const float* row = nvsrc::kPoly160[p];
      for (int c = 0; c < m_nChannels; ++c) {
        if (m_pOwnOut[c] == nullptr || m_pIn[c] == nullptr) continue;
        const float* x = m_pIn[c] + pos;
        float acc = 0.0f;
        for (int t = 0; t < nvsrc::kPoly160Taps; ++t) acc += x[-t] * row[t];
        m_pOwnOut[c][o] = acc;
      }
      ++o;
      p += 147;
      if (p >= 160) {
        p -= 160;
        ++pos;
      }
    }
  }
  KeepHistory(n, kHistory);
  // A block cut short by full outputs: its rest is dropped, the next block starts clean.
  m_nPos = pos > n ? pos - n : 0;
  m_nPhase = p;
  return o;
}
