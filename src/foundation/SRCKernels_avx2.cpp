// AVX2/FMA kernels of SRCKernels.h (this file is compiled with -mavx2 -mfma; called only when
// CPUID reports both).
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "foundation/SRCKernels.h"
#include "platform/dsp/Transpose8Avx2.h"

namespace nvsrc {

namespace {

// kVectors accumulators of eight consecutive outputs each, named so the compiler keeps them in
// registers once inlined.
template <int kVectors>
struct Acc;
template <>
struct Acc<4> {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
};
template <>
struct Acc<12> {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0, a9 = a0,
         a10 = a0, a11 = a0;
};

// acc[k] += sum over taps m of c[m] * x[k - m] for the 8 * kVectors outputs from x: a fused
// chain in tap order for every output, each broadcast tap shared by all the vectors.
template <int kVectors>
__attribute__((always_inline)) inline void MacTaps(const float* c, int len, const float* x, Acc<kVectors>& a) {
#pragma GCC unroll 4
  for (int m = 0; m < len; ++m) {
    const __m256 cm = _mm256_broadcast_ss(c + m);
    const float* p = x - m;
    a.a0 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p), a.a0);
    a.a1 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 8), a.a1);
    a.a2 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 16), a.a2);
    a.a3 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 24), a.a3);
    if constexpr (kVectors == 12) {
      a.a4 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 32), a.a4);
      a.a5 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 40), a.a5);
      a.a6 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 48), a.a6);
      a.a7 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 56), a.a7);
      a.a8 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 64), a.a8);
      a.a9 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 72), a.a9);
      a.a10 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 80), a.a10);
      a.a11 = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + 88), a.a11);
    }
  }
}

template <int kVectors>
__attribute__((always_inline)) inline void Store(const Acc<kVectors>& a, float* d) {
  _mm256_storeu_ps(d, a.a0);
  _mm256_storeu_ps(d + 8, a.a1);
  _mm256_storeu_ps(d + 16, a.a2);
  _mm256_storeu_ps(d + 24, a.a3);
  if constexpr (kVectors == 12) {
    _mm256_storeu_ps(d + 32, a.a4);
    _mm256_storeu_ps(d + 40, a.a5);
    _mm256_storeu_ps(d + 48, a.a6);
    _mm256_storeu_ps(d + 56, a.a7);
    _mm256_storeu_ps(d + 64, a.a8);
    _mm256_storeu_ps(d + 72, a.a9);
    _mm256_storeu_ps(d + 80, a.a10);
    _mm256_storeu_ps(d + 88, a.a11);
  }
}

// 8 * kVectors consecutive outputs of FirSum from out + i: every output is the same chain of
// fused multiply-adds, branch by branch and tap by tap, as in the plain loop.
template <int kVectors>
inline void SumBlock(const PolyBank& bank, const float* const* src, float* out, int i) {
  Acc<kVectors> a;
  for (int s = 0; s < bank.count; ++s) MacTaps(bank.coefs[s], bank.lens[s], src[s] + i, a);
  Store(a, out + i);
}

// Even and odd outputs of the two branches (up by 2) of eight inputs.
inline void StorePair(float* d, __m256 e, __m256 o) {
  const __m256 lo = _mm256_unpacklo_ps(e, o), hi = _mm256_unpackhi_ps(e, o);
  _mm256_storeu_ps(d, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(d + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// One branch over 8 * kVectors consecutive inputs from x: d[k] = sum over taps m of
// c[m] * x[k - m].
template <int kVectors>
inline void Branch(const float* c, int len, const float* x, float* d) {
  Acc<kVectors> a;
  MacTaps(c, len, x, a);
  Store(a, d);
}

}  // namespace

void FirSumAvx2(const PolyBank& bank, const float* const* src, float* out, int n) {
  int i = 0;
  for (; i + 96 <= n; i += 96) SumBlock<12>(bank, src, out, i);
  for (; i + 32 <= n; i += 32) SumBlock<4>(bank, src, out, i);
  for (; i + 8 <= n; i += 8) {
    __m256 a0 = _mm256_setzero_ps();
    for (int s = 0; s < bank.count; ++s) {
      const float* x = src[s] + i;
      const float* c = bank.coefs[s];
      for (int m = 0; m < bank.lens[s]; ++m)
        a0 = _mm256_fmadd_ps(_mm256_broadcast_ss(c + m), _mm256_loadu_ps(x - m), a0);
    }
    _mm256_storeu_ps(out + i, a0);
  }
  for (; i < n; ++i) {
    float acc = 0.0f;
    for (int s = 0; s < bank.count; ++s)
      for (int m = 0; m < bank.lens[s]; ++m) acc = std::fma(bank.coefs[s][m], src[s][i - m], acc);
    out[i] = acc;
  }
}

void FirUpAvx2(const PolyBank& bank, const float* src, float* out, int n) {
  const int L = bank.count;
  int i = 0;
  if (L == 2) {
    // 96 inputs (192 outputs) per pass: each branch as twelve vectors, then interleaved.
    alignas(32) float even[96], odd[96];
    for (; i + 96 <= n; i += 96) {
      Branch<12>(bank.coefs[0], bank.lens[0], src + i, even);
      Branch<12>(bank.coefs[1], bank.lens[1], src + i, odd);
      for (int k = 0; k < 96; k += 8) StorePair(out + 2 * (i + k), _mm256_loadu_ps(even + k), _mm256_loadu_ps(odd + k));
    }
    const float* c0 = bank.coefs[0];
    const float* c1 = bank.coefs[1];
    const int n0 = bank.lens[0], n1 = bank.lens[1];
    const int nc = n0 < n1 ? n0 : n1;
    for (; i + 16 <= n; i += 16) {
      __m256 e0 = _mm256_setzero_ps(), e1 = _mm256_setzero_ps(), o0 = _mm256_setzero_ps(),
             o1 = _mm256_setzero_ps();
      int m = 0;
      for (; m < nc; ++m) {
        const __m256 x0 = _mm256_loadu_ps(src + i - m), x1 = _mm256_loadu_ps(src + i + 8 - m);
        const __m256 ce = _mm256_broadcast_ss(c0 + m), co = _mm256_broadcast_ss(c1 + m);
        e0 = _mm256_fmadd_ps(ce, x0, e0);
        e1 = _mm256_fmadd_ps(ce, x1, e1);
        o0 = _mm256_fmadd_ps(co, x0, o0);
        o1 = _mm256_fmadd_ps(co, x1, o1);
      }
      for (int k = m; k < n0; ++k) {
        const __m256 ce = _mm256_broadcast_ss(c0 + k);
        e0 = _mm256_fmadd_ps(ce, _mm256_loadu_ps(src + i - k), e0);
        e1 = _mm256_fmadd_ps(ce, _mm256_loadu_ps(src + i + 8 - k), e1);
      }
      for (int k = m; k < n1; ++k) {
        const __m256 co = _mm256_broadcast_ss(c1 + k);
        o0 = _mm256_fmadd_ps(co, _mm256_loadu_ps(src + i - k), o0);
        o1 = _mm256_fmadd_ps(co, _mm256_loadu_ps(src + i + 8 - k), o1);
      }
      StorePair(out + 2 * i, e0, o0);
      StorePair(out + 2 * i + 16, e1, o1);
    }
  } else {
    // 96 inputs per pass: each branch as twelve vectors, then spread to every L-th output.
    alignas(32) float w[kMaxBranches][96];
    for (; i + 96 <= n; i += 96) {
      for (int q = 0; q < L; ++q) Branch<12>(bank.coefs[q], bank.lens[q], src + i, w[q]);
      float* d = out + static_cast<std::ptrdiff_t>(i) * L;
      for (int k = 0; k < 96; ++k, d += L)
        for (int q = 0; q < L; ++q) d[q] = w[q][k];
    }
    for (; i + 32 <= n; i += 32) {
      for (int q = 0; q < L; ++q) Branch<4>(bank.coefs[q], bank.lens[q], src + i, w[q]);
      float* d = out + static_cast<std::ptrdiff_t>(i) * L;
      for (int k = 0; k < 32; ++k, d += L)
        for (int q = 0; q < L; ++q) d[q] = w[q][k];
    }
    alignas(32) float t[kMaxBranches][8];
    for (; i + 8 <= n; i += 8) {
      for (int q = 0; q < L; ++q) {
        __m256 a = _mm256_setzero_ps();
        const float* c = bank.coefs[q];
        for (int m = 0; m < bank.lens[q]; ++m)
          a = _mm256_fmadd_ps(_mm256_broadcast_ss(c + m), _mm256_loadu_ps(src + i - m), a);
        _mm256_storeu_ps(t[q], a);
      }
      for (int l = 0; l < 8; ++l)
        for (int q = 0; q < L; ++q) out[(i + l) * L + q] = t[q][l];
    }
  }
  for (; i < n; ++i)
    for (int q = 0; q < L; ++q) {
      float acc = 0.0f;
      for (int m = 0; m < bank.lens[q]; ++m) acc = std::fma(bank.coefs[q][m], src[i - m], acc);
      out[i * L + q] = acc;
    }
}

namespace {

// Frames -back .. n - 1 of eight channels side by side from dst: dst[(f + back) * 8 + c] =
// ch[c][f].
void Interleave8(const float* const* ch, int back, int n, float* dst) {
  int f = nvdsp::InterleaveFrames8(ch, -back, n, dst);
  for (; f < n; ++f)
    for (int c = 0; c < kLanes; ++c) dst[(f + back) * kLanes + c] = ch[c][f];
}

// One vector (a frame of the eight channels) to the channels' outputs at index i.
inline void ScatterLanes(__m256 v, float* const* out, int i) {
  alignas(32) float t[kLanes];
  _mm256_store_ps(t, v);
  for (int c = 0; c < kLanes; ++c) out[c][i] = t[c];
}

// Whole blocks of eight outputs of every channel, the tap's broadcast shared by the eight
// frames; kLen > 0: every branch has kLen taps. Returns the outputs done.
template <int kLen>
int SumLanesBlocks(const PolyBank& bank, const float* const* lanes, float* const* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 a[8];
    for (int r = 0; r < 8; ++r) a[r] = _mm256_setzero_ps();
    for (int s = 0; s < bank.count; ++s) {
      const float* c = bank.coefs[s];
      const float* x = lanes[s] + i * kLanes;
      const int len = kLen > 0 ? kLen : bank.lens[s];
#pragma GCC unroll 41
      for (int m = 0; m < len; ++m) {
        const __m256 cm = _mm256_broadcast_ss(c + m);
        const float* p = x - m * kLanes;
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) a[r] = _mm256_fmadd_ps(cm, _mm256_loadu_ps(p + r * kLanes), a[r]);
      }
    }
    nvdsp::Transpose8(a);  // now a[c] holds channel c's eight outputs
    for (int c = 0; c < kLanes; ++c) _mm256_storeu_ps(out[c] + i, a[c]);
  }
  return i;
}

}  // namespace

void FirSumLanesAvx2(const PolyBank& bank, const float* const (*src)[kMaxBranches], float* scratch, float* const* out,
                     int n) {
  const float* lanes[kMaxBranches];
  float* d = scratch;
  for (int s = 0; s < bank.count; ++s) {
    const int back = bank.lens[s] > 0 ? bank.lens[s] - 1 : 0;
    const float* ch[kLanes];
    for (int c = 0; c < kLanes; ++c) ch[c] = src[c][s];
    Interleave8(ch, back, n, d);
    lanes[s] = d + back * kLanes;
    d += (back + n) * kLanes;
  }
  // Eight outputs of every channel per pass (the halfband's two branches of 41 taps with the
  // tap loops written out).
  int i = bank.count == 2 && bank.lens[0] == 41 && bank.lens[1] == 41
              ? SumLanesBlocks<41>(bank, lanes, out, n)
              : SumLanesBlocks<0>(bank, lanes, out, n);
  for (; i < n; ++i) {
    __m256 a = _mm256_setzero_ps();
    for (int s = 0; s < bank.count; ++s) {
      const float* x = lanes[s] + i * kLanes;
      for (int m = 0; m < bank.lens[s]; ++m)
        a = _mm256_fmadd_ps(_mm256_broadcast_ss(bank.coefs[s] + m), _mm256_loadu_ps(x - m * kLanes), a);
    }
    ScatterLanes(a, out, i);
  }
}

void FirUpLanesAvx2(const PolyBank& bank, const float* const* src, float* scratch, float* const* out, int n) {
  const int n0 = bank.lens[0], n1 = bank.lens[1];
  const int nc = std::min(n0, n1);
  const int back = std::max(std::max(n0, n1) - 1, 0);
  Interleave8(src, back, n, scratch);
  const float* x0 = scratch + back * kLanes;
  const float* c0 = bank.coefs[0];
  const float* c1 = bank.coefs[1];
  int i = 0;
  // Four inputs per pass, both branches: each frame load feeds an even and an odd output.
  for (; i + 4 <= n; i += 4) {
    __m256 e[4], o[4];
    for (int r = 0; r < 4; ++r) e[r] = o[r] = _mm256_setzero_ps();
    const float* x = x0 + i * kLanes;
    int m = 0;
#pragma GCC unroll 4
    for (; m < nc; ++m) {
      const __m256 ce = _mm256_broadcast_ss(c0 + m), co = _mm256_broadcast_ss(c1 + m);
      const float* p = x - m * kLanes;
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) {
        const __m256 v = _mm256_loadu_ps(p + r * kLanes);
        e[r] = _mm256_fmadd_ps(ce, v, e[r]);
        o[r] = _mm256_fmadd_ps(co, v, o[r]);
      }
    }
    for (int k = m; k < n0; ++k) {
      const __m256 ce = _mm256_broadcast_ss(c0 + k);
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) e[r] = _mm256_fmadd_ps(ce, _mm256_loadu_ps(x + (r - k) * kLanes), e[r]);
    }
    for (int k = m; k < n1; ++k) {
      const __m256 co = _mm256_broadcast_ss(c1 + k);
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) o[r] = _mm256_fmadd_ps(co, _mm256_loadu_ps(x + (r - k) * kLanes), o[r]);
    }
    __m256 t[8] = {e[0], o[0], e[1], o[1], e[2], o[2], e[3], o[3]};  // outputs 2i .. 2i + 7
    nvdsp::Transpose8(t);  // now t[c] holds channel c's eight outputs
    for (int c = 0; c < kLanes; ++c) _mm256_storeu_ps(out[c] + 2 * i, t[c]);
  }
  for (; i < n; ++i) {
    __m256 e = _mm256_setzero_ps(), o = _mm256_setzero_ps();
    const float* x = x0 + i * kLanes;
    for (int m = 0; m < n0; ++m) e = _mm256_fmadd_ps(_mm256_broadcast_ss(c0 + m), _mm256_loadu_ps(x - m * kLanes), e);
    for (int m = 0; m < n1; ++m) o = _mm256_fmadd_ps(_mm256_broadcast_ss(c1 + m), _mm256_loadu_ps(x - m * kLanes), o);
    ScatterLanes(e, out, 2 * i);
    ScatterLanes(o, out, 2 * i + 1);
  }
}

}  // namespace nvsrc
