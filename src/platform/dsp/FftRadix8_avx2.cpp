// AVX2/FMA kernel of the complex FFT from 64 to 2048 points (compiled with
// -mavx2 -mfma): the radix-8 schedule the plan makes for those sizes, a
// radix-8 first pass and passes whose stride is at least 8 (FftPlan.h).
#include <immintrin.h>

#include "platform/dsp/FftPlan.h"
#include "platform/dsp/Transpose8Avx2.h"

namespace nvdsp {

namespace {
#include "platform/dsp/FftKernels.inc"

// y = x W for a twiddle (wr, wi), with fused multiply-adds.
inline void MulTwiddle(__m256& xr, __m256& xi, __m256 wr, __m256 wi) {
  const __m256 r = _mm256_fmsub_ps(xr, wr, _mm256_mul_ps(xi, wi));
  xi = _mm256_fmadd_ps(xr, wi, _mm256_mul_ps(xi, wr));
  xr = r;
}

// The 8-point DFT (sign -j) lane by lane, in two halves that each read the
// inputs (ld(j, re, im) loads x[j]) so that only half the block is live at a
// time: a radix-2 step (x[j] +- x[j + 4]), then for the even outputs the
// 4-point DFT of the sums, for the odd ones that of the differences times
// W_8^j. The 1/sqrt(2) of W_8 and W_8^3 rides in the odd DFT's last additions
// as fused multiply-adds. Outputs: X[2 k] (even) or X[2 k + 1] (odd) in y[k].
template <class Load>
inline void Dft8Even(Load ld, __m256 (&yr)[4], __m256 (&yi)[4]) {
  __m256 ur[4], ui[4];
  for (int j = 0; j < 4; ++j) {
    __m256 ar, ai, br, bi;
    ld(j, ar, ai);
    ld(j + 4, br, bi);
    ur[j] = _mm256_add_ps(ar, br);
    ui[j] = _mm256_add_ps(ai, bi);
  }
  const __m256 apc_r = _mm256_add_ps(ur[0], ur[2]), apc_i = _mm256_add_ps(ui[0], ui[2]);
  const __m256 amc_r = _mm256_sub_ps(ur[0], ur[2]), amc_i = _mm256_sub_ps(ui[0], ui[2]);
  const __m256 bpd_r = _mm256_add_ps(ur[1], ur[3]), bpd_i = _mm256_add_ps(ui[1], ui[3]);
  const __m256 bmd_r = _mm256_sub_ps(ur[1], ur[3]), bmd_i = _mm256_sub_ps(ui[1], ui[3]);
  yr[0] = _mm256_add_ps(apc_r, bpd_r), yi[0] = _mm256_add_ps(apc_i, bpd_i);
  yr[1] = _mm256_add_ps(amc_r, bmd_i), yi[1] = _mm256_sub_ps(amc_i, bmd_r);
  yr[2] = _mm256_sub_ps(apc_r, bpd_r), yi[2] = _mm256_sub_ps(apc_i, bpd_i);
  yr[3] = _mm256_sub_ps(amc_r, bmd_i), yi[3] = _mm256_add_ps(amc_i, bmd_r);
}

template <class Load>
inline void Dft8Odd(Load ld, __m256 (&yr)[4], __m256 (&yi)[4]) {
  const __m256 h = _mm256_set1_ps(0.70710678118654752f);
  __m256 vr[4], vi[4];
  for (int j = 0; j < 4; ++j) {
    __m256 ar, ai, br, bi;
    ld(j, ar, ai);
    ld(j + 4, br, bi);
    vr[j] = _mm256_sub_ps(ar, br);
    vi[j] = _mm256_sub_ps(ai, bi);
  }
  // The 4-point DFT of (v0, W8 v1, -j v2, W8^3 v3), with W8 v1 = h P,
  // P = (v1r + v1i, v1i - v1r), and W8^3 v3 = h Q, Q = (v3i - v3r, -(v3r + v3i)).
  const __m256 pr = _mm256_add_ps(vr[1], vi[1]), pi = _mm256_sub_ps(vi[1], vr[1]);
  const __m256 qr = _mm256_sub_ps(vi[3], vr[3]), qi = _mm256_add_ps(vr[3], vi[3]);  // qi negated
  const __m256 bpd_r = _mm256_add_ps(pr, qr), bpd_i = _mm256_sub_ps(pi, qi);
  const __m256 bmd_r = _mm256_sub_ps(pr, qr), bmd_i = _mm256_add_ps(pi, qi);
  const __m256 apc_r = _mm256_add_ps(vr[0], vi[2]), apc_i = _mm256_sub_ps(vi[0], vr[2]);
  const __m256 amc_r = _mm256_sub_ps(vr[0], vi[2]), amc_i = _mm256_add_ps(vi[0], vr[2]);
  yr[0] = _mm256_fmadd_ps(h, bpd_r, apc_r), yi[0] = _mm256_fmadd_ps(h, bpd_i, apc_i);
  yr[1] = _mm256_fmadd_ps(h, bmd_i, amc_r), yi[1] = _mm256_fnmadd_ps(h, bmd_r, amc_i);
  yr[2] = _mm256_fnmadd_ps(h, bpd_r, apc_r), yi[2] = _mm256_fnmadd_ps(h, bpd_i, apc_i);
  yr[3] = _mm256_fnmadd_ps(h, bmd_i, amc_r), yi[3] = _mm256_fmadd_ps(h, bmd_r, amc_i);
}

// The 4-point DFT (sign -j) of (a, b, c, d), in place: X0 .. X3 in a .. d.
inline void Dft4(__m256& ar, __m256& ai, __m256& br, __m256& bi, __m256& cr, __m256& ci, __m256& dr,
                 __m256& di) {
  const __m256 apc_r = _mm256_add_ps(ar, cr), apc_i = _mm256_add_ps(ai, ci);
  const __m256 amc_r = _mm256_sub_ps(ar, cr), amc_i = _mm256_sub_ps(ai, ci);
  const __m256 bpd_r = _mm256_add_ps(br, dr), bpd_i = _mm256_add_ps(bi, di);
  const __m256 bmd_r = _mm256_sub_ps(br, dr), bmd_i = _mm256_sub_ps(bi, di);
  ar = _mm256_add_ps(apc_r, bpd_r), ai = _mm256_add_ps(apc_i, bpd_i);
  br = _mm256_add_ps(amc_r, bmd_i), bi = _mm256_sub_ps(amc_i, bmd_r);
  cr = _mm256_sub_ps(apc_r, bpd_r), ci = _mm256_sub_ps(apc_i, bpd_i);
  dr = _mm256_sub_ps(amc_r, bmd_i), di = _mm256_add_ps(amc_i, bmd_r);
}

// The passes of the radix-8 schedule. Each is a template on its stride and
// length so that every load and store of a step is one base register and a
// constant displacement; 0 takes the value from the stage instead.

// The first pass as radix 8 (s = 1, m a multiple of 8): eight p per step on
// the lanes, inputs x[p + j m], then W_N^kp and an 8 x 8 transpose of each
// array so that the outputs y[8 p + k] of a p lie together.
template <int kM>
void Radix8FirstAvx(const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
  const std::int32_t m = kM != 0 ? kM : st.m;
  const float* w = st.w8;
  for (std::int32_t p = 0; p < m; p += 8) {
    auto ld = [&](int j, __m256& re, __m256& im) {
      re = _mm256_loadu_ps(xr + p + j * m);
      im = _mm256_loadu_ps(xi + p + j * m);
    };
    __m256 r[8], i[8], er[4], ei[4], orr[4], oi[4];
    Dft8Even(ld, er, ei);
    Dft8Odd(ld, orr, oi);
    for (int k = 0; k < 4; ++k) r[2 * k] = er[k], i[2 * k] = ei[k], r[2 * k + 1] = orr[k], i[2 * k + 1] = oi[k];
    for (int k = 1; k < 8; ++k)
      MulTwiddle(r[k], i[k], _mm256_loadu_ps(w + (2 * k - 2) * m + p), _mm256_loadu_ps(w + (2 * k - 1) * m + p));
    Transpose8(r);
    Transpose8(i);
    for (int l = 0; l < 8; ++l) {
      _mm256_storeu_ps(yr + 8 * p + 8 * l, r[l]);
      _mm256_storeu_ps(yi + 8 * p + 8 * l, i[l]);
    }
  }
}

// A radix-8 pass along q (s a multiple of 8), twiddles from the pass's vector
// table. With m = 1 there are none: the 8-point DFTs of the last pass, each
// block read whole before it is written, so the pass may run in place.
template <int kS, int kM>
void Radix8AlongQAvx(const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
  const std::int32_t s = kS != 0 ? kS : st.s, m = kM != 0 ? kM : st.m, sm = s * m;
  for (std::int32_t p = 0; p < m; ++p) {
    const float* w = st.w8 + 112 * p;
    for (std::int32_t q = 0; q < s; q += 8) {
      const float* ar = xr + q + s * p;
      const float* ai = xi + q + s * p;
      auto ld = [&](int j, __m256& re, __m256& im) {
        re = _mm256_loadu_ps(ar + j * sm);
        im = _mm256_loadu_ps(ai + j * sm);
      };
      float* o_r = yr + q + 8 * s * p;
      float* o_i = yi + q + 8 * s * p;
      // Output k = 2 c + half takes W_n^kp.
      auto finish = [&](int half, __m256 (&r)[4], __m256 (&i)[4]) {
        for (int c = 0; c < 4; ++c) {
          const int k = 2 * c + half;
          if (m > 1 && k > 0)
            MulTwiddle(r[c], i[c], _mm256_loadu_ps(w + 16 * (k - 1)), _mm256_loadu_ps(w + 16 * (k - 1) + 8));
          _mm256_storeu_ps(o_r + s * k, r[c]);
          _mm256_storeu_ps(o_i + s * k, i[c]);
        }
      };
      __m256 r[4], i[4];
      Dft8Even(ld, r, i);
      if (m > 1) {
        finish(0, r, i);
        Dft8Odd(ld, r, i);
        finish(1, r, i);
      } else {  // may run in place: both halves read the block before it is written
        __m256 r1[4], i1[4];
        Dft8Odd(ld, r1, i1);
        finish(0, r, i);
        finish(1, r1, i1);
      }
    }
  }
}

// A radix-4 pass along q (s a multiple of 8), twiddles from the pass's vector
// table (for each p, W^p, W^2p, W^3p as real and imaginary vectors). With m = 1
// there are none, and each block is read whole before it is written.
template <int kS, int kM>
void Radix4AlongQVecAvx(const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
  const std::int32_t s = kS != 0 ? kS : st.s, m = kM != 0 ? kM : st.m, sm = s * m;
  for (std::int32_t p = 0; p < m; ++p) {
    const float* w = st.w8 + 48 * p;
    for (std::int32_t q = 0; q < s; q += 8) {
      __m256 r[4], i[4];
      for (int j = 0; j < 4; ++j) {
        r[j] = _mm256_loadu_ps(xr + q + s * p + j * sm);
        i[j] = _mm256_loadu_ps(xi + q + s * p + j * sm);
      }
      Dft4(r[0], i[0], r[1], i[1], r[2], i[2], r[3], i[3]);
      if (m > 1)
        for (int k = 1; k < 4; ++k)
          MulTwiddle(r[k], i[k], _mm256_loadu_ps(w + 16 * (k - 1)), _mm256_loadu_ps(w + 16 * (k - 1) + 8));
      for (int k = 0; k < 4; ++k) {
        _mm256_storeu_ps(yr + q + s * (4 * p + k), r[k]);
        _mm256_storeu_ps(yi + q + s * (4 * p + k), i[k]);
      }
    }
  }
}

// The last pass as 16-point DFTs along q (s a multiple of 8, m = 1), as 4 x 4:
// 4-point DFTs of x[p + 4 j] over j times the twiddles W_16^jp (constants)
// into a small buffer, then 4-point DFTs over p, X[j + 4 u] from row j. Each
// block is read whole before it is written, so the pass may run in place.
template <int kS>
void Dft16AlongQAvx(const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
  const std::int32_t s = kS != 0 ? kS : st.s;
  const __m256 c1 = _mm256_set1_ps(0.92387953251128674f), s1 = _mm256_set1_ps(0.38268343236508977f);
  const __m256 h = _mm256_set1_ps(0.70710678118654752f);
  const __m256 nc1 = _mm256_set1_ps(-0.92387953251128674f), ns1 = _mm256_set1_ps(-0.38268343236508977f);
  const __m256 nh = _mm256_set1_ps(-0.70710678118654752f);
  // W_16^jp for p = 1 .. 3, j = 1 .. 3 (W^4 = -j apart).
  const __m256 wr[3][3] = {{c1, h, s1}, {h, _mm256_setzero_ps(), nh}, {s1, nh, nc1}};
  const __m256 wi[3][3] = {{ns1, nh, nc1}, {nh, _mm256_setzero_ps(), nh}, {nc1, nh, s1}};
  for (std::int32_t q = 0; q < s; q += 8) {
    float tr[16][8], ti[16][8];  // element (p, j) at 4 j + p
    for (int p = 0; p < 4; ++p) {
      __m256 r[4], i[4];
      for (int j = 0; j < 4; ++j) {
        r[j] = _mm256_loadu_ps(xr + q + s * (p + 4 * j));
        i[j] = _mm256_loadu_ps(xi + q + s * (p + 4 * j));
      }
      Dft4(r[0], i[0], r[1], i[1], r[2], i[2], r[3], i[3]);
      if (p > 0) {
        for (int j = 1; j < 4; ++j) {
          if (p == 2 && j == 2) {  // W^4 = -j
            const __m256 t = r[2];
            r[2] = i[2];
            i[2] = _mm256_xor_ps(t, _mm256_set1_ps(-0.0f));
          } else {
            MulTwiddle(r[j], i[j], wr[p - 1][j - 1], wi[p - 1][j - 1]);
          }
        }
      }
      for (int j = 0; j < 4; ++j) {
        _mm256_storeu_ps(tr[4 * j + p], r[j]);
        _mm256_storeu_ps(ti[4 * j + p], i[j]);
      }
    }
    for (int j = 0; j < 4; ++j) {
      __m256 r[4], i[4];
      for (int p = 0; p < 4; ++p) {
        r[p] = _mm256_loadu_ps(tr[4 * j + p]);
        i[p] = _mm256_loadu_ps(ti[4 * j + p]);
      }
      Dft4(r[0], i[0], r[1], i[1], r[2], i[2], r[3], i[3]);
      for (int u = 0; u < 4; ++u) {
        _mm256_storeu_ps(yr + q + s * (j + 4 * u), r[u]);
        _mm256_storeu_ps(yi + q + s * (j + 4 * u), i[u]);
      }
    }
  }
}

constexpr std::int32_t Key(std::int32_t s, std::int32_t m) { return s * 65536 + m; }

// One pass of the radix-8 schedule, the shapes the plan makes from 64 to 2048
// points with their constants built in, any other through the general form.
void Radix8SchedulePass(const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
  const std::int32_t key = Key(st.s, st.m);
  switch (st.radix) {
    case kCfftFirst8:
      switch (st.m) {
        case 8: return Radix8FirstAvx<8>(st, xr, xi, yr, yi);
        case 16: return Radix8FirstAvx<16>(st, xr, xi, yr, yi);
        case 32: return Radix8FirstAvx<32>(st, xr, xi, yr, yi);
        case 64: return Radix8FirstAvx<64>(st, xr, xi, yr, yi);
        case 128: return Radix8FirstAvx<128>(st, xr, xi, yr, yi);
        case 256: return Radix8FirstAvx<256>(st, xr, xi, yr, yi);
        default: return Radix8FirstAvx<0>(st, xr, xi, yr, yi);
      }
    case kCfftRadix8:
      switch (key) {
        case Key(8, 1): return Radix8AlongQAvx<8, 1>(st, xr, xi, yr, yi);
        case Key(8, 4): return Radix8AlongQAvx<8, 4>(st, xr, xi, yr, yi);
        case Key(8, 16): return Radix8AlongQAvx<8, 16>(st, xr, xi, yr, yi);
        case Key(8, 32): return Radix8AlongQAvx<8, 32>(st, xr, xi, yr, yi);
        case Key(64, 4): return Radix8AlongQAvx<64, 4>(st, xr, xi, yr, yi);
        default: return Radix8AlongQAvx<0, 0>(st, xr, xi, yr, yi);
      }
    case kCfftRadix4Vec:
      switch (key) {
        case Key(64, 1): return Radix4AlongQVecAvx<64, 1>(st, xr, xi, yr, yi);
        case Key(8, 16): return Radix4AlongQVecAvx<8, 16>(st, xr, xi, yr, yi);
        case Key(512, 1): return Radix4AlongQVecAvx<512, 1>(st, xr, xi, yr, yi);
        default: return Radix4AlongQVecAvx<0, 0>(st, xr, xi, yr, yi);
      }
    default:  // kCfftLast16
      switch (st.s) {
        case 8: return Dft16AlongQAvx<8>(st, xr, xi, yr, yi);
        case 32: return Dft16AlongQAvx<32>(st, xr, xi, yr, yi);
        case 64: return Dft16AlongQAvx<64>(st, xr, xi, yr, yi);
        default: return Dft16AlongQAvx<0>(st, xr, xi, yr, yi);
      }
  }
}

}  // namespace

void CfftForwardRadix8Avx2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                           float* imOut, float* work) {
  RunPasses(plan->fused, plan->numFused, plan->size, reIn, imIn, reOut, imOut, work, Radix8SchedulePass);
}

}  // namespace nvdsp
