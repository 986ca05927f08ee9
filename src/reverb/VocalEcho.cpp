/*
 * Repeats a voice through a ring whose wrap point, not a separate read index, sets the delay:
 * Process reads a slot, then overwrites it with voice plus echo, and meets it again one delay
 * later. The setters only store values or redesign the filter, and Process picks them up at its
 * next call. SetSampleRate must have made a ring before any echo is heard.
 */
#include "reverb/VocalEcho.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Samples the damped echo takes a piece at a time.
constexpr INT32 kPiece = 256;

// Low-pass and high-pass share a1 and differ only in the sign used for b0. At fc = fs / 4, t is 1,
// a1 is 0 and b0 is 0.5, so the low-pass becomes the mean of two neighbouring samples. The refusal
// comes before any write, and keeps the tangent away from its pole at fs / 2.
int DesignOnePole(OnePoleFilter* f, UINT32 fs, UINT32 fc, float sign) {
  if (!f || fs == 0 || fc >= fs / 2) return 0;
  const float t = std::tan(3.14159265358979323846f * static_cast<float>(fc) / static_cast<float>(fs));
  f->x1 = 0.0f;
  f->y1 = 0.0f;
  f->a1 = (t - 1.0f) / (t + 1.0f);
  f->b0 = (1.0f + sign * f->a1) * 0.5f;
  return 1;
}

inline float LowPassStep(OnePoleFilter* f, float x) {
  const float y = (x + f->x1) * f->b0 - f->a1 * f->y1;
  f->x1 = x;
  f->y1 = y;
  return y;
}

}  // namespace

int OnePoleLowPassDesign(OnePoleFilter* f, UINT32 fs, UINT32 fc) { return DesignOnePole(f, fs, fc, 1.0f); }

int OnePoleHighPassDesign(OnePoleFilter* f, UINT32 fs, UINT32 fc) { return DesignOnePole(f, fs, fc, -1.0f); }

void OnePoleLowPassProcess(OnePoleFilter* f, const float* in, float* out, INT32 n) {
  for (INT32 i = 0; i < n; ++i) out[i] = LowPassStep(f, in[i]);
}

void OnePoleHighPassProcess(OnePoleFilter* f, const float* in, float* out, INT32 n) {
  for (INT32 i = 0; i < n; ++i) {
    // Held in a local because writing out[i] may overwrite in[i].
    const float x = in[i];
    const float y = (x - f->x1) * f->b0 - f->a1 * f->y1;
    f->x1 = x;
    f->y1 = y;
    out[i] = y;
  }
}

CVocalEcho::~CVocalEcho() { delete[] m_pRing; }

void CVocalEcho::SetSampleRate(UINT32 rate) {
  m_nSampleRate = rate;
  // 48000 Hz gives 9600 samples. The product is formed in 64 bits so that a very high rate cannot
  // wrap it.
  const std::uint64_t capacity = static_cast<std::uint64_t>(rate) * kMaxDelayMs / 1000u;
  if (m_pRing && capacity == static_cast<std::uint64_t>(m_nCapacity)) {
    std::memset(m_pRing, 0, sizeof(float) * static_cast<std::size_t>(m_nCapacity));
  } else {
    delete[] m_pRing;
    m_pRing = nullptr;
    // Zeroed before the allocation, so a failure leaves pointer and capacity agreeing that there
    // is no ring.
    m_nCapacity = 0;
    if (capacity >= 1 && capacity <= 0x7FFFFFFFu) {
      m_pRing = new (std::nothrow) float[static_cast<std::size_t>(capacity)]();
      if (m_pRing) m_nCapacity = static_cast<INT32>(capacity);
    }
  }
  m_nPos = 0;
  // May be refused: a cutoff of 4000 at a rate of 8000 keeps the old coefficients. The state is
  // therefore cleared separately afterwards.
  OnePoleLowPassDesign(&m_Filter, rate, m_nCutoff);
  m_Filter.x1 = m_Filter.y1 = 0.0f;
}

// A refused cutoff is still remembered and tried again at the next SetSampleRate. An accepted one
// clears the filter state, even in the middle of an echo.
void CVocalEcho::SetCutoff(UINT32 hz) {
  m_nCutoff = hz;
  OnePoleLowPassDesign(&m_Filter, m_nSampleRate, hz);
}

void CVocalEcho::SetDelayMs(INT32 ms) {
  m_nDelayMs = static_cast<UINT32>(std::clamp<INT32>(ms, kMinDelayMs, kMaxDelayMs));
}

void CVocalEcho::SetFeedback(float feedback) {
  // NaN takes the lower limit, so the loop gain stays below 1.
  m_fFeedback = std::isnan(feedback) ? 0.1f : std::clamp(feedback, 0.1f, 0.9f);
}

void CVocalEcho::SetWet(float wet) {
  // NaN fails both comparisons, so the old gain stays.
  if (wet >= 0.0f && wet <= 2.0f) m_fWet = wet;
}

void CVocalEcho::Clear() {
  if (m_pRing) std::memset(m_pRing, 0, sizeof(float) * static_cast<std::size_t>(m_nCapacity));
  m_nPos = 0;
  m_Filter.x1 = m_Filter.y1 = 0.0f;
}

INT32 CVocalEcho::Process(const float* in, float* out, INT32 n) {
  // Delay in samples: 170 ms at 16000 Hz is 2720. The capacity bounds it, so no slot past the ring
  // is touched.
  const std::uint64_t span = static_cast<std::uint64_t>(m_nDelayMs) * m_nSampleRate / 1000u;
  const INT32 len = static_cast<INT32>(std::min<std::uint64_t>(span, static_cast<std::uint64_t>(m_nCapacity)));
  if (!m_pRing || len < 1) {
    // No ring, or a delay of no sample: nothing to repeat.
    if (out != in && n > 0) std::memmove(out, in, sizeof(float) * static_cast<std::size_t>(n));
    return m_nPos;
  }
  // After the delay was shortened the position may lie beyond the new wrap point; held at len, it
  // wraps to 0 in the loop.
  if (m_nPos > len) m_nPos = len;
  // Runs up to the end of the ring (no wrap test per sample), the switches and
  // the filter in locals: the same steps in the same order as sample by sample.
  float* const ring = m_pRing;
  const float fb = m_fFeedback;
  const float wet = m_fWet;
  const bool damp = m_bDamping != 0;
  const bool enable = m_bEnable != 0;
  const float b0 = m_Filter.b0, a1 = m_Filter.a1;
  float x1 = m_Filter.x1, y1 = m_Filter.y1;
  INT32 pos = m_nPos;
  for (INT32 i = 0; i < n;) {
    // The wrap is taken at the start of a run, so the position returned can equal len.
    if (pos == len) pos = 0;
    const INT32 run = std::min(n - i, len - pos);
    float* r = ring + pos;
    const float* x = in + i;
    float* o = out + i;
    if (damp) {
      // In pieces: the filter's feed-forward half (d + previous d) * b0 in
      // vectors, the recursion y = u - a1 * y1 alone, the output and the ring's
      // write-back in vectors. Every read of the ring comes before its write.
      for (INT32 p = 0; p < run; p += kPiece) {
        const INT32 m = std::min(kPiece, run - p);
        float* rp = r + p;
        alignas(16) float u[kPiece];
        // x1 is the last echo sample of the previous piece, already scaled by the feedback; within
        // the piece the predecessor is read from the ring again.
        u[0] = (rp[0] * fb + x1) * b0;
        INT32 j = 1;
        const __m128 vfb = _mm_set1_ps(fb), vb0 = _mm_set1_ps(b0);
        for (; j + 4 <= m; j += 4) {
          const __m128 d = _mm_mul_ps(_mm_loadu_ps(rp + j), vfb);
          const __m128 prev = _mm_mul_ps(_mm_loadu_ps(rp + j - 1), vfb);
          _mm_storeu_ps(u + j, _mm_mul_ps(_mm_add_ps(d, prev), vb0));
        }
        for (; j < m; ++j) u[j] = (rp[j] * fb + rp[j - 1] * fb) * b0;
        // Saved now, because the write-back below replaces rp[m - 1].
        x1 = rp[m - 1] * fb;
#pragma GCC unroll 4
        // Stays scalar, as each output needs the one before it.
        for (j = 0; j < m; ++j) {
          y1 = u[j] - a1 * y1;
          u[j] = y1;
        }
        const float* xp = x + p;
        float* op = o + p;
        const __m128 vw = _mm_set1_ps(wet);
        j = 0;
        for (; j + 4 <= m; j += 4) {
          const __m128 v = _mm_loadu_ps(xp + j);
          // The aligned load holds because j counts from 0 in fours here; the first loop starts at
          // 1 and so stores unaligned.
          const __m128 y = _mm_load_ps(u + j);
          _mm_storeu_ps(op + j, enable ? _mm_add_ps(v, _mm_mul_ps(vw, y)) : v);
          // Records voice plus echo without the wet gain, so SetWet changes the loudness but not
          // the decay.
          _mm_storeu_ps(rp + j, _mm_add_ps(v, y));
        }
        for (; j < m; ++j) {
          const float v = xp[j];
          op[j] = enable ? v + wet * u[j] : v;
          rp[j] = v + u[j];
        }
      }
    } else if (enable) {
      for (INT32 j = 0; j < run; ++j) {
        const float v = x[j];
        const float d = r[j] * fb;
        o[j] = v + wet * d;
        r[j] = v + d;
      }
    } else {
      // The ring keeps recording while the echo is off, so switching it on brings in repeats of
      // what was just sung.
      for (INT32 j = 0; j < run; ++j) {
        const float v = x[j];
        const float d = r[j] * fb;
        o[j] = v;
        r[j] = v + d;
      }
    }
    i += run;
    pos += run;
  }
  m_Filter.x1 = x1;
  m_Filter.y1 = y1;
  m_nPos = pos;
  return m_nPos;
}
