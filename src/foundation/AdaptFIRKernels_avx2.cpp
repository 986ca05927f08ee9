// AVX2 kernels of the adaptive FIR (compiled with -mavx2 -mfma, chosen at run time).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "foundation/AdaptFIRKernels.h"

namespace nvafir {

namespace {

// (s0 + s1) summed across its lanes: lanes 0 + 2 and 1 + 3, then those two.
[[gnu::always_inline]] inline double SumLanes(__m256d s0, __m256d s1) {
  const __m256d s = _mm256_add_pd(s0, s1);
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
  return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}

// The kernel bodies, inlined into the exported kernels and into the NLMS block.
[[gnu::always_inline]] inline float DotBody(const float* a, const float* b, std::int32_t n) {
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  // Float products are exact in double: the FMA rounds only the sum. s0 takes
  // the first four of every eight products, s1 the last four, in index order.
  auto step = [&](std::int32_t k) {
    s0 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k)), _mm256_cvtps_pd(_mm_loadu_ps(b + k)), s0);
    s1 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k + 4)), _mm256_cvtps_pd(_mm_loadu_ps(b + k + 4)), s1);
  };
  std::int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    step(k);
    step(k + 8);
  }
  if (k + 8 <= n) {
    step(k);
    k += 8;
  }
  double r = SumLanes(s0, s1);
  for (; k < n; ++k) r += static_cast<double>(a[k]) * static_cast<double>(b[k]);
  return static_cast<float>(r);
}

[[gnu::always_inline]] inline void AxpyBody(const float* x, float g, float* w, std::int32_t n) {
  const __m256 vg = _mm256_set1_ps(g);
  std::int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    // Multiply, then add (no fused step): the taps match the portable loop bit for bit.
    const __m256 p = _mm256_mul_ps(vg, _mm256_loadu_ps(x + k));
    _mm256_storeu_ps(w + k, _mm256_add_ps(_mm256_loadu_ps(w + k), p));
  }
  for (; k < n; ++k) {
    const float p = g * x[k];
    w[k] += p;
  }
}

[[gnu::always_inline]] inline float AxpyDotBody(const float* x, float g, float* w, std::int32_t n) {
  // DotAvx2's lanes and order on the window x + 1, fed with the taps as they are stored.
  const __m256 vg = _mm256_set1_ps(g);
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  auto step = [&](std::int32_t k) {
    const __m256 vw = _mm256_add_ps(_mm256_loadu_ps(w + k), _mm256_mul_ps(vg, _mm256_loadu_ps(x + k)));
    _mm256_storeu_ps(w + k, vw);
    s0 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + k + 1)), _mm256_cvtps_pd(_mm256_castps256_ps128(vw)), s0);
    s1 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + k + 5)), _mm256_cvtps_pd(_mm256_extractf128_ps(vw, 1)), s1);
  };
  std::int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    step(k);
    step(k + 8);
  }
  if (k + 8 <= n) {
    step(k);
    k += 8;
  }
  double r = SumLanes(s0, s1);
  for (; k < n; ++k) {
    const float p = g * x[k];
    w[k] += p;
    r += static_cast<double>(x[k + 1]) * static_cast<double>(w[k]);
  }
  return static_cast<float>(r);
}

}  // namespace

float DotAvx2(const float* a, const float* b, std::int32_t n) { return DotBody(a, b, n); }
void AxpyAvx2(const float* x, float g, float* w, std::int32_t n) { AxpyBody(x, g, w, n); }
float AxpyDotAvx2(const float* x, float g, float* w, std::int32_t n) { return AxpyDotBody(x, g, w, n); }

namespace {

[[gnu::always_inline]] inline void Dot2Body(const float* a, const float* b, std::int32_t n, float* r0, float* r1) {
  // DotAvx2's lanes and order for each window; the taps are converted once.
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), t0 = _mm256_setzero_pd(), t1 = _mm256_setzero_pd();
  std::int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256d blo = _mm256_cvtps_pd(_mm_loadu_ps(b + k)), bhi = _mm256_cvtps_pd(_mm_loadu_ps(b + k + 4));
    s0 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k)), blo, s0);
    s1 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k + 4)), bhi, s1);
    t0 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k + 1)), blo, t0);
    t1 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k + 5)), bhi, t1);
  }
  double u0 = SumLanes(s0, s1);
  double u1 = SumLanes(t0, t1);
  for (; k < n; ++k) {
    u0 += static_cast<double>(a[k]) * static_cast<double>(b[k]);
    u1 += static_cast<double>(a[k + 1]) * static_cast<double>(b[k]);
  }
  *r0 = static_cast<float>(u0);
  *r1 = static_cast<float>(u1);
}

}  // namespace

void Dot2Avx2(const float* a, const float* b, std::int32_t n, float* r0, float* r1) { Dot2Body(a, b, n, r0, r1); }

namespace {

// The history cycle of CIPPAdaptFIRWithCB (Output's non-finite check, Advance
// with its rewind), written here so this file shares no inline code with the
// baseline ones. The pointers live in locals: the signal stores cannot move them.
struct History {
  float* block;
  float* window;
  float* write;
  float* wrapLimit;
  float* coefs;
  std::int32_t taps;
  float lastOutput;

  float Checked(float y) {
    lastOutput = y;
    if (__builtin_isfinite(y)) return y;
    std::memset(block, 0, sizeof(float) * 6 * static_cast<std::size_t>(taps));
    lastOutput = 0.0f;
    return 0.0f;
  }
  void Advance() {
    ++window;
    if (window >= wrapLimit) {
      float* old = window - 1;
      std::memmove(block, old, sizeof(float) * (static_cast<std::size_t>(taps) + 1));
      write -= old - block;
      window = block + 1;
    }
  }
};

}  // namespace

void NlmsRunAvx2(NlmsBlock* s) {
  History h{s->block, s->window, s->write, s->wrapLimit, s->coefs, s->taps, s->lastOutput};
  const std::int32_t n = s->taps, len = s->len;
  const float a = s->a, b = s->b, mu = s->mu, errWeight = s->errWeight, floor2 = s->floor2;
  const float* const x = s->x;
  const float* const d = s->d;
  const float* const weight = s->weight;
  float* const e = s->e;
  float* const y = s->y;
  float powX = s->powX, powE = s->powE, norm = s->norm;
  std::int32_t adaptCount = s->adaptCount;
  bool havePending = false;
  float pending = 0.0f;
  for (std::int32_t i = 0; i < len; ++i) {
    float yi;
    if (havePending) {
      yi = pending;
      havePending = false;
    } else {
      *h.write++ = x[i];
      yi = h.Checked(DotBody(h.window, h.coefs, n));
    }
    const float ei = d[i] - yi;
    powX = a * powX + b * x[i] * x[i];
    powE = a * powE + b * ei * ei;
    y[i] = yi;
    e[i] = ei;
    if (weight[i] > 1e-5f) {
      const float t = errWeight * powE + powX;
      norm = t < floor2 ? floor2 : t;
      const float g = mu * weight[i] * ei / norm;
      ++adaptCount;
      if (i + 1 < len) {
        // The fused step: the next sample goes to window[N] first (a rewind copies it along).
        *h.write = x[i + 1];
        const float r = AxpyDotBody(h.window, g, h.coefs, n);
        h.Advance();
        *h.write++ = x[i + 1];
        pending = h.Checked(r);
        havePending = true;
        continue;
      }
      AxpyBody(h.window, g, h.coefs, n);
    }
    h.Advance();
  }
  s->window = h.window;
  s->write = h.write;
  s->lastOutput = h.lastOutput;
  s->powX = powX;
  s->powE = powE;
  s->norm = norm;
  s->adaptCount = adaptCount;
}

void NlmsFrozenAvx2(NlmsBlock* s) {
  History h{s->block, s->window, s->write, s->wrapLimit, s->coefs, s->taps, s->lastOutput};
  const std::int32_t n = s->taps, len = s->len;
  const float a = s->a, b = s->b;
  const float* const x = s->x;
  const float* const d = s->d;
  float* const e = s->e;
  float* const y = s->y;
  float powX = s->powX, powE = s->powE;
  std::int32_t i = 0;
  for (; i + 2 <= len; i += 2) {
    // Both samples in place (the second at window[N], which a rewind copies along).
    h.write[0] = x[i];
    h.write[1] = x[i + 1];
    ++h.write;
    float r0, r1;
    Dot2Body(h.window, h.coefs, n, &r0, &r1);
    const float y0 = h.Checked(r0);
    h.Advance();
    *h.write++ = x[i + 1];
    // After a clear the second window is no longer the one summed.
    const float y1 = __builtin_isfinite(r0) ? h.Checked(r1) : h.Checked(DotBody(h.window, h.coefs, n));
    const float e0 = d[i] - y0;
    powX = a * powX + b * x[i] * x[i];
    powE = a * powE + b * e0 * e0;
    const float e1 = d[i + 1] - y1;
    powX = a * powX + b * x[i + 1] * x[i + 1];
    powE = a * powE + b * e1 * e1;
    y[i] = y0;
    e[i] = e0;
    y[i + 1] = y1;
    e[i + 1] = e1;
    h.Advance();
  }
  if (i < len) {
    *h.write++ = x[i];
    const float yi = h.Checked(DotBody(h.window, h.coefs, n));
    const float ei = d[i] - yi;
    powX = a * powX + b * x[i] * x[i];
    powE = a * powE + b * ei * ei;
    y[i] = yi;
    e[i] = ei;
    h.Advance();
  }
  s->window = h.window;
  s->write = h.write;
  s->lastOutput = h.lastOutput;
  s->powX = powX;
  s->powE = powE;
}

}  // namespace nvafir
