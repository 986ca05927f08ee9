/*
 * Steps an input position and a filter phase per output, summing that phase's row over each
 * channel's newest and earlier inputs; both carry over between blocks.
 */
#include "foundation/Src32_48.h"

#include "foundation/tables/SRCTables.h"

CSrc32_48::CSrc32_48() : CSrcPolyphase(32000, kHistory), m_fDown{}, m_fUp{} {
  // The three-times third-band table (71 taps and one zero) in polyphase order. Up by 2 the
  // taps carry twice the third-band table (unity gain), up by 3 three times it.
  auto tap = [](int k) { return k < nvsrc::kThirdBandTaps ? nvsrc::kThirdBand[k] : 0.0f; };
  for (int p = 0; p < 2; ++p)
    for (int t = 0; t < 36; ++t) m_fDown[p][t] = 2.0f * tap(2 * t + p);
  for (int p = 0; p < 3; ++p)
    for (int t = 0; t < 24; ++t) m_fUp[p][t] = 3.0f * tap(3 * t + p);
}

std::int32_t CSrc32_48::Process(std::int32_t n) {
  n = ClampBlock(n);
  m_nBlock = n;
  if (m_pIn[0] == nullptr) return 0;
  std::int32_t pos = m_nPos, p = m_nPhase, o = 0;
  const std::int32_t len = static_cast<std::int32_t>(m_nLen);
  const bool down = m_nDirection == 0;
  while (pos < n && o < len) {
    const float* row = down ? m_fDown[p] : m_fUp[p];
    const int taps = down ? 36 : 24;
    for (int c = 0; c < m_nChannels; ++c) {
      if (m_pOwnOut[c] == nullptr || m_pIn[c] == nullptr) continue;
      const float* x = m_pIn[c] + pos;
      float acc = 0.0f;
      for (int t = 0; t < taps; ++t) acc += x[-t] * row[t];
      m_pOwnOut[c][o] = acc;
    }
    ++o;
    // Three inputs give two outputs: from phase 0 at frame 0, the newest frames read are 0, 1, 3,
    // 4.
    if (down) {
      ++p;
      ++pos;
      if (p == 2) {
        p = 0;
        ++pos;
      }
    } else {
      // Two inputs give three outputs: phases 0, 2, 1 read frames 0, 0, 1, then phase 0 frame 2.
      p += 2;
      if (p >= 3) {
        p -= 3;
        ++pos;
      }
    }
  }
  KeepHistory(n, kHistory);
  // A double step down can end at n + 1, so the next block skips one frame; inputs left when the
  // outputs fill are dropped.
  m_nPos = pos > n ? pos - n : 0;
  m_nPhase = p;
  return o;
}
