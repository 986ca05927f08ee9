/*
 * Estimates the noise power of each band by following the minima of its smoothed power. The first
 * frame seeds the state; each later one smooths the powers, lowers the current sub-window's
 * minimum, and either folds that into the noise or, at the end of a sub-window, rebuilds the noise
 * from a ring of such minima. The posterior SNR computed last steers the next frame's smoothing,
 * so frames must arrive in order, one call each.
 */
#include "voice/DravelFdStatNoiseEst.h"

#include <emmintrin.h>

#include <algorithm>
#include <new>

#include "foundation/NvAssert.h"
#include "voice/VoiceKernels.h"

namespace {
// Stands above real powers, so an unused sub-window never wins a minimum and the first frame of a
// new one always replaces it.
constexpr float kEmpty = 1e32f;
}

CDravelFdStatNoiseEst::CDravelFdStatNoiseEst(INT32 nBands, float ShfLenInMs, float noiseFloor)
    : CDravelFdStatNoiseEst(nBands, ShfLenInMs, noiseFloor, 3, true) {}

CDravelFdStatNoiseEst::CDravelFdStatNoiseEst(INT32 nBands, float ShfLenInMs, float noiseFloor, INT32 startBand,
                                             bool longHop) {
  m_nBandNum = nBands;
  m_nStartBand = startBand;
  m_fShfLenInMs = ShfLenInMs;
  m_fPowFloor2 = noiseFloor * noiseFloor * 1e-5f;
  if (longHop && !NV_CHECK_TEXT(ShfLenInMs > 8, "ShfLenInMs>8")) return;
  // A short hop still needs a sub-window of at least one frame.
  if (nBands < 1 || !(ShfLenInMs > 0.0f) || ShfLenInMs > 192.0f) return;
  // Frames per sub-window, rounded down: a 10 ms hop gives 19.
  m_nSubWinLen = static_cast<INT32>(192.0f / ShfLenInMs);
  const std::size_t n = static_cast<std::size_t>(nBands);
  m_pBlock.reset(new (std::nothrow) float[(3 + kSubWinNum) * n]());
  m_pFlags.reset(new (std::nothrow) INT32[2 * n]());
  if (!m_pBlock || !m_pFlags) return;
  float* p = m_pBlock.get();
  m_pPow = p;
  m_pPostSnr = p + n;
  m_pNoise = p + 2 * n;
  for (INT32 w = 0; w < kSubWinNum; ++w) m_ppSubWinMin[w] = p + (3 + w) * n;
  m_pLocalMin = m_pFlags.get();
  m_pMinFound = m_pFlags.get() + n;
  // Must precede Reset, which returns at once while the flag is clear.
  m_bValid = 1;
  Reset();
}

void CDravelFdStatNoiseEst::ClearMinima() {
  for (INT32 w = 0; w < kSubWinNum; ++w)
    for (INT32 b = m_nStartBand; b < m_nBandNum; ++b) m_ppSubWinMin[w][b] = kEmpty;
}

void CDravelFdStatNoiseEst::Reset() {
  if (!m_bValid) return;
  m_fAlphaC = m_fAlphaMax;
  // A full count makes the first frame after the seed close a sub-window at once, so the noise is
  // taken from that frame's minimum. The powers and SNR need no clearing, as the seed overwrites
  // them.
  m_nSubWinCount = m_nSubWinLen;
  m_bStarted = 0;
  m_nSubWinIdx = 0;
  std::fill(m_pLocalMin, m_pLocalMin + m_nBandNum, 0);
  std::fill(m_pMinFound, m_pMinFound + m_nBandNum, 0);
  ClearMinima();
}

void CDravelFdStatNoiseEst::Update(const float* x) {
  UpdateWith(nvdsp::ActiveIsa(), x);
}

void CDravelFdStatNoiseEst::UpdatePlain(const float* x) { UpdateWith(nvdsp::Isa::kScalar, x); }

// The per-band loops run eight (AVX2) or four (SSE2) bands at a time, with
// the plain loop's operations in the plain loop's order in every lane
// (std::min(a, b) is _mm_min_ps(b, a), std::max(a, b) is _mm_max_ps(b, a)):
// the same bits with every kernel.
void CDravelFdStatNoiseEst::UpdateWith(nvdsp::Isa isa, const float* x) {
  if (!m_bValid) return;
  const bool kVector = isa != nvdsp::Isa::kScalar;
  // AVX2 requested on a CPU without it falls back to the SSE2 loops, since kVector stays true.
  const bool wide = isa == nvdsp::Isa::kAvx2 && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2);
  const INT32 nb = m_nBandNum;
  if (!m_bStarted) {
    for (INT32 b = 0; b < nb; ++b) {
      m_pPostSnr[b] = 1.0f;
      m_pNoise[b] = x[b];
      m_pPow[b] = x[b];
    }
    m_bStarted = 1;
    return;
  }
  const INT32 b0 = m_nStartBand;

  // Compares the previous smoothed total with the new input, so it must run before m_pPow changes.
  // Equal totals pull m_fAlphaC towards 1; a ratio of 2 gives 0.5, raised to 0.7, and moves 1 to
  // 0.91.
  float sumPrev = 0.0f, sumX = 0.0f;
  for (INT32 b = b0; b < nb; ++b) {
    sumPrev += m_pPow[b];
    sumX += x[b];
  }
  const float r = sumPrev / std::max(sumX, m_fPowFloor2);
  const float d = r - 1.0f;
  m_fAlphaC = 0.7f * m_fAlphaC + 0.3f * std::max(1.0f / (d * d + 1.0f), 0.7f);

  float* cur = m_ppSubWinMin[m_nSubWinIdx];
  INT32 b = b0;
  // The loops share b: each goes on at the band where the one before stopped.
  if (wide) b = nvvoicek::NoiseTrackAvx2(m_pPow, cur, m_pLocalMin, x, m_pPostSnr, m_fAlphaC * m_fAlphaMax, b, nb);
  if (kVector) {
    const __m128 one = _mm_set1_ps(1.0f), least = _mm_set1_ps(0.3f), two = _mm_set1_ps(2.0f);
    const __m128 scale = _mm_set1_ps(m_fAlphaC * m_fAlphaMax);
    for (; b + 4 <= nb; b += 4) {
      const __m128 e = _mm_sub_ps(_mm_loadu_ps(m_pPostSnr + b), one);
      const __m128 a = _mm_max_ps(_mm_div_ps(scale, _mm_add_ps(_mm_mul_ps(e, e), one)), least);
      const __m128 pow =
          _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, a), _mm_loadu_ps(x + b)), _mm_mul_ps(a, _mm_loadu_ps(m_pPow + b)));
      _mm_storeu_ps(m_pPow + b, pow);
      const __m128 twice = _mm_mul_ps(two, pow);
      const __m128 c = _mm_loadu_ps(cur + b);
      const __m128 lower = _mm_cmpgt_ps(c, twice);
      _mm_storeu_ps(cur + b, _mm_or_ps(_mm_and_ps(lower, twice), _mm_andnot_ps(lower, c)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_pLocalMin + b),
                       _mm_and_si128(_mm_castps_si128(lower), _mm_set1_epi32(1)));
    }
  }
  for (; b < nb; ++b) {
    const float e = m_pPostSnr[b] - 1.0f;
    // Bands near the noise are averaged long, bands with speech followed quickly. For a product of
    // 0.9, SNR 1 gives 0.9, SNR 2 gives 0.45, and SNR 3 gives 0.18, raised to 0.3.
    const float a = std::max(0.3f, m_fAlphaC * m_fAlphaMax / (e * e + 1.0f));
    m_pPow[b] = (1.0f - a) * x[b] + a * m_pPow[b];
    // Doubled because the minimum of a fluctuating power lies below its mean.
    const float twice = 2.0f * m_pPow[b];
    if (cur[b] > twice) {
      cur[b] = twice;
      m_pLocalMin[b] = 1;
    } else {
      m_pLocalMin[b] = 0;
    }
  }

  if (m_nSubWinCount == m_nSubWinLen) {
    for (b = b0; b < nb; ++b) {
      // A minimum still falling on the last frame is no turning point inside the sub-window, so
      // its mark is dropped.
      if (m_pLocalMin[b]) m_pMinFound[b] = 0;
      float m = m_ppSubWinMin[0][b];
      for (INT32 w = 1; w < kSubWinNum; ++w) m = std::min(m, m_ppSubWinMin[w][b]);
      m_pNoise[b] = m;
      if (m_pMinFound[b]) {
        const float v = cur[b];
        // Lets the noise rise sooner than the ring alone would: with m 1.0, a marked minimum of
        // 1.15 is taken, while 1.3 leaves 1.0.
        if (m < v && v < 1.2f * m) m_pNoise[b] = v;
      }
      m_pMinFound[b] = 0;
    }
    m_nSubWinCount = 1;
    m_nSubWinIdx = (m_nSubWinIdx + 1) % kSubWinNum;
    float* next = m_ppSubWinMin[m_nSubWinIdx];
    for (b = b0; b < nb; ++b) next[b] = kEmpty;
  } else {
    // The first frame of a sub-window always undercuts kEmpty, so its local minimum means nothing
    // and is not marked.
    const bool inside = m_nSubWinCount > 1;
    b = b0;
    if (wide) b = nvvoicek::NoiseFoldAvx2(m_pNoise, m_pMinFound, cur, m_pLocalMin, inside, b, nb);
    if (kVector) {
      const __m128i set = _mm_set1_epi32(inside ? 1 : 0);
      for (; b + 4 <= nb; b += 4) {
        const __m128i local = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_pLocalMin + b));
        const __m128i mark = _mm_andnot_si128(_mm_cmpeq_epi32(local, _mm_setzero_si128()), set);
        const __m128i found = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_pMinFound + b));
        // Lanes to mark take 1, the others keep their flag (0 or 1).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m_pMinFound + b), _mm_or_si128(mark, found));
        _mm_storeu_ps(m_pNoise + b, _mm_min_ps(_mm_loadu_ps(cur + b), _mm_loadu_ps(m_pNoise + b)));
      }
    }
    for (; b < nb; ++b) {
      if (inside && m_pLocalMin[b]) m_pMinFound[b] = 1;
      // Between sub-window ends the noise can only fall; it rises only when rebuilt from the ring.
      m_pNoise[b] = std::min(m_pNoise[b], cur[b]);
    }
    m_nSubWinCount += 1;
  }

  b = b0;
  if (wide) b = nvvoicek::NoiseSnrAvx2(m_pNoise, m_pPostSnr, m_pPow, m_fPowFloor2, b, nb);
  if (kVector) {
    const __m128 vf = _mm_set1_ps(m_fPowFloor2), lo = _mm_set1_ps(0.01f), hi = _mm_set1_ps(100.0f);
    for (; b + 4 <= nb; b += 4) {
      const __m128 pow = _mm_loadu_ps(m_pPow + b);
      const __m128 noise = _mm_min_ps(pow, _mm_loadu_ps(m_pNoise + b));
      _mm_storeu_ps(m_pNoise + b, noise);
      const __m128 g = _mm_div_ps(pow, _mm_max_ps(vf, noise));
      _mm_storeu_ps(m_pPostSnr + b, _mm_max_ps(lo, _mm_min_ps(hi, g)));
    }
  }
  for (; b < nb; ++b) {
    // Capping the noise at the power undoes the doubling where it overshoots, so the SNR is below
    // 1 only for powers under m_fPowFloor2.
    m_pNoise[b] = std::min(m_pNoise[b], m_pPow[b]);
    const float g = m_pPow[b] / std::max(m_pNoise[b], m_fPowFloor2);
    m_pPostSnr[b] = std::clamp(g, 0.01f, 100.0f);
  }
}
