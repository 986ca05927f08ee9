/*
 * Holds the buffers and output pointers that the converters share. SetOutputs has to run before
 * AllocateBuffers, because it fixes the channel count that the buffer loops go by, and
 * m_nInCapacity must be set before ClearBuffers or ClampBlock is used. Both initialisers here just
 * refuse, so a derived class overrides the one it supports.
 */
#include "foundation/SrcCommon.h"

#include <cstring>

#include "platform/dsp/Primitives.h"

CSrcCommon::CSrcCommon()
    : m_pIn{}, m_pBuf{}, m_pOut{}, m_pOutEnd(nullptr), m_nInCapacity(0), m_nLen(0), m_nPos(0),
      m_nBlock(0), m_nChannels(1), m_nDirection(0) {}

CSrcCommon::~CSrcCommon() {
  for (int c = 0; c < kMaxChannels; ++c) {
    nvdsp::Free(m_pBuf[c]);
    m_pBuf[c] = nullptr;
    m_pIn[c] = nullptr;
  }
}

bool CSrcCommon::InitRates(std::int32_t, std::int32_t, std::int32_t, float*[kMaxChannels]) {
  return false;
}

bool CSrcCommon::Init(std::uint8_t, std::int32_t, float*[kMaxChannels]) { return false; }

bool CSrcCommon::GetChannelBuffers(float* in[kMaxChannels]) const {
  if (m_pIn[0] == nullptr || in == nullptr) return false;
  for (int c = 0; c < kMaxChannels; ++c) in[c] = m_pIn[c];
  return true;
}

void CSrcCommon::SetOutputs(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]) {
  m_nLen = len > 0 ? len : 0;
  m_nDirection = direction;
  int highest = -1;
  for (int c = 0; c < kMaxChannels; ++c) {
    m_pOut[c] = out != nullptr ? out[c] : nullptr;
    if (m_pOut[c] != nullptr) highest = c;
  }
  if (highest >= 0) m_nChannels = highest + 1;
  m_pOutEnd = m_pOut[0] != nullptr ? m_pOut[0] + m_nLen : nullptr;
}

bool CSrcCommon::AllocateBuffers(std::int64_t capacity, std::int32_t history) {
  for (int c = 0; c < m_nChannels; ++c) {
    nvdsp::Free(m_pBuf[c]);
    m_pBuf[c] = nullptr;
    m_pIn[c] = nullptr;
  }
  const std::int64_t total = capacity + history;
  if (capacity < 0 || total > 0x7FFFFFFF) return false;
  for (int c = 0; c < m_nChannels; ++c) {
    // A failure here leaves the earlier channels allocated; they stay in m_pBuf for the destructor
    // or a later call to free.
    m_pBuf[c] = nvdsp::AllocFloats(static_cast<std::int32_t>(total));
    if (m_pBuf[c] == nullptr) return false;
    // The offset lets negative indices reach the history, while m_pBuf keeps the address that must
    // be freed.
    m_pIn[c] = m_pBuf[c] + history;
  }
  return true;
}

void CSrcCommon::ClearBuffers(std::int32_t history) {
  for (int c = 0; c < m_nChannels; ++c)
    if (m_pBuf[c] != nullptr) nvdsp::Zero(m_pBuf[c], static_cast<std::int32_t>(m_nInCapacity + history));
}

// The source is m_pBuf + n, so the ranges overlap when n is below history and memmove is required:
// with history 24 and n 8, samples 8 to 31 move to 0 to 23.
void CSrcCommon::KeepHistory(std::int32_t n, std::int32_t history) {
  for (int c = 0; c < m_nChannels; ++c)
    if (m_pBuf[c] != nullptr)
      std::memmove(m_pBuf[c], m_pIn[c] + n - history, static_cast<std::size_t>(history) * sizeof(float));
}

std::int32_t CSrcCommon::ClampBlock(std::int32_t n) const {
  if (n <= 0) return 0;
  return n > m_nInCapacity ? static_cast<std::int32_t>(m_nInCapacity) : n;
}
