// The 8 x 8 float transpose the AVX2 kernels share: include it only from a
// file built with AVX2 enabled.
#pragma once

#include <immintrin.h>

namespace nvdsp {

// r[k] holds row k (say 8 samples of channel k); afterwards r[k] holds column k
// (sample k of the 8 channels). Moves only: every value keeps its bits.
inline void Transpose8(__m256 (&r)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Frames from .. to - 1 of eight channels side by side, whole steps of eight frames:
// dst[(f - from) * 8 + c] = ch[c][f]. Returns the first frame not copied (the caller takes the
// fewer than eight left).
inline int InterleaveFrames8(const float* const* ch, int from, int to, float* dst) {
  int f = from;
  for (; f + 8 <= to; f += 8) {
    __m256 v[8];
    for (int c = 0; c < 8; ++c) v[c] = _mm256_loadu_ps(ch[c] + f);
    Transpose8(v);  // now one frame per vector
    for (int k = 0; k < 8; ++k) _mm256_storeu_ps(dst + (f - from + k) * 8, v[k]);
  }
  return f;
}

}  // namespace nvdsp
