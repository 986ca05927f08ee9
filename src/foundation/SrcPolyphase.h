// CSrcPolyphase: base of the two polyphase converters between 48000 Hz and a lower rate
// (CSrc44_48, CSrc32_48). It sizes the input area from the rate ratio and keeps the
// polyphase phase, which carries across blocks like the position.
#pragma once

#include <cstdint>

#include "foundation/SrcCommon.h"

class CSrcPolyphase : public CSrcCommon {
 public:
  bool Init(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]) override {
    SetOutputs(direction, len, out);
    for (int c = 0; c < kMaxChannels; ++c) m_pOwnOut[c] = m_pOut[c];
    m_pOwnOutEnd = m_pOutEnd;
    const std::int64_t x = direction == 0 ? m_nLen * 48000 / m_nLowRate : m_nLen * m_nLowRate / 48000;
    m_nInCapacity = x + 4 - x % 4;
    return AllocateBuffers(m_nInCapacity, m_nHistory);
  }

  void Reset() override {
    ClearBuffers(m_nHistory);
    m_nPos = 0;
    m_nBlock = 0;
    m_nPhase = 0;
  }

  std::int32_t Phase() const { return m_nPhase; }

 protected:
  // lowRate: the rate on the lower side; history: the samples kept before each block.
  CSrcPolyphase(std::int32_t lowRate, std::int32_t history) : m_nLowRate(lowRate), m_nHistory(history) {}

  float* m_pOwnOut[kMaxChannels] = {};
  float* m_pOwnOutEnd = nullptr;
  std::int32_t m_nPhase = 0;

 private:
  const std::int32_t m_nLowRate;
  const std::int32_t m_nHistory;
};
