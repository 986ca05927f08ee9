#include "platform/dsp/Fft.h"

#include <immintrin.h>

#include <cmath>
#include <new>

#include "platform/dsp/Cpu.h"
#include "platform/dsp/FftPlan.h"
#include "platform/dsp/Primitives.h"

namespace nvdsp {

std::int32_t RfftPackAvx2(const float* x, float* zr, float* zi, std::int32_t h);
std::int32_t RfftUnpackAvx2(const float* zr, const float* zi, float g, float* x, std::int32_t h);
std::int32_t RfftForwardSplitAvx2(const float* cosTab, const float* sinTab, std::int32_t h, const float* zr,
                                  const float* zi, float* x);
std::int32_t RfftInverseJoinAvx2(const float* cosTab, const float* sinTab, std::int32_t h, const float* x, float* zr,
                                 float* zi);

namespace {
#include "platform/dsp/FftKernels.inc"
}  // namespace

namespace {

// The AVX2 schedule: the last two passes become one tail where their shape
// allows (radix 4 with m = 4 then m = 1, or radix 4 with m = 2 then radix 2),
// one sweep over the data fewer.
void BuildFusedSchedule(CfftPlan* plan) {
  const std::int32_t k = plan->numStages;
  const CfftStage* st = plan->stages;
  std::int32_t tail = k;  // first stage of the fused tail
  std::int32_t tailKind = 0;
  if (k >= 3 && st[k - 1].radix == 4 && st[k - 2].radix == 4 && st[k - 2].m == 4 && st[k - 2].s % 8 == 0) {
    tail = k - 2;
    tailKind = kCfftTail16;
  } else if (k >= 3 && st[k - 1].radix == 2 && st[k - 2].radix == 4 && st[k - 2].m == 2 && st[k - 2].s % 8 == 0) {
    tail = k - 2;
    tailKind = kCfftTail8;
  }
  std::int32_t out = 0;
  for (std::int32_t i = 0; i < tail; ++i) {
    plan->fused[out] = st[i];
    plan->fused[out++].next = nullptr;
  }
  if (tailKind != 0) {
    CfftStage f = st[tail];
    f.radix = tailKind;
    f.next = &st[tail + 1];
    plan->fused[out++] = f;
    // From 4096 points the arrays outgrow the first-level cache: the pass before
    // the tail and the tail run together, block by block. The pair then is the
    // last entry, which writes the output, so it must read the work buffer: an
    // even number of entries before it (RunPasses alternates work, output, ...).
    const std::int32_t merged = out - 1;
    if (plan->size >= 4096 && merged >= 3 && merged % 2 == 0 && plan->fused[out - 2].radix == 4 &&
        plan->fused[out - 2].s % 16 == 0) {
      plan->blockTail = f;
      plan->fused[out - 2].radix = kCfftBlockedTail;
      plan->fused[out - 2].next = &plan->blockTail;
      --out;
    }
  }
  // From 4096 points the first three radix-4 passes also run column block by
  // column block, as one entry (the count of entries keeps its parity).
  if (plan->size >= 4096 && out >= 4 && st[0].radix == 4 && st[1].radix == 4 && st[2].radix == 4 &&
      st[2].s == 16 && st[2].m % 16 == 0 && plan->fused[2].radix == 4) {
    CfftStage f = st[0];
    f.radix = kCfftFirst3;
    f.next = &st[0];
    plan->fused[0] = f;
    for (std::int32_t i = 3; i < out; ++i) plan->fused[i - 2] = plan->fused[i];
    out -= 2;
  }
  plan->numFused = out;
}

// W_n^e = e^(-j 2 pi e / n) as floats.
void Twiddle(std::int32_t e, std::int32_t n, float* re, float* im) {
  const double phi = -6.283185307179586476925286766559 * static_cast<double>(e) / n;
  *re = static_cast<float>(std::cos(phi));
  *im = static_cast<float>(std::sin(phi));
}

// The AVX2 schedule from 64 to 2048 points: a radix-8 first pass, whose stride-1
// butterflies run eight p to a vector and a transpose, then passes whose stride
// is at least 8. Fewer sweeps than the radix-4 schedule, and no pass with s = 4.
// Returns false only when the tables cannot be allocated; sizes outside the
// range keep the schedule BuildFusedSchedule made.
bool BuildRadix8Schedule(CfftPlan* plan) {
  // The passes after the first (radix 8, 4, or the last as 16-point DFTs), by
  // log2(N / 8): the fewest sweeps, and the fewest instructions among those.
  std::int32_t seq[3] = {};
  std::int32_t count = 0;
  switch (plan->order - 3) {
    case 3: seq[0] = 8, count = 1; break;                          // 64 = 8 x 8
    case 4: seq[0] = 16, count = 1; break;                         // 128 = 8 x 16
    case 5: seq[0] = 8, seq[1] = 4, count = 2; break;              // 256 = 8 x 8 x 4
    case 6: seq[0] = 4, seq[1] = 16, count = 2; break;             // 512 = 8 x 4 x 16
    case 7: seq[0] = 8, seq[1] = 16, count = 2; break;             // 1024 = 8 x 8 x 16
    case 8: seq[0] = 8, seq[1] = 8, seq[2] = 4, count = 3; break;  // 2048 = 8 x 8 x 8 x 4
    default: return true;
  }
  const std::int32_t size = plan->size;
  // Table floats: 14 m for the first pass, 8 x 14 m for a radix-8 pass and
  // 8 x 6 m for a radix-4 one (m > 1), none for a last pass.
  std::int32_t total = 14 * (size / 8);
  for (std::int32_t i = 0, n = size / 8; i < count; ++i) {
    const std::int32_t m = n / seq[i];
    if (m > 1) total += (seq[i] == 8 ? 112 : 48) * m;
    n = m;
  }
  plan->avxTwiddles = AllocFloats(total);
  if (plan->avxTwiddles == nullptr) return false;
  float* t = plan->avxTwiddles;

  CfftStage& first = plan->fused[0];
  first = CfftStage{};
  first.radix = kCfftFirst8;
  first.n = size;
  first.s = 1;
  first.m = size / 8;
  first.w8 = t;
  for (std::int32_t k = 1; k < 8; ++k)
    for (std::int32_t p = 0; p < first.m; ++p)
      Twiddle(k * p, size, &t[(2 * k - 2) * first.m + p], &t[(2 * k - 1) * first.m + p]);
  t += 14 * first.m;

  std::int32_t n = size / 8, s = 8;
  for (std::int32_t i = 0; i < count; ++i) {
    CfftStage& st = plan->fused[1 + i];
    st = CfftStage{};
    const std::int32_t radix = seq[i];
    st.radix = radix == 8 ? kCfftRadix8 : radix == 4 ? kCfftRadix4Vec : kCfftLast16;
    st.n = n;
    st.s = s;
    st.m = n / radix;
    if (st.m > 1) {
      // For each p the twiddles W_n^kp, k = 1 .. radix - 1, each part in all 8 lanes.
      st.w8 = t;
      for (std::int32_t p = 0; p < st.m; ++p)
        for (std::int32_t k = 1; k < radix; ++k) {
          float wr, wi;
          Twiddle(k * p, n, &wr, &wi);
          for (std::int32_t l = 0; l < 8; ++l) {
            t[l] = wr;
            t[8 + l] = wi;
          }
          t += 16;
        }
    }
    n = st.m;
    s *= radix;
  }
  plan->numFused = 1 + count;
  return true;
}

}  // namespace

CfftPlan* CfftPlanCreate(std::int32_t order) {
  if (order < 1 || order > 16) return nullptr;
  CfftPlan* plan = new (std::nothrow) CfftPlan{};
  if (plan == nullptr) return nullptr;
  plan->order = order;
  plan->size = 1 << order;
  // Twiddle storage: 6 * m floats per radix-4 pass.
  std::int32_t total = 0;
  for (std::int32_t n = plan->size; n >= 4; n /= 4) total += 6 * (n / 4);
  plan->twiddles = AllocFloats(total > 0 ? total : 1);
  if (plan->twiddles == nullptr) {
    delete plan;
    return nullptr;
  }
  float* t = plan->twiddles;
  std::int32_t n = plan->size, s = 1, k = 0;
  const double twoPi = 6.283185307179586476925286766559;
  for (; n >= 4; n /= 4, s *= 4) {
    CfftStage& st = plan->stages[k++];
    st.radix = 4;
    st.n = n;
    st.s = s;
    st.m = n / 4;
    float* w = t;
    t += 6 * st.m;
    for (std::int32_t p = 0; p < st.m; ++p) {
      for (std::int32_t r = 1; r <= 3; ++r) {
        const double phi = -twoPi * static_cast<double>(r) * p / n;
        w[(2 * r - 2) * st.m + p] = static_cast<float>(std::cos(phi));
        w[(2 * r - 1) * st.m + p] = static_cast<float>(std::sin(phi));
      }
    }
    st.w1r = w;
    st.w1i = w + st.m;
    st.w2r = w + 2 * st.m;
    st.w2i = w + 3 * st.m;
    st.w3r = w + 4 * st.m;
    st.w3i = w + 5 * st.m;
  }
  if (n == 2) {
    CfftStage& st = plan->stages[k++];
    st.radix = 2;
    st.n = 2;
    st.s = s;
    st.m = 1;
  }
  plan->numStages = k;
  BuildFusedSchedule(plan);
  if (!BuildRadix8Schedule(plan)) {
    CfftPlanFree(plan);
    return nullptr;
  }
  return plan;
}

void CfftPlanFree(CfftPlan* plan) {
  if (plan == nullptr) return;
  Free(plan->twiddles);
  Free(plan->avxTwiddles);
  delete plan;
}

std::int32_t CfftSize(const CfftPlan* plan) { return plan != nullptr ? plan->size : 0; }
std::int32_t CfftWorkSize(const CfftPlan* plan) { return plan != nullptr ? 2 * plan->size : 0; }

void CfftForwardScalar(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                       float* imOut, float* work) {
  RunPasses(plan->stages, plan->numStages, plan->size, reIn, imIn, reOut, imOut, work,
            [](const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
              if (st.radix == 4)
                Radix4Plain(st, xr, xi, yr, yi);
              else
                Radix2Plain(st, xr, xi, yr, yi);
            });
}

void CfftForwardSse2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                     float* imOut, float* work) {
  RunPasses(plan->stages, plan->numStages, plan->size, reIn, imIn, reOut, imOut, work,
            [](const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
              if (st.radix == 2) {
                if (st.s % 4 == 0)
                  Radix2AlongQ<SseV>(st, xr, xi, yr, yi);
                else
                  Radix2Plain(st, xr, xi, yr, yi);
              } else if (st.s % 4 == 0) {
                Radix4AlongQ<SseV>(st, xr, xi, yr, yi);
              } else if (st.s == 1 && st.m % 4 == 0) {
                Radix4FirstSse(st, xr, xi, yr, yi);
              } else {
                Radix4Plain(st, xr, xi, yr, yi);
              }
            });
}

void CfftForwardNoWork(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                       float* imOut) {
  if (plan == nullptr) return;
  const std::int32_t n = plan->size, bits = plan->order;
  if (reOut != reIn)
    for (std::int32_t i = 0; i < n; ++i) reOut[i] = reIn[i];
  if (imOut != imIn)
    for (std::int32_t i = 0; i < n; ++i) imOut[i] = imIn[i];
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint32_t r = 0;
    for (std::int32_t b = 0; b < bits; ++b) r |= ((static_cast<std::uint32_t>(i) >> b) & 1u) << (bits - 1 - b);
    if (static_cast<std::int32_t>(r) > i) {
      float t = reOut[i];
      reOut[i] = reOut[r];
      reOut[r] = t;
      t = imOut[i];
      imOut[i] = imOut[r];
      imOut[r] = t;
    }
  }
  // W_N^k for k < N/2 from the first pass's table (W^k, k < N/4), using
  // W^(k + N/4) = -j W^k.
  const CfftStage& first = plan->stages[0];
  const std::int32_t quarter = n / 4;
  for (std::int32_t len = 2; len <= n; len *= 2) {
    const std::int32_t half = len / 2, step = n / len;
    for (std::int32_t i = 0; i < n; i += len) {
      for (std::int32_t j = 0; j < half; ++j) {
        const std::int32_t k = j * step;
        float wr = 1.0f, wi = 0.0f;
        if (k > 0) {
          if (k < quarter) {
            wr = first.w1r[k];
            wi = first.w1i[k];
          } else {
            wr = first.w1i[k - quarter];
            wi = -first.w1r[k - quarter];
          }
        }
        const std::int32_t a = i + j, b = a + half;
        const float vr = reOut[b] * wr - imOut[b] * wi;
        const float vi = reOut[b] * wi + imOut[b] * wr;
        reOut[b] = reOut[a] - vr;
        imOut[b] = imOut[a] - vi;
        reOut[a] += vr;
        imOut[a] += vi;
      }
    }
  }
}

void CfftForwardWith(Isa isa, const CfftPlan* plan, const float* reIn, const float* imIn,
                     float* reOut, float* imOut, float* work) {
  if (plan == nullptr) return;
  if (work == nullptr) {
    CfftForwardNoWork(plan, reIn, imIn, reOut, imOut);
    return;
  }
  if (!IsaAvailable(isa)) isa = Isa::kScalar;
  switch (isa) {
    case Isa::kAvx2: CfftForwardAvx2(plan, reIn, imIn, reOut, imOut, work); break;
    case Isa::kSse2: CfftForwardSse2(plan, reIn, imIn, reOut, imOut, work); break;
    default: CfftForwardScalar(plan, reIn, imIn, reOut, imOut, work); break;
  }
}

void CfftForward(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                 float* imOut, float* work) {
  CfftForwardWith(ActiveIsa(), plan, reIn, imIn, reOut, imOut, work);
}

// The inverse is the forward transform with real and imaginary parts exchanged.
void CfftInverse(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                 float* imOut, float* work) {
  CfftForwardWith(ActiveIsa(), plan, imIn, reIn, imOut, reOut, work);
}

// ---------------------------------------------------------------- real FFT

// N real points through one complex transform of N/2 points: z[t] = x[2t] +
// j x[2t+1], Z = FFT(z), then X[k] = (Z[k] + Z*[h-k]) / 2 - j/2 W^k (Z[k] - Z*[h-k])
// with h = N/2 and W = e^(-j 2 pi / N).
struct RfftPlan {
  std::int32_t order = 0, size = 0;
  RfftScale scale = RfftScale::kNone;
  CfftPlan* half = nullptr;
  float* cosTab = nullptr;  // cos(2 pi k / N), k < N/2
  float* sinTab = nullptr;  // sin(2 pi k / N)
  float* scratch = nullptr;  // RfftWorkSize floats
};

RfftPlan* RfftPlanCreate(std::int32_t order, RfftScale scale) {
  if (order < 2 || order > 16) return nullptr;
  RfftPlan* p = new (std::nothrow) RfftPlan{};
  if (p == nullptr) return nullptr;
  p->order = order;
  p->size = 1 << order;
  p->scale = scale;
  const std::int32_t h = p->size / 2;
  p->half = CfftPlanCreate(order - 1);
  p->cosTab = AllocFloats(h);
  p->sinTab = AllocFloats(h);
  p->scratch = AllocFloats(2 * p->size);
  if (p->half == nullptr || p->cosTab == nullptr || p->sinTab == nullptr || p->scratch == nullptr) {
    RfftPlanFree(p);
    return nullptr;
  }
  const double twoPi = 6.283185307179586476925286766559;
  for (std::int32_t k = 0; k < h; ++k) {
    p->cosTab[k] = static_cast<float>(std::cos(twoPi * k / p->size));
    p->sinTab[k] = static_cast<float>(std::sin(twoPi * k / p->size));
  }
  return p;
}

void RfftPlanFree(RfftPlan* p) {
  if (p == nullptr) return;
  CfftPlanFree(p->half);
  Free(p->cosTab);
  Free(p->sinTab);
  Free(p->scratch);
  delete p;
}

std::int32_t RfftSize(const RfftPlan* p) { return p != nullptr ? p->size : 0; }
std::int32_t RfftWorkSize(const RfftPlan* p) { return p != nullptr ? 2 * p->size : 0; }

namespace {

// The split of the forward real transform: X[k] for k in [from, to) from the
// half-size spectrum Z (zr, zi), into the Perm pairs of x.
void ForwardSplitScalar(const RfftPlan* p, const float* zr, const float* zi, float* x, std::int32_t from,
                        std::int32_t to) {
  const std::int32_t h = p->size / 2;
  for (std::int32_t k = from; k < to; ++k) {
    const float ar = zr[k], ai = zi[k];
    const float br = zr[h - k], bi = -zi[h - k];  // conj Z[h-k]
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    // -j W^k d with W^k = cos - j sin: (-j)(c - j s)(dr + j di) = (-s - j c)(dr + j di)
    const float c = p->cosTab[k], s = p->sinTab[k];
    const float or_ = -s * dr + c * di;
    const float oi = -c * dr - s * di;
    x[2 * k] = er + or_;
    x[2 * k + 1] = ei + oi;
  }
}

// The join of the inverse real transform: Z[k] for k in [from, to) from the Perm
// spectrum x (for 0 < k < h; bins 0 and h go through the scalar loop).
void InverseJoinScalar(const RfftPlan* p, const float* x, float* zr, float* zi, std::int32_t from, std::int32_t to) {
  const std::int32_t h = p->size / 2;
  // Z[k] = E[k] + j W^-k D[k] with E = (X[k] + X*[h-k]) / 2, D = (X[k] - X*[h-k]) / 2 (times
  // 2 for the inverse of the split), written so that Z = FFT(z) of the even/odd samples.
  auto bin = [&](std::int32_t k, float* re, float* im) {
    if (k == 0) { *re = x[0]; *im = 0.0f; }
    else if (k == h) { *re = x[1]; *im = 0.0f; }
    else { *re = x[2 * k]; *im = x[2 * k + 1]; }
  };
  for (std::int32_t k = from; k < to; ++k) {
    float ar, ai, br, bi;
    bin(k, &ar, &ai);
    bin(h - k, &br, &bi);
    bi = -bi;
    const float er = ar + br, ei = ai + bi;
    const float dr = ar - br, di = ai - bi;
    // j W^-k d with W^-k = c + j s: j(c + j s)(dr + j di) = (-s + j c)(dr + j di)
    const float c = p->cosTab[k], s = p->sinTab[k];
    zr[k] = 0.5f * (er + (-s * dr - c * di));
    zi[k] = 0.5f * (ei + (c * dr - s * di));
  }
}

// The vector forms: four bins per step, each with the scalar loop's products and
// sums in the same order (bit-identical), the mirrored bins read backwards.
inline __m128 Reverse4(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
inline __m128 Negate4(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

void ForwardSplitSse2(const RfftPlan* p, const float* zr, const float* zi, float* x, std::int32_t k) {
  const std::int32_t h = p->size / 2;
  const __m128 half = _mm_set1_ps(0.5f);
  for (; k + 3 <= h - 1; k += 4) {
    const __m128 ar = _mm_loadu_ps(zr + k), ai = _mm_loadu_ps(zi + k);
    const __m128 br = Reverse4(_mm_loadu_ps(zr + h - k - 3));
    const __m128 bi = Negate4(Reverse4(_mm_loadu_ps(zi + h - k - 3)));
    const __m128 er = _mm_mul_ps(half, _mm_add_ps(ar, br)), ei = _mm_mul_ps(half, _mm_add_ps(ai, bi));
    const __m128 dr = _mm_mul_ps(half, _mm_sub_ps(ar, br)), di = _mm_mul_ps(half, _mm_sub_ps(ai, bi));
    const __m128 c = _mm_loadu_ps(p->cosTab + k), s = _mm_loadu_ps(p->sinTab + k);
    const __m128 or_ = _mm_add_ps(_mm_mul_ps(Negate4(s), dr), _mm_mul_ps(c, di));
    const __m128 oi = _mm_sub_ps(_mm_mul_ps(Negate4(c), dr), _mm_mul_ps(s, di));
    const __m128 re = _mm_add_ps(er, or_), im = _mm_add_ps(ei, oi);
    _mm_storeu_ps(x + 2 * k, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(x + 2 * k + 4, _mm_unpackhi_ps(re, im));
  }
  ForwardSplitScalar(p, zr, zi, x, k, h);
}

void InverseJoinSse2(const RfftPlan* p, const float* x, float* zr, float* zi, std::int32_t k) {
  const std::int32_t h = p->size / 2;
  const __m128 half = _mm_set1_ps(0.5f);
  for (; k + 3 <= h - 1; k += 4) {
    const __m128 a0 = _mm_loadu_ps(x + 2 * k), a1 = _mm_loadu_ps(x + 2 * k + 4);
    const __m128 ar = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 ai = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
    const float* m = x + 2 * (h - k - 3);
    const __m128 b0 = _mm_loadu_ps(m), b1 = _mm_loadu_ps(m + 4);
    const __m128 br = Reverse4(_mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128 bi = Negate4(Reverse4(_mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128 er = _mm_add_ps(ar, br), ei = _mm_add_ps(ai, bi);
    const __m128 dr = _mm_sub_ps(ar, br), di = _mm_sub_ps(ai, bi);
    const __m128 c = _mm_loadu_ps(p->cosTab + k), s = _mm_loadu_ps(p->sinTab + k);
    const __m128 tr = _mm_sub_ps(_mm_mul_ps(Negate4(s), dr), _mm_mul_ps(c, di));
    const __m128 ti = _mm_sub_ps(_mm_mul_ps(c, dr), _mm_mul_ps(s, di));
    _mm_storeu_ps(zr + k, _mm_mul_ps(half, _mm_add_ps(er, tr)));
    _mm_storeu_ps(zi + k, _mm_mul_ps(half, _mm_add_ps(ei, ti)));
  }
  InverseJoinScalar(p, x, zr, zi, k, h);
}

void RfftForwardPermSplit(Isa isa, const RfftPlan* p, float* x, float* work) {
  if (p == nullptr || x == nullptr) return;
  const std::int32_t n = p->size, h = n / 2;
  float* w = work != nullptr ? work : p->scratch;
  float* zr = w;
  float* zi = w + h;
  // Plain copies: every kernel gives the same arrays.
  const std::int32_t t = isa == Isa::kAvx2 ? RfftPackAvx2(x, zr, zi, h) : 0;
  SplitPairs(x + 2 * t, zr + t, zi + t, h - t);
  CfftForward(p->half, zr, zi, zr, zi, w + n);
  x[0] = zr[0] + zi[0];
  x[1] = zr[0] - zi[0];
  if (isa != Isa::kScalar) {
    const std::int32_t k = isa == Isa::kAvx2 ? RfftForwardSplitAvx2(p->cosTab, p->sinTab, h, zr, zi, x) : 1;
    ForwardSplitSse2(p, zr, zi, x, k);
  } else {
    ForwardSplitScalar(p, zr, zi, x, 1, h);
  }
}

void RfftInversePermSplit(Isa isa, const RfftPlan* p, float* x, float* work) {
  if (p == nullptr || x == nullptr) return;
  const std::int32_t n = p->size, h = n / 2;
  float* w = work != nullptr ? work : p->scratch;
  float* zr = w;
  float* zi = w + h;
  const bool vector = isa != Isa::kScalar;
  if (vector) {
    InverseJoinScalar(p, x, zr, zi, 0, 1);
    const std::int32_t k = isa == Isa::kAvx2 ? RfftInverseJoinAvx2(p->cosTab, p->sinTab, h, x, zr, zi) : 1;
    InverseJoinSse2(p, x, zr, zi, k);
  } else {
    InverseJoinScalar(p, x, zr, zi, 0, h);
  }
  CfftInverse(p->half, zr, zi, zr, zi, w + n);
  const float g = p->scale == RfftScale::kInverseByN ? 2.0f / n : 2.0f;
  std::int32_t t = isa == Isa::kAvx2 ? RfftUnpackAvx2(zr, zi, g, x, h) : 0;
  if (vector) {
    const __m128 gv = _mm_set1_ps(g);
    for (; t + 4 <= h; t += 4) {
      const __m128 re = _mm_mul_ps(_mm_loadu_ps(zr + t), gv), im = _mm_mul_ps(_mm_loadu_ps(zi + t), gv);
      _mm_storeu_ps(x + 2 * t, _mm_unpacklo_ps(re, im));
      _mm_storeu_ps(x + 2 * t + 4, _mm_unpackhi_ps(re, im));
    }
  }
  for (; t < h; ++t) {
    x[2 * t] = zr[t] * g;
    x[2 * t + 1] = zi[t] * g;
  }
}

}  // namespace

// The split kernel follows the CPU (SSE2 is the x86-64 baseline, AVX2 where CPUID reports it).
void RfftForwardPerm(const RfftPlan* p, float* x, float* work) { RfftForwardPermSplit(ActiveIsa(), p, x, work); }

void RfftInversePerm(const RfftPlan* p, float* x, float* work) { RfftInversePermSplit(ActiveIsa(), p, x, work); }

void RfftForwardPermWith(Isa isa, const RfftPlan* plan, float* srcDst, float* work) {
  if (!IsaAvailable(isa)) isa = Isa::kScalar;
  RfftForwardPermSplit(isa, plan, srcDst, work);
}

void RfftInversePermWith(Isa isa, const RfftPlan* plan, float* srcDst, float* work) {
  if (!IsaAvailable(isa)) isa = Isa::kScalar;
  RfftInversePermSplit(isa, plan, srcDst, work);
}

void MulPerm(const float* a, const float* b, float* dst, std::int32_t n) {
  if (n < 2) return;
  dst[0] = a[0] * b[0];
  dst[1] = a[1] * b[1];
  for (std::int32_t i = 2; i + 1 < n; i += 2) {
    const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
    dst[i] = ar * br - ai * bi;
    dst[i + 1] = ar * bi + ai * br;
  }
}

}  // namespace nvdsp
