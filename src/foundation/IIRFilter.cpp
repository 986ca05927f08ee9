#include "foundation/IIRFilter.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// One block of the n coefficients followed by n zeroed history samples; null
// when out of memory.
float* CoefsWithHistory(const float* coefs, INT32 n) {
  float* block = new (std::nothrow) float[static_cast<size_t>(2) * n]();
  if (block != nullptr) std::memcpy(block, coefs, sizeof(float) * n);
  return block;
}

}  // namespace

CIIRFilter::CIIRFilter(const float* b, INT32 nb, const float* a, INT32 na) {
  if (b == nullptr || nb < 1) {
    m_bValid = 0;
    return;
  }
  m_pFeedForward = CoefsWithHistory(b, nb);
  if (m_pFeedForward == nullptr) {
    m_bValid = 0;
    return;
  }
  m_nB = nb;
  m_pInHist = m_pFeedForward + nb;
  if (a != nullptr && na > 1) {
    m_pFeedback = CoefsWithHistory(a, na);
    if (m_pFeedback == nullptr) {
      m_bValid = 0;
      return;
    }
    m_nA = na;
    m_pOutHist = m_pFeedback + na;
  }
}

CIIRFilter::~CIIRFilter() {
  delete[] m_pFeedForward;
  delete[] m_pFeedback;
}

float* CIIRFilter::Process(float* out, const float* in, INT32 n) {
  float* dst = out != nullptr ? out : const_cast<float*>(in);
  if (in == nullptr || n <= 0) return dst;
  if (!m_bValid) {
    if (dst != in) std::memmove(dst, in, sizeof(float) * n);
    return dst;
  }
  const float* b = m_pFeedForward;
  const float* a = m_pFeedback;
  for (INT32 t = 0; t < n; ++t) {
    // The input history is written backwards and read forwards: entry
    // index + k holds x[t - k].
    m_pInHist[m_nInIndex] = in[t];
    float acc = 0.0f;
    for (INT32 k = 0; k < m_nB; ++k) {
      INT32 j = m_nInIndex + k;
      if (j >= m_nB) j -= m_nB;
      acc += m_pInHist[j] * b[k];
    }
    if (--m_nInIndex < 0) m_nInIndex = m_nB - 1;
    if (a != nullptr) {
      INT32 j = m_nOutIndex + 1;
      if (j >= m_nA) j -= m_nA;
      for (INT32 k = 1; k < m_nA; ++k) {
        acc -= m_pOutHist[j] * a[k];
        if (++j >= m_nA) j = 0;
      }
      m_pOutHist[m_nOutIndex] = acc;
      if (--m_nOutIndex < 0) m_nOutIndex = m_nA - 1;
    }
    dst[t] = acc;
  }
  // Non-finite input would stay in the feedback history for good.
  if (!std::isfinite(dst[n - 1])) Reset();
  return dst;
}

void CIIRFilter::Reset() {
  if (m_pInHist != nullptr) std::memset(m_pInHist, 0, sizeof(float) * m_nB);
  if (m_pOutHist != nullptr) std::memset(m_pOutHist, 0, sizeof(float) * m_nA);
  m_nInIndex = 0;
  m_nOutIndex = 0;
}

void CIIRFilter::SetCoefs(const float* b, INT32 nb, const float* a, INT32 na) {
  if (!m_bValid || nb != m_nB || b == nullptr) return;
  const bool hasFeedback = m_pFeedback != nullptr;
  if (hasFeedback && (a == nullptr || na != m_nA)) return;
  if (!hasFeedback && a != nullptr && na > 1) return;
  std::memcpy(m_pFeedForward, b, sizeof(float) * nb);
  if (hasFeedback) std::memcpy(m_pFeedback, a, sizeof(float) * na);
}
