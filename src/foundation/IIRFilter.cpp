#include "foundation/IIRFilter.h"

#include <xmmintrin.h>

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
  if (m_nB == 5 && m_nA == 5 && a != nullptr) {
    Process55(dst, in, n);
    if (!std::isfinite(dst[n - 1])) Reset();
    return dst;
  }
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

void CIIRFilter::Process55(float* dst, const float* in, INT32 n) {
  // The loop of Process with both histories in registers: the same products
  // summed in the same order, so the same output bit for bit. The feed-forward
  // sums of four samples are formed side by side in SSE2 lanes (each lane adds
  // its five products in index order); the feedback then runs sample by sample.
  const float* b = m_pFeedForward;
  const float* a = m_pFeedback;
  const float a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
  // Entry index + k of the input history holds x[t - k] once x[t] is written;
  // entry index + k of the output history holds y[t - k] before y[t] is.
  auto in_at = [&](INT32 k) { return m_pInHist[(m_nInIndex + k) % 5]; };
  auto out_at = [&](INT32 k) { return m_pOutHist[(m_nOutIndex + k) % 5]; };
  float y1 = out_at(1), y2 = out_at(2), y3 = out_at(3), y4 = out_at(4);
  // hist[4 + j - k] is x[t + j - k] for the four samples t .. t + 3.
  alignas(16) float hist[8] = {in_at(4), in_at(3), in_at(2), in_at(1), 0.0f, 0.0f, 0.0f, 0.0f};
  const __m128 vb0 = _mm_set1_ps(b[0]), vb1 = _mm_set1_ps(b[1]), vb2 = _mm_set1_ps(b[2]), vb3 = _mm_set1_ps(b[3]),
               vb4 = _mm_set1_ps(b[4]);
  auto feedback = [&](float acc) {
    acc -= y1 * a1;
    acc -= y2 * a2;
    acc -= y3 * a3;
    acc -= y4 * a4;
    y4 = y3;
    y3 = y2;
    y2 = y1;
    y1 = acc;
    return acc;
  };
  INT32 t = 0;
  for (; t + 4 <= n; t += 4) {
    // Read before any write: dst may be in.
    const __m128 cur = _mm_loadu_ps(in + t);
    _mm_store_ps(hist + 4, cur);
    __m128 ff = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(cur, vb0));
    ff = _mm_add_ps(ff, _mm_mul_ps(_mm_loadu_ps(hist + 3), vb1));
    ff = _mm_add_ps(ff, _mm_mul_ps(_mm_loadu_ps(hist + 2), vb2));
    ff = _mm_add_ps(ff, _mm_mul_ps(_mm_loadu_ps(hist + 1), vb3));
    ff = _mm_add_ps(ff, _mm_mul_ps(_mm_load_ps(hist), vb4));
    alignas(16) float f[4];
    _mm_store_ps(f, ff);
    _mm_store_ps(hist, cur);
    dst[t] = feedback(f[0]);
    dst[t + 1] = feedback(f[1]);
    dst[t + 2] = feedback(f[2]);
    dst[t + 3] = feedback(f[3]);
  }
  const float b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
  float x1 = hist[3], x2 = hist[2], x3 = hist[1], x4 = hist[0];
  for (; t < n; ++t) {
    const float x0 = in[t];
    float acc = 0.0f;
    acc += x0 * b0;
    acc += x1 * b1;
    acc += x2 * b2;
    acc += x3 * b3;
    acc += x4 * b4;
    x4 = x3;
    x3 = x2;
    x2 = x1;
    x1 = x0;
    dst[t] = feedback(acc);
  }
  // Back into the circular histories where the loop of Process would leave them.
  m_nInIndex = ((m_nInIndex - n) % 5 + 5) % 5;
  m_nOutIndex = ((m_nOutIndex - n) % 5 + 5) % 5;
  const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
  for (INT32 k = 1; k <= 4; ++k) {
    m_pInHist[(m_nInIndex + k) % 5] = xs[k - 1];
    m_pOutHist[(m_nOutIndex + k) % 5] = ys[k - 1];
  }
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
