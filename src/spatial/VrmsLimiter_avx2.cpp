// AVX2 gain run of CVrmsLimiterApp for eight channels (this file is compiled with -mavx2 -mfma
// -ffp-contract=off and called only when CPUID reports AVX2): one frame of all eight channels
// per vector through 8 x 8 transposes, each lane summing its channel's energies frame by frame
// with every product and sum rounded on its own, as the per-sample loop does.
#include <immintrin.h>

#include <cstdint>

namespace nvspatial {

namespace {

// Rows v[0..7] become columns: v[c][k] = old v[k][c].
inline void Transpose8(__m256 (&v)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
  const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  v[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  v[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  v[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  v[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  v[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  v[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  v[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  v[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

}  // namespace

// Channels 0..7, frames [from, from + len): e += x * x, y = g * x, f += y * y, frames in order.
void VrmsGainRun8Avx2(float* const* in, float* const* out, std::uint32_t from, std::uint32_t len, float g,
                      float* inEnergy, float* outEnergy) {
  const __m256 gv = _mm256_set1_ps(g);
  __m256 e = _mm256_loadu_ps(inEnergy), f = _mm256_loadu_ps(outEnergy);
  std::uint32_t i = from;
  const std::uint32_t end = from + len;
  for (; i + 8 <= end; i += 8) {
    __m256 v[8];
    for (int c = 0; c < 8; ++c) v[c] = _mm256_loadu_ps(in[c] + i);
    Transpose8(v);  // now one frame per vector
    for (int k = 0; k < 8; ++k) {
      const __m256 x = v[k];
      e = _mm256_add_ps(e, _mm256_mul_ps(x, x));
      const __m256 y = _mm256_mul_ps(gv, x);
      f = _mm256_add_ps(f, _mm256_mul_ps(y, y));
      v[k] = y;
    }
    Transpose8(v);
    for (int c = 0; c < 8; ++c) _mm256_storeu_ps(out[c] + i, v[c]);
  }
  _mm256_storeu_ps(inEnergy, e);
  _mm256_storeu_ps(outEnergy, f);
  for (int c = 0; c < 8; ++c) {
    for (std::uint32_t j = i; j < end; ++j) {
      const float x = in[c][j];
      inEnergy[c] += x * x;
      const float y = g * x;
      out[c][j] = y;
      outEnergy[c] += y * y;
    }
  }
}

}  // namespace nvspatial
