// Eight-channel de-interleave and interleave of ChainCommon, eight frames a step through
// 8 x 8 transposes (built with AVX2 enabled for this file only; called only when the CPU
// has it). Every sample gets the arithmetic of the four-frame forms.
#include <immintrin.h>

#include "chains/ChainCommon.h"
#include "platform/dsp/Transpose8Avx2.h"

using nvdsp::Transpose8;

// Needs eight valid buffers and reads 8 * frames floats at most. For 20 frames it handles 16 and
// returns 16; below 8 frames it touches no sample and returns 0.
UINT32 NvDeinterleave8Avx2(const float* in, UINT32 frames, float* const* bufs, float offset) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 limit = _mm256_set1_ps(kNvInputLimit);
  const __m256 off = _mm256_set1_ps(offset);
  float* const b0 = bufs[0], *const b1 = bufs[1], *const b2 = bufs[2], *const b3 = bufs[3];
  float* const b4 = bufs[4], *const b5 = bufs[5], *const b6 = bufs[6], *const b7 = bufs[7];
  UINT32 done = 0;
  for (; done + 8 <= frames; done += 8) {
    const float* row = in + static_cast<size_t>(done) * 8;
    __m256 r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(row + 8 * k);
    // Turns eight registers of one frame each into eight of one channel each, so r[k] then belongs
    // to bufs[k].
    Transpose8(r);
    // NvBoundSample (|x| within the limit, ordered: NaN fails) plus the offset.
    for (int k = 0; k < 8; ++k)
      r[k] = _mm256_add_ps(_mm256_and_ps(r[k], _mm256_cmp_ps(_mm256_and_ps(r[k], magnitude), limit, _CMP_LE_OQ)), off);
    // Unaligned stores, so correctness does not rest on how the buffers were allocated.
    _mm256_storeu_ps(b0 + done, r[0]);
    _mm256_storeu_ps(b1 + done, r[1]);
    _mm256_storeu_ps(b2 + done, r[2]);
    _mm256_storeu_ps(b3 + done, r[3]);
    _mm256_storeu_ps(b4 + done, r[4]);
    _mm256_storeu_ps(b5 + done, r[5]);
    _mm256_storeu_ps(b6 + done, r[6]);
    _mm256_storeu_ps(b7 + done, r[7]);
  }
  return done;
}

// bufs is in output order here: a caller with a channel map applies it before the call.
UINT32 NvInterleave8Avx2(const float* const* bufs, UINT32 frames, float* out, bool finite) {
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  const __m256i infinity = _mm256_set1_epi32(0x7f800000);
  const float* const b0 = bufs[0], *const b1 = bufs[1], *const b2 = bufs[2], *const b3 = bufs[3];
  const float* const b4 = bufs[4], *const b5 = bufs[5], *const b6 = bufs[6], *const b7 = bufs[7];
  UINT32 done = 0;
  for (; done + 8 <= frames; done += 8) {
    __m256 r[8] = {_mm256_loadu_ps(b0 + done), _mm256_loadu_ps(b1 + done), _mm256_loadu_ps(b2 + done),
                   _mm256_loadu_ps(b3 + done), _mm256_loadu_ps(b4 + done), _mm256_loadu_ps(b5 + done),
                   _mm256_loadu_ps(b6 + done), _mm256_loadu_ps(b7 + done)};
    // The filter works on single samples, so running it before the transpose gives the same output
    // as running it after.
    if (finite) {
      // Finite: the magnitude's bits lie below the infinity's (as integers); else 0.
      for (int k = 0; k < 8; ++k) {
        const __m256i bits = _mm256_and_si256(_mm256_castps_si256(r[k]), magnitude);
        // The compare is written as infinity > bits because AVX2 offers greater-than but no
        // less-than for integers. The signed form is valid as the sign bit is already cleared.
        r[k] = _mm256_and_ps(r[k], _mm256_castsi256_ps(_mm256_cmpgt_epi32(infinity, bits)));
      }
    }
    // The reverse of the de-interleave: r[k] goes from channel k over eight frames to frame done +
    // k over eight channels.
    Transpose8(r);
    float* row = out + static_cast<size_t>(done) * 8;
    for (int k = 0; k < 8; ++k) _mm256_storeu_ps(row + 8 * k, r[k]);
  }
  return done;
}

UINT32 NvDeinterleave2Avx2(const float* in, UINT32 frames, float* const* bufs, float offset) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 limit = _mm256_set1_ps(kNvInputLimit);
  const __m256 off = _mm256_set1_ps(offset);
  float* const b0 = bufs[0];
  float* const b1 = bufs[1];
  UINT32 done = 0;
  for (; done + 8 <= frames; done += 8) {
    // a holds frames 0 to 3 and b frames 4 to 7. The shuffle works within 128-bit halves, so the
    // left channel comes out as L0 L1 L4 L5 | L2 L3 L6 L7; 0xD8 swaps the middle two quarters,
    // giving L0 to L7.
    const __m256 a = _mm256_loadu_ps(in + 2 * done), b = _mm256_loadu_ps(in + 2 * done + 8);
    // Within each half: frames 0, 1 of a then of b; the 64-bit quarters put back in order.
    __m256 l = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
    // 0xDD takes the odd places, the right channel, and needs the same reordering.
    __m256 r = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
    // A sample that fails the compare is zeroed first and then gets the offset like the others.
    l = _mm256_add_ps(_mm256_and_ps(l, _mm256_cmp_ps(_mm256_and_ps(l, magnitude), limit, _CMP_LE_OQ)), off);
    r = _mm256_add_ps(_mm256_and_ps(r, _mm256_cmp_ps(_mm256_and_ps(r, magnitude), limit, _CMP_LE_OQ)), off);
    _mm256_storeu_ps(b0 + done, l);
    _mm256_storeu_ps(b1 + done, r);
  }
  return done;
}

UINT32 NvInterleave2Avx2(const float* const* bufs, UINT32 frames, float* out, bool finite) {
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  const __m256i infinity = _mm256_set1_epi32(0x7f800000);
  const float* const b0 = bufs[0];
  const float* const b1 = bufs[1];
  UINT32 done = 0;
  for (; done + 8 <= frames; done += 8) {
    __m256 l = _mm256_loadu_ps(b0 + done), r = _mm256_loadu_ps(b1 + done);
    if (finite) {
      l = _mm256_and_ps(l, _mm256_castsi256_ps(_mm256_cmpgt_epi32(infinity, _mm256_and_si256(_mm256_castps_si256(l), magnitude))));
      r = _mm256_and_ps(r, _mm256_castsi256_ps(_mm256_cmpgt_epi32(infinity, _mm256_and_si256(_mm256_castps_si256(r), magnitude))));
    }
    // Unpacking also stays within halves: lo holds frames 0, 1 | 4, 5 and hi holds 2, 3 | 6, 7.
    const __m256 lo = _mm256_unpacklo_ps(l, r), hi = _mm256_unpackhi_ps(l, r);
    // 0x20 joins the two low halves into frames 0 to 3, and 0x31 the two high halves into frames 4
    // to 7.
    _mm256_storeu_ps(out + 2 * done, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * done + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  // A multiple of eight; the caller's loops continue from this frame.
  return done;
}
